/*
 * Computes the distance from a given time to the single due moment of a schedule that does not
 * repeat. Both duration methods and the description branch on one stored trigger date: while it is
 * not-a-date-time the schedule is open, and the first real date passed to the setter fixes it for
 * good.
 */
#include "client-common/OneshotTimeGenerator.h"

#include "base/Format.h"
#include "client-common/detail/DayStepping.h"

namespace OrvaneKovo
{
using base::Format;

OneshotTimeGenerator::OneshotTimeGenerator(const Time::TimeDuration& occurrenceLength,
                                           const Time::TimePeriod& validPeriod)
    : IncrementalTimeGenerator(occurrenceLength, validPeriod), m_triggerDate(DateTime::getNADT())
{
}

bool OneshotTimeGenerator::repeats() const { return false; }

void OneshotTimeGenerator::setTriggerDate(const DateTime& trigger)
{
    // Both tests matter: the first keeps an earlier trigger, the second keeps a special date from
    // using up the one change allowed.
    if (Time::isInvalid(m_triggerDate) && !trigger.isSpecial())
    {
        BASE_LOG_DEBUG3(detail::generatorLogger(),
                        Format("Setting trigger date for \"%1\" to %2", getDescription(), trigger));
        m_triggerDate = trigger;
    }
}

Time::TimeDuration OneshotTimeGenerator::durationToNext(const DateTime& d) const
{
    DateTime target = d;
    if (!Time::isInvalid(m_triggerDate))
    {
        // With a trigger at 10:00, 09:00 gives one hour and 10:00 gives zero; 10:01 has no next
        // entry.
        target = d <= m_triggerDate ? m_triggerDate : DateTime::getNADT();
    }
    BASE_LOG_DEBUG3(detail::generatorLogger(),
                    Format("Oneshot durationToNext: returning duration to reach next time %1 "
                           "(trigger=%2)",
                           target, m_triggerDate));
    return target - d;
}

Time::TimeDuration OneshotTimeGenerator::durationToPrevious(const DateTime& d) const
{
    DateTime target = getValidPeriod().start();
    if (!Time::isInvalid(m_triggerDate))
    {
        // The mirror case: 10:01 reaches back one minute, 09:59 finds nothing.
        target = d >= m_triggerDate ? m_triggerDate : DateTime::getNADT();
    }
    BASE_LOG_DEBUG3(detail::generatorLogger(),
                    Format("Oneshot durationToPrevious: returning duration to reach next time %1 "
                           "(trigger=%2)",
                           target, m_triggerDate));
    return target - d;
}

String OneshotTimeGenerator::getDescription() const
{
    if (Time::isInvalid(m_triggerDate))
    {
        return String("Once") + getDurationText();
    }
    return Format("Once on %1 for %2", m_triggerDate, getOccurrenceLength());
}

}  // namespace OrvaneKovo
