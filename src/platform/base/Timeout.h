// Timeout.h - Timeout, how long a wait may last: relative, absolute or
// infinite.
//
//   cond.timedWait(lock, base::Timeout::relative(5));        // 5 s from the wait
//   cond.timedWait(lock, base::Timeout::absolute(nextRun));  // until a time
//   engine.go(base::Timeout::infinite);                      // no limit
//
// A relative timeout is a length that starts when the wait starts (see
// TimeoutTimer); a negative or NaN length counts as 0 (expire at once), +inf
// as infinite. An absolute timeout ends at a wall-clock time; +infinity is
// infinite, -infinity and not-a-date-time are already expired.
// remainingSeconds(): the relative length; for an absolute timeout the
// seconds from now (base::getClock(), Clock.h) to its time (<= 0 when it
// has passed); +inf (HUGE_VAL) when infinite. The default Timeout is infinite.
// Timeout::infinite is constant-initialised, usable from any static
// initialiser. Thread-safety: a value type. Nothing throws.
#pragma once

#include "base/DateTime.h"
#include "base/Export.h"
#include "base/Types.h"

namespace base
{
class BASE_API Timeout
{
public:
    enum ETimeoutType
    {
        E_INFINITE,
        E_RELATIVE,
        E_ABSOLUTE
    };

    static const Timeout infinite;

    constexpr Timeout() noexcept = default;
    static Timeout relative(Real64 seconds) noexcept;
    static Timeout absolute(const DateTime& when) noexcept;

    ETimeoutType getType() const noexcept { return m_type; }
    bool isInfinite() const noexcept { return m_type == E_INFINITE; }
    // Relative length in seconds (0 for other types).
    Real64 getRelative() const noexcept { return m_type == E_RELATIVE ? m_relative : 0.0; }
    // The absolute time (+infinity when infinite; the epoch for relative).
    DateTime getAbsolute() const;
    Real64 remainingSeconds() const noexcept;

    friend bool operator==(const Timeout& a, const Timeout& b) noexcept
    {
        return a.m_type == b.m_type && a.m_relative == b.m_relative &&
               a.m_absoluteUs == b.m_absoluteUs;
    }

private:
    constexpr Timeout(ETimeoutType type, Real64 relative, Int64 absoluteUs) noexcept
        : m_type(type), m_relative(relative), m_absoluteUs(absoluteUs)
    {
    }
    ETimeoutType m_type = E_INFINITE;
    Real64 m_relative = 0.0;
    Int64 m_absoluteUs = 0;  // microseconds since the epoch
};

}  // namespace base
