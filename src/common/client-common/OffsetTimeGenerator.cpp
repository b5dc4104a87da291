#include "client-common/OffsetTimeGenerator.h"

#include "base/Format.h"
#include "base/MersenneTwisterRandomNumber.h"
#include "client-common/detail/DayStepping.h"

namespace OrvaneKovo
{
using base::Format;
using base::UInt32;

OffsetTimeGenerator::OffsetTimeGenerator(const IncrementalTimeGeneratorRef& wrapped,
                                         const Time::TimeDuration& maxOffset, UInt32 seed)
    : IncrementalTimeGenerator(wrapped->getOccurrenceLength(), wrapped->getValidPeriod()),
      m_wrapped(wrapped),
      m_maxOffset(maxOffset),
      m_seed(seed)
{
}

UInt32 OffsetTimeGenerator::maxSeconds() const
{
    if (m_maxOffset.isSpecial() || m_maxOffset.isNegative())
    {
        return 0;
    }
    return static_cast<UInt32>(m_maxOffset.totalMicroseconds() / 1000000);
}

DateTime OffsetTimeGenerator::getOffsetTime(const DateTime& t) const
{
    const UInt32 max = maxSeconds();
    if (max == 0 || t.isSpecial())
    {
        return t;
    }
    const UInt32 seedValue =
        (static_cast<UInt32>(t.get()) & ((UInt32(1) << 22) - 1)) | (m_seed << 22);
    base::MersenneTwisterRandomNumber random(seedValue);
    const UInt32 n = random.getNextNumber(max);
    BASE_LOG_DEBUG(detail::generatorLogger(), Format("Using random offset of %1 seconds", n));
    return t + Time::TimeDuration::seconds(n);
}

Time::TimeDuration OffsetTimeGenerator::durationToNext(const DateTime& d) const
{
    const UInt32 max = maxSeconds();
    if (max == 0)
    {
        return m_wrapped->snapToNextGeneratorEntry(d) - d;
    }
    // A shifted entry at or after d comes from an entry after d - max. The
    // earliest of them wins; once an entry itself is not earlier than the
    // best shifted time, no later entry can beat it. So the walk looks at the
    // entries between d - max and at most d + max, each of them: no step
    // limit, which used to skip the winner when the entries were dense
    // (a 1-minute interval under a 200-hour delay).
    DateTime best = DateTime::getNADT();
    DateTime e = m_wrapped->snapToNextGeneratorEntry(d - Time::TimeDuration::seconds(max));
    while (!e.isSpecial() && e < best)
    {
        const DateTime shifted = getOffsetTime(e);
        if (shifted >= d && shifted < best)
        {
            best = shifted;
        }
        const DateTime n = m_wrapped->nextAfter(e);
        // Entries under a second apart: every moment is an entry (a one-time
        // generator without trigger). The entry at d itself is the answer.
        if (!n.isSpecial() && n - e < Time::TimeDuration::seconds(1))
        {
            if (Time::isInvalid(best))
            {
                best = getOffsetTime(m_wrapped->snapToNextGeneratorEntry(d));
            }
            break;
        }
        e = n;
    }
    return best - d;
}

Time::TimeDuration OffsetTimeGenerator::durationToPrevious(const DateTime& d) const
{
    const UInt32 max = maxSeconds();
    if (max == 0)
    {
        return m_wrapped->snapToPreviousGeneratorEntry(d) - d;
    }
    // The latest shifted entry at or before d; once an entry lies a whole
    // maximum before the best shifted time, no earlier entry can beat it
    // (every entry at or before d - max qualifies, so the walk ends there).
    const Time::TimeDuration maxOffset = Time::TimeDuration::seconds(max);
    DateTime best = DateTime::getNADT();
    DateTime e = m_wrapped->snapToPreviousGeneratorEntry(d);
    while (!e.isSpecial())
    {
        const DateTime shifted = getOffsetTime(e);
        if (shifted <= d && (Time::isInvalid(best) || shifted > best))
        {
            best = shifted;
        }
        if (!Time::isInvalid(best) && e + maxOffset <= best)
        {
            break;
        }
        const DateTime p = m_wrapped->nextBefore(e);
        // Entries under a second apart: every moment is an entry (a one-time
        // generator without trigger); the entry at or before d stands.
        if (!p.isSpecial() && e - p < Time::TimeDuration::seconds(1))
        {
            if (Time::isInvalid(best))
            {
                best = m_wrapped->snapToPreviousGeneratorEntry(d);
            }
            break;
        }
        e = p;
    }
    return best - d;
}

String OffsetTimeGenerator::getDescription() const
{
    return m_wrapped->getDescription() + " with max random offset " + m_maxOffset.toString();
}

bool OffsetTimeGenerator::repeats() const { return m_wrapped->repeats(); }

void OffsetTimeGenerator::setTriggerDate(const DateTime& trigger)
{
    m_wrapped->setTriggerDate(trigger);
}

}  // namespace OrvaneKovo
