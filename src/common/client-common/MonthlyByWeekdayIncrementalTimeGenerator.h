// MonthlyByWeekdayIncrementalTimeGenerator.h - every N months on the first,
// second, third, fourth or last given weekday of the month.
//
//   // the last Friday of every month
//   IncrementalTimeGeneratorRef g(new MonthlyByWeekdayIncrementalTimeGenerator(
//       Time::TimeDuration::minutes(90), Time::TimePeriod(start, DateTime::getPosInfinity()), 1,
//       MonthlyByWeekdayIncrementalTimeGenerator::E_LAST_WEEK, E_FRIDAY));
//
// Week 1..4 is that occurrence of the weekday in the month; 5 (and more) the
// last one (the fifth where the month has five, else the fourth). The first
// entry is the first such day at or after the valid period's start, at the
// start's local time of day; later entries fall in months whose distance
// from the first entry's month is a multiple of N. A time before the first
// entry has no previous entry.
// Errors: the constructor throws TOVIKNS2::KovoLibraryException (error code
// -1) for N of 0 or less ("Repeat interval for monthly generator is invalid:
// <N>") and for a day outside Sunday..Saturday ("Day of week for monthly
// generator is invalid: <day>"). Threads: as TimeGenerator.h.
#pragma once

#include "client-common/TimeGenerator.h"

namespace OrvaneKovo
{
class KOVO_API MonthlyByWeekdayIncrementalTimeGenerator : public IncrementalTimeGenerator
{
public:
    enum WeekNumber : int
    {
        E_FIRST_WEEK = 1,
        E_SECOND_WEEK = 2,
        E_THIRD_WEEK = 3,
        E_FOURTH_WEEK = 4,
        E_LAST_WEEK = 5
    };

    MonthlyByWeekdayIncrementalTimeGenerator(const Time::TimeDuration& occurrenceLength,
                                             const Time::TimePeriod& validPeriod, int months,
                                             WeekNumber week, Weekdays day);

    // "Repeat every <N> months on the <ordinal> <day>" + the duration text.
    String getDescription() const override;

protected:
    Time::TimeDuration durationToNext(const DateTime& d) const override;
    Time::TimeDuration durationToPrevious(const DateTime& d) const override;

private:
    DateTime entryIn(int year, int month) const;
    int monthDistance(const DateTime& t) const;
    bool aligned(const DateTime& t) const;

    int m_months;
    WeekNumber m_week;
    Weekdays m_day;
    DateTime m_firstEntry;
};
}  // namespace OrvaneKovo
