// Software distribution end to end across restarts, as a service manager
// makes them: the daemon killed (KILL) and started again at once while a
// program downloads, and again while it runs once the object manager saw
// the killed daemon's call go, and the object manager killed while a
// program runs. The program runs once, what runs is what was hashed although
// the distribution point's path answers later requests with another script,
// every status reaches the site once, and a program that outlives the object
// manager keeps its run: the new object manager waits for it and reports its
// end once. A script that the package lacks and a world-writable
// working folder has is not run as root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "SystemUnderTest.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMParamValue.h"
#include "wbem/CIMValue.h"

namespace
{
using e2etest::waitFor;
using testsupport::readFile;

// The status classes of one program (its advertisement, or its package for
// the download events), in arrival order; offers and the scheduler's notes
// are left out.
std::vector<std::string> eventsOf(const e2etest::SystemUnderTest& sut,
                                  const std::string& advertisement, const std::string& package)
{
    std::vector<std::string> out;
    for (const auto& n : sut.requests("StatusReceiver"))
    {
        const std::string& cls = n.at("status_class");
        // Offers, and the scheduler's word on a program without a schedule
        // (the programs of one test are called by the test itself).
        if (cls == "SoftDistProgramOfferReceivedEvent" ||
            cls == "SoftDistErrorProgramMayNeverRunEvent")
            continue;
        auto is = [&n](const char* key, const std::string& value)
        {
            const auto it = n.find(key);
            return it != n.end() && it->second == value;
        };
        if (is("status.AdvertisementId", advertisement) || is("status.PackageID", package) ||
            is("status.PackageId", package))
            out.push_back(cls);
    }
    return out;
}

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

TEST(DistributionRestartsEndToEnd, AProgramRunsOnceAcrossDaemonRestartsAndEveryStatusArrivesOnce)
{
    e2etest::SystemUnderTest sut({"registration=0", "policy_set=base+distribution-restarts"});
    // The scheduler looks again soon after a call failed with the object
    // manager gone.
    sut.extraClientConfig = "wexcm.poll_interval = 5\n";
    const std::string failed = sut.start();
    if (failed.find("no user") == 0) GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "") << sut.daemonLogs();
    const std::string cache = sut.root() + "/var/opt/brindle/wexcm/packagecache/";
    const std::string cimomdLog = sut.root() + "/var/opt/brindle/wexcm/cimomd/cimomd.log";
    const std::string daemonLog = sut.root() + "/var/opt/brindle/wexcm/logs/wexcmd.log";
    const std::string daemonPidFile = sut.root() + "/var/opt/brindle/wexcm/logs/wexcmd.pid";
    const std::string left = "closed its connection during doSoftwareDistribution";
    const std::string refused = "are still running";  // after their clients went, or to their end
    auto waiting = [&]
    { return occurrences(readFile(cimomdLog), "is in progress; waiting for its end"); };
    auto finished = [&](const char* policy)
    {
        return occurrences(readFile(daemonLog), std::string("Finished method "
                                                            "doSoftwareDistribution for policy "
                                                            "id \"") +
                                                    policy + "\"");
    };
    auto count = [](const std::vector<std::string>& v, const char* cls)
    { return std::count(v.begin(), v.end(), cls); };
    base::String error;
    ASSERT_EQ(sut.invoke("updateSMSPolicy", &error), 0) << error << sut.daemonLogs();

    // The daemon killed while gate.bin downloads: the new daemon's call of
    // the same program waits for the run in the object manager.
    ASSERT_TRUE(waitFor(
        [&]
        {
            for (const auto& r : sut.mp().requests())
                if (r.notes.count("dp_gate")) return true;
            return false;
        },
        300))
        << sut.daemonLogs();
    ASSERT_EQ(sut.restartDaemon(SIGKILL), "");
    ASSERT_TRUE(waitFor(
        [&]
        {
            return waiting() >= 1 ||
                   count(eventsOf(sut, "TST50040", "TST00014"), "SoftDistDownloadStartedEvent") > 1;
        },
        300))
        << sut.daemonLogs();
    sut.mp().set("gate", "open");

    // The daemon killed while the program runs, and started again once the
    // object manager saw its call go (a service manager's restart delay): a
    // call that runs and one that joined it are both left running by the
    // daemon's account, and its new call still joins the run.
    ASSERT_TRUE(waitFor([&] { return exists(cache + "TST00014.runs"); }, 300)) << sut.daemonLogs();
    const pid_t daemon = std::atoi(readFile(daemonPidFile).c_str());
    ASSERT_GT(daemon, 1);
    ASSERT_EQ(::kill(daemon, SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return occurrences(readFile(cimomdLog), left) >= 2; }, 300))
        << sut.daemonLogs();
    ASSERT_EQ(sut.restartDaemon(SIGKILL), "");
    ASSERT_TRUE(waitFor(
        [&]
        {
            return waiting() >= 2 || occurrences(readFile(cache + "TST00014.runs"), "run") > 1 ||
                   count(eventsOf(sut, "TST50040", "TST00014"), "SoftDistDownloadStartedEvent") >
                       1 ||
                   occurrences(readFile(cimomdLog), refused) > 0;
        },
        300))
        << sut.daemonLogs();
    EXPECT_EQ(occurrences(readFile(cimomdLog), refused), 0u)
        << "the new daemon's call was refused for the calls of the daemons it replaced";
    testsupport::writeFile(cache + "TST00014.go", "", 0644);
    ASSERT_TRUE(waitFor([&] { return finished("P40") >= 1; }, 300)) << sut.daemonLogs();

    EXPECT_GE(waiting(), 2u) << "both new daemons asked for the program while it ran";
    EXPECT_EQ(readFile(cache + "TST00014.runs"), "run\n") << "the program ran once";
    EXPECT_FALSE(exists(cache + "TST00014.hostile"))
        << "root ran a script that does not match the package hash";
    int fetched = 0;
    for (const auto& r : sut.mp().requests())
    {
        const auto file = r.notes.find("dp_file");
        fetched += file != r.notes.end() && file->second == "TST00014/install.sh";
    }
    EXPECT_EQ(fetched, 1) << "fetched once, never again after its hash was checked";
    EXPECT_EQ(eventsOf(sut, "TST50040", "TST00014"),
              (std::vector<std::string>{
                  "SoftDistDownloadStartedEvent", "SoftDistDownloadCompletedEvent",
                  "SoftDistProgramStartedEvent", "SoftDistProgramCompletedSuccessfullyEvent"}))
        << sut.daemonLogs();
    EXPECT_NE(readFile(daemonLog).find("Finished method doSoftwareDistribution for policy id "
                                       "\"P40\" in"),
              std::string::npos);
}

// The object manager killed while a program runs and started again at once,
// for a program never to run again and for one to run again after a failure
// (the scheduler runs them one after the other): the program lives on and
// keeps its run; the new object manager waits for it (no second copy starts)
// and reports its end once. The third program names a script that only the
// world-writable working folder has.
TEST(DistributionRestartsEndToEnd, AProgramOutlivesObjectManagerRestartsAndEndsOnce)
{
    testsupport::TempDir planted("planted", 0777);  // a shared working folder, as /tmp
    ASSERT_EQ(::chmod(planted.path().c_str(), 0777), 0);
    (void)planted.write("env.sh", "#!/bin/sh\necho planted > " + planted.path() + "/ran\n", 0755);
    e2etest::SystemUnderTest sut({"registration=0", "policy_set=base+distribution-restarts-2",
                                  "planted_dir=" + planted.path()});
    // The scheduler looks again soon after a call failed with the object
    // manager gone.
    sut.extraClientConfig = "wexcm.poll_interval = 5\n";
    const std::string failed = sut.start();
    if (failed.find("no user") == 0) GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "") << sut.daemonLogs();
    const std::string cache = sut.root() + "/var/opt/brindle/wexcm/packagecache/";
    const std::string cimomdLog = sut.root() + "/var/opt/brindle/wexcm/cimomd/cimomd.log";
    const std::string daemonLog = sut.root() + "/var/opt/brindle/wexcm/logs/wexcmd.log";
    auto finished = [&](const char* policy)
    {
        return occurrences(readFile(daemonLog), std::string("Finished method "
                                                            "doSoftwareDistribution for policy "
                                                            "id \"") +
                                                    policy + "\"");
    };
    base::String error;
    ASSERT_EQ(sut.invoke("updateSMSPolicy", &error), 0) << error << sut.daemonLogs();
    const std::vector<std::string> ended = {
        "SoftDistDownloadStartedEvent", "SoftDistDownloadCompletedEvent",
        "SoftDistProgramStartedEvent", "SoftDistProgramCompletedSuccessfullyEvent"};
    struct Cut
    {
        const char* policy;
        const char* advertisement;
        const char* package;
        bool done;
    } cuts[] = {{"P41", "TST50041", "TST00015", false}, {"P44", "TST50045", "TST00019", false}};
    for (int round = 0; round < 2; ++round)
    {
        Cut* cut = nullptr;
        ASSERT_TRUE(waitFor(
            [&]
            {
                for (Cut& c : cuts)
                    if (!c.done && exists(cache + c.package + ".runs")) cut = &c;
                return cut != nullptr;
            },
            300))
            << sut.daemonLogs();
        SCOPED_TRACE(cut->policy);
        cut->done = true;
        ASSERT_EQ(sut.restartCimomd(SIGKILL), "");
        const std::string running =
            std::string(cut->advertisement) + "/" + cut->package + "/Install still runs";
        ASSERT_TRUE(
            waitFor([&] { return readFile(cimomdLog).find(running) != std::string::npos; }, 300))
            << sut.daemonLogs();
        EXPECT_EQ(readFile(cache + cut->package + ".runs"), "run\n")
            << "no second copy while it runs";
        testsupport::writeFile(cache + cut->package + ".go", "", 0644);  // the program ends
        ASSERT_TRUE(waitFor(
            [&]
            {
                return finished(cut->policy) >= 1 &&
                       eventsOf(sut, cut->advertisement, cut->package).size() >= ended.size();
            },
            300))
            << sut.daemonLogs();
        EXPECT_EQ(eventsOf(sut, cut->advertisement, cut->package), ended) << sut.daemonLogs();
    }
    ASSERT_TRUE(waitFor([&] { return finished("P42") >= 1; }, 300)) << sut.daemonLogs();
    for (const Cut& c : cuts)
    {
        EXPECT_EQ(eventsOf(sut, c.advertisement, c.package), ended) << "one end: " << c.policy;
        EXPECT_EQ(readFile(cache + c.package + ".runs"), "run\n") << "not run again: " << c.policy;
    }
    EXPECT_EQ(readFile(cimomdLog).find("the object manager stopped during its"), std::string::npos)
        << "no run was reported cut";

    EXPECT_EQ(eventsOf(sut, "TST50042", "TST00005"),
              (std::vector<std::string>{
                  "SoftDistDownloadStartedEvent", "SoftDistDownloadCompletedEvent",
                  "SoftDistProgramUnableToExecuteEvent", "SoftDistProgramErrorEvent"}))
        << sut.daemonLogs();
    EXPECT_FALSE(exists(planted.path() + "/ran")) << "the planted script ran as root";
}
}  // namespace

namespace
{
// Two programs of one policy, called at once as the scheduler calls them: each
// has its own run, so both run together, and each reports its own result.
TEST(DistributionRestartsEndToEnd, TwoProgramsOfOnePolicyRunAtOnceEachWithItsOwnResult)
{
    e2etest::SystemUnderTest sut({"registration=0", "policy_set=base+distribution-pair"});
    const std::string failed = sut.start();
    if (failed.find("no user") == 0) GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "") << sut.daemonLogs();
    base::String error;
    ASSERT_EQ(sut.invoke("updateSMSPolicy", &error), 0) << error << sut.daemonLogs();
    const std::string cache = sut.root() + "/var/opt/brindle/wexcm/packagecache/";

    struct Call
    {
        const char* advertisement;
        const char* package;
        const char* status;  // what the program exits with
        base::Int32 rval = -100;
        std::string error;
    };
    Call calls[] = {{"TST50043", "TST00017", "", -100, ""},
                    {"TST50044", "TST00018", "3", -100, ""}};
    std::vector<std::thread> threads;
    threads.reserve(std::size(calls));
    for (Call& c : calls)
    {
        threads.emplace_back(
            [&sut, &c]
            {
                const std::string trigger =
                    std::string(
                        "<?xml version='1.0' ?><SoftwareDeploymentMessage "
                        "MessageType='Execution'><AdvertisementID>") +
                    c.advertisement + "</AdvertisementID><PackageID>" + c.package +
                    "</PackageID><ProgramID>Install</ProgramID></SoftwareDeploymentMessage>";
                try
                {
                    wbem::CIMParamValueArray out;
                    sut.client()
                        ->invokeMethod(
                            "kovo", wbem::CIMObjectPath("Orvane_KovoSMSInterface", "kovo"),
                            "doSoftwareDistribution",
                            {wbem::CIMParamValue("PolicyID", wbem::CIMValue(base::String("P43"))),
                             wbem::CIMParamValue("TriggerMessage",
                                                 wbem::CIMValue(base::String(trigger.c_str())))},
                            out)
                        .get(c.rval);
                    const wbem::CIMValue e = wbem::getParamValue(out, "ErrorMessage");
                    c.error = e.isNull() ? "" : e.toString().c_str();
                }
                catch (const std::exception& e)
                {
                    c.error = e.what();
                }
            });
    }
    const bool together = waitFor(
        [&] { return exists(cache + "TST00017.runs") && exists(cache + "TST00018.runs"); }, 120);
    for (const Call& c : calls)
    {
        try
        {
            testsupport::writeFile(cache + c.package + ".go", c.status, 0644);
        }
        catch (const std::exception&)
        {
            // nothing was downloaded: the results below say why
        }
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(together) << "the second program of the policy waited for the first";
    EXPECT_EQ(calls[0].rval, 0) << calls[0].error;
    EXPECT_EQ(calls[1].rval, 3) << calls[1].error;
    EXPECT_EQ(eventsOf(sut, "TST50043", "TST00017"),
              (std::vector<std::string>{
                  "SoftDistDownloadStartedEvent", "SoftDistDownloadCompletedEvent",
                  "SoftDistProgramStartedEvent", "SoftDistProgramCompletedSuccessfullyEvent"}))
        << sut.daemonLogs();
    EXPECT_EQ(
        eventsOf(sut, "TST50044", "TST00018"),
        (std::vector<std::string>{"SoftDistDownloadStartedEvent", "SoftDistDownloadCompletedEvent",
                                  "SoftDistProgramStartedEvent", "SoftDistProgramErrorEvent"}))
        << sut.daemonLogs();
    for (const Call& c : calls)
        EXPECT_EQ(readFile(cache + c.package + ".runs"), "run\n") << c.package << " ran once";
}
}  // namespace

namespace
{
// A call of doSoftwareDistribution for a program of TST0001A, as the
// scheduler makes it: its return value and ErrorMessage (or what failed).
void callSurvivorProgram(const e2etest::SystemUnderTest& sut, const char* advertisement,
                         const char* program, base::Int32& rval, std::string& message)
{
    const std::string trigger = std::string(
                                    "<?xml version='1.0' ?><SoftwareDeploymentMessage "
                                    "MessageType='Execution'><AdvertisementID>") +
                                advertisement +
                                "</AdvertisementID><PackageID>TST0001A</"
                                "PackageID><ProgramID>" +
                                program + "</ProgramID></SoftwareDeploymentMessage>";
    try
    {
        wbem::CIMParamValueArray out;
        sut.client()
            ->invokeMethod("kovo", wbem::CIMObjectPath("Orvane_KovoSMSInterface", "kovo"),
                           "doSoftwareDistribution",
                           {wbem::CIMParamValue("PolicyID", wbem::CIMValue(base::String("P"))),
                            wbem::CIMParamValue("TriggerMessage",
                                                wbem::CIMValue(base::String(trigger.c_str())))},
                           out)
            .get(rval);
        const wbem::CIMValue e = wbem::getParamValue(out, "ErrorMessage");
        message = e.isNull() ? "" : e.toString().c_str();
    }
    catch (const std::exception& e)
    {
        message = e.what();
    }
}

// The object manager killed (KILL) while a program runs that prints a line a
// second and works in its package folder, started again at once, and the
// package's other program called after the restart: the program is the
// run's wrapper's, not the object manager's. It prints on (its output goes
// beside its record, not to a pipe of the dead object manager), keeps its
// folder (the other program waits for it) and its own time limit (its policy
// has PRG_MaxDuration 0: the default limit, not "at once"), and its end
// reaches the site once.
TEST(DistributionRestartsEndToEnd, AProgramThatPrintsKeepsItsOutputFolderAndLimitWhenCimomdDies)
{
    e2etest::SystemUnderTest sut({"registration=0", "policy_set=base+distribution-survivor"});
    const std::string failed = sut.start();
    if (failed.find("no user") == 0) GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "") << sut.daemonLogs();
    base::String error;
    ASSERT_EQ(sut.invoke("updateSMSPolicy", &error), 0) << error << sut.daemonLogs();
    const std::string cache = sut.root() + "/var/opt/brindle/wexcm/packagecache/";
    const std::string folder = cache + "TST0001A/";
    const std::string cimomdLog = sut.root() + "/var/opt/brindle/wexcm/cimomd/cimomd.log";
    auto work = [&] { return std::atoi(readFile(folder + "work.txt").c_str()); };

    base::Int32 longRval = -100;
    std::string longMessage;
    std::thread longCall([&]
                         { callSurvivorProgram(sut, "TST50046", "Long", longRval, longMessage); });
    ASSERT_TRUE(waitFor([&] { return work() >= 2; }, 300)) << sut.daemonLogs();
    ASSERT_EQ(sut.restartCimomd(SIGKILL), "");
    longCall.join();
    const int atKill = work();

    base::Int32 otherRval = -100;
    std::string otherMessage;
    std::thread otherCall(
        [&] { callSurvivorProgram(sut, "TST50047", "Other", otherRval, otherMessage); });
    ASSERT_TRUE(waitFor(
        [&]
        {
            return readFile(cimomdLog).find("still runs in the folder of the package") !=
                   std::string::npos;
        },
        300))
        << sut.daemonLogs();
    // It prints and works on after the kill, in its folder, past the limit
    // its policy's 0 would give.
    ASSERT_TRUE(waitFor([&] { return work() >= atKill + 3; }, 300)) << sut.daemonLogs();
    EXPECT_TRUE(exists(folder + "data.txt")) << "the folder of a running program was emptied";
    EXPECT_FALSE(exists(cache + "TST0001A.other")) << "the other program ran in its folder";
    testsupport::writeFile(cache + "TST0001A.go", "", 0644);
    otherCall.join();
    EXPECT_EQ(otherRval, 0) << otherMessage;
    ASSERT_TRUE(waitFor(
        [&]
        {
            const auto events = eventsOf(sut, "TST50046", "TST0001A");
            return std::count(events.begin(), events.end(),
                              "SoftDistProgramCompletedSuccessfullyEvent") >= 1;
        },
        300))
        << sut.daemonLogs();

    EXPECT_EQ(readFile(cache + "TST0001A.ended"), "done\n") << "the program ended its own way";
    EXPECT_EQ(readFile(cache + "TST0001A.runs"), "run\n") << "it ran once";
    EXPECT_EQ(readFile(cache + "TST0001A.other"), "other\n");
    EXPECT_NE(readFile(cimomdLog).find("progress: done"), std::string::npos)
        << "its output after the kill reached the object manager";
    std::vector<std::string> longEvents;
    for (const std::string& e : eventsOf(sut, "TST50046", "TST0001A"))
        if (e.find("Program") != std::string::npos) longEvents.push_back(e);
    EXPECT_EQ(longEvents, (std::vector<std::string>{"SoftDistProgramStartedEvent",
                                                    "SoftDistProgramCompletedSuccessfullyEvent"}))
        << "its end reached the site once" << sut.daemonLogs();
}

// The object manager stopped (TERM) while a program runs, the program
// ending during the stop's grace: the stop is no failure of the program. No
// error is logged or sent, and the success reaches the site once.
TEST(DistributionRestartsEndToEnd, AStopJustAfterAProgramsSuccessIsNoFailure)
{
    e2etest::SystemUnderTest sut({"registration=0", "policy_set=base+distribution-survivor"});
    const std::string failed = sut.start();
    if (failed.find("no user") == 0) GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "") << sut.daemonLogs();
    base::String error;
    ASSERT_EQ(sut.invoke("updateSMSPolicy", &error), 0) << error << sut.daemonLogs();
    const std::string cache = sut.root() + "/var/opt/brindle/wexcm/packagecache/";
    const std::string cimomdLog = sut.root() + "/var/opt/brindle/wexcm/cimomd/cimomd.log";
    base::Int32 rval = -100;
    std::string message;
    std::thread program([&] { callSurvivorProgram(sut, "TST50046", "Long", rval, message); });
    ASSERT_TRUE(waitFor([&] { return exists(cache + "TST0001A/work.txt"); }, 300))
        << sut.daemonLogs();
    std::string restarted = "not yet";
    std::thread restart([&] { restarted = sut.restartCimomd(); });
    ASSERT_TRUE(waitFor(
        [&] { return readFile(cimomdLog).find("shutting down on signal 15") != std::string::npos; },
        300));
    testsupport::writeFile(cache + "TST0001A.go", "", 0644);  // it ends during the stop
    restart.join();
    program.join();
    ASSERT_EQ(restarted, "");
    const std::vector<std::string> ended = {
        "SoftDistDownloadStartedEvent", "SoftDistDownloadCompletedEvent",
        "SoftDistProgramStartedEvent", "SoftDistProgramCompletedSuccessfullyEvent"};
    // The new object manager has taken up the run the stop left.
    ASSERT_TRUE(waitFor(
        [&]
        {
            const std::string log = readFile(cimomdLog);
            return log.find("its history is written late") != std::string::npos ||
                   log.find("after the object manager that started it stopped") !=
                       std::string::npos ||
                   log.find("Deployment of Advert: TST50046") != std::string::npos;
        },
        300))
        << sut.daemonLogs();
    ASSERT_TRUE(
        waitFor([&] { return eventsOf(sut, "TST50046", "TST0001A").size() >= ended.size(); }, 300))
        << sut.daemonLogs();
    EXPECT_EQ(eventsOf(sut, "TST50046", "TST0001A"), ended) << sut.daemonLogs();
    EXPECT_EQ(readFile(cimomdLog).find("Deployment of Advert: TST50046"), std::string::npos)
        << "a stop after the program's success was logged as its failure";
    EXPECT_EQ(readFile(cache + "TST0001A.ended"), "done\n") << "it ran to its end, once";
}
}  // namespace
