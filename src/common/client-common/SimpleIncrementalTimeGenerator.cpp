/*
 * Computes how far a given time lies from the neighbouring entries of a schedule that repeats at a
 * fixed interval from the start of its valid period. Both distance methods choose between the same
 * two paths: a repeat of whole days goes to the calendar-day helpers, and any other repeat uses
 * the remainder of a division in microseconds. The constructor's check on the repeat keeps that
 * divisor above zero.
 */
#include "client-common/SimpleIncrementalTimeGenerator.h"

#include "base/Format.h"
#include "client-common/detail/DayStepping.h"
#include "tovikcommon/KovoLibraryException.h"

namespace OrvaneKovo
{
using base::Format;
using base::Int64;

namespace
{
constexpr Int64 MICROSECONDS_PER_DAY = Int64(86400) * 1000000;

// The tests for invalid and special values come first, so that only an ordinary duration is
// converted to microseconds. 48 hours counts as days; 36 hours does not, since half a day remains.
bool repeatIsInDays(const Time::TimeDuration& r)
{
    return !Time::isInvalid(r) && !r.isSpecial() &&
           r.totalMicroseconds() % MICROSECONDS_PER_DAY == 0;
}

Time::TimeDuration timeSinceMidnight(const DateTime& t)
{
    return Time::TimeDuration(t.getHour(), t.getMinute(), t.getSecond(), t.getMicrosecond());
}

// Exact only for a repeat that passed repeatIsInDays; the division would drop any part of a day.
int wholeDays(const Time::TimeDuration& r)
{
    return static_cast<int>(r.totalMicroseconds() / MICROSECONDS_PER_DAY);
}
}  // namespace

SimpleIncrementalTimeGenerator::SimpleIncrementalTimeGenerator(
    const Time::TimeDuration& occurrenceLength, const Time::TimePeriod& validPeriod,
    const Time::TimeDuration& repeat)
    : IncrementalTimeGenerator(occurrenceLength, validPeriod), m_repeat(repeat)
{
    // A zero repeat would divide by zero below; a negative one means nothing.
    if (repeat.isSpecial() || repeat <= Time::TimeDuration())
    {
        BASE_THROW(TOVIKNS2::KovoLibraryException,
                   Format("Repeat interval for simple generator is invalid: %1", repeat));
    }
}

Time::TimeDuration SimpleIncrementalTimeGenerator::durationToNext(const DateTime& d) const
{
    const base::Logger& logger = detail::generatorLogger();
    const DateTime& start = getValidPeriod().start();
    if (Time::isInvalid(start))
    {
        // Without a start there is no entry to count from, so the distance is one full repeat.
        return m_repeat;
    }
    if (!repeatIsInDays(m_repeat))
    {
        BASE_LOG_DEBUG3(logger, Format("Repeat (%1) is not in days.  Not adjusting for potential "
                                       "DST changes.",
                                       m_repeat));
        const Int64 diff = (d - start).totalMicroseconds();
        const Int64 r = m_repeat.totalMicroseconds();
        Int64 adjust = r - (diff % r);
        // On an entry the remainder is 0 and adjust equals r, so it becomes 0 and d itself is the
        // result. With a 15-minute repeat, 20 minutes after the start leaves 5, so the next entry
        // is 10 minutes on.
        if (adjust == r)
        {
            adjust = 0;
        }
        BASE_LOG_DEBUG3(logger, Format("difference=%1, adjust=%2 (%3), repeat=%4", diff, adjust,
                                       Time::TimeDuration::microseconds(adjust), r));
        return Time::TimeDuration::microseconds(adjust);
    }
    return detail::snapDateForwardForDayRepeat(d, start, wholeDays(m_repeat)) - d;
}

Time::TimeDuration SimpleIncrementalTimeGenerator::durationToPrevious(const DateTime& d) const
{
    const base::Logger& logger = detail::generatorLogger();
    const DateTime& start = getValidPeriod().start();
    if (Time::isInvalid(start))
    {
        return -m_repeat;
    }
    if (!repeatIsInDays(m_repeat))
    {
        BASE_LOG_DEBUG3(logger, Format("Repeat (%1) is not in days.  Not adjusting for potential "
                                       "DST changes.",
                                       m_repeat));
        const Int64 diff = (d - start).totalMicroseconds();
        const Int64 r = m_repeat.totalMicroseconds();
        // The remainder is the time since the last entry: 20 minutes after the start with a
        // 15-minute repeat gives -5 minutes, and on an entry it gives 0.
        const Int64 adjust = -(diff % r);
        BASE_LOG_DEBUG3(logger, Format("difference=%1, adjust=%2, repeat=%3", diff, adjust, r));
        return Time::TimeDuration::microseconds(adjust);
    }
    return detail::snapDateBackwardsForDayRepeat(d, start, wholeDays(m_repeat)) - d;
}

String SimpleIncrementalTimeGenerator::getDescription() const
{
    const bool inDays = repeatIsInDays(m_repeat);
    const String repeatText =
        inDays ? String(Format("%1 days", wholeDays(m_repeat))) : m_repeat.toString();
    String text = String(Format("simple repeat every %1", repeatText)) + getDurationText();
    const DateTime& start = getValidPeriod().start();
    // The time of day is shown only for whole days, where it stays the same from entry to entry.
    if (inDays && !start.isSpecial())
    {
        text += Format(" at %1", timeSinceMidnight(start)).toString();
    }
    return text;
}

}  // namespace OrvaneKovo
