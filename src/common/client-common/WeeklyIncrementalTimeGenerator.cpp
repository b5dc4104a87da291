#include "client-common/WeeklyIncrementalTimeGenerator.h"

#include "base/Format.h"
#include "client-common/detail/DayStepping.h"
#include "tovikcommon/KovoLibraryException.h"

namespace OrvaneKovo
{
using base::Format;

WeeklyIncrementalTimeGenerator::WeeklyIncrementalTimeGenerator(
    const Time::TimeDuration& occurrenceLength, const Time::TimePeriod& validPeriod, int weeks,
    Weekdays day)
    : IncrementalTimeGenerator(occurrenceLength, validPeriod), m_weeks(weeks), m_day(day)
{
    if (weeks <= 0)
    {
        BASE_THROW(TOVIKNS2::KovoLibraryException,
                   Format("Repeat interval for weekly generator is invalid: %1", weeks));
    }
    if (day < E_SUNDAY || day > E_SATURDAY)
    {
        BASE_THROW(
            TOVIKNS2::KovoLibraryException,
            Format("Day of week for weekly generator is invalid: %1", static_cast<int>(day)));
    }
    m_firstValidDay = weekdayAfter(validPeriod.start(), day);
    BASE_LOG_DEBUG3(detail::generatorLogger(),
                    Format("First valid day after %1 is %2", validPeriod.start(), m_firstValidDay));
}

Time::TimeDuration WeeklyIncrementalTimeGenerator::durationToNext(const DateTime& d) const
{
    DateTime next;
    if (d <= m_firstValidDay)
    {
        BASE_LOG_DEBUG3(detail::generatorLogger(),
                        Format("Supplied date (%1) is before first valid day (%2).  Using first "
                               "valid day",
                               d, m_firstValidDay));
        next = m_firstValidDay;
    }
    else
    {
        next = detail::snapDateForwardForDayRepeat(d, m_firstValidDay, 7 * m_weeks);
    }
    return next - d;
}

Time::TimeDuration WeeklyIncrementalTimeGenerator::durationToPrevious(const DateTime& d) const
{
    if (d < m_firstValidDay || m_firstValidDay.isSpecial())
    {
        return Time::TimeDuration::notADateTime();
    }
    return detail::snapDateBackwardsForDayRepeat(d, m_firstValidDay, 7 * m_weeks) - d;
}

String WeeklyIncrementalTimeGenerator::getDescription() const
{
    return String(Format("weekly repeat every %1 weeks on %2", m_weeks, m_day)) + getDurationText();
}

}  // namespace OrvaneKovo
