// TimeGenerator.h - IncrementalTimeGenerator, the model of one schedule rule,
// its iterators, the weekday names and the day-stepping functions that the
// concrete generators share.
//
// A time generator is an ordered series of points in time (its entries),
// restricted to a valid period [start, end), each entry opening an occurrence
// of a fixed length. Concrete generators (IntervalTimeGenerators.h,
// CalendarTimeGenerators.h, OffsetTimeGenerator.h) supply a description and
// two calendar functions; everything else is built here once:
//
//   OrvaneKovo::IncrementalTimeGeneratorRef g = ...;   // from SMS_ScheduleToken.h
//   DateTime next = g->nextAfter(now);                 // not-a-date-time: none
//   for (auto it = g->iteratorAt(now); it != g->end() && n < 10; ++it, ++n) use(*it);
//   TimePeriod window = g->nextBefore(TimePeriod(now, now));   // an occurrence
//
// Edge cases, stated once:
// - "No entry" is the not-a-date-time DateTime (an occurrence whose start is
//   not-a-date-time). No operation here throws.
// - The forward snap treats the period end as excluded; the backward snap
//   may start from the end itself, so an entry exactly on the end is found
//   backwards but not forwards.
// - nextAfter(period) looks for the first entry after the END of the given
//   period, so entries inside the current occurrence are skipped.
// - An occurrence that would run past the valid period ends at its end.
// - All calendar arithmetic is local time (TZ). Day steps keep the local
//   wall-clock time across daylight-saving changes: the day arithmetic is
//   done on noon of the day and the time of day is put back afterwards. A
//   wall time that does not exist on the target day (inside a spring-forward
//   gap) moves forward by the gap, as base::DateTime does.
//
// Ownership: generators are shared through IncrementalTimeGeneratorRef (an
// atomically counted intrusive reference). Iterators hold a plain pointer to
// their generator: the caller keeps the generator alive while iterating.
// Thread-safety: the query operations are const and read only the fields
// fixed at construction (the one-time trigger date of OneshotTimeGenerator is
// set once, by its decoder, before the generator is shared).
// Logging: every trace goes to "kovo.TimeGenerator" at debug3 and is built
// only when that level is enabled.
#pragma once

#include <iosfwd>

#include "base/DateTime.h"
#include "base/IntrusiveCountableBase.h"
#include "base/IntrusiveReference.h"
#include "base/String.h"
#include "base/Time.h"
#include "client-common/Export.h"

namespace OrvaneKovo
{
using base::DateTime;
using base::String;
namespace Time = base::Time;

// Days of the week as base::DateTime numbers them. Any int is a value of the
// type (a decoded field outside the week stays representable, so it can be
// refused); the generators accept only 0..6.
enum Weekdays : int
{
    E_SUNDAY = 0,
    E_MONDAY = 1,
    E_TUESDAY = 2,
    E_WEDNESDAY = 3,
    E_THURSDAY = 4,
    E_FRIDAY = 5,
    E_SATURDAY = 6
};

// "Sunday" .. "Saturday"; a value outside 0..6 writes nothing.
KOVO_API std::ostream& operator<<(std::ostream& os, Weekdays day);

class IncrementalTimeGenerator;

namespace IncrementalTimeGeneratorIteratorImpl
{
// The value of an end iterator: not-a-date-time, or the period whose start
// and end are both not-a-date-time.
inline DateTime endValue(const DateTime*) { return DateTime::getNADT(); }
inline Time::TimePeriod endValue(const Time::TimePeriod*)
{
    return Time::TimePeriod(DateTime::getNADT(), DateTime::getNADT());
}
}  // namespace IncrementalTimeGeneratorIteratorImpl

// An input iterator over a generator's entries (DateTime) or occurrences
// (Time::TimePeriod). Stepping asks the generator for nextAfter of the
// current value; an iterator without generator steps to the end value.
// Iterators compare by value only, so a generator without further entries
// reaches end().
template <class V, class G>
class IncrementalTimeGeneratorIterator
{
public:
    using value_type = V;

    IncrementalTimeGeneratorIterator(const G* generator, const V& value)
        : m_generator(generator), m_value(value)
    {
    }
    const V& operator*() const { return m_value; }
    const V* operator->() const { return &m_value; }
    IncrementalTimeGeneratorIterator& operator++()
    {
        if (m_generator)
        {
            m_value = m_generator->nextAfter(m_value);
        }
        else
        {
            m_value = IncrementalTimeGeneratorIteratorImpl::endValue(&m_value);
        }
        return *this;
    }
    friend bool operator==(const IncrementalTimeGeneratorIterator& a,
                           const IncrementalTimeGeneratorIterator& b)
    {
        return a.m_value == b.m_value;
    }
    friend bool operator!=(const IncrementalTimeGeneratorIterator& a,
                           const IncrementalTimeGeneratorIterator& b)
    {
        return !(a == b);
    }

private:
    const G* m_generator;  // not owned; null in an end iterator
    V m_value;
};

class KOVO_API IncrementalTimeGenerator : public base::IntrusiveCountableBase
{
public:
    using iterator = IncrementalTimeGeneratorIterator<DateTime, IncrementalTimeGenerator>;
    using period_iterator =
        IncrementalTimeGeneratorIterator<Time::TimePeriod, IncrementalTimeGenerator>;

    IncrementalTimeGenerator(const Time::TimeDuration& occurrenceLength,
                             const Time::TimePeriod& validPeriod);
    ~IncrementalTimeGenerator() override;

    // A text for logs.
    virtual String getDescription() const = 0;
    // True here; the one-time generator answers false.
    virtual bool repeats() const;
    // Nothing here; the one-time generator records its trigger.
    virtual void setTriggerDate(const DateTime& trigger);

    // The first entry at or after d (d at or after the period start), before
    // the period end; else not-a-date-time.
    DateTime snapToNextGeneratorEntry(const DateTime& d) const;
    // The last entry at or before d (at or before the period end), not before
    // the period start; else not-a-date-time.
    DateTime snapToPreviousGeneratorEntry(const DateTime& d) const;
    // The first entry strictly after d inside the valid period.
    DateTime nextAfter(const DateTime& d) const;
    // The last entry strictly before d inside the valid period.
    DateTime nextBefore(const DateTime& d) const;
    // The occurrence of the first entry after the end of p.
    Time::TimePeriod nextAfter(const Time::TimePeriod& p) const;
    // The occurrence of the last entry before the start of p.
    Time::TimePeriod nextBefore(const Time::TimePeriod& p) const;

    iterator iteratorAt(const DateTime& d) const;
    period_iterator periodIteratorAt(const DateTime& d) const;
    iterator begin() const;
    iterator end() const;
    period_iterator beginPeriod() const;
    period_iterator endPeriod() const;

    // " between <valid period>" unless it is invalid, then " for <length>"
    // unless the length is not-a-date-time.
    String getDurationText() const;

    const Time::TimeDuration& getOccurrenceLength() const { return m_occurrenceLength; }
    const Time::TimePeriod& getValidPeriod() const { return m_validPeriod; }

protected:
    // The duration from d to the first entry at or after d (zero when d is
    // an entry); not-a-date-time when there is none. Called only with d
    // inside [period start, period end] and not special.
    virtual Time::TimeDuration durationToNext(const DateTime& d) const = 0;
    // The duration (zero or negative) from d to the last entry at or before
    // d; not-a-date-time when there is none. Same calling rule.
    virtual Time::TimeDuration durationToPrevious(const DateTime& d) const = 0;

private:
    Time::TimePeriod occurrenceAt(const DateTime& start) const;

    Time::TimeDuration m_occurrenceLength;
    Time::TimePeriod m_validPeriod;
};

using IncrementalTimeGeneratorRef = base::IntrusiveReference<IncrementalTimeGenerator>;

// Day stepping in local time, keeping t's local wall-clock time.
// weekdayAfter: the same or the next given weekday (0..6); weekdayBefore:
// the same or the previous one. A weekday outside 0..6 is not a weekday of
// any date: the result is then not-a-date-time.
KOVO_API DateTime weekdayAfter(const DateTime& t, int weekday);
KOVO_API DateTime weekdayBefore(const DateTime& t, int weekday);
KOVO_API DateTime oneDayBefore(const DateTime& t);
KOVO_API DateTime oneDayAfter(const DateTime& t);
KOVO_API DateTime oneWeekBefore(const DateTime& t);
KOVO_API DateTime oneWeekAfter(const DateTime& t);
// t's local time of day on the date `days` calendar days away (negative:
// back). A special t is returned unchanged.
KOVO_API DateTime addDaysPreserveTime(const DateTime& t, int days);

}  // namespace OrvaneKovo
