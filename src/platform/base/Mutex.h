// Mutex.h - the recursive mutex of the system and its scope lock.
//
//   base::Mutex guard;
//   {
//       base::MutexLock lock(guard);
//       ... may call code that locks guard again on this thread ...
//   }
//
// Mutex may be locked again by the thread that holds it; it is free once
// every acquire has been released. Use NonRecursiveMutex (with Condition)
// when waiting on a condition. Errors: none thrown; release by a thread that
// does not hold the mutex is undefined, as for std::recursive_mutex.
// Thread-safety: that is its purpose.
#pragma once

#include <mutex>

#include "base/Export.h"

namespace base
{

class BASE_API Mutex
{
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void acquire() { m_mutex.lock(); }
    [[nodiscard]] bool tryAcquire() { return m_mutex.try_lock(); }
    void release() { m_mutex.unlock(); }

    // std Lockable names, for std::lock_guard and std::scoped_lock.
    void lock() { acquire(); }
    bool try_lock() { return tryAcquire(); }
    void unlock() { release(); }

private:
    std::recursive_mutex m_mutex;
};

// MutexLock: holds a Mutex from construction to destruction; release() and
// lock() let a scope give it up for a while.
class BASE_API MutexLock
{
public:
    explicit MutexLock(Mutex& m, bool initiallyLocked = true) : m_mutex(&m), m_locked(false)
    {
        if (initiallyLocked)
        {
            lock();
        }
    }
    ~MutexLock()
    {
        if (m_locked)
        {
            m_mutex->release();
        }
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void lock()
    {
        if (!m_locked)
        {
            m_mutex->acquire();
            m_locked = true;
        }
    }
    void release()
    {
        if (m_locked)
        {
            m_locked = false;
            m_mutex->release();
        }
    }
    bool isLocked() const { return m_locked; }

private:
    Mutex* m_mutex;
    bool m_locked;
};

}  // namespace base
