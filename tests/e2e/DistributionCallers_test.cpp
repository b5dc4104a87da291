// Software distribution calls of the daemon's account against the real
// object manager, while a program of the package runs: a call that waits
// for the package folder's lock and whose client hangs up ends there (it
// ran nothing, sent nothing and gave its share of the caller's calls back;
// the call that had joined its run takes the run over), and of 30 calls at
// once only as many run as the caller's bound on calls that run to their
// end leaves room for: the others are refused at once saying why, the
// object manager's threads stay bounded and the account's other calls are
// answered within seconds.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "SystemUnderTest.h"
#include "wbem/CIMException.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMParamValue.h"
#include "wbem/CIMValue.h"
#include "wbem/ClientCIMOMHandle.h"

// A namespace of its own: the unity build puts several tests' files in one.
namespace distribution_callers
{
namespace
{
using e2etest::waitFor;
using testsupport::readFile;
using Clock = std::chrono::steady_clock;

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The threads of PID now; -1 when unknown.
long threadsOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
    return -1;
}

// A method of the central provider called as uid:gid over the socket, the
// client giving up after `seconds`: "value <rval>: <ErrorMessage>" (for
// getClientID "value <id>"), "CIM error <code>: <text>" or "gone: <why>"
// (the client gave up).
std::string callAs(uid_t uid, gid_t gid, const std::string& socketURL, const char* method,
                   const std::string& advertisement, const std::string& program, double seconds)
{
    return testsupport::asUser(
        uid, gid,
        [&]() -> std::string
        {
            wbem::ClientCIMOMHandle h(socketURL.c_str());
            h.getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(seconds));
            const wbem::CIMObjectPath path("Orvane_KovoSMSInterface", "kovo");
            try
            {
                wbem::CIMParamValueArray out;
                if (std::string(method) == "getClientID")
                    return "value " +
                           h.invokeMethod("kovo", path, method, {}, out).toString().toStdString();
                const std::string trigger =
                    "<?xml version='1.0' ?><SoftwareDeploymentMessage "
                    "MessageType='Execution'><AdvertisementID>" +
                    advertisement + "</AdvertisementID><PackageID>TST0001A</PackageID><ProgramID>" +
                    program + "</ProgramID></SoftwareDeploymentMessage>";
                const wbem::CIMValue rv = h.invokeMethod(
                    "kovo", path, method,
                    {wbem::CIMParamValue("PolicyID", wbem::CIMValue(base::String("P"))),
                     wbem::CIMParamValue("TriggerMessage",
                                         wbem::CIMValue(base::String(trigger.c_str())))},
                    out);
                base::Int32 rval = -100;
                rv.get(rval);
                const wbem::CIMValue e = wbem::getParamValue(out, "ErrorMessage");
                return "value " + std::to_string(rval) + ": " +
                       (e.isNull() ? std::string() : e.toString().toStdString());
            }
            catch (const wbem::CIMException& e)
            {
                const std::string text = e.getMessage();
                if (text.find("timed out") != std::string::npos) return "gone: " + text;
                return "CIM error " + std::to_string(e.getErrNo()) + ": " + text;
            }
            catch (const std::exception& e)
            {
                return std::string("gone: ") + e.what();
            }
        });
}

TEST(DistributionCallersEndToEnd, AWaitingCallWhoseClientWentEndsAndTheCallersCallsStayBounded)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as the daemon's account";
    e2etest::SystemUnderTest sut({"registration=0", "policy_set=base+distribution-survivor"});
    const std::string failed = sut.start();
    if (failed.find("no user") == 0) GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "") << sut.daemonLogs();
    base::String error;
    ASSERT_EQ(sut.invoke("updateSMSPolicy", &error), 0) << error << sut.daemonLogs();
    const struct passwd* account = ::getpwnam(sut.serviceUser().c_str());
    ASSERT_NE(account, nullptr);
    ASSERT_NE(account->pw_uid, 0u);
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    const std::string socketURL =
        "unix:" + sut.root() + "/var/opt/brindle/wexcm/cimomd/cimomd.socket";
    const std::string cache = sut.root() + "/var/opt/brindle/wexcm/packagecache/";
    const std::string cimomdLog = sut.root() + "/var/opt/brindle/wexcm/cimomd/cimomd.log";
    auto call = [&](const char* adv, const char* program, double seconds)
    { return callAs(uid, gid, socketURL, "doSoftwareDistribution", adv, program, seconds); };

    struct Answer
    {
        std::string text;
        Clock::duration took;
    };
    std::future<std::string> longCall;
    std::future<std::string> joined;
    std::vector<std::future<Answer>> calls;
    // However the test ends, the long program is let go before the calls'
    // futures wait for their ends.
    struct Release
    {
        std::string go;
        ~Release() { testsupport::writeFile(go, "", 0644); }
    } release{cache + "TST0001A.go"};
    // The long program of the package runs (the package folder's writer
    // until it ends): one of the account's three calls that run to their end.
    longCall = std::async(std::launch::async, [&] { return call("TST50046", "Long", 600); });
    ASSERT_TRUE(waitFor([&] { return !readFile(cache + "TST0001A/work.txt").empty(); }, 300))
        << sut.daemonLogs();

    // The package's other program waits for the folder; its client gives up.
    const std::string waits = "Another run of the package folder \"TST0001A\" is in progress";
    const std::string gaveUp =
        "The call of Adv: TST50047, Pkg: TST0001A, Prg: Other ended: its client gave up while it "
        "waited for the other run of the package folder \"TST0001A\"";
    const std::string joins =
        "Another run of the program \"TST50047/TST0001A/Other\" is in "
        "progress; waiting for its end (this call joins it)";
    std::future<std::string> given =
        std::async(std::launch::async, [&] { return call("TST50047", "Other", 8); });
    ASSERT_TRUE(waitFor([&] { return occurrences(readFile(cimomdLog), waits) == 1; }, 60))
        << sut.daemonLogs();
    // A second call of the program joins the first one's run.
    joined = std::async(std::launch::async, [&] { return call("TST50047", "Other", 600); });
    ASSERT_TRUE(waitFor([&] { return occurrences(readFile(cimomdLog), joins) == 1; }, 60))
        << sut.daemonLogs();
    const std::string hungUp = given.get();
    const auto wentAt = Clock::now();
    EXPECT_EQ(hungUp.rfind("gone: ", 0), 0u) << hungUp;
    ASSERT_TRUE(waitFor([&] { return occurrences(readFile(cimomdLog), gaveUp) >= 1; }, 30))
        << sut.daemonLogs();
    const auto endedAfter = Clock::now() - wentAt;
    EXPECT_LT(endedAfter, std::chrono::seconds(5)) << "the wait ends once its client has gone";
    std::cerr << "the waiting call ended "
              << std::chrono::duration_cast<std::chrono::milliseconds>(endedAfter).count()
              << " ms after its client hung up\n";
    // The call that joined its run looks again: it is the run's now, and
    // waits for the folder in its turn.
    ASSERT_TRUE(waitFor([&] { return occurrences(readFile(cimomdLog), waits) == 2; }, 30))
        << sut.daemonLogs();

    // 28 calls more at once, 30 with the long one's and the joined one's:
    // one runs (the given-up call's share is back), 27 are refused at once; the object manager's
    // threads stay bounded and the account's getClientID answers within 5 s.
    const long threadsBefore = threadsOf(sut.cimomdPid());
    ASSERT_GT(threadsBefore, 0);
    std::atomic<long> threadsPeak{threadsBefore};
    std::atomic<bool> watching{true};
    std::thread watch(
        [&]
        {
            while (watching)
            {
                const long now = threadsOf(sut.cimomdPid());
                if (now > threadsPeak) threadsPeak = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a sample, no wait
            }
        });
    calls.reserve(28);
    for (int i = 0; i < 28; ++i)
        calls.push_back(std::async(std::launch::async,
                                   [&]
                                   {
                                       const auto begun = Clock::now();
                                       std::string text = call("TST50047", "Other", 600);
                                       return Answer{std::move(text), Clock::now() - begun};
                                   }));
    // The refused ones answer at once.
    ASSERT_TRUE(waitFor(
        [&]
        {
            return std::count_if(calls.begin(), calls.end(),
                                 [](std::future<Answer>& f) {
                                     return f.wait_for(std::chrono::seconds(0)) ==
                                            std::future_status::ready;
                                 }) >= 27;
        },
        60))
        << sut.daemonLogs();
    const auto asked = Clock::now();
    const std::string id = callAs(uid, gid, socketURL, "getClientID", "", "", 30);
    const auto answeredIn = Clock::now() - asked;
    EXPECT_EQ(id.rfind("value GUID:", 0), 0u) << id;
    EXPECT_LT(answeredIn, std::chrono::seconds(5));
    std::cerr << "the account's getClientID answered in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(answeredIn).count()
              << " ms with 3 distribution calls running\n";

    // The program ends: the two admitted calls run the other program once.
    testsupport::writeFile(cache + "TST0001A.go", "", 0644);
    EXPECT_EQ(longCall.get().rfind("value 0", 0), 0u) << sut.daemonLogs();
    const std::string joinedAnswer = joined.get();
    EXPECT_EQ(joinedAnswer.rfind("value 0", 0), 0u) << joinedAnswer << sut.daemonLogs();
    int refused = 0;
    int succeeded = 0;
    Clock::duration slowestRefusal{};
    for (auto& f : calls)
    {
        const Answer a = f.get();
        if (a.text.rfind("CIM error 1: ", 0) == 0)
        {
            ++refused;
            slowestRefusal = std::max(slowestRefusal, a.took);
            EXPECT_NE(a.text.find("calls that run to their end "
                                  "(orvane_kovosmsinterface.dosoftwaredistribution, ...) by unix "
                                  "uid " +
                                  std::to_string(uid) +
                                  " are still running (at most 3 at once for one caller)"),
                      std::string::npos)
                << a.text;
        }
        else
        {
            EXPECT_EQ(a.text.rfind("value 0", 0), 0u) << a.text << sut.daemonLogs();
            ++succeeded;
        }
    }
    watching = false;
    watch.join();
    EXPECT_EQ(refused, 27) << sut.daemonLogs();
    EXPECT_EQ(succeeded, 1);
    EXPECT_LT(slowestRefusal, std::chrono::seconds(5)) << "refused at once";
    EXPECT_LE(threadsPeak.load(), threadsBefore + 8)
        << threadsPeak.load() << " threads at most, " << threadsBefore << " before the calls";
    std::cerr << "cimomd's threads: " << threadsBefore << " before the 28 calls, at most "
              << threadsPeak.load() << " during them; slowest refusal "
              << std::chrono::duration_cast<std::chrono::milliseconds>(slowestRefusal).count()
              << " ms\n";
    // The given-up call ran nothing: the other program ran once, for the
    // calls that waited for it (the one that joined, and the one that joined
    // that in its turn).
    EXPECT_EQ(readFile(cache + "TST0001A.other"), "other\n");
    EXPECT_EQ(readFile(cache + "TST0001A.runs"), "run\n");
}
}  // namespace
}  // namespace distribution_callers
