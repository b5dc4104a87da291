/*
 * Finds the entries of a schedule that falls on a given weekday of a given week, every so many
 * months. The constructor fixes the first entry, and whether a month counts is decided by its
 * distance from that entry's month. The duration methods start in the month of the given time and
 * step month by month, forwards or backwards, until a candidate is on the right side of that time
 * and in a month that counts. The time of day of the entries comes from the first one.
 */
#include "client-common/MonthlyByWeekdayIncrementalTimeGenerator.h"

#include "base/Format.h"
#include "client-common/detail/DayStepping.h"
#include "tovikcommon/KovoLibraryException.h"

namespace OrvaneKovo
{
using base::Format;

namespace
{
// The last week has its own word; the other week values are passed on as plain numbers to get
// their ordinal.
String positionalOrder(MonthlyByWeekdayIncrementalTimeGenerator::WeekNumber week)
{
    if (week == MonthlyByWeekdayIncrementalTimeGenerator::E_LAST_WEEK)
    {
        return "last";
    }
    return detail::positionalOrder(static_cast<int>(week));
}
}  // namespace

MonthlyByWeekdayIncrementalTimeGenerator::MonthlyByWeekdayIncrementalTimeGenerator(
    const Time::TimeDuration& occurrenceLength, const Time::TimePeriod& validPeriod, int months,
    WeekNumber week, Weekdays day)
    : IncrementalTimeGenerator(occurrenceLength, validPeriod),
      m_months(months),
      m_week(week),
      m_day(day),
      m_firstEntry(DateTime::getNADT())
{
    // The repeat is a divisor in the alignment test and in the debug lines of both searches, so
    // zero must not get past here.
    if (months <= 0)
    {
        BASE_THROW(TOVIKNS2::KovoLibraryException,
                   Format("Repeat interval for monthly generator is invalid: %1", months));
    }
    // Both argument checks come before the test for a special start, so a bad argument throws even
    // when the period has no real start.
    if (day < E_SUNDAY || day > E_SATURDAY)
    {
        BASE_THROW(
            TOVIKNS2::KovoLibraryException,
            Format("Day of week for monthly generator is invalid: %1", static_cast<int>(day)));
    }
    const DateTime& start = validPeriod.start();
    BASE_LOG_DEBUG3(
        detail::generatorLogger(),
        Format("MonthlyByWeekdayIncrementalTimeGenerator: period start date is %1", start));
    if (start.isSpecial())
    {
        return;
    }
    int year = start.getYear();
    int month = start.getMonth();
    m_firstEntry = detail::copyTimeOfDay(start, detail::nthWeekDay(year, month, day, week));
    // Steps by single months, not by the repeat, because alignment is counted from the entry found
    // here.
    while (m_firstEntry < start)
    {
        ++month;
        detail::normalizeMonthAndYear(year, month);
        m_firstEntry = detail::copyTimeOfDay(start, detail::nthWeekDay(year, month, day, week));
    }
}

// The date is worked out afresh for each month, since the same weekday and week fall on different
// days; only the time of day is taken from the first entry.
DateTime MonthlyByWeekdayIncrementalTimeGenerator::entryIn(int year, int month) const
{
    detail::normalizeMonthAndYear(year, month);
    return detail::copyTimeOfDay(m_firstEntry, detail::nthWeekDay(year, month, m_day, m_week));
}

int MonthlyByWeekdayIncrementalTimeGenerator::monthDistance(const DateTime& t) const
{
    return (t.getYear() * 12 + t.getMonth()) -
           (m_firstEntry.getYear() * 12 + m_firstEntry.getMonth());
}

// A repeat of 1 accepts every month. For larger repeats the remainder is compared with zero only,
// which also holds for a month before the first entry, where the distance is negative.
bool MonthlyByWeekdayIncrementalTimeGenerator::aligned(const DateTime& t) const
{
    return m_months < 2 || monthDistance(t) % m_months == 0;
}

// A time at or before the first entry leads straight to that entry, and a time that is itself an
// entry gives zero.
Time::TimeDuration MonthlyByWeekdayIncrementalTimeGenerator::durationToNext(const DateTime& d) const
{
    const base::Logger& logger = detail::generatorLogger();
    BASE_LOG_DEBUG3(logger, Format("MonthlyByWeekday: durationToNext() called for %1", d));
    DateTime next = m_firstEntry;
    if (d > m_firstEntry)
    {
        DateTime cand = entryIn(d.getYear(), d.getMonth());
        // With a repeat of 2 on the second Tuesday and a first entry on 9 January 2024, d on 10
        // January rejects 9 January as too early and 13 February as out of step, and stops at 12
        // March. The search also stops at the end of the valid period, and the date found there
        // may be out of step.
        while (!(cand >= d && (aligned(cand) || cand >= getValidPeriod().end())))
        {
            int year = cand.getYear();
            int month = cand.getMonth() + 1;
            detail::normalizeMonthAndYear(year, month);
            BASE_LOG_DEBUG3(logger, Format("MonthlyByWeekday: Advancing month to %1 and year to %2",
                                           month, year));
            cand = entryIn(year, month);
            BASE_LOG_DEBUG3(logger,
                            Format("MonthlyByWeekday: adjusted date=%1, month difference=%2", cand,
                                   monthDistance(cand) % m_months));
        }
        next = cand;
    }
    BASE_LOG_DEBUG3(logger, Format("MonthlyByWeekday: next at or after %1=%2", d, next));
    return next - d;
}

// The result is zero or negative. Not-a-date-time stands for no earlier entry, which is the case
// before the first entry or when there is none.
Time::TimeDuration MonthlyByWeekdayIncrementalTimeGenerator::durationToPrevious(
    const DateTime& d) const
{
    const base::Logger& logger = detail::generatorLogger();
    BASE_LOG_DEBUG3(logger, Format("MonthlyByWeekday: durationToPrevious() called for %1", d));
    DateTime prev = DateTime::getNADT();
    if (!m_firstEntry.isSpecial() && d >= m_firstEntry)
    {
        DateTime cand = entryIn(d.getYear(), d.getMonth());
        // The first entry is aligned and not later than d: the search ends
        // there at the latest.
        while ((cand > d || !aligned(cand)) && cand >= m_firstEntry)
        {
            int year = cand.getYear();
            // The month may become 0 here; it has to be normalized into December of the year
            // before.
            int month = cand.getMonth() - 1;
            detail::normalizeMonthAndYear(year, month);
            cand = entryIn(year, month);
            BASE_LOG_DEBUG3(logger,
                            Format("MonthlyByWeekday: adjusted date=%1, month differnece=%2", cand,
                                   monthDistance(cand) % m_months));
        }
        prev = cand;
        if (prev < m_firstEntry)
        {
            prev = DateTime::getNADT();
        }
    }
    BASE_LOG_DEBUG3(logger, Format("MonthlyByWeekday: previous at or before %1=%2", d, prev));
    return prev - d;
}

String MonthlyByWeekdayIncrementalTimeGenerator::getDescription() const
{
    return String(Format("Repeat every %1 months on the %2 %3", m_months, positionalOrder(m_week),
                         m_day)) +
           getDurationText();
}

}  // namespace OrvaneKovo
