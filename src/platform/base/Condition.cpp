/*
 * Turns a Timeout into one fixed deadline on the steady clock and waits for that.
 */
#include "base/Condition.h"

#include "base/detail/Deadline.h"

namespace base
{

bool Condition::timedWait(NonRecursiveMutexLock& lock, const Timeout& timeout)
{
    auto until = detail::deadlineOf(timeout);
    // The maximum time point means no limit.
    if (until == detail::SteadyClock::time_point::max())
    {
        m_cond.wait(lock.native());
        return true;
    }
    return m_cond.wait_until(lock.native(), until) == std::cv_status::no_timeout;
}

}  // namespace base
