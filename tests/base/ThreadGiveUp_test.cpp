// A give-up of a thread's work (Thread::giveUp): seen by the pool worker
// that runs the job the thread waits for, never thrown at the work's
// cancellation points, and gone again for the worker's next job.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "base/Logger.h"
#include "base/Thread.h"
#include "base/ThreadCancelledException.h"
#include "base/ThreadImpl.h"
#include "base/ThreadPool.h"

using namespace base;
using Clock = std::chrono::steady_clock;

namespace
{

// The calling thread's work given up within 30 s (ThreadImpl::givenUp),
// looked at between short sleeps that only a cancel ends.
bool givenUpSoon()
{
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (!ThreadImpl::givenUp())
    {
        if (Clock::now() > until) return false;
        ThreadImpl::sleep(5);
    }
    return true;
}

class Waiter : public Thread
{
public:
    explicit Waiter(std::function<void()> body) : m_body(std::move(body)) {}
    ~Waiter() override { (void)join(); }

protected:
    Int32 run() override
    {
        m_body();
        return 0;
    }

private:
    std::function<void()> m_body;
};

}  // namespace

TEST(ThreadGiveUp, ReachesTheWorkerOfTheAwaitedJobWithoutCancellingIt)
{
    ThreadPool pool(ThreadPool::FIXED_SIZE, 1, 0, Logger("test"), "give-up test");
    std::atomic<bool> started{false};
    std::atomic<bool> seen{false};
    std::atomic<bool> cancelledAfter{true};
    IntrusiveReference<Waiter> caller(new Waiter(
        [&]
        {
            pool.runAndWait(
                [&]
                {
                    started = true;
                    seen = givenUpSoon();
                    // The work goes on: its cancellation points do not throw.
                    try
                    {
                        ThreadImpl::sleep(1);
                        ThreadImpl::testCancel();
                        cancelledAfter = false;
                    }
                    catch (const ThreadCancelledException&)
                    {
                    }
                });
        }));
    caller->start();
    while (!started) ThreadImpl::yield();
    caller->giveUp();
    EXPECT_EQ(caller->join(), 0);
    EXPECT_TRUE(seen) << "the worker never saw the give-up";
    EXPECT_FALSE(cancelledAfter) << "a give-up cancelled the work";

    // Given up before the job was taken: seen as it starts. And the worker's
    // next job, for a caller that stays, is not given up.
    std::atomic<bool> early{false};
    IntrusiveReference<Waiter> second(new Waiter(
        [&]
        {
            while (!ThreadImpl::givenUp()) ThreadImpl::yield();
            pool.runAndWait([&] { early = ThreadImpl::givenUp(); });
        }));
    second->start();
    second->giveUp();
    EXPECT_EQ(second->join(), 0);
    EXPECT_TRUE(early);
    bool later = true;
    IntrusiveReference<Waiter> third(
        new Waiter([&] { pool.runAndWait([&] { later = ThreadImpl::givenUp(); }); }));
    third->start();
    EXPECT_EQ(third->join(), 0);
    EXPECT_FALSE(later) << "the give-up stayed on the worker";
    EXPECT_FALSE(ThreadImpl::givenUp()) << "a thread not of ours";
}
