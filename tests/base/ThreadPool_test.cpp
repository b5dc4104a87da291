#include "base/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "base/TestLogAppender.h"
#include "base/Thread.h"
#include "base/ThreadCancelledException.h"
#include "base/ThreadImpl.h"

using namespace base;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace
{

class Count : public Runnable
{
public:
    explicit Count(std::atomic<int>& n) : m_n(n) {}
    void run() override { ++m_n; }

private:
    std::atomic<int>& m_n;
};

// Runs until doShutdown (or until released by the test).
class Blocker : public Runnable
{
public:
    void run() override
    {
        started = true;
        while (!stop && !released)
        {
            std::this_thread::sleep_for(1ms);
        }
    }
    void doShutdown() override
    {
        shutdownCalled = true;
        if (obeysShutdown)
        {
            stop = true;
        }
    }
    void doCooperativeCancel() override { cooperativeCalled = true; }
    void doDefinitiveCancel() override { definitiveCalled = true; }
    bool obeysShutdown = true;
    std::atomic<bool> started{false}, stop{false}, released{false};
    std::atomic<bool> shutdownCalled{false}, cooperativeCalled{false}, definitiveCalled{false};
};

class Sleeper : public Runnable
{
public:
    void run() override
    {
        started = true;
        try
        {
            ThreadImpl::sleep(60000);
        }
        catch (const ThreadCancelledException&)
        {
            cancelled = true;
            throw;
        }
    }
    std::atomic<bool> started{false}, cancelled{false};
};

class Thrower : public Runnable
{
public:
    void run() override { throw std::runtime_error("broken work item"); }
};

void waitFor(const std::atomic<bool>& flag)
{
    for (int i = 0; i < 2000 && !flag; ++i)
    {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(flag);
}

Logger testLogger() { return Logger("base.test.pool"); }

}  // namespace

TEST(ThreadPool, FinishingShutdownRunsEveryQueuedItem)
{
    std::atomic<int> n{0};
    ThreadPool pool(ThreadPool::FIXED_SIZE, 3, 0, testLogger(), "test");
    for (int i = 0; i < 200; ++i)
    {
        ASSERT_TRUE(pool.addWork(RunnableRef(new Count(n))));
    }
    EXPECT_TRUE(pool.shutdown(ThreadPool::E_FINISH_WORK_IN_QUEUE, Timeout::relative(10),
                              Timeout::relative(1)));
    EXPECT_EQ(n, 200);
    EXPECT_FALSE(pool.addWork(RunnableRef(new Count(n))));
}

TEST(ThreadPool, DiscardingShutdownDropsQueuedWorkAndStopsTheRunningItem)
{
    std::atomic<int> n{0};
    IntrusiveReference<Blocker> running(new Blocker);
    ThreadPool pool(ThreadPool::FIXED_SIZE, 1, 0, testLogger(), "test");
    ASSERT_TRUE(pool.addWork(RunnableRef(running)));
    waitFor(running->started);
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_TRUE(pool.addWork(RunnableRef(new Count(n))));
    }
    auto start = Clock::now();
    EXPECT_TRUE(pool.shutdown(ThreadPool::E_DISCARD_WORK_IN_QUEUE, Timeout::relative(5),
                              Timeout::relative(5)));
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_TRUE(running->shutdownCalled);
    EXPECT_FALSE(running->cooperativeCalled);
    EXPECT_EQ(n, 0);
}

TEST(ThreadPool, QueueLimitMakesAddWaitAndTryRefuse)
{
    std::atomic<int> n{0};
    IntrusiveReference<Blocker> running(new Blocker);
    ThreadPool pool(ThreadPool::FIXED_SIZE, 1, 1, testLogger(), "test");
    ASSERT_TRUE(pool.addWork(RunnableRef(running)));
    waitFor(running->started);
    EXPECT_TRUE(pool.addWork(RunnableRef(new Count(n))));
    EXPECT_FALSE(pool.tryAddWork(RunnableRef(new Count(n))));
    auto start = Clock::now();
    EXPECT_FALSE(pool.addWork(RunnableRef(new Count(n)), Timeout::relative(0.05)));
    EXPECT_GE(Clock::now() - start, 40ms);
    EXPECT_EQ(pool.queueSize(), 1u);
    running->released = true;
    pool.waitForEmptyQueue();
    EXPECT_EQ(n, 1);
}

TEST(ThreadPool, CooperativeCancelEndsAnItemThatIgnoresShutdown)
{
    IntrusiveReference<Sleeper> job(new Sleeper);
    ThreadPool pool(ThreadPool::FIXED_SIZE, 1, 0, testLogger(), "test");
    ASSERT_TRUE(pool.addWork(RunnableRef(job)));
    waitFor(job->started);
    auto start = Clock::now();
    EXPECT_TRUE(pool.shutdown(ThreadPool::E_DISCARD_WORK_IN_QUEUE, Timeout::relative(0.1),
                              Timeout::relative(5)));
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_TRUE(job->cancelled);
}

TEST(ThreadPool, ShutdownGivesUpWithinItsLimitsOnAStuckItem)
{
    IntrusiveReference<TestLogAppender> log(new TestLogAppender);
    LogAppenderScope scope(log);
    IntrusiveReference<Blocker> stuck(new Blocker);
    stuck->obeysShutdown = false;
    {
        ThreadPool pool(ThreadPool::FIXED_SIZE, 1, 0, testLogger(), "stuck");
        ASSERT_TRUE(pool.addWork(RunnableRef(stuck)));
        waitFor(stuck->started);
        auto start = Clock::now();
        EXPECT_FALSE(pool.shutdown(ThreadPool::E_DISCARD_WORK_IN_QUEUE, Timeout::relative(0.05),
                                   Timeout::relative(0.05)));
        auto took = Clock::now() - start;
        EXPECT_LT(took, 3s);
        EXPECT_TRUE(stuck->shutdownCalled);
        EXPECT_TRUE(stuck->cooperativeCalled);
        EXPECT_TRUE(stuck->definitiveCalled);
        EXPECT_TRUE(log->hasMessage("still running", E_ERROR_LEVEL));
    }
    // The pool is gone; the abandoned worker must still end cleanly.
    stuck->released = true;
    std::this_thread::sleep_for(20ms);
}

TEST(ThreadPool, AnExceptionInOneItemDoesNotStopTheWorker)
{
    IntrusiveReference<TestLogAppender> log(new TestLogAppender);
    LogAppenderScope scope(log);
    std::atomic<int> n{0};
    ThreadPool pool(ThreadPool::FIXED_SIZE, 1, 0, testLogger(), "test");
    ASSERT_TRUE(pool.addWork(RunnableRef(new Thrower)));
    ASSERT_TRUE(pool.addWork(RunnableRef(new Count(n))));
    pool.waitForEmptyQueue();
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(log->hasMessage("broken work item", E_ERROR_LEVEL));
}

// runAndWait runs the job on a worker and hands its exception back; a job
// that waits for more work of the same pool runs it in place (with one
// worker, queueing it would wait for itself for ever); a job still queued
// when the pool shuts down and a call after shutdown throw instead of waiting.
TEST(ThreadPool, RunAndWaitRunsOnAWorkerAndRunsNestedWorkInPlace)
{
    ThreadPool pool(ThreadPool::FIXED_SIZE, 1, 0, testLogger(), "test");
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id outer, inner;
    pool.runAndWait(
        [&]
        {
            outer = std::this_thread::get_id();
            EXPECT_TRUE(pool.isPoolThread());
            pool.runAndWait([&] { inner = std::this_thread::get_id(); });
        });
    EXPECT_NE(outer, caller);
    EXPECT_EQ(inner, outer);
    EXPECT_FALSE(pool.isPoolThread());
    EXPECT_THROW(pool.runAndWait([] { throw std::runtime_error("job failed"); }),
                 std::runtime_error);

    IntrusiveReference<Blocker> busy(new Blocker);
    ASSERT_TRUE(pool.addWork(RunnableRef(busy)));
    waitFor(busy->started);
    std::atomic<bool> ran{false};
    std::thread waiter(
        [&] { EXPECT_THROW(pool.runAndWait([&] { ran = true; }), ThreadPoolException); });
    while (pool.queueSize() == 0)
    {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(pool.shutdown(ThreadPool::E_DISCARD_WORK_IN_QUEUE, Timeout::relative(5),
                              Timeout::relative(5)));
    waiter.join();
    EXPECT_FALSE(ran);
    EXPECT_THROW(pool.runAndWait([] {}), ThreadPoolException);
}

// Regression: a pool worker waiting in another pool's runAndWait could not be
// stopped: its cancel did not reach the job, so a shutdown waited for the
// job (an object manager request waiting on a long provider call) for as
// long as it ran. The cancel is passed on; the job's worker serves on.
TEST(ThreadPool, ACancelOfTheWaitingCallerReachesItsJob)
{
    ThreadPool jobs(ThreadPool::FIXED_SIZE, 1, 0, testLogger(), "jobs");
    ThreadPool callers(ThreadPool::FIXED_SIZE, 1, 0, testLogger(), "callers");
    std::atomic<bool> started{false}, jobCancelled{false}, callerSawIt{false};
    class Caller : public Runnable
    {
    public:
        explicit Caller(const std::function<void()>& f) : m_f(f) {}
        void run() override { m_f(); }

    private:
        std::function<void()> m_f;
    };
    const std::function<void()> call = [&]
    {
        try
        {
            jobs.runAndWait(
                [&]
                {
                    started = true;
                    try
                    {
                        ThreadImpl::sleep(Timeout::relative(600));
                    }
                    catch (const ThreadCancelledException&)
                    {
                        jobCancelled = true;
                        throw;
                    }
                });
        }
        catch (const ThreadCancelledException&)
        {
            callerSawIt = true;
            throw;
        }
    };
    ASSERT_TRUE(callers.addWork(RunnableRef(new Caller(call))));
    waitFor(started);
    EXPECT_TRUE(callers.shutdown(ThreadPool::E_DISCARD_WORK_IN_QUEUE, Timeout::relative(0),
                                 Timeout::relative(60)));
    EXPECT_TRUE(jobCancelled);
    EXPECT_TRUE(callerSawIt);
    bool served = false;
    jobs.runAndWait(
        [&]
        {
            ThreadImpl::testCancel();  // the worker's flag was cleared
            served = true;
        });
    EXPECT_TRUE(served);
}

// A job that takes no cancel (it waits where no cancel reaches) and whose
// caller was cancelled is stuck once the bound has passed: its worker is
// replaced, so the pool serves on at its size, at most maxSpares times at
// once (a further stuck job is still reported, its worker not replaced);
// when the stuck jobs end, their workers leave and the pool has its size.
TEST(ThreadPool, AStuckJobsWorkerIsReplacedAndLeavesWhenTheJobEnds)
{
    ThreadPool jobs(ThreadPool::FIXED_SIZE, 1, 0, testLogger(), "jobs");
    jobs.setStuckBound(50ms, 1);
    std::atomic<bool> released{false};
    struct Stuck
    {
        std::atomic<bool> started{false}, reported{false};
        ThreadRef caller;
    };
    class Caller : public Thread
    {
    public:
        explicit Caller(std::function<void()> f) : m_f(std::move(f)) {}
        ~Caller() override { (void)join(); }

    protected:
        Int32 run() override
        {
            m_f();
            return 0;
        }

    private:
        std::function<void()> m_f;
    };
    Stuck first, second;
    auto leave = [&](Stuck& s)
    {
        s.caller = ThreadRef(new Caller(
            [&]
            {
                jobs.runAndWait(
                    [&]
                    {
                        s.started = true;
                        while (!released) std::this_thread::sleep_for(1ms);  // no cancel point
                    },
                    [&] { s.reported = true; });
            }));
        s.caller->start();
        waitFor(s.started);
        s.caller->cooperativeCancel();
        waitFor(s.reported);
    };
    auto served = [&]
    {
        auto done = std::async(std::launch::async, [&] { jobs.runAndWait([] {}); });
        return done.wait_for(10s) == std::future_status::ready;
    };
    struct Release
    {
        std::atomic<bool>& released;
        ~Release() { released = true; }  // whatever failed, the callers end
    } release{released};

    leave(first);
    EXPECT_EQ(jobs.spareWorkers(), 1u);
    EXPECT_TRUE(served()) << "the stuck job's worker was replaced";
    leave(second);  // runs on the spare, which is not replaced in turn
    EXPECT_EQ(jobs.spareWorkers(), 1u) << "at most maxSpares";

    released = true;
    EXPECT_EQ(first.caller->join(), 0);
    EXPECT_EQ(second.caller->join(), 0);
    for (int i = 0; i < 2000 && jobs.spareWorkers() != 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(jobs.spareWorkers(), 0u) << "the replaced worker left";
    EXPECT_TRUE(served());
}
