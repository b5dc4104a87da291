// TimeoutTimer.h - TimeoutTimer, a Timeout being waited on.
//
//   base::TimeoutTimer timer(timeout);
//   timer.start();
//   while (!done) {
//       wait(timer.asRelativeTimeout());    // the time that is left
//       timer.loop();                       // advance to now
//       if (timer.expired()) break;
//   }
//
// A relative timeout runs from start() on the steady clock, so changes of
// the wall clock do not stretch or cut it; an absolute one ends at its
// wall-clock time. expired() reflects the time of the last start() or
// loop(); an infinite timer never expires. The timer starts itself when it
// is built. Thread-safety: not thread-safe; one waiter per timer. Nothing
// throws.
#pragma once

#include <chrono>

#include "base/Export.h"
#include "base/Timeout.h"
#include "base/Types.h"

namespace base
{
class BASE_API TimeoutTimer
{
public:
    explicit TimeoutTimer(const Timeout& timeout);

    void start();
    // Moves the timer's notion of "now" forward.
    void loop();
    [[nodiscard]] bool expired() const noexcept;
    [[nodiscard]] bool infinite() const noexcept { return m_timeout.isInfinite(); }
    // Seconds left as of the last start()/loop() (0 when expired, +inf when
    // infinite).
    Real64 remainingSeconds() const noexcept;
    // The time left as a relative Timeout (Timeout::infinite when infinite).
    Timeout asRelativeTimeout() const noexcept;
    // Milliseconds left, rounded up, clamped to [0, INT32_MAX]; -1 when infinite.
    Int32 asIntMs() const noexcept;
    const Timeout& getTimeout() const noexcept { return m_timeout; }

private:
    Timeout m_timeout;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_now;
    Real64 m_absoluteRemaining;  // absolute timeouts: seconds left at m_now
};

}  // namespace base
