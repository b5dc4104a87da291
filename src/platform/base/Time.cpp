/*
 * Combines two periods by choosing among their start and end points; invalid input is settled
 * first, so the comparisons see only valid periods.
 */
#include "base/Time.h"

namespace base
{
namespace Time
{
TimePeriod invalidTimePeriod() { return TimePeriod(); }

TimePeriod span(const TimePeriod& a, const TimePeriod& b)
{
    if (a.isInvalid() || b.isInvalid()) return invalidTimePeriod();
    // When both are empty, b is returned, even if a starts earlier.
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    return TimePeriod(a.start() < b.start() ? a.start() : b.start(),
                      a.end() < b.end() ? b.end() : a.end());
}

TimePeriod intersect(const TimePeriod& a, const TimePeriod& b)
{
    if (a.isInvalid() || b.isInvalid()) return invalidTimePeriod();
    const DateTime& start = a.start() < b.start() ? b.start() : a.start();
    const DateTime& end = a.end() < b.end() ? a.end() : b.end();
    // [1,3) and [5,8) give start 5 and end 3, hence the empty [5,5); periods that merely touch end
    // here too.
    if (!(start < end)) return TimePeriod(start, start);
    return TimePeriod(start, end);
}

TimeDuration timeBetween(const DateTime& from, const DateTime& to) { return to - from; }

}  // namespace Time
}  // namespace base
