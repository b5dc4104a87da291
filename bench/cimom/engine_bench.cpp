// The engine in-process: 10,000 instance creations, enumeration of them and
// of their names, a WQL query over them, 1,000 method calls into the test
// plug-in, and lifecycle indications delivered to an export provider. Reports throughput (items per
// second) and the process's peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "CimomTestUtil.h"
#include "TestSchema.h"
#include "cimom/CIMOMEngine.h"
#include "support/TestPaths.h"

using namespace wbem;

namespace
{

// One engine, built by world() on first use and kept until the process ends, serves all these
// benchmarks, so what one leaves in the repository is what the next one finds. The library runs
// them in the order they are registered: BM_Create10k fills Test_Base, and the enumerations and
// the query then read those instances. A filter that leaves BM_Create10k out leaves the readers
// without them. The calls go straight into the engine object, with no socket or encoding of
// messages in the figures.
const String NS = "root/bench";
constexpr int kInstances = 10000;

struct World
{
    // Declared before engine and so destroyed after it: the repository file lies in this
    // directory.
    cimomtest::TempDir dir;
    CIMOMEngineRef engine;
    World()
    {
        CIMOMEngine::Options o;
        o.repositoryPath = dir.file("repo.db");
        o.providerDir = testsupport::testPath("CIMOM_TEST_PLUGIN_DIR");
        engine = CIMOMEngineRef(new CIMOMEngine(o));
        engine->loadProviders();
        cimomtest::installTestSchema(*engine, NS);
    }
    // The body runs before the members are destroyed, so the engine shuts down while its
    // repository directory still exists.
    ~World() { engine->shutdown(); }
};

World& world()
{
    // Built on the first call. In a full run that call is the delete in BM_Create10k, made while
    // the timer is paused, so the set-up is not measured.
    static World w;
    return w;
}

void peakMemory(benchmark::State& state)
{
    // ru_maxrss is a high-water mark of the whole process (in kilobytes on Linux) and does not
    // fall, so a later benchmark reports at least the peak of those before it.
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_rss_kb"] = static_cast<double>(ru.ru_maxrss);
}

CIMInstance small(const char* cls, int i)
{
    CIMInstance inst{CIMName(cls)};
    inst.setProperty("Id", CIMValue(String(static_cast<Int32>(i))));
    // Count equals i, which decides what the query benchmark selects: of 0 to 9999, the condition
    // Count >= 5000 matches 5,000 instances.
    inst.setProperty("Count", CIMValue(UInt32(static_cast<UInt32>(i))));
    inst.setProperty("Note", CIMValue(String("a small instance")));
    return inst;
}

void BM_Create10k(benchmark::State& state)
{
    int run = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Empties the class so that each iteration creates the same Ids in a class without them;
        // the timer is paused because the delete is not part of the measured work.
        world().engine->execQueryA(NS, "delete from Test_Base", "wql");
        state.ResumeTiming();
        for (int i = 0; i < kInstances; ++i)
        {
            world().engine->createInstance(NS, small("Test_Base", i));
        }
        ++run;
    }
    state.SetItemsProcessed(static_cast<int64_t>(run) * kInstances);
    peakMemory(state);
}
BENCHMARK(BM_Create10k)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Enumerate10k(benchmark::State& state)
{
    size_t n = 0;
    for (auto _ : state)
    {
        // Summed over the iterations, since the item count is for the whole run: three iterations
        // over 10,000 instances give 30,000.
        n += world().engine->enumInstancesA(NS, "Test_Base").size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(n));
    peakMemory(state);
}
BENCHMARK(BM_Enumerate10k)->Unit(benchmark::kMillisecond);

void BM_EnumerateNames10k(benchmark::State& state)
{
    size_t n = 0;
    for (auto _ : state)
    {
        n += world().engine->enumInstanceNamesA(NS, "Test_Base").size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(n));
    peakMemory(state);
}
BENCHMARK(BM_EnumerateNames10k)->Unit(benchmark::kMillisecond);

void BM_Query10k(benchmark::State& state)
{
    size_t n = 0;
    for (auto _ : state)
    {
        n += world()
                 .engine->execQueryA(NS, "select * from Test_Base where Count >= 5000", "wql")
                 .size();
    }
    // Counts the instances the query ranges over, 10,000 an iteration, and not the 5,000 it
    // returns; n is summed only to keep the results in use.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kInstances);
    benchmark::DoNotOptimize(n);
    peakMemory(state);
}
BENCHMARK(BM_Query10k)->Unit(benchmark::kMillisecond);

void BM_MethodCalls1000(benchmark::State& state)
{
    const CIMObjectPath calc("Test_Calculator", NS);
    for (auto _ : state)
    {
        for (int i = 0; i < 1000; ++i)
        {
            CIMParamValueArray out;
            world().engine->invokeMethod(
                NS, calc, "Add",
                {CIMParamValue("A", CIMValue(UInt32(1))), CIMParamValue("B", CIMValue(UInt32(2)))},
                out);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
    peakMemory(state);
}
BENCHMARK(BM_MethodCalls1000)->Unit(benchmark::kMillisecond);

void BM_LifecycleIndications(benchmark::State& state)
{
    // Static because the library may enter this function more than once while the engine, with its
    // subscription, lives on.
    static bool subscribed = false;
    if (!subscribed)
    {
        cimomtest::subscribe(*world().engine, NS, "bench",
                             "SELECT * FROM CIM_InstCreation WHERE SourceInstance ISA Test_Stored",
                             "Test_ExportHandler");
        subscribed = true;
    }
    // Carries on from one iteration to the next so that the Ids differ: 0 to 1999 first, then 2000
    // to 3999. At the end it is also the number of instances created, 6,000 after three
    // iterations.
    int base = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < 2000; ++i)
        {
            CIMInstance s("Test_Stored");
            s.setProperty("Id", CIMValue(String(static_cast<Int32>(base + i))));
            world().engine->createInstance(NS, s);
        }
        base += 2000;
        // Inside the timed loop, so the figure covers delivery to the handler and not just the
        // creations that cause it.
        if (!world().engine->flushIndications(std::chrono::seconds(60)))
        {
            state.SkipWithError("indications were not delivered in time");
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(base));
    peakMemory(state);
}
BENCHMARK(BM_LifecycleIndications)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
