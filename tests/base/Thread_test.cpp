/*
 * Exercises the mutex, condition, queue and thread classes with real threads, measured against the
 * steady clock. Looper leaves its loop once doShutdown sets a flag, while Sleeper is thrown out of
 * its sleep by a cancel, so the two give Thread a normal and a cancelled ending to report. Tests
 * keep their own reference to a job and read its atomic flags while the thread runs it. Lower time
 * bounds sit a little under the requested wait, and upper bounds are far wider than a prompt
 * wake-up needs.
 */
#include "base/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "base/Condition.h"
#include "base/MTQueue.h"
#include "base/Mutex.h"
#include "base/NonRecursiveMutex.h"
#include "base/ThreadCancelledException.h"
#include "base/ThreadImpl.h"

using namespace base;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace
{

// Loops until asked to stop through doShutdown.
class Looper : public Runnable
{
public:
    void run() override
    {
        while (!stop)
        {
            std::this_thread::sleep_for(1ms);
        }
        // Set only after the loop has ended, so a true value after join shows that run() returned
        // by itself.
        ran = true;
    }
    void doShutdown() override { stop = true; }
    std::atomic<bool> stop{false};
    std::atomic<bool> ran{false};
};

// Ignores shutdown; only a cancel ends it (its sleep throws).
class Sleeper : public Runnable
{
public:
    void run() override
    {
        try
        {
            started = true;
            ThreadImpl::sleep(60000);
        }
        catch (const ThreadCancelledException&)
        {
            cancelled = true;
            // Rethrown so that the cancel reaches the Thread; the cancel test expects join() to
            // give -1 for it.
            throw;
        }
    }
    std::atomic<bool> started{false};
    std::atomic<bool> cancelled{false};
};

// Waits (bounded, 5 s) until pred holds.
bool waitUntil(const std::function<bool()>& pred)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

TEST(Mutex, IsRecursiveAndScopeLockReleases)
{
    Mutex m;
    {
        MutexLock outer(m);
        MutexLock inner(m);  // same thread again: must not deadlock
        EXPECT_TRUE(inner.isLocked());
    }
    std::atomic<bool> got{false};
    // A second thread is needed here: the mutex is recursive, so this thread could lock it again
    // even if a scope lock had failed to let go.
    std::thread(
        [&]
        {
            MutexLock l(m);
            got = true;
        })
        .join();
    EXPECT_TRUE(got);
}

TEST(Condition, TimedWaitTellsSignalledFromTimedOut)
{
    NonRecursiveMutex m;
    Condition c;
    NonRecursiveMutexLock lock(m);
    auto start = Clock::now();
    EXPECT_FALSE(c.timedWait(lock, Timeout::relative(0.1)));
    EXPECT_GE(Clock::now() - start, 90ms);

    bool ready = false;
    std::thread t(
        [&]
        {
            // This thread cannot get m until timedWait gives it up, so the notification cannot
            // come before the wait has begun.
            NonRecursiveMutexLock l(m);
            ready = true;
            c.notifyAll();
        });
    bool signalled = true;
    // The flag is tested again after each wake-up because a condition may wake without a
    // notification; a time-out ends the loop too.
    while (!ready && signalled)
    {
        signalled = c.timedWait(lock, Timeout::relative(10));
    }
    EXPECT_TRUE(ready);
    EXPECT_TRUE(signalled);
    // Released before the join, since t could still need m if the wait had timed out.
    lock.release();
    t.join();
}

TEST(MTQueue, PushWakesAReaderAndPopTimeOutIsDistinct)
{
    MTQueue<int> q;
    int v = 0;
    auto start = Clock::now();
    EXPECT_FALSE(q.pop(Timeout::relative(0.05), v));
    EXPECT_GE(Clock::now() - start, 40ms);
    EXPECT_EQ(v, 0);

    std::thread reader([&] { v = q.pop(); });
    // Pushing before the reader blocks would let pop() find the item at once, and the wake-up
    // would go untested.
    ASSERT_TRUE(waitUntil([&] { return q.waiting() == 1; })) << "the reader never blocked";
    q.push(7);
    reader.join();
    EXPECT_EQ(v, 7);
    q.push(1);
    q.push(2);
    EXPECT_TRUE(q.pop(Timeout::relative(1), v));
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(q.tryPop(v));
    EXPECT_EQ(v, 2);
    EXPECT_FALSE(q.tryPop(v));
}

TEST(Thread, ShutdownReachesTheRunnableAndJoinWaits)
{
    IntrusiveReference<Looper> job(new Looper);
    Thread t{RunnableRef(job)};
    t.start();
    EXPECT_THROW(t.start(), ThreadException);
    EXPECT_TRUE(t.isRunning());
    EXPECT_FALSE(t.timedWait(Timeout::relative(0.02)));
    t.shutdown();
    EXPECT_EQ(t.join(), 0);
    EXPECT_TRUE(job->ran);
    EXPECT_FALSE(t.isRunning());
}

TEST(Thread, CooperativeCancelWakesASleeperAtOnce)
{
    IntrusiveReference<Sleeper> job(new Sleeper);
    Thread t{RunnableRef(job)};
    t.start();
    // A cancel that comes before the sleep starts still ends it: the sleep
    // checks the cancel state first.
    ASSERT_TRUE(waitUntil([&] { return job->started.load(); }));
    auto start = Clock::now();
    t.cooperativeCancel();
    EXPECT_TRUE(t.timedWait(Timeout::relative(5)));
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_TRUE(job->cancelled);
    EXPECT_EQ(t.join(), -1);
}

TEST(ThreadImpl, SleepOutsideOurThreadsJustSleeps)
{
    // The integer form takes milliseconds and Timeout takes seconds, so the two sleeps add up to
    // 30 + 20 = 50 ms.
    auto start = Clock::now();
    ThreadImpl::sleep(30);
    ThreadImpl::sleep(Timeout::relative(0.02));
    EXPECT_GE(Clock::now() - start, 50ms);
    EXPECT_NO_THROW(ThreadImpl::testCancel());
}
