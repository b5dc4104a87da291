/*
 * Checks how maintenance windows stored as policy instances become a list of time periods. The
 * fixture writes windows with encoded schedules into a repository, asks for the periods between a
 * reference time and an end, and compares them as local-time texts, so the time zone is fixed as
 * well. Tests that need an empty repository in the middle shut the engine down, make a new one,
 * fetch its handle and run the set-up again, in that order. The joining of overlapping periods is
 * also tested alone, on plain values without a repository.
 */
#include "client-common/MaintenanceWindows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ClientCommonTestUtil.h"
#include "PolicyRepository.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"

using base::DateTime;
using base::String;
using base::Time::TimeDuration;
using base::Time::TimePeriod;
using clienttest::local;
using clienttest::text;
using namespace OrvaneKovo;

namespace
{
// Every day from the date, at the hour, for `hours` hours (local time).
std::string daily(int year, unsigned month, unsigned day, unsigned hour, unsigned hours)
{
    // The schedule counts its years from 1970, so 2026 is stored as 56. Together, type and
    // recurrence make the window return each day.
    return clienttest::scheduleToken({.hour = hour,
                                      .day = day,
                                      .month = month,
                                      .year = static_cast<unsigned>(year - 1970),
                                      .durHours = hours,
                                      .type = 2,
                                      .recurrence = 1u << 3});
}
// Once, at the date and hour, for `hours` hours.
std::string once(int year, unsigned month, unsigned day, unsigned hour, unsigned hours)
{
    // Type 1 has no recurrence, so the window opens a single time.
    return clienttest::scheduleToken({.hour = hour,
                                      .day = day,
                                      .month = month,
                                      .year = static_cast<unsigned>(year - 1970),
                                      .durHours = hours,
                                      .type = 1});
}

// Turns periods into texts so that a failed comparison shows readable times. The texts depend on
// the time zone in force when this is called.
std::vector<std::string> texts(const base::Array<TimePeriod>& ps)
{
    std::vector<std::string> out;
    for (const TimePeriod& p : ps)
    {
        out.push_back(text(p.start()) + " - " + text(p.end()));
    }
    return out;
}

// Fixture that holds the policy repository, writes windows into it and asks for the result.
class Windows : public clienttest::PolicyRepository
{
protected:
    // A member, so the zone is in force before SetUp runs and for the whole test body. The
    // expected texts are Berlin times.
    testsupport::ScopedTimeZone zone{"Europe/Berlin"};

    // Stores one window of the same type under the given id. The namespace can be changed, so that
    // a test can put the same id in two places.
    void window(const char* id, const std::string& schedules, const char* ns = POLICY)
    {
        wbem::CIMInstance w("CCM_ServiceWindow");
        TOVIKNS2::setProperty(w, "ServiceWindowID", String(id));
        TOVIKNS2::setProperty(w, "Schedules", String(schedules));
        TOVIKNS2::setProperty(w, "ServiceWindowType", base::UInt32(1));
        handle->createInstance(ns, w);
    }
    // The count comes last here so that it can be left out. Its default of 2000 is well above the
    // 731 periods of the longest test, so the range does the limiting and not the count.
    base::Array<TimePeriod> merged(const DateTime& ref, const DateTime& end,
                                   MaintenanceWindowUsage usage = E_CLIPPED_CURRENT_WINDOW,
                                   std::size_t count = 2000)
    {
        return getMergedMaintenanceWindows(handle, count, ref, end, usage);
    }
};

TEST_F(Windows, NoWindowsNoError)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    const base::LogAppenderScope scope(log);
    EXPECT_TRUE(merged(local(2026, 1, 1), local(2028, 1, 1)).empty());
    // Having no windows is an ordinary state of a client and must not be logged as a failure.
    EXPECT_FALSE(log->hasMessage("Failed", base::E_ERROR_LEVEL));
}

TEST_F(Windows, CurrentWindowWholeOrClipped)
{
    window("{D}", daily(2026, 1, 1, 2, 2));
    // 03:00 lies in the middle of the window from 02:00 to 04:00. Clipped, the first period starts
    // at 03:00; whole, it starts at 02:00. The range ends at midnight before the window of January
    // 12.
    const DateTime ref = local(2026, 1, 10, 3, 0);
    EXPECT_EQ((std::vector<std::string>{"2026-01-10 03:00:00 - 2026-01-10 04:00:00",
                                        "2026-01-11 02:00:00 - 2026-01-11 04:00:00"}),
              texts(merged(ref, local(2026, 1, 12))));
    EXPECT_EQ((std::vector<std::string>{"2026-01-10 02:00:00 - 2026-01-10 04:00:00",
                                        "2026-01-11 02:00:00 - 2026-01-11 04:00:00"}),
              texts(merged(ref, local(2026, 1, 12), E_WHOLE_CURRENT_WINDOW)));
    // Count 0: the current window alone; starting exactly at the reference time: not "current".
    EXPECT_EQ(1U, merged(ref, local(2026, 1, 12), E_CLIPPED_CURRENT_WINDOW, 0).size());
    EXPECT_EQ(std::vector<std::string>{"2026-01-11 02:00:00 - 2026-01-11 04:00:00"},
              texts(merged(local(2026, 1, 11, 2), local(2026, 1, 12))));
    // An infinite end: exactly count future occurrences.
    EXPECT_EQ(5U, getMaintenanceWindows(handle, 5, local(2026, 1, 11, 5),
                                        DateTime::getPosInfinity(), E_CLIPPED_CURRENT_WINDOW)
                      .size());
}

TEST_F(Windows, OneTimeWindowsAndDuplicates)
{
    withLocalPolicyClasses();
    window("{O}", once(2026, 3, 5, 8, 3) + daily(2026, 1, 1, 0, 1));  // only the first token counts
    // The same id and schedule in a second namespace must not give a second period. Identical
    // periods would also be joined by the merge, so the list has one entry either way.
    window("{O}", once(2026, 3, 5, 8, 3), LOCAL);
    EXPECT_EQ(std::vector<std::string>{"2026-03-05 08:00:00 - 2026-03-05 11:00:00"},
              texts(merged(local(2026, 3, 1), local(2026, 4, 1))));
    // At 09:30 the single window is under way, so its two usages differ: the first result starts
    // at the reference time, the second at 08:00.
    EXPECT_EQ(std::vector<std::string>{"2026-03-05 09:30:00 - 2026-03-05 11:00:00"},
              texts(merged(local(2026, 3, 5, 9, 30), local(2026, 4, 1))));
    EXPECT_EQ(std::vector<std::string>{"2026-03-05 08:00:00 - 2026-03-05 11:00:00"},
              texts(merged(local(2026, 3, 5, 9, 30), local(2026, 4, 1), E_WHOLE_CURRENT_WINDOW)));
}

TEST_F(Windows, ABadWindowCostsOnlyItself)
{
    // The letters Z are no hexadecimal digits, so this schedule cannot be decoded. The good window
    // must still be returned and the bad one logged as an error.
    window("{BAD}", "00000ZZZ00000000");
    window("{GOOD}", once(2026, 3, 5, 8, 3));
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    const base::LogAppenderScope scope(log);
    EXPECT_EQ(std::vector<std::string>{"2026-03-05 08:00:00 - 2026-03-05 11:00:00"},
              texts(merged(local(2026, 3, 1), local(2026, 4, 1))));
    EXPECT_TRUE(log->hasMessage("Failed to obtain maintenance window", base::E_ERROR_LEVEL));
}

TEST_F(Windows, TwoYearsOfDailyWindowsAcrossLeapDayAndClockChanges)
{
    for (const char* tz : clienttest::ZONES)
    {
        SCOPED_TRACE(tz);
        // Replaces the fixture's zone for one round, and stands before the set-up so that the
        // windows are written and read in the same zone.
        const testsupport::ScopedTimeZone inner(tz);
        // A fresh repository for each zone, without the window of the round before. The handle has
        // to be fetched again after the engine is replaced, or it would still belong to the old
        // one.
        engine->shutdown();
        engine = new wbem::CIMOMEngine();
        handle = engine.getPtr();
        PolicyRepository::SetUp();
        window("{N}", daily(2027, 1, 1, 1, 2));
        const DateTime ref = local(2027, 2, 1, 12);
        DateTime end = ref;
        // The end is 2029-02-01 12:00. The occurrences run from 2027-02-02 to 2029-02-01, both
        // included: 365 in the first year and 366 in the second make 731.
        end.addYears(2);
        const base::Array<TimePeriod> ws = merged(ref, end);
        // An ASSERT, because the lines after the loop read the entries 0 and 730.
        ASSERT_EQ(731U, ws.size());  // 2028 is a leap year
        bool leapDay = false;
        for (const TimePeriod& p : ws)
        {
            // The window keeps its local hour in summer and winter, although its distance from UTC
            // changes.
            EXPECT_EQ(1, p.start().getHour()) << text(p.start());
            // Two hours of real time, also on the nights the clocks change at 02:00.
            EXPECT_EQ(TimeDuration::hours(2), p.length()) << text(p.start());
            leapDay = leapDay || (p.start().getMonth() == 2 && p.start().getDay() == 29);
        }
        EXPECT_TRUE(leapDay);
        EXPECT_EQ("2027-02-02 01:00:00", text(ws[0].start()));
        EXPECT_EQ("2029-02-01 01:00:00", text(ws[730].start()));
    }
}

// The range asked for, [reference, end), against a window of 08:00 to 11:00:
// each cut point at the window's start or end, one second before and after.
TEST_F(Windows, TheEdgesOfTheRangeAskedFor)
{
    window("{E}", once(2026, 3, 5, 8, 3));
    const std::vector<std::string> whole{"2026-03-05 08:00:00 - 2026-03-05 11:00:00"};
    // The end of the range decides only whether a window belongs to it: with an end of 08:00:00
    // there is none, with 08:00:01 the whole window up to 11:00 is given and not cut. The
    // reference time does cut, and at 11:00:00 nothing is left.
    const struct
    {
        DateTime reference, end;
        std::vector<std::string> expected;
        const char* why;
    } cases[] = {
        {local(2026, 3, 1), local(2026, 3, 5, 7, 59, 59), {}, "the range ends before it starts"},
        {local(2026, 3, 1), local(2026, 3, 5, 8), {}, "the range ends exactly where it starts"},
        {local(2026, 3, 1), local(2026, 3, 5, 8, 0, 1), whole, "a second of it is in range"},
        {local(2026, 3, 5, 7, 59, 59), local(2026, 4, 1), whole, "a second before its start"},
        {local(2026, 3, 5, 8), local(2026, 4, 1), whole, "from its start: all of it"},
        {local(2026, 3, 5, 8, 0, 1),
         local(2026, 4, 1),
         {"2026-03-05 08:00:01 - 2026-03-05 11:00:00"},
         "a second after its start: clipped"},
        {local(2026, 3, 5, 10, 59, 59),
         local(2026, 4, 1),
         {"2026-03-05 10:59:59 - 2026-03-05 11:00:00"},
         "its last second"},
        {local(2026, 3, 5, 11), local(2026, 4, 1), {}, "from its end: nothing left"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.expected, texts(merged(c.reference, c.end)));
    }
    // A count of future occurrences taken at, one below and one above a
    // daily window's number of occurrences in the range (Mar 10, 11, 12).
    window("{DAY}", daily(2026, 1, 1, 20, 1));
    // The window of March 5 is over by then, so only the daily one counts. Its three occurrences
    // give 2, 3 and 3 periods for these counts.
    for (const std::size_t count : {2u, 3u, 4u})
    {
        SCOPED_TRACE(count);
        EXPECT_EQ(std::min<std::size_t>(count, 3),
                  getMaintenanceWindows(handle, count, local(2026, 3, 10), local(2026, 3, 13),
                                        E_CLIPPED_CURRENT_WINDOW)
                      .size());
    }
}

// Regression: the walk stepped from the end of each occurrence, so a daily
// window of 36 hours lost every other occurrence (12-hour holes where policy
// opens a window), and it stopped only at an occurrence that starts at or
// after the horizon, so a one-time window still open there gave `count`
// periods, all but one of them invalid.
TEST_F(Windows, LongWindowsAndTheHorizon)
{
    // One day and 12 hours make 36 hours, while the window returns after 24, so each occurrence
    // overlaps the next by 12 hours.
    window("{LONG}", clienttest::scheduleToken({.hour = 20,
                                                .day = 1,
                                                .month = 3,
                                                .year = 56,
                                                .durHours = 12,
                                                .durDays = 1,
                                                .type = 2,
                                                .recurrence = 1u << 3}));
    const DateTime ref = local(2026, 3, 5);
    const base::Array<TimePeriod> all =
        getMaintenanceWindows(handle, 2000, ref, local(2026, 3, 8), E_CLIPPED_CURRENT_WINDOW);
    // The one under way (from Mar 4 20:00, clipped) and Mar 5, 6 and 7 at 20:00.
    EXPECT_EQ((std::vector<std::string>{"2026-03-05 00:00:00 - 2026-03-06 08:00:00",
                                        "2026-03-05 20:00:00 - 2026-03-07 08:00:00",
                                        "2026-03-06 20:00:00 - 2026-03-08 08:00:00",
                                        "2026-03-07 20:00:00 - 2026-03-09 08:00:00"}),
              texts(all));
    // The same four periods overlap in a chain and become one, from the reference time to the end
    // of the last occurrence, which lies after the end of the range.
    EXPECT_EQ(std::vector<std::string>{"2026-03-05 00:00:00 - 2026-03-09 08:00:00"},
              texts(merged(ref, local(2026, 3, 8))));

    // Starts again with an empty repository, so that the long window does not add its periods to
    // the next result.
    engine->shutdown();
    engine = new wbem::CIMOMEngine();
    handle = engine.getPtr();
    PolicyRepository::SetUp();
    window("{OPEN}", once(2026, 3, 7, 20, 12));  // open at the horizon, Mar 8 00:00
    const base::Array<TimePeriod> open =
        getMaintenanceWindows(handle, 2000, ref, local(2026, 3, 8), E_CLIPPED_CURRENT_WINDOW);
    // One period only, although up to 2000 were allowed: the walk must end when a one-time window
    // has no next occurrence.
    EXPECT_EQ(std::vector<std::string>{"2026-03-07 20:00:00 - 2026-03-08 08:00:00"}, texts(open));
}

// Uses no fixture, as the merge works on plain values and needs neither a repository nor a zone.
TEST(PeriodMerge, Table)
{
    // A UTC time, so that no change of clocks can disturb the hour arithmetic.
    const DateTime t = clienttest::utc(2026, 1, 1, 10);
    // Gives the period between two hour offsets from 10:00, so h(0, 1) runs from 10:00 to 11:00.
    const auto h = [&](int a, int b)
    { return TimePeriod(t + TimeDuration::hours(a), t + TimeDuration::hours(b)); };
    const TimeDuration us = TimeDuration::microseconds(1);
    // The last case in steps: sorted by start it is 0-1, 0-2, 2-3, 4-6. The first two overlap and
    // give 0-2, which touches 2-3 and grows to 0-3. Between 3 and 4 there is a gap, so 4-6 stays
    // apart.
    const struct
    {
        base::Array<TimePeriod> in;
        base::Array<TimePeriod> out;
        const char* why;
    } cases[] = {
        {{}, {}, "empty"},
        {{h(0, 1)}, {h(0, 1)}, "one"},
        {{h(1, 2), h(0, 1)}, {h(0, 2)}, "touching periods join"},
        {{h(0, 1), TimePeriod(t + TimeDuration::hours(1) + us, t + TimeDuration::hours(2))},
         {h(0, 1), TimePeriod(t + TimeDuration::hours(1) + us, t + TimeDuration::hours(2))},
         "a microsecond apart stay two"},
        {{h(0, 5), h(1, 2)}, {h(0, 5)}, "inside vanishes"},
        {{h(4, 6), h(0, 1), h(2, 3), h(0, 2)}, {h(0, 3), h(4, 6)}, "unsorted with overlaps"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.out, mergeTimePeriods(c.in));
    }
    // Only the starts are compared. Equal starts give false in both directions, as std::sort
    // demands of its comparison.
    EXPECT_FALSE(startIsEarlier(h(0, 1), h(0, 2)));
    EXPECT_FALSE(startIsEarlier(h(0, 2), h(0, 1)));
    EXPECT_TRUE(startIsEarlier(h(0, 2), h(1, 2)));
}
}  // namespace
