/*
 * Covers points in time, durations and periods, including the special values not-a-date-time and
 * the two infinities. Tests that depend on local time use a fixture which switches the TZ variable
 * and puts it back, as the C library keeps the zone for the whole process. Most expectations are
 * compared as text in UTC, so a wrong offset shows as a wrong hour. Field construction carries
 * values that are out of range, whereas parsing refuses them, and the tests hold both sides of
 * that difference.
 */
#include "base/DateTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>

#include "base/BaseExceptions.h"
#include "base/Format.h"
#include "base/Time.h"

using base::DateTime;
using base::String;
using base::Time::TimeDuration;
using base::Time::TimePeriod;

namespace
{
// Runs a test in one time zone and restores the previous one.
class ZoneTest : public ::testing::Test
{
protected:
    // The C library reads TZ again on tzset, so the call has to follow every change of the
    // variable.
    void useZone(const char* tz)
    {
        setenv("TZ", tz, 1);
        tzset();
    }
    void SetUp() override
    {
        // The text is copied because a later setenv may invalidate the pointer from getenv. The
        // flag keeps an unset variable apart from one set to an empty text, since the two are
        // restored differently.
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        m_old = old ? old : "";
    }
    void TearDown() override
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    String m_old;
};

// The local-time constructor would depend on the zone of the machine; fields given here mean the
// same instant everywhere.
DateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, base::UInt32 us = 0)
{
    return DateTime(y, mo, d, h, mi, s, us, DateTime::E_UTC_TIME);
}

// The zone name is part of the text, so a comparison also catches the right hour in the wrong
// zone. UTC prints as GMT.
String iso(const DateTime& t, DateTime::ETimeOffset o = DateTime::E_LOCAL_TIME)
{
    return t.toString("%Y-%m-%d %H:%M:%S %Z", o);
}
}  // namespace

using DateTimeTest = ZoneTest;

TEST_F(DateTimeTest, DefaultIsTheEpochAndSpecialValuesHaveFixedNumbers)
{
    EXPECT_EQ(DateTime().get(), 0);
    // Zero is an ordinary time, so it can't serve as a mark for "no time".
    EXPECT_FALSE(base::Time::isSpecial(DateTime()));
    // The numbers are fixed because the casts below build special values straight from them.
    EXPECT_EQ(static_cast<int>(base::Time::E_NOT_A_DATE_TIME), 3);
    EXPECT_EQ(static_cast<int>(base::Time::E_POS_INFINITY), 2);
    EXPECT_TRUE(base::Time::isInvalid(DateTime(base::Time::ESpecialTime(3))));
    EXPECT_TRUE(base::Time::isInvalid(TimeDuration(base::Time::ESpecialTime(3))));
    EXPECT_TRUE(DateTime(base::Time::ESpecialTime(2)).isPosInfinity());
    EXPECT_TRUE(base::Time::isInfinite(DateTime::getPosInfinity()));
    // Not-a-date-time is invalid but not infinite; the two questions have separate answers.
    EXPECT_FALSE(base::Time::isInfinite(DateTime::getNADT()));
    // A special value has no seconds or hour to give, so number getters throw, while toString
    // still returns a text for it.
    EXPECT_THROW((void)DateTime::getNADT().get(), base::DateTimeException);
    EXPECT_THROW((void)DateTime::getPosInfinity().getHour(), base::DateTimeException);
    EXPECT_EQ(DateTime::getNADT().toString(), "not-a-date-time");
    EXPECT_EQ(DateTime::getPosInfinity().toString(), "+infinity");
}

TEST_F(DateTimeTest, FieldConstructionNormalises)
{
    useZone("UTC");
    struct Case
    {
        DateTime got;
        const char* expected;
        const char* why;
    };
    // Day 0 counts back from the first of the month, so 0 March is 28 February, or the 29th in a
    // leap year. In the microsecond case 2500000 is 2 s and a rest of 500000, which is checked
    // after the loop.
    const Case cases[] = {
        {utc(2026, 13, 1), "2027-01-01 00:00:00 GMT", "month 13 is January next year"},
        {utc(2026, 3, 0), "2026-02-28 00:00:00 GMT", "day 0 is the last day of the month before"},
        {utc(2024, 3, 0), "2024-02-29 00:00:00 GMT", "leap year"},
        {utc(2026, 4, 31), "2026-05-01 00:00:00 GMT", "31 April is 1 May"},
        {utc(2026, 1, 1, 23, 59, 60), "2026-01-02 00:00:00 GMT", "second 60 carries"},
        {utc(2026, 1, 1, 0, 0, 0, 2500000), "2026-01-01 00:00:02 GMT", "microseconds carry"},
        {utc(2026, 0, 1), "2025-12-01 00:00:00 GMT", "month 0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(iso(c.got, DateTime::E_UTC_TIME), c.expected);
    }
    EXPECT_EQ(utc(2026, 1, 1, 0, 0, 0, 2500000).getMicrosecond(), 500000u);
    // Carrying has limits: a year too large or too small is refused, not wrapped.
    EXPECT_THROW(utc(10000, 1, 1), base::DateTimeException);
    EXPECT_THROW(utc(1000, 1, 1), base::DateTimeException);
}

TEST_F(DateTimeTest, LocalTimeHonoursTzAcrossDaylightSavingChanges)
{
    // Each case's local time is built after switching the zone.
    const struct
    {
        const char* tz;
        int y, mo, d, h, mi;
        const char* expectedUtc;
        int minutesWest;
        const char* why;
    } cases[] = {
        {"Europe/Berlin", 2026, 3, 29, 1, 30, "2026-03-29 00:30:00 GMT", -60,
         "before spring forward"},
        {"Europe/Berlin", 2026, 3, 29, 3, 30, "2026-03-29 01:30:00 GMT", -120,
         "after spring forward"},
        {"Europe/Berlin", 2026, 10, 25, 4, 0, "2026-10-25 03:00:00 GMT", -60, "after fall back"},
        {"America/New_York", 2026, 3, 8, 1, 0, "2026-03-08 06:00:00 GMT", 300, "EST"},
        {"America/New_York", 2026, 3, 8, 3, 0, "2026-03-08 07:00:00 GMT", 240, "EDT"},
        {"America/New_York", 2026, 11, 1, 12, 0, "2026-11-01 17:00:00 GMT", 300, "after fall back"},
    };
    // The zone is switched before the time is built, because the constructor reads the fields in
    // the zone then in force. toLocal counts minutes west of UTC, so zones east of it are
    // negative: 01:30 in Berlin in winter is 00:30 UTC and gives -60, while 01:00 EST is 06:00 UTC
    // and gives 300.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        useZone(c.tz);
        DateTime t(c.y, c.mo, c.d, c.h, c.mi);
        EXPECT_EQ(iso(t, DateTime::E_UTC_TIME), c.expectedUtc);
        EXPECT_EQ(t.getHour(), c.h);
        EXPECT_EQ(t.getDay(), c.d);
        EXPECT_EQ(t.toLocal(), c.minutesWest);
    }
    useZone("Europe/Berlin");
    // Clocks in Berlin jump from 02:00 to 03:00 that night, so 02:30 does not exist. Read with the
    // winter offset it is 01:30 UTC, which the wall shows as 03:30 CEST.
    EXPECT_EQ(iso(DateTime(2026, 3, 29, 2, 30)), "2026-03-29 03:30:00 CEST") << "gap moves forward";
    // This 02:30 occurs twice, as 00:30 UTC in summer time and as 01:30 UTC in standard time; the
    // later one is chosen.
    EXPECT_EQ(iso(DateTime(2026, 10, 25, 2, 30), DateTime::E_UTC_TIME), "2026-10-25 01:30:00 GMT")
        << "a repeated hour takes the standard-time reading";
}

TEST_F(DateTimeTest, AddDaysIsExactTwentyFourHoursAndAddMonthsIsCalendar)
{
    useZone("Europe/Berlin");
    DateTime noon(2026, 3, 28, 12, 0);
    // 29 March has only 23 hours in Berlin, so 24 hours after noon is 13:00. Going back the same
    // 24 hours gives noon again.
    noon.addDays(1);
    EXPECT_EQ(iso(noon), "2026-03-29 13:00:00 CEST") << "24 h across spring forward";
    noon.addDays(-1);
    EXPECT_EQ(iso(noon), "2026-03-28 12:00:00 CET");

    DateTime jan31(2026, 1, 31, 9, 15);
    // The month is raised and the day kept, which gives 31 February. That carries by the same rule
    // as construction: 2026 has 28 days in February, so three are left over and the result is 3
    // March.
    jan31.addMonths(1);
    EXPECT_EQ(iso(jan31), "2026-03-03 09:15:00 CET");
    DateTime leap(2024, 2, 29, 8, 0);
    // 29 February 2025 does not exist and carries to 1 March.
    leap.addYears(1);
    EXPECT_EQ(iso(leap), "2025-03-01 08:00:00 CET");

    DateTime summer(2026, 6, 1, 10, 0);
    // The instant moves by an hour more than the dates suggest: 10:00 CEST is 08:00 UTC, 10:00 CET
    // is 09:00 UTC.
    summer.addMonths(6);
    EXPECT_EQ(iso(summer), "2026-12-01 10:00:00 CET") << "keeps the local time of day across DST";

    DateTime nadt = DateTime::getNADT();
    // Arithmetic on an invalid time is allowed and leaves it invalid; only asking for its numbers
    // throws.
    nadt.addDays(3);
    EXPECT_TRUE(nadt.isNotADateTime());
}

TEST_F(DateTimeTest, GettersAndSetters)
{
    useZone("America/New_York");
    DateTime t(2006, 7, 12, 23, 32, 2, 123456);
    EXPECT_EQ(t.getYear(), 2006);
    EXPECT_EQ(t.getMonth(), 7);
    EXPECT_EQ(t.getDayOfWeek(), 3) << "Wednesday";
    // 23:32 EDT is four hours behind UTC, so there it is already 03:32 on the 13th.
    EXPECT_EQ(t.getDay(DateTime::E_UTC_TIME), 13);
    EXPECT_EQ(t.getHour(DateTime::E_UTC_TIME), 3);
    EXPECT_EQ(t.getMicrosecond(), 123456u);
    EXPECT_EQ(t.get(), 1152761522);
    // The fraction has to go first, since a time built from whole seconds would otherwise differ
    // by 123456 microseconds.
    t.setMicrosecond(0);
    EXPECT_EQ(t, DateTime(std::time_t(1152761522)));
    t.setHour(0);
    EXPECT_EQ(iso(t), "2006-07-12 00:32:02 EDT");
    // Setters carry as the constructor does: day 0 of July is 30 June, and the time of day stays.
    t.setDay(0);
    EXPECT_EQ(iso(t), "2006-06-30 00:32:02 EDT");
    // -1 s plus 500000 microseconds is half a second before the epoch. Cutting off the fraction
    // would give 0, rounding down gives -1.
    EXPECT_EQ(DateTime(std::time_t(-1), 500000).get(), -1) << "rounds down before the epoch";
    // So many seconds reach past the year 11000, beyond the last year that can be held.
    EXPECT_THROW(DateTime(std::time_t(300000000000LL)), base::DateTimeException);
}

TEST_F(DateTimeTest, ParsesCimAndCtimeTexts)
{
    useZone("America/New_York");
    struct Case
    {
        const char* text;
        const char* expectedUtc;
        const char* why;
    };
    // The CIM offset is in minutes and is subtracted to reach UTC: 12:00 with +060 is 11:00, with
    // -300 it is 17:00. Texts without an offset use New York, four hours behind in summer. A zone
    // written in the text wins over the process zone, so 23:32:02 CEST is 21:32:02 UTC.
    const Case cases[] = {
        {"20061024120000.000000+000", "2006-10-24 12:00:00 GMT", "CIM UTC"},
        {"20061024120000.000000+060", "2006-10-24 11:00:00 GMT", "offset is minutes east"},
        {"20061024120000.000000-300", "2006-10-24 17:00:00 GMT", "negative offset"},
        {"20061024120000.999999+***", "2006-10-24 16:00:00 GMT", "*** is local; fraction dropped"},
        {"20061024120000.000000", "2006-10-24 16:00:00 GMT", "no offset is local"},
        {"Wed Jul 12 23:32:02 EDT 2006", "2006-07-13 03:32:02 GMT", "date(1) text with zone"},
        {"Wed Jul 12 23:32:02 2006\n", "2006-07-13 03:32:02 GMT", "ctime text with new line"},
        {"Mon Jul  3 10:09:05 2006", "2006-07-03 14:09:05 GMT", "padded day"},
        {"Wed Jul 12 23:32:02 CEST 2006", "2006-07-12 21:32:02 GMT", "other zone"},
        {"Wed Jul 12 23:32:02 +0530 2006", "2006-07-12 18:02:02 GMT", "numeric zone"},
        {"Jul 12 23:32:02 UTC 2006", "2006-07-12 23:32:02 GMT", "no weekday"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(iso(DateTime(String(c.text)), DateTime::E_UTC_TIME), c.expectedUtc);
    }
    // The fraction must be well formed but is not kept.
    EXPECT_EQ(DateTime(String("20061024120000.123456+000")).getMicrosecond(), 0u);

    // The parser does not carry: month 13 and 31 April are errors here, although the field
    // constructor accepts them. The other texts break the form instead, with a stray letter, a
    // colon where the sign belongs, missing seconds, an unknown zone or a two-digit year.
    const char* bad[] = {"",
                         "yesterday",
                         "20061324120000.000000+000",
                         "20060231120000.000000+000",
                         "Thu Apr 31 10:00:00 2026",
                         "20061024120000.000000+0x0",
                         "20061024120000.00000a+000",
                         "00000001120000.000000:000",
                         "Wed Foo 12 23:32:02 2006",
                         "Wed Jul 12 23:32 2006",
                         "Wed Jul 12 23:32:02 XYZ 2006",
                         "Wed Jul 12 23:32:02 06"};
    for (const char* b : bad)
    {
        SCOPED_TRACE(b);
        EXPECT_THROW(DateTime{String(b)}, base::DateTimeException);
    }
}

TEST_F(DateTimeTest, TextFormsRoundTrip)
{
    useZone("America/New_York");
    // Whole seconds, because the text has no place for a fraction and the round trip would lose
    // it.
    DateTime t(2006, 7, 3, 10, 9, 5);
    EXPECT_EQ(t.toString(), "Mon Jul  3 10:09:05 EDT 2006");
    EXPECT_EQ(t.toString(DateTime::E_UTC_TIME), "Mon Jul  3 14:09:05 GMT 2006");
    // The zone name in the text is what makes this work: 10:09:05 EDT and 14:09:05 GMT read back
    // as the same instant.
    EXPECT_EQ(DateTime(t.toString()), t);
    EXPECT_EQ(DateTime(t.toString(DateTime::E_UTC_TIME)), t);
    EXPECT_EQ(String(base::Format("%1", t)), t.toString());
}

TEST(TimeArithmeticTest, SpecialValuesPropagateAndOrder)
{
    const DateTime t(std::time_t(1000));
    const DateTime nadt = DateTime::getNADT();
    const DateTime pinf = DateTime::getPosInfinity();
    const DateTime ninf = DateTime::getNegInfinity();
    EXPECT_TRUE((t + TimeDuration::notADateTime()).isNotADateTime());
    EXPECT_TRUE((nadt + TimeDuration::seconds(1)).isNotADateTime());
    EXPECT_TRUE((nadt - t).isNotADateTime());
    EXPECT_TRUE((t - nadt).isNotADateTime());
    EXPECT_TRUE((pinf + TimeDuration::days(5)).isPosInfinity());
    EXPECT_TRUE((pinf - t).isPosInfinity());
    EXPECT_EQ((t + TimeDuration::seconds(5)) - t, TimeDuration::seconds(5));
    // Evaluated from the left: time minus duration is a time, and that minus a time is a duration,
    // here one microsecond below zero.
    EXPECT_EQ(t - TimeDuration::microseconds(1) - t, TimeDuration::microseconds(-1));

    // Total order; an invalid time sorts last so it never is "the earliest".
    EXPECT_TRUE(ninf < t && t < pinf && ninf < pinf);
    EXPECT_TRUE(pinf < nadt);
    EXPECT_FALSE(nadt < t);
    EXPECT_FALSE(nadt <= pinf);
    // Unlike a floating-point NaN, an invalid time equals itself, which a total order needs.
    EXPECT_TRUE(nadt == DateTime::getNADT());
    EXPECT_TRUE(TimeDuration::seconds(5) < TimeDuration(base::Time::E_POS_INFINITY));
    EXPECT_TRUE(TimeDuration(base::Time::E_POS_INFINITY) < TimeDuration::notADateTime());
    EXPECT_FALSE(nadt == t);
    EXPECT_TRUE(t <= t);
}

TEST(TimeDurationTest, CountsTextAndSpecials)
{
    EXPECT_EQ(TimeDuration::minutes(90).totalSeconds(), 5400);
    EXPECT_EQ(TimeDuration::days(1).totalMicroseconds(), 86400000000LL);
    // Hours, minutes, seconds and microseconds: 3600 + 120 + 3 = 3723 s, then 4 microseconds.
    EXPECT_EQ(TimeDuration(1, 2, 3, 4).totalMicroseconds(), 3723000004LL);
    EXPECT_EQ(TimeDuration::realSeconds(1.5).totalMilliseconds(), 1500);
    EXPECT_EQ((TimeDuration::seconds(7) / 2).totalMicroseconds(), 3500000);
    // Division by zero gives the invalid duration and does not throw.
    EXPECT_TRUE((TimeDuration::seconds(7) / 0).isNotADateTime());
    EXPECT_TRUE((TimeDuration::notADateTime() + TimeDuration::seconds(1)).isNotADateTime());
    EXPECT_TRUE((-TimeDuration(base::Time::E_POS_INFINITY)).isNegInfinity());
    EXPECT_THROW((void)TimeDuration::notADateTime().totalMicroseconds(), base::DateTimeException);
    struct Case
    {
        TimeDuration d;
        const char* text;
    };
    // Hours run on past 24 because there is no field for days. The sign stands once in front of
    // the whole, and the fraction appears only when it is not zero.
    const Case cases[] = {
        {TimeDuration::minutes(90), "01:30:00"},
        {TimeDuration::hours(36), "36:00:00"},
        {TimeDuration::microseconds(-1500001), "-00:00:01.500001"},
        {TimeDuration(), "00:00:00"},
        {TimeDuration::notADateTime(), "not-a-date-time"},
        {TimeDuration(base::Time::E_NEG_INFINITY), "-infinity"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.d.toString(), c.text);
    }
}

TEST(TimePeriodTest, ContainsIntersectSpanLength)
{
    const DateTime t0(std::time_t(0));
    auto at = [&](int s) { return t0 + TimeDuration::seconds(s); };
    // Holds 10 to 19 of the whole seconds; the end at 20 is the first moment outside.
    const TimePeriod p(at(10), at(20));
    EXPECT_TRUE(p.contains(at(10)));
    EXPECT_TRUE(p.contains(at(19)));
    EXPECT_FALSE(p.contains(at(20))) << "end is exclusive";
    EXPECT_FALSE(p.contains(DateTime::getNADT()));
    // Two periods may share the same exclusive end, so an inner end of 20 still fits and 21 does
    // not.
    EXPECT_TRUE(p.contains(TimePeriod(at(12), at(20))));
    EXPECT_FALSE(p.contains(TimePeriod(at(12), at(21))));
    EXPECT_EQ(p.length(), TimeDuration::seconds(10));

    const TimePeriod invalid = base::Time::invalidTimePeriod();
    EXPECT_TRUE(base::Time::isInvalid(invalid));
    EXPECT_TRUE(base::Time::isInvalid(TimePeriod()));
    EXPECT_FALSE(invalid.contains(at(0)));
    EXPECT_TRUE(invalid.length().isNotADateTime());
    EXPECT_FALSE(TimePeriod(at(0), DateTime::getPosInfinity()).isEmpty());
    EXPECT_TRUE(TimePeriod(at(0), DateTime::getPosInfinity()).contains(at(1000000)));

    const TimePeriod empty(at(5), at(5));
    EXPECT_TRUE(empty.isEmpty());
    // Start and end coincide, so not even the start lies inside.
    EXPECT_FALSE(empty.contains(at(5)));
    EXPECT_EQ(empty.length(), TimeDuration());

    EXPECT_EQ(base::Time::intersect(p, TimePeriod(at(15), at(30))), TimePeriod(at(15), at(20)));
    EXPECT_TRUE(base::Time::intersect(p, TimePeriod(at(20), at(30))).isEmpty())
        << "touching is no overlap";
    EXPECT_FALSE(p.intersects(TimePeriod(at(20), at(30))));
    // Starting at 19 leaves one second in common, whereas starting at 20 leaves nothing.
    EXPECT_TRUE(p.intersects(TimePeriod(at(19), at(30))));
    EXPECT_TRUE(base::Time::isInvalid(base::Time::intersect(p, invalid)));

    EXPECT_EQ(base::Time::span(p, TimePeriod(at(30), at(40))), TimePeriod(at(10), at(40)))
        << "covers the gap";
    EXPECT_EQ(base::Time::span(p, TimePeriod(at(12), at(15))), p);
    // An empty period adds nothing to a span. If its position counted, the result would begin at 5
    // and not at 10.
    EXPECT_EQ(base::Time::span(p, empty), p);
    EXPECT_TRUE(base::Time::isInvalid(base::Time::span(invalid, p)));
    // The second time minus the first, so 4 - 10 gives a negative length.
    EXPECT_EQ(base::Time::timeBetween(at(10), at(4)), TimeDuration::seconds(-6));
}

TEST_F(DateTimeTest, RandomTextGivesDateTimeExceptionOrATime)
{
    useZone("Europe/Berlin");
    // The fixed seed repeats the same texts on every run, so a failure can be reproduced.
    std::mt19937 gen(11);
    const char* seeds[] = {"20061024120000.000000+060", "Wed Jul 12 23:32:02 EDT 2006\n"};
    for (int i = 0; i < 3000; ++i)
    {
        // Starts from a valid text so that most of its form survives and the damage reaches deeper
        // into the parser than pure noise would. Between one and three bytes are overwritten, as
        // the loop bound is drawn again for each round.
        std::string text = seeds[i % 2];
        // Mutate a few bytes of a valid text.
        for (int k = 0; k < 1 + static_cast<int>(gen() % 3); ++k)
            text[gen() % text.size()] = static_cast<char>(gen() % 256);
        // Both outcomes are fine, a time or a DateTimeException. Another type of exception leaves
        // the loop and fails the test.
        try
        {
            // Braces are needed: with parentheses this line would declare a function.
            DateTime t{String(text)};
            EXPECT_FALSE(t.isSpecial());
        }
        catch (const base::DateTimeException&)
        {
        }
    }
}
