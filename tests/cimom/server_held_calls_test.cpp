// The server's method calls on threads of their own, through the whole
// transport in one process: the CIM-XML server on a unix socket and the real
// engine with the test plug-ins, the test calculator's Hang standing for a
// call that waits in the kernel. Calls that run to their end (never
// cancelled, as a program's distribution) of a caller other than root count
// against that caller from their start: past the bound they are refused at
// once, so they hold a bounded number of threads and provider workers, and
// the caller's other calls still answer. A call stuck past its cancel gets
// the next calls of its method answered at once, root's too; its provider
// worker is replaced, and past the bound on stuck calls the calls of callers
// other than root are refused at once naming what holds them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "CimomTestUtil.h"
#include "TestSchema.h"
#include "cimom/AccessPolicy.h"
#include "cimom/CIMOMEngine.h"
#include "cimom/server/CIMOperationDispatcher.h"
#include "cimom/server/CIMXMLServer.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "wbem/ClientCIMOMHandle.h"

using namespace wbem;

namespace
{

const char* const TO_END_NS = "root/transport";
constexpr uid_t TO_END_NOBODY = 65534;

// The real server and engine with the test plug-ins on a unix socket in a
// temporary folder, a client user (nobody) allowed to call the calculator.
class HeldCallsFixture : public ::testing::Test
{
protected:
    testsupport::TempDir dir{"held-calls", 0755};
    CIMOMEngineRef engine;
    std::unique_ptr<CIMXMLServer> server;
    std::string url;
    std::string fifo;
    const CIMObjectPath calculator{"Test_Calculator", TO_END_NS};

    void SetUp() override
    {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    }
    void start(CIMXMLServer::Options so, CIMOMEngine::Options o = CIMOMEngine::Options())
    {
        o.repositoryPath = dir.file("repository.db");
        o.providerDir = testsupport::testPath("CIMOM_TEST_PLUGIN_DIR");
        AccessPolicy access = AccessPolicy::defaults();
        for (const AccessGrant& g :
             AccessPolicy::parseGrants("invoke:root/transport:Test_Calculator"))
            access.clientUsers.push_back(g);
        o.access = std::make_shared<const AccessPolicy>(access);
        engine = CIMOMEngineRef(new CIMOMEngine(o));
        engine->loadProviders();
        engine->createNameSpace(TO_END_NS);
        so.socketPath = dir.file("cimomd.socket");
        so.socketMode = 0666;
        so.allowedUids = {TO_END_NOBODY};
        so.access = o.access;
        server = std::make_unique<CIMXMLServer>(
            so, makeCIMOperationDispatcher(CIMOMHandleIFCRef(engine)));
        server->start();
        url = "unix:" + so.socketPath;
        {
            ClientCIMOMHandle root(url.c_str());
            cimomtest::installTestSchema(root, TO_END_NS);
        }
        fifo = dir.file("hang.fifo");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
        ASSERT_EQ(::chmod(fifo.c_str(), 0666), 0);
    }
    void TearDown() override
    {
        if (!server) return;
        // Every Hang still waiting ends at an open of the FIFO for writing.
        (void)testsupport::waitFor(
            [&]
            {
                for (int fd = -1; (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0;)
                    ::close(fd);
                return server->runningCalls() == 0;
            },
            30);
        server->stop();
        engine->shutdown();
    }
    // METHOD called by root or by nobody, its client giving up after SECONDS:
    // its return value, or "CIM error: <message>".
    std::string call(bool asRoot, const char* method, const CIMParamValueArray& in,
                     double seconds) const
    {
        auto body = [&]
        {
            try
            {
                ClientCIMOMHandle h(url.c_str());
                h.getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(seconds));
                CIMParamValueArray out;
                return h.invokeMethod(TO_END_NS, calculator, method, in, out)
                    .toString()
                    .toStdString();
            }
            catch (const CIMException& e)
            {
                return std::string("CIM error: ") + e.getMessage();
            }
        };
        return asRoot ? body() : testsupport::asUser(TO_END_NOBODY, TO_END_NOBODY, body);
    }
    CIMParamValueArray hangIn() const
    {
        return {CIMParamValue("Fifo", CIMValue(String(fifo.c_str())))};
    }
    bool releaseUntil(const std::function<bool()>& done) const
    {
        return testsupport::waitFor(
            [&]
            {
                for (int fd = -1; (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0;)
                    ::close(fd);
                return done();
            },
            60);
    }
};

const CIMParamValueArray ADD_IN{CIMParamValue("A", CIMValue(UInt32(2))),
                                CIMParamValue("B", CIMValue(UInt32(3)))};

TEST_F(HeldCallsFixture, ACallersCallsThatRunToTheirEndAreBoundedAndItsOtherCallsAnswer)
{
    CIMXMLServer::Options so;
    so.runToTheirEnd = {"test_calculator.hang"};
    start(so);
    const CIMParamValueArray in = hangIn();
    // 30 calls of the caller at once, each of which would run until the
    // test lets it: 3 run (each holding one of the socket's 4 workers while
    // its client waits), the others are refused at once.
    const CIMParamValueArray hangIn{CIMParamValue("Fifo", CIMValue(String(fifo.c_str())))};
    std::vector<std::future<std::string>> calls;
    for (int i = 0; i < 30; ++i)
        calls.push_back(
            std::async(std::launch::async, [&] { return call(false, "Hang", in, 60); }));
    auto ready = [](std::future<std::string>& f)
    { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return std::count_if(calls.begin(), calls.end(), ready) >= 27; }, 30))
        << "the calls past the bound are answered at once";
    EXPECT_EQ(server->runningCalls(), 3u) << "running calls (one thread each)";

    // The caller's next call answers within 5 s.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(call(false, "Add", ADD_IN, 5), "0");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));

    // Each open of the FIFO for writing ends a call that waits on it.
    EXPECT_TRUE(releaseUntil([&] { return std::all_of(calls.begin(), calls.end(), ready); }));
    int refused = 0;
    int ran = 0;
    for (auto& f : calls)
    {
        const std::string r = f.get();
        if (r == "0")
            ++ran;
        else if (r.find("are still running (at most 3 at once for one caller)") !=
                 std::string::npos)
            ++refused;
        else
            ADD_FAILURE() << r;
    }
    EXPECT_EQ(ran, 3);
    EXPECT_EQ(refused, 27);
    // Once they ended, the caller may run such calls again.
    std::future<std::string> again =
        std::async(std::launch::async, [&] { return call(false, "Hang", in, 60); });
    EXPECT_TRUE(releaseUntil([&] { return ready(again); }));
    EXPECT_EQ(again.get(), "0");
}

// A call whose client went and which does not take its cancel (Hang waits in
// the kernel) is stuck once the bound has passed since its cancel: until it
// ends, further calls of its method are answered at once naming it, root's
// too; other methods answer as ever; once it ended, its method runs again.
TEST_F(HeldCallsFixture, AStuckCallsMethodIsAnsweredAtOnceUntilItEnds)
{
    CIMXMLServer::Options so;
    so.stuckCallBound = std::chrono::milliseconds(500);
    start(so);
    const CIMParamValueArray in = hangIn();
    EXPECT_NE(call(false, "Hang", in, 0.3).find("timed out"), std::string::npos)
        << "the client gives up";
    ASSERT_EQ(server->runningCalls(), 1u) << "it takes no cancel";
    struct Case
    {
        const char* why;
        bool asRoot;
    };
    for (const Case& c : {Case{"the same caller", false}, Case{"root", true}})
    {
        SCOPED_TRACE(c.why);
        // (A call made before the bound has passed waits as the stuck one
        // does: its client gives up and it is left too.)
        std::string answer;
        EXPECT_TRUE(testsupport::waitFor(
            [&]
            {
                answer = call(c.asRoot, "Hang", in, 0.3);
                return answer.find("test_calculator.hang is stuck") != std::string::npos;
            },
            10))
            << answer;
        EXPECT_NE(answer.find("not ended"), std::string::npos) << answer;
        EXPECT_NE(answer.find("after its cancel"), std::string::npos) << answer;
        EXPECT_EQ(call(c.asRoot, "Add", ADD_IN, 5), "0") << "another method answers";
    }
    ASSERT_TRUE(releaseUntil([&] { return server->runningCalls() == 0; }));
    std::future<std::string> again =
        std::async(std::launch::async, [&] { return call(true, "Hang", in, 60); });
    EXPECT_TRUE(releaseUntil(
        [&] { return again.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(again.get(), "0");
}

// Stuck calls (Hang takes no cancel) never shrink the provider workers:
// with more of them stuck than the engine has workers, another caller's Add
// still answers; at the bound on stuck calls a call of a caller other than
// root is refused at once naming the method that holds them, and root's
// still answers.
class StuckWorkersFixture : public HeldCallsFixture
{
protected:
    static constexpr int STUCK = 3;  // more than the engine's workers

    void startStuck(std::size_t maxStuckCalls)
    {
        CIMXMLServer::Options so;
        so.stuckCallBound = std::chrono::milliseconds(500);
        CIMOMEngine::Options eo;
        eo.workerThreads = 2;
        eo.reservedWorkers = 0;
        eo.stuckCallBound = so.stuckCallBound;
        eo.maxStuckCalls = maxStuckCalls;
        start(so, eo);
        const CIMParamValueArray in = hangIn();
        // Root's calls at once (never refused for calls left): each client
        // gives up after a second, before any of them is stuck.
        std::vector<std::future<std::string>> hangs;
        for (int i = 0; i < STUCK; ++i)
            hangs.push_back(
                std::async(std::launch::async, [this, in] { return call(true, "Hang", in, 1); }));
        for (auto& h : hangs) EXPECT_NE(h.get().find("timed out"), std::string::npos);
        ASSERT_EQ(server->runningCalls(), static_cast<std::size_t>(STUCK))
            << "none takes its cancel";
    }
    // Add by root or by nobody: its answer, and how long it took.
    std::string timedAdd(bool asRoot, std::chrono::steady_clock::duration& took) const
    {
        const auto asked = std::chrono::steady_clock::now();
        std::string answer = call(asRoot, "Add", ADD_IN, 5);
        took = std::chrono::steady_clock::now() - asked;
        return answer;
    }
};

TEST_F(StuckWorkersFixture, MoreStuckCallsThanWorkersLeaveOtherCallsTheWorkers)
{
    startStuck(8);
    // Once one is stuck in the server's view, the engine has (or will within
    // the bound) replaced the workers they hold.
    std::string answer;
    EXPECT_TRUE(testsupport::waitFor(
        [&]
        {
            answer = call(true, "Hang", hangIn(), 2);
            return answer.find("test_calculator.hang is stuck") != std::string::npos;
        },
        20))
        << answer;
    std::chrono::steady_clock::duration took{};
    EXPECT_EQ(timedAdd(false, took), "0") << "another caller's call answers";
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(StuckWorkersFixture, PastTheBoundOnStuckCallsOthersAreRefusedNamingThemAndRootAnswers)
{
    startStuck(STUCK);
    std::string answer;
    EXPECT_TRUE(testsupport::waitFor(
        [&]
        {
            answer = call(false, "Add", ADD_IN, 5);
            return answer.find("provider calls are stuck") != std::string::npos;
        },
        20))
        << answer;
    EXPECT_NE(answer.find("3 provider calls are stuck (at most 3 at once)"), std::string::npos)
        << answer;
    EXPECT_NE(answer.find("test_calculator.hang (3)"), std::string::npos) << answer;
    std::chrono::steady_clock::duration took{};
    EXPECT_EQ(timedAdd(true, took), "0") << "root is never refused for it";
    EXPECT_LT(took, std::chrono::seconds(5));
    // Once they ended, the other caller's calls run again.
    ASSERT_TRUE(releaseUntil([&] { return server->runningCalls() == 0; }));
    EXPECT_TRUE(testsupport::waitFor([&] { return call(false, "Add", ADD_IN, 5) == "0"; }, 20));
}

}  // namespace
