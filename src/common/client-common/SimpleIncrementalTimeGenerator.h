// SimpleIncrementalTimeGenerator.h - a schedule that repeats at a fixed
// interval counted from the start of its valid period.
//
//   IncrementalTimeGeneratorRef g(new SimpleIncrementalTimeGenerator(
//       Time::TimeDuration(), Time::TimePeriod(start, DateTime::getPosInfinity()),
//       Time::TimeDuration::minutes(15)));
//
// Entries are start + k * repeat (k = 0, 1, ...). A repeat of whole days
// steps calendar days at the start's local time of day, so the wall-clock
// time stays put across daylight-saving changes; any other repeat steps in
// exact microseconds (its local clock time moves by the change).
// Errors: the constructor throws TOVIKNS2::KovoLibraryException ("Repeat
// interval for simple generator is invalid: <repeat>", error code -1) for a
// repeat that is zero, negative or special; no other operation throws.
// Threads: as TimeGenerator.h.
#pragma once

#include "client-common/TimeGenerator.h"

namespace OrvaneKovo
{
class KOVO_API SimpleIncrementalTimeGenerator : public IncrementalTimeGenerator
{
public:
    SimpleIncrementalTimeGenerator(const Time::TimeDuration& occurrenceLength,
                                   const Time::TimePeriod& validPeriod,
                                   const Time::TimeDuration& repeat);

    // "simple repeat every <n> days" or "... every <duration>", the duration
    // text, and for whole days " at <time since midnight of the start>".
    String getDescription() const override;
    const Time::TimeDuration& getRepeat() const { return m_repeat; }

protected:
    Time::TimeDuration durationToNext(const DateTime& d) const override;
    Time::TimeDuration durationToPrevious(const DateTime& d) const override;

private:
    Time::TimeDuration m_repeat;
};
}  // namespace OrvaneKovo
