// CIM-XML encoding and decoding of an EnumerateInstances response holding
// 10,000 instances of a typical policy class (keys, strings, integers,
// booleans, a datetime, a string array). Throughput is reported in bytes of
// CIM-XML per second.
//
// The floor: libxml2 itself over the same bytes, once with SAX callbacks
// that do nothing and once with xmlTextReader visiting every node (what the
// decoder reads from). The decode reports its peak memory above what it
// started with (peak_MB; peak_x = peak / response size), counted by the
// allocator below for both the C++ heap and libxml2's.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "policy_response.h"
#include "wbem/CIMXML.h"

namespace
{

// Bytes in use by the heap as the program sees it, and the highest mark.
// Counting is on only while a decode is measured: it costs the other runs
// nothing but a test.
std::atomic<bool> g_counting{false};
std::atomic<long> g_inUse{0};
std::atomic<long> g_peak{0};

void counted(void* p)
{
    if (p == nullptr || !g_counting.load(std::memory_order_relaxed)) return;
    const long now = g_inUse += static_cast<long>(malloc_usable_size(p));
    long peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now))
    {
    }
}
void uncounted(void* p)
{
    if (p != nullptr && g_counting.load(std::memory_order_relaxed))
        g_inUse -= static_cast<long>(malloc_usable_size(p));
}

// Not inlined into operator new and delete, which would pair free with new.
[[gnu::noinline]] void* countedMalloc(std::size_t n)
{
    void* p = std::malloc(n);
    counted(p);
    return p;
}
[[gnu::noinline]] void countedFree(void* p)
{
    uncounted(p);
    std::free(p);
}
void* countedRealloc(void* p, std::size_t n)
{
    uncounted(p);
    void* q = std::realloc(p, n);
    counted(q != nullptr ? q : p);
    return q;
}
char* countedStrdup(const char* s)
{
    const std::size_t n = std::strlen(s) + 1;
    auto* p = static_cast<char*>(countedMalloc(n));
    if (p != nullptr) std::memcpy(p, s, n);
    return p;
}

// libxml2's allocations go through the counter too.
const bool g_xmlCounted = []
{
    xmlMemSetup(countedFree, countedMalloc, countedRealloc, countedStrdup);
    xmlInitParser();
    return true;
}();

const wbem::String& response()
{
    static const wbem::String xml = benchdata::policyResponse(10000).encode();
    return xml;
}

void BM_CIMXMLEncode10kInstances(benchmark::State& state)
{
    const wbem::CIMXMLResponse rsp = benchdata::policyResponse(10000);
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        const wbem::String xml = rsp.encode();
        bytes += xml.length();
        benchmark::DoNotOptimize(xml);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_CIMXMLEncode10kInstances)->Unit(benchmark::kMillisecond);

void BM_CIMXMLDecode10kInstances(benchmark::State& state)
{
    const wbem::String& xml = response();
    for (auto _ : state)
    {
        const wbem::CIMXMLResponse back = wbem::CIMXMLResponse::parse(xml);
        benchmark::DoNotOptimize(back.instances.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.length()));
}
BENCHMARK(BM_CIMXMLDecode10kInstances)->Unit(benchmark::kMillisecond);

// The memory of one decode: its peak above what the heap held before, and
// what the decoded response holds (result_MB), against the text's size.
void BM_CIMXMLDecodePeakMemory(benchmark::State& state)
{
    const wbem::String& xml = response();
    long peak = 0;
    long result = 0;
    for (auto _ : state)
    {
        g_inUse = 0;
        g_peak = 0;
        g_counting = true;
        {
            const wbem::CIMXMLResponse back = wbem::CIMXMLResponse::parse(xml);
            result = g_inUse.load();
            benchmark::DoNotOptimize(back.instances.size());
        }
        g_counting = false;
        peak = std::max(peak, g_peak.load());
    }
    const auto size = static_cast<double>(xml.length());
    state.counters["size_MB"] = size / 1e6;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["result_MB"] = static_cast<double>(result) / 1e6;
    state.counters["peak_x"] = static_cast<double>(peak) / size;
}
BENCHMARK(BM_CIMXMLDecodePeakMemory)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same decode handing each instance on as it is read (as the client
// handle does for a result handler): the answer is never held whole.
void BM_CIMXMLDecodeStreamedPeakMemory(benchmark::State& state)
{
    const wbem::String& xml = response();
    long peak = 0;
    std::size_t n = 0;
    for (auto _ : state)
    {
        g_inUse = 0;
        g_peak = 0;
        g_counting = true;
        n = 0;
        const wbem::CIMXMLResponse back = wbem::CIMXMLResponse::parse(
            xml.view(), [&n](const wbem::CIMObjectPath&, const wbem::CIMInstance&) { ++n; });
        g_counting = false;
        peak = std::max(peak, g_peak.load());
    }
    if (n != 10000) state.SkipWithError("instances lost");
    const auto size = static_cast<double>(xml.length());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.length()));
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["peak_x"] = static_cast<double>(peak) / size;
}
BENCHMARK(BM_CIMXMLDecodeStreamedPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(2);

// The floor: libxml2's SAX parser with callbacks that do nothing.
void BM_LibXML2SAXFloor(benchmark::State& state)
{
    const wbem::String& xml = response();
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*, int,
                            const xmlChar**, int, int, const xmlChar**) {};
    sax.endElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*) {};
    sax.characters = [](void*, const xmlChar*, int) {};
    for (auto _ : state)
    {
        xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
        xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_IGNORE_ENC);
        xmlParseChunk(ctxt, xml.c_str(), static_cast<int>(xml.length()), 1);
        benchmark::DoNotOptimize(ctxt->wellFormed);
        xmlFreeParserCtxt(ctxt);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.length()));
}
BENCHMARK(BM_LibXML2SAXFloor)->Unit(benchmark::kMillisecond);

// The floor the decoder stands on: xmlTextReader visiting every node and
// the attributes of every element.
void BM_LibXML2ReaderFloor(benchmark::State& state)
{
    const wbem::String& xml = response();
    for (auto _ : state)
    {
        xmlTextReaderPtr r =
            xmlReaderForMemory(xml.c_str(), static_cast<int>(xml.length()), nullptr, "UTF-8",
                               XML_PARSE_NONET | XML_PARSE_IGNORE_ENC);
        std::size_t n = 0;
        while (xmlTextReaderRead(r) == 1)
        {
            ++n;
            while (xmlTextReaderMoveToNextAttribute(r) == 1)
                benchmark::DoNotOptimize(xmlTextReaderConstValue(r));
        }
        benchmark::DoNotOptimize(n);
        xmlFreeTextReader(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.length()));
}
BENCHMARK(BM_LibXML2ReaderFloor)->Unit(benchmark::kMillisecond);

}  // namespace

// The C++ heap through the counter.
void* operator new(std::size_t n)
{
    void* p = countedMalloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
