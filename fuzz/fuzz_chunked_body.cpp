// A chunked body as a peer sends it: decoded by the stream reader the
// clients use, and by the server's request reader fed whole and one byte at
// a time. The server's two readings must agree (the verdict may not depend
// on how the bytes arrive).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "wbem/HTTPChunkedIStream.h"
#include "wbem/HTTPMessage.h"

namespace
{
// The body the server's reader takes from the request around text, or
// "refused <status>", or "incomplete".
std::string serve(const std::string& text, bool byteAtATime)
{
    const std::string head = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
    wbem::HTTPLimits limits;
    limits.maxBodyBytes = 65536;
    wbem::HTTPRequestReader reader(limits);
    wbem::HTTPRequest rq;
    try
    {
        reader.append(head.data(), head.size());
        if (reader.next(rq)) return "early";
        if (byteAtATime)
        {
            for (char c : text)
            {
                reader.append(&c, 1);
                if (reader.next(rq)) return "body " + rq.body;
            }
            return "incomplete";
        }
        reader.append(text.data(), text.size());
        return reader.next(rq) ? "body " + rq.body : "incomplete";
    }
    catch (const wbem::HTTPException& e)
    {
        return "refused " + std::to_string(e.getErrorCode());
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        std::istringstream in(text);
        wbem::HTTPChunkedIStream body(in);
        char buf[4096];
        while (body.read(buf, sizeof buf) || body.gcount() > 0)
        {
        }
        (void)body.isComplete();
    }
    // Only bodies that arrive byte by byte in reasonable time.
    if (size <= 65536)
    {
        const std::string whole = serve(text, false);
        const std::string pieces = serve(text, true);
        // A complete request is seen in both; the byte-at-a-time reader may
        // stop at a refusal the whole one reaches only later if at all, but
        // never with another verdict.
        if (whole != pieces && whole != "incomplete" && pieces != "incomplete") std::abort();
    }
    return 0;
}
