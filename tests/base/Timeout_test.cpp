/*
 * Pins down how Timeout treats relative, absolute and infinite limits, and how TimeoutTimer turns
 * them into a running countdown. The timer compares against the time it last sampled, so a caller
 * has to call loop() before expired() can change, and start() begins the full length again.
 */
#include "base/Timeout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "base/TimeoutTimer.h"

using base::DateTime;
using base::Timeout;
using base::TimeoutTimer;
using base::Time::TimeDuration;

TEST(TimeoutTest, KindsAndRemainingTime)
{
    EXPECT_TRUE(Timeout::infinite.isInfinite());
    EXPECT_TRUE(Timeout().isInfinite());
    EXPECT_TRUE(std::isinf(Timeout::infinite.remainingSeconds()));

    const Timeout r = Timeout::relative(2.5);
    EXPECT_EQ(r.getType(), Timeout::E_RELATIVE);
    EXPECT_DOUBLE_EQ(r.getRelative(), 2.5);
    EXPECT_DOUBLE_EQ(r.remainingSeconds(), 2.5);
    EXPECT_DOUBLE_EQ(Timeout::relative(-3).getRelative(), 0.0) << "negative waits are zero";
    EXPECT_TRUE(Timeout::relative(HUGE_VAL).isInfinite());

    const Timeout a = Timeout::absolute(DateTime::getCurrent() + TimeDuration::seconds(100));
    EXPECT_EQ(a.getType(), Timeout::E_ABSOLUTE);
    EXPECT_GT(a.remainingSeconds(), 98.0);
    // The rest is measured from a slightly later now, so it falls just short of 100; the lower
    // bound leaves two seconds for a slow machine.
    EXPECT_LE(a.remainingSeconds(), 100.0);
    EXPECT_LT(Timeout::absolute(DateTime(std::time_t(0))).remainingSeconds(), 0.0);
    EXPECT_TRUE(Timeout::absolute(DateTime::getPosInfinity()).isInfinite());
    EXPECT_LT(Timeout::absolute(DateTime::getNADT()).remainingSeconds(), 0.0)
        << "an invalid time is past";
}

TEST(TimeoutTimerTest, ExpiresAfterItsLength)
{
    TimeoutTimer t(Timeout::relative(0.05));
    EXPECT_FALSE(t.expired());
    EXPECT_GT(t.asIntMs(), 0);
    EXPECT_LE(t.asIntMs(), 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_FALSE(t.expired()) << "expired() looks at the last loop()";
    t.loop();
    EXPECT_TRUE(t.expired());
    EXPECT_EQ(t.asIntMs(), 0);
    EXPECT_DOUBLE_EQ(t.asRelativeTimeout().getRelative(), 0.0);
    t.start();
    EXPECT_FALSE(t.expired());

    TimeoutTimer never(Timeout::infinite);
    never.loop();
    EXPECT_FALSE(never.expired());
    // -1 means no limit, which keeps it apart from the 0 of an expired timer.
    EXPECT_EQ(never.asIntMs(), -1);
    EXPECT_TRUE(never.asRelativeTimeout().isInfinite());

    TimeoutTimer past(Timeout::absolute(DateTime::getCurrent() - TimeDuration::seconds(1)));
    // Already expired without a loop(), because the limit had passed when the timer was built.
    EXPECT_TRUE(past.expired());
}
