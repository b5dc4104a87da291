#include "base/ThreadPool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/AsciiText.h"
#include "base/Clock.h"
#include "base/Format.h"
#include "base/ThreadCancelledException.h"
#include "base/detail/CancelState.h"
#include "base/detail/Deadline.h"

namespace base
{

BASE_DEFINE_EXCEPTION(ThreadPool);

namespace
{
using detail::SteadyClock;

struct Worker
{
    detail::CancelState cancel;
    RunnableRef current;  // guarded by Shared::mutex
    bool finished = false;
    bool replaced = false;  // guarded by Shared::mutex: a spare took its place; it leaves
};
}  // namespace

struct ThreadPool::Shared
{
    std::mutex mutex;  // guards every member below
    std::condition_variable workReady;
    std::condition_variable roomReady;
    std::condition_variable changed;  // an item ended or a worker finished
    std::deque<RunnableRef> queue;
    std::vector<std::shared_ptr<Worker>> workers;
    UInt32 maxQueueSize = 0;
    UInt32 busy = 0;
    std::chrono::milliseconds stuckAfter{0};  // 0: no job is taken for stuck
    UInt32 maxSpares = 0;
    UInt32 spares = 0;  // workers started in place of stuck ones, still running
    bool accepting = true;
    bool stopping = false;  // workers take no more items
    bool shutDown = false;
    Logger logger;
    String name;

    explicit Shared(const Logger& l) : logger(l) {}
};

namespace
{
thread_local const ThreadPool::Shared* t_pool = nullptr;

void workerLoop(const std::shared_ptr<ThreadPool::Shared>& shared,
                const std::shared_ptr<Worker>& self)
{
    detail::setCurrentCancelState(&self->cancel);
    t_pool = shared.get();
    std::unique_lock<std::mutex> lock(shared->mutex);
    for (;;)
    {
        shared->workReady.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
        if (shared->stopping || self->cancel.cancelled)
        {
            break;
        }
        RunnableRef work = shared->queue.front();
        shared->queue.pop_front();
        self->current = work;
        ++shared->busy;
        shared->roomReady.notify_one();
        lock.unlock();
        try
        {
            work->run();
        }
        catch (const ThreadCancelledException&)
        {
        }
        catch (const Exception& e)
        {
            BASE_LOG_ERROR(shared->logger,
                           Format("%1: a work item ended by an exception: %2", shared->name, e));
        }
        catch (const std::exception& e)
        {
            BASE_LOG_ERROR(shared->logger, Format("%1: a work item ended by an exception: %2",
                                                  shared->name, e.what()));
        }
        catch (...)
        {
            BASE_LOG_ERROR(shared->logger,
                           Format("%1: a work item ended by an unknown exception", shared->name));
        }
        work = RunnableRef();
        lock.lock();
        self->current = RunnableRef();
        --shared->busy;
        shared->changed.notify_all();
        if (self->replaced)
        {
            --shared->spares;  // its stuck job ended: the pool has its size again
            break;
        }
    }
    self->finished = true;
    shared->changed.notify_all();
    lock.unlock();
    detail::setCurrentCancelState(nullptr);
    t_pool = nullptr;
}

// startWorker (under shared->mutex): one more worker thread; false when
// none could be started (logged).
bool startWorker(const std::shared_ptr<ThreadPool::Shared>& shared)
{
    auto worker = std::make_shared<Worker>();
    try
    {
        std::thread(workerLoop, shared, worker).detach();
        shared->workers.push_back(worker);
        return true;
    }
    catch (const std::system_error& e)
    {
        BASE_LOG_ERROR(shared->logger,
                       Format("%1: cannot start a worker thread: %2", shared->name, e.what()));
        return false;
    }
}

}  // namespace

ThreadPool::ThreadPool(EPoolType, UInt32 numThreads, UInt32 maxQueueSize, const Logger& logger,
                       const String& poolName)
    : m_shared(std::make_shared<Shared>(logger))
{
    m_shared->maxQueueSize = maxQueueSize;
    m_shared->name = poolName;
    if (numThreads == 0)
    {
        numThreads = 1;
    }
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    for (UInt32 i = 0; i < numThreads; ++i)
    {
        (void)startWorker(m_shared);
    }
}

ThreadPool::~ThreadPool()
{
    bool done;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        done = m_shared->shutDown;
    }
    if (!done)
    {
        shutdown(E_DISCARD_WORK_IN_QUEUE, Timeout::relative(0), Timeout::relative(5));
    }
}

namespace
{
bool enqueue(ThreadPool::Shared& s, const RunnableRef& work, SteadyClock::time_point until)
{
    if (!work)
    {
        return false;
    }
    std::unique_lock<std::mutex> lock(s.mutex);
    auto room = [&]
    { return !s.accepting || s.maxQueueSize == 0 || s.queue.size() < s.maxQueueSize; };
    if (until == SteadyClock::time_point::max())
    {
        s.roomReady.wait(lock, room);
    }
    else if (!s.roomReady.wait_until(lock, until, room))
    {
        return false;
    }
    if (!s.accepting)
    {
        return false;
    }
    s.queue.push_back(work);
    lock.unlock();
    s.workReady.notify_one();  // after unlocking: the woken worker does not block on the lock
    return true;
}
}  // namespace

bool ThreadPool::addWork(const RunnableRef& work)
{
    return enqueue(*m_shared, work, SteadyClock::time_point::max());
}

bool ThreadPool::addWork(const RunnableRef& work, const Timeout& timeout)
{
    return enqueue(*m_shared, work, detail::deadlineOf(timeout));
}

bool ThreadPool::tryAddWork(const RunnableRef& work)
{
    return enqueue(*m_shared, work, base::systemClock().monotonic());
}

namespace
{
// What a waiting caller and its job share: whether the job ended, and the
// worker that runs it, to which a cancel of the caller is passed on.
struct WaitLink
{
    detail::CancelState* caller = nullptr;  // null: the caller cannot be cancelled
    bool finished = false;                  // under caller->mutex
    std::mutex mutex;                       // worker, forwarded
    detail::CancelState* worker = nullptr;  // while the job runs
    bool forwarded = false;
    bool givenUp = false;  // under mutex: the caller's give-up was passed on
    bool told = false;     // the job's side alone: finish() ran

    // finish: tells the caller, once. Once told, the caller may return and its thread end,
    // and the thread's cancel state with it: the job's later finish() (its destructor's)
    // touches nothing of the caller, and the wake-up goes out under the caller's mutex, so
    // that the caller cannot leave between the two.
    void finish()
    {
        if (caller == nullptr || told) return;
        told = true;
        const std::lock_guard<std::mutex> lock(caller->mutex);
        finished = true;
        caller->wake.notify_all();
    }
    // forwardCancel: the caller was cancelled; so is the job's worker.
    void forwardCancel()
    {
        std::lock_guard<std::mutex> lock(mutex);
        forwarded = true;
        if (worker != nullptr) worker->cancel();
    }
    // forwardGiveUp: the caller's work was given up (Thread::giveUp); so is
    // the job's.
    void forwardGiveUp()
    {
        std::lock_guard<std::mutex> lock(mutex);
        givenUp = true;
        if (worker != nullptr) worker->giveUp();
    }
};

// A job whose caller waits for it: the outcome goes through the promise. A
// job dropped unrun from the queue breaks the promise when its last
// reference goes. A cancel of a waiting caller that can be cancelled (a
// thread of ours) is passed on to the worker running the job, so a job
// that honours cancellation ends with its caller; the worker's flag is
// cleared again when the job ends, for the worker serves on.
class WaitedJob : public Runnable
{
public:
    WaitedJob(const std::function<void()>& job, std::shared_ptr<WaitLink> link)
        : m_job(job), m_link(std::move(link))
    {
    }
    ~WaitedJob() override { m_link->finish(); }
    void run() override
    {
        {
            std::lock_guard<std::mutex> lock(m_link->mutex);
            m_link->worker = detail::currentCancelState();
            if (m_link->forwarded && m_link->worker != nullptr) m_link->worker->cancel();
            if (m_link->givenUp && m_link->worker != nullptr) m_link->worker->giveUp();
        }
        std::exception_ptr failure;
        try
        {
            m_job();
        }
        catch (...)
        {
            failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(m_link->mutex);
            if (m_link->forwarded && m_link->worker != nullptr) m_link->worker->cancelled = false;
            if (m_link->givenUp && m_link->worker != nullptr) m_link->worker->givenUp = false;
            m_link->worker = nullptr;
        }
        m_link->finish();
        if (failure)
            m_done.set_exception(failure);
        else
            m_done.set_value();
    }
    std::future<void> outcome() { return m_done.get_future(); }

private:
    const std::function<void()>& m_job;  // the caller's, alive while it waits
    std::shared_ptr<WaitLink> m_link;
    std::promise<void> m_done;
};
}  // namespace

bool ThreadPool::isPoolThread() const { return t_pool == m_shared.get(); }

namespace
{
// replaceStuck: LINK's job still runs past its caller's cancel; its worker
// is replaced by a spare while fewer than maxSpares run. True when the job
// still runs (it is stuck, replaced or not); false when it has ended.
bool replaceStuck(const std::shared_ptr<ThreadPool::Shared>& shared, WaitLink& link)
{
    const std::lock_guard<std::mutex> lock(shared->mutex);
    const std::lock_guard<std::mutex> jobLock(link.mutex);
    if (link.worker == nullptr) return false;  // not started yet, or over
    auto& workers = shared->workers;
    // The workers that left after their stuck jobs are let go of here.
    workers.erase(std::remove_if(workers.begin(), workers.end(),
                                 [](const std::shared_ptr<Worker>& w) { return w->finished; }),
                  workers.end());
    // While link.worker is set the job runs on it: that worker's current is the job.
    const auto it =
        std::find_if(workers.begin(), workers.end(),
                     [&](const std::shared_ptr<Worker>& w) { return &w->cancel == link.worker; });
    if (it == workers.end()) return true;
    const std::shared_ptr<Worker> stuck = *it;  // startWorker adds to workers
    if (stuck->replaced || shared->stopping) return true;
    if (shared->spares >= shared->maxSpares)
    {
        BASE_LOG_ERROR(shared->logger,
                       Format("%1: a job is stuck past its cancel and %2 spare workers "
                              "(at most %3) run already in place of stuck ones: its "
                              "worker is not replaced",
                              shared->name, shared->spares, shared->maxSpares));
        return true;
    }
    if (startWorker(shared))
    {
        stuck->replaced = true;
        ++shared->spares;
    }
    return true;
}

// waitOrReplace: waits for the job of a cancelled caller until it has ended,
// or until it is stuck (then its worker is replaced and onStuck called).
void waitOrReplace(const std::shared_ptr<ThreadPool::Shared>& shared, std::future<void>& outcome,
                   WaitLink& link, const std::function<void()>& onStuck)
{
    std::chrono::milliseconds after;
    {
        const std::lock_guard<std::mutex> lock(shared->mutex);
        after = shared->stuckAfter;
    }
    if (after.count() <= 0) return;
    // A job still queued holds no worker: it is looked at again each bound
    // until it has started, and is stuck once it runs a bound past the cancel.
    while (outcome.wait_for(after) != std::future_status::ready)
    {
        if (!replaceStuck(shared, link)) continue;
        try
        {
            if (onStuck) onStuck();
        }
        catch (...)  // the caller must wait on: its job still runs
        {
            BASE_LOG_ERROR(shared->logger,
                           Format("%1: the hook of a stuck job threw: %2", shared->name,
                                  describe(std::current_exception())));
        }
        return;
    }
}

}  // namespace

void ThreadPool::setStuckBound(std::chrono::milliseconds after, UInt32 maxSpares)
{
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->stuckAfter = after;
    m_shared->maxSpares = maxSpares;
}

UInt32 ThreadPool::spareWorkers() const
{
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->spares;
}

void ThreadPool::runAndWait(const std::function<void()>& job, const std::function<void()>& onStuck)
{
    if (isPoolThread())
    {
        job();
        return;
    }
    std::future<void> outcome;
    auto link = std::make_shared<WaitLink>();
    link->caller = detail::currentCancelState();
    {
        IntrusiveReference<WaitedJob> work(new WaitedJob(job, link));
        outcome = work->outcome();
        if (!addWork(RunnableRef(work)))
        {
            BASE_THROW(ThreadPoolException, Format("%1 is shut down", m_shared->name).toString());
        }
    }  // from here the queue holds the only reference
    if (link->caller != nullptr)
    {
        // Until the job ends (or is dropped): a cancel of this thread is
        // passed on to the job, once, and so is a give-up before it.
        std::unique_lock<std::mutex> lock(link->caller->mutex);
        bool givenUp = false;
        for (;;)
        {
            link->caller->wake.wait(lock,
                                    [&]
                                    {
                                        return link->finished || link->caller->cancelled.load() ||
                                               (!givenUp && link->caller->givenUp.load());
                                    });
            if (link->finished || link->caller->cancelled.load()) break;
            givenUp = true;
            lock.unlock();
            link->forwardGiveUp();
            lock.lock();
        }
        const bool ended = link->finished;
        lock.unlock();
        if (!ended)
        {
            link->forwardCancel();
            waitOrReplace(m_shared, outcome, *link, onStuck);
        }
    }
    try
    {
        outcome.get();
    }
    catch (const std::future_error&)
    {
        BASE_THROW(ThreadPoolException,
                   Format("%1 shut down before the work started", m_shared->name).toString());
    }
}

UInt32 ThreadPool::queueSize() const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return static_cast<UInt32>(m_shared->queue.size());
}

void ThreadPool::waitForEmptyQueue()
{
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    m_shared->changed.wait(
        lock,
        [this] { return (m_shared->queue.empty() && m_shared->busy == 0) || m_shared->stopping; });
}

bool ThreadPool::shutdown(EShutdownQueueFlag flag, const Timeout& shutdownTimeout,
                          const Timeout& definitiveCancelTimeout)
{
    Shared& s = *m_shared;
    if (t_pool == &s)
    {
        BASE_LOG_ERROR(s.logger,
                       Format("%1: shutdown called from one of its own work items", s.name));
        return false;
    }
    const SteadyClock::time_point shutdownUntil = detail::deadlineOf(shutdownTimeout);
    std::deque<RunnableRef> dropped;  // released after the lock
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.shutDown)
    {
        return true;
    }
    s.accepting = false;
    s.roomReady.notify_all();

    auto waitUntil = [&](SteadyClock::time_point until, auto pred)
    {
        if (until == SteadyClock::time_point::max())
        {
            s.changed.wait(lock, pred);
            return true;
        }
        return s.changed.wait_until(lock, until, pred);
    };

    if (flag == E_FINISH_WORK_IN_QUEUE)
    {
        waitUntil(shutdownUntil, [&] { return s.queue.empty(); });
    }
    dropped.swap(s.queue);
    s.stopping = true;
    s.workReady.notify_all();
    s.changed.notify_all();

    auto allFinished = [&]
    {
        for (const auto& w : s.workers)
        {
            if (!w->finished)
            {
                return false;
            }
        }
        return true;
    };
    auto running = [&]
    {
        std::vector<RunnableRef> items;
        for (const auto& w : s.workers)
        {
            if (!w->finished && w->current)
            {
                items.push_back(w->current);
            }
        }
        return items;
    };
    // The hooks are called without the lock: they may take their own locks
    // that a running item holds while it reports back to the pool.
    auto callHook = [&](void (Runnable::*hook)())
    {
        std::vector<RunnableRef> items = running();
        lock.unlock();
        for (const RunnableRef& r : items)
        {
            try
            {
                (r.getPtr()->*hook)();
            }
            catch (...)
            {
                BASE_LOG_ERROR(s.logger, Format("%1: a shutdown hook threw", s.name));
            }
        }
        lock.lock();
    };

    callHook(&Runnable::doShutdown);
    bool ended = waitUntil(shutdownUntil, allFinished);
    if (!ended)
    {
        for (const auto& w : s.workers)
        {
            if (!w->finished)
            {
                w->cancel.cancel();
            }
        }
        callHook(&Runnable::doCooperativeCancel);
        ended = waitUntil(detail::deadlineOf(definitiveCancelTimeout), allFinished);
    }
    if (!ended)
    {
        callHook(&Runnable::doDefinitiveCancel);
        ended = waitUntil(base::systemClock().monotonic() + std::chrono::seconds(1), allFinished);
        if (!ended)
        {
            BASE_LOG_ERROR(s.logger, Format("%1: work items still running after the definitive "
                                            "cancel; their threads are left to end on their own",
                                            s.name));
        }
    }
    s.shutDown = true;
    return ended;
}

}  // namespace base
