// WorkerPool.h - a fixed set of threads running queued jobs.
//
// Provides: WorkerPool(n) with submit(job) and run(job) (submit and wait).
// Provider calls of the engine run here; a job that a worker runs itself
// calls back into the engine on the same thread (see CIMOMEngine), so a
// nested call never waits for a free worker and cannot deadlock the pool.
//
// Thread-safety: every member may be called from any thread.
// Errors: run() rethrows on the caller's thread whatever the job threw.
// Shutdown: the destructor lets running jobs finish, drops queued ones (their
// run() callers get a std::runtime_error) and joins the threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "cimom/Export.h"

namespace wbem::cimom_detail
{

class CIMOM_API WorkerPool
{
public:
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // submit - queues a job; returns false (and drops it) after shutdown began.
    [[nodiscard]] bool submit(std::function<void()> job);

    // run - runs the job on a worker and waits for it; rethrows its
    // exception. Runs inline when called from one of this pool's workers.
    void run(const std::function<void()>& job);

    // true on a thread that belongs to this pool.
    bool onWorkerThread() const;

    void shutdown();

private:
    void loop();

    mutable std::mutex m_mutex;  // guards m_jobs, m_stopping
    std::condition_variable m_cond;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;  // written only by ctor and shutdown()
};

}  // namespace wbem::cimom_detail
