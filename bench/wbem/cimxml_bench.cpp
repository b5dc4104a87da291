// CIM-XML encoding and decoding of an EnumerateInstances response holding
// 10,000 instances of a typical policy class (keys, strings, integers,
// booleans, a datetime, a string array). Throughput is reported in bytes of
// CIM-XML per second.
#include <benchmark/benchmark.h>

#include "wbem/CIMXML.h"

namespace
{

wbem::CIMXMLResponse makeResponse(int count)
{
    wbem::CIMXMLRequest req;
    req.operation = wbem::CIMXMLRequest::ENUMERATE_INSTANCES;
    req.nameSpace = "kovo/policy";
    wbem::CIMXMLResponse rsp = wbem::CIMXMLResponse::forRequest(req);
    for (int i = 0; i < count; ++i)
    {
        wbem::CIMInstance inst("CCM_SoftwareDistribution");
        wbem::CIMProperty id("PolicyID",
                             wbem::CIMValue(wbem::String("{0000-" + std::to_string(i) + "}")));
        id.setKey(true);
        inst.setProperty(id);
        inst.setProperty("PKG_PackageID", wbem::CIMValue("ABC00001"))
            .setProperty("PRG_ProgramID", wbem::CIMValue("Install <all> & \"quiet\""))
            .setProperty("PRG_MaxDuration", wbem::CIMValue(wbem::UInt32(120 + i)))
            .setProperty("PRG_PRF_Disabled", wbem::CIMValue(i % 2 == 0))
            .setProperty("ADV_ActiveTime",
                         wbem::CIMValue(wbem::CIMDateTime("20261215032544.000000+060")))
            .setProperty("PolicyVersion", wbem::CIMValue(wbem::UInt64(i)))
            .setProperty("Triggers",
                         wbem::CIMValue(wbem::StringArray{"SimpleInterval;Minutes=60", "Once"}));
        rsp.instances.push_back(inst);
    }
    return rsp;
}

void BM_CIMXMLEncode10kInstances(benchmark::State& state)
{
    const wbem::CIMXMLResponse rsp = makeResponse(10000);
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
    const wbem::String xml = makeResponse(10000).encode();
    for (auto _ : state)
    {
        const wbem::CIMXMLResponse back = wbem::CIMXMLResponse::parse(xml);
        benchmark::DoNotOptimize(back.instances.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.length()));
}
BENCHMARK(BM_CIMXMLDecode10kInstances)->Unit(benchmark::kMillisecond);

}  // namespace
