/*
 * Checks how schedule tokens of 16 hex digits are decoded into time generators, and which tokens
 * are refused. Most tests describe a token as field values, pack them into text, decode that and
 * compare the generator's kind, valid period, length and first entries. Ready-made tokens in the
 * first test pin the bit layout independently of the packing helper. A token's start is in local
 * time unless its lowest bit is set, so the zone must be chosen before tokens are decoded and
 * expected local times are computed.
 */
#include "client-common/SMS_ScheduleToken.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "ClientCommonTestUtil.h"
#include "client-common/MonthlyByDayIncrementalTimeGenerator.h"
#include "client-common/MonthlyByWeekdayIncrementalTimeGenerator.h"
#include "client-common/OffsetTimeGenerator.h"
#include "client-common/OneshotTimeGenerator.h"
#include "client-common/SimpleIncrementalTimeGenerator.h"
#include "client-common/WeeklyIncrementalTimeGenerator.h"
#include "tovikcommon/KovoLibraryException.h"

using base::DateTime;
using base::UInt32;
using base::Time::TimeDuration;
using base::Time::TimePeriod;
using clienttest::local;
using clienttest::text;
using clienttest::utc;
using namespace OrvaneKovo;

namespace
{
// End of the valid period for schedules that never run out.
const DateTime INF = DateTime::getPosInfinity();

// A token from its fields, laid out as the site writes them.
struct Fields
{
    // A field left at 0 is a value too: with day, month and year all 0, the start is read as 1
    // January 1990.
    UInt32 minute = 0, hour = 0, day = 0, month = 0, year = 0;  // year: minus 1970
    UInt32 durMinutes = 0, durHours = 0, durDays = 0;
    // The layout of these bits depends on the type, so the caller shifts the parts into place.
    // Type 2 has days from bit 3, hours from bit 8 and minutes from bit 13; type 3 has weeks from
    // bit 13 and the weekday from bit 16.
    UInt32 type = 0, recurrence = 0;  // recurrence: bits 18-3 of the second word, in place
    bool gmt = false;
};

std::string token(const Fields& f)
{
    // From the top the widths are 6, 5, 5, 4, 6 and 6 bits. 79213A00 thus splits into minute 30,
    // hour 9, day 1, month 3, year 40 (2010) and 0 duration minutes. Nothing is masked, so a value
    // wider than its field would spill into the one above.
    const UInt32 w1 =
        f.minute << 26 | f.hour << 21 | f.day << 16 | f.month << 12 | f.year << 6 | f.durMinutes;
    // 101A2000 splits into 2 duration hours, 0 days, type 3 and, in the recurrence bits, weekday 2
    // (Monday) and an interval of 1 week. Bit 0 is clear, so the start is local time.
    const UInt32 w2 =
        f.durHours << 27 | f.durDays << 22 | f.type << 19 | f.recurrence | (f.gmt ? 1u : 0u);
    // Sixteen digits and the final NUL. The zero padding is needed because fields are found by
    // position: without it a first word of 3B would shorten the token.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%08X%08X", w1, w2);
    return buf;
}

IncrementalTimeGeneratorRef decode(const std::string& t,
                                   OneshotType type = E_ONESHOT_VALID_FROM_START,
                                   const TimeDuration& delay = TimeDuration())
{
    // Decodes one token without a delay unless told otherwise. The result is a null reference for
    // types that have no generator.
    return createGeneratorFromString(t.c_str(), 0, delay, type);
}

std::vector<std::string> entries(const IncrementalTimeGeneratorRef& g, int n)
{
    std::vector<std::string> out;
    // The limit n ends the loop for schedules whose valid period is open, where end() is not
    // reached in practice.
    for (auto it = g->begin(); it != g->end() && int(out.size()) < n; ++it)
        out.push_back(text(*it));
    return out;
}
}  // namespace

using ScheduleTokens = clienttest::ZoneTest;

TEST_F(ScheduleTokens, TheSitesExampleTokens)
{
    for (const char* zone : clienttest::ZONES)
    {
        SCOPED_TRACE(zone);
        useZone(zone);
        // The compatibility window: every 24 hours for 23:59 from 1 January
        // 1990 (year raised to 1990, day and month 0 read as 1), local time.
        IncrementalTimeGeneratorRef w = decode("0000003BB8101800", E_ONESHOT_VALID_FOR_DURATION);
        // The cast gives null for another kind of generator, which is how the tests find out what
        // was made. In this token 3B is 59 duration minutes, and B8101800 holds 23 duration hours,
        // type 2 and an interval of 24 hours.
        auto simple = w.cast_to<SimpleIncrementalTimeGenerator>();
        ASSERT_TRUE(simple);
        EXPECT_EQ(simple->getRepeat(), TimeDuration::hours(24));
        EXPECT_EQ(w->getOccurrenceLength(), TimeDuration(23, 59, 0));
        EXPECT_EQ(w->getValidPeriod(), TimePeriod(local(1990, 1, 1), INF));
        // In Berlin this day has only 23 hours. The next entry is local midnight all the same, so
        // a repeat of 24 hours follows the clock on the wall rather than elapsed time.
        EXPECT_EQ(text(w->snapToNextGeneratorEntry(local(2026, 3, 29, 0, 1))),
                  "2026-03-30 00:00:00");

        // Weekly: 1 March 2010 09:30 local, 2 hours, every week on Monday.
        IncrementalTimeGeneratorRef m = decode("79213A00101A2000");
        ASSERT_TRUE(m.cast_to<WeeklyIncrementalTimeGenerator>());
        EXPECT_EQ(m->getOccurrenceLength(), TimeDuration::hours(2));
        EXPECT_EQ(m->getValidPeriod().start(), local(2010, 3, 1, 9, 30));
        EXPECT_EQ(entries(m, 3),
                  (std::vector<std::string>{"2010-03-01 09:30:00", "2010-03-08 09:30:00",
                                            "2010-03-15 09:30:00"}));
        EXPECT_NE(m->getDescription().indexOf("on Monday"), base::String::npos);

        // Monthly on the last Friday, 1 June 2012 22:00 UTC, 1:30 long.
        IncrementalTimeGeneratorRef f = decode("02c16a9e08261001");  // lower case alike
        // The first word gives 22:00 on 1 June, year 42 (2012), and 30 minutes. The second gives 1
        // hour, type 4, weekday 6 (Friday), an interval of 1 month and week field 0, which means
        // the last one in the month. Its lowest bit marks UTC.
        ASSERT_TRUE(f.cast_to<MonthlyByWeekdayIncrementalTimeGenerator>());
        EXPECT_EQ(f->getValidPeriod().start(), utc(2012, 6, 1, 22));
        EXPECT_EQ(f->getOccurrenceLength(), TimeDuration::minutes(90));
        EXPECT_NE(f->getDescription().indexOf("on the last Friday"), base::String::npos);
        // The time of day is the start's local one: 00:00 in Berlin (the start
        // is 2 June there), 18:00 in New York.
        const DateTime first = f->snapToNextGeneratorEntry(utc(2012, 6, 1));
        EXPECT_EQ(first.getDayOfWeek(), E_FRIDAY);
        EXPECT_EQ(text(first), std::string(zone) == "Europe/Berlin" ? "2012-06-29 00:00:00"
                                                                    : "2012-06-29 18:00:00");
    }
}

TEST_F(ScheduleTokens, FieldDecoding)
{
    useZone("Europe/Berlin");
    struct Case
    {
        Fields f;
        OneshotType type;
        // Functions rather than values, so that the expected local times are computed at the
        // comparison, under the zone that is set by then.
        DateTime (*start)();
        TimePeriod (*valid)();
        TimeDuration length;
        const char* why;
    };
    // Years count from 1970, and a result below 1990 is raised: 19 gives 1989 and becomes 1990,
    // while 21 stays 1991. The second and third rows use the same token and differ only in the
    // one-shot type, which moves the end of the valid period from one hour after the start to
    // infinity.
    const Case cases[] = {
        {{.minute = 5, .hour = 7, .day = 2, .month = 3, .year = 19, .type = 1},
         E_ONESHOT_VALID_FROM_START,
         [] { return local(1990, 3, 2, 7, 5); },
         [] { return TimePeriod(local(1990, 3, 2, 7, 5), INF); },
         TimeDuration::microseconds(1),
         "year 19 is raised to 1990; no duration is one microsecond"},
        {{.day = 4, .month = 5, .year = 21, .durHours = 1, .type = 1},
         E_ONESHOT_VALID_FOR_DURATION,
         [] { return local(1991, 5, 4); },
         [] { return TimePeriod(local(1991, 5, 4), local(1991, 5, 4, 1)); },
         TimeDuration::hours(1),
         "year 21 is 1991; a one-shot valid for its duration"},
        {{.day = 4, .month = 5, .year = 21, .durHours = 1, .type = 1},
         E_ONESHOT_VALID_FROM_START,
         [] { return local(1991, 5, 4); },
         [] { return TimePeriod(local(1991, 5, 4), INF); },
         TimeDuration::hours(1),
         "the same one-shot valid from its start"},
        {{.day = 31,
          .month = 12,
          .year = 63,
          .durMinutes = 10,
          .durDays = 2,
          .type = 1,
          .gmt = true},
         OneshotType(7),
         [] { return utc(2033, 12, 31); },
         [] { return TimePeriod(utc(2033, 12, 31), INF); },
         TimeDuration(48, 10, 0),
         "year 63 is 2033, UTC; days count 24 hours; an unknown type acts as 0"},
        {{.year = 0, .type = 5, .recurrence = 0u << 14 | 2u << 10},
         E_ONESHOT_VALID_FROM_START,
         [] { return local(1990, 1, 1); },
         [] { return TimePeriod(local(1990, 1, 1), INF); },
         TimeDuration::microseconds(1),
         "day field 0 is the last day of the month"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        IncrementalTimeGeneratorRef g = decode(token(c.f), c.type);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->getValidPeriod(), c.valid());
        EXPECT_EQ(g->getValidPeriod().start(), c.start());
        EXPECT_EQ(g->getOccurrenceLength(), c.length);
    }
    // Day 0 as last day: entries on 31 January, then 31 March (every 2 months).
    IncrementalTimeGeneratorRef last = decode(token(cases[4].f));
    // The start is 1 January but the first entry is the 31st, since day field 0 chooses the last
    // day and not the start's own. The token comes from cases[4], so a row inserted before that
    // one would change what is tested here.
    EXPECT_EQ(entries(last, 2),
              (std::vector<std::string>{"1990-01-31 00:00:00", "1990-03-31 00:00:00"}));
}

TEST_F(ScheduleTokens, KindsWithoutGeneratorDelaysAndSeveralTokens)
{
    useZone("America/New_York");
    const std::string daily = "0000003BB8101800";
    for (UInt32 type : {0u, 6u, 7u})
    {
        SCOPED_TRACE(type);
        const std::string t = token({.year = 40, .type = type});
        // No generator means a null reference, even with a positive delay: the delay must not
        // produce a wrapper around nothing.
        EXPECT_FALSE(decode(t, E_ONESHOT_VALID_FROM_START, TimeDuration::minutes(5)));
        // Such a token contributes nothing; the others still count.
        EXPECT_EQ(createGeneratorsFromString((t + daily).c_str(), 0, TimeDuration(),
                                             E_ONESHOT_VALID_FROM_START)
                      .size(),
                  1u);
    }
    // A positive delay wraps every generator made.
    const std::string weekly = "79213A00101A2000";
    auto both = createGeneratorsFromString((daily + weekly).c_str(), 42, TimeDuration::minutes(30),
                                           E_ONESHOT_VALID_FROM_START);
    // The text is cut into pieces of 16 characters, and the generators come back in the order of
    // the tokens: daily first, then weekly.
    ASSERT_EQ(both.size(), 2u);
    auto o1 = both[0].cast_to<OffsetTimeGenerator>();
    auto o2 = both[1].cast_to<OffsetTimeGenerator>();
    // Stops before the null pointers would be used if one of the generators had not been wrapped.
    ASSERT_TRUE(o1 && o2);
    EXPECT_TRUE(o1->getWrapped().cast_to<SimpleIncrementalTimeGenerator>());
    EXPECT_TRUE(o2->getWrapped().cast_to<WeeklyIncrementalTimeGenerator>());
    EXPECT_EQ(o1->getMaxOffset(), TimeDuration::minutes(30));
    // A negative delay is treated like none and leaves the generator unwrapped.
    EXPECT_FALSE(decode(daily, E_ONESHOT_VALID_FROM_START, TimeDuration::minutes(-5))
                     .cast_to<OffsetTimeGenerator>());
    // Characters after the sixteenth are not read by the single form.
    EXPECT_TRUE(decode(daily + "zz").cast_to<SimpleIncrementalTimeGenerator>());
    // An empty text holds no tokens and gives an empty list without an error. Left-over characters
    // are different in this form: they begin another token, which is refused as too short.
    EXPECT_TRUE(
        createGeneratorsFromString("", 0, TimeDuration(), E_ONESHOT_VALID_FROM_START).empty());
}

// Bad tokens fail the whole call with the decoder's or the generator's
// refusal, never a generator that divides by zero or picks the wrong day.
TEST_F(ScheduleTokens, RefusedTokens)
{
    useZone("Europe/Berlin");
    struct Case
    {
        std::string text;
        const char* message;
        const char* why;
    };
    // Digits are read in pairs, so the message quotes the offending pair, or an empty text where
    // the digits have run out. Weekday fields count from 1 and are lowered by one, so 0 shows up
    // as -1. Rows about a zero interval for a monthly or weekly schedule carry a valid day or
    // weekday, so that the interval is the only reason for the refusal.
    const Case cases[] = {
        {"0000003BB81018G0", "Non-hex characters found where hex values are required: \"G0\"",
         "a letter that is not a digit"},
        {"0000003B", "Non-hex characters found where hex values are required: \"\"", "too short"},
        {"0000003BB8101800"
         "0000003BB810",
         "Non-hex characters found where hex values are required: \"\"",
         "the second of two chunks is short"},
        {token({.year = 40, .type = 2}),
         "Repeat interval for simple generator is invalid: 00:00:00", "an interval of zero"},
        {token({.year = 40, .type = 5, .recurrence = 10u << 14}),
         "Repeat interval for monthly generator is invalid: 0", "zero months by date"},
        {token({.year = 40, .type = 4, .recurrence = 2u << 16 | 1u << 9}),
         "Repeat interval for monthly generator is invalid: 0", "zero months by weekday"},
        {token({.year = 40, .type = 3, .recurrence = 0u << 16 | 1u << 13}),
         "Day of week for weekly generator is invalid: -1", "weekday field 0 would mean Saturday"},
        {token({.year = 40, .type = 4, .recurrence = 0u << 16 | 1u << 12}),
         "Day of week for monthly generator is invalid: -1", "weekday field 0, monthly"},
        {token({.year = 40, .type = 3, .recurrence = 2u << 16}),
         "Repeat interval for weekly generator is invalid: 0", "zero weeks"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        try
        {
            // The form for several tokens is used because one row needs two chunks. Its first
            // chunk is valid, yet the call throws instead of returning that generator.
            createGeneratorsFromString(c.text.c_str(), 0, TimeDuration(),
                                       E_ONESHOT_VALID_FROM_START);
            // Unlike FAIL(), this doesn't return, so the remaining rows are still checked.
            ADD_FAILURE() << "no exception";
        }
        catch (const TOVIKNS2::KovoLibraryException& e)
        {
            // Compares the characters; a plain comparison of two C strings would compare their
            // addresses.
            EXPECT_STREQ(e.getMessage(), c.message);
            EXPECT_EQ(e.getErrorCode(), -1);
        }
    }
}

// Every field of a token read at its widest value, so that a field read one
// bit narrower (or from a neighbour's bits) changes what is decoded: the start
// 31 December 2033 23:59 UTC, 31 days 31 hours 63 minutes long, and each
// kind's interval and day fields at their top values.
TEST_F(ScheduleTokens, EveryFieldAtItsWidestValue)
{
    useZone("UTC");
    // The duration fields may exceed a clock's range: 63 minutes are not refused or cut to 59 but
    // carried over, so 31 days, 31 hours and 63 minutes make 776 hours and 3 minutes.
    const Fields widest{.minute = 59,
                        .hour = 23,
                        .day = 31,
                        .month = 12,
                        .year = 63,
                        .durMinutes = 63,
                        .durHours = 31,
                        .durDays = 31,
                        .gmt = true};
    const TimeDuration length = TimeDuration::hours(31 * 24 + 31) + TimeDuration::minutes(63);
    const struct
    {
        UInt32 type, recurrence;
        // The start is itself the first entry when it fits the rule, as 31 December 2033, a
        // Saturday, does for types 3 and 5. For type 4 it doesn't: the fourth Saturday of that
        // month is the 24th, before the start. The first entry is therefore 28 January 2034, and
        // the steps of 15 months count from there to April 2035 and July 2036.
        std::vector<std::string> entries;  // the first three
        const char* why;
    } cases[] = {
        {2,
         31u << 3 | 31u << 8 | 63u << 13,
         {"2033-12-31 23:59:00", "2034-02-02 08:02:00", "2034-03-06 16:05:00"},
         "every 31 days 31 hours 63 minutes (776:03)"},
        {3,
         7u << 13 | 7u << 16,
         {"2033-12-31 23:59:00", "2034-02-18 23:59:00", "2034-04-08 23:59:00"},
         "every 7 weeks on Saturday"},
        {4,
         15u << 12 | 4u << 9 | 7u << 16,
         {"2034-01-28 23:59:00", "2035-04-28 23:59:00", "2036-07-26 23:59:00"},
         "every 15 months on the fourth Saturday"},
        {5,
         15u << 10 | 31u << 14,
         {"2033-12-31 23:59:00", "2035-03-31 23:59:00", "2036-06-30 23:59:00"},
         "every 15 months on day 31 (the last day of a shorter month)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Starts from a fresh copy for each row, so that only the type and its recurrence bits
        // differ.
        Fields f = widest;
        f.type = c.type;
        f.recurrence = c.recurrence;
        IncrementalTimeGeneratorRef g = decode(token(f));
        ASSERT_TRUE(g);
        EXPECT_EQ(g->getValidPeriod().start(), utc(2033, 12, 31, 23, 59));
        EXPECT_EQ(g->getOccurrenceLength(), length);
        EXPECT_EQ(entries(g, 3), c.entries);
        // Only the type 2 row passes this cast; the other kinds have no fixed repeat to compare.
        if (auto simple = g.cast_to<SimpleIncrementalTimeGenerator>())
        {
            EXPECT_EQ(simple->getRepeat(), TimeDuration::hours(776) + TimeDuration::minutes(3));
        }
    }
    // The local start of the same token: its hour and minute in the zone's
    // time, not UTC's.
    Fields local = widest;
    // Type 1 is a one-shot, so the recurrence bits can stay 0 without being refused. The variable
    // hides the function of the same name, which is why the comparison below spells out its
    // namespace.
    local.type = 1;
    local.gmt = false;
    // The zone changes before the token is decoded. 23:59 in New York is 04:59 UTC on the next
    // day, so a start wrongly read as UTC would be five hours off.
    useZone("America/New_York");
    EXPECT_EQ(decode(token(local))->getValidPeriod().start(),
              clienttest::local(2033, 12, 31, 23, 59));
}
