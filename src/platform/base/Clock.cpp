/*
 * Supplies the current time, monotonic time and sleeping through a replaceable clock. getClock
 * returns the clock a ClockScope has installed, or else the system clock, whose wall time may be
 * shifted by an offset read from a file. TestClock keeps its own times under one mutex and uses
 * one condition variable both to release sleepers and to tell waiting tests that the number of
 * sleepers changed. WallClockWatch gathers in one epoll descriptor the signs that wall time was
 * set; consume then reads and clears them.
 */
#include "base/Clock.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/time.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "base/BaseExceptions.h"
#include "base/ThreadImpl.h"
#include "base/Timeout.h"

namespace base
{
namespace
{
// The offset in whole seconds written in the file WEXCM_CLOCK_OFFSET_FILE
// names (see Clock.h); 0 when the variable is unset, the file is missing or
// it does not start with a decimal integer.
const char* wallClockOffsetFile()
{
    // The environment is read once, on the first call, so later changes to the variable have no
    // effect. The contents of the file, by contrast, are read anew for each offset.
    static const char* const path = [] { return std::getenv("WEXCM_CLOCK_OFFSET_FILE"); }();
    return path && *path ? path : nullptr;
}

Int64 wallClockOffsetSeconds()
{
    const char* const path = wallClockOffsetFile();
    if (!path) return 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[32];
    ssize_t got = -1;
    do
    {
        got = ::read(fd, text, sizeof(text) - 1);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0) return 0;
    // The read left one byte free for this terminator, which strtoll needs.
    text[got] = '\0';
    char* end = nullptr;
    const long long seconds = std::strtoll(text, &end, 10);
    // end still at text means that no digits were found. Anything after the number is ignored, so
    // "3600\n" gives 3600.
    return end == text ? 0 : static_cast<Int64>(seconds);
}

class SystemClock final : public Clock
{
public:
    DateTime now() const override
    {
        struct timeval tv;
        ::gettimeofday(&tv, nullptr);
        // Only whole seconds are shifted; the microseconds stay as the system gave them.
        return DateTime(static_cast<std::time_t>(tv.tv_sec + wallClockOffsetSeconds()),
                        static_cast<UInt32>(tv.tv_usec));
    }
    MonotonicTime monotonic() const override { return std::chrono::steady_clock::now(); }
    void sleep(const Time::TimeDuration& length) override
    {
        // Tested before isSpecial, which would otherwise make an endless sleep return at once.
        if (length.isPosInfinity())
        {
            ThreadImpl::sleep(Timeout::infinite);
            return;
        }
        if (length.isSpecial() || length.isNegative()) return;
        const Int64 us = length.totalMicroseconds();
        // The timeout takes seconds: 1500000 microseconds become 1.5.
        if (us > 0) ThreadImpl::sleep(Timeout::relative(static_cast<Real64>(us) / 1e6));
    }
};

// Null means that no clock is installed and getClock falls back to the system clock.
std::atomic<Clock*> g_installed{nullptr};

std::chrono::microseconds microsecondsOf(const Time::TimeDuration& length)
{
    return std::chrono::microseconds(length.totalMicroseconds());
}
}  // namespace

Clock::~Clock() = default;

Clock& systemClock() noexcept
{
    // Never destroyed: threads and static destructors may read it until exit.
    alignas(SystemClock) static unsigned char storage[sizeof(SystemClock)];
    static SystemClock* clock = new (storage) SystemClock;
    return *clock;
}

Clock& getClock() noexcept
{
    // Acquire pairs with the releasing writes in ClockScope, so a thread that sees the pointer
    // also sees the clock fully constructed.
    Clock* c = g_installed.load(std::memory_order_acquire);
    return c ? *c : systemClock();
}

String wallClockOffsetWarning()
{
    const char* const path = wallClockOffsetFile();
    if (!path) return String();
    return String(
               "WEXCM_CLOCK_OFFSET_FILE is set: the wall clock of this process is offset by "
               "the seconds written in ") +
           path + " (a setting for tests)";
}

// Remembers the clock it replaces, which allows nesting. Scopes must end in reverse order, and the
// clock must outlive its scope, because only a plain pointer is kept.
ClockScope::ClockScope(Clock& clock) noexcept
    : m_previous(g_installed.exchange(&clock, std::memory_order_acq_rel))
{
}

ClockScope::~ClockScope() { g_installed.store(m_previous, std::memory_order_release); }

TestClock::TestClock(const DateTime& start, ESleepMode mode)
    : m_now(start), m_monotonic(std::chrono::hours(1)), m_mode(mode)
{
}

TestClock::~TestClock() = default;

DateTime TestClock::now() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_now;
}

Clock::MonotonicTime TestClock::monotonic() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_monotonic;
}

void TestClock::sleep(const Time::TimeDuration& length)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counted before the length is examined, so sleeps that return at once are included.
    ++m_sleepCalls;
    if (m_mode == E_SLEEP_STEPS_CLOCK)
    {
        // In this mode the sleeper moves both times forward itself and does not block. An infinite
        // length cannot be added, so it returns without a change.
        if (length.isSpecial() || length.isNegative()) return;
        m_now += length;
        m_monotonic += microsecondsOf(length);
        m_changed.notify_all();
        return;
    }
    // Positive infinity passes this test, unlike in the stepping mode, and blocks below.
    if (length.isNotADateTime() || length.isNegInfinity() || length.isNegative()) return;
    const bool forever = length.isPosInfinity();
    // The deadline is in monotonic time, so setNow does not end a sleep. After a sleep of 5
    // seconds starts, a step of 3 leaves it waiting and a further step of 2 releases it.
    const MonotonicTime until =
        forever ? MonotonicTime::max() : m_monotonic + microsecondsOf(length);
    ++m_sleepers;
    // Wakes waitForSleepers, which shares this condition variable. The wait then gives up the
    // mutex, so that step can run.
    m_changed.notify_all();
    // For an endless sleep the condition stays false whatever the clock is stepped to.
    m_changed.wait(lock, [&] { return !forever && m_monotonic >= until; });
    --m_sleepers;
    m_changed.notify_all();
}

void TestClock::step(const Time::TimeDuration& length)
{
    if (length.isSpecial() || length.isNegative())
        BASE_THROW(DateTimeException, "A test clock steps forward by a finite length");
    std::lock_guard<std::mutex> lock(m_mutex);
    // Both times move by the same length under one lock, so no reader sees one moved without the
    // other through a single call.
    m_now += length;
    m_monotonic += microsecondsOf(length);
    m_changed.notify_all();
}

void TestClock::setNow(const DateTime& when)
{
    if (when.isSpecial()) BASE_THROW(DateTimeException, "A test clock is set to a normal time");
    std::lock_guard<std::mutex> lock(m_mutex);
    // Monotonic time is left alone, as when a real wall clock is set. The new time may lie before
    // the old one.
    m_now = when;
    m_changed.notify_all();
}

std::size_t TestClock::sleepers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sleepers;
}

bool TestClock::waitForSleepers(std::size_t count, Real64 realSeconds) const
{
    // The limit is in real seconds, not test time. Returns false if fewer than count threads are
    // sleeping when it runs out.
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::duration<Real64>(realSeconds),
                              [&] { return m_sleepers >= count; });
}

std::size_t TestClock::sleepCalls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sleepCalls;
}

WallClockWatch::WallClockWatch() noexcept
    : m_poll(::epoll_create1(EPOLL_CLOEXEC)),
      m_timer(::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC))
{
    // Without epoll there is nothing to gather events in, so neither source is opened.
    if (!m_poll) return;
    const auto add = [this](int fd)
    {
        struct epoll_event e = {};
        e.events = EPOLLIN;
        e.data.fd = fd;
        return ::epoll_ctl(m_poll.get(), EPOLL_CTL_ADD, fd, &e) == 0;
    };
    bool watching = false;
    // A timer that cannot be armed or added is closed, and consume then skips it. The offset file
    // can still be watched alone.
    if (m_timer && armTimer() && add(m_timer.get()))
        watching = true;
    else
        m_timer.reset();
    if (const char* const path = wallClockOffsetFile())
    {
        const std::string file(path);
        // The folder is watched instead of the file, so the file may be missing now or be replaced
        // by a rename later. "/tmp/offset" splits into "/tmp/" and "offset"; a name without a
        // slash is looked for in ".".
        const std::size_t slash = file.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
        m_offsetName = slash == std::string::npos ? file : file.substr(slash + 1);
        m_notify.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (m_notify && !m_offsetName.empty() &&
            ::inotify_add_watch(m_notify.get(), folder.c_str(),
                                IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE) >= 0 &&
            add(m_notify.get()))
            watching = true;
        else
            m_notify.reset();
    }
    // With neither source working, the epoll descriptor is closed, since it could never become
    // readable.
    if (!watching) m_poll.reset();
}

WallClockWatch::~WallClockWatch() = default;

bool WallClockWatch::armTimer() noexcept
{
    // Far ahead, so that it never expires; a set of the clock cancels it.
    struct timespec nowSpec = {};
    ::clock_gettime(CLOCK_REALTIME, &nowSpec);
    struct itimerspec spec = {};
    spec.it_value.tv_sec = nowSpec.tv_sec + 10L * 365 * 24 * 3600;
    // Cancelling on a clock set works only for an absolute timer on CLOCK_REALTIME, which is why
    // the expiry is computed from the current time.
    return ::timerfd_settime(m_timer.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec,
                             nullptr) == 0;
}

// Drains both sources and tells whether wall time may have changed. Both descriptors are
// non-blocking, so it returns at once when nothing is pending.
bool WallClockWatch::consume() noexcept
{
    bool set = false;
    if (m_timer)
    {
        std::uint64_t expirations = 0;
        const ssize_t got = ::read(m_timer.get(), &expirations, sizeof(expirations));
        // ECANCELED reports that the clock was set; EAGAIN only means that nothing happened, and
        // the timer stays armed.
        if (got < 0 && errno == ECANCELED) set = true;
        // A cancelled timer stays readable until armed again.
        if (got >= 0 || errno == ECANCELED) (void)armTimer();
    }
    if (m_notify)
    {
        // Aligned because the bytes are read in place as inotify_event structures.
        alignas(struct inotify_event) char events[4096];
        for (;;)
        {
            const ssize_t got = ::read(m_notify.get(), events, sizeof(events));
            // Reads until nothing is left, because remaining events would keep the epoll
            // descriptor readable.
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;)
            {
                const auto* e = reinterpret_cast<const struct inotify_event*>(events + at);
                // Other files in the folder raise events too, so the name must match. Events
                // without a name have len 0.
                if (e->len > 0 && m_offsetName == e->name) set = true;
                // After a queue overflow events are lost, so a change is assumed.
                if (e->mask & IN_Q_OVERFLOW) set = true;
                // Records vary in size: len covers the name together with its padding.
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
            }
        }
    }
    return set;
}

}  // namespace base
