// cimomd for real, stopped while method calls that take no cancel run: the
// server leaves them, they end on their own during the engine's stop, and
// the process ends with status 3 and its pid file gone, never with a fault
// in a plug-in that was unloaded under them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>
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

int linesWith(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Lets every call waiting on FIFO go (each writer that opens and closes it
// ends the reads of the readers it met).
void releaseFifo(const std::string& fifo)
{
    for (int fd = -1; (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0;) ::close(fd);
}

// How a process ended, for the messages: "exit N" or "signal N".
std::string endOf(int status)
{
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

}  // namespace

// The calls are let go just after the server gave up on them, so that the
// engine's workers end within its grace while the server's call threads
// still unwind with the plug-in's provider and its results in hand. A fault
// there comes in a few stops of twenty: four tests of five stops each, so
// that no test's time limit adds up twenty stops (each waits out the
// server's grace for the calls).
// Found so, in the sanitizer build: the six calls end at once, and each of
// their threads, as its call ends, asks the C library how much of its heap is
// free (mallinfo2), the first call into that heap in a process whose malloc
// is the sanitizer's; two of them set it up at once and one read a heap only
// half set up (SEGV at address 8, in 3 stops of 20). In one of them the main
// thread ended the process first: the status was 3 all the same and the
// fault was seen only on the daemon's standard error, which each stop reads
// too.
class CimomdStop : public ::testing::TestWithParam<int>
{
};

TEST_P(CimomdStop, AStopWithCallsLeftEndsWithStatus3AndNoPidFileEveryTime)
{
    if (e2e::cimomdBinary().empty()) GTEST_SKIP() << "cimomd is not built";
    e2e::CimomdProcess daemon;
    daemon.createNameSpace("root/cimv2");
    const std::string fifo = daemon.root() + "/hang.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string pidFile = daemon.root() + "/run/cimomd.pid";
    const CIMParamValueArray hangIn{CIMParamValue("Fifo", CIMValue(String(fifo.c_str())))};
    constexpr int kStops = 5;
    // Every worker of the socket: root's two and the four of the others.
    constexpr int calls = 6;
    for (int stop = 0; stop < kStops; ++stop)
    {
        SCOPED_TRACE("stop " + std::to_string(GetParam() * kStops + stop));
        const std::size_t logBefore = daemon.logText().size();
        const std::string outPath = daemon.root() + "/var/cimomd.out";
        const std::size_t outBefore = testsupport::readFile(outPath).size();
        ASSERT_TRUE(daemon.start()) << daemon.lastError;
        const std::string socketUrl = "unix:" + daemon.socketPath();
        if (stop == 0)
        {
            ClientCIMOMHandle client(socketUrl.c_str());
            cimomtest::installTestSchema(client, "root/cimv2");
        }
        std::vector<std::future<int>> running;
        for (int i = 0; i < calls; ++i)
            running.push_back(std::async(
                std::launch::async,
                [&]
                {
                    return cimomtest::cimErrorOf(
                        [&]
                        {
                            ClientCIMOMHandle h(socketUrl.c_str());
                            h.getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(60));
                            CIMParamValueArray out;
                            (void)h.invokeMethod("root/cimv2",
                                                 CIMObjectPath("Test_Calculator", "root/cimv2"),
                                                 "Hang", hangIn, out);
                        });
                }));
        const auto logSince = [&] { return daemon.logText().substr(logBefore); };
        ASSERT_TRUE(testsupport::waitFor(
            [&] { return linesWith(logSince(), "CIM request Hang from") >= calls; }, 60))
            << logSince();
        const pid_t pid = daemon.signalAndForget(SIGTERM);
        ASSERT_TRUE(testsupport::waitFor(
            [&] { return logSince().find("left to end on their own") != std::string::npos; }, 30))
            << logSince();
        releaseFifo(fifo);
        int status = 0;
        ASSERT_TRUE(
            testsupport::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << endOf(status) << "\n"
                                                                   << logSince();
        EXPECT_FALSE(std::filesystem::exists(pidFile));
        // A fault the sanitizers found in a thread while the main thread
        // ended the process (status 3 all the same).
        const std::string out = testsupport::readFile(outPath).substr(outBefore);
        EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
        EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
        for (auto& c : running) (void)c.get();
    }
}

INSTANTIATE_TEST_SUITE_P(Rounds, CimomdStop, ::testing::Range(0, 4));
