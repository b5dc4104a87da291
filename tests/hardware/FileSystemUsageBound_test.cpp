// The bound on the logical disks' statvfs calls: a filesystem that never
// answers (a network or FUSE server that stopped) costs its wait once, and
// is not asked again until its call has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "hardware/StorageMounts.h"
#include "support/ChildProcess.h"

namespace
{
namespace P = TOVIKNS2::Platform;
using Clock = std::chrono::steady_clock;

// A statvfs that blocks until the test opens the gate, as a server that
// does not answer keeps the call in the kernel.
class Gate
{
public:
    bool read(struct statvfs& usage)
    {
        ++m_calls;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_opened.wait(lock, [&] { return m_open; });
        usage = {};
        usage.f_blocks = 42;
        return true;
    }
    void open()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_opened.notify_all();
    }
    int calls() const { return m_calls; }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
    std::atomic<int> m_calls{0};
};

TEST(FileSystemUsageBound, AFilesystemThatDoesNotAnswerIsGivenUpAndNotAskedAgain)
{
    // Outlives the abandoned thread: the test waits for it to return below.
    static Gate gate;
    const P::UsageReader blocking = [](const base::String&, struct statvfs& u)
    { return gate.read(u); };
    const P::UsageReader answering = [](const base::String&, struct statvfs& u)
    {
        u = {};
        u.f_blocks = 7;
        return true;
    };
    struct statvfs usage = {};
    usage.f_blocks = 1;

    errno = 0;
    EXPECT_FALSE(P::boundedFileSystemUsage("/mnt/stalled", usage,
                                           Clock::now() + std::chrono::milliseconds(200), blocking))
        << "returns while the call still blocks";
    EXPECT_EQ(ETIMEDOUT, errno);
    EXPECT_EQ(1U, usage.f_blocks) << "usage untouched";
    EXPECT_EQ(1, gate.calls());

    // Asked again while the first call is out: no second thread, at once.
    EXPECT_FALSE(P::boundedFileSystemUsage("/mnt/stalled", usage,
                                           Clock::now() + std::chrono::hours(1), blocking));
    EXPECT_EQ(ETIMEDOUT, errno);
    EXPECT_EQ(1, gate.calls());

    // Another mount answers as usual.
    ASSERT_TRUE(
        P::boundedFileSystemUsage("/", usage, Clock::now() + std::chrono::hours(1), answering));
    EXPECT_EQ(7U, usage.f_blocks);

    // Once the stalled call has returned, the mount is asked again.
    gate.open();
    ASSERT_TRUE(testsupport::waitFor(
        [&]
        {
            return P::boundedFileSystemUsage("/mnt/stalled", usage,
                                             Clock::now() + std::chrono::hours(1), answering);
        }));
    EXPECT_EQ(7U, usage.f_blocks);
}

// A failing statvfs passes its errno on.
TEST(FileSystemUsageBound, AFailurePassesItsError)
{
    struct statvfs usage = {};
    errno = 0;
    EXPECT_FALSE(P::boundedFileSystemUsage("/missing", usage, Clock::now() + std::chrono::hours(1),
                                           [](const base::String&, struct statvfs&)
                                           {
                                               errno = ENOENT;
                                               return false;
                                           }));
    EXPECT_EQ(ENOENT, errno);
}

}  // namespace
