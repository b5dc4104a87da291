/*
 * Finds the entries of a monthly schedule by month arithmetic. The constructor fixes the first
 * entry, which is the origin for everything else: its month decides which months count, and its
 * time of day is copied to the other entries. The two duration methods take the distance from that
 * origin, build the entry in the nearest month in step, and move one whole repeat further if it
 * lies on the wrong side of the given time.
 */
#include "client-common/MonthlyByDayIncrementalTimeGenerator.h"

#include "base/Format.h"
#include "client-common/detail/DayStepping.h"
#include "tovikcommon/KovoLibraryException.h"

namespace OrvaneKovo
{
using base::Format;

MonthlyByDayIncrementalTimeGenerator::MonthlyByDayIncrementalTimeGenerator(
    const Time::TimeDuration& occurrenceLength, const Time::TimePeriod& validPeriod, int months,
    int dayOfMonth)
    : IncrementalTimeGenerator(occurrenceLength, validPeriod),
      m_months(months),
      m_dayOfMonth(dayOfMonth),
      m_firstEntry(DateTime::getNADT())
{
    // The repeat is a divisor below: zero months would divide by zero.
    if (months <= 0)
    {
        BASE_THROW(TOVIKNS2::KovoLibraryException,
                   Format("Repeat interval for monthly generator is invalid: %1", months));
    }
    const DateTime& start = validPeriod.start();
    // Without a real start there is nothing to count from, and the first entry stays
    // not-a-date-time.
    if (start.isSpecial())
    {
        return;
    }
    int year = start.getYear();
    int month = start.getMonth();
    m_firstEntry = detail::copyTimeOfDay(start, detail::nthDayOfMonth(year, month, dayOfMonth));
    // Goes on by single months whatever the repeat is, since the first entry itself sets the
    // months that count. A start on 20 March with day 15 gives 15 April.
    while (m_firstEntry < start)
    {
        ++month;
        detail::normalizeMonthAndYear(year, month);
        m_firstEntry = detail::copyTimeOfDay(start, detail::nthDayOfMonth(year, month, dayOfMonth));
    }
}

// Works from the requested day, not from the first entry's day: day 31 starting in April gives 30
// April, then 31 May. The month may lie outside 1 to 12, as callers add to it freely.
DateTime MonthlyByDayIncrementalTimeGenerator::entryIn(int year, int month) const
{
    detail::normalizeMonthAndYear(year, month);
    return detail::copyTimeOfDay(m_firstEntry, detail::nthDayOfMonth(year, month, m_dayOfMonth));
}

// Counts calendar months and ignores days: November to the next February is 3.
int MonthlyByDayIncrementalTimeGenerator::monthDistance(const DateTime& t) const
{
    return (t.getYear() * 12 + t.getMonth()) -
           (m_firstEntry.getYear() * 12 + m_firstEntry.getMonth());
}

Time::TimeDuration MonthlyByDayIncrementalTimeGenerator::durationToNext(const DateTime& d) const
{
    if (d <= m_firstEntry)
    {
        return m_firstEntry - d;
    }
    // With a repeat of 3, first entry 31 January and d on 10 March, the distance is 2, so 1 month
    // is added and the entry is 30 April. A distance that divides evenly would add a full repeat,
    // hence the reset to 0.
    int add = m_months - (monthDistance(d) % m_months);
    if (add == m_months)
    {
        add = 0;
    }
    int month = d.getMonth() + add;
    DateTime next = entryIn(d.getYear(), month);
    BASE_LOG_DEBUG3(detail::generatorLogger(), Format("MonthlyByDay: adjusted date=%1", next));
    // The month is in step but its entry has already passed, so the next one is a full repeat
    // later.
    if (next < d)
    {
        month += m_months;
        next = entryIn(d.getYear(), month);
        BASE_LOG_DEBUG3(detail::generatorLogger(),
                        Format("MonthlyByDay: adjusted date (moved more)=%1", next));
    }
    return next - d;
}

// The result is zero or negative, to be added to d; not-a-date-time means there is no earlier
// entry.
Time::TimeDuration MonthlyByDayIncrementalTimeGenerator::durationToPrevious(const DateTime& d) const
{
    if (d < m_firstEntry || m_firstEntry.isSpecial())
    {
        return Time::TimeDuration::notADateTime();
    }
    if (d == m_firstEntry)
    {
        return Time::TimeDuration();
    }
    // With a repeat of 3 from 31 January, d on 10 June has distance 5, goes back 2 months and
    // gives 30 April.
    int month = d.getMonth() - (monthDistance(d) % m_months);
    DateTime prev = entryIn(d.getYear(), month);
    BASE_LOG_DEBUG3(detail::generatorLogger(), Format("MonthlyByDay: adjusted date=%1", prev));
    if (prev > d)
    {
        month -= m_months;
        prev = entryIn(d.getYear(), month);
        BASE_LOG_DEBUG3(detail::generatorLogger(),
                        Format("MonthlyByDay: adjusted date (moved more)=%1", prev));
    }
    if (prev < m_firstEntry)
    {
        return Time::TimeDuration::notADateTime();
    }
    return prev - d;
}

String MonthlyByDayIncrementalTimeGenerator::getDescription() const
{
    return String(Format("Repeat every %1 months on the %2 day", m_months,
                         detail::positionalOrder(m_dayOfMonth))) +
           getDurationText();
}

}  // namespace OrvaneKovo
