// cimomd for real, asked by a hostile local user or TCP client: the TCP user
// (read grant everywhere) and a client user on the socket try other
// spellings of a namespace, requests refused on their headers and large
// refused bodies; the secrets stay in, the memory stays bounded and the
// daemon answers the next request.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "CimomTestUtil.h"
#include "TestSchema.h"
#include "e2e_cimomd_helper.h"
#include "support/ChildProcess.h"
#include "wbem/ClientCIMOMHandle.h"

using namespace wbem;

namespace
{

const char* const KEY_NS = "kovo/ccm/LocationServices";
const char* const KEY_TEXT = "-----BEGIN PRIVATE KEY----- e2e secret";

// The peak resident memory of PID (VmHWM), in KiB; -1 when unknown.
long peakKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// A cimomd with a client user (nobody) and a TCP user, both with their
// default rights unless a test changes them before start().
class HostileCallers : public ::testing::Test
{
protected:
    e2e::CimomdProcess daemon;
    std::string tcpUrl;
    std::string socketUrl;

    void SetUp() override
    {
        if (e2e::cimomdBinary().empty()) GTEST_SKIP() << "cimomd is not built";
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
        tcpUrl = daemon.openToOthers();
        socketUrl = "unix:" + daemon.socketPath();
    }
    void start()
    {
        ASSERT_TRUE(daemon.start()) << daemon.lastError;
        daemon.letOthersIn();
    }
    ClientCIMOMHandleRef root() const
    {
        return ClientCIMOMHandleRef(new ClientCIMOMHandle(socketUrl.c_str()));
    }
    // BODY run by the TCP user (TCP) or by nobody on the socket.
    std::string as(bool tcp, const std::function<std::string(CIMOMHandleIFC&)>& body) const
    {
        auto run = [&]
        {
            ClientCIMOMHandle h((tcp ? tcpUrl : socketUrl).c_str());
            h.getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(60));
            return body(h);
        };
        return tcp ? e2e::asUser(0, 0, run) : e2e::asUser(65534, 65534, run);
    }
    // True when root still gets an answer.
    bool answers() const
    {
        try
        {
            return !root()->enumClassNamesA("root/cimv2", "").empty();
        }
        catch (const std::exception&)
        {
            return false;
        }
    }
};

// What a reader got of the client's certificate: "cert" once per instance
// with its certificate, "KEY" for each private key value; "none" for none.
std::string seen(const CIMInstanceArray& found)
{
    std::string text;
    for (const CIMInstance& i : found)
    {
        if (!i.getPropertyValue("Certificate").isNull()) text += "cert ";
        if (!i.getPropertyValue("PrivateKey").isNull()) text += "KEY ";
    }
    return text.empty() ? std::string("none") : text;
}

}  // namespace

TEST_F(HostileCallers, NoSpellingOfTheKeysNamespaceReadsThePrivateKey)
{
    daemon.config["cimomd.client_user_rights"] = std::string("read:") + KEY_NS;
    daemon.createNameSpace(KEY_NS);
    daemon.createNameSpace("root/cimv2");
    start();
    // The class as an older schema declares it: without the Secret
    // qualifier, so only the configured secret rule keeps the key in.
    root()->createClass(
        KEY_NS,
        cimomtest::makeClass("ClientSelfSignedCert", "",
                             {cimomtest::prop("Certificate", CIMDataType::STRING, false, true),
                              cimomtest::prop("PrivateKey", CIMDataType::STRING)}));
    root()->createClass("root/cimv2", cimomtest::makeClass("Test_Any", "", {}));
    CIMInstance cert{CIMName("ClientSelfSignedCert")};
    cert.setProperty("Certificate", CIMValue(String("3082AB")));
    cert.setProperty("PrivateKey", CIMValue(String(KEY_TEXT)));
    root()->createInstance(KEY_NS, cert);

    const char* const spellings[] = {
        "kovo/ccm/LocationServices",       "kovo/ccm/LocationServices/",
        "kovo//ccm/LocationServices",      "kovo\\ccm\\LocationServices",
        "\\kovo\\ccm\\LocationServices\\", "KOVO/CCM/locationservices/",
        "/kovo/ccm//LocationServices",
    };
    using Read = std::function<CIMInstanceArray(CIMOMHandleIFC&, const String&)>;
    const std::pair<const char*, Read> reads[] = {
        {"enumerate", [](CIMOMHandleIFC& h, const String& ns)
         { return h.enumInstancesA(ns, "ClientSelfSignedCert"); }},
        {"get",
         [](CIMOMHandleIFC& h, const String& ns)
         {
             CIMObjectPath p("ClientSelfSignedCert", ns);
             p.setKeyValue("Certificate", CIMValue(String("3082AB")));
             return CIMInstanceArray{h.getInstance(ns, p)};
         }},
        {"query", [](CIMOMHandleIFC& h, const String& ns)
         { return h.execQueryA(ns, "select * from ClientSelfSignedCert", "wql"); }},
        {"query on the key",
         [](CIMOMHandleIFC& h, const String& ns)
         {
             return h.execQueryA(
                 ns, "select * from ClientSelfSignedCert where PrivateKey IS NOT NULL", "wql");
         }},
    };
    for (const char* ns : spellings)
    {
        SCOPED_TRACE(ns);
        for (const auto& [what, read] : reads)
        {
            SCOPED_TRACE(what);
            for (const bool tcp : {true, false})
            {
                SCOPED_TRACE(tcp ? "the TCP user" : "a client user on the socket");
                const std::string got =
                    as(tcp, [&, &read = read](CIMOMHandleIFC& h) { return seen(read(h, ns)); });
                const bool onKey = std::string(what) == "query on the key";
                EXPECT_EQ(got, onKey ? "none" : "cert ") << "the certificate, never the key";
            }
        }
    }
    EXPECT_TRUE(answers());
    EXPECT_EQ(seen(root()->enumInstancesA(KEY_NS, "ClientSelfSignedCert")), "cert KEY ")
        << "root reads the key";
    EXPECT_EQ(daemon.logText().find(KEY_TEXT), std::string::npos);
}

// What the headers decide is decided before the body is read: large writes
// the caller may not make cost the daemon no memory, a query in a namespace
// the caller has no grant in is refused before it is parsed (a query that
// would exhaust a parser's stack), and the daemon answers afterwards.
TEST_F(HostileCallers, RequestsRefusedOnTheirHeadersCostNoBodyAndTheDaemonAnswers)
{
    daemon.config["cimomd.client_user_rights"] = "read:kovo/policy";
    daemon.createNameSpace("kovo/policy");
    daemon.createNameSpace("root/cimv2");
    start();
    root()->createClass("kovo/policy", cimomtest::makeClass(
                                           "Test_Big", "",
                                           {cimomtest::prop("Id", CIMDataType::STRING, false, true),
                                            cimomtest::prop("Text", CIMDataType::STRING)}));
    root()->createClass("root/cimv2", cimomtest::makeClass("Test_Any", "", {}));

    std::string deep = "select * from Test_Any where ";
    for (int i = 0; i < 100000; ++i) deep += "NOT ";
    deep += "Id = 'x'";
    const std::string refused = as(false,
                                   [&](CIMOMHandleIFC& h)
                                   {
                                       (void)h.execQueryA("root/cimv2", deep.c_str(), "wql");
                                       return std::string("done");
                                   });
    // The answer comes before the body is read; a client still writing a
    // body larger than the socket's buffer may see the connection end first.
    EXPECT_NE(refused, "done");
    EXPECT_NE(daemon.logText().find("access denied: unix uid 65534 may not ExecQuery in "
                                    "root/cimv2"),
              std::string::npos)
        << "no grant in the namespace: refused unread";

    const long before = peakKiB(daemon.pid());
    ASSERT_GT(before, 0);
    const std::string text(std::size_t{15} * 1024 * 1024, 'x');
    std::vector<std::future<std::string>> calls;
    calls.reserve(8);
    for (int i = 0; i < 4; ++i)
        for (const bool tcp : {true, false})
            calls.push_back(std::async(
                std::launch::async,
                [&, tcp, i]
                {
                    return as(tcp,
                              [&](CIMOMHandleIFC& h)
                              {
                                  CIMInstance big{CIMName("Test_Big")};
                                  big.setProperty("Id",
                                                  CIMValue(String(std::to_string(i).c_str())));
                                  big.setProperty("Text", CIMValue(String(text.c_str())));
                                  (void)h.createInstance("kovo/policy", big);
                                  return std::string("done");
                              });
                }));
    for (auto& c : calls) EXPECT_NE(c.get(), "done") << "a write neither caller may make";
    const long after = peakKiB(daemon.pid());
    EXPECT_LT(after - before, 48L * 1024) << "8 refused bodies of 15 MiB raised the peak from "
                                          << before << " to " << after << " KiB";
    EXPECT_TRUE(answers());
    EXPECT_EQ(root()->enumInstanceNamesA("kovo/policy", "Test_Big").size(), 0u);
    EXPECT_NE(daemon.logText().find("access denied: unix uid 65534 may not CreateInstance in "
                                    "kovo/policy"),
              std::string::npos);
}

// Method calls their clients gave up on (the connection closed while the
// provider still runs) hold none of the socket's workers: a simple request
// is served while more of them hang than there are workers.
TEST_F(HostileCallers, AbandonedCallsHoldNoWorker)
{
    daemon.createNameSpace("root/cimv2");
    start();
    cimomtest::installTestSchema(*root(), "root/cimv2");
    const std::string fifo = daemon.root() + "/hang.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::future<int>> calls;
    calls.reserve(6);
    for (int i = 0; i < 6; ++i)
        calls.push_back(std::async(
            std::launch::async,
            [&]
            {
                ClientCIMOMHandle h(socketUrl.c_str());
                // The client gives up after a second.
                h.getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(1));
                return cimomtest::cimErrorOf(
                    [&]
                    {
                        CIMParamValueArray out;
                        (void)h.invokeMethod(
                            "root/cimv2", CIMObjectPath("Test_Calculator", "root/cimv2"), "Hang",
                            {CIMParamValue("Fifo", CIMValue(String(fifo.c_str())))}, out);
                    });
            }));
    for (auto& c : calls) EXPECT_NE(c.get(), -1) << "the call never answered";
    ClientCIMOMHandle h(socketUrl.c_str());
    h.getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(60));
    EXPECT_FALSE(h.enumClassNamesA("root/cimv2", "").empty()) << "served with six calls hanging";
    EXPECT_NE(daemon.logText().find("closed its connection during Hang"), std::string::npos);
    // Lets the hanging calls end, so that the daemon stops at once.
    for (int fd = -1; (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0;) ::close(fd);
}

namespace
{

// The threads of PID now (its /proc status); -1 when unknown.
long threadsOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
    return -1;
}

// How many lines of TEXT hold NEEDLE.
int linesWith(const std::string& text, const std::string& needle)
{
    std::istringstream in(text);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(needle) != std::string::npos;
    return n;
}

}  // namespace

// Method calls whose clients hung up are cancelled where they wait (a
// provider's cancellation point, a child process it runs); those that do
// not take the cancel are bounded for their caller (a further call of their
// method by that caller is refused at once, its other calls and root's are
// served); the line saying so comes at a bounded rate, and a stop with
// calls out ends at once.
TEST_F(HostileCallers, CallsWhoseClientWentAreCancelledAndBounded)
{
    daemon.createNameSpace("root/cimv2");
    daemon.config["cimomd.client_user_rights"] = "invoke:root/cimv2:Test_Calculator";
    start();
    cimomtest::installTestSchema(*root(), "root/cimv2");
    const CIMObjectPath calculator("Test_Calculator", "root/cimv2");
    auto invoke = [&](const char* method, double timeout,
                      const CIMParamValueArray& in = {}) -> std::string
    {
        ClientCIMOMHandle h(socketUrl.c_str());
        h.getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(timeout));
        try
        {
            CIMParamValueArray out;
            return "value " + h.invokeMethod("root/cimv2", calculator, method, in, out)
                                  .toString()
                                  .toStdString();
        }
        catch (const CIMException& e)
        {
            const std::string text = e.getMessage();
            // The client gave up waiting (and closed its connection).
            if (text.find("timed out") != std::string::npos) return "gone: " + text;
            return "CIM error " + std::to_string(e.getErrNo()) + ": " + text;
        }
        catch (const std::exception& e)
        {
            return std::string("gone: ") + e.what();
        }
    };
    const long threadsBefore = threadsOf(daemon.pid());
    ASSERT_GT(threadsBefore, 0);

    // Twelve calls that wait until cancelled, two at a time, each given up
    // by its client after a second.
    for (int round = 1; round <= 6; ++round)
    {
        std::vector<std::future<std::string>> calls;
        for (int i = 0; i < 2; ++i)
            calls.push_back(std::async(std::launch::async, [&] { return invoke("Sleep", 1); }));
        for (auto& c : calls)
        {
            const std::string got = c.get();
            EXPECT_EQ(got.rfind("gone: ", 0), 0u) << got;
        }
        const std::string cancelled = "value " + std::to_string(2 * round);
        EXPECT_TRUE(testsupport::waitFor([&] { return invoke("Cancelled", 60) == cancelled; }, 60))
            << invoke("Cancelled", 60) << ", not " << cancelled;
    }
    EXPECT_EQ(invoke("Sleepers", 60), "value 0");
    EXPECT_TRUE(testsupport::waitFor([&] { return threadsOf(daemon.pid()) <= threadsBefore; }, 60))
        << threadsOf(daemon.pid()) << " threads, " << threadsBefore << " before the calls";

    // A child process of a call whose client went is ended.
    const std::string pidFile = daemon.root() + "/child.pid";
    EXPECT_EQ(invoke("RunChild", 1, {CIMParamValue("PidFile", CIMValue(String(pidFile.c_str())))})
                  .rfind("gone: ", 0),
              0u);
    pid_t child = 0;
    ASSERT_TRUE(testsupport::waitFor(
        [&]
        {
            std::ifstream in(pidFile);
            return static_cast<bool>(in >> child);
        },
        60));
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return !std::filesystem::exists("/proc/" + std::to_string(child)); }, 60))
        << "the child " << child << " of the abandoned call still runs";

    // Calls that take no cancel: two of the client user's are left running,
    // its third of their method is refused at once; its other methods are
    // served, and root's calls of that method are never refused.
    const std::string fifo = daemon.root() + "/hang.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(fifo.c_str(), 0666), 0);
    const CIMParamValueArray hangIn{CIMParamValue("Fifo", CIMValue(String(fifo.c_str())))};
    auto asNobody = [&](const char* method, double timeout, const CIMParamValueArray& in = {})
    { return e2e::asUser(65534, 65534, [&] { return invoke(method, timeout, in); }); };
    for (int i = 0; i < 2; ++i) EXPECT_EQ(asNobody("Hang", 1, hangIn).rfind("gone: ", 0), 0u);
    std::string third;
    EXPECT_TRUE(testsupport::waitFor(
        [&]
        {
            third = asNobody("Hang", 1, hangIn);  // a late count leaves one more call running
            return third.rfind("CIM error", 0) == 0;
        },
        60))
        << third;
    EXPECT_EQ(third.rfind("CIM error 1: ", 0), 0u) << third;
    EXPECT_NE(third.find(" calls of test_calculator.hang by unix uid 65534 are still running "
                         "after their clients went (at most 2 of one method for one caller)"),
              std::string::npos)
        << third;
    const CIMParamValueArray addIn{CIMParamValue("A", CIMValue(UInt32(2))),
                                   CIMParamValue("B", CIMValue(UInt32(3)))};
    EXPECT_EQ(asNobody("Add", 60, addIn), "value 0");
    EXPECT_EQ(invoke("Hang", 1, hangIn).rfind("gone: ", 0), 0u) << "root's call was started";
    EXPECT_EQ(invoke("Add", 60, addIn), "value 0");
    // Twelve Sleep calls were given up within seconds: five lines a minute.
    EXPECT_EQ(linesWith(daemon.logText(), "closed its connection during Sleep"), 5)
        << daemon.logText();

    // A stop while calls run ends at once: the calls are cancelled.
    std::vector<std::future<std::string>> running;
    for (int i = 0; i < 3; ++i)
        running.push_back(std::async(std::launch::async, [&] { return invoke("Sleep", 120); }));
    ASSERT_TRUE(testsupport::waitFor([&] { return invoke("Sleepers", 60) == "value 3"; }, 60));
    for (int fd = -1; (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0;) ::close(fd);
    const auto stopStarted = std::chrono::steady_clock::now();
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopStarted, std::chrono::seconds(10));
    for (auto& c : running) EXPECT_NE(c.get().rfind("value", 0), 0u);
}

// A call held where no cancel reaches (here a FIFO that no one writes; a
// file system that does not answer holds it the same way) is stuck once the
// client's file system bound (wexcm.folder_listing_timeout of wexcm.conf,
// 2 s here, not the 60 s default) has passed since its cancel: from then on
// its method is refused at once for every caller, root too, naming it, its
// caller and for how long; other methods, root's and the client user's, are
// served all the while.
TEST_F(HostileCallers, AStuckMethodIsRefusedWithinTheClientsFileSystemBoundNamingIt)
{
    constexpr int BOUND_SECONDS = 2;
    daemon.systemRoot = daemon.root();
    std::filesystem::create_directories(daemon.root() + "/etc/opt/brindle/wexcm");
    testsupport::writeFile(daemon.root() + "/etc/opt/brindle/wexcm/wexcm.conf",
                           "wexcm.folder_listing_timeout = " + std::to_string(BOUND_SECONDS) + "\n",
                           0644);
    daemon.createNameSpace("root/cimv2");
    daemon.config["cimomd.client_user_rights"] = "invoke:root/cimv2:Test_Calculator";
    start();
    cimomtest::installTestSchema(*root(), "root/cimv2");
    const CIMObjectPath calculator("Test_Calculator", "root/cimv2");
    using Clock = std::chrono::steady_clock;
    // "value ..." / "CIM error <code>: ..." / "gone: ..." (the client gave
    // up), and how long the answer took.
    auto invoke = [&](const char* method, double timeout, const CIMParamValueArray& in,
                      Clock::duration* took = nullptr) -> std::string
    {
        ClientCIMOMHandle h(socketUrl.c_str());
        h.getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(timeout));
        const auto begun = Clock::now();
        std::string got;
        try
        {
            CIMParamValueArray out;
            got =
                "value " +
                h.invokeMethod("root/cimv2", calculator, method, in, out).toString().toStdString();
        }
        catch (const CIMException& e)
        {
            const std::string text = e.getMessage();
            got = text.find("timed out") != std::string::npos
                      ? "gone: " + text
                      : "CIM error " + std::to_string(e.getErrNo()) + ": " + text;
        }
        catch (const std::exception& e)
        {
            got = std::string("gone: ") + e.what();
        }
        if (took != nullptr) *took = Clock::now() - begun;
        return got;
    };
    const std::string fifo = daemon.root() + "/stuck.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(fifo.c_str(), 0666), 0);
    const CIMParamValueArray hangIn{CIMParamValue("Fifo", CIMValue(String(fifo.c_str())))};
    const CIMParamValueArray addIn{CIMParamValue("A", CIMValue(UInt32(2))),
                                   CIMParamValue("B", CIMValue(UInt32(3)))};
    auto asNobody = [&](const std::function<std::string()>& body)
    { return e2e::asUser(65534, 65534, body); };

    // The client user's call hangs; its client gives up after a second.
    EXPECT_EQ(asNobody([&] { return invoke("Hang", 1, hangIn); }).rfind("gone: ", 0), 0u);
    const auto hungUp = Clock::now();
    // Root's calls of the method meanwhile: each either refused at once or
    // given up by the test after a second (then left hanging as well).
    std::string refused;
    Clock::duration took{};
    while (Clock::now() - hungUp < std::chrono::seconds(BOUND_SECONDS + 5))
    {
        refused = invoke("Hang", 1, hangIn, &took);
        if (refused.rfind("CIM error", 0) == 0) break;
    }
    const auto refusedAfter = Clock::now() - hungUp;
    ASSERT_EQ(refused.rfind("CIM error 1: ", 0), 0u)
        << refused << " (the bound is " << BOUND_SECONDS << " s, the default 60 s)";
    EXPECT_LT(refusedAfter, std::chrono::seconds(BOUND_SECONDS + 5));
    EXPECT_LT(took, std::chrono::seconds(1)) << "refused at once";
    // It names a stuck call of the method: the client user's, or one of
    // root's that the test gave up on meanwhile (under load, one of those
    // may be past the bound first).
    const bool namesOne =
        refused.find(
            "test_calculator.hang is stuck: a call of it by unix uid 65534 has run for ") !=
            std::string::npos ||
        refused.find("test_calculator.hang is stuck: a call of it by unix uid 0 has run for ") !=
            std::string::npos;
    EXPECT_TRUE(namesOne) << refused;
    std::cerr
        << "stuck method refused " +
               std::to_string(
                   std::chrono::duration_cast<std::chrono::milliseconds>(refusedAfter).count()) +
               " ms after its client hung up (bound " + std::to_string(BOUND_SECONDS) + " s)\n";
    // The same for the client user; other methods answer, root's and its.
    // Its client would wait 30 s: the answer is the refusal, not a time-out.
    Clock::duration againTook{};
    const std::string again = asNobody([&] { return invoke("Hang", 30, hangIn, &againTook); });
    EXPECT_NE(again.find("test_calculator.hang is stuck"), std::string::npos) << again;
    EXPECT_LT(againTook, std::chrono::seconds(5)) << "refused at once";
    EXPECT_EQ(invoke("Add", 60, addIn), "value 0");
    EXPECT_EQ(asNobody([&] { return invoke("Add", 60, addIn); }), "value 0");
    EXPECT_TRUE(answers());

    // Lets the hanging calls end, so that the daemon stops at once.
    for (int fd = -1; (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0;) ::close(fd);
}

// A stop ends within its bound whatever holds it: method calls that take no
// cancel, with their clients waiting and gone, and a poll that never
// returns. What is left is logged, the process ends (status 3) and a new
// object manager starts on the same socket and port.
TEST_F(HostileCallers, AStopEndsWithinItsBoundWhateverIsStuckAndANewOneStarts)
{
    daemon.createNameSpace("root/cimv2");
    start();
    cimomtest::installTestSchema(*root(), "root/cimv2");
    const std::string fifo = daemon.root() + "/hang.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const CIMObjectPath calculator("Test_Calculator", "root/cimv2");
    const CIMParamValueArray hangIn{CIMParamValue("Fifo", CIMValue(String(fifo.c_str())))};
    auto hang = [&](double timeout)
    {
        return cimomtest::cimErrorOf(
            [&]
            {
                ClientCIMOMHandle h(socketUrl.c_str());
                h.getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(timeout));
                CIMParamValueArray out;
                (void)h.invokeMethod("root/cimv2", calculator, "Hang", hangIn, out);
            });
    };
    CIMParamValueArray out;
    root()->invokeMethod("root/cimv2", calculator, "HangPoll", hangIn, out);
    for (int i = 0; i < 2; ++i) (void)hang(1);  // given up by their clients
    std::vector<std::future<int>> waiting;
    for (int i = 0; i < 3; ++i)
        waiting.push_back(std::async(std::launch::async, [&] { return hang(120); }));
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return linesWith(daemon.logText(), "CIM request Hang from") >= 5; }, 60));
    const auto stopStarted = std::chrono::steady_clock::now();
    EXPECT_EQ(daemon.stop(), 3) << daemon.logText();
    const auto took = std::chrono::steady_clock::now() - stopStarted;
    EXPECT_LT(took, std::chrono::seconds(10));
    std::cout << "[timing] stop with 5 calls and a poll stuck: "
              << std::chrono::duration<double>(took).count() << " s" << std::endl;
    const std::string log = daemon.logText();
    EXPECT_NE(log.find("left behind: provider cimomtest_provider"), std::string::npos) << log;
    for (auto& w : waiting) EXPECT_NE(w.get(), -1) << "a waiting client got no result";
    ASSERT_TRUE(daemon.start()) << daemon.lastError;
    EXPECT_TRUE(answers());
    // The old process's threads are still held on the FIFO: let them go.
    for (int fd = -1; (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0;) ::close(fd);
}

// A cimomd started while the old one is inside its stop (a call that takes
// no cancel holds it for seconds) says that it waits and serves once the
// old one has ended; beside one that serves, a second start is refused at
// once.
TEST_F(HostileCallers, ARestartDuringTheOldOnesStopWaitsForItsEnd)
{
    daemon.createNameSpace("root/cimv2");
    start();
    cimomtest::installTestSchema(*root(), "root/cimv2");
    const std::string fifo = daemon.root() + "/hang.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    e2e::CimomdProcess beside;
    beside.config = daemon.config;
    beside.config["cimomd.socket_path"] = beside.socketPath();
    const auto besideStarted = std::chrono::steady_clock::now();
    EXPECT_FALSE(beside.start());
    EXPECT_LT(std::chrono::steady_clock::now() - besideStarted, std::chrono::seconds(5));
    EXPECT_NE(beside.lastError.find("Another instance is already running"), std::string::npos)
        << beside.lastError;
    EXPECT_EQ(beside.lastError.find("is stopping"), std::string::npos) << beside.lastError;

    const CIMObjectPath calculator("Test_Calculator", "root/cimv2");
    const CIMParamValueArray hangIn{CIMParamValue("Fifo", CIMValue(String(fifo.c_str())))};
    auto waiting = std::async(
        std::launch::async,
        [&]
        {
            return cimomtest::cimErrorOf(
                [&]
                {
                    ClientCIMOMHandle h(socketUrl.c_str());
                    h.getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(120));
                    CIMParamValueArray out;
                    (void)h.invokeMethod("root/cimv2", calculator, "Hang", hangIn, out);
                });
        });
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return linesWith(daemon.logText(), "CIM request Hang from") >= 1; }, 60));
    const pid_t old = daemon.signalAndForget(SIGTERM);
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return linesWith(daemon.logText(), "shutting down on signal 15") >= 1; }, 60));
    ASSERT_TRUE(daemon.start()) << daemon.lastError;
    int status = 0;
    ASSERT_EQ(::waitpid(old, &status, 0), old);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_TRUE(answers());
    const std::string said = testsupport::readFile(daemon.root() + "/var/cimomd.out");
    EXPECT_NE(said.find("(pid " + std::to_string(old) + ") is stopping: waiting for its end"),
              std::string::npos)
        << said;
    EXPECT_NE(waiting.get(), -1) << "the waiting client got no result";
    for (int fd = -1; (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0;) ::close(fd);
}

// A client user's calls that run long (their clients wait) take no more
// than their share of the socket's workers: with six of them running, root's
// calls are answered at once, and the client user's are served once the
// long ones end.
TEST_F(HostileCallers, LongCallsOfAClientUserKeepNoneOfRootsCallsOut)
{
    daemon.createNameSpace("root/cimv2");
    daemon.config["cimomd.client_user_rights"] = "invoke:root/cimv2:Test_Calculator";
    start();
    cimomtest::installTestSchema(*root(), "root/cimv2");
    const std::string fifo = daemon.root() + "/hang.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(fifo.c_str(), 0666), 0);
    const CIMObjectPath calculator("Test_Calculator", "root/cimv2");
    auto call = [&](const char* method, const CIMParamValueArray& in)
    {
        ClientCIMOMHandle h(socketUrl.c_str());
        h.getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(60));
        CIMParamValueArray out;
        return h.invokeMethod("root/cimv2", calculator, method, in, out).toString().toStdString();
    };
    const CIMParamValueArray hangIn{CIMParamValue("Fifo", CIMValue(String(fifo.c_str())))};
    std::vector<std::future<std::string>> long_;
    for (int i = 0; i < 6; ++i)
        long_.push_back(std::async(
            std::launch::async,
            [&] { return e2e::asUser(65534, 65534, [&] { return call("Hang", hangIn); }); }));
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return linesWith(daemon.logText(), "CIM request Hang from uid 65534") >= 4; }, 60));
    const CIMParamValueArray addIn{CIMParamValue("A", CIMValue(UInt32(2))),
                                   CIMParamValue("B", CIMValue(UInt32(3)))};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(call("Add", addIn), "0") << "root's call answered";
    // Each open of the FIFO for writing ends a call that waits on it.
    EXPECT_TRUE(testsupport::waitFor(
        [&]
        {
            for (int fd = -1; (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0;) ::close(fd);
            return std::all_of(
                long_.begin(), long_.end(),
                [](std::future<std::string>& f)
                { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        },
        60));
    for (auto& f : long_) EXPECT_EQ(f.get(), "0");
}

// The socket's places: root's calls answer, and in about the time they take
// without load, while a client user holds as many connections as it can,
// each calling back to back, or calls and hangs up before the answer beside
// other clients: root keeps places of its own, one uid holds at most a
// share of the others, and a connection whose client went gives back its
// worker and its place as soon as a worker reaches it.
TEST_F(HostileCallers, RootsCallsAnswerWhateverConnectionsAClientUserHoldsOrDrops)
{
    daemon.createNameSpace("root/cimv2");
    daemon.config["cimomd.client_user_rights"] = "invoke:root/cimv2:Test_Calculator";
    start();
    cimomtest::installTestSchema(*root(), "root/cimv2");
    const CIMObjectPath calculator("Test_Calculator", "root/cimv2");
    const CIMParamValueArray addIn{CIMParamValue("A", CIMValue(UInt32(2))),
                                   CIMParamValue("B", CIMValue(UInt32(3)))};
    // Root's calls, each on a connection of its own (as the daemon's): how
    // many answered, and their median time.
    auto probe = [&](int calls)
    {
        std::vector<double> ms;
        int answered = 0;
        for (int i = 0; i < calls; ++i)
        {
            const auto t0 = std::chrono::steady_clock::now();
            try
            {
                ClientCIMOMHandle h(socketUrl.c_str());
                h.getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(30));
                CIMParamValueArray out;
                if (h.invokeMethod("root/cimv2", calculator, "Add", addIn, out).toString() == "0")
                    ++answered;
            }
            catch (const std::exception&)
            {
            }
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
        }
        std::sort(ms.begin(), ms.end());
        return std::make_pair(answered, ms[ms.size() / 2]);
    };
    const auto [quietAnswered, quietMedian] = probe(30);
    ASSERT_EQ(quietAnswered, 30);

    std::atomic<bool> stop{false};
    // CONNECTIONS threads of the client user, each calling METHOD in a loop on
    // a keep-alive connection it opens again when it is closed; with a short
    // time-out the client hangs up before the answer.
    auto attack = [&](int connections, const char* method, double timeout)
    {
        std::vector<std::future<std::string>> threads;
        for (int i = 0; i < connections; ++i)
            threads.push_back(std::async(
                std::launch::async,
                [&, method, timeout]
                {
                    return e2e::asUser(65534, 65534,
                                       [&]
                                       {
                                           while (!stop)
                                           {
                                               try
                                               {
                                                   ClientCIMOMHandle h(socketUrl.c_str());
                                                   h.getWBEMProtocolHandler()->setTimeouts(
                                                       base::Timeout::relative(timeout));
                                                   while (!stop)
                                                   {
                                                       CIMParamValueArray out;
                                                       (void)h.invokeMethod("root/cimv2",
                                                                            calculator, method,
                                                                            addIn, out);
                                                   }
                                               }
                                               catch (const std::exception&)
                                               {
                                                   // refused, closed for another, or hung up: again
                                               }
                                           }
                                           return std::string("ended");
                                       });
                }));
        return threads;
    };
    struct Case
    {
        const char* why;
        std::vector<std::pair<int, std::pair<const char*, double>>> load;
    };
    const std::vector<Case> cases = {
        {"70 keep-alive connections calling back to back", {{70, {"Add", 30}}}},
        {"8 callers hanging up after 300 ms beside 56 others",
         {{8, {"Sleep", 0.3}}, {56, {"Add", 30}}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        stop = false;
        const int before = linesWith(daemon.logText(), "from uid 65534");
        std::vector<std::future<std::string>> threads;
        for (const auto& [n, what] : c.load)
            for (auto& f : attack(n, what.first, what.second)) threads.push_back(std::move(f));
        // The load is there before root calls: the server's lines say so.
        ASSERT_TRUE(testsupport::waitFor(
            [&] { return linesWith(daemon.logText(), "from uid 65534") >= before + 200; }, 60));
        const auto [answered, median] = probe(30);
        stop = true;
        for (auto& f : threads) EXPECT_EQ(f.get(), "ended");
        EXPECT_EQ(answered, 30) << "root's calls all answer";
        // (The unloaded median taken as at least 20 ms: a few milliseconds
        // are scheduling noise on a busy machine. With the sanitizers the
        // attack's 64-70 looping clients, in this process, cost the cores
        // root's calls need many times over (root's median up to 12 times the
        // quiet one there), so only the answers are checked: a server that
        // keeps no place for root answers none of them.)
#ifndef __SANITIZE_ADDRESS__
        EXPECT_LE(median, 3 * std::max(quietMedian, 20.0))
            << "ms, the median of root's calls (" << quietMedian << " ms without the load)";
#endif
        std::cout << c.why << ": root's median " << median << " ms (" << quietMedian
                  << " ms without)\n";
    }
}
