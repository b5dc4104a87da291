// MTQueue.h - a first-in first-out queue shared by threads.
//
//   base::MTQueue<base::String> q;
//   q.push("job");                         // wakes one waiting reader
//   base::String s = q.pop();              // waits for an element
//   if (!q.pop(base::Timeout::relative(1), s)) { ... timed out ... }
//
// Elements are copied in and moved out. The queue is unbounded.
// waiting() is the number of readers blocked in pop() at this moment (a test
// waits for it before it pushes, to know the reader is really asleep).
// Errors: none thrown (beyond the element type's copies).
// Thread-safety: every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/Timeout.h"
#include "base/detail/Deadline.h"

namespace base
{

template <class T>
class MTQueue
{
public:
    void push(const T& value)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_items.push_back(value);
        }
        m_ready.notify_one();
    }

    // pop: waits as long as it takes for an element.
    T pop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_waiting;
        m_ready.wait(lock, [this] { return !m_items.empty(); });
        --m_waiting;
        return take();
    }

    // pop: waits up to timeout; false (out untouched) when none came.
    [[nodiscard]] bool pop(const Timeout& timeout, T& out)
    {
        auto until = detail::deadlineOf(timeout);
        std::unique_lock<std::mutex> lock(m_mutex);
        auto ready = [this] { return !m_items.empty(); };
        ++m_waiting;
        const bool got = until == detail::SteadyClock::time_point::max()
                             ? (m_ready.wait(lock, ready), true)
                             : m_ready.wait_until(lock, until, ready);
        --m_waiting;
        if (!got)
        {
            return false;
        }
        out = take();
        return true;
    }

    // tryPop: never waits; false when the queue is empty.
    [[nodiscard]] bool tryPop(T& out)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_items.empty())
        {
            return false;
        }
        out = take();
        return true;
    }

    size_t size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.size();
    }
    bool empty() const { return size() == 0; }
    size_t waiting() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting;
    }

private:
    T take()
    {
        T value = std::move(m_items.front());
        m_items.pop_front();
        return value;
    }

    mutable std::mutex m_mutex;  // guards m_items and m_waiting
    std::condition_variable m_ready;
    std::deque<T> m_items;
    size_t m_waiting = 0;
};

}  // namespace base
