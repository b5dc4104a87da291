// NonRecursiveMutex.h - a plain mutex and its scope lock, for Condition.
//
//   base::NonRecursiveMutex m;
//   base::Condition ready;
//   base::NonRecursiveMutexLock lock(m);
//   while (!done) { ready.wait(lock); }
//
// Locking it twice from one thread deadlocks (as std::mutex); use Mutex for
// re-entrant code. Errors: none thrown.
#pragma once

#include <mutex>

#include "base/Export.h"

namespace base
{

class BASE_API NonRecursiveMutex
{
public:
    NonRecursiveMutex() = default;
    NonRecursiveMutex(const NonRecursiveMutex&) = delete;
    NonRecursiveMutex& operator=(const NonRecursiveMutex&) = delete;

    void acquire() { m_mutex.lock(); }
    [[nodiscard]] bool tryAcquire() { return m_mutex.try_lock(); }
    void release() { m_mutex.unlock(); }
    void lock() { acquire(); }
    bool try_lock() { return tryAcquire(); }
    void unlock() { release(); }

private:
    std::mutex m_mutex;
};

class BASE_API NonRecursiveMutexLock
{
public:
    explicit NonRecursiveMutexLock(NonRecursiveMutex& m, bool initiallyLocked = true)
        : m_lock(m, std::defer_lock)
    {
        if (initiallyLocked)
        {
            m_lock.lock();
        }
    }
    NonRecursiveMutexLock(const NonRecursiveMutexLock&) = delete;
    NonRecursiveMutexLock& operator=(const NonRecursiveMutexLock&) = delete;

    void lock()
    {
        if (!m_lock.owns_lock())
        {
            m_lock.lock();
        }
    }
    void release()
    {
        if (m_lock.owns_lock())
        {
            m_lock.unlock();
        }
    }
    bool isLocked() const { return m_lock.owns_lock(); }
    // The underlying lock, for Condition.
    std::unique_lock<NonRecursiveMutex>& native() { return m_lock; }

private:
    std::unique_lock<NonRecursiveMutex> m_lock;
};

}  // namespace base
