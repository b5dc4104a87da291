// ProviderCalls.h - running provider calls on the engine's worker pool.
//
// Provides the templates of CIMOMEngine::Impl that run a provider call:
// callProvider (a top-level call on a worker, the caller waiting, within
// its caller's share of the workers; a nested one in place; one stuck past
// its caller's cancel has its worker replaced and gives back its share,
// counted among the stuck calls, StuckMark, until it ends), streamProvider (the results handed to
// the caller's handler on its own thread as the provider produces them, through Handoff; in place
// for a nested call and under t_inPlace) and
// providerBody (the call on this thread: counted as nesting, named among
// the running calls while it is top-level, the caller's identity set, every
// exception a CIMException). Included by the engine's files that call
// providers.
// Thread-safety: the nesting state is the running thread's (CallContext.h);
// the running calls are guarded by Impl::runningMutex.
#pragma once

#include <future>
#include <optional>

#include "base/AsciiText.h"
#include "base/DateTime.h"
#include "base/ThreadCancelledException.h"
#include "base/ThreadPool.h"
#include "cimom/detail/CallContext.h"
#include "cimom/detail/EngineImpl.h"
#include "cimom/detail/ProviderHandoff.h"

namespace wbem
{
namespace cimom_detail
{

// A place among the provider workers for one top-level call (see
// CIMOMEngine::Impl::takeWorkerShare), held until the call ended.
class WorkerShare
{
public:
    WorkerShare(CIMOMEngine::Impl& impl, const CallerIdentity& caller)
        : m_impl(impl), m_held(impl.takeWorkerShare(caller))
    {
    }
    ~WorkerShare()
    {
        if (m_held) m_impl.giveWorkerShare();
    }
    WorkerShare(const WorkerShare&) = delete;
    WorkerShare& operator=(const WorkerShare&) = delete;

private:
    CIMOMEngine::Impl& m_impl;
    bool m_held;
};

// A top-level call counted among the stuck ones (CIMOMEngine::Impl::stuck)
// from mark() until it ended.
class StuckMark
{
public:
    explicit StuckMark(CIMOMEngine::Impl& impl) : m_impl(impl) {}
    ~StuckMark()
    {
        if (!m_id) return;
        std::size_t left = 0;
        {
            const std::lock_guard<std::mutex> lock(m_impl.runningMutex);
            m_impl.stuck.erase(*m_id);
            left = m_impl.stuck.size();
        }
        m_impl.logger().logInfo(String("the stuck provider call ") + m_action.c_str() +
                                " has ended; " + String(std::to_string(left).c_str()) +
                                " stuck calls are left");
    }
    StuckMark(const StuckMark&) = delete;
    StuckMark& operator=(const StuckMark&) = delete;

    void mark(const std::string& action, const CallerIdentity& caller)
    {
        m_action = action;
        std::size_t now = 0;
        {
            const std::lock_guard<std::mutex> lock(m_impl.runningMutex);
            m_id = m_impl.nextCallId++;
            m_impl.stuck.emplace(*m_id, action);
            now = m_impl.stuck.size();
        }
        m_impl.logger().logError(
            String("the provider call ") + action.c_str() + " for " + caller.toString() +
            " is stuck: it has not ended " +
            String(std::to_string(m_impl.opt.stuckCallBound.count()).c_str()) +
            " ms after its cancel; its worker is replaced by a spare (unless as many spares as "
            "the bound run already); " +
            String(std::to_string(now).c_str()) + " calls are stuck (at most " +
            String(std::to_string(m_impl.opt.maxStuckCalls).c_str()) +
            ", maxStuckCalls, before the calls of callers other than root and the daemon "
            "are refused)");
    }

private:
    CIMOMEngine::Impl& m_impl;
    std::optional<std::uint64_t> m_id;
    std::string m_action;
};

}  // namespace cimom_detail

template <class F>
void CIMOMEngine::Impl::callProvider(const String& provider, F&& f, const String& action)
{
    checkUp();
    checkNesting(provider);
    const CallerIdentity caller = callerOfCall();
    auto body = [&] { providerBody(provider, caller, f); };
    if (cimom_detail::t_depth > 0 || cimom_detail::t_afterCommit)
    {
        body();
        return;
    }
    std::optional<cimom_detail::WorkerShare> share;
    if (!pool->isPoolThread())
    {
        refuseWhileStuck(caller);
        share.emplace(*this, caller);
    }
    cimom_detail::StuckMark stuckMark(*this);
    // Stuck (its caller cancelled, and it never ends): its worker is
    // replaced, and its place among the workers given back.
    auto onStuck = [&]
    {
        share.reset();
        stuckMark.mark(action.empty() ? std::string("provider ") + provider.c_str()
                                      : std::string(action.c_str()),
                       caller);
    };
    try
    {
        pool->runAndWait(body, onStuck);  // in place when this is a worker already
    }
    catch (const base::ThreadPoolException& e)
    {
        WBEM_THROWCIMMSG(CIMException::FAILED,
                         String("the object manager is shutting down: ") + e.getMessage());
    }
}

template <class T>
void CIMOMEngine::Impl::streamProvider(const String& provider,
                                       const std::function<void(ResultHandlerIFC<T>&)>& produce,
                                       ResultHandlerIFC<T>& out)
{
    checkUp();
    checkNesting(provider);
    const CallerIdentity caller = callerOfCall();
    if (cimom_detail::t_depth > 0 || cimom_detail::t_afterCommit || cimom_detail::t_inPlace ||
        pool->isPoolThread())
    {
        providerBody(provider, caller, [&] { produce(out); });
        return;
    }
    refuseWhileStuck(caller);
    const cimom_detail::WorkerShare share(*this, caller);
    cimom_detail::Handoff<T> handoff;
    base::IntrusiveReference<cimom_detail::StreamJob<T>> job(
        new cimom_detail::StreamJob<T>([this, &provider, &caller, &produce](ResultHandlerIFC<T>& h)
                                       { providerBody(provider, caller, [&] { produce(h); }); },
                                       handoff));
    std::future<void> done = job->done();
    const bool queued = pool->addWork(base::RunnableRef(job));
    job = base::IntrusiveReference<cimom_detail::StreamJob<T>>();  // the queue's now (or gone)
    (void)queued;  // when refused, the job's end already told the handoff
    struct Wait
    {
        std::future<void>& done;
        ~Wait() { done.wait(); }
    } wait{done};
    handoff.drainInto(out);
}

template <class F>
void CIMOMEngine::Impl::providerBody(const String& provider, const CallerIdentity& caller, F&& f)
{
    std::optional<std::uint64_t> callId;
    if (cimom_detail::t_depth == 0)
    {
        const std::string what = std::string("provider ") + provider.c_str() + " for " +
                                 caller.toString().c_str() + ", since " +
                                 base::DateTime::getCurrent().toString().c_str();
        const std::lock_guard<std::mutex> lock(runningMutex);
        callId = nextCallId++;
        running.emplace(*callId, what);
    }
    ++cimom_detail::t_depth;
    const CallerScope scope(caller);
    struct Leave
    {
        Impl& impl;
        const String* saved;
        std::optional<std::uint64_t> id;
        ~Leave()
        {
            --cimom_detail::t_depth;
            cimom_detail::t_provider = saved;
            if (id)
            {
                const std::lock_guard<std::mutex> lock(impl.runningMutex);
                impl.running.erase(*id);
            }
        }
    } leave{*this, cimom_detail::t_provider, callId};
    cimom_detail::t_provider = &provider;
    try
    {
        f();
    }
    catch (const CIMException&)
    {
        throw;
    }
    catch (const base::ThreadCancelledException&)
    {
        // A cancelled call (its client went, or a stop): no fault of the
        // provider's, and the caller is told by the server.
        WBEM_THROWCIMMSG(CIMException::FAILED,
                         String("the call of provider ") + provider + " was cancelled");
    }
    catch (...)
    {
        String what = base::describe(std::current_exception());
        BASE_LOG_ERROR(logger(), String("provider ") + provider + " threw: " + what);
        WBEM_THROWCIMMSG(CIMException::FAILED, String("provider ") + provider + " failed: " + what);
    }
}

}  // namespace wbem
