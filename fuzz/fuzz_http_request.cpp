// The bytes a client sends the object manager's HTTP server, in two pieces
// (the first byte says where the cut is), each request then checked as a
// CIM operation and as an export.
#include <cstddef>
#include <cstdint>

#include "wbem/CIMHTTPProtocol.h"
#include "wbem/HTTPMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const auto* text = reinterpret_cast<const char*>(data + 1);
    const std::size_t n = size - 1;
    const std::size_t cut = n == 0 ? 0 : data[0] % (n + 1);
    try
    {
        wbem::HTTPRequestReader reader;
        wbem::HTTPRequest rq;
        auto drain = [&]
        {
            while (reader.next(rq))
            {
                wbem::CIMHTTPCall call;
                wbem::HTTPResponse fault;
                (void)wbem::checkCIMHTTPRequest(rq, wbem::CIMHTTPKind::operation, call, fault);
                (void)wbem::checkCIMHTTPRequest(rq, wbem::CIMHTTPKind::exportRequest, call, fault);
                (void)wbem::keepAlive(rq);
            }
        };
        reader.append(text, cut);
        drain();
        reader.append(text + cut, n - cut);
        drain();
        (void)reader.hasPartialRequest();
    }
    catch (const base::Exception&)
    {
    }
    return 0;
}
