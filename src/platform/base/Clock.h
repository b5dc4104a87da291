// Clock.h - Clock, the one source of "what time is it" and "wait this long"
// for the whole system, and TestClock, a clock that tests step by hand.
//
//   const base::DateTime now = base::getClock().now();            // wall clock
//   const auto started = base::getClock().monotonic();            // for lengths
//   base::getClock().sleep(base::Time::TimeDuration::seconds(30)); // retry window
//
//   base::TestClock clock(base::DateTime(2026, 3, 1, 12, 0, 0, 0, base::DateTime::E_UTC_TIME));
//   base::ClockScope scope(clock);           // the whole process now reads `clock`
//   clock.step(base::Time::TimeDuration::hours(25));                // a cache entry expires
//
// Use the clock for every time the system reasons about: cache lifetimes,
// retry windows, schedules, registration waits. DateTime::getCurrent() and
// the absolute form of Timeout read it, so code that uses those follows a
// test clock too. Waits on the operating system (Condition::timedWait,
// socket and select time-outs, TimeoutTimer, ThreadImpl::sleep) always run
// in real time: they bound real blocking calls, and a stepped clock cannot
// wake a blocked system call. Such waits take their deadlines from
// systemClock().monotonic(), which no ClockScope replaces. No other code
// reads the time: scripts/check-layout.sh fails on a second clock under src/
// (only the log stamps its lines from the machine directly, Logger.h).
//
// now() is the wall clock: it may jump when the machine's time is set.
// The system clock's now() adds an offset for tests that step the clock of
// whole processes (the daemon and the object manager) without touching the
// machine's: when the environment variable WEXCM_CLOCK_OFFSET_FILE names a
// file, every now() reads it and adds the signed whole seconds it starts
// with (a missing or unreadable file adds nothing). Write the file by
// rename, so a reader never sees half of it. Only now() follows it:
// monotonic(), the sleeps and the operating system's waits do not.
// monotonic() never goes back; take lengths from it, not from now().
// sleep(length): a length that is zero, negative or not-a-date-time returns
// at once. The system clock sleeps in real time through ThreadImpl::sleep,
// so the sleep is a cancellation point of threads started by Thread or
// ThreadPool (it throws ThreadCancelledException there); +infinity sleeps
// until cancelled. The test clock's sleep is described at TestClock.
//
// WallClockWatch tells a waiting thread that the wall clock was set, so it
// can plan anew at once instead of at its next read of the clock.
//
// getClock() is the clock installed by the innermost live ClockScope, else
// the system clock. Thread-safety: every function here may be called from
// any thread. A ClockScope changes the clock of the whole process; the
// installed clock must outlive every thread that may still read it. Nothing
// here throws, except TestClock::step and setNow as stated there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

#include "base/AutoDescriptor.h"
#include "base/DateTime.h"
#include "base/Export.h"
#include "base/String.h"
#include "base/TimeDuration.h"
#include "base/Types.h"

namespace base
{
class BASE_API Clock
{
public:
    using MonotonicTime = std::chrono::steady_clock::time_point;

    Clock() = default;
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;
    virtual ~Clock();

    // The wall-clock time now.
    virtual DateTime now() const = 0;
    // A point on a clock that never goes back (origin unspecified).
    virtual MonotonicTime monotonic() const = 0;
    // Blocks the calling thread for `length` of this clock's time.
    virtual void sleep(const Time::TimeDuration& length) = 0;
};

// The real machine's clock (gettimeofday, the steady clock, real sleeps).
BASE_API Clock& systemClock() noexcept;

// The clock in force: the innermost ClockScope's, else systemClock().
BASE_API Clock& getClock() noexcept;

// A warning for the log at a program's start when WEXCM_CLOCK_OFFSET_FILE
// is set (the wall clock then follows that file), else an empty text.
BASE_API String wallClockOffsetWarning();

// ClockScope - installs a clock for the whole process for its lifetime and
// puts the previous one back when it ends. For tests. Scopes nest; end them
// in the reverse order of their creation.
class BASE_API ClockScope
{
public:
    explicit ClockScope(Clock& clock) noexcept;
    ~ClockScope();
    ClockScope(const ClockScope&) = delete;
    ClockScope& operator=(const ClockScope&) = delete;

private:
    Clock* m_previous;
};

// TestClock - a clock that moves only when told to.
//
// step(d) moves now() and monotonic() forward by d together; setNow(t) sets
// the wall clock alone, as when the machine's time is changed (monotonic()
// stays). sleep() depends on the mode:
//   E_SLEEP_STEPS_CLOCK (default): sleep(d) steps the clock by d and returns
//     at once, so single-threaded code that sleeps between retries runs at
//     full speed and sees the time pass.
//   E_SLEEP_WAITS_FOR_STEP: sleep(d) blocks until other threads have stepped
//     the monotonic clock by d from the start of the sleep; sleepers()
//     tells a test how many threads are asleep, so it can wait for the
//     thread under test to reach its sleep (waitForSleepers) before it steps.
//     A sleep of +infinity blocks for good in this mode.
//   In E_SLEEP_STEPS_CLOCK mode a sleep of +infinity returns at once and
//   leaves the clock where it is.
// The test clock's sleep is no cancellation point.
// step throws DateTimeException for a negative or special length; setNow
// throws it for a special time. Thread-safety: all members may be called
// from any thread (one mutex guards the clock's state).
class BASE_API TestClock : public Clock
{
public:
    enum ESleepMode
    {
        E_SLEEP_STEPS_CLOCK,
        E_SLEEP_WAITS_FOR_STEP
    };

    // Starts at `start` (a normal time) on the wall clock.
    explicit TestClock(const DateTime& start = DateTime(2026, 1, 1, 0, 0, 0, 0,
                                                        DateTime::E_UTC_TIME),
                       ESleepMode mode = E_SLEEP_STEPS_CLOCK);
    ~TestClock() override;

    DateTime now() const override;
    MonotonicTime monotonic() const override;
    void sleep(const Time::TimeDuration& length) override;

    void step(const Time::TimeDuration& length);
    void setNow(const DateTime& when);

    // The number of threads blocked in sleep() now (E_SLEEP_WAITS_FOR_STEP).
    [[nodiscard]] std::size_t sleepers() const;
    // Waits up to `realSeconds` of real time until at least `count` threads
    // are blocked in sleep(); true when they are.
    [[nodiscard]] bool waitForSleepers(std::size_t count, Real64 realSeconds = 10.0) const;
    // The number of sleep() calls so far, finished or not (both modes).
    [[nodiscard]] std::size_t sleepCalls() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;  // a step, or a sleeper came or went
    DateTime m_now;                             // guarded by m_mutex
    MonotonicTime m_monotonic;                  // guarded by m_mutex
    ESleepMode m_mode;
    std::size_t m_sleepers = 0;    // guarded by m_mutex
    std::size_t m_sleepCalls = 0;  // guarded by m_mutex
};

// WallClockWatch - a descriptor that becomes readable when the system
// clock's wall time was set: the machine's time set (a CLOCK_REALTIME timer
// armed with TFD_TIMER_CANCEL_ON_SET, which every set of the clock cancels)
// or the file WEXCM_CLOCK_OFFSET_FILE names written, replaced or removed
// (inotify on its folder). Slewing the clock sets nothing.
//
//   base::WallClockWatch watch;
//   engine.addSelectableObject(watch.descriptor(), callback);  // -1: none
//   ... readable: if (watch.consume()) replanEverything();
//
// descriptor() stays readable until consume() takes the events; consume()
// re-arms the timer and never blocks. A source that cannot be set up (no
// timerfd, no folder to watch) is left out; with neither, descriptor() is -1.
// Nothing throws. Thread-safety: one thread uses one watch.
class BASE_API WallClockWatch
{
public:
    WallClockWatch() noexcept;
    ~WallClockWatch();
    WallClockWatch(const WallClockWatch&) = delete;
    WallClockWatch& operator=(const WallClockWatch&) = delete;

    [[nodiscard]] int descriptor() const noexcept { return m_poll.get(); }
    // consume: true when the wall clock was set since the last call.
    bool consume() noexcept;

private:
    bool armTimer() noexcept;

    AutoDescriptor m_poll;     // epoll over the two below
    AutoDescriptor m_timer;    // timerfd on CLOCK_REALTIME
    AutoDescriptor m_notify;   // inotify on the offset file's folder
    std::string m_offsetName;  // the offset file's name in that folder
};

}  // namespace base
