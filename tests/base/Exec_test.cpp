/*
 * Runs real programs through Exec::run and checks what comes back: output, exit status, limits,
 * environment, descriptors, identity, logging and cancellation. Most tests take options from
 * minimalOptions, often wrap a script with sh, and compare the Result. Some start this test binary
 * again with BASE_TEST_CHILD set and compare what that child prints about itself. Where a process
 * could outlive a run, processRuns looks in /proc to see whether it still does. Several tests
 * change state of the whole process, such as descriptors, environment variables or signal actions,
 * and put it back afterwards, so they must not run side by side in one process.
 */
#include "base/Exec.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/FixedPath.h"
#include "base/LogAppender.h"
#include "base/Secure.h"
#include "base/TestLogAppender.h"
#include "base/Thread.h"
#include "base/ThreadCancelledException.h"
#include "base/Timeout.h"
#include "base/UserUtils.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

using namespace base;
using namespace std::chrono_literals;

namespace
{

// Gives the path of the running test binary, so that a test can start it again as its own child.
// readlink writes no terminating null, so the string is built from the returned length; a failure
// gives an empty string.
std::string selfExe()
{
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

Exec::Options minimalOptions()
{
    // Options not set here keep their defaults, so each test shows the settings it depends on.
    Exec::Options o;
    o.environment = Secure::minimalEnvironment();
    return o;
}

// The script stays one argument after -c, so the shell alone interprets its quotes, redirections
// and &.
StringArray sh(const char* script) { return StringArray{"/bin/sh", "-c", script}; }

// A process that is gone or a zombie no longer runs anything.
bool processRuns(pid_t pid)
{
    // Once the process has been reaped its folder in /proc is gone, so the stream does not open
    // and getline fails.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
    {
        return false;
    }
    // The command name stands in parentheses and may itself hold spaces or a ')', so the search
    // starts from the right. In "42 (a) b) Z 1" the last ')' is followed by a space and then the
    // state letter, which is at close + 2.
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

}  // namespace

TEST(Exec, CapturesOutputAndErrorApartAndFeedsInput)
{
    Exec::Options o = minimalOptions();
    o.input = "line one\nline two\n";
    // cat ends only at end of file, so the run must close the child's input after writing it all;
    // otherwise the script would never reach its echo and exit.
    Exec::Result r = Exec::run(sh("cat; echo problem >&2; exit 3"), o);
    EXPECT_EQ(r.output, "line one\nline two\n");
    EXPECT_EQ(r.errorOutput, "problem\n");
    EXPECT_TRUE(r.status.exitTerminated());
    EXPECT_EQ(r.status.exitStatus(), 3);
    EXPECT_FALSE(r.status.signalTerminated());
    EXPECT_FALSE(r.succeeded());
    EXPECT_FALSE(r.timedOut);
}

TEST(Exec, InputLargerThanAPipeAndOutputBothFlow)
{
    // A child that echoes its input back while it is still being written
    // deadlocks a runner that writes all input before reading any output.
    std::string big(1 << 20, 'x');
    Exec::Options o = minimalOptions();
    o.input = String(big);
    // A deadlock would be cut off here and show as a failed run instead of hanging the test
    // program.
    o.timeLimit = 20s;
    Exec::Result r = Exec::run(StringArray{"/bin/cat"}, o);
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.output.length(), big.size());
}

TEST(Exec, ArgumentsReachTheProgramWithoutAShell)
{
    // A shell would expand $HOME, end the command at the semicolon, replace the star with file
    // names and run id. echo joins its arguments with single spaces, so the expected line shows
    // that each arrived as written.
    Exec::Result r =
        Exec::run(StringArray{"/bin/echo", "$HOME;", "*", "`id`", "a b"}, minimalOptions());
    EXPECT_EQ(r.output, "$HOME; * `id` a b\n");
    EXPECT_TRUE(r.succeeded());
}

TEST(Exec, ChildGetsExactlyTheGivenEnvironment)
{
    // Set in the parent only: it would appear in the child's listing if the parent's environment
    // were passed on.
    ASSERT_EQ(::setenv("BASE_EXEC_TEST_LEAK", "must-not-appear", 1), 0);
    Exec::Options o;
    o.environment = StringArray{"BASE_TEST_CHILD=env", "ONLY=this"};
    // Started with BASE_TEST_CHILD=env, this binary is expected to print its environment, one
    // variable a line. The expected text holds both given variables in their order, so an extra
    // one fails the comparison.
    Exec::Result r = Exec::run(StringArray{String(selfExe())}, o);
    ::unsetenv("BASE_EXEC_TEST_LEAK");
    EXPECT_EQ(r.output, "BASE_TEST_CHILD=env\nONLY=this\n");
}

TEST(Exec, NoDescriptorOfTheParentReachesTheChild)
{
    // Deliberately without close-on-exec: the runner itself must close it.
    int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    Exec::Options o;
    // In this mode the child is expected to print the numbers of its open descriptors, one a line,
    // so an inherited one shows as a further number.
    o.environment = StringArray{"BASE_TEST_CHILD=fds"};
    Exec::Result r = Exec::run(StringArray{String(selfExe())}, o);
    ::close(leaky);
    EXPECT_EQ(r.output, "0\n1\n2\n");
}

// Regression: with the parent's descriptor 0 closed, the child's /dev/null
// (or its input socket) was opened as descriptor 0, close-on-exec, and the
// dup2 onto itself kept that flag: the program started without standard
// input, and its first open became descriptor 0. The same for 1 and 2.
TEST(Exec, TheChildHasItsStandardDescriptorsWhateverTheParentClosed)
{
    int saved[3];
    for (int fd = 0; fd < 3; ++fd)
    {
        // The copies are numbered from 10 up, clear of 0 to 2, and keep the original streams open
        // while those numbers are closed. Close-on-exec keeps the copies themselves out of the
        // children.
        saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
        ASSERT_GE(saved[fd], 0);
    }
    // The kernel hands out the lowest free number, so with 0, 1 and 2 closed the first descriptor
    // the run opens becomes 0. The sets {0} and {1} check a single gap.
    const std::vector<std::vector<int>> closedSets{{0}, {1}, {0, 1, 2}};
    // Results are gathered inside the loop and compared after it, because a failure message
    // printed while descriptor 1 is closed would be lost.
    std::vector<std::string> listed;
    std::vector<std::string> echoed;
    for (const std::vector<int>& closed : closedSets)
    {
        for (int fd : closed) ::close(fd);
        Exec::Options o;
        o.environment = StringArray{"BASE_TEST_CHILD=fds"};
        Exec::Result fds = Exec::run(StringArray{String(selfExe())}, o);
        Exec::Options in = minimalOptions();
        in.input = "typed\n";
        Exec::Result cat = Exec::run(sh("cat; echo err >&2"), in);
        // dup2 puts each stream back under its old number without the close-on-exec flag of the
        // copy. This has to come before anything is printed.
        for (int fd : closed) ::dup2(saved[fd], fd);
        listed.push_back(fds.output.toStdString());
        // The bar keeps the streams apart: "typed\n" and "err\n" become "typed\n|err\n", so text
        // that came through the wrong stream lands on the wrong side of it.
        echoed.push_back(cat.output.toStdString() + "|" + cat.errorOutput.toStdString());
    }
    for (int fd : saved) ::close(fd);
    for (std::size_t i = 0; i < closedSets.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(listed[i], "0\n1\n2\n");
        EXPECT_EQ(echoed[i], "typed\n|err\n");
    }
}

TEST(Exec, TimeLimitEndsTheWholeGroupAndLeavesNoZombie)
{
    // Shell and grandchild both ignore TERM, so only the group KILL ends
    // them; the grandchild must not outlive the run.
    Exec::Options o = minimalOptions();
    // TERM is due after 300 ms and KILL after a further 200 ms of grace, so the run takes about
    // half a second. The bound of 3 s below allows for a slow machine, yet stays far from the 30 s
    // of the sleeps.
    o.timeLimit = 300ms;
    o.killGrace = 200ms;
    auto start = std::chrono::steady_clock::now();
    // An ignored signal stays ignored across fork and exec, so both sleeps take over the shell's
    // trap. echo $! prints the process number of the background sleep, which the test reads back
    // from the output.
    Exec::Result r = Exec::run(sh("trap '' TERM; sleep 30 & echo $!; sleep 30"), o);
    auto took = std::chrono::steady_clock::now() - start;

    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.succeeded());
    EXPECT_TRUE(r.status.signalTerminated());
    EXPECT_EQ(r.status.termSignal(), SIGKILL);
    EXPECT_LT(took, 3s);
    // atoi stops at the newline after the number and gives 0 for empty output, which the next
    // check rejects.
    pid_t grandchild = static_cast<pid_t>(std::atoi(r.output.c_str()));
    ASSERT_GT(grandchild, 0) << r.output;
    // SIGKILL is delivered asynchronously: allow the kernel a moment.
    for (int i = 0; i < 100 && processRuns(grandchild); ++i)
    {
        ::usleep(20000);
    }
    EXPECT_FALSE(processRuns(grandchild));
    int st;
    // With -1 as its first argument waitpid asks about any child, and ECHILD means that there is
    // none. A child the run had not reaped would give 0 or its process number instead. The check
    // therefore needs a test process with no other children.
    EXPECT_EQ(::waitpid(-1, &st, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(Exec, TermEndsACooperativeChild)
{
    Exec::Options o = minimalOptions();
    o.timeLimit = 200ms;
    // sleep keeps the default action for TERM, so the first signal ends it and the status names
    // SIGTERM; SIGKILL here would mean that the grace period was skipped.
    Exec::Result r = Exec::run(StringArray{"/bin/sleep", "30"}, o);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.status.termSignal(), SIGTERM);
}

TEST(Exec, DescendantHoldingTheOutputDoesNotHangTheRun)
{
    Exec::Options o = minimalOptions();
    // The background sleep inherits the output, so end of file does not come when the shell exits.
    // This bounds how long the run goes on reading after that exit.
    o.drainAfterExit = 200ms;
    auto start = std::chrono::steady_clock::now();
    Exec::Result r = Exec::run(sh("sleep 30 & echo $!"), o);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // Running into the drain limit is no failure, since the shell itself ended with status 0.
    EXPECT_TRUE(r.succeeded());
    pid_t descendant = static_cast<pid_t>(std::atoi(r.output.c_str()));
    // The descendant outlives the run, so the test ends it by hand. The check comes first because
    // kill with 0 would signal this process's own group, and with -1 every process it may signal.
    ASSERT_GT(descendant, 0);
    ::kill(descendant, SIGKILL);
}

TEST(Exec, OutputBeyondTheLimitEndsTheChild)
{
    Exec::Options o = minimalOptions();
    // yes writes without end, so this limit has to stop it. The time limit is only a backstop,
    // which is why timedOut must stay false.
    o.outputLimit = 1000;
    o.timeLimit = 20s;
    Exec::Result r = Exec::run(StringArray{"/usr/bin/yes"}, o);
    EXPECT_TRUE(r.outputLimitExceeded);
    EXPECT_FALSE(r.timedOut);
    EXPECT_FALSE(r.succeeded());
    // Exactly the limit is kept, however large the last block read was.
    EXPECT_EQ(r.output.length(), 1000u);
}

TEST(Exec, ProgramThatCannotStartThrowsNamingIt)
{
    // The bare name sh is looked up in the child's PATH, /nonexistent, and not in the parent's,
    // where it would normally be found. The empty argv has no name to report, so the check for the
    // name below leaves that case out.
    struct Case
    {
        StringArray argv;
        StringArray env;
        const char* expected;
        const char* why;
    } cases[] = {
        {{"/no/such/program"}, {}, "No such file or directory", "absent path"},
        {{"/dev/null"}, {}, "Permission denied", "not executable"},
        {{"sh", "-c", "true"}, {"PATH=/nonexistent"}, "not found in PATH", "PATH of the child"},
        {{}, {}, "empty", "no program at all"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Exec::Options o;
        o.environment = c.env;
        try
        {
            (void)Exec::run(c.argv, o);
            ADD_FAILURE() << "no exception";
        }
        catch (const ProcessException& e)
        {
            std::string msg = e.getMessage();
            EXPECT_NE(msg.find(c.expected), std::string::npos) << msg;
            if (c.argv.size() > 0)
            {
                EXPECT_NE(msg.find(c.argv[0].c_str()), std::string::npos) << msg;
            }
        }
    }
    int st;
    // A failed start must not leave a child behind either: -1 means that there is nothing left to
    // wait for.
    EXPECT_EQ(::waitpid(-1, &st, WNOHANG), -1);
}

TEST(Exec, BareProgramNameIsFoundInTheChildPath)
{
    Exec::Options o;
    // The first folder does not exist, so the search has to go on to the second instead of giving
    // up at the first miss.
    o.environment = StringArray{"PATH=/nonexistent:/bin"};
    Exec::Result r = Exec::run(StringArray{"sh", "-c", "echo found"}, o);
    EXPECT_EQ(r.output, "found\n");
}

TEST(Exec, ProgramsOfTheSimulatedMachineRunFirst)
{
    // Two separate trees, one for each root variable, so that the file found tells which root the
    // search went through.
    const testsupport::TempDir host;
    const testsupport::TempDir system;
    // The script prints its own path as $0, so the run at the end proves which file was started.
    const std::string script = "#!/bin/sh\necho captured \"$0\" \"$@\"\n";
    const std::string lspci = host.write("usr/bin/lspci", script, 0755);
    const std::string fdisk = host.write("sbin/fdisk", script, 0755);
    // Below the host root sh exists only in usr/sbin, while the real machine has one in /bin. One
    // name can thus test both the file below the root and the return to the real one.
    const std::string late = host.write("usr/sbin/sh", script, 0755);
    const std::string tool = system.write("opt/brindle/wexcm/bin/tool", script, 0755);
    // Mode 0644 has no execute bit, so the search must pass over this file although its name
    // matches.
    host.write("usr/bin/data", "not a program", 0644);
    const testsupport::ScopedEnv systemRoot(base::SYSTEM_ROOT_VARIABLE, system.path().c_str());
    const testsupport::ScopedEnv hostRoot(base::HOST_ROOT_VARIABLE, host.path().c_str());
    struct Case
    {
        const char* name;
        const char* path;  // PATH of the child's environment
        std::string file;
        const char* why;
    };
    // With PATH=/bin:/usr/sbin, sh is missing from /bin below the host root but present in
    // /usr/sbin there. That one wins over the real /bin/sh, so the whole PATH is searched below
    // the roots before any real folder counts.
    const Case cases[] = {
        {"lspci", "PATH=/usr/sbin:/usr/bin", lspci, "a bare name is searched below the host root"},
        {"sh", "PATH=/bin:/usr/sbin", late, "below the root wins over an earlier real folder"},
        {"sh", "PATH=/nonexistent:/bin", "/bin/sh", "missing below the root: the real machine"},
        {"tool", "PATH=/opt/brindle/wexcm/bin", tool, "the system's programs: its own root"},
        {"data", "PATH=/usr/bin", "", "a file that is not executable is not a program"},
        {"/sbin/fdisk", "PATH=/bin", fdisk, "an absolute path below the host root"},
        {"/bin/sh", "PATH=/bin", "/bin/sh", "an absolute path missing below the root: as given"},
        {"nosuch", "PATH=/usr/bin", "", "found nowhere"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.file, Exec::resolveProgram(c.name, StringArray{c.path}));
    }

    Exec::Options o;
    o.environment = StringArray{"PATH=/usr/bin"};
    // For a #! script the kernel hands the interpreter the path that was executed, so $0 is the
    // resolved file below the host root and not the bare name lspci.
    Exec::Result r = Exec::run(StringArray{"lspci", "-n"}, o);
    EXPECT_EQ(r.output.toStdString(), "captured " + lspci + " -n\n");
}

TEST(Exec, WorkingDirectoryIsApplied)
{
    Exec::Options o = minimalOptions();
    o.workingDirectory = "/usr";
    EXPECT_EQ(Exec::run(StringArray{"/bin/pwd"}, o).output, "/usr\n");
    // A folder that cannot be entered must stop the start, or the program would work in the wrong
    // place.
    o.workingDirectory = "/no/such/dir";
    EXPECT_THROW((void)Exec::run(StringArray{"/bin/pwd"}, o), ProcessException);
}

TEST(Exec, ChildSwitchesUserAndGroups)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "switching user needs root";
    }
    std::optional<Exec::Identity> nobody = UserUtils::getIdentity("nobody");
    ASSERT_TRUE(nobody.has_value());
    // The switch is the child's alone: this process, and a thread of it that
    // lives across the child's start, keep their identity.
    using Ids = std::array<long, 6>;
    // Real, effective and saved ids are all read, since a change to just one of them would
    // otherwise go unnoticed.
    const auto identity = []
    {
        uid_t ru = 0, eu = 0, su = 0;
        gid_t rg = 0, eg = 0, sg = 0;
        ::getresuid(&ru, &eu, &su);
        ::getresgid(&rg, &eg, &sg);
        return Ids{ru, eu, su, rg, eg, sg};
    };
    const auto groupsNow = []
    {
        // A size of 0 only asks for the number of groups. The second call fills the vector and
        // returns how many it wrote, and the vector is cut to that.
        std::vector<gid_t> g(static_cast<std::size_t>(::getgroups(0, nullptr)));
        g.resize(static_cast<std::size_t>(::getgroups(static_cast<int>(g.size()), g.data())));
        return g;
    };
    const Ids before = identity();
    const std::vector<gid_t> groupsBefore = groupsNow();
    std::promise<void> childRan;
    std::future<void> ran = childRan.get_future();
    Ids otherThread{};
    // On Linux each thread has its own credentials, and the C library carries a setuid call over
    // to all threads of the process. A second thread that starts before the run and looks at its
    // ids after it would show such a spill into the parent.
    std::thread other(
        [&]
        {
            ran.wait();
            otherThread = identity();
        });
    Exec::Options o = minimalOptions();
    o.identity = nobody;
    Exec::Result r = Exec::run(sh("id -u; id -g; id -G"), o);
    // Lets the other thread read its ids now that the child has ended. The join that follows makes
    // otherThread ready to be read without a lock.
    childRan.set_value();
    other.join();
    EXPECT_EQ(identity(), before);
    EXPECT_EQ(otherThread, before);
    EXPECT_EQ(groupsNow(), groupsBefore);
    // Only nobody's own groups: root's group 0 must not survive the switch.
    std::string groups;
    // id -G prints the groups on one line with spaces between, so groups 100 and 200 have to
    // become "100 200", in the order of supplementaryGroups.
    for (gid_t g : nobody->supplementaryGroups)
    {
        groups += (groups.empty() ? "" : " ") + std::to_string(g);
    }
    EXPECT_EQ(r.output.toStdString(), std::to_string(nobody->uid) + "\n" +
                                          std::to_string(nobody->gid) + "\n" + groups + "\n");
}

TEST(Exec, IgnoredSigchldGivesAnUnknownStatusNotASuccessOrAHang)
{
    // With SIGCHLD ignored the kernel reaps the child itself; the runner must
    // neither wait forever for it nor report the lost status as exit 0.
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
    Exec::Options o = minimalOptions();
    o.timeLimit = 10s;
    auto start = std::chrono::steady_clock::now();
    Exec::Result r = Exec::run(sh("echo out; exit 0"), o);
    ::sigaction(SIGCHLD, &old, nullptr);
    // Half the time limit: the run must notice by itself that no child is left to wait for, not be
    // rescued by timeLimit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(r.output, "out\n");
    EXPECT_FALSE(r.timedOut);
    EXPECT_FALSE(r.succeeded());
}

// A program run with root's rights is logged at info with its command line
// (quoted as a shell would read it, one line) and how it ended; one that
// runs as another user is not.
TEST(Exec, ARunAsRootIsLoggedWithItsCommandLineAndExit)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "runs as root only as root";
    }
    IntrusiveReference<TestLogAppender> log(new TestLogAppender);
    LogAppenderScope scope(log);
    Exec::Options options;
    // No identity is set, so the child keeps the root rights of this process and the run is one
    // that gets logged.
    options.environment = Secure::minimalEnvironment();
    (void)Exec::run(StringArray{"/bin/sh", "-c", "exit 3", "it's\n"}, options);
    const StringArray lines = log->messages();
    ASSERT_EQ(lines.size(), 1u);
    // Only arguments that need quotes get them: "exit 3" does for its space, /bin/sh and -c do
    // not. The apostrophe in it's closes the quoted part, follows as \' and opens a new part; the
    // newline is written as \x0a.
    EXPECT_EQ(lines[0], "Ran as root: /bin/sh -c 'exit 3' 'it'\\''s\\x0a' (exit status 3)");
    EXPECT_TRUE(log->hasMessage("Ran as root: ", E_INFO_LEVEL));

    // Emptied so that the last check sees only what the second run logs.
    log->clear();
    options.identity = UserUtils::getIdentity("nobody");
    ASSERT_TRUE(options.identity.has_value());
    (void)Exec::run(StringArray{"/bin/true"}, options);
    EXPECT_TRUE(log->messages().empty());
}

TEST(Exec, SplitOutput)
{
    // The delimiters are a set of characters, so "|\n" splits x|y\nz at both places. A delimiter
    // ends a record instead of starting one: "a\nb\n" gives two records, and "\n" alone gives one
    // empty record.
    struct Case
    {
        const char* text;
        const char* delims;
        StringArray expected;
        const char* why;
    } cases[] = {
        {"a\nb\n", "\n", {"a", "b"}, "final delimiter gives no empty record"},
        {"a\n\nb", "\n", {"a", "", "b"}, "inner empty record kept"},
        {"", "\n", {}, "no text, no record"},
        {"x|y\nz", "|\n", {"x", "y", "z"}, "any of several delimiters"},
        {"whole", "", {"whole"}, "no delimiter"},
        {"\n", "\n", {""}, "one empty line"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        StringArray got = Exec::splitOutput(c.text, c.delims);
        // Stops the test when the sizes differ, as the loop below uses one index for both arrays.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_EQ(got[i], c.expected[i]);
        }
    }
}

TEST(ProcessStatus, DescribesHowAProcessEnded)
{
    // A status that was never filled in counts neither as an exit nor as a signal. Its -1 cannot
    // be mistaken for a real exit status, as those run from 0 to 255.
    Process::Status notRun;
    EXPECT_FALSE(notRun.exitTerminated());
    EXPECT_FALSE(notRun.signalTerminated());
    EXPECT_FALSE(notRun.terminatedSuccessfully());
    EXPECT_EQ(notRun.exitStatus(), -1);

    // $$ is the shell's own process number, so the shell kills itself and no exit status exists to
    // report.
    Exec::Result r = Exec::run(sh("kill -9 $$"), minimalOptions());
    EXPECT_TRUE(r.status.signalTerminated());
    EXPECT_EQ(r.status.termSignal(), 9);
    EXPECT_EQ(r.status.exitStatus(), -1);
    EXPECT_EQ(r.status.toString(), "terminated by signal 9 (SIGKILL)");
    EXPECT_EQ(Exec::run(sh("exit 0"), minimalOptions()).status.toString(), "exit status 0");
}

namespace
{
// A thread of ours that runs ARGV through Exec::run and tells how the run ended.
class RunThread : public Thread
{
public:
    RunThread(StringArray argv, bool toItsEnd) : m_argv(std::move(argv)), m_toItsEnd(toItsEnd) {}
    // Joins while the members still exist, since run() reads m_argv and writes outcome in the
    // other thread.
    ~RunThread() override { (void)join(); }
    RunThread(const RunThread&) = delete;
    RunThread& operator=(const RunThread&) = delete;
    std::string outcome;  // read after join

protected:
    Int32 run() override
    {
        // The guard works for as long as it lives. The optional creates it only on request and
        // keeps it until run() returns, so it covers the whole of Exec::run.
        std::optional<Exec::RunToItsEnd> guard;
        if (m_toItsEnd) guard.emplace();
        try
        {
            const Exec::Result r = Exec::run(m_argv, minimalOptions());
            outcome = r.succeeded() ? "succeeded" : "failed";
        }
        catch (const ThreadCancelledException&)
        {
            // Caught here so that the cancelled thread still returns normally and leaves an
            // outcome for the test to compare.
            outcome = "cancelled";
        }
        return 0;
    }

private:
    StringArray m_argv;
    bool m_toItsEnd;
};
}  // namespace

// A cancel of the running thread ends the child's whole group at once and
// the run throws ThreadCancelledException; under RunToItsEnd the child
// runs to its end.
TEST(Exec, ACancelOfTheThreadEndsTheChildUnlessItRunsToItsEnd)
{
    testsupport::TempDir dir;
    const std::string pidFile = dir.path() + "/pid";
    // The process watched is the background sleep, not the shell: it goes away early only if the
    // whole group is ended. wait keeps the shell alive until then.
    const std::string script = "sleep 60 & echo $! > '" + pidFile + "'; wait";
    for (const bool toItsEnd : {false, true})
    {
        SCOPED_TRACE(toItsEnd ? "runs to its end" : "ended by the cancel");
        ::unlink(pidFile.c_str());
        // In the second round the shell writes its own number and sleeps for one second, so it is
        // still running when the cancel comes and soon ends by itself.
        const IntrusiveReference<RunThread> t(new RunThread(
            toItsEnd ? sh(("echo $$ > '" + pidFile + "'; sleep 1").c_str()) : sh(script.c_str()),
            toItsEnd));
        t->start();
        pid_t child = 0;
        // Waits up to about ten seconds for the number, so that the cancel meets a child that has
        // started. The file may exist before its content does; a read that finds nothing leaves
        // child at 0 and counts as one more try.
        for (int i = 0; i < 1000 && child <= 0; ++i)
        {
            std::ifstream in(pidFile);
            if (!(in >> child)) ::usleep(10000);
        }
        ASSERT_GT(child, 0);
        const auto cancelled = std::chrono::steady_clock::now();
        t->cooperativeCancel();
        // outcome may be read only after the thread has ended, so a wait that fails stops the test
        // here.
        ASSERT_TRUE(t->timedWait(Timeout::relative(30)));
        EXPECT_EQ(t->outcome, toItsEnd ? "succeeded" : "cancelled");
        if (!toItsEnd)
        {
            EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 5s);
        }
        for (int i = 0; i < 100 && processRuns(child); ++i) ::usleep(20000);
        EXPECT_FALSE(processRuns(child)) << "the child's group was ended";
    }
}
