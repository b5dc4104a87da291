// WQL evaluation over 10,000 instances (one check = one instance evaluated).
#include <benchmark/benchmark.h>

#include "wbem/CIMInstance.h"
#include "wbem/CIMValue.h"
#include "wbem/WQLSelectStatement.h"

namespace
{
// Values follow from i alone, so the number of matches of each query below is fixed; changing a
// formula changes what the queries select.
wbem::CIMInstanceArray makeInstances()
{
    wbem::CIMInstanceArray out;
    for (int i = 0; i < 10000; ++i)
    {
        wbem::CIMInstance inst("CCM_SoftwareDistribution");
        inst.setProperty("PolicyID",
                         wbem::CIMValue(wbem::String("{policy-") + wbem::String(i) + "}"));
        inst.setProperty("PKG_PackageID",
                         wbem::CIMValue(wbem::String("SMS0000") + wbem::String(i % 10)));
        inst.setProperty("PRG_ProgramID", wbem::CIMValue(wbem::String("Install")));
        inst.setProperty("PRG_PRF_Disabled", wbem::CIMValue(i % 3 == 0));
        inst.setProperty("PRG_MaxDuration", wbem::CIMValue(wbem::UInt32(i)));
        inst.setProperty("PRG_DependentPolicy", wbem::CIMValue(false));
        out.push_back(inst);
    }
    return out;
}

// The instances are built and the query is parsed before the timed loop, leaving evaluation as the
// measured work. The sum of matches is handed to DoNotOptimize so that the evaluations can't be
// dropped as unused.
void runQuery(benchmark::State& state, const char* query)
{
    const wbem::CIMInstanceArray insts = makeInstances();
    const wbem::WQLSelectStatement q = wbem::WQLSelectStatement::parse(query);
    std::size_t matched = 0;
    for (auto _ : state)
    {
        for (const wbem::CIMInstance& inst : insts) matched += q.evaluate(inst) ? 1 : 0;
    }
    benchmark::DoNotOptimize(matched);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(insts.size()));
}

void BM_WQLBooleanFilter(benchmark::State& state)
{
    // True for every third instance from 0, so 3,334 are disabled and 6,666 match.
    runQuery(state, "select * from CCM_SoftwareDistribution where PRG_PRF_Disabled<>TRUE;");
}

void BM_WQLPolicyLookup(benchmark::State& state)
{
    // The program and dependency conditions hold for all instances, so the package and duration
    // decide: 1,000 have i ending in 3, and the ten from 3 to 93 fail the duration test, leaving
    // 990.
    runQuery(
        state,
        "select PolicyID from CCM_SoftwareDistribution where PKG_PackageID = \"SMS00003\" and "
        "PRG_ProgramID = \"Install\" and PRG_DependentPolicy <> TRUE and PRG_MaxDuration > 100");
}

void BM_WQLLike(benchmark::State& state)
{
    // The prefix takes 1, 10 to 19, 100 to 199 and 1000 to 1999: 1,111 matches.
    runQuery(state, "select * from CCM_SoftwareDistribution where PolicyID like '{policy-1%'");
}
}  // namespace

BENCHMARK(BM_WQLBooleanFilter);
BENCHMARK(BM_WQLPolicyLookup);
BENCHMARK(BM_WQLLike);
