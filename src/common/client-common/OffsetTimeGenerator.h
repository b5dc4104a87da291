// OffsetTimeGenerator.h - another generator's entries, each moved later by a
// pseudo-random whole number of seconds below a maximum, so that many
// clients with one schedule do not all act in the same second.
//
//   IncrementalTimeGeneratorRef g(new OffsetTimeGenerator(interval,
//                                 Time::TimeDuration::minutes(30), machineSeed));
//
// The offset of an entry depends only on the entry's time (the low 22 bits of
// its seconds since the epoch) and the low 10 bits of the seed, so every query
// about one entry gives the same shifted time. The offset is in
// [0, maximum) whole seconds; a maximum under one second gives no offset.
// Entries are the shifted entries of the wrapped generator in time order:
// the next entry at or after d is the earliest shifted entry at or after d,
// also when its unshifted entry lies before d (so a run between an entry and
// its shifted time is not skipped), and symmetrically backwards. A shifted
// entry at or after the valid period's end is not returned forwards.
// The occurrence length and valid period are the wrapped generator's;
// repeats() and setTriggerDate() are passed to it.
// Errors: a null wrapped generator throws base::NULLReferenceException from
// the constructor. Threads: as TimeGenerator.h; each draw uses its own random
// generator object, no shared state.
#pragma once

#include "base/Types.h"
#include "client-common/TimeGenerator.h"

namespace OrvaneKovo
{
class KOVO_API OffsetTimeGenerator : public IncrementalTimeGenerator
{
public:
    OffsetTimeGenerator(const IncrementalTimeGeneratorRef& wrapped,
                        const Time::TimeDuration& maxOffset, base::UInt32 seed);

    // t moved by its offset; a special t, or a maximum under one second,
    // leaves it unchanged.
    DateTime getOffsetTime(const DateTime& t) const;

    // The wrapped description, " with max random offset ", the maximum.
    String getDescription() const override;
    bool repeats() const override;
    void setTriggerDate(const DateTime& trigger) override;
    const IncrementalTimeGeneratorRef& getWrapped() const { return m_wrapped; }
    const Time::TimeDuration& getMaxOffset() const { return m_maxOffset; }

protected:
    Time::TimeDuration durationToNext(const DateTime& d) const override;
    Time::TimeDuration durationToPrevious(const DateTime& d) const override;

private:
    base::UInt32 maxSeconds() const;

    IncrementalTimeGeneratorRef m_wrapped;
    Time::TimeDuration m_maxOffset;
    base::UInt32 m_seed;
};
}  // namespace OrvaneKovo
