/*
 * Runs code on a detached system thread and lets other threads wait for it, ask it to stop or
 * cancel it. start() publishes the thread's CancelState through a thread-local pointer, which the
 * ThreadImpl functions read to learn whether the calling thread was cancelled. Completion travels
 * through the shared State: the thread body sets finished and signals done, which join() and
 * timedWait() wait for. Timeouts become monotonic deadlines, where time_point::max() means no
 * limit.
 */
#include "base/Thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/Clock.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/ThreadCancelledException.h"
#include "base/ThreadImpl.h"
#include "base/detail/CancelState.h"
#include "base/detail/Deadline.h"

namespace base
{

BASE_DEFINE_EXCEPTION(Thread);

ThreadCancelledException::~ThreadCancelledException() = default;

namespace detail
{
namespace
{
// Null on threads that no one registered, such as the main thread; callers must handle that.
thread_local CancelState* t_cancelState = nullptr;
}

CancelState* currentCancelState() { return t_cancelState; }

void setCurrentCancelState(CancelState* state) { t_cancelState = state; }

// Turns a relative timeout into a fixed deadline, so spurious wakeups do not extend a wait. For
// example, 1.5 seconds becomes now plus 1500000 microseconds, and a timeout already used up
// becomes now.
SteadyClock::time_point deadlineOf(const Timeout& timeout)
{
    if (timeout.isInfinite())
    {
        return SteadyClock::time_point::max();
    }
    double seconds = timeout.remainingSeconds();
    if (seconds <= 0)
    {
        return base::systemClock().monotonic();
    }
    // Very long waits count as infinite, which keeps the conversion and the addition below from
    // overflowing.
    if (seconds > 1e9)
    {
        return SteadyClock::time_point::max();
    }
    return base::systemClock().monotonic() +
           std::chrono::microseconds(static_cast<Int64>(seconds * 1e6));
}

// Gives the remaining time in the form poll(2) takes: -1 for no limit, 0 once the deadline has
// passed, otherwise capped at the largest int. Fractions are cut off, so 1.9 ms left gives 1.
int millisecondsUntil(SteadyClock::time_point deadline)
{
    if (deadline == SteadyClock::time_point::max())
    {
        return -1;
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                    base::systemClock().monotonic())
                  .count();
    if (ms < 0)
    {
        return 0;
    }
    return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

}  // namespace detail

namespace ThreadImpl
{

void sleep(UInt32 milliseconds)
{
    auto until = base::systemClock().monotonic() + std::chrono::milliseconds(milliseconds);
    detail::CancelState* state = detail::currentCancelState();
    if (!state)
    {
        std::this_thread::sleep_until(until);
        return;
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    // The predicate is tested before blocking, so a cancel made earlier throws at once. False
    // means the full time passed without a cancel.
    if (state->wake.wait_until(lock, until, [state] { return state->cancelled.load(); }))
    {
        throw ThreadCancelledException();
    }
}

void sleep(const Timeout& timeout)
{
    auto until = detail::deadlineOf(timeout);
    detail::CancelState* state = detail::currentCancelState();
    if (!state)
    {
        if (until == detail::SteadyClock::time_point::max())
        {
            for (;;)
            {
                std::this_thread::sleep_for(std::chrono::hours(24));
            }
        }
        std::this_thread::sleep_until(until);
        return;
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    auto cancelled = [state] { return state->cancelled.load(); };
    // The unlimited case uses wait(), which returns only once cancelled, hence the constant true;
    // max() is not passed to a timed wait.
    bool woken = until == detail::SteadyClock::time_point::max()
                     ? (state->wake.wait(lock, cancelled), true)
                     : state->wake.wait_until(lock, until, cancelled);
    if (woken)
    {
        throw ThreadCancelledException();
    }
}

void yield() { std::this_thread::yield(); }

// Lets code poll the flag without a lookup each time. The pointer refers to the thread's own
// state, so it must not be kept beyond that thread's life; null means the caller cannot be
// cancelled.
const std::atomic<bool>* cancelFlag()
{
    detail::CancelState* state = detail::currentCancelState();
    return state != nullptr ? &state->cancelled : nullptr;
}

bool givenUp()
{
    detail::CancelState* state = detail::currentCancelState();
    return state != nullptr && state->givenUp.load();
}

void testCancel()
{
    detail::CancelState* state = detail::currentCancelState();
    if (state && state->cancelled)
    {
        throw ThreadCancelledException();
    }
}

UInt64 currentThreadId() { return static_cast<UInt64>(::syscall(SYS_gettid)); }

}  // namespace ThreadImpl

// Shared by the Thread object and the running thread. The mutex guards started, finished and
// result; result stays -1 unless run() returns normally.
struct Thread::State
{
    detail::CancelState cancel;
    std::mutex mutex;
    std::condition_variable done;
    bool started = false;
    bool finished = false;
    Int32 result = -1;
};

Thread::Thread() : m_state(std::make_shared<State>()) {}

Thread::Thread(const RunnableRef& runnable)
    : m_state(std::make_shared<State>()), m_runnable(runnable)
{
}

Thread::~Thread()
{
    if (isRunning())
    {
        join();
    }
}

void Thread::start()
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->started)
        {
            BASE_THROW(ThreadException, "Thread::start: the thread was started before");
        }
        m_state->started = true;
    }
    // The thread holds its own reference, because a joiner may destroy the Thread object as soon
    // as finished is visible, while the lambda is still notifying and unlocking.
    std::shared_ptr<State> state = m_state;
    try
    {
        // Detached because the end is reported through State, which lets several threads wait and
        // allows timed waits. The lambda uses this only until run() has returned or thrown.
        std::thread(
            [this, state]
            {
                detail::setCurrentCancelState(&state->cancel);
                Int32 result = -1;
                try
                {
                    result = run();
                }
                catch (const ThreadCancelledException&)
                {
                }
                catch (const Exception& e)
                {
                    Logger logger("base.thread");
                    BASE_LOG_ERROR(logger, Format("Thread ended by an exception: %1", e));
                }
                catch (const std::exception& e)
                {
                    Logger logger("base.thread");
                    BASE_LOG_ERROR(logger, Format("Thread ended by an exception: %1", e.what()));
                }
                catch (...)
                {
                    Logger logger("base.thread");
                    BASE_LOG_ERROR(logger, "Thread ended by an unknown exception");
                }
                // Cleared before finished is set, so the thread-local pointer does not outlast the
                // state it refers to.
                detail::setCurrentCancelState(nullptr);
                std::lock_guard<std::mutex> lock(state->mutex);
                state->result = result;
                state->finished = true;
                state->done.notify_all();
            })
            .detach();
    }
    catch (const std::system_error& e)
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        // Undone so that join() does not wait for a thread that does not exist, and start() may be
        // tried again.
        m_state->started = false;
        BASE_THROW(ThreadException, std::string("Thread::start: ") + e.what());
    }
}

Int32 Thread::join()
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    // A thread that was not started counts as ended, so join() returns -1 at once instead of
    // blocking.
    m_state->done.wait(lock, [this] { return !m_state->started || m_state->finished; });
    return m_state->result;
}

bool Thread::timedWait(const Timeout& timeout)
{
    auto until = detail::deadlineOf(timeout);
    std::unique_lock<std::mutex> lock(m_state->mutex);
    auto ended = [this] { return !m_state->started || m_state->finished; };
    if (until == detail::SteadyClock::time_point::max())
    {
        m_state->done.wait(lock, ended);
        return true;
    }
    // Returns the predicate's value, so an end that coincides with the deadline still counts as
    // true.
    return m_state->done.wait_until(lock, until, ended);
}

bool Thread::isRunning() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->started && !m_state->finished;
}

void Thread::shutdown() { doShutdown(); }

void Thread::cooperativeCancel()
{
    // The flag is set before the hook runs, so work that the hook wakes already finds itself
    // cancelled.
    m_state->cancel.cancel();
    doCooperativeCancel();
}

void Thread::giveUp() { m_state->cancel.giveUp(); }

bool Thread::definitiveCancel(const Timeout& timeout)
{
    m_state->cancel.cancel();
    doDefinitiveCancel();
    // False means the thread is still running; its State remains valid for a later join().
    return timedWait(timeout);
}

Int32 Thread::run()
{
    if (m_runnable)
    {
        m_runnable->run();
    }
    return 0;
}

void Thread::doShutdown()
{
    if (m_runnable)
    {
        m_runnable->doShutdown();
    }
}

void Thread::doCooperativeCancel()
{
    if (m_runnable)
    {
        m_runnable->doCooperativeCancel();
    }
}

void Thread::doDefinitiveCancel()
{
    if (m_runnable)
    {
        m_runnable->doDefinitiveCancel();
    }
}

Runnable::~Runnable() = default;

}  // namespace base
