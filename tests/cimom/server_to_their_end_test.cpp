// The calls that run to their end (never cancelled, as a program's
// distribution), through the whole transport in one process: the CIM-XML
// server on a unix socket and the real engine with the test plug-ins, the
// test calculator's Hang standing for a long distribution. Such calls of a
// caller other than root count against that caller from their start: past
// the bound they are refused at once, so they hold a bounded number of
// threads and provider workers, and the caller's other calls still answer.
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

TEST(CallsToTheirEnd, ACallersCallsThatRunToTheirEndAreBoundedAndItsOtherCallsAnswer)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    testsupport::TempDir dir("to-their-end", 0755);
    CIMOMEngine::Options o;
    o.repositoryPath = dir.file("repository.db");
    o.providerDir = testsupport::testPath("CIMOM_TEST_PLUGIN_DIR");
    AccessPolicy access = AccessPolicy::defaults();
    for (const AccessGrant& g : AccessPolicy::parseGrants("invoke:root/transport:Test_Calculator"))
        access.clientUsers.push_back(g);
    o.access = std::make_shared<const AccessPolicy>(access);
    CIMOMEngineRef engine(new CIMOMEngine(o));
    engine->loadProviders();
    engine->createNameSpace(TO_END_NS);
    CIMXMLServer::Options so;
    so.socketPath = dir.file("cimomd.socket");
    so.socketMode = 0666;
    so.allowedUids = {TO_END_NOBODY};
    so.access = o.access;
    so.runToTheirEnd = {"test_calculator.hang"};
    CIMXMLServer server(so, makeCIMOperationDispatcher(CIMOMHandleIFCRef(engine)));
    server.start();
    const std::string url = "unix:" + so.socketPath;
    {
        ClientCIMOMHandle root(url.c_str());
        cimomtest::installTestSchema(root, TO_END_NS);
    }
    const std::string fifo = dir.file("hang.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(fifo.c_str(), 0666), 0);
    const CIMObjectPath calculator("Test_Calculator", TO_END_NS);
    auto call = [&](const char* method, const CIMParamValueArray& in, double seconds)
    {
        return testsupport::asUser(
            TO_END_NOBODY, TO_END_NOBODY,
            [&]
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
            });
    };

    // 30 calls of the caller at once, each of which would run until the
    // test lets it: 3 run (each holding one of the socket's 4 workers while
    // its client waits), the others are refused at once.
    const CIMParamValueArray hangIn{CIMParamValue("Fifo", CIMValue(String(fifo.c_str())))};
    std::vector<std::future<std::string>> calls;
    for (int i = 0; i < 30; ++i)
        calls.push_back(std::async(std::launch::async, [&] { return call("Hang", hangIn, 60); }));
    auto ready = [](std::future<std::string>& f)
    { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return std::count_if(calls.begin(), calls.end(), ready) >= 27; }, 30))
        << "the calls past the bound are answered at once";
    EXPECT_EQ(server.runningCalls(), 3u) << "running calls (one thread each)";

    // The caller's next call answers within 5 s.
    const CIMParamValueArray addIn{CIMParamValue("A", CIMValue(UInt32(2))),
                                   CIMParamValue("B", CIMValue(UInt32(3)))};
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(call("Add", addIn, 5), "0");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));

    // Each open of the FIFO for writing ends a call that waits on it.
    EXPECT_TRUE(testsupport::waitFor(
        [&]
        {
            for (int fd = -1; (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0;) ::close(fd);
            return std::all_of(calls.begin(), calls.end(), ready);
        },
        60));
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
        std::async(std::launch::async, [&] { return call("Hang", hangIn, 60); });
    EXPECT_TRUE(testsupport::waitFor(
        [&]
        {
            for (int fd = -1; (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0;) ::close(fd);
            return ready(again);
        },
        60));
    EXPECT_EQ(again.get(), "0");
    server.stop();
    engine->shutdown();
}

}  // namespace
