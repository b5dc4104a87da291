/*
 * Checks that what the engine acknowledged survives a sudden end of its process. The parent test
 * starts the test binary again as a child, which writes to a shared repository file and reports
 * each finished call through a pipe. The parent counts those reports, kills the child, drains the
 * pipe and reopens the repository to compare it with the reports. Only one process may have the
 * repository open at a time, so the parent shuts its engine down before each fork and waits for
 * the child before reopening.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>

#include "CimomTestUtil.h"
#include "TestSchema.h"
#include "cimom/CIMOMEngine.h"

using namespace wbem;
using cimomtest::cimErrorOf;

namespace
{

const String NS = "root/test";
// Set by the parent before exec and read by the child.
const char* const kRepoVar = "CIMOM_DURABILITY_REPO";
const char* const kAckVar = "CIMOM_DURABILITY_ACK_FD";

CIMOMEngine::Options repoOnly(const std::string& path)
{
    CIMOMEngine::Options o;
    o.repositoryPath = path;
    return o;
}

CIMObjectPath pathOf(const String& id)
{
    CIMObjectPath p("Test_Base", NS);
    p.setKeyValue("Id", CIMValue(id));
    return p;
}

}  // namespace

// The child half of the test below: run by the test binary itself when the
// environment names a repository. It creates instance i and modifies
// instance i-1, and writes "c<i>" / "m<i-1>" to the acknowledgement pipe after
// each call returned, until it is killed.
TEST(DurabilityChild, Writer)
{
    const char* repo = std::getenv(kRepoVar);
    const char* ackFd = std::getenv(kAckVar);
    // In a normal run of the whole binary neither variable is set, so the test skips itself.
    if (!repo || !ackFd)
    {
        GTEST_SKIP() << "runs only as the child of KillNineLosesNothingAcknowledged";
    }
    // The number still names the pipe after exec, because pipe() does not mark its descriptors
    // close-on-exec.
    const int fd = std::atoi(ackFd);
    CIMOMEngineRef engine(new CIMOMEngine(repoOnly(repo)));
    // Far more rounds than any kill point needs: round i ends with 2i+1 acknowledgements, so the
    // 250th is "c125". A child that finished the loop would fail the parent's signal check.
    for (int i = 0; i < 1000000; ++i)
    {
        CIMInstance inst("Test_Base");
        inst.setProperty("Id", CIMValue(String(static_cast<Int32>(i))));
        // Starts at 0 and is later set to 1, so a lost modification can be told from a kept one.
        inst.setProperty("Count", CIMValue(UInt32(0)));
        engine->createInstance(NS, inst);
        std::string ack = "c" + std::to_string(i) + "\n";
        if (write(fd, ack.data(), ack.size()) < 0)
        {
            _exit(3);
        }
        if (i > 0)
        {
            CIMInstance prev("Test_Base");
            prev.setProperty("Id", CIMValue(String(static_cast<Int32>(i - 1))));
            prev.setProperty("Count", CIMValue(UInt32(1)));
            engine->modifyInstance(NS, prev);
            ack = "m" + std::to_string(i - 1) + "\n";
            if (write(fd, ack.data(), ack.size()) < 0)
            {
                _exit(3);
            }
        }
    }
}

// A child process writing to the repository file is killed with SIGKILL at
// chosen points; reopened, the repository holds every creation and
// modification the child saw acknowledged, and is usable.
TEST(Durability, KillNineLosesNothingAcknowledged)
{
    cimomtest::TempDir dir;
    const std::string repo = dir.file("repo.db");
    {
        CIMOMEngineRef engine(new CIMOMEngine(repoOnly(repo)));
        cimomtest::installTestSchema(*engine, NS);
        engine->shutdown();
    }
    std::set<std::string> created, modified;
    // After 1 acknowledgement only a creation need have been reported; the later points fall among
    // mixed creations and modifications.
    for (int killAfter : {1, 40, 250})
    {
        SCOPED_TRACE("killed after " + std::to_string(killAfter) + " acknowledgements");
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            close(pipeFds[0]);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            setenv(kRepoVar, repo.c_str(), 1);
            setenv(kAckVar, std::to_string(pipeFds[1]).c_str(), 1);
            execl("/proc/self/exe", "cimom_test", "--gtest_filter=DurabilityChild.Writer",
                  static_cast<char*>(nullptr));
            // Reached only if execl fails; the parent then sees a normal exit and not a signal.
            _exit(127);
        }
        // While the parent held this end open, read() would never report end of file and the drain
        // below would hang.
        close(pipeFds[1]);
        std::string buffer;
        int acks = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (acks < killAfter && std::chrono::steady_clock::now() < deadline)
        {
            pollfd p{pipeFds[0], POLLIN, 0};
            // The one second limit lets the loop look at its deadline even if the child is silent.
            if (poll(&p, 1, 1000) <= 0)
            {
                continue;
            }
            char chunk[4096];
            ssize_t n = read(pipeFds[0], chunk, sizeof chunk);
            if (n <= 0)
            {
                break;
            }
            buffer.append(chunk, static_cast<size_t>(n));
            size_t nl;
            // A read may end inside a line: "c1\nm0\nc" counts two and leaves "c" for the next
            // chunk.
            while ((nl = buffer.find('\n')) != std::string::npos)
            {
                std::string line = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                (line[0] == 'c' ? created : modified).insert(line.substr(1));
                ++acks;
            }
        }
        kill(pid, SIGKILL);
        // Acknowledgements already in the pipe count too.
        char chunk[65536];
        ssize_t n;
        int status = 0;
        // With the child gone no writer is left, so the drain ends at end of file.
        waitpid(pid, &status, 0);
        while ((n = read(pipeFds[0], chunk, sizeof chunk)) > 0)
        {
            buffer.append(chunk, static_cast<size_t>(n));
        }
        close(pipeFds[0]);
        size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos)
        {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            (line[0] == 'c' ? created : modified).insert(line.substr(1));
        }
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
        ASSERT_GE(acks, killAfter) << "the child did not get far enough";

        CIMOMEngineRef engine(new CIMOMEngine(repoOnly(repo)));
        for (const auto& id : created)
        {
            // -1 means that getInstance threw nothing.
            EXPECT_EQ(cimErrorOf([&] { engine->getInstance(NS, pathOf(String(id))); }), -1)
                << "acknowledged creation of " << id << " lost";
        }
        for (const auto& id : modified)
        {
            EXPECT_EQ(engine->getInstance(NS, pathOf(String(id))).getPropertyValue("Count"),
                      CIMValue(UInt32(1)))
                << "acknowledged modification of " << id << " lost";
        }
        // The next child starts where this one ended: clear the instances.
        engine->execQueryA(NS, "delete from Test_Base", "wql");
        // The next child counts from 0 again, so old ids must not be expected of it.
        created.clear();
        modified.clear();
        engine->shutdown();
    }
}
