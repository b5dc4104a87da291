// MonthlyByDayIncrementalTimeGenerator.h - every N months on a day of the
// month, or on its last day.
//
//   // the 31st, or the month's last day where it has fewer days
//   IncrementalTimeGeneratorRef g(new MonthlyByDayIncrementalTimeGenerator(
//       Time::TimeDuration::hours(1), Time::TimePeriod(start, DateTime::getPosInfinity()), 1, 31));
//
// Day 1..31 names that day; a month without it (31 in April, 30 in
// February) uses its last day; 32 (and any other day outside 1..31) means the
// last day of every month. The first entry is the first such day at or after
// the valid period's start, at the start's local time of day; later entries
// fall in months whose distance from the first entry's month is a multiple
// of N, at the same local time. A time before the first entry has no
// previous entry.
// Errors: the constructor throws TOVIKNS2::KovoLibraryException ("Repeat
// interval for monthly generator is invalid: <N>", error code -1) for N of 0
// or less. Threads: as TimeGenerator.h.
#pragma once

#include "client-common/TimeGenerator.h"

namespace OrvaneKovo
{
class KOVO_API MonthlyByDayIncrementalTimeGenerator : public IncrementalTimeGenerator
{
public:
    MonthlyByDayIncrementalTimeGenerator(const Time::TimeDuration& occurrenceLength,
                                         const Time::TimePeriod& validPeriod, int months,
                                         int dayOfMonth);

    // "Repeat every <N> months on the <ordinal> day" + the duration text.
    String getDescription() const override;

protected:
    Time::TimeDuration durationToNext(const DateTime& d) const override;
    Time::TimeDuration durationToPrevious(const DateTime& d) const override;

private:
    DateTime entryIn(int year, int month) const;
    int monthDistance(const DateTime& t) const;

    int m_months;
    int m_dayOfMonth;
    DateTime m_firstEntry;
};
}  // namespace OrvaneKovo
