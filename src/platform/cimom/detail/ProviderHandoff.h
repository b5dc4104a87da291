// ProviderHandoff.h - carrying a provider's results from a pool worker to
// the thread that called.
//
// Provides: Handoff, the result handler a provider running on a worker
// hands its results to (at most kRoom wait; the caller drains them into its
// own handler on its own thread), and StreamJob, the pool job of such a
// streamed call. Used by CIMOMEngine::Impl::streamProvider
// (ProviderCalls.h) only.
// Thread-safety: a Handoff is shared by exactly one producing worker and one
// draining caller; its mutex guards the queue and both ends' marks. A
// StreamJob runs once on one worker; its future tells the caller when the
// worker no longer touches the handoff.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>

#include "base/ThreadPool.h"
#include "wbem/CIMException.h"
#include "wbem/ResultHandlerIFC.h"

namespace wbem::cimom_detail
{

// Carries the results a provider produces on a worker to the calling
// thread as they come, so the caller's handler runs on its own thread while
// the provider goes on. The provider's handle() waits while kRoom results
// wait; once the caller stops (its handler threw), handle() throws
// CIMException(FAILED) so the provider ends. end() is called once, by the
// worker, when the provider is done (or by the job, when it never ran).
template <class T>
class Handoff : public ResultHandlerIFC<T>
{
public:
    static constexpr std::size_t kRoom = 64;

    void end(std::exception_ptr failure)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
        m_failure = std::move(failure);
        m_ready.notify_one();
    }
    // Hands every result to out until the provider ended; rethrows what the
    // provider or out threw (after the provider ended either way).
    void drainInto(ResultHandlerIFC<T>& out)
    {
        for (;;)
        {
            std::deque<T> batch;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_ready.wait(lock, [&] { return !m_queue.empty() || m_ended; });
                if (m_queue.empty())
                {
                    break;
                }
                batch.swap(m_queue);
                m_room.notify_one();
            }
            for (auto& x : batch)
            {
                try
                {
                    out.handle(x);
                }
                catch (...)
                {
                    stopAndWait();
                    throw;
                }
            }
        }
        if (m_failure)
        {
            std::rethrow_exception(m_failure);
        }
    }

protected:
    void doHandle(const T& x) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_room.wait(lock, [&] { return m_queue.size() < kRoom || m_stopped; });
        if (m_stopped)
        {
            WBEM_THROWCIMMSG(CIMException::FAILED, "the caller stopped taking results");
        }
        m_queue.push_back(x);
        m_ready.notify_one();
    }

private:
    void stopAndWait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stopped = true;
        m_queue.clear();
        m_room.notify_all();
        m_ready.wait(lock, [&] { return m_ended; });
    }

    std::mutex m_mutex;               // guards every member below
    std::condition_variable m_ready;  // a result waits, or the provider ended
    std::condition_variable m_room;   // room in the queue, or the caller stopped
    std::deque<T> m_queue;
    bool m_ended = false;
    bool m_stopped = false;
    std::exception_ptr m_failure;
};

// The pool job of a streamed provider call. Its promise is kept after the
// handoff was told the end, so the caller, waiting on the future, knows the
// worker no longer touches the handoff on its stack.
template <class T>
class StreamJob : public base::Runnable
{
public:
    StreamJob(std::function<void(ResultHandlerIFC<T>&)> produce, Handoff<T>& handoff)
        : m_produce(std::move(produce)), m_handoff(handoff)
    {
    }
    ~StreamJob() override
    {
        if (!m_ran)
        {
            m_handoff.end(std::make_exception_ptr(CIMException(
                __FILE__, __LINE__, CIMException::FAILED, "the object manager is shutting down")));
            m_done.set_value();
        }
    }
    void run() override
    {
        m_ran = true;
        try
        {
            m_produce(m_handoff);
            m_handoff.end(nullptr);
        }
        catch (...)
        {
            m_handoff.end(std::current_exception());
        }
        m_done.set_value();
    }
    std::future<void> done() { return m_done.get_future(); }

private:
    std::function<void(ResultHandlerIFC<T>&)> m_produce;
    Handoff<T>& m_handoff;
    std::promise<void> m_done;
    bool m_ran = false;
};

}  // namespace wbem::cimom_detail
