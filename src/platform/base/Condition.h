// Condition.h - a condition variable over a NonRecursiveMutex.
//
//   base::NonRecursiveMutexLock lock(m_guard);
//   while (m_queue.empty())
//   {
//       if (!m_ready.timedWait(lock, base::Timeout::relative(5))) { ... timed out ... }
//   }
//
// wait and timedWait release the lock while waiting and hold it again when
// they return. timedWait returns true when woken by a notify (or spuriously:
// always test the predicate in a loop) and false when the time-out passed.
// Errors: none thrown. Thread-safety: that is its purpose.
#pragma once

#include <condition_variable>

#include "base/Export.h"
#include "base/NonRecursiveMutex.h"
#include "base/Timeout.h"

namespace base
{

class BASE_API Condition
{
public:
    Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    void notifyOne() { m_cond.notify_one(); }
    void notifyAll() { m_cond.notify_all(); }
    void wait(NonRecursiveMutexLock& lock) { m_cond.wait(lock.native()); }
    [[nodiscard]] bool timedWait(NonRecursiveMutexLock& lock, const Timeout& timeout);

private:
    std::condition_variable_any m_cond;
};

}  // namespace base
