// The occurrence length of schedule tokens with each duration field alone,
// together and at its largest value: days count whole 24 hours also when
// the token gives neither hours nor minutes; only a token with none of the
// three lasts one microsecond.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ClientCommonTestUtil.h"
#include "client-common/SMS_ScheduleToken.h"

namespace schedule_token_durations
{
// A once token (type 1) starting 2026-03-07 10:00 UTC with the duration.
std::string onceToken(base::UInt32 days, base::UInt32 hours, base::UInt32 minutes)
{
    const base::UInt32 w1 = 10u << 21 | 7u << 16 | 3u << 12 | 56u << 6 | minutes;
    const base::UInt32 w2 = hours << 27 | days << 22 | 1u << 19 | 1u;
    char buf[17];
    std::snprintf(buf, sizeof buf, "%08X%08X", w1, w2);
    return buf;
}
}  // namespace schedule_token_durations

TEST(ScheduleTokenDurations, EachDurationFieldAloneTogetherAndAtItsLargest)
{
    using base::Time::TimeDuration;
    using base::Time::TimePeriod;
    struct Case
    {
        base::UInt32 days, hours, minutes;
        TimeDuration length;
    } cases[] = {
        {2, 0, 0, TimeDuration::hours(48)},       {1, 0, 0, TimeDuration::hours(24)},
        {0, 5, 0, TimeDuration::hours(5)},        {0, 0, 45, TimeDuration::minutes(45)},
        {3, 2, 0, TimeDuration::hours(74)},       {31, 31, 63, TimeDuration(31 * 24 + 31, 63, 0)},
        {0, 0, 0, TimeDuration::microseconds(1)},
    };
    const base::DateTime start = clienttest::utc(2026, 3, 7, 10);
    for (const Case& c : cases)
    {
        const std::string token = schedule_token_durations::onceToken(c.days, c.hours, c.minutes);
        SCOPED_TRACE(token);
        const OrvaneKovo::IncrementalTimeGeneratorRef g = OrvaneKovo::createGeneratorFromString(
            token.c_str(), 0, TimeDuration(), OrvaneKovo::E_ONESHOT_VALID_FOR_DURATION);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->getOccurrenceLength(), c.length);
        EXPECT_EQ(g->getValidPeriod(), TimePeriod(start, start + c.length));
    }
}
