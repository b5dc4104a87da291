// WeeklyIncrementalTimeGenerator.h - every N weeks on a day of the week.
//
//   IncrementalTimeGeneratorRef g(new WeeklyIncrementalTimeGenerator(
//       Time::TimeDuration::hours(2), Time::TimePeriod(start, DateTime::getPosInfinity()), 2,
//       E_WEDNESDAY));
//
// The first entry is the first given weekday on or after the valid period's
// start date, at the start's local time of day; later entries are whole
// multiples of 7*N calendar days after it at the same local time, across
// daylight-saving changes too. A time before the first entry has no previous
// entry.
// Errors: the constructor throws TOVIKNS2::KovoLibraryException (error code
// -1) for N of 0 or less ("Repeat interval for weekly generator is invalid:
// <N>") and for a day outside Sunday..Saturday ("Day of week for weekly
// generator is invalid: <day>"). Threads: as TimeGenerator.h.
#pragma once

#include "client-common/TimeGenerator.h"

namespace OrvaneKovo
{
class KOVO_API WeeklyIncrementalTimeGenerator : public IncrementalTimeGenerator
{
public:
    WeeklyIncrementalTimeGenerator(const Time::TimeDuration& occurrenceLength,
                                   const Time::TimePeriod& validPeriod, int weeks, Weekdays day);

    // "weekly repeat every <N> weeks on <day>" + the duration text.
    String getDescription() const override;

protected:
    Time::TimeDuration durationToNext(const DateTime& d) const override;
    Time::TimeDuration durationToPrevious(const DateTime& d) const override;

private:
    int m_weeks;
    Weekdays m_day;
    DateTime m_firstValidDay;
};
}  // namespace OrvaneKovo
