/*
 * Measures, tests and prints the half-open span between two DateTime values. The queries settle
 * invalid and empty periods before they rely on the order of the bounds.
 */
#include "base/TimePeriod.h"

#include <ostream>

namespace base
{
namespace Time
{
TimePeriod::TimePeriod() : m_start(DateTime::getNADT()), m_end(DateTime::getNADT()) {}

TimeDuration TimePeriod::length() const
{
    if (isInvalid()) return TimeDuration::notADateTime();
    if (isEmpty()) return TimeDuration();
    return m_end - m_start;
}

bool TimePeriod::contains(const DateTime& t) const noexcept
{
    if (isInvalid() || isEmpty() || t.isNotADateTime()) return false;
    return m_start <= t && t < m_end;
}

bool TimePeriod::contains(const TimePeriod& p) const noexcept
{
    // This period needs no empty test of its own: start <= p.start < p.end <= end cannot hold when
    // end <= start.
    if (isInvalid() || p.isInvalid() || p.isEmpty()) return false;
    return m_start <= p.m_start && p.m_end <= m_end;
}

bool TimePeriod::intersects(const TimePeriod& p) const noexcept
{
    if (isInvalid() || p.isInvalid() || isEmpty() || p.isEmpty()) return false;
    // Both tests are strict because the end is excluded: [1, 3) and [3, 5) merely touch, and 3 < 3
    // fails.
    return m_start < p.m_end && p.m_start < m_end;
}

String TimePeriod::toString() const
{
    if (isInvalid()) return "invalid";
    return "[" + m_start.toString() + " - " + m_end.toString() + ")";
}

std::ostream& operator<<(std::ostream& os, const TimePeriod& p) { return os << p.toString(); }

}  // namespace Time
}  // namespace base
