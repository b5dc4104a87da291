/*
 * Turns a length or a wall-clock time into a timeout and works out the seconds that remain. An
 * absolute time is stored as microseconds from the default DateTime, with the smallest Int64
 * reserved to mean already expired. absolute() writes that mark, and getAbsolute() and
 * remainingSeconds() test for it before doing arithmetic.
 */
#include "base/Timeout.h"

#include <cmath>
#include <limits>

namespace base
{
const Timeout Timeout::infinite;

Timeout Timeout::relative(Real64 seconds) noexcept
{
    // This runs before the infinity test, so -infinity becomes 0 and just +infinity turns into an
    // infinite timeout.
    if (std::isnan(seconds) || seconds < 0) seconds = 0;
    if (std::isinf(seconds)) return Timeout();
    return Timeout(E_RELATIVE, seconds, 0);
}

Timeout Timeout::absolute(const DateTime& when) noexcept
{
    if (when.isPosInfinity()) return Timeout();
    // +infinity has already returned, so this catches -infinity and not-a-date-time. Both read
    // back from getAbsolute() as -infinity.
    if (when.isSpecial()) return Timeout(E_ABSOLUTE, 0, std::numeric_limits<Int64>::min());
    const Int64 us = (when - DateTime()).totalMicroseconds();
    return Timeout(E_ABSOLUTE, 0, us);
}

DateTime Timeout::getAbsolute() const
{
    if (m_type == E_INFINITE) return DateTime::getPosInfinity();
    if (m_type == E_RELATIVE) return DateTime();
    if (m_absoluteUs == std::numeric_limits<Int64>::min()) return DateTime::getNegInfinity();
    return DateTime() + Time::TimeDuration::microseconds(m_absoluteUs);
}

Real64 Timeout::remainingSeconds() const noexcept
{
    switch (m_type)
    {
        case E_INFINITE:
            return HUGE_VAL;
        case E_RELATIVE:
            return m_relative;
        case E_ABSOLUTE:
        default:
            if (m_absoluteUs == std::numeric_limits<Int64>::min()) return -HUGE_VAL;
            const DateTime now = DateTime::getCurrent();
            const Int64 nowUs = (now - DateTime()).totalMicroseconds();
            return static_cast<Real64>(m_absoluteUs - nowUs) / 1e6;
    }
}

}  // namespace base
