#include "base/Platform.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "base/Exec.h"
#include "support/TempDir.h"

using namespace base;
using namespace std::chrono_literals;

namespace
{
std::string selfExe()
{
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

class PlatformTest : public ::testing::Test
{
protected:
    void SetUp() override { m_pidFile = m_dir + "/t.pid"; }
    Exec::Result launch(const char* mode, int status = 0)
    {
        Exec::Options o;
        o.environment =
            StringArray{String(std::string("BASE_TEST_CHILD=") + mode),
                        String("PIDFILE=" + m_pidFile), String("STATUS=" + std::to_string(status))};
        o.timeLimit = 20s;
        return Exec::run(StringArray{String(selfExe())}, o);
    }
    // Polls pred; the bound only keeps a broken run from hanging (a loaded
    // machine under sanitizers can be slow).
    static bool waitUntil(const std::function<bool()>& pred)
    {
        for (int i = 0; i < 6000; ++i)
        {
            if (pred())
            {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    static bool exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }
    testsupport::TempDir m_tmp{"base-daemon"};
    std::string m_dir = m_tmp.path();
    std::string m_pidFile;
};
}  // namespace

TEST_F(PlatformTest, LauncherExitsWithTheDaemonsStatusAndTermShutsItDown)
{
    Exec::Result r = launch("daemon");
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status.exitStatus(), 0);
    EXPECT_EQ(r.errorOutput, "") << "once serving, the daemon writes to /dev/null";
    std::ifstream in(m_pidFile);
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_NE(::getsid(pid), ::getsid(0)) << "the daemon must run in a session of its own";
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(waitUntil([&] { return exists(m_pidFile + ".done"); }));
    std::ifstream done(m_pidFile + ".done");
    int event = -1, sig = 0;
    done >> event >> sig;
    EXPECT_EQ(event, Platform::SHUTDOWN);
    EXPECT_EQ(sig, SIGTERM);
    EXPECT_FALSE(exists(m_pidFile)) << "the writer removes its pid file";
}

TEST_F(PlatformTest, FailedStartUpReachesTheLauncher)
{
    Exec::Result r = launch("daemon", 3);
    EXPECT_EQ(r.status.exitStatus(), 3);
    EXPECT_EQ(r.errorOutput, "start-up failed\n") << "a failing daemon can still say why";
}

TEST_F(PlatformTest, DebugModeQueuesSignalsAsEvents)
{
    Exec::Result r = launch("daemon-debug");
    std::string me = std::to_string(::getpid());
    EXPECT_EQ(r.status.exitStatus(), 0);
    std::string out = r.output.toStdString();
    EXPECT_NE(out.find("1 signal 1 (SIGHUP) from pid "), std::string::npos) << out;
    EXPECT_NE(out.find("1 restart requested\n"), std::string::npos) << out;
    EXPECT_NE(out.find("0 signal 15 (SIGTERM)"), std::string::npos) << out;
    EXPECT_NE(out.find("empty -1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("removed 1\n"), std::string::npos) << out;
}

TEST_F(PlatformTest, PidFileIsNeverWrittenThroughALinkOrOverALiveInstance)
{
    // A planted link: the daemon refuses and the target stays untouched.
    std::string target = m_dir + "/victim";
    ASSERT_EQ(::symlink(target.c_str(), m_pidFile.c_str()), 0);
    Exec::Result r = launch("daemon-debug");
    EXPECT_NE(r.output.toStdString().find("failed: "), std::string::npos) << r.output;
    EXPECT_FALSE(exists(target));
    ::unlink(m_pidFile.c_str());

    // A stale one (no process holds it) is replaced, whatever pid it names.
    std::ofstream(m_pidFile) << ::getpid() << "\n";
    r = launch("daemon-debug");
    EXPECT_NE(r.output.toStdString().find("removed 1\n"), std::string::npos) << r.output;

    // A hard link to another file is not truncated.
    std::ofstream(target) << "keep\n";
    ASSERT_EQ(::link(target.c_str(), m_pidFile.c_str()), 0);
    r = launch("daemon-debug");
    EXPECT_NE(r.output.toStdString().find("failed: "), std::string::npos) << r.output;
    std::ifstream victim(target);
    std::string text;
    victim >> text;
    EXPECT_EQ(text, "keep");
}

TEST_F(PlatformTest, TheLockOnThePidFileDecidesWhetherAnotherInstanceRuns)
{
    // A running instance holds the file: a second start is refused and the
    // file stays the first one's.
    ASSERT_EQ(launch("daemon").status.exitStatus(), 0);
    std::ifstream in(m_pidFile);
    pid_t first = 0;
    in >> first;
    ASSERT_GT(first, 0);
    Exec::Result r = launch("daemon-debug");
    EXPECT_NE(r.output.toStdString().find("Another instance is already running"), std::string::npos)
        << r.output;
    // Detached, the refusal reaches the launcher's standard error before
    // the launcher exits 1.
    r = launch("daemon");
    EXPECT_EQ(r.status.exitStatus(), 1);
    EXPECT_EQ(r.errorOutput.toStdString().rfind("failed: Another instance is already running", 0),
              0)
        << r.errorOutput;
    std::ifstream again(m_pidFile);
    pid_t kept = 0;
    again >> kept;
    EXPECT_EQ(kept, first);
    ::kill(first, SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return exists(m_pidFile + ".done"); }));

    // Restart right after kill -9: the killed instance is a zombie that its
    // parent has not reaped, so its pid still looks alive. Once the pid
    // decided, this start failed with "Another instance is already running".
    pid_t killed = ::fork();
    ASSERT_GE(killed, 0);
    if (killed == 0)
    {
        Platform::daemonize(true, "t", m_pidFile.c_str(), false, "t");
        ::pause();
        ::_exit(0);
    }
    ASSERT_TRUE(waitUntil(
        [&]
        {
            std::ifstream f(m_pidFile);
            pid_t p = 0;
            f >> p;
            return p == killed;
        }));
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    ASSERT_TRUE(waitUntil(
        [&]
        {
            siginfo_t info{};
            return ::waitid(P_PID, killed, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == killed;
        }));
    ASSERT_EQ(::kill(killed, 0), 0) << "the killed instance is still a zombie";
    r = launch("daemon-debug");
    EXPECT_NE(r.output.toStdString().find("removed 1\n"), std::string::npos) << r.output;
    int status = 0;
    ::waitpid(killed, &status, 0);
}

// An instance whose stop has begun (it took SHUTDOWN from the queue) still
// holds its pid file: a start meanwhile says that it waits and takes the
// file once the old one has given it up.
TEST_F(PlatformTest, AStartWaitsForAnInstanceWhoseStopHasBegun)
{
    int stopping[2], release[2], said[2], locked[2];
    ASSERT_EQ(::pipe(stopping), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t first = ::fork();
    ASSERT_GE(first, 0);
    if (first == 0)
    {
        Platform::daemonize(true, "t", m_pidFile.c_str(), false, "t");
        Platform::Signal::SignalInformation info;
        for (;;)
        {
            pollfd p{Platform::getSigSelectable(), POLLIN, 0};
            (void)::poll(&p, 1, -1);
            if (Platform::popSig(info) == Platform::SHUTDOWN) break;
        }
        (void)!::write(stopping[1], "s", 1);
        char c;
        (void)!::read(release[0], &c, 1);  // the stop takes as long as the test wants
        Platform::daemonShutdown("t", m_pidFile.c_str());
        ::_exit(0);
    }
    auto pidInFile = [&]
    {
        std::ifstream f(m_pidFile);
        pid_t p = 0;
        f >> p;
        return p;
    };
    ASSERT_TRUE(waitUntil([&] { return pidInFile() == first; }));
    ASSERT_EQ(::kill(first, SIGTERM), 0);
    char c = 0;
    ASSERT_EQ(::read(stopping[0], &c, 1), 1);

    // Made now, so that only the second start holds their writing ends.
    ASSERT_EQ(::pipe(said), 0);
    ASSERT_EQ(::pipe(locked), 0);
    const pid_t second = ::fork();
    ASSERT_GE(second, 0);
    if (second == 0)
    {
        ::dup2(said[1], 2);
        try
        {
            Platform::daemonize(true, "t", m_pidFile.c_str(), false, "t");
            (void)!::write(locked[1], "l", 1);
        }
        catch (const std::exception& e)
        {
            std::cerr << "failed: " << e.what() << std::endl;
        }
        ::_exit(0);
    }
    ::close(said[1]);
    ::close(locked[1]);
    std::string text;
    char buffer[256];
    ssize_t n = 0;
    while (text.find('\n') == std::string::npos && (n = ::read(said[0], buffer, sizeof buffer)) > 0)
    {
        text.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_NE(text.find("(pid " + std::to_string(first) + ") is stopping: waiting for its end"),
              std::string::npos)
        << text;
    EXPECT_EQ(pidInFile(), first) << "the file stays the stopping one's while it holds it";

    ASSERT_EQ(::write(release[1], "r", 1), 1);
    EXPECT_EQ(::read(locked[0], &c, 1), 1) << "the second start went on";
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    EXPECT_EQ(pidInFile(), second);
}
