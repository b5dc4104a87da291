// What hostile shapes cost within the readers' bounds: a DOM text of 8 MB
// whose start tags have as many attributes as allowed (against one each), a
// chunked request body of one-byte chunks with long extensions read to its
// refusal by the server's reader and a body of plain 4 KiB chunks through the
// stream reader, and a MOF class of 20,000 qualifiers.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "wbem/CIMClass.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMQualifierType.h"
#include "wbem/HTTPChunkedIStream.h"
#include "wbem/HTTPMessage.h"
#include "wbem/MOF.h"
#include "wbem/XMLParserDOM.h"

namespace
{
// Repeats one empty element inside a single root until the text reaches 8 MiB. Attribute names are
// numbered because XML forbids a repeated name within a tag.
std::string taggedText(int attributes)
{
    std::string tag = "<e";
    for (int i = 0; i < attributes; ++i) tag += " a" + std::to_string(i) + "=\"\"";
    tag += "/>";
    std::string text = "<r>";
    while (text.size() < (std::size_t(8) << 20)) text += tag;
    return text + "</r>";
}

void domAttributes(benchmark::State& state)
{
    const wbem::String text(taggedText(static_cast<int>(state.range(0))));
    wbem::XMLLimits limits;
    // Must exceed the element count of the densest text: with one attribute a tag is 10 bytes,
    // which makes 838,861 elements, well under 16,777,216.
    limits.maxElements = std::size_t(1) << 24;
    for (auto _ : state) benchmark::DoNotOptimize(wbem::XMLParserDOM::parse(text, limits));
    state.SetBytesProcessed(static_cast<long>(state.iterations() * text.length()));
}
// Both texts are about equally long, but 256 attributes make a tag of 1,942 bytes and so only
// 4,320 elements; a difference in time comes from the shape, not the size.
BENCHMARK(domAttributes)->Arg(1)->Arg(256)->Unit(benchmark::kMillisecond);

void serverTinyChunks(benchmark::State& state)
{
    const std::string head = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string body;
    // Each chunk spends 65 bytes on the wire to carry one byte of body. No zero-length chunk
    // follows, so the request never completes.
    const std::string tiny = "1;" + std::string(58, 'e') + "\r\nx\r\n";
    while (body.size() < (std::size_t(4) << 20)) body += tiny;
    for (auto _ : state)
    {
        wbem::HTTPRequestReader reader;
        wbem::HTTPRequest rq;
        try
        {
            reader.append(head.data(), head.size());
            (void)reader.next(rq);
            // Parsing after each 16 KiB piece makes the reader resume in mid-chunk, as 65 does not
            // divide 16384. A refusal throws out of this loop and ends the iteration normally.
            for (std::size_t at = 0; at < body.size(); at += 16384)
            {
                reader.append(body.data() + at, std::min<std::size_t>(16384, body.size() - at));
                (void)reader.next(rq);
            }
        }
        catch (const wbem::HTTPException&)
        {
        }
    }
}
BENCHMARK(serverTinyChunks)->Unit(benchmark::kMillisecond);

void streamPlainChunks(benchmark::State& state)
{
    std::string wire;
    // The size must stay equal to the hexadecimal 1000 in the chunk header below, which is 4096.
    const std::string data(4096, 'x');
    while (wire.size() < (std::size_t(16) << 20)) wire += "1000\r\n" + data + "\r\n";
    wire += "0\r\n\r\n";
    for (auto _ : state)
    {
        std::istringstream in(wire);
        wbem::HTTPChunkedIStream body(in);
        char buf[65536];
        std::size_t got = 0;
        // The last read may come up short and fail yet still deliver bytes, so gcount is tested
        // too; the read after it yields zero and ends the loop.
        while (body.read(buf, sizeof buf) || body.gcount() > 0)
            got += static_cast<std::size_t>(body.gcount());
        benchmark::DoNotOptimize(got);
    }
    state.SetBytesProcessed(static_cast<long>(state.iterations() * wire.size()));
}
BENCHMARK(streamPlainChunks)->Unit(benchmark::kMillisecond);

void mofQualifiers(benchmark::State& state)
{
    std::string list;
    // Gives "Q0(1), Q1(1), ..." with distinct names. Comparing each qualifier with all earlier
    // ones would take about 200 million comparisons, so such a search would show in the time.
    for (int i = 0; i < 20000; ++i) list += (i ? ", Q" : "Q") + std::to_string(i) + "(1)";
    const wbem::String mof("[" + list + "] class Wide { string P; };\n");
    for (auto _ : state)
    {
        wbem::CIMInstanceArray instances;
        wbem::CIMClassArray classes;
        wbem::CIMQualifierTypeArray types;
        wbem::MOF::compileMOF(mof, wbem::CIMOMHandleIFCRef(), "root/x", instances, classes, types);
        benchmark::DoNotOptimize(classes);
    }
}
BENCHMARK(mofQualifiers)->Unit(benchmark::kMillisecond);
}  // namespace
