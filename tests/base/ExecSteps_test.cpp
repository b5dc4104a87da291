// The steps of Exec::run driven one at a time.
#include "base/detail/ExecSteps.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/ChildProcess.h"

using namespace base;
using namespace base::Exec::detail;
using namespace std::chrono_literals;

namespace
{

// The child gets this environment in place of the test runner's, so finding programs does not
// depend on the PATH of whoever starts the tests.
Exec::Options shellOptions()
{
    Exec::Options o;
    o.environment = StringArray{"PATH=/usr/bin:/bin"};
    return o;
}

// waitpid gives 0 while a child still runs and its pid when one has ended but was not collected.
// Only -1 with ECHILD means that none is left. It looks at all children of the process, so a test
// must have reaped its own before asking.
bool noChildLeft()
{
    int st;
    return ::waitpid(-1, &st, WNOHANG) == -1 && errno == ECHILD;
}

TEST(ExecSteps, ReadSomeKeepsAtMostTheLimitAndClosesAtEndOfFile)
{
    struct Case
    {
        std::string written;
        bool writerClosed;
        size_t limit;
        bool withinLimit;
        std::string kept;
        bool open;
        const char* why;
    };
    // Four characters kept out of six is the only case over the limit; with a limit of six the
    // same text still fits.
    const Case cases[] = {
        {"abcdef", false, 100, true, "abcdef", true, "all read, more may come"},
        {"abcdef", true, 100, true, "abcdef", false, "end of file closes the stream"},
        {"abcdef", false, 6, true, "abcdef", true, "exactly the limit is within it"},
        {"abcdef", false, 4, false, "abcd", true, "beyond the limit: the first bytes kept"},
        {"", false, 4, true, "", true, "nothing there yet"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        int p[2];
        // The read end must not block: in the cases where the writer stays open, a read on the
        // emptied pipe would otherwise wait for ever.
        ASSERT_EQ(::pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
        Capture capture;
        capture.fd.reset(p[0]);
        AutoDescriptor writer(p[1]);
        ASSERT_EQ(::write(writer.get(), c.written.data(), c.written.size()),
                  static_cast<ssize_t>(c.written.size()));
        if (c.writerClosed)
        {
            // A pipe reports end of file only once its last write end is closed and its data has
            // been read.
            writer.reset();
        }
        EXPECT_EQ(readSome(capture, c.limit), c.withinLimit);
        EXPECT_EQ(capture.data, c.kept);
        EXPECT_EQ(capture.open, c.open);
        EXPECT_EQ(static_cast<bool>(capture.fd), c.open);
    }
}

TEST(ExecSteps, PrepareChildResolvesTheFileAndKeepsArgvAsGiven)
{
    Exec::Options o = shellOptions();
    o.workingDirectory = "/usr";
    // The argument list is a temporary that is gone after this statement, so the image must not
    // point into it; the checks below read argv afterwards.
    const ChildImage image = prepareChild(StringArray{"sh", "-c", "x"}, o);
    EXPECT_EQ(image.program, "sh");
    // Which of the two folders has sh depends on the system.
    EXPECT_TRUE(image.file == "/usr/bin/sh" || image.file == "/bin/sh") << image.file;
    // Three arguments and the closing null pointer that execve expects.
    ASSERT_EQ(image.argv.size(), 4u);
    EXPECT_STREQ(image.argv[0], "sh");
    EXPECT_STREQ(image.argv[2], "x");
    EXPECT_EQ(image.argv[3], nullptr);
    ASSERT_EQ(image.envp.size(), 2u);
    EXPECT_STREQ(image.envp[0], "PATH=/usr/bin:/bin");
    EXPECT_EQ(image.envp[1], nullptr);
    EXPECT_EQ(image.workDir, "/usr");
    EXPECT_THROW((void)prepareChild(StringArray{}, o), ProcessException);
}

TEST(ExecSteps, SpawnNamesTheStageThatFailedAndReapsTheChild)
{
    Exec::Options o = shellOptions();
    o.workingDirectory = "/no/such/folder";
    // The missing folder passes unnoticed here, as this step does not enter it. The error arises
    // in spawn.
    const ChildImage image = prepareChild(StringArray{"/bin/true"}, o);
    Channels ch = openChannels(image.program, false);
    try
    {
        (void)spawn(image, ch);
        ADD_FAILURE() << "no exception";
    }
    catch (const ProcessException& e)
    {
        EXPECT_NE(std::string(e.getMessage()).find("changing working directory"), std::string::npos)
            << e.getMessage();
    }
    EXPECT_TRUE(noChildLeft());
}

TEST(ExecSteps, SuperviseStopsAtTheTimeLimitAndEndsNothingItself)
{
    Exec::Options o = shellOptions();
    o.timeLimit = 200ms;
    // The trap is set before "up" is printed, so that output proves the child already ignores
    // TERM. The sleep is far longer than the 200 ms limit.
    const ChildImage image =
        prepareChild(StringArray{"/bin/sh", "-c", "trap '' TERM; echo up; sleep 30"}, o);
    Channels ch = openChannels(image.program, false);
    const pid_t pid = spawn(image, ch);
    const Supervision s = supervise(pid, ch, std::string(), o);
    EXPECT_TRUE(s.timedOut);
    EXPECT_FALSE(s.exited);
    EXPECT_EQ(ch.out.data, "up\n");
    // The pid can be asked about safely because an unreaped child keeps its number.
    EXPECT_TRUE(testsupport::childRunning(pid))
        << "the child still runs: ending it is the caller's step";

    // It ignores TERM: only the KILL after the grace ends it.
    endGroup(pid, 100ms);
    const Process::Status status = reap(pid);
    EXPECT_TRUE(status.signalTerminated());
    EXPECT_EQ(status.termSignal(), SIGKILL);
    EXPECT_TRUE(noChildLeft());
}

TEST(ExecSteps, SuperviseFeedsTheInputAndReadsToTheEnd)
{
    const Exec::Options o = shellOptions();
    // cat ends only at the end of its input, so "done" on the error stream also proves that the
    // input was closed after the last byte.
    const ChildImage image = prepareChild(StringArray{"/bin/sh", "-c", "cat; echo done >&2"}, o);
    Channels ch = openChannels(image.program, true);
    const pid_t pid = spawn(image, ch);
    // cat writes back while it is still being fed. Sending everything before reading anything
    // would fill the buffers in both directions and leave both sides waiting.
    const std::string input(200000, 'x');  // more than a socket buffer
    const Supervision s = supervise(pid, ch, input, o);
    EXPECT_TRUE(s.exited);
    EXPECT_FALSE(s.timedOut || s.outputLimitExceeded);
    EXPECT_EQ(ch.out.data, input);
    EXPECT_EQ(ch.err.data, "done\n");
    // Supervision reports that the child exited but leaves its status to be collected here.
    EXPECT_TRUE(reap(pid).terminatedSuccessfully());
}
}  // namespace
