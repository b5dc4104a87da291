/*
 * Pins down the process-wide clock that DateTime and Timeout read. The default clock must follow
 * the machine, a ClockScope must swap in another clock for every thread and put the previous one
 * back, and a TestClock must move by step, setNow or its own sleep. The clock under test is
 * declared before the scope that installs it, so it outlives the installation. The last test runs
 * a TestClock that makes sleepers wait, which needs a second thread and a fixed order of calls.
 */
#include "base/Clock.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "base/BaseExceptions.h"
#include "base/Timeout.h"

using base::Clock;
using base::DateTime;
using base::TestClock;
using base::Time::TimeDuration;

namespace
{
const DateTime START(2026, 3, 1, 12, 0, 0, 0, DateTime::E_UTC_TIME);
}  // namespace

TEST(ClockTest, SystemClockReadsTheMachine)
{
    // Fatal on purpose: with another clock installed, the comparisons with the machine's time
    // below would mean nothing.
    ASSERT_EQ(&base::getClock(), &base::systemClock()) << "no clock installed by default";
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    const DateTime now = base::getClock().now();
    // Both sides are whole seconds read at slightly different moments, so a second may tick over
    // in between.
    EXPECT_LE(std::abs(now.get() - tv.tv_sec), 1);
    EXPECT_LE(std::abs(DateTime::getCurrent().get() - tv.tv_sec), 1);

    const Clock::MonotonicTime before = base::getClock().monotonic();
    base::getClock().sleep(TimeDuration::milliseconds(20));
    EXPECT_GE(base::getClock().monotonic() - before, std::chrono::milliseconds(20));

    // A fresh start time is needed because the 20 ms sleep above would otherwise count towards
    // this measurement.
    const Clock::MonotonicTime start = base::getClock().monotonic();
    base::getClock().sleep(TimeDuration::seconds(-5));
    base::getClock().sleep(TimeDuration::notADateTime());
    EXPECT_LT(base::getClock().monotonic() - start, std::chrono::seconds(1))
        << "negative and invalid lengths do not sleep";
}

TEST(ClockTest, ScopeInstallsForTheProcessAndRestores)
{
    TestClock outer(START);
    {
        base::ClockScope scope(outer);
        EXPECT_EQ(DateTime::getCurrent(), START) << "DateTime follows the installed clock";
        std::atomic<bool> seen{false};
        // The join ends the thread while the scope is still in force, so it can't read the
        // restored clock by mistake.
        std::thread([&] { seen = DateTime::getCurrent() == START; }).join();
        EXPECT_TRUE(seen) << "other threads read the same clock";

        const base::Timeout t = base::Timeout::absolute(START + TimeDuration::minutes(10));
        EXPECT_DOUBLE_EQ(t.remainingSeconds(), 600.0);
        // 10 minutes are 600 s; stepping 4 minutes uses up 240 of them and leaves 360.
        outer.step(TimeDuration::minutes(4));
        EXPECT_DOUBLE_EQ(t.remainingSeconds(), 360.0) << "absolute time-outs are measured on it";

        TestClock inner(START + TimeDuration::days(1));
        {
            base::ClockScope nested(inner);
            EXPECT_EQ(&base::getClock(), &inner);
        }
        EXPECT_EQ(&base::getClock(), &outer);
    }
    EXPECT_EQ(&base::getClock(), &base::systemClock());
}

TEST(ClockTest, TestClockStepsWallAndMonotonicTogether)
{
    TestClock clock(START);
    const Clock::MonotonicTime m0 = clock.monotonic();
    clock.step(TimeDuration::hours(25));
    EXPECT_EQ(clock.now(), START + TimeDuration::hours(25));
    EXPECT_EQ(clock.monotonic() - m0, std::chrono::hours(25));

    // Setting the wall time is no step: now() returns to START while the 25 hours already counted
    // stay in monotonic().
    clock.setNow(START);  // the machine's time is set back
    EXPECT_EQ(clock.now(), START);
    EXPECT_EQ(clock.monotonic() - m0, std::chrono::hours(25)) << "monotonic never goes back";

    EXPECT_THROW(clock.step(TimeDuration::seconds(-1)), base::DateTimeException);
    EXPECT_THROW(clock.step(TimeDuration::notADateTime()), base::DateTimeException);
    EXPECT_THROW(clock.setNow(DateTime::getNADT()), base::DateTimeException);
    EXPECT_EQ(clock.now(), START) << "a refused change leaves the clock as it was";
}

TEST(ClockTest, SleepStepsTheTestClockByDefault)
{
    TestClock clock(START);
    struct Case
    {
        TimeDuration length;
        TimeDuration moved;
        const char* why;
    };
    // One clock serves all cases, so each measures its move from the time just before its own
    // sleep.
    const Case cases[] = {
        {TimeDuration::seconds(90), TimeDuration::seconds(90), "a retry window passes at once"},
        {TimeDuration(), TimeDuration(), "zero"},
        {TimeDuration::seconds(-3), TimeDuration(), "negative lengths do not move time"},
        {TimeDuration::notADateTime(), TimeDuration(), "an invalid length"},
        {TimeDuration(base::Time::E_POS_INFINITY), TimeDuration(), "forever returns at once"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        const DateTime before = clock.now();
        clock.sleep(c.length);
        EXPECT_EQ(clock.now() - before, c.moved);
    }
    // Calls that moved no time are counted too: five cases, five calls.
    EXPECT_EQ(clock.sleepCalls(), 5u);
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(ClockTest, WaitingSleeperWakesOnlyWhenItsTimeHasBeenStepped)
{
    TestClock clock(START, TestClock::E_SLEEP_WAITS_FOR_STEP);
    std::atomic<bool> woke{false};
    std::thread sleeper(
        [&]
        {
            clock.sleep(TimeDuration::seconds(30));
            woke = true;
        });
    // The sleeper must be asleep before the first step. If the 29 s passed first, its deadline
    // would be START + 59 s, the two steps would reach only START + 30 s and the join would never
    // return.
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.step(TimeDuration::seconds(29));
    // 29 s is short of its deadline: whenever the sleeper re-checks, it stays.
    EXPECT_EQ(clock.sleepers(), 1u);
    EXPECT_FALSE(woke);
    clock.step(TimeDuration::seconds(1));
    // After the join the thread has stored its flag, so the check below can't run too early.
    sleeper.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(clock.sleepers(), 0u);
    EXPECT_EQ(clock.now(), START + TimeDuration::seconds(30)) << "the sleeper moved no time";

    EXPECT_FALSE(clock.waitForSleepers(1, 0.01)) << "nobody asleep";
}
