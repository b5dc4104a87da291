/*
 * Tracks how much of a timeout is left at the last sampled moment. start() sets the origin and
 * loop() samples the present; the getters compute from those stored samples and read no clock, so
 * a waiter sees time advance only after calling loop().
 */
#include "base/TimeoutTimer.h"

#include <cmath>
#include <cstdint>

#include "base/Clock.h"

namespace base
{
TimeoutTimer::TimeoutTimer(const Timeout& timeout) : m_timeout(timeout), m_absoluteRemaining(0)
{
    start();
}

void TimeoutTimer::start()
{
    m_start = base::systemClock().monotonic();
    loop();
}

void TimeoutTimer::loop()
{
    m_now = base::systemClock().monotonic();
    // The wall clock is read once per sample, so expired() and remainingSeconds() agree until the
    // next loop().
    if (m_timeout.getType() == Timeout::E_ABSOLUTE)
        m_absoluteRemaining = m_timeout.remainingSeconds();
}

Real64 TimeoutTimer::remainingSeconds() const noexcept
{
    Real64 left;
    switch (m_timeout.getType())
    {
        case Timeout::E_INFINITE:
            return HUGE_VAL;
        case Timeout::E_RELATIVE:
            left = m_timeout.getRelative() - std::chrono::duration<Real64>(m_now - m_start).count();
            break;
        default:
            left = m_absoluteRemaining;
            break;
    }
    return left > 0 ? left : 0;
}

bool TimeoutTimer::expired() const noexcept { return !infinite() && remainingSeconds() <= 0; }

Timeout TimeoutTimer::asRelativeTimeout() const noexcept
{
    return infinite() ? Timeout::infinite : Timeout::relative(remainingSeconds());
}

Int32 TimeoutTimer::asIntMs() const noexcept
{
    if (infinite()) return -1;
    // Rounding up keeps a short remainder from becoming a zero wait: 0.2 ms left gives 1.
    const Real64 ms = std::ceil(remainingSeconds() * 1000.0);
    // The limit is tested before the cast, because converting a double too large for Int32 is
    // undefined.
    return ms >= INT32_MAX ? INT32_MAX : static_cast<Int32>(ms);
}

}  // namespace base
