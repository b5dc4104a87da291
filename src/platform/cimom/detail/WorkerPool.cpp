/*
 * Runs queued jobs on a fixed set of threads. submit() adds a job to the shared queue under the
 * mutex and wakes one worker; loop() takes jobs in queue order; run() wraps a job in a promise and
 * waits for its outcome. Once shutdown() has begun, submit() refuses new jobs.
 */
#include "cimom/detail/WorkerPool.h"

#include <exception>
#include <future>
#include <stdexcept>

namespace wbem::cimom_detail
{

namespace
{
thread_local const WorkerPool* t_pool = nullptr;
}

WorkerPool::WorkerPool(std::size_t threads)
{
    if (threads == 0)
    {
        threads = 1;
    }
    for (std::size_t i = 0; i < threads; ++i)
    {
        m_threads.emplace_back([this] { loop(); });
    }
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::shutdown()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
        {
            return;
        }
        m_stopping = true;
        dropped.swap(m_jobs);
    }
    m_cond.notify_all();
    dropped.clear();  // breaks the promises of run() callers
    // Waits for jobs already running, so shutdown() must not be called from a worker, which would
    // join itself.
    for (auto& t : m_threads)
    {
        if (t.joinable())
        {
            t.join();
        }
    }
}

bool WorkerPool::submit(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
        {
            return false;
        }
        m_jobs.push_back(std::move(job));
    }
    m_cond.notify_one();
    return true;
}

bool WorkerPool::onWorkerThread() const { return t_pool == this; }

void WorkerPool::run(const std::function<void()>& job)
{
    // A worker that queued a job and waited for it could block the pool: with one thread, none
    // would be left to run it.
    if (onWorkerThread())
    {
        job();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> result = done->get_future();
    bool queued = submit(
        [done, &job]
        {
            try
            {
                job();
                done->set_value();
            }
            catch (...)
            {
                // Carries the job's exception to the calling thread, where result.get() throws it
                // again.
                done->set_exception(std::current_exception());
            }
        });
    if (!queued)
    {
        throw std::runtime_error("the object manager is shutting down");
    }
    try
    {
        result.get();
    }
    catch (const std::future_error&)
    {
        throw std::runtime_error("the object manager is shutting down");
    }
}

void WorkerPool::loop()
{
    t_pool = this;
    for (;;)
    {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cond.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
            {
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Called without the lock, so a job may itself call submit(). No exception may leave a
        // submitted job: nothing here catches it, and the process would end.
        job();
    }
}

}  // namespace wbem::cimom_detail
