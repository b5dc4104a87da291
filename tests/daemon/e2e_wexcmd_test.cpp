// End to end: the real cimomd (with the test plug-in standing in for the
// central provider) and the real wexcmd in debug mode on a temporary root.
// Every child is bounded in time and stopped by the test.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DaemonRepository.h"
#include "base/UserUtils.h"
#include "client-common/PolicyQuery.h"
#include "support/ChildProcess.h"
#include "support/RunCommand.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "text/CIMPropertyHelpers.h"
#include "wbem/CIMDateTime.h"
#include "wbem/CIMException.h"
#include "wbem/ClientCIMOMHandle.h"

namespace
{
using daemontest::waitFor;
using testsupport::readFile;
using testsupport::socketAnswers;

using Child = testsupport::ChildProcess;

class Wexcmd : public ::testing::Test
{
protected:
    testsupport::TempDir dir{"wexcmd-e2e", 0755};
    const std::string root = dir.path();
    std::string user;
    std::string cimomdSocket = root + "/var/opt/brindle/wexcm/cimomd/cimomd.socket";
    std::string listenerSocket = root + "/var/opt/brindle/wexcm/wexcmd/listenersocket";
    std::string pidFile = root + "/var/opt/brindle/wexcm/logs/wexcmd.pid";
    std::string config = root + "/etc/opt/brindle/wexcm/wexcm.conf";
    // The offset of the wall clock the daemon and the object manager see
    // (none while the file is missing).
    std::string clockFile = root + "/clock-offset";
    Child cimomd;

    void SetUp() override
    {
        // The daemon drops root: to "nobody" here, or it stays the user it is.
        if (::geteuid() == 0)
        {
            user = "nobody";
            if (!::getpwnam(user.c_str()))
            {
                GTEST_SKIP() << "no user nobody to run the daemon as";
            }
        }
        else
        {
            bool ok = false;
            user = base::UserUtils::getUserName(::geteuid(), ok).c_str();
            ASSERT_TRUE(ok);
        }
        const struct passwd* pw = ::getpwnam(user.c_str());
        ASSERT_NE(nullptr, pw);
        for (const char* folder : {"var/opt/brindle/wexcm/logs", "var/opt/brindle/wexcm/wexcmd"})
        {
            const std::string path = dir.mkdir(folder);
            if (::geteuid() == 0)
            {
                ASSERT_EQ(0, ::chown(path.c_str(), pw->pw_uid, pw->pw_gid));
            }
        }
        dir.mkdir("var/opt/brindle/wexcm/cimomd");
        dir.write("etc/opt/brindle/wexcm/wexcm.conf",
                  "wexcm.poll_interval = 300\n"
                  "wexcmd.log_location = /var/opt/brindle/wexcm/logs/wexcmd.log\n");
        dir.write("etc/opt/brindle/wexcm/cimomd.conf",
                  std::string("cimomd.provider_dir = ") + providerDir() +
                      "\ncimomd.client_users = " + user +
                      "\ncimomd.socket_group = " + std::to_string(pw->pw_gid) +
                      "\nlog.main.type = file\n"
                      "log.main.location = /var/opt/brindle/wexcm/cimomd/cimomd.log\n"
                      "log.main.level = info\n");
        installSchema();
        cimomd.start({testsupport::testPath("DAEMON_TEST_CIMOMD"), "-f"}, environment(),
                     root + "/cimomd.out");
        ASSERT_TRUE(cimomd.serving(cimomdSocket)) << readFile(root + "/cimomd.out");
    }
    void TearDown() override
    {
        // A detached daemon that a failed test left running (its command
        // line names this test's root).
        const long pid = std::atol(readFile(pidFile).c_str());
        if (pid > 0 &&
            readFile("/proc/" + std::to_string(pid) + "/cmdline").find(root) != std::string::npos)
            (void)::kill(static_cast<pid_t>(pid), SIGKILL);
        (void)cimomd.stop(SIGTERM, 10.0);
    }

    // The object manager's plug-in folder: the stand-in provider's.
    virtual std::string providerDir() { return testsupport::testPath("DAEMON_TEST_PLUGIN_DIR"); }

    std::vector<std::string> environment() const
    {
        return {"WEXCM_ROOT=" + root, "WEXCM_HOST_ROOT", "WEXCM_CIMOM_SOCKET",
                "WEXCM_SERVICE_USER=" + user, "WEXCM_CLOCK_OFFSET_FILE=" + clockFile};
    }

    // Steps the clock of the daemon and the object manager to `seconds`
    // from the machine's (written whole by rename).
    void setClockOffset(long seconds)
    {
        const std::string next = clockFile + ".new";
        {
            std::ofstream out(next);
            out << seconds << "\n";
        }
        ASSERT_EQ(0, ::rename(next.c_str(), clockFile.c_str()));
    }

    void mofcomp(const char* ns, const std::vector<std::string>& files)
    {
        std::string command = "WEXCM_ROOT='" + root + "' '" +
                              testsupport::testPath("DAEMON_TEST_MOFCOMP") + "' -n " + ns;
        for (const std::string& f : files) command += " '" + f + "'";
        const testsupport::CommandResult r =
            testsupport::runCommand(command, std::chrono::seconds(60));
        ASSERT_TRUE(r.ok()) << command << "\n" << r.output << r.errorOutput;
    }

    void installSchema()
    {
        const std::string schema = testsupport::testPath("WEXCM_SOURCE_DIR") + "/schema/";
        const std::string fixtures = testsupport::testPath("DAEMON_TEST_FIXTURES") + "/";
        const std::string qualifiers = schema + "cim/qualifiers.mof";
        for (const char* ns : {"kovo/policy", "kovo/localpolicy", "kovo/status"})
            mofcomp(ns, {qualifiers, fixtures + "policy.mof"});
        mofcomp("kovo/provider",
                {qualifiers, schema + "cim/indications.mof", schema + "cim/subscriptions.mof"});
        mofcomp("kovo",
                {qualifiers, schema + "cim/indications.mof", schema + "cim/subscriptions.mof",
                 schema + "client-common.mof", schema + "kovo-sms-interface.mof",
                 fixtures + "stand-in.mof", schema + "daemon-listener.mof"});
        mofcomp("kovo/policy", {fixtures + "e2e-policy.mof"});
    }

    wbem::CIMOMHandleIFCRef client()
    {
        wbem::ClientCIMOMHandleRef h(new wbem::ClientCIMOMHandle("unix:" + cimomdSocket));
        h->getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(20));
        return wbem::CIMOMHandleIFCRef(h.getPtr());
    }

    // The policy ids the test provider was called with, in order.
    std::vector<std::string> calledIds()
    {
        std::vector<std::pair<base::UInt32, std::string>> found;
        try
        {
            for (const wbem::CIMInstance& i : client()->enumInstancesA("kovo", "DaemonTest_Call"))
            {
                base::UInt32 seq = 0;
                i.getPropertyValue("Sequence").get(seq);
                found.push_back({seq, i.getPropertyValue("PolicyID").toString().c_str()});
            }
        }
        catch (const std::exception&)
        {
            return {};
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> ids;
        ids.reserve(found.size());
        for (const auto& f : found) ids.push_back(f.second);
        return ids;
    }

    // When the test provider received its call number `index` (from 0).
    base::DateTime callTime(std::size_t index)
    {
        std::vector<std::pair<base::UInt32, base::DateTime>> found;
        for (const wbem::CIMInstance& i : client()->enumInstancesA("kovo", "DaemonTest_Call"))
        {
            base::UInt32 seq = 0;
            i.getPropertyValue("Sequence").get(seq);
            wbem::CIMDateTime t;
            i.getPropertyValue("Time").get(t);
            found.emplace_back(seq, t.toDateTime());
        }
        std::sort(found.begin(), found.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        return index < found.size() ? found[index].second : base::DateTime::getNADT();
    }

    std::string daemonOutput() const
    {
        return readFile(root + "/wexcmd.out") +
               readFile(root + "/var/opt/brindle/wexcm/logs/wexcmd.log");
    }

    void startDaemon(Child& daemon)
    {
        daemon.start({testsupport::testPath("DAEMON_TEST_WEXCMD"), "-d", "-c", config},
                     environment(), root + "/wexcmd.out");
        ASSERT_TRUE(daemon.serving(listenerSocket)) << daemonOutput();
    }
};

// The daemon runs the policy's action that never ran at once, and one that
// ran 52 seconds ago on its one-minute schedule when that minute is over; it
// re-schedules when a policy change reaches its listener, and stops on TERM
// with status 0, removing its pid file.
TEST_F(Wexcmd, RunsActionsReschedulesOnPolicyChangeAndStops)
{
    const char* const FILES = "{00000000-0000-0000-0000-000000000010}";
    // A whole second: the scheduler history keeps whole seconds.
    const base::DateTime lastRun(base::DateTime::getCurrent().get() - 52);
    OrvaneKovo::saveToSchedulerHistory(client(), FILES, lastRun, 0, "");
    wbem::CIMInstance files("CCM_Scheduler_ScheduledMessage");
    TOVIKNS2::setProperty(files, "ScheduledMessageID", base::String(FILES));
    TOVIKNS2::setProperty(files, "Triggers", base::StringArray{"SimpleInterval;Minutes=1"});
    client()->createInstance("kovo/policy", files);

    Child daemon;
    startDaemon(daemon);
    EXPECT_TRUE(waitFor([&] { return ::access(pidFile.c_str(), F_OK) == 0; }));
    ASSERT_TRUE(waitFor([&] { return calledIds().size() == 2; }, 40.0)) << daemonOutput();
    EXPECT_EQ(daemontest::HINV, calledIds()[0]);
    EXPECT_EQ(FILES, calledIds()[1]);
    const base::DateTime ranAt = callTime(1);
    EXPECT_GE(ranAt, lastRun + base::Time::TimeDuration::seconds(60)) << "not before its time";
    EXPECT_LT(ranAt, lastRun + base::Time::TimeDuration::seconds(75));

    // A new scheduled message: the object manager sends the change to the
    // listener, the notifier waits for quiet and the scheduler rebuilds.
    wbem::CIMInstance m("CCM_Scheduler_ScheduledMessage");
    TOVIKNS2::setProperty(m, "ScheduledMessageID", base::String(daemontest::SINV));
    TOVIKNS2::setProperty(m, "Triggers", base::StringArray{"SimpleInterval;Minutes=60"});
    client()->createInstance("kovo/policy", m);
    ASSERT_TRUE(waitFor([&] { return calledIds().size() == 3; }, 40.0)) << daemonOutput();
    EXPECT_EQ(daemontest::SINV, calledIds()[2]);

    EXPECT_EQ(0, daemon.stop(SIGTERM, 30.0)) << daemonOutput();
    EXPECT_NE(0, ::access(pidFile.c_str(), F_OK)) << "the pid file is removed";
    const std::string out = daemonOutput();
    EXPECT_NE(std::string::npos,
              out.find("Action timer expired, running action " + std::string(FILES)));
    EXPECT_NE(std::string::npos, out.find("wexcmd received shutdown notification"));
    EXPECT_NE(std::string::npos, out.find("wexcmd has shutdown"));
    EXPECT_NE(std::string::npos, out.find("path: /policy"));
    // The daemon may not write the client ID; it asks the central provider
    // for it, which is no error.
    EXPECT_EQ(std::string::npos,
              readFile(root + "/var/opt/brindle/wexcm/cimomd/cimomd.log").find("access denied"));
}

// The wall clock of the daemon and the object manager is stepped, the
// machine's stays. Set back 2 h after a run of the one-minute collection (as a
// boot-time correction does), the daemon starts and runs it a minute later,
// not 2 h later: a last run in the future counts as now.
TEST_F(Wexcmd, AClockSetBackBeforeTheStartCountsALastRunInTheFutureAsNow)
{
    const char* const FILES = "{00000000-0000-0000-0000-000000000010}";
    const long back = -2 * 3600;
    const base::DateTime ranBeforeTheStep(base::DateTime::getCurrent().get());
    OrvaneKovo::saveToSchedulerHistory(client(), FILES, ranBeforeTheStep, 0, "");
    wbem::CIMInstance files("CCM_Scheduler_ScheduledMessage");
    TOVIKNS2::setProperty(files, "ScheduledMessageID", base::String(FILES));
    TOVIKNS2::setProperty(files, "Triggers", base::StringArray{"SimpleInterval;Minutes=1"});
    client()->createInstance("kovo/policy", files);
    setClockOffset(back);

    Child daemon;
    startDaemon(daemon);
    const auto ran = [&](const std::string& id)
    {
        const std::vector<std::string> ids = calledIds();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    ASSERT_TRUE(waitFor([&] { return ran(FILES); }, 180.0)) << daemonOutput();
    EXPECT_NE(std::string::npos, daemonOutput().find("the clock was set back, it counts as now"))
        << daemonOutput();
    // Both daemons say at start that their wall clock follows the offset file.
    EXPECT_NE(std::string::npos, daemonOutput().find("WEXCM_CLOCK_OFFSET_FILE is set"))
        << daemonOutput();
    EXPECT_NE(std::string::npos, readFile(root + "/var/opt/brindle/wexcm/cimomd/cimomd.log")
                                     .find("WEXCM_CLOCK_OFFSET_FILE is set"));
    EXPECT_EQ(0, daemon.stop(SIGTERM, 30.0)) << daemonOutput();
}

// The same stepped clock, 2 h back: while the loop waits half an hour for a
// 30-minute action, the clock steps forward 31 minutes: the action is overdue
// and runs within the minute in which the loop reads the clock again, not
// after its 30 real minutes.
TEST_F(Wexcmd, AClockStepForwardWhileTheLoopWaitsRunsTheOverdueAction)
{
    const long back = -2 * 3600;
    setClockOffset(back);
    const auto ran = [&](const std::string& id)
    {
        const std::vector<std::string> ids = calledIds();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    // The 30-minute action last ran a minute ago on the stepped clock: nothing
    // is due for half an hour.
    const char* const SINV = daemontest::SINV;
    const base::DateTime stepped(base::DateTime::getCurrent().get() + back);
    OrvaneKovo::saveToSchedulerHistory(client(), SINV,
                                       stepped - base::Time::TimeDuration::minutes(1), 0, "");
    wbem::CIMInstance sinv("CCM_Scheduler_ScheduledMessage");
    TOVIKNS2::setProperty(sinv, "ScheduledMessageID", base::String(SINV));
    TOVIKNS2::setProperty(sinv, "Triggers", base::StringArray{"SimpleInterval;Minutes=30"});
    client()->createInstance("kovo/policy", sinv);

    Child daemon;
    startDaemon(daemon);
    ASSERT_TRUE(waitFor(
        [&] { return daemonOutput().find("Next scheduled event is in 00:2") != std::string::npos; },
        60.0))
        << daemonOutput();
    EXPECT_FALSE(ran(SINV));

    setClockOffset(back + 31 * 60);
    ASSERT_TRUE(waitFor([&] { return ran(SINV); }, 180.0)) << daemonOutput();
    EXPECT_EQ(0, daemon.stop(SIGTERM, 30.0)) << daemonOutput();
}

// Both steps while the daemon runs, after it planned its queue: the hourly
// inventory ran at the start, the one-minute collection waits for its minute.
// Stepped forward 31 minutes, the collection is overdue and runs at once;
// stepped back 2 h, its run lies in the future on the new clock and counts as
// now, so it runs a minute later, not 2 h later. The inventory, whose run
// lies in the future too, waits for its hour: nothing runs twice for a step.
// The times are the object manager's, on the stepped clock.
TEST_F(Wexcmd, AClockStepWhileTheDaemonRunsPlansItsQueueAnew)
{
    const char* const FILES = "{00000000-0000-0000-0000-000000000010}";
    OrvaneKovo::saveToSchedulerHistory(client(), FILES,
                                       base::DateTime(base::DateTime::getCurrent().get()), 0, "");
    wbem::CIMInstance files("CCM_Scheduler_ScheduledMessage");
    TOVIKNS2::setProperty(files, "ScheduledMessageID", base::String(FILES));
    TOVIKNS2::setProperty(files, "Triggers", base::StringArray{"SimpleInterval;Minutes=1"});
    client()->createInstance("kovo/policy", files);

    Child daemon;
    startDaemon(daemon);
    const auto runs = [&](const std::string& id)
    {
        const std::vector<std::string> ids = calledIds();
        return static_cast<std::size_t>(std::count(ids.begin(), ids.end(), id));
    };
    const auto logged = [&](const std::string& text)
    { return daemonOutput().find(text) != std::string::npos; };
    ASSERT_TRUE(waitFor(
        [&] { return runs(daemontest::HINV) == 1 && logged("Next scheduled event is in 00:00:"); },
        120.0))
        << daemonOutput();
    const std::size_t before = runs(FILES);  // 0 unless the start took a minute
    using base::Time::TimeDuration;
    const auto stepTo = [&](long seconds)
    {
        setClockOffset(seconds);
        return base::DateTime(base::DateTime::getCurrent().get() + seconds);
    };

    const base::DateTime forwardAt = stepTo(31 * 60);
    ASSERT_TRUE(waitFor([&] { return runs(FILES) == before + 1; }, 180.0)) << daemonOutput();
    EXPECT_LT(callTime(calledIds().size() - 1), forwardAt + TimeDuration::minutes(2))
        << "overdue: it runs at once";

    const base::DateTime backAt = stepTo(31 * 60 - 2 * 3600);
    ASSERT_TRUE(waitFor([&] { return runs(FILES) == before + 2; }, 180.0))
        << "due a minute after the step on the new clock\n"
        << daemonOutput();
    const base::DateTime ranAt = callTime(calledIds().size() - 1);
    EXPECT_GE(ranAt, backAt + TimeDuration::seconds(55))
        << "the run counts as now: a minute later\n"
        << daemonOutput();
    EXPECT_LT(ranAt, backAt + TimeDuration::minutes(3));
    EXPECT_EQ(1U, runs(daemontest::HINV)) << "its run counts as now: due in an hour";
    EXPECT_TRUE(logged("The wall clock was set forward")) << daemonOutput();
    EXPECT_TRUE(logged("The wall clock was set back")) << daemonOutput();
    EXPECT_EQ(0, daemon.stop(SIGTERM, 30.0)) << daemonOutput();
    EXPECT_EQ(before + 2, runs(FILES)) << "none runs twice for a step";
}

// An action call that does not come back within wexcm.action_deadline is
// ended by the daemon: the worker gives it up, the action is released as a
// failed run and waits for its next time, and the call's connection closes
// a moment later (which makes the object manager give the request up), so
// its late result (the transport's failure) comes back long before the held
// call would have answered (60 s).
TEST_F(Wexcmd, AnActionCallPastItsDeadlineIsEnded)
{
    dir.write("etc/opt/brindle/wexcm/wexcm.conf",
              "wexcm.poll_interval = 300\n"
              "wexcm.action_deadline = 2\n"
              "wexcmd.log_location = /var/opt/brindle/wexcm/logs/wexcmd.log\n");
    const auto setAnswer = [&](const char* kind)
    {
        wbem::CIMInstance answer("DaemonTest_Answer");
        TOVIKNS2::setProperty(answer, "PolicyID", base::String(daemontest::HINV));
        TOVIKNS2::setProperty(answer, "Result", base::Int32(0));
        TOVIKNS2::setProperty(answer, "Kind", base::String(kind));
        try
        {
            client()->createInstance("kovo", answer);
        }
        catch (const wbem::CIMException&)
        {
            client()->modifyInstance("kovo", answer);
        }
    };
    setAnswer("hold");
    Child daemon;
    startDaemon(daemon);
    const auto logged = [&](const std::string& text)
    { return daemonOutput().find(text) != std::string::npos; };
    ASSERT_TRUE(
        waitFor([&] { return logged("did not finish within its deadline of 2 seconds"); }, 60.0))
        << daemonOutput();
    ASSERT_TRUE(waitFor([&] { return logged("Late result of method doHardwareInventory"); }, 40.0))
        << "the call's connection is closed, not held until the provider answers\n"
        << daemonOutput();
    const std::string out = daemonOutput();
    const std::size_t abandoned = out.find("within its deadline");
    EXPECT_NE(std::string::npos, out.find("Action completed (failed) on", abandoned)) << out;
    EXPECT_NE(std::string::npos, out.find("Next scheduled event is in 00:59", abandoned))
        << "released and waiting for its next time\n"
        << out;
    setAnswer("value");  // the held provider call ends
    EXPECT_EQ(0, daemon.stop(SIGTERM, 30.0)) << daemonOutput();
}

// A second daemon on the same root cannot detach (the first holds the pid
// file): it exits with a failure status and leaves the first one's pid file
// alone. HUP stops the daemon with the restart status; a start that fails
// (a configuration file that cannot be read) exits with a failure status.
TEST_F(Wexcmd, RestartStatusAndStartFailure)
{
    Child daemon;
    startDaemon(daemon);
    // The pid file exists before its line is written: wait for the line.
    std::string pid;
    ASSERT_TRUE(waitFor(
        [&]
        {
            pid = readFile(pidFile);
            return !pid.empty() && pid.back() == '\n';
        }));
    Child second;
    second.start({testsupport::testPath("DAEMON_TEST_WEXCMD"), "-d", "-c", config}, environment(),
                 root + "/second.out");
    EXPECT_EQ(1, second.wait(30.0));
    EXPECT_NE(std::string::npos, readFile(root + "/second.out").find("failed to initialize"));
    EXPECT_EQ(pid, readFile(pidFile));
    EXPECT_TRUE(daemon.running());

    EXPECT_EQ(94, daemon.stop(SIGHUP, 30.0)) << daemonOutput();
    EXPECT_NE(0, ::access(pidFile.c_str(), F_OK));

    ::unlink(config.c_str());
    Child failing;
    failing.start({testsupport::testPath("DAEMON_TEST_WEXCMD"), "-d", "-c", config}, environment(),
                  root + "/failing.out");
    EXPECT_EQ(1, failing.wait(30.0));
    EXPECT_NE(std::string::npos,
              readFile(root + "/failing.out").find("Exception caught in wexcmd main"));
    EXPECT_NE(std::string::npos, readFile(root + "/failing.out").find(config));
}

// The test process adopts the daemons it starts detached (their launcher
// exits), so that it sees how they end.
class AdoptedDaemons
{
public:
    AdoptedDaemons() { m_ok = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
    ~AdoptedDaemons() { (void)::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    AdoptedDaemons(const AdoptedDaemons&) = delete;
    AdoptedDaemons& operator=(const AdoptedDaemons&) = delete;
    bool ok() const { return m_ok; }
    // The exit status of the adopted pid within `seconds`; -1 when it did
    // not end (or a signal ended it).
    static int exitStatus(pid_t pid, double seconds)
    {
        int status = 0;
        if (!waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, seconds)) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    bool m_ok = false;
};

// HUP, as a log rotation sends it. With restart on (here spelled "yes"),
// the daemon stops in order and starts itself again in the same process:
// the same pid in its pid file, its log reopened by name (the renamed file
// keeps what came before), its listener serving, and its next scheduled
// action runs at its time. With restart off it stops with status 94 and
// removes its pid file.
TEST_F(Wexcmd, HupRestartsTheDaemonInItsOwnProcess)
{
    AdoptedDaemons adopted;
    ASSERT_TRUE(adopted.ok());
    const std::string log = root + "/var/opt/brindle/wexcm/logs/wexcmd.log";
    const auto configure = [&](const char* restart)
    {
        dir.write("etc/opt/brindle/wexcm/wexcm.conf",
                  std::string("wexcm.poll_interval = 300\n"
                              "wexcmd.log_level = info\n"
                              "wexcmd.restart_on_error = ") +
                      restart + "\nwexcmd.log_location = /var/opt/brindle/wexcm/logs/wexcmd.log\n");
    };
    const auto startDetached = [&]
    {
        Child launcher;
        launcher.start({testsupport::testPath("DAEMON_TEST_WEXCMD"), "-c", config}, environment(),
                       root + "/launcher.out");
        EXPECT_EQ(0, launcher.wait(60.0)) << readFile(root + "/launcher.out");
        std::string text;
        EXPECT_TRUE(waitFor(
            [&]
            {
                text = readFile(pidFile);
                return !text.empty() && text.back() == '\n';
            }));
        return static_cast<pid_t>(std::stol("0" + text));
    };
    const auto ran = [&](const std::string& id)
    {
        const std::vector<std::string> ids = calledIds();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    // The minute collection ran 35 s ago: due some 25 s after the start.
    const char* const FILES = "{00000000-0000-0000-0000-000000000010}";
    OrvaneKovo::saveToSchedulerHistory(
        client(), FILES, base::DateTime(base::DateTime::getCurrent().get() - 35), 0, "");
    wbem::CIMInstance files("CCM_Scheduler_ScheduledMessage");
    TOVIKNS2::setProperty(files, "ScheduledMessageID", base::String(FILES));
    TOVIKNS2::setProperty(files, "Triggers", base::StringArray{"SimpleInterval;Minutes=1"});
    client()->createInstance("kovo/policy", files);

    configure("yes");
    const pid_t pid = startDetached();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitFor([&] { return ran(daemontest::HINV); }, 40.0)) << readFile(log);
    ASSERT_FALSE(ran(FILES)) << "the collection is due after the restart";
    ASSERT_EQ(0, ::rename(log.c_str(), (log + ".1").c_str()));
    ASSERT_EQ(0, ::kill(pid, SIGHUP));
    const std::string running = "wexcmd is now running, pid = " + std::to_string(pid);
    ASSERT_TRUE(waitFor([&] { return readFile(log).find(running) != std::string::npos; }, 60.0))
        << readFile(log + ".1") << readFile(log);
    EXPECT_NE(std::string::npos, readFile(log + ".1").find("wexcmd starts again"))
        << readFile(log + ".1");
    EXPECT_EQ(std::to_string(pid) + "\n", readFile(pidFile));
    EXPECT_TRUE(waitFor([&] { return socketAnswers(listenerSocket); })) << readFile(log);
    ASSERT_TRUE(waitFor([&] { return ran(FILES); }, 90.0)) << readFile(log);
    EXPECT_EQ(0, ::kill(pid, 0)) << "the same process still runs";
    ASSERT_EQ(0, ::kill(pid, SIGTERM));
    EXPECT_EQ(0, AdoptedDaemons::exitStatus(pid, 30.0)) << readFile(log);

    configure("off");
    const pid_t second = startDetached();
    ASSERT_GT(second, 0);
    ASSERT_TRUE(waitFor([&] { return socketAnswers(listenerSocket); })) << readFile(log);
    ASSERT_EQ(0, ::kill(second, SIGHUP));
    EXPECT_EQ(94, AdoptedDaemons::exitStatus(second, 30.0)) << readFile(log);
    EXPECT_NE(0, ::access(pidFile.c_str(), F_OK));
    EXPECT_NE(std::string::npos, readFile(log).find("wexcmd exits with status 94"))
        << readFile(log);
}

// At level info the daemon's log says each action it starts and how it
// ended, on one line each: a success, a failed result with the method's own
// error message (its line break made a blank), and a call that failed with
// a CIM error.
TEST_F(Wexcmd, TheLogSaysEachActionAndItsResult)
{
    const std::string log = root + "/var/opt/brindle/wexcm/logs/wexcmd.log";
    dir.write("etc/opt/brindle/wexcm/wexcm.conf",
              "wexcm.poll_interval = 300\n"
              "wexcmd.log_level = info\n"
              "wexcmd.log_location = /var/opt/brindle/wexcm/logs/wexcmd.log\n");
    const char* const FILES = "{00000000-0000-0000-0000-000000000010}";
    const auto answer = [&](const char* id, base::Int32 result, const char* kind)
    {
        wbem::CIMInstance a("DaemonTest_Answer");
        TOVIKNS2::setProperty(a, "PolicyID", base::String(id));
        TOVIKNS2::setProperty(a, "Result", result);
        TOVIKNS2::setProperty(a, "Kind", base::String(kind));
        client()->createInstance("kovo", a);
        wbem::CIMInstance m("CCM_Scheduler_ScheduledMessage");
        TOVIKNS2::setProperty(m, "ScheduledMessageID", base::String(id));
        TOVIKNS2::setProperty(m, "Triggers", base::StringArray{"SimpleInterval;Minutes=60"});
        client()->createInstance("kovo/policy", m);
    };
    answer(daemontest::SINV, 3, "value");
    answer(FILES, 0, "fail");
    Child daemon;
    startDaemon(daemon);
    const std::string prefix = "ScheduleRunner: Action ";
    const struct
    {
        std::string action;
        std::string end;  // after the time it took
        const char* why;
    } cases[] = {
        {"Hardware Inventory (action id \"" + std::string(daemontest::HINV) +
             "\", method doHardwareInventory)",
         "", "a success"},
        {"Software Inventory (action id \"" + std::string(daemontest::SINV) +
             "\", method doSoftwareInventory)",
         ": result 3: the stand-in failed on purpose", "a failed result and its message"},
        {"File Collection (action id \"" + std::string(FILES) + "\", method doFileCollection)",
         ": the test provider fails", "a CIM error"},
    };
    const auto lineWith = [&](const std::string& text)
    {
        std::istringstream in(readFile(log));
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos) return line;
        return std::string();
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        const std::string ended =
            prefix + c.action + (c.end.empty() ? " succeeded in " : " failed after ");
        ASSERT_TRUE(waitFor([&] { return !lineWith(ended).empty(); }, 60.0)) << readFile(log);
        EXPECT_FALSE(lineWith("ScheduleRunner: Starting action " + c.action).empty())
            << readFile(log);
        const std::string line = lineWith(ended);
        const std::string tail = " s" + c.end;
        ASSERT_GE(line.size(), tail.size()) << line;
        EXPECT_EQ(tail, line.substr(line.size() - tail.size())) << "the cause ends the line";
    }
    EXPECT_EQ(0, daemon.stop(SIGTERM, 30.0)) << daemonOutput();
}

// A configuration that cannot work is said at the start, on standard error
// and in the log: the settings every action refuses, and a cimomd that is
// not running (then each pass says it once, not the call's error that names
// the socket again and again). A user who may not start the daemon is told
// who may.
TEST_F(Wexcmd, WhatCannotWorkIsSaidAtTheStart)
{
    const std::string log = root + "/var/opt/brindle/wexcm/logs/wexcmd.log";
    dir.write("etc/opt/brindle/wexcm/wexcm.conf",
              "wexcm.poll_interval = 300\n"
              "wexcm.mpe =\n"
              "wexcm.site_code = TOOLONG\n"
              "wexcmd.log_location = /var/opt/brindle/wexcm/logs/wexcmd.log\n");
    ASSERT_EQ(0, cimomd.stop(SIGTERM, 30.0));
    Child launcher;
    launcher.start({testsupport::testPath("DAEMON_TEST_WEXCMD"), "-c", config}, environment(),
                   root + "/launcher.out");
    EXPECT_EQ(0, launcher.wait(60.0)) << readFile(root + "/launcher.out");
    ASSERT_TRUE(waitFor([&] { return socketAnswers(listenerSocket); })) << readFile(log);
    const std::string pass =
        "Scheduler: The schedule cannot be read (tried again at the next "
        "pass): cimomd's socket " +
        cimomdSocket + " cannot be reached (";
    ASSERT_TRUE(waitFor([&] { return readFile(log).find(pass) != std::string::npos; }))
        << readFile(log);
    const std::string said = readFile(root + "/launcher.out");
    for (const std::string& warning :
         {std::string("wexcm.mpe is not set: the management point's host name is needed; every "
                      "action fails until this is set right in ") +
              config,
          config + ":3: wexcm.site_code = \"TOOLONG\": not a site code (three letters or digits)",
          "cimomd's socket " + cimomdSocket +
              " cannot be reached (No such file or directory): "
              "is cimomd running?"})
    {
        SCOPED_TRACE(warning);
        EXPECT_NE(std::string::npos, said.find("wexcmd: warning: " + warning)) << said;
        EXPECT_NE(std::string::npos, readFile(log).find(warning)) << readFile(log);
    }
    std::istringstream lines(readFile(log));
    for (std::string line; std::getline(lines, line);)
    {
        if (line.find(pass) == std::string::npos) continue;
        EXPECT_EQ(line.find(cimomdSocket), line.rfind(cimomdSocket)) << "said once\n" << line;
        EXPECT_NE(std::string::npos, line.find("is cimomd running?")) << line;
    }
    const pid_t pid = static_cast<pid_t>(std::stol("0" + readFile(pidFile)));
    ASSERT_GT(pid, 0);
    ASSERT_EQ(0, ::kill(pid, SIGTERM));
    EXPECT_TRUE(waitFor([&] { return ::access(pidFile.c_str(), F_OK) != 0; })) << readFile(log);

    // Another user: only root can start the daemon as one.
    if (::geteuid() != 0 || ::getpwnam("daemon") == nullptr) return;
    std::string unset;
    std::string set;
    for (const std::string& e : environment())
        (e.find('=') != std::string::npos ? set : unset) +=
            (e.find('=') != std::string::npos ? " '" : " -u '") + e + "'";
    std::string command = "setpriv --reuid=daemon --regid=daemon --clear-groups env" + unset + set;
    command += " '" + testsupport::testPath("DAEMON_TEST_WEXCMD") + "' -c '" + config + "'";
    const testsupport::CommandResult r = testsupport::runCommand(command, std::chrono::seconds(60));
    EXPECT_EQ(1, r.exitStatus) << r.output << r.errorOutput;
    EXPECT_NE(std::string::npos, r.errorOutput.find("(wexcmd was started as daemon: it is started "
                                                    "by root, and then runs as the service "
                                                    "account " +
                                                    user + ", or by " + user + " itself)"))
        << r.errorOutput;
}

// The actions run in cimomd, which reads only the client's fixed file: -c
// naming another file is refused with the reason, before anything starts.
TEST_F(Wexcmd, AConfigFileTheActionsDoNotReadIsRefused)
{
    const std::string other = dir.write("other.conf", "wexcm.poll_interval = 300\n");
    Child refused;
    refused.start({testsupport::testPath("DAEMON_TEST_WEXCMD"), "-d", "-c", other}, environment(),
                  root + "/refused.out");
    EXPECT_EQ(1, refused.wait(30.0));
    const std::string out = readFile(root + "/refused.out");
    EXPECT_NE(std::string::npos, out.find("wexcmd: -c " + other +
                                          ": refused: the client's actions run in cimomd's "
                                          "plug-ins, which read " +
                                          config))
        << out;
    EXPECT_NE(0, ::access(pidFile.c_str(), F_OK));
}

// The file as administrators write it: a byte-order mark, quoted values,
// trailing comments and CR LF lines are read as meant; at level info the
// log file gets the daemon's warnings (a mistyped key, a poll interval out
// of range). A file others can write is refused with its name and mode; one
// the service user cannot read says so when the daemon reads it again after
// dropping root.
TEST_F(Wexcmd, TheFileIsReadAsWrittenAndWarningsReachTheLog)
{
    const std::string log = root + "/var/opt/brindle/wexcm/logs/wexcmd.log";
    dir.write("etc/opt/brindle/wexcm/wexcm.conf",
              "\xEF\xBB\xBFwexcm.poll_interval = -1  # too small\r\n"
              "wexcmd.log_location = \"/var/opt/brindle/wexcm/logs/wexcmd.log\" ; the file\r\n"
              "wexcmd.log_level = \"info\"\r\n"
              "wexcmd.pidfil = /run/x.pid\r\n");
    Child detached;
    detached.start({testsupport::testPath("DAEMON_TEST_WEXCMD"), "-c", config}, environment(),
                   root + "/detached.out");
    EXPECT_EQ(0, detached.wait(60.0)) << readFile(root + "/detached.out");
    ASSERT_TRUE(waitFor([&] { return socketAnswers(listenerSocket); })) << readFile(log);
    EXPECT_TRUE(waitFor(
        [&]
        {
            const std::string text = readFile(log);
            return text.find("wexcm.poll_interval = \"-1\"") != std::string::npos &&
                   text.find("wexcmd.pidfil = \"/run/x.pid\": not a setting") != std::string::npos;
        }))
        << readFile(log);
    EXPECT_EQ(std::string::npos, readFile(log).find("ERROR")) << readFile(log);
    const pid_t pid = static_cast<pid_t>(std::stol("0" + readFile(pidFile)));
    ASSERT_GT(pid, 0);
    ASSERT_EQ(0, ::kill(pid, SIGTERM));
    EXPECT_TRUE(waitFor([&] { return ::access(pidFile.c_str(), F_OK) != 0; })) << readFile(log);

    ASSERT_EQ(0, ::chmod(config.c_str(), 0666));
    Child open;
    open.start({testsupport::testPath("DAEMON_TEST_WEXCMD"), "-c", config}, environment(),
               root + "/open.out");
    EXPECT_EQ(1, open.wait(60.0));
    EXPECT_NE(std::string::npos, readFile(root + "/open.out")
                                     .find("refusing the configuration file " + config +
                                           " (mode 0666): writable by every user"))
        << readFile(root + "/open.out");

    if (::geteuid() != 0) return;
    ASSERT_EQ(0, ::chmod(config.c_str(), 0600));
    Child unreadable;
    unreadable.start({testsupport::testPath("DAEMON_TEST_WEXCMD"), "-c", config}, environment(),
                     root + "/unreadable.out");
    EXPECT_EQ(1, unreadable.wait(60.0));
    EXPECT_NE(std::string::npos,
              readFile(root + "/unreadable.out")
                  .find(config + ": Permission denied (as the service account " + user + ")"))
        << readFile(root + "/unreadable.out");
}

// With the default log location (syslog) on a machine whose system log
// cannot be reached, the start says so on standard error, naming the
// setting that chooses a file; where it can be reached, nothing is said.
TEST_F(Wexcmd, ASystemLogThatCannotBeReachedIsSaidAtTheStart)
{
    dir.write("etc/opt/brindle/wexcm/wexcm.conf", "wexcm.poll_interval = 300\n");
    bool reachable = false;
    for (const int type : {SOCK_DGRAM, SOCK_STREAM})
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "/dev/log");
        const int fd = ::socket(AF_UNIX, type, 0);
        ASSERT_GE(fd, 0);
        reachable =
            reachable || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
    }
    Child daemon;
    startDaemon(daemon);
    EXPECT_EQ(0, daemon.stop(SIGTERM, 30.0)) << daemonOutput();
    const std::string said = readFile(root + "/wexcmd.out");
    const std::string warning = "wexcmd: warning: the system log cannot be reached (/dev/log: ";
    EXPECT_EQ(!reachable, said.find(warning) != std::string::npos) << said;
    if (!reachable)
    {
        EXPECT_NE(std::string::npos,
                  said.find("): the daemon's log is lost; wexcmd.log_location in " + config +
                            " names a log file to write instead"))
            << said;
    }
}

// Detaching, a start that fails says why on standard error (the log goes to
// a file): another instance holds the pid file; a file stands where the
// listener's folder belongs. Missing folders of the daemon's own are made.
TEST_F(Wexcmd, StartFailuresAreSaidBeforeDetachingAndMissingFoldersAreMade)
{
    ASSERT_EQ(0, ::rmdir((root + "/var/opt/brindle/wexcm/wexcmd").c_str()));
    ASSERT_EQ(0, ::rmdir((root + "/var/opt/brindle/wexcm/logs").c_str()));
    Child daemon;
    startDaemon(daemon);
    struct stat st
    {
    };
    ASSERT_EQ(0, ::stat((root + "/var/opt/brindle/wexcm/logs").c_str(), &st));
    EXPECT_EQ(::getpwnam(user.c_str())->pw_uid, st.st_uid);

    Child second;
    second.start({testsupport::testPath("DAEMON_TEST_WEXCMD"), "-c", config}, environment(),
                 root + "/second.out");
    EXPECT_EQ(1, second.wait(30.0));
    EXPECT_NE(std::string::npos,
              readFile(root + "/second.out").find("wexcmd: Another instance is already running"))
        << readFile(root + "/second.out");
    EXPECT_EQ(0, daemon.stop(SIGTERM, 30.0)) << daemonOutput();

    const std::string folder = root + "/var/opt/brindle/wexcm/wexcmd";
    (void)::unlink((folder + "/listenersocket").c_str());
    ASSERT_EQ(0, ::rmdir(folder.c_str()));
    dir.write("var/opt/brindle/wexcm/wexcmd", "a file, not a folder\n");
    Child blocked;
    blocked.start({testsupport::testPath("DAEMON_TEST_WEXCMD"), "-c", config}, environment(),
                  root + "/blocked.out");
    EXPECT_EQ(1, blocked.wait(30.0));
    EXPECT_NE(std::string::npos,
              readFile(root + "/blocked.out").find("cannot create the folder " + folder))
        << readFile(root + "/blocked.out");
}

}  // namespace

namespace
{
// The command line: help wins over version, both exit 0 on standard output;
// a missing argument and an unknown option are logged and exit 1 with the
// usage text on standard error; a stray word exits 1 without a log line.
TEST(WexcmdCommandLine, HelpVersionAndErrors)
{
    const std::string wexcmd = testsupport::testPath("DAEMON_TEST_WEXCMD");
    const struct
    {
        const char* args;
        int status;
        const char* out;  // in standard output
        const char* err;  // in standard error ("" checks it holds no log line)
        const char* why;
    } cases[] = {
        {"-h -v", 0, "wexcmd [OPTIONS]...", nullptr, "help wins"},
        {"--version", 0, WEXCM_PROJECT_VERSION, nullptr, "version"},
        {"--config", 1, "", "Argument not specified for option: ", "no argument"},
        {"--bogus", 1, "", "Invalid option: ", "unknown option"},
        {"stray", 1, "", "", "a non-option word"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        const testsupport::CommandResult r =
            testsupport::runCommand(wexcmd + " " + c.args, std::chrono::seconds(30));
        EXPECT_EQ(c.status, r.exitStatus);
        EXPECT_NE(std::string::npos, r.output.find(c.out));
        if (c.status == 0) continue;
        EXPECT_NE(std::string::npos, r.errorOutput.find("wexcmd [OPTIONS]..."));
        if (*c.err)
        {
            EXPECT_NE(std::string::npos, r.errorOutput.find(c.err)) << r.errorOutput;
        }
        else
        {
            EXPECT_EQ(std::string::npos, r.errorOutput.find("ERROR")) << r.errorOutput;
        }
    }
    const testsupport::CommandResult v = testsupport::runCommand(wexcmd + " -v");
    EXPECT_EQ(std::string(WEXCM_PROJECT_VERSION) + "\n", v.output);

    // Help names the files each program reads.
    const testsupport::CommandResult h = testsupport::runCommand(wexcmd + " --help");
    EXPECT_NE(std::string::npos, h.output.find("/etc/opt/brindle/wexcm/wexcm.conf")) << h.output;
    EXPECT_NE(std::string::npos, h.output.find("-c may name only that file")) << h.output;
    // ... where it logs by default, what each signal does, its exit statuses.
    for (const char* said : {"The daemon logs to the system log", "HUP restarts it",
                             "94 stopped by HUP with restart off", "copytruncate"})
        EXPECT_NE(std::string::npos, h.output.find(said)) << said << "\n" << h.output;
    const testsupport::CommandResult c =
        testsupport::runCommand(testsupport::testPath("DAEMON_TEST_CIMOMD") + " --help");
    EXPECT_NE(std::string::npos, c.output.find("/etc/opt/brindle/wexcm/cimomd.conf")) << c.output;
    EXPECT_NE(std::string::npos, c.output.find("/etc/opt/brindle/wexcm/wexcm.conf")) << c.output;
}
}  // namespace

#ifdef DAEMON_TEST_CENTRAL_PROVIDER
namespace
{
// The same object manager with the central provider itself in place of the
// stand-in (alone in a plug-in folder of the test's own).
class WexcmdCentralProvider : public Wexcmd
{
protected:
    std::string providerDir() override
    {
        std::string folder = dir.mkdir("providers");
        const std::string plugin = testsupport::testPath("DAEMON_TEST_CENTRAL_PROVIDER");
        (void)dir.symlink("providers/" + plugin.substr(plugin.rfind('/') + 1), plugin);
        return folder;
    }
};

// The daemon reaches the central provider by class and method name: the
// provider runs the policy's action in its execution frame, which records
// the run in the scheduler history, and the daemon re-schedules the action
// from that history (its next time an hour after the run).
TEST_F(WexcmdCentralProvider, InvokesTheCentralProvidersMethod)
{
    Child daemon;
    startDaemon(daemon);
    ASSERT_TRUE(waitFor(
        [&] {
            return daemonOutput().find("Finished method doHardwareInventory") != std::string::npos;
        }))
        << daemonOutput();
    ASSERT_TRUE(waitFor(
        [&] {
            return !base::Time::isInvalid(
                OrvaneKovo::getLastSchedulerTime(client(), daemontest::HINV));
        }));
    ASSERT_TRUE(waitFor(
        [&]
        { return daemonOutput().find("Next scheduled event is in 00:59") != std::string::npos; }))
        << daemonOutput();
    EXPECT_TRUE(daemon.running());
    EXPECT_EQ(0, daemon.stop(SIGTERM, 30.0)) << daemonOutput();
}
// The scripts an administrator runs answer --help with their usage (exit 0);
// cim-invoke.sh exits with the method's result: 0 for a text result, the
// number a failed action returns, 255 for a CIM error such as a method that
// does not exist.
TEST_F(WexcmdCentralProvider, TheScriptsSayHowTheyAreUsedAndCimInvokeExitsWithTheResult)
{
    const std::string scripts = testsupport::testPath("WEXCM_SOURCE_DIR") + "/scripts/";
    for (const char* script :
         {"service-account.sh", "install-schema.sh", "cim-invoke.sh", "demo.sh", "install-deps.sh"})
    {
        SCOPED_TRACE(script);
        const testsupport::CommandResult help =
            testsupport::runCommand("'" + scripts + script + "' --help");
        EXPECT_EQ(0, help.exitStatus) << help.errorOutput;
        EXPECT_EQ(0u, help.output.find("scripts/" + std::string(script))) << help.output;
        const testsupport::CommandResult bad =
            testsupport::runCommand("'" + scripts + script + "' --no-such-option extra words here");
        EXPECT_EQ(2, bad.exitStatus) << bad.output << bad.errorOutput;
    }
    const std::string invoke = "'" + scripts + "cim-invoke.sh' '" + cimomdSocket + "' ";
    testsupport::CommandResult r = testsupport::runCommand(invoke + "noSuchMethod");
    EXPECT_EQ(255, r.exitStatus) << r.output << r.errorOutput;
    EXPECT_NE(std::string::npos, r.output.find("error:")) << r.output;
    r = testsupport::runCommand(invoke + "getClientID");
    EXPECT_EQ(0, r.exitStatus) << r.output << r.errorOutput;
    EXPECT_NE(std::string::npos, r.output.find("returned: GUID:")) << r.output;
    // No management point is configured: the action fails with its code.
    r = testsupport::runCommand(invoke + "doRegistration PolicyID '{t}' TriggerMessage ''");
    const std::size_t at = r.output.find("returned: ");
    ASSERT_NE(std::string::npos, at) << r.output << r.errorOutput;
    const int returned = std::atoi(r.output.c_str() + at + 10);
    EXPECT_NE(0, returned) << r.output;
    EXPECT_EQ(std::min(returned, 254), r.exitStatus) << r.output;
}
}  // namespace
#endif
