/*
 * Turns the two duration functions of a concrete schedule rule into bounded searches, occurrences
 * and iterators, and supplies the day steps that keep local time. The two snap functions do the
 * core work: they move a date into the valid period, add the duration the subclass returns and
 * check the result against the period. nextAfter and nextBefore make that search strict, the
 * period overloads wrap the entry found into an occurrence, and the iterators step through
 * nextAfter. The generator code here only reads the two fields set by the constructor. A search
 * that finds nothing yields not-a-date-time, which is also the value of the end iterator.
 */
#include "client-common/TimeGenerator.h"

#include <ostream>

#include "base/Format.h"
#include "client-common/detail/DayStepping.h"

namespace OrvaneKovo
{
using base::Format;
using detail::generatorLogger;

std::ostream& operator<<(std::ostream& os, Weekdays day)
{
    static const char* const names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
    // The value indexes the array, so the range check must come first, and the names must stay in
    // the order of the enum.
    if (day >= E_SUNDAY && day <= E_SATURDAY)
    {
        os << names[day];
    }
    return os;
}

IncrementalTimeGenerator::IncrementalTimeGenerator(const Time::TimeDuration& occurrenceLength,
                                                   const Time::TimePeriod& validPeriod)
    : m_occurrenceLength(occurrenceLength), m_validPeriod(validPeriod)
{
}

IncrementalTimeGenerator::~IncrementalTimeGenerator() = default;

bool IncrementalTimeGenerator::repeats() const { return true; }

void IncrementalTimeGenerator::setTriggerDate(const DateTime&) {}

// Finds the entry at or after d, so a date that is itself an entry comes back unchanged.
DateTime IncrementalTimeGenerator::snapToNextGeneratorEntry(const DateTime& d) const
{
    const base::Logger& logger = generatorLogger();
    BASE_LOG_DEBUG3(logger, Format("Snapping (forwards) date %1 to generator entry for %2", d,
                                   getDescription()));
    // Stays not-a-date-time on each path that finds no entry.
    DateTime result = DateTime::getNADT();
    if (d >= m_validPeriod.end())
    {
        BASE_LOG_DEBUG3(logger, Format("Date \"%1\" is after the valid period", d));
    }
    else
    {
        DateTime s = d;
        // An early date is moved up to the period start, since durationToNext may be called only
        // with dates inside the period. With a period from 1 March, a search from 10 February
        // starts on 1 March.
        if (s < m_validPeriod.start())
        {
            s = m_validPeriod.start();
            BASE_LOG_DEBUG3(logger, Format("Snapping date \"%1\" to the first valid date", d));
        }
        // Tested after the move above, because the period start can itself be special.
        if (s.isSpecial())
        {
            BASE_LOG_DEBUG3(
                logger, Format("Start date \"%1\" is special, not passing to durationToNext()", s));
        }
        else
        {
            const Time::TimeDuration dur = durationToNext(s);
            BASE_LOG_DEBUG3(logger, Format("Duration to next at or after %1 is %2", s, dur));
            s = s + dur;
            // The end is excluded: an entry falling exactly on it is not returned.
            if (s < m_validPeriod.end())
            {
                BASE_LOG_DEBUG3(logger, Format("Generated date \"%1\" Should be OK..", s));
                result = s;
            }
            else
            {
                BASE_LOG_DEBUG3(logger,
                                Format("Generated date \"%1\" is after the valid period.", s));
            }
        }
    }
    BASE_LOG_DEBUG3(logger, Format("Date \"%1\" snapped to \"%2\"", d, result));
    return result;
}

// Mirror of the forward search, except that it may start from the period end itself.
DateTime IncrementalTimeGenerator::snapToPreviousGeneratorEntry(const DateTime& d) const
{
    const base::Logger& logger = generatorLogger();
    BASE_LOG_DEBUG3(logger, Format("Snapping (backwards) date %1 to generator entry for %2", d,
                                   getDescription()));
    DateTime result = DateTime::getNADT();
    if (d < m_validPeriod.start())
    {
        BASE_LOG_DEBUG3(logger, Format("Date \"%1\" is before the valid period", d));
    }
    else
    {
        DateTime s = d;
        if (s > m_validPeriod.end())
        {
            s = m_validPeriod.end();
            BASE_LOG_DEBUG3(logger, Format("Snapping date \"%1\" to the first valid date", d));
        }
        if (!s.isSpecial())
        {
            // durationToPrevious returns zero or a negative duration, so adding it moves back in
            // time.
            s = s + durationToPrevious(s);
            // The start belongs to the period, so an entry exactly on it counts.
            if (s >= m_validPeriod.start())
            {
                result = s;
            }
            else
            {
                BASE_LOG_DEBUG3(logger,
                                Format("Generated date \"%1\" is %2 before the valid period %3.", s,
                                       m_validPeriod.start() - s, m_validPeriod));
            }
        }
    }
    BASE_LOG_DEBUG3(logger, Format("Date \"%1\" snapped to \"%2\"", d, result));
    return result;
}

DateTime IncrementalTimeGenerator::nextAfter(const DateTime& d) const
{
    const base::Logger& logger = generatorLogger();
    BASE_LOG_DEBUG3(logger, Format("nextAfter(%1) called for %2", d, getDescription()));
    // The snap also accepts its own starting point; one microsecond more makes the search strict.
    // With daily entries at 08:00, nextAfter(Monday 08:00) searches from 08:00:00.000001 and finds
    // Tuesday 08:00.
    DateTime r = snapToNextGeneratorEntry(d + Time::TimeDuration::microseconds(1));
    BASE_LOG_DEBUG3(logger, Format("Date %1 was snapped to %2", d, r));
    if (!m_validPeriod.contains(r))
    {
        BASE_LOG_DEBUG3(
            logger, Format("Date %1 is not in valid period %2.  Returning NADT", r, m_validPeriod));
        r = DateTime::getNADT();
    }
    return r;
}

DateTime IncrementalTimeGenerator::nextBefore(const DateTime& d) const
{
    const base::Logger& logger = generatorLogger();
    BASE_LOG_DEBUG3(logger, Format("nextBefore(%1) called for %2", d, getDescription()));
    DateTime r = snapToPreviousGeneratorEntry(d);
    BASE_LOG_DEBUG3(logger, Format("Date %1 was snapped to %2", d, r));
    // The first snap returns d itself when d is an entry, so the search is repeated from one
    // microsecond earlier. With daily entries at 08:00, nextBefore(Tuesday 08:00) first gets
    // Tuesday 08:00, then Monday 08:00.
    if (!(r < d))
    {
        r = snapToPreviousGeneratorEntry(d - Time::TimeDuration::microseconds(1));
        BASE_LOG_DEBUG3(logger, Format("Date was too late.  Resnapped to %1", r));
    }
    if (!m_validPeriod.contains(r))
    {
        BASE_LOG_DEBUG3(logger, Format("Date %1 is not in valid period.  Returning NADT", r));
        r = DateTime::getNADT();
    }
    return r;
}

Time::TimePeriod IncrementalTimeGenerator::occurrenceAt(const DateTime& start) const
{
    // No entry, no occurrence: both ends not-a-date-time, the end iterator's
    // value.
    if (Time::isInvalid(start))
    {
        return Time::TimePeriod(start, start);
    }
    const DateTime stop = start + m_occurrenceLength;
    // Cuts the occurrence at the end of the valid period: a two-hour one opening at 17:00 in a
    // period that ends at 18:00 runs from 17:00 to 18:00.
    const DateTime end = m_validPeriod.end() < stop ? m_validPeriod.end() : stop;
    return Time::TimePeriod(start, end);
}

Time::TimePeriod IncrementalTimeGenerator::nextAfter(const Time::TimePeriod& p) const
{
    // Searching from the end of p passes over entries that open inside it. With hourly entries of
    // 90 minutes, the occurrence 08:00 to 09:30 is followed by 10:00 to 11:30, not by the one at
    // 09:00.
    const Time::TimePeriod r = occurrenceAt(nextAfter(p.end()));
    BASE_LOG_DEBUG3(generatorLogger(), Format("nextAfter(%1) --> %2", p, r));
    return r;
}

Time::TimePeriod IncrementalTimeGenerator::nextBefore(const Time::TimePeriod& p) const
{
    // Only the start of p counts, so the occurrence returned may reach into p: with the same
    // hourly entries, 10:00 to 11:30 is preceded by 09:00 to 10:30.
    const Time::TimePeriod r = occurrenceAt(nextBefore(p.start()));
    BASE_LOG_DEBUG3(generatorLogger(), Format("nextBefore(%1) --> %2", p, r));
    return r;
}

IncrementalTimeGenerator::iterator IncrementalTimeGenerator::iteratorAt(const DateTime& d) const
{
    // Snapping first means that the iterator begins on an entry, possibly d itself, or equals
    // end() when there is none.
    return iterator(this, snapToNextGeneratorEntry(d));
}

IncrementalTimeGenerator::period_iterator IncrementalTimeGenerator::periodIteratorAt(
    const DateTime& d) const
{
    const Time::TimePeriod r = occurrenceAt(snapToNextGeneratorEntry(d));
    BASE_LOG_DEBUG3(generatorLogger(), Format("periodIteratorAt(%1) --> %2", d, r));
    return period_iterator(this, r);
}

IncrementalTimeGenerator::iterator IncrementalTimeGenerator::begin() const
{
    // A special period start makes the snap return not-a-date-time, so iteration is empty from the
    // outset.
    return iteratorAt(m_validPeriod.start());
}

IncrementalTimeGenerator::iterator IncrementalTimeGenerator::end() const
{
    // The typed null pointer only selects the endValue overload for DateTime; it is not
    // dereferenced.
    return iterator(nullptr, IncrementalTimeGeneratorIteratorImpl::endValue(
                                 static_cast<const DateTime*>(nullptr)));
}

IncrementalTimeGenerator::period_iterator IncrementalTimeGenerator::beginPeriod() const
{
    return periodIteratorAt(m_validPeriod.start());
}

IncrementalTimeGenerator::period_iterator IncrementalTimeGenerator::endPeriod() const
{
    return period_iterator(nullptr, IncrementalTimeGeneratorIteratorImpl::endValue(
                                        static_cast<const Time::TimePeriod*>(nullptr)));
}

// Each part opens with a space, so the text can follow a description directly; it is empty when
// both values are invalid.
String IncrementalTimeGenerator::getDurationText() const
{
    String text;
    if (!Time::isInvalid(m_validPeriod))
    {
        text += Format(" between %1", m_validPeriod).toString();
    }
    if (!Time::isInvalid(m_occurrenceLength))
    {
        text += Format(" for %1", m_occurrenceLength).toString();
    }
    return text;
}

DateTime addDaysPreserveTime(const DateTime& t, int days)
{
    const base::Logger& logger = generatorLogger();
    BASE_LOG_DEBUG3(logger, Format("addDaysPreserveTime(\"%1\", %2) called.", t, days));
    if (t.isSpecial())
    {
        return t;
    }
    // Days are counted from noon because it lies hours away from either midnight, so a clock
    // change of an hour cannot push the intermediate value onto another date. Adding 24 hours to
    // 00:30 on a 25-hour day would give 23:30 of the same day.
    DateTime noon = detail::noonOn(t);
    noon.addDays(days);
    BASE_LOG_DEBUG3(logger, Format("Resulting date (intermediate)=%1", noon));
    // Takes the date from noon and the time of day from t: Saturday 08:00 plus one day is Sunday
    // 08:00, even if the clocks change in between.
    const DateTime r = detail::copyTimeOfDay(t, noon);
    BASE_LOG_DEBUG3(logger, Format("Resulting date=%1", r));
    return r;
}

DateTime weekdayAfter(const DateTime& t, int weekday)
{
    BASE_LOG_DEBUG3(generatorLogger(), Format("weekdayAfter(%1,%2) called", t, weekday));
    // Special dates are refused before getDayOfWeek is asked for a weekday.
    if (weekday < E_SUNDAY || weekday > E_SATURDAY || t.isSpecial())
    {
        return DateTime::getNADT();
    }
    int diff = weekday - t.getDayOfWeek();
    BASE_LOG_DEBUG3(generatorLogger(), Format("dayDiff=%1", diff));
    // A negative difference means that the weekday has already passed this week. From Wednesday
    // (3) to Monday (1) the difference is -2, which becomes 5 days ahead. A difference of 0 keeps
    // t's own date.
    if (diff < 0)
    {
        diff += 7;
    }
    return addDaysPreserveTime(t, diff);
}

DateTime weekdayBefore(const DateTime& t, int weekday)
{
    BASE_LOG_DEBUG3(generatorLogger(), Format("weekdayBefore(%1,%2) called", t, weekday));
    if (weekday < E_SUNDAY || weekday > E_SATURDAY || t.isSpecial())
    {
        return DateTime::getNADT();
    }
    int diff = t.getDayOfWeek() - weekday;
    BASE_LOG_DEBUG3(generatorLogger(), Format("dayDiff=%1", diff));
    // The same wrap, counted backwards: from Monday (1) to Friday (5) the difference is -4, which
    // becomes 3 days back.
    if (diff < 0)
    {
        diff += 7;
    }
    return addDaysPreserveTime(t, -diff);
}

// These four step by calendar days, not by fixed durations, so a week across a one-hour clock
// change spans 167 or 169 hours.
DateTime oneDayBefore(const DateTime& t) { return addDaysPreserveTime(t, -1); }
DateTime oneDayAfter(const DateTime& t) { return addDaysPreserveTime(t, 1); }
DateTime oneWeekBefore(const DateTime& t) { return addDaysPreserveTime(t, -7); }
DateTime oneWeekAfter(const DateTime& t) { return addDaysPreserveTime(t, 7); }

}  // namespace OrvaneKovo
