// cimomd over its unix socket: 10,000 instance creations, enumerating them
// (instances and names), a WQL query over them, 1,000 method calls into the
// test plug-in, and lifecycle indications delivered to a CIMXMLListener on a
// unix socket.
// Reports items per second and cimomd's idle and peak resident memory
// (VmRSS before the load, VmHWM after it).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "TestSchema.h"
#include "cimom/CIMOMEngine.h"
#include "support/TestPaths.h"
#include "wbem/CIMXML.h"
#include "wbem/CIMXMLListener.h"
#include "wbem/ClientCIMOMHandle.h"
#include "wbem/ConfigOpts.h"

using namespace wbem;

namespace
{

// A cimomd started as a child process answers every request here, through one client handle shared
// by all the benchmarks. daemon() sets both up on first use: it prepares the repository, starts
// the program and installs the test schema over the socket. BM_Create10000 is registered first and
// leaves in Test_Base the instances that the enumerations and the query read. The memory figures
// are taken from the child's /proc entry, so they leave out the client's own memory. For
// indications the flow turns round: the daemon connects to a listener in this process, whose
// callback counts what arrives under a mutex while the benchmark waits.
const String NS = "root/bench";
constexpr int kInstances = 10000;
constexpr int kCalls = 1000;
constexpr int kIndications = 2000;

long statusKB(pid_t pid, const char* field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The field is given with its colon and must start the line. From "VmRSS:", a tab and "5120
    // kB", the offset skips the name and the tab, and atol passes over blanks and stops at the
    // unit, giving 5120. Without such a line, or when the process has no status file, the result
    // is -1.
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
    return -1;
}

class Counter : public CIMListenerCallback
{
public:
    // Guards count, inOrder and last, which the callback writes while the benchmark waits on cond.
    std::mutex mutex;
    std::condition_variable cond;
    int count = 0;
    bool inOrder = true;
    UInt32 last = 0;

protected:
    void doIndicationOccurred(CIMInstance& indication, const String&) override
    {
        CIMInstance source;
        indication.getPropertyValue("SourceInstance").get(source);
        UInt32 n = 0;
        source.getPropertyValue("Count").get(n);
        std::lock_guard<std::mutex> lock(mutex);
        // Each Count must be exactly one more than the last, so a gap, a repeat or a swap clears
        // the flag, and nothing sets it again. After 100001 and 100002, a 100004 fails because
        // 100003 was due. The first indication has nothing to be compared with.
        if (count > 0 && n != last + 1) inOrder = false;
        last = n;
        ++count;
        cond.notify_all();
    }
};

struct Daemon
{
    std::string root;
    pid_t pid = -1;
    ClientCIMOMHandleRef client;
    long idleKB = -1;

    Daemon()
    {
        // A writable array, because mkdtemp puts the name it made in place of the X characters.
        char tmpl[] = "/tmp/wexcm-bench-XXXXXX";
        root = ::mkdtemp(tmpl);
        std::string conf = root + "/cimomd.conf";
        std::ofstream(conf) << "cimomd.socket_path = " << root << "/cimomd.socket\n"
                            << "cimomd.repository = " << root << "/repository.db\n"
                            << "cimomd.provider_dir = "
                            << testsupport::testPath("CIMOM_TEST_PLUGIN_DIR") << "\n"
                            << "cimomd.pid_file = " << root << "/cimomd.pid\n"
                            << "cimomd.client_users = root\n"
                            << "log.main.type = null\n";
        {
            // The namespace is made as the installer makes it, before the
            // daemon runs: a request cannot create one.
            CIMOMEngine::Options o;
            // The same file as in the configuration above. This engine is shut down and its
            // reference dropped before the fork, so the daemon opens a repository that nobody else
            // is using.
            o.repositoryPath = root + "/repository.db";
            CIMOMEngineRef engine(new CIMOMEngine(o));
            engine->createNameSpace(NS);
            engine->shutdown();
        }
        // This pid is used later to read /proc and to stop the daemon.
        pid = ::fork();
        if (pid == 0)
        {
            // execl returns only when it fails; the child then leaves through _exit, which does
            // not run the exit handlers and static destructors copied from the parent.
            std::string bin =
                testsupport::testPath("WEXCM_BINARY_DIR") + "/src/platform/cimom/cimomd";
            ::execl(bin.c_str(), "cimomd", "-f", "-c", conf.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::string sock = root + "/cimomd.socket";
        // Waits at most 1000 times 10 ms, ten seconds, for the socket file to appear.
        for (int i = 0; i < 1000 && ::access(sock.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Read before the first request, so that neither the schema nor any instance is in the
        // idle figure.
        idleKB = statusKB(pid, "VmRSS:");
        client = ClientCIMOMHandleRef(new ClientCIMOMHandle(("unix:" + sock).c_str()));
        client->getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(120));
        cimomtest::installTestSchema(*client, NS);
    }
    ~Daemon()
    {
        // Drops the client while the daemon still runs, before it is told to stop.
        client = ClientCIMOMHandleRef();
        ::kill(pid, SIGTERM);
        int status = 0;
        // Polls for up to 500 times 20 ms, ten seconds, so that the daemon has time to finish
        // before its directory is removed.
        for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, WNOHANG);
        std::string cmd = "rm -rf " + root;
        (void)!std::system(cmd.c_str());
    }
};

Daemon& daemon()
{
    // Started by the first benchmark that needs it and stopped when the statics are destroyed at
    // exit.
    static Daemon d;
    return d;
}

CIMInstance item(const char* cls, int i)
{
    CIMInstance inst{CIMName(cls)};
    inst.setProperty("Id", CIMValue(String(("i" + std::to_string(i)).c_str())));
    // The query filters on Count, and the listener's callback checks the order of arrival by it.
    inst.setProperty("Count", CIMValue(UInt32(i)));
    inst.setProperty("Note", CIMValue(String("bench")));
    return inst;
}

void BM_Create10000(benchmark::State& state)
{
    // Nothing is deleted beforehand, so a second iteration would send the same Ids again; the
    // benchmark is registered with one iteration.
    for (auto _ : state)
        for (int i = 0; i < kInstances; ++i)
            daemon().client->createInstance(NS, item("Test_Base", i));
    state.SetItemsProcessed(kInstances);
    state.counters["idle_rss_kB"] = static_cast<double>(daemon().idleKB);
}
BENCHMARK(BM_Create10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Enumerate10000(benchmark::State& state)
{
    Daemon& d = daemon();
    // The peak while serving the enumeration alone: the high-water mark
    // starts again from the present resident size.
    std::ofstream(("/proc/" + std::to_string(d.pid) + "/clear_refs").c_str()) << "5";
    // Read just after the mark is reset, so that peak_rss_kB less this value is what the
    // enumerations added.
    const long before = statusKB(d.pid, "VmRSS:");
    CIMInstanceArray all;
    for (auto _ : state) all = d.client->enumInstancesA(NS, "Test_Base");
    state.SetItemsProcessed(static_cast<int64_t>(all.size()) * state.iterations());
    // The client returns decoded instances, so the size of the answer is found by encoding them
    // again as a response. This comes after the loop and is not timed; it gives a size to set the
    // daemon's growth against.
    CIMXMLResponse encoded;
    encoded.operation = CIMXMLRequest::ENUMERATE_INSTANCES;
    encoded.nameSpace = NS;
    encoded.instances = all;
    const double answerKB = static_cast<double>(encoded.encode().length()) / 1024.0;
    state.counters["answer_kB"] = answerKB;
    state.counters["rss_before_kB"] = static_cast<double>(before);
    state.counters["peak_rss_kB"] = static_cast<double>(statusKB(d.pid, "VmHWM:"));
    state.counters["idle_rss_kB"] = static_cast<double>(d.idleKB);
}
BENCHMARK(BM_Enumerate10000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// EnumerateInstanceNames of the same 10,000 instances: names only, so it
// must cost less than the instances.
void BM_EnumerateNames10000(benchmark::State& state)
{
    Daemon& d = daemon();
    CIMObjectPathArray names;
    for (auto _ : state) names = d.client->enumInstanceNamesA(NS, "Test_Base");
    state.SetItemsProcessed(static_cast<int64_t>(names.size()) * state.iterations());
}
BENCHMARK(BM_EnumerateNames10000)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Query10000(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(
            daemon().client->execQueryA(NS, "select * from Test_Base where Count >= 5000", "wql"));
    // The rate is for the 10,000 instances the query ranges over, not the 5,000 (Count 5000 to
    // 9999) that it returns.
    state.SetItemsProcessed(kInstances * state.iterations());
}
BENCHMARK(BM_Query10000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MethodCalls1000(benchmark::State& state)
{
    for (auto _ : state)
        for (int i = 0; i < kCalls; ++i)
        {
            CIMParamValueArray out;
            daemon().client->invokeMethod(
                NS, CIMObjectPath("Test_Calculator", NS), "Add",
                {CIMParamValue("A", CIMValue(UInt32(i))), CIMParamValue("B", CIMValue(UInt32(1)))},
                out);
        }
    state.SetItemsProcessed(kCalls * state.iterations());
}
BENCHMARK(BM_MethodCalls1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IndicationsToListener(benchmark::State& state)
{
    Daemon& d = daemon();
    std::string sock = d.root + "/listenersocket";
    // The raw pointer is kept to read the counts, while cb owns the object. Both are declared
    // before the listener, so the callback outlives it.
    auto* counter = new Counter;
    CIMListenerCallbackRef cb(counter);
    ConfigFile::ConfigMap items;
    ConfigFile::setConfigItem(items, ConfigOpts::HTTP_SERVER_USE_UDS_opt, "true");
    ConfigFile::setConfigItem(items, ConfigOpts::HTTP_SERVER_UDS_FILENAME_opt, sock.c_str());
    CIMXMLListener listener(items, cb);
    // The listener is constructed first and the subscription names its socket as the destination,
    // so the indications have somewhere to go from the start.
    cimomtest::subscribe(*d.client, NS, "bench",
                         "SELECT * FROM CIM_InstCreation WHERE SourceInstance ISA Test_Sub",
                         "CIM_IndicationHandlerCIMXML", ("unix:" + sock + ":/bench").c_str());
    for (auto _ : state)
    {
        // Count runs from 100001 to 102000 without a gap, as the callback's order check needs.
        for (int i = 1; i <= kIndications; ++i)
            d.client->createInstance(NS, item("Test_Sub", 100000 + i));
        std::unique_lock<std::mutex> lock(counter->mutex);
        // Waiting releases the mutex, so the callback can go on counting. The condition is tested
        // before the first wait, so indications that came during the creations are not missed.
        // When the 120 seconds run out the loop simply goes on, and the item count shows how many
        // arrived.
        counter->cond.wait_for(lock, std::chrono::seconds(120),
                               [&] { return counter->count >= kIndications; });
    }
    state.SetItemsProcessed(counter->count);
    state.counters["in_order"] = counter->inOrder ? 1 : 0;
    // The mark was last reset in BM_Enumerate10000, so in a full run this peak covers everything
    // since then.
    state.counters["peak_rss_kB"] = static_cast<double>(statusKB(d.pid, "VmHWM:"));
    // Stopped while the callback object still exists.
    listener.shutdownHttpServer();
}
// One iteration only: count is not set back, so the wait in a second one would be satisfied at
// once.
BENCHMARK(BM_IndicationsToListener)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
