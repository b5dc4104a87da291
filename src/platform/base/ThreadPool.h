// ThreadPool.h - a fixed set of worker threads running queued Runnables.
//
//   base::ThreadPool pool(base::ThreadPool::FIXED_SIZE, 4, 0, logger, "Scheduler Thread Pool");
//   if (!pool.addWork(job)) { ... pool shut down ... }
//   pool.shutdown(base::ThreadPool::E_DISCARD_WORK_IN_QUEUE,
//                 base::Timeout::relative(10), base::Timeout::relative(15));
//
// Queue: maxQueueSize 0 means unlimited; otherwise addWork waits while that
// many items wait (tryAddWork refuses at once). Items run in the order added.
// shutdown(flag, shutdownTimeout, definitiveCancelTimeout):
//   1. no more work is accepted (addWork returns false from now on);
//   2. E_DISCARD_WORK_IN_QUEUE drops the items not started yet;
//      E_FINISH_WORK_IN_QUEUE lets the workers run them, within
//      shutdownTimeout;
//   3. every running item gets doShutdown; the workers are given the rest of
//      shutdownTimeout to end;
//   4. those still running are cancelled cooperatively (doCooperativeCancel,
//      and their cancellation points throw ThreadCancelledException) and
//      given definitiveCancelTimeout;
//   5. the last ones get doDefinitiveCancel and a final second; a worker
//      still running after that is left to end on its own (it holds its own
//      share of the pool's state, so nothing is freed under it) and an error
//      is logged. shutdown returns true when every worker has ended.
// runAndWait(job) runs a job on a worker and waits for it, rethrowing its
// exception on the calling thread; from one of the pool's own workers it
// runs the job in place, so work that calls back into the same pool never
// waits for a free worker and cannot deadlock it.
// Stuck jobs (setStuckBound): a job of runAndWait whose caller was
// cancelled and that still runs the stuck bound later (it waits where no
// cancel reaches) is stuck: its worker is replaced by a spare one, at most
// maxSpares at once, so that a stuck job never shrinks the pool; when it
// ends at last, its worker leaves and the pool has its size again.
// The destructor shuts down (discarding, 0 s, 5 s) unless that was done.
// An exception leaving an item's run() is logged and the worker goes on;
// ThreadCancelledException ends only that item.
// Thread-safety: every member may be called from any thread; shutdown from
// inside one of the pool's own items is refused (returns false).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/Exception.h"
#include "base/Export.h"
#include "base/IntrusiveCountableBase.h"
#include "base/Logger.h"
#include "base/Runnable.h"
#include "base/String.h"
#include "base/Timeout.h"
#include "base/Types.h"

namespace base
{

// Thrown by runAndWait when the pool does not run the job (shut down).
BASE_DECLARE_EXCEPTION(ThreadPool);

class BASE_API ThreadPool : public IntrusiveCountableBase
{
public:
    enum EPoolType
    {
        FIXED_SIZE
    };
    enum EShutdownQueueFlag
    {
        E_DISCARD_WORK_IN_QUEUE,
        E_FINISH_WORK_IN_QUEUE
    };

    ThreadPool(EPoolType type, UInt32 numThreads, UInt32 maxQueueSize, const Logger& logger,
               const String& poolName = "ThreadPool");
    ~ThreadPool() override;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // addWork: queues work, waiting while the queue is full; false once the
    // pool is shut down (or work is null).
    [[nodiscard]] bool addWork(const RunnableRef& work);
    // addWork: the same, waiting at most timeout for room; false on time-out.
    [[nodiscard]] bool addWork(const RunnableRef& work, const Timeout& timeout);
    // tryAddWork: never waits; false when full or shut down.
    [[nodiscard]] bool tryAddWork(const RunnableRef& work);

    // runAndWait: runs job on a worker (waiting for room in the queue) and
    // waits until it ended; whatever job threw is rethrown here. On one of
    // this pool's own worker threads job runs in place at once. Throws
    // ThreadPoolException when the pool is shut down, or shuts down before
    // a worker took the job (the job then never runs). job must stay valid
    // until runAndWait returns (it does: the call waits). A cooperative
    // cancel of the waiting thread (one of ours) is passed on to the worker
    // running the job: its cancellation points throw, and the call still
    // waits for the job to end. So is a give-up of it (Thread::giveUp: the
    // job's ThreadImpl::givenUp says so).
    // When the job is stuck (setStuckBound), onStuck (if set) is called
    // once on the calling thread, which then waits on for the job's end.
    void runAndWait(const std::function<void()>& job,
                    const std::function<void()>& onStuck = std::function<void()>());
    // setStuckBound: a job of runAndWait still running AFTER past its
    // caller's cancel is stuck; its worker is replaced while fewer than
    // MAXSPARES replaced workers still run their stuck jobs. AFTER zero (the
    // default): jobs are never taken for stuck.
    void setStuckBound(std::chrono::milliseconds after, UInt32 maxSpares);
    // spareWorkers: the workers running now in place of stuck ones.
    [[nodiscard]] UInt32 spareWorkers() const;
    // isPoolThread: true on one of this pool's worker threads.
    [[nodiscard]] bool isPoolThread() const;

    bool shutdown(EShutdownQueueFlag flag, const Timeout& shutdownTimeout,
                  const Timeout& definitiveCancelTimeout);
    // waitForEmptyQueue: waits until no item waits and none runs.
    void waitForEmptyQueue();
    // queueSize: the number of items waiting (not running).
    UInt32 queueSize() const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

using ThreadPoolRef = IntrusiveReference<ThreadPool>;

}  // namespace base
