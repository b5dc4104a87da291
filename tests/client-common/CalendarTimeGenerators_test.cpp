/*
 * Checks three kinds of repeating calendar times (monthly by day, monthly by weekday, weekly)
 * through their entries, their answers for moments between entries, their description texts and
 * the arguments they refuse. Small factories build each kind over a valid period that opens at the
 * given start and never ends. The start is a local time, so a test selects its zone before it
 * builds anything. Sequences are walked forwards with the iterator and backwards with nextBefore,
 * and both walks must give the same list.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ClientCommonTestUtil.h"
#include "client-common/MonthlyByDayIncrementalTimeGenerator.h"
#include "client-common/MonthlyByWeekdayIncrementalTimeGenerator.h"
#include "client-common/WeeklyIncrementalTimeGenerator.h"
#include "tovikcommon/KovoLibraryException.h"

using base::DateTime;
using base::Time::TimeDuration;
using base::Time::TimePeriod;
using clienttest::local;
using clienttest::text;
using namespace OrvaneKovo;
using Week = MonthlyByWeekdayIncrementalTimeGenerator::WeekNumber;

namespace
{
// As the end of a valid period this leaves the sequence unbounded, so a caller has to limit how
// many entries it takes.
const DateTime INF = DateTime::getPosInfinity();
// The value the snap to a previous entry gives when there is none.
const DateTime NADT = DateTime::getNADT();

// The start sets both the opening of the period and the time of day of the entries: a start of 10
// February 06:00 with 3 months and day 10 gives 06:00 on 10 February, 10 May and so on.
IncrementalTimeGeneratorRef byDay(const DateTime& start, int months, int day)
{
    return IncrementalTimeGeneratorRef(new MonthlyByDayIncrementalTimeGenerator(
        TimeDuration::hours(1), TimePeriod(start, INF), months, day));
}

IncrementalTimeGeneratorRef byWeekday(const DateTime& start, int months, Week week, Weekdays day)
{
    return IncrementalTimeGeneratorRef(new MonthlyByWeekdayIncrementalTimeGenerator(
        TimeDuration::hours(1), TimePeriod(start, INF), months, week, day));
}

// The duration is two hours here and one in the monthly factories; it appears at the end of the
// description texts.
IncrementalTimeGeneratorRef weekly(const DateTime& start, int weeks, Weekdays day)
{
    return IncrementalTimeGeneratorRef(new WeeklyIncrementalTimeGenerator(
        TimeDuration::hours(2), TimePeriod(start, INF), weeks, day));
}

std::vector<std::string> entries(const IncrementalTimeGeneratorRef& g, int n)
{
    std::vector<std::string> out;
    // The count ends this loop, because a period without an end keeps yielding entries. Fewer than
    // n come back only if the generator runs out, which then shows as a mismatch.
    for (auto it = g->begin(); it != g->end() && int(out.size()) < n; ++it)
    {
        out.push_back(text(*it));
    }
    return out;
}

// The entries again, walked backwards from the last with nextBefore.
std::vector<std::string> entriesBackwards(const IncrementalTimeGeneratorRef& g, int n)
{
    // The period's start need not be an entry, so it is snapped first: 15 January 2024 with day 31
    // becomes 31 January.
    DateTime t = g->snapToNextGeneratorEntry(g->getValidPeriod().start());
    // The snap already gave the first entry, so n - 1 steps reach the n-th.
    for (int i = 1; i < n; ++i) t = g->nextAfter(t);
    std::vector<std::string> out;
    // The walk ends when nextBefore gives a special value, which it must do before the first
    // entry. It does not stop at n, so an extra entry ahead of the first would make the list too
    // long. Inserting at the front restores ascending order.
    for (; !t.isSpecial(); t = g->nextBefore(t)) out.insert(out.begin(), text(t));
    return out;
}
}  // namespace

using CalendarGenerators = clienttest::ZoneTest;

// Entry sequences of each generator kind, in both zones, over month ends,
// leap years and daylight-saving changes; the backward walk must give the
// same entries.
TEST_F(CalendarGenerators, EntrySequences)
{
    struct Case
    {
        // A function rather than a finished generator, because the local start time must be worked
        // out after the zone is set, once for each zone.
        IncrementalTimeGeneratorRef (*make)();
        std::vector<std::string> expected;
        const char* why;
    };
    // A day shortened by a short month must not stick: day 31 gives 29 February 2024, then 31
    // March again. Steps are calendar steps, not fixed hours: 21 October to 4 November 2026 at
    // 18:00 is 14 days but 337 hours, since both zones set their clocks back in between.
    const std::vector<Case> cases = {
        {[] { return byDay(local(2024, 1, 15, 9), 1, 31); },
         {"2024-01-31 09:00:00", "2024-02-29 09:00:00", "2024-03-31 09:00:00",
          "2024-04-30 09:00:00"},
         "day 31 in a leap year; 31 March lies after the spring change in both zones"},
        {[] { return byDay(local(2025, 1, 15, 9), 1, 31); },
         {"2025-01-31 09:00:00", "2025-02-28 09:00:00", "2025-03-31 09:00:00",
          "2025-04-30 09:00:00"},
         "day 31 in a common year"},
        {[] { return byDay(local(2026, 10, 1, 23, 30), 1, 32); },
         {"2026-10-31 23:30:00", "2026-11-30 23:30:00", "2026-12-31 23:30:00",
          "2027-01-31 23:30:00", "2027-02-28 23:30:00"},
         "day 32 is each month's last day, across the year end"},
        {[] { return byDay(local(2026, 2, 10, 6), 3, 10); },
         {"2026-02-10 06:00:00", "2026-05-10 06:00:00", "2026-08-10 06:00:00",
          "2026-11-10 06:00:00", "2027-02-10 06:00:00"},
         "every three months"},
        {[] { return byDay(local(2026, 2, 20, 6), 1, 10); },
         {"2026-03-10 06:00:00", "2026-04-10 06:00:00"},
         "the start month's day has passed: the first entry is next month's"},
        {[] { return byWeekday(local(2026, 1, 1, 20), 1, Week::E_LAST_WEEK, E_FRIDAY); },
         {"2026-01-30 20:00:00", "2026-02-27 20:00:00", "2026-03-27 20:00:00",
          "2026-04-24 20:00:00", "2026-05-29 20:00:00"},
         "last Friday: the fifth in January and May, the fourth elsewhere"},
        {[] { return byWeekday(local(2026, 1, 1, 8), 2, Week::E_SECOND_WEEK, E_TUESDAY); },
         {"2026-01-13 08:00:00", "2026-03-10 08:00:00", "2026-05-12 08:00:00"},
         "second Tuesday every two months; 10 March is after New York's change"},
        {[] { return byWeekday(local(2026, 3, 10, 8), 1, Week::E_FIRST_WEEK, E_MONDAY); },
         {"2026-04-06 08:00:00", "2026-05-04 08:00:00"},
         "the start is past March's first Monday"},
        {[] { return weekly(local(2026, 10, 15, 18), 2, E_WEDNESDAY); },
         {"2026-10-21 18:00:00", "2026-11-04 18:00:00", "2026-11-18 18:00:00"},
         "every two weeks from a Thursday: 14 calendar days apart over the autumn changes"},
        {[] { return weekly(local(2026, 3, 20, 1, 45), 1, E_SUNDAY); },
         {"2026-03-22 01:45:00", "2026-03-29 01:45:00", "2026-04-05 01:45:00"},
         "weekly on the Sunday of Berlin's spring change, before the gap"},
    };
    for (const char* zone : clienttest::ZONES)
    {
        // Has to come before c.make(), which reads the start in the current zone.
        useZone(zone);
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(zone) + ": " + c.why);
            IncrementalTimeGeneratorRef g = c.make();
            const int n = int(c.expected.size());
            EXPECT_EQ(entries(g, n), c.expected);
            EXPECT_EQ(entriesBackwards(g, n), c.expected);
        }
    }
}

TEST_F(CalendarGenerators, NextAndPreviousFromBetweenEntries)
{
    for (const char* zone : clienttest::ZONES)
    {
        SCOPED_TRACE(zone);
        useZone(zone);
        IncrementalTimeGeneratorRef q = byDay(local(2026, 2, 10, 6), 3, 10);
        // The three-month step counts from February, so 11 February skips March and April and
        // lands on 10 May.
        EXPECT_EQ(text(q->snapToNextGeneratorEntry(local(2026, 2, 11))), "2026-05-10 06:00:00");
        EXPECT_EQ(text(q->snapToNextGeneratorEntry(local(2026, 5, 9))), "2026-05-10 06:00:00");
        EXPECT_EQ(text(q->snapToPreviousGeneratorEntry(local(2026, 5, 9))), "2026-02-10 06:00:00");
        // Inside the valid period but before the first entry: no previous.
        IncrementalTimeGeneratorRef early = byDay(local(2026, 2, 1, 6), 3, 10);
        EXPECT_EQ(early->snapToPreviousGeneratorEntry(local(2026, 2, 5)), NADT);
        EXPECT_EQ(text(early->snapToNextGeneratorEntry(local(2026, 2, 5))), "2026-02-10 06:00:00");

        IncrementalTimeGeneratorRef t =
            byWeekday(local(2026, 1, 1, 8), 2, Week::E_SECOND_WEEK, E_TUESDAY);
        // January and March are the entry months here, so a moment in February finds neither
        // neighbour in its own month.
        EXPECT_EQ(text(t->snapToNextGeneratorEntry(local(2026, 2, 20))), "2026-03-10 08:00:00");
        EXPECT_EQ(text(t->snapToPreviousGeneratorEntry(local(2026, 2, 20))), "2026-01-13 08:00:00");
        // March is an entry month, but its second Tuesday is the 10th; from 5 March the previous
        // entry is therefore two months back, in January.
        EXPECT_EQ(text(t->snapToPreviousGeneratorEntry(local(2026, 3, 5))), "2026-01-13 08:00:00");

        IncrementalTimeGeneratorRef m =
            byWeekday(local(2026, 1, 1, 8), 1, Week::E_FIRST_WEEK, E_MONDAY);
        // 1 March 2026 is a Sunday, one day before that month's first Monday, so the answer comes
        // from February.
        EXPECT_EQ(text(m->snapToPreviousGeneratorEntry(local(2026, 3, 1))), "2026-02-02 08:00:00");

        IncrementalTimeGeneratorRef w = weekly(local(2026, 10, 15, 18), 2, E_WEDNESDAY);
        // The period opens on 15 October but the first Wednesday in it is the 21st, so nothing
        // precedes the 20th.
        EXPECT_EQ(w->snapToPreviousGeneratorEntry(local(2026, 10, 20)), NADT);
        // Starting on an entry itself, nextBefore gives the one before it, not the same one; the
        // backward walk relies on this to move on.
        EXPECT_EQ(text(w->nextBefore(local(2026, 11, 18, 18))), "2026-11-04 18:00:00");
    }
}

TEST_F(CalendarGenerators, DescriptionsAndOrdinals)
{
    useZone("Europe/Berlin");
    const DateTime s = local(2026, 1, 1, 9);
    // The period's text comes from TimePeriod itself, so these checks do not depend on how it
    // prints a period. The closing 01:00:00 is the duration set by the monthly factories.
    const std::string tail =
        " between " + std::string(TimePeriod(s, INF).toString().c_str()) + " for 01:00:00";
    // Day 32 reads as "last", in line with the sequences above, where it falls on the last day of
    // each month.
    const struct
    {
        int day;
        const char* ordinal;
    } ordinals[] = {{1, "first"},
                    {10, "tenth"},
                    {11, "11st"},
                    {12, "12nd"},
                    {13, "13rd"},
                    {22, "22nd"},
                    {24, "24th"},
                    {32, "last"},
                    {0,
                     "invalid number 0 for order "
                     "(non-positive)"}};
    for (const auto& o : ordinals)
    {
        SCOPED_TRACE(o.day);
        EXPECT_EQ(byDay(s, 2, o.day)->getDescription().c_str(),
                  "Repeat every 2 months on the " + std::string(o.ordinal) + " day" + tail);
    }
    EXPECT_EQ(byWeekday(s, 1, Week::E_LAST_WEEK, E_FRIDAY)->getDescription().c_str(),
              "Repeat every 1 months on the last Friday" + tail);
    // The weekly text has its own opening and a two-hour duration, so the shared tail does not fit
    // and the ending is built again.
    EXPECT_EQ(weekly(s, 3, E_MONDAY)->getDescription().c_str(),
              "weekly repeat every 3 weeks on Monday between " +
                  std::string(TimePeriod(s, INF).toString().c_str()) + " for 02:00:00");
}

// A repeat of zero would be a divisor of zero; a day of week outside the week
// would silently become another day. Both are refused when built.
TEST_F(CalendarGenerators, RefusedArguments)
{
    useZone("Europe/Berlin");
    const DateTime s = local(2026, 1, 1, 9);
    struct Case
    {
        // The result is dropped, as only the exception thrown while building matters.
        void (*make)(const DateTime&);
        const char* message;
    };
    // Each message carries the refused number, so a case also proves which argument was rejected:
    // a repeat of -2 is refused like 0, and -1 and 7 lie on either side of the week.
    const Case cases[] = {
        {[](const DateTime& d) { weekly(d, 0, E_MONDAY); },
         "Repeat interval for weekly generator is invalid: 0"},
        {[](const DateTime& d) { weekly(d, -2, E_MONDAY); },
         "Repeat interval for weekly generator is invalid: -2"},
        {[](const DateTime& d) { weekly(d, 1, static_cast<Weekdays>(-1)); },
         "Day of week for weekly generator is invalid: -1"},
        {[](const DateTime& d) { byDay(d, 0, 10); },
         "Repeat interval for monthly generator is invalid: 0"},
        {[](const DateTime& d) { byWeekday(d, 0, Week::E_FIRST_WEEK, E_MONDAY); },
         "Repeat interval for monthly generator is invalid: 0"},
        {[](const DateTime& d) { byWeekday(d, 1, Week::E_FIRST_WEEK, static_cast<Weekdays>(7)); },
         "Day of week for monthly generator is invalid: 7"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        try
        {
            c.make(s);
            // Reached only if building succeeded. An exception of another type is not caught here
            // and fails the test through the framework.
            ADD_FAILURE() << "no exception";
        }
        catch (const TOVIKNS2::KovoLibraryException& e)
        {
            EXPECT_STREQ(e.getMessage(), c.message);
            EXPECT_EQ(e.getErrorCode(), -1);
        }
    }
}
