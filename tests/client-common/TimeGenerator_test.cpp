/*
 * Checks the generators for one-time and regularly repeating dates, along with the helpers that
 * step by days and weekdays. A generator gets a length, a valid period and, if it repeats, an
 * interval; the tests question it through strict steps, snaps that accept the given moment itself,
 * and iterators over dates or whole occurrences. Results are compared as local clock times, which
 * depend on the current zone, so useZone has to run before a date is built. A query that finds no
 * entry gives NADT.
 */
#include "client-common/TimeGenerator.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "ClientCommonTestUtil.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "client-common/OneshotTimeGenerator.h"
#include "client-common/SimpleIncrementalTimeGenerator.h"
#include "tovikcommon/KovoLibraryException.h"

using base::DateTime;
using base::Time::TimeDuration;
using base::Time::TimePeriod;
using clienttest::local;
using clienttest::text;
using namespace OrvaneKovo;

namespace
{
// As the end of a period it means that the generator has no last date.
const DateTime INF = DateTime::getPosInfinity();
const DateTime NADT = DateTime::getNADT();

// Takes start and repeat first because most tests need no more; the constructor wants length,
// period, repeat. The default length of zero makes entries mere points in time.
IncrementalTimeGeneratorRef interval(const DateTime& start, const TimeDuration& repeat,
                                     const DateTime& end = DateTime::getPosInfinity(),
                                     const TimeDuration& length = TimeDuration())
{
    return IncrementalTimeGeneratorRef(
        new SimpleIncrementalTimeGenerator(length, TimePeriod(start, end), repeat));
}

// The first n entries from d, as local texts.
std::vector<std::string> entries(const IncrementalTimeGeneratorRef& g, const DateTime& d, int n)
{
    std::vector<std::string> out;
    // A generator without an end never reaches end(), so the limit n is what stops the loop there.
    for (auto it = g->iteratorAt(d); it != g->end() && int(out.size()) < n; ++it)
    {
        out.push_back(text(*it));
    }
    return out;
}
}  // namespace

using TimeGenerator = clienttest::ZoneTest;

// Once triggered, the generator has one entry, the trigger date, wherever in the period the
// question starts.
TEST_F(TimeGenerator, OneshotTriggeredHasOnlyItsTriggerDate)
{
    useZone("Europe/Berlin");
    const DateTime start = local(2026, 3, 1, 8);
    const DateTime t = local(2026, 3, 29, 3, 30);  // just after the spring change
    IncrementalTimeGeneratorRef g(
        new OneshotTimeGenerator(TimeDuration::seconds(1), TimePeriod(start, INF)));
    EXPECT_TRUE(g->repeats() == false);
    g->setTriggerDate(t);
    g->setTriggerDate(t + TimeDuration::hours(5));  // the first real date stays
    g->setTriggerDate(NADT);

    // nextAfter and nextBefore are strict: asked at t itself they find nothing. The snaps below
    // accept t.
    EXPECT_EQ(g->nextAfter(t - TimeDuration::seconds(1)), t);
    EXPECT_EQ(g->nextAfter(t), NADT);
    EXPECT_EQ(g->nextBefore(t + TimeDuration::seconds(1)), t);
    EXPECT_EQ(g->nextBefore(t), NADT);
    EXPECT_EQ(g->snapToNextGeneratorEntry(t), t);
    EXPECT_EQ(g->snapToPreviousGeneratorEntry(t), t);
    // From before the period the snap goes to the trigger date and not to the start of the period.
    EXPECT_EQ(g->snapToNextGeneratorEntry(start - TimeDuration::hours(1)), t);
    EXPECT_EQ(entries(g, start, 5), std::vector<std::string>{"2026-03-29 03:30:00"});
    EXPECT_EQ(g->getDescription(), "Once on " + t.toString() + " for 00:00:01");
}

// Without a trigger date every moment of the period is a possible entry, so a snap inside it
// returns the moment asked for.
TEST_F(TimeGenerator, OneshotUntriggeredIsDueAtAnyMomentOfItsPeriod)
{
    useZone("America/New_York");
    const DateTime s = local(2026, 5, 4, 9);
    IncrementalTimeGeneratorRef g(
        new OneshotTimeGenerator(TimeDuration::hours(1), TimePeriod(s, INF)));
    EXPECT_EQ(g->snapToNextGeneratorEntry(s - TimeDuration::hours(1)), s);
    EXPECT_EQ(g->snapToNextGeneratorEntry(s + TimeDuration::hours(1)), s + TimeDuration::hours(1));
    // The next entry is one microsecond on.
    EXPECT_EQ(g->nextAfter(s), s + TimeDuration::microseconds(1));
    // Backwards the answer is the start of the period, here three hours earlier, and not the
    // microsecond before.
    EXPECT_EQ(g->nextBefore(s + TimeDuration::hours(3)), s);
    EXPECT_EQ(g->getDescription(),
              "Once between " + TimePeriod(s, INF).toString() + " for 01:00:00");
}

// Snaps and strict steps at the edges of the valid period, with the messages
// that say why nothing was found.
TEST_F(TimeGenerator, SnapsRespectTheValidPeriod)
{
    useZone("Europe/Berlin");
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope(log);

    // Entries fall on 10:00, 12:00, 14:00 and 16:00, the last of them exactly on the end.
    const DateTime s = local(2026, 1, 10, 10);
    const DateTime end = local(2026, 1, 10, 16);  // an entry falls exactly on the end
    IncrementalTimeGeneratorRef g = interval(s, TimeDuration::hours(2), end);

    EXPECT_EQ(g->snapToNextGeneratorEntry(s - TimeDuration::hours(5)), s);
    EXPECT_EQ(g->snapToPreviousGeneratorEntry(s - TimeDuration::seconds(1)), NADT);
    EXPECT_TRUE(log->hasMessage("is before the valid period", base::E_DEBUG3_LEVEL));
    // Going forwards, the end no longer belongs to the period, even though an entry falls on it.
    EXPECT_EQ(g->snapToNextGeneratorEntry(end), NADT);
    EXPECT_TRUE(log->hasMessage("is after the valid period", base::E_DEBUG3_LEVEL));
    // 15:00 snaps forwards to 16:00, which is the end: not returned.
    EXPECT_EQ(g->snapToNextGeneratorEntry(local(2026, 1, 10, 15)), NADT);
    EXPECT_TRUE(log->hasMessage("is after the valid period.", base::E_DEBUG3_LEVEL));
    // Backwards, the entry on the end is found.
    EXPECT_EQ(g->snapToPreviousGeneratorEntry(end + TimeDuration::hours(3)), end);

    EXPECT_EQ(g->nextAfter(s), local(2026, 1, 10, 12));
    EXPECT_EQ(g->nextBefore(local(2026, 1, 10, 12)), s);
    EXPECT_EQ(g->nextBefore(s), NADT);
    // Iteration starts at the first entry even from negative infinity. It stops after 14:00,
    // although ten are allowed, because 16:00 is the end.
    EXPECT_EQ(entries(g, DateTime::getNegInfinity(), 10),
              (std::vector<std::string>{"2026-01-10 10:00:00", "2026-01-10 12:00:00",
                                        "2026-01-10 14:00:00"}));
    // A special time that passes the period checks gives no entry.
    IncrementalTimeGeneratorRef open = interval(s, TimeDuration::hours(2));
    EXPECT_EQ(open->snapToPreviousGeneratorEntry(INF), NADT);
}

TEST_F(TimeGenerator, OccurrencesSkipWhatFallsInsideAndEndAtThePeriodEnd)
{
    useZone("Europe/Berlin");
    const DateTime s = local(2026, 6, 1, 8);
    const DateTime end = local(2026, 6, 1, 14, 30);
    // Entries every 2 hours, each open for 3: stepping an occurrence skips the
    // entry that falls inside it.
    IncrementalTimeGeneratorRef g =
        interval(s, TimeDuration::hours(2), end, TimeDuration::hours(3));
    std::vector<std::string> got;
    for (auto it = g->beginPeriod(); it != g->endPeriod(); ++it)
    {
        // The first occurrence runs from 8:00 to 11:00 and covers the 10:00 entry, so the next
        // starts at 12:00. That one would last until 15:00 but is cut at the period's end, 14:30.
        got.push_back(text(it->start()) + " - " + text(it->end()));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"2026-06-01 08:00:00 - 2026-06-01 11:00:00",
                                             "2026-06-01 12:00:00 - 2026-06-01 14:30:00"}));
    // The occurrence of 12:00 is still open at 13:00 and yet counts as the one before: what
    // matters is where it starts.
    const TimePeriod before =
        g->nextBefore(TimePeriod(local(2026, 6, 1, 13), local(2026, 6, 1, 13)));
    EXPECT_EQ(before, TimePeriod(local(2026, 6, 1, 12), local(2026, 6, 1, 14, 30)));
    // At 9:00 the occurrence from 8:00 is still open, but the iterator begins with the next start.
    EXPECT_EQ(g->periodIteratorAt(local(2026, 6, 1, 9))->start(), local(2026, 6, 1, 10));
    // The 14:00 entry lies inside the last occurrence and 16:00 lies past the end, so nothing
    // follows.
    EXPECT_TRUE(Time::isInvalid(g->nextAfter(TimePeriod(local(2026, 6, 1, 12), end)).start()));
}

// Daily entries keep their wall-clock time over both changes in both zones;
// sub-day repeats step exact hours, so their clock time moves.
TEST_F(TimeGenerator, IntervalsAcrossDaylightSavingChanges)
{
    struct Case
    {
        const char* zone;
        // A function and not a finished date: local() uses the zone in force when it is called,
        // and the table is filled before any case sets its zone.
        DateTime (*start)();
        TimeDuration repeat;
        std::vector<std::string> expected;
        const char* why;
    };
    // Dates are built inside each case, after the zone is set.
    const std::vector<Case> cases = {
        {"Europe/Berlin",
         [] { return local(2026, 3, 27, 10); },
         TimeDuration::hours(24),
         {"2026-03-27 10:00:00", "2026-03-28 10:00:00", "2026-03-29 10:00:00",
          "2026-03-30 10:00:00"},
         "spring forward on 29 March: 10:00 stays 10:00"},
        {"Europe/Berlin",
         [] { return local(2026, 10, 24, 10); },
         TimeDuration::hours(48),
         {"2026-10-24 10:00:00", "2026-10-26 10:00:00", "2026-10-28 10:00:00"},
         "fall back on 25 October inside a two-day step"},
        {"America/New_York",
         [] { return local(2026, 3, 7, 2, 30); },
         TimeDuration::hours(24),
         {"2026-03-07 02:30:00", "2026-03-08 03:30:00", "2026-03-09 02:30:00"},
         "02:30 does not exist on 8 March: moved by the gap, back the day after"},
        {"America/New_York",
         [] { return local(2026, 10, 31, 23); },
         TimeDuration::hours(24),
         {"2026-10-31 23:00:00", "2026-11-01 23:00:00", "2026-11-02 23:00:00"},
         "fall back on 1 November"},
        {"America/New_York",
         [] { return local(2026, 3, 7, 22, 30); },
         TimeDuration::minutes(90),
         {"2026-03-07 22:30:00", "2026-03-08 00:00:00", "2026-03-08 01:30:00",
          "2026-03-08 04:00:00", "2026-03-08 05:30:00"},
         "90 minutes: exact steps, the clock jumps over the missing hour"},
        {"Europe/Berlin",
         [] { return local(2028, 2, 28, 6); },
         TimeDuration::hours(24),
         {"2028-02-28 06:00:00", "2028-02-29 06:00:00", "2028-03-01 06:00:00"},
         "leap day"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        useZone(c.zone);
        // Must come after useZone, or the start would be read in the previous case's zone.
        const DateTime start = c.start();
        IncrementalTimeGeneratorRef g = interval(start, c.repeat);
        // Starting an hour early shows that the first entry is the start itself. In the 90-minute
        // case, 01:30 is followed by 04:00, since the clock leaves out the hour from 2:00 to 3:00.
        EXPECT_EQ(entries(g, start - TimeDuration::hours(1), int(c.expected.size())), c.expected);
        // Each entry is its own snap both ways, and the backward steps walk
        // the same entries in reverse.
        std::vector<std::string> back;
        DateTime last = g->snapToNextGeneratorEntry(start);
        // Walks forward to the last expected entry, one step fewer than there are entries.
        for (std::size_t i = 1; i < c.expected.size(); ++i) last = g->nextAfter(last);
        EXPECT_EQ(g->snapToPreviousGeneratorEntry(last), last);
        // Stepping back from the first entry gives NADT, a special time, which ends the loop.
        for (DateTime t = last; !t.isSpecial(); t = g->nextBefore(t))
            back.insert(back.begin(), text(t));
        // In the 02:30 case the way back runs 02:30, 03:30, 02:30: the moved time of 8 March must
        // not be carried on to the 7th.
        EXPECT_EQ(back, c.expected);
    }
}

TEST_F(TimeGenerator, IntervalDescriptionsAndRefusedRepeats)
{
    useZone("Europe/Berlin");
    const DateTime s = local(2026, 1, 5, 10);
    const TimePeriod p(s, INF);
    // 48 hours are whole days, so the text counts days and names the clock time of the entries. 36
    // hours are not; their entries have no fixed clock time, and the text gives the plain
    // duration.
    EXPECT_EQ(interval(s, TimeDuration::hours(48))->getDescription(),
              "simple repeat every 2 days between " + p.toString() + " for 00:00:00 at 10:00:00");
    EXPECT_EQ(interval(s, TimeDuration::hours(36))->getDescription(),
              "simple repeat every 36:00:00 between " + p.toString() + " for 00:00:00");
    // A zero repeat would divide by zero; a negative one means nothing.
    for (const TimeDuration& bad :
         {TimeDuration(), TimeDuration::minutes(-15), TimeDuration::notADateTime()})
    {
        SCOPED_TRACE(bad.toString());
        // The refusal comes when the generator is made, before anything can be asked of it.
        EXPECT_THROW(interval(s, bad), TOVIKNS2::KovoLibraryException);
    }
    try
    {
        // A second look at the zero repeat, this time for the text and the error code of the
        // exception.
        interval(s, TimeDuration());
    }
    catch (const TOVIKNS2::KovoLibraryException& e)
    {
        EXPECT_STREQ(e.getMessage(), "Repeat interval for simple generator is invalid: 00:00:00");
        EXPECT_EQ(e.getErrorCode(), -1);
    }
}

TEST_F(TimeGenerator, DayStepping)
{
    for (const char* zone : clienttest::ZONES)
    {
        SCOPED_TRACE(zone);
        useZone(zone);
        const DateTime tue = local(2026, 3, 3, 7, 15);  // a Tuesday
        // The given day counts if it is already the wanted weekday, so the result can be the date
        // passed in.
        EXPECT_EQ(weekdayAfter(tue, E_TUESDAY), tue);
        // Six days on, the clock still shows 07:15, also in a zone that changes its clocks on 8
        // March.
        EXPECT_EQ(text(weekdayAfter(tue, E_MONDAY)), "2026-03-09 07:15:00");
        EXPECT_EQ(text(weekdayBefore(tue, E_WEDNESDAY)), "2026-02-25 07:15:00");
        // This week spans Berlin's change on 29 March; the step back from 5 November spans New
        // York's on the 1st.
        EXPECT_EQ(text(oneWeekAfter(local(2026, 3, 26, 7, 15))), "2026-04-02 07:15:00");
        // 2026 has no 29 February, so 1 March steps back to the 28th; in 2028 the 28th is followed
        // by the 29th.
        EXPECT_EQ(text(oneDayBefore(local(2026, 3, 1, 7, 15))), "2026-02-28 07:15:00");
        EXPECT_EQ(text(oneDayAfter(local(2028, 2, 28, 23, 59))), "2028-02-29 23:59:00");
        EXPECT_EQ(text(oneWeekBefore(local(2026, 11, 5, 1, 30))), "2026-10-29 01:30:00");
        // A weekday that is none (a malformed token's day 0 gives -1) finds
        // no date at all rather than a wrong one.
        EXPECT_EQ(weekdayAfter(tue, -1), NADT);
        EXPECT_EQ(weekdayBefore(tue, 7), NADT);
    }
    std::ostringstream names;
    // A value outside the week prints nothing, so the bar follows Saturday directly.
    names << E_SUNDAY << E_SATURDAY << static_cast<Weekdays>(7) << "|";
    EXPECT_EQ(names.str(), "SundaySaturday|");
}
