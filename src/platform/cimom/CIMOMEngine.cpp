#include "cimom/CIMOMEngine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>

#include "base/AsciiText.h"
#include "base/DateTime.h"
#include "base/Logger.h"
#include "base/ThreadCancelledException.h"
#include "base/ThreadPool.h"
#include "cimom/NameSpaceName.h"
#include "cimom/detail/IndicationServer.h"
#include "cimom/detail/ProviderRegistry.h"
#include "cimom/detail/Repository.h"
#include "cimom/detail/ResultShaping.h"
#include "wbem/HTTPClient.h"
#include "wbem/WQLSelectStatement.h"

namespace wbem
{

using cimom_detail::Shape;
using E = CIMException;

namespace
{

thread_local int t_depth = 0;                     // provider calls active on this thread
thread_local const String* t_provider = nullptr;  // the provider running on this thread
thread_local bool t_repositoryOnly = false;       // inside a repository handle's call
// The lifecycle indications waiting for the commit of the transaction this
// thread has open (inOneTransaction), or null.
thread_local std::vector<std::function<void()>>* t_afterCommit = nullptr;

const base::Logger& logger()
{
    static const base::Logger l("cimom.engine");
    return l;
}

using base::describe;

// A destination for log lines and messages: without the credentials a URL
// may carry.
String displayDestination(const String& destination)
{
    try
    {
        return String(parseHTTPTarget(destination.toStdString()).display());
    }
    catch (const std::exception&)
    {
        return String("(an unreadable destination)");
    }
}

// The handle providers receive: forwards to the engine without owning it, so
// providers keeping their environment do not keep the engine alive, and
// calls after shutdown fail cleanly.
class EngineHandle : public CIMOMHandleIFC
{
public:
    EngineHandle(CIMOMEngine* e, bool repositoryOnly)
        : m_engine(e), m_repositoryOnly(repositoryOnly)
    {
    }
    void detach() { m_engine.store(nullptr); }

    CIMClass getClass(const String& ns, const String& cn, WBEMFlags::ELocalOnlyFlag lo,
                      WBEMFlags::EIncludeQualifiersFlag iq, WBEMFlags::EIncludeClassOriginFlag ico,
                      const StringArray* pl) override
    {
        return e()->getClass(ns, cn, lo, iq, ico, pl);
    }
    void enumClass(const String& ns, const String& cn, CIMClassResultHandlerIFC& r,
                   WBEMFlags::EDeepFlag d, WBEMFlags::ELocalOnlyFlag lo,
                   WBEMFlags::EIncludeQualifiersFlag iq,
                   WBEMFlags::EIncludeClassOriginFlag ico) override
    {
        e()->enumClass(ns, cn, r, d, lo, iq, ico);
    }
    void enumClassNames(const String& ns, const String& cn, StringResultHandlerIFC& r,
                        WBEMFlags::EDeepFlag d) override
    {
        e()->enumClassNames(ns, cn, r, d);
    }
    void createClass(const String& ns, const CIMClass& c) override { e()->createClass(ns, c); }
    void modifyClass(const String& ns, const CIMClass& c) override { e()->modifyClass(ns, c); }
    void deleteClass(const String& ns, const String& c) override { e()->deleteClass(ns, c); }
    void enumInstances(const String& ns, const String& cn, CIMInstanceResultHandlerIFC& r,
                       WBEMFlags::EDeepFlag d, WBEMFlags::ELocalOnlyFlag lo,
                       WBEMFlags::EIncludeQualifiersFlag iq, WBEMFlags::EIncludeClassOriginFlag ico,
                       const StringArray* pl) override
    {
        e()->enumInstances(ns, cn, r, d, lo, iq, ico, pl);
    }
    void enumInstanceNames(const String& ns, const String& cn,
                           CIMObjectPathResultHandlerIFC& r) override
    {
        e()->enumInstanceNames(ns, cn, r);
    }
    CIMInstance getInstance(const String& ns, const CIMObjectPath& p, WBEMFlags::ELocalOnlyFlag lo,
                            WBEMFlags::EIncludeQualifiersFlag iq,
                            WBEMFlags::EIncludeClassOriginFlag ico, const StringArray* pl) override
    {
        return e()->getInstance(ns, p, lo, iq, ico, pl);
    }
    CIMObjectPath createInstance(const String& ns, const CIMInstance& i) override
    {
        return e()->createInstance(ns, i);
    }
    void modifyInstance(const String& ns, const CIMInstance& i,
                        WBEMFlags::EIncludeQualifiersFlag iq, const StringArray* pl) override
    {
        e()->modifyInstance(ns, i, iq, pl);
    }
    void deleteInstance(const String& ns, const CIMObjectPath& p) override
    {
        e()->deleteInstance(ns, p);
    }
    void execQuery(const String& ns, CIMInstanceResultHandlerIFC& r, const String& q,
                   const String& l) override
    {
        e()->execQuery(ns, r, q, l);
    }
    CIMValue invokeMethod(const String& ns, const CIMObjectPath& p, const String& m,
                          const CIMParamValueArray& in, CIMParamValueArray& out) override
    {
        return e()->invokeMethod(ns, p, m, in, out);
    }
    void exportIndication(const CIMInstance& i, const String& ns) override
    {
        e()->exportIndication(i, ns);
    }
    CIMQualifierType getQualifierType(const String& ns, const String& n) override
    {
        return e()->getQualifierType(ns, n);
    }
    void setQualifierType(const String& ns, const CIMQualifierType& q) override
    {
        e()->setQualifierType(ns, q);
    }
    void deleteQualifierType(const String& ns, const String& n) override
    {
        e()->deleteQualifierType(ns, n);
    }
    void enumQualifierTypes(const String& ns, CIMQualifierTypeResultHandlerIFC& r) override
    {
        e()->enumQualifierTypes(ns, r);
    }

private:
    // The engine, with instance routing limited to the repository for the
    // rest of the call when this is the repository handle.
    struct Scope
    {
        Scope(CIMOMEngine* e, bool repositoryOnly) : engine(e), saved(t_repositoryOnly)
        {
            t_repositoryOnly = saved || repositoryOnly;
        }
        ~Scope() { t_repositoryOnly = saved; }
        CIMOMEngine* operator->() const { return engine; }
        CIMOMEngine* engine;
        bool saved;
    };
    Scope e() const { return Scope(live(), m_repositoryOnly); }
    CIMOMEngine* live() const
    {
        CIMOMEngine* p = m_engine.load();
        if (!p)
        {
            WBEM_THROWCIMMSG(E::FAILED, "the object manager has shut down");
        }
        return p;
    }
    std::atomic<CIMOMEngine*> m_engine;
    bool m_repositoryOnly;
};

class Environment : public ProviderEnvironmentIFC
{
public:
    Environment(CIMOMHandleIFCRef handle, CIMOMHandleIFCRef repository,
                std::function<String(const String&, const String&)> config)
        : m_handle(std::move(handle)),
          m_repository(std::move(repository)),
          m_config(std::move(config))
    {
    }
    CIMOMHandleIFCRef getCIMOMHandle() const override { return m_handle; }
    CIMOMHandleIFCRef getRepositoryCIMOMHandle() const override { return m_repository; }
    base::Logger getLogger(const String& componentName) const override
    {
        return base::Logger(componentName);
    }
    String getConfigItem(const String& name, const String& defaultValue) const override
    {
        return m_config ? m_config(name, defaultValue) : defaultValue;
    }

private:
    CIMOMHandleIFCRef m_handle;
    CIMOMHandleIFCRef m_repository;
    std::function<String(const String&, const String&)> m_config;
};

// A result handler that runs a function on each result.
template <class T, class F>
class Forward : public ResultHandlerIFC<T>
{
public:
    explicit Forward(F f) : m_f(std::move(f)) {}

protected:
    void doHandle(const T& x) override { m_f(x); }

private:
    F m_f;
};

template <class T, class F>
Forward<T, F> forward(F f)
{
    return Forward<T, F>(std::move(f));
}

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

}  // namespace

struct CIMOMEngine::Impl : cimom_detail::IndicationHost
{
    Impl(CIMOMEngine& owner, const Options& o)
        : self(owner),
          opt(o),
          repo(o.repositoryPath, o.fullSync),
          pool(new base::ThreadPool(base::ThreadPool::FIXED_SIZE,
                                    static_cast<UInt32>(o.workerThreads), 0, logger(),
                                    "the object manager's provider workers")),
          handleImpl(new EngineHandle(&owner, false)),
          handle(handleImpl),
          repositoryImpl(new EngineHandle(&owner, true)),
          repositoryHandle(repositoryImpl),
          env(new Environment(handle, repositoryHandle, o.configItem)),
          access(o.access ? *o.access : AccessPolicy::defaults()),
          ind(*this,
              cimom_detail::DeliveryQueues::Options{o.deliveryThreads, o.deliveryAttempts,
                                                    o.deliveryRetryDelay, o.deliveryQueueLimit})
    {
    }

    CIMOMEngine& self;
    Options opt;
    cimom_detail::Repository repo;
    cimom_detail::ProviderRegistry providers;
    base::ThreadPoolRef pool;
    EngineHandle* handleImpl;
    CIMOMHandleIFCRef handle;
    EngineHandle* repositoryImpl;
    CIMOMHandleIFCRef repositoryHandle;
    ProviderEnvironmentIFCRef env;
    const AccessPolicy access;
    cimom_detail::IndicationServer ind;
    std::atomic<bool> down{false};
    std::mutex shutdownMutex;
    bool everyCallEnded = true;  // guarded by shutdownMutex: what shutdown found

    // The top-level provider calls running now, so that a stop that leaves
    // some behind can say which.
    std::mutex runningMutex;
    std::uint64_t nextCallId = 0;                  // guarded by runningMutex
    std::map<std::uint64_t, std::string> running;  // guarded by runningMutex
    std::mutex nsMutex;                            // guards nsNames
    std::map<String, String> nsNames;              // stored spelling by lower-case name

    // The one name of a namespace a request gives (normalizeNameSpace), in
    // its stored spelling when the repository holds it: the access policy,
    // the secret rules, the repository and the log lines all see it.
    String nameOf(const String& given)
    {
        const String name = normalizeNameSpace(given);
        const String key = String(name).toLowerCase();
        {
            std::lock_guard<std::mutex> lock(nsMutex);
            auto it = nsNames.find(key);
            if (it != nsNames.end())
            {
                return it->second;
            }
        }
        const StringArray stored = repo.enumNameSpaces();
        std::lock_guard<std::mutex> lock(nsMutex);
        nsNames.clear();
        for (const String& s : stored)
        {
            nsNames[String(s).toLowerCase()] = s;
        }
        auto it = nsNames.find(key);
        return it != nsNames.end() ? it->second : name;
    }
    void forgetNameSpaces()
    {
        std::lock_guard<std::mutex> lock(nsMutex);
        nsNames.clear();
    }

    void checkUp() const
    {
        if (down.load())
        {
            WBEM_THROWCIMMSG(E::FAILED, "the object manager has shut down");
        }
    }

    // Runs f as a provider call: on a worker for a top-level call, in place
    // for a nested one; every exception becomes a CIMException.
    template <class F>
    void callProvider(const String& provider, F&& f)
    {
        checkUp();
        checkNesting(provider);
        const CallerIdentity caller = callerOfCall();
        auto body = [&] { providerBody(provider, caller, f); };
        if (t_depth > 0 || t_afterCommit)
        {
            body();
            return;
        }
        try
        {
            pool->runAndWait(body);  // in place when this is a worker already
        }
        catch (const base::ThreadPoolException& e)
        {
            WBEM_THROWCIMMSG(E::FAILED,
                             String("the object manager is shutting down: ") + e.getMessage());
        }
    }

    // Streams what a provider call hands to its handler into out, as it
    // comes: on a worker for a top-level call (out runs on this thread), in
    // place for a nested one. Errors as callProvider.
    template <class T>
    void streamProvider(const String& provider,
                        const std::function<void(ResultHandlerIFC<T>&)>& produce,
                        ResultHandlerIFC<T>& out)
    {
        checkUp();
        checkNesting(provider);
        const CallerIdentity caller = callerOfCall();
        if (t_depth > 0 || t_afterCommit || pool->isPoolThread())
        {
            providerBody(provider, caller, [&] { produce(out); });
            return;
        }
        Handoff<T> handoff;
        base::IntrusiveReference<StreamJob<T>> job(
            new StreamJob<T>([this, &provider, &caller, &produce](ResultHandlerIFC<T>& h)
                             { providerBody(provider, caller, [&] { produce(h); }); },
                             handoff));
        std::future<void> done = job->done();
        const bool queued = pool->addWork(base::RunnableRef(job));
        job = base::IntrusiveReference<StreamJob<T>>();  // the queue's now (or gone)
        (void)queued;  // when refused, the job's end already told the handoff
        struct Wait
        {
            std::future<void>& done;
            ~Wait() { done.wait(); }
        } wait{done};
        handoff.drainInto(out);
    }

    void checkNesting(const String& provider) const
    {
        if (t_depth >= opt.maxNestingDepth)
        {
            WBEM_THROWCIMMSG(E::FAILED, String("provider calls nested deeper than ") +
                                            String(static_cast<Int32>(opt.maxNestingDepth)) +
                                            " levels (calling " + provider + ")");
        }
    }

    // The caller a provider call made now on this thread serves: this
    // thread's caller, marked with the running provider when a provider
    // makes the call.
    static CallerIdentity callerOfCall()
    {
        CallerIdentity c = CallerIdentity::current();
        if (t_depth > 0 && t_provider)
        {
            c.providers.push_back(*t_provider);
        }
        return c;
    }

    // Throws ACCESS_DENIED (logged) unless the caller of this call may use
    // RIGHT on ns:cls (.method); nothing has been touched yet.
    void authorize(AccessRight right, const char* operation, const String& ns, const String& cls,
                   const String& method = String()) const
    {
        const CallerIdentity who = callerOfCall();
        if (access.allows(who, right, ns, cls, method))
        {
            return;
        }
        String what = String(operation) + " " + ns + (cls.empty() ? String() : ":" + cls) +
                      (method.empty() ? String() : "." + method);
        logAccessRefusal(who, String("access denied: ") + who.toString() + " may not " + what +
                                  " (no " + accessRightName(right) + " right)");
        WBEM_THROWCIMMSG(E::ACCESS_DENIED,
                         String("access denied: ") + who.toString() + " may not " + what);
    }

    // True when the caller of this call reads no secret property.
    static bool hidesSecrets()
    {
        return AccessPolicy::roleOf(callerOfCall()) != AccessPolicy::Role::full;
    }

    // Removes the secret properties of instances of ns, for callers outside
    // the full role (or when told to); remembers the classes it looked up.
    class SecretFilter
    {
    public:
        SecretFilter(Impl& impl, const String& ns, bool on = hidesSecrets())
            : m_impl(impl), m_ns(ns), m_on(on)
        {
        }
        CIMInstance operator()(const CIMInstance& inst)
        {
            if (!m_on)
            {
                return inst;
            }
            const String name = inst.getClassName();
            auto it =
                std::find_if(m_classes.begin(), m_classes.end(),
                             [&](const CIMClass& c) { return c.getName().equalsIgnoreCase(name); });
            CIMClass cls = it != m_classes.end() ? *it : m_impl.repo.findClass(m_ns, name);
            if (it == m_classes.end() && cls)
            {
                m_classes.push_back(cls);
            }
            return m_impl.access.withoutSecrets(m_ns, inst, cls);
        }

    private:
        Impl& m_impl;
        const String m_ns;
        const bool m_on;
        std::vector<CIMClass> m_classes;
    };

    // A handler made or changed by a caller outside the full role records
    // that caller as Owner and must deliver where the policy allows.
    void checkHandler(const String& ns, const CIMClass& cls, CIMInstance& inst,
                      const StringArray* propertyList, StringArray& listWithOwner)
    {
        const String owner = AccessPolicy::ownerOf(callerOfCall());
        if (owner.empty() || !hostIsA(ns, cls.getName(), "CIM_ListenerDestination"))
        {
            return;
        }
        if (cls.getProperty("Owner").isNull())
        {
            WBEM_THROWCIMMSG(E::ACCESS_DENIED, String("access denied: ") + owner +
                                                   " may not make a " + cls.getName() +
                                                   ", which records no Owner");
        }
        inst.setProperty("Owner", CIMValue(owner));
        if (propertyList)
        {
            listWithOwner = *propertyList;
            listWithOwner.push_back("Owner");
        }
        CIMValue dest = inst.getPropertyValue("Destination");
        const bool listed =
            !propertyList ||
            std::any_of(propertyList->begin(), propertyList->end(),
                        [](const String& n) { return n.equalsIgnoreCase("Destination"); });
        if (!listed)
        {
            CIMObjectPath path{CIMName(cls.getName()), ns};
            for (const auto& k : cls.getKeys())
            {
                path.setKeyValue(k.getName(), inst.getPropertyValue(k.getName()));
            }
            dest = repo.getInstance(ns, path).getPropertyValue("Destination");
        }
        String why;
        if (!dest.isNull() && !access.destinationAllowed(owner, dest.toString(), why))
        {
            const String shown = displayDestination(dest.toString());
            BASE_LOG_ERROR(logger(), String("access denied: ") + owner + " may not make handler " +
                                         inst.getClassName() + " deliver to " + shown + ": " + why);
            WBEM_THROWCIMMSG(E::ACCESS_DENIED, String("access denied: a handler of ") + owner +
                                                   " may not deliver to " + shown + ": " + why);
        }
    }

    // Runs f as the provider's call on this thread, for caller: counted as
    // nesting, every exception a CIMException.
    template <class F>
    void providerBody(const String& provider, const CallerIdentity& caller, F&& f)
    {
        std::optional<std::uint64_t> callId;
        if (t_depth == 0)
        {
            const std::string what = std::string("provider ") + provider.c_str() + " for " +
                                     caller.toString().c_str() + ", since " +
                                     base::DateTime::getCurrent().toString().c_str();
            const std::lock_guard<std::mutex> lock(runningMutex);
            callId = nextCallId++;
            running.emplace(*callId, what);
        }
        ++t_depth;
        const CallerScope scope(caller);
        struct Leave
        {
            Impl& impl;
            const String* saved;
            std::optional<std::uint64_t> id;
            ~Leave()
            {
                --t_depth;
                t_provider = saved;
                if (id)
                {
                    const std::lock_guard<std::mutex> lock(impl.runningMutex);
                    impl.running.erase(*id);
                }
            }
        } leave{*this, t_provider, callId};
        t_provider = &provider;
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
            WBEM_THROWCIMMSG(E::FAILED,
                             String("the call of provider ") + provider + " was cancelled");
        }
        catch (...)
        {
            String what = describe(std::current_exception());
            BASE_LOG_ERROR(logger(), String("provider ") + provider + " threw: " + what);
            WBEM_THROWCIMMSG(E::FAILED, String("provider ") + provider + " failed: " + what);
        }
    }

    // Runs notify now, or after the commit of this thread's transaction.
    void afterCommit(std::function<void()> notify)
    {
        if (t_afterCommit)
        {
            t_afterCommit->push_back(std::move(notify));
            return;
        }
        notify();
    }

    // The instance provider of a class, unless the call came through the
    // repository handle.
    std::optional<cimom_detail::InstanceRoute> instanceRoute(const String& ns, const String& cls)
    {
        if (t_repositoryOnly)
        {
            return std::nullopt;
        }
        return providers.instanceProvider(ns, cls);
    }

    // A filter is refused when the server could not use its query: an
    // unknown query language (QUERY_LANGUAGE_NOT_SUPPORTED) or a query that
    // does not parse (INVALID_QUERY). Other classes pass.
    void checkFilter(const String& ns, const CIMClass& cls, const CIMInstance& inst,
                     const StringArray* propertyList)
    {
        if (!hostIsA(ns, cls.getName(), "CIM_IndicationFilter"))
        {
            return;
        }
        auto changes = [&](const char* name)
        {
            return !propertyList ||
                   std::any_of(propertyList->begin(), propertyList->end(),
                               [&](const String& n) { return n.equalsIgnoreCase(name); });
        };
        const CIMValue lang = inst.getPropertyValue("QueryLanguage");
        if (changes("QueryLanguage") && !lang.isNull())
        {
            WQLSelectStatement::checkQueryLanguage(lang.toString());
        }
        if (changes("Query"))
        {
            const CIMValue query = inst.getPropertyValue("Query");
            if (query.isNull())
            {
                WBEM_THROWCIMMSG(E::INVALID_QUERY, String("indication filter without a query"));
            }
            (void)WQLSelectStatement::parse(query.toString());
        }
    }

    // The class a request names; unknown -> INVALID_CLASS.
    CIMClass requestClass(const String& ns, const String& name)
    {
        CIMClass c = repo.findClass(ns, name);
        if (!c)
        {
            if (!repo.nameSpaceExists(ns))
            {
                WBEM_THROWCIMMSG(E::INVALID_NAMESPACE, String("no namespace \"") + ns + "\"");
            }
            WBEM_THROWCIMMSG(E::INVALID_CLASS, String("no class \"") + name + "\" in " + ns);
        }
        return c;
    }

    // Every instance of the requested class (deep: and of its subclasses),
    // complete, as it comes from the repository or the class's provider, in
    // class order. The repository walks the hierarchy; provider classes are
    // streamed from their providers on the way.
    void eachInstance(const String& ns, const CIMClass& requested, bool deep,
                      CIMInstanceResultHandlerIFC& out)
    {
        repo.walkInstances(
            ns, requested.getName(), deep,
            [&](const CIMClass& cls)
            {
                auto route = instanceRoute(ns, cls.getName());
                if (!route)
                {
                    return false;
                }
                streamProvider<CIMInstance>(
                    route->name,
                    [&](CIMInstanceResultHandlerIFC& h)
                    {
                        route->ifc->enumInstances(
                            env, ns, cls.getName(), h, WBEMFlags::E_NOT_LOCAL_ONLY,
                            WBEMFlags::E_DEEP, WBEMFlags::E_INCLUDE_QUALIFIERS,
                            WBEMFlags::E_INCLUDE_CLASS_ORIGIN, nullptr, requested, cls);
                    },
                    out);
                return true;
            },
            [&](cimom_detail::Repository::StoredInstance&& stored)
            { out.handle(stored.instance); });
    }

    bool isaBuiltin(const String& cls, const String& base)
    {
        static const char* const lifecycle[] = {"CIM_InstCreation", "CIM_InstModification",
                                                "CIM_InstDeletion"};
        if (cls.equalsIgnoreCase(base))
        {
            return true;
        }
        for (const char* l : lifecycle)
        {
            if (cls.equalsIgnoreCase(l))
            {
                return base.equalsIgnoreCase("CIM_InstIndication") ||
                       base.equalsIgnoreCase("CIM_Indication");
            }
        }
        return cls.equalsIgnoreCase("CIM_InstIndication") &&
               base.equalsIgnoreCase("CIM_Indication");
    }

    // IndicationHost
    CIMInstanceArray hostEnumInstances(const String& ns, const String& cls) override
    {
        const CallerScope engineItself{CallerIdentity()};
        return self.enumInstancesA(ns, cls, WBEMFlags::E_DEEP, WBEMFlags::E_NOT_LOCAL_ONLY,
                                   WBEMFlags::E_INCLUDE_QUALIFIERS,
                                   WBEMFlags::E_EXCLUDE_CLASS_ORIGIN);
    }
    CIMInstance hostGetInstance(const String& ns, const CIMObjectPath& path) override
    {
        const CallerScope engineItself{CallerIdentity()};
        return self.getInstance(ns, path, WBEMFlags::E_NOT_LOCAL_ONLY,
                                WBEMFlags::E_INCLUDE_QUALIFIERS);
    }
    bool hostIsA(const String& ns, const String& cls, const String& base) override
    {
        return isaBuiltin(cls, base) || repo.isA(ns, cls, base);
    }
    StringArray hostNameSpaces() override { return repo.enumNameSpaces(); }
    ProviderEnvironmentIFCRef hostEnvironment() override { return env; }
    bool hostDestinationAllowed(const CIMInstance& handler, const String& destination,
                                String& why) override
    {
        const CIMValue owner = handler.getPropertyValue("Owner");
        return owner.isNull() || access.destinationAllowed(owner.toString(), destination, why);
    }
    const cimom_detail::ProviderRegistry& hostProviders() override { return providers; }
    std::optional<CallerIdentity> hostReceiver(const CIMInstance& handler, String& why) override
    {
        const CIMValue owner = handler.getPropertyValue("Owner");
        const CIMValue destination = handler.getPropertyValue("Destination");
        return AccessPolicy::receiverOf(owner.isNull() ? String() : owner.toString(),
                                        destination.isNull() ? String() : destination.toString(),
                                        why);
    }
    CIMInstance hostVisibleTo(const CallerIdentity& receiver, const String& ns,
                              const CIMInstance& indication) override
    {
        if (AccessPolicy::roleOf(receiver) == AccessPolicy::Role::full)
        {
            return indication;
        }
        const CIMValue sourceValue = indication.getPropertyValue("SourceInstance");
        CIMInstance source(CIMNULL);
        if (!sourceValue.isNull() && !sourceValue.isArray() &&
            sourceValue.getType() == CIMDataType::EMBEDDEDINSTANCE)
        {
            sourceValue.get(source);
        }
        const String cls = source ? source.getClassName() : indication.getClassName();
        if (!access.allows(receiver, AccessRight::read, ns, cls))
        {
            return CIMInstance(CIMNULL);
        }
        SecretFilter visible(*this, ns, true);
        CIMInstance out = visible(indication);
        // The instances it embeds (SourceInstance, PreviousInstance, ...)
        // lose their secrets too.
        const CIMPropertyArray props = out.getProperties();
        for (const CIMProperty& p : props)
        {
            const CIMValue& v = p.getValue();
            if (v.isNull() || v.getType() != CIMDataType::EMBEDDEDINSTANCE)
            {
                continue;
            }
            if (v.isArray())
            {
                CIMInstanceArray all;
                v.get(all);
                for (CIMInstance& i : all)
                {
                    i = visible(i);
                }
                out.setProperty(p.getName(), CIMValue(all));
            }
            else
            {
                CIMInstance i;
                v.get(i);
                out.setProperty(p.getName(), CIMValue(visible(i)));
            }
        }
        return out;
    }
};

CIMOMEngine::CIMOMEngine(const Options& options) : m_impl(std::make_unique<Impl>(*this, options)) {}

CIMOMEngine::~CIMOMEngine()
{
    if (!shutdown())
    {
        // Provider code still runs on threads that use this state: it is
        // left to them (the process is about to end).
        (void)m_impl.release();
    }
}

StringArray CIMOMEngine::loadProviders()
{
    m_impl->checkUp();
    StringArray loaded;
    if (!m_impl->opt.providerDir.empty())
    {
        loaded = m_impl->providers.loadDirectory(m_impl->opt.providerDir, m_impl->env);
    }
    m_impl->ind.start();
    return loaded;
}

bool CIMOMEngine::hasMethodProvider(const String& ns, const String& className) const
{
    return m_impl->providers.hasMethodProvider(ns, className);
}

void CIMOMEngine::addProvider(const String& name, const CppProviderBaseIFCRef& provider)
{
    m_impl->checkUp();
    m_impl->providers.add(name, provider, m_impl->env);
}

void CIMOMEngine::setIndicationDelivery(const IndicationDeliveryIFCRef& delivery)
{
    m_impl->ind.setDelivery(delivery);
}

bool CIMOMEngine::flushIndications(std::chrono::milliseconds timeout)
{
    return m_impl->ind.flush(timeout);
}

bool CIMOMEngine::shutdown()
{
    std::lock_guard<std::mutex> lock(m_impl->shutdownMutex);
    if (m_impl->down.exchange(true))
    {
        return m_impl->everyCallEnded;
    }
    // Stop everything that runs provider code before the providers go: the
    // timer and delivery threads, then the workers (running calls get
    // doShutdown, then they are cancelled; queued ones fail).
    m_impl->ind.shutdown();
    const base::Timeout grace =
        base::Timeout::relative(std::chrono::duration<double>(m_impl->opt.stopGrace).count());
    if (!m_impl->pool->shutdown(base::ThreadPool::E_DISCARD_WORK_IN_QUEUE, grace, grace))
    {
        // A call that waits where no cancel reaches it (a file system that
        // does not answer) would hold the stop for good. Its plug-in stays
        // loaded, since its code still runs.
        m_impl->everyCallEnded = false;
        const std::lock_guard<std::mutex> runningLock(m_impl->runningMutex);
        for (const auto& [id, what] : m_impl->running)
        {
            BASE_LOG_ERROR(logger(), String("still running after the stop's grace, left behind: ") +
                                         what.c_str());
        }
    }
    else
    {
        m_impl->providers.shutdown(m_impl->env);
    }
    m_impl->handleImpl->detach();
    m_impl->repositoryImpl->detach();
    return m_impl->everyCallEnded;
}

void CIMOMEngine::inOneTransaction(const std::function<void()>& f)
{
    m_impl->checkUp();
    if (t_afterCommit)
    {
        WBEM_THROWCIMMSG(E::FAILED, "a transaction is already open on this thread");
    }
    std::vector<std::function<void()>> pending;
    {
        cimom_detail::Repository::Batch batch(m_impl->repo);
        t_afterCommit = &pending;
        struct Leave
        {
            ~Leave() { t_afterCommit = nullptr; }
        } leave;
        f();
        batch.commit();
    }
    for (auto& notify : pending)
    {
        notify();
    }
}

void CIMOMEngine::createNameSpace(const String& nsGiven)
{
    m_impl->checkUp();
    const String ns = m_impl->nameOf(nsGiven);
    m_impl->repo.createNameSpace(ns);
}

void CIMOMEngine::deleteNameSpace(const String& nsGiven)
{
    m_impl->checkUp();
    const String ns = m_impl->nameOf(nsGiven);
    m_impl->repo.deleteNameSpace(ns);
    m_impl->forgetNameSpaces();
}

StringArray CIMOMEngine::enumNameSpaces()
{
    m_impl->checkUp();
    return m_impl->repo.enumNameSpaces();
}

CIMClass CIMOMEngine::getClass(const String& nsGiven, const String& className,
                               WBEMFlags::ELocalOnlyFlag localOnly,
                               WBEMFlags::EIncludeQualifiersFlag includeQualifiers,
                               WBEMFlags::EIncludeClassOriginFlag includeClassOrigin,
                               const StringArray* propertyList)
{
    m_impl->checkUp();
    const String ns = m_impl->nameOf(nsGiven);
    m_impl->authorize(AccessRight::read, "get class", ns, className);
    Shape s{true, localOnly == WBEMFlags::E_LOCAL_ONLY,
            includeQualifiers == WBEMFlags::E_INCLUDE_QUALIFIERS,
            includeClassOrigin == WBEMFlags::E_INCLUDE_CLASS_ORIGIN, propertyList};
    return cimom_detail::shapeClass(m_impl->repo.getClass(ns, className), s);
}

void CIMOMEngine::enumClass(const String& nsGiven, const String& className,
                            CIMClassResultHandlerIFC& result, WBEMFlags::EDeepFlag deep,
                            WBEMFlags::ELocalOnlyFlag localOnly,
                            WBEMFlags::EIncludeQualifiersFlag includeQualifiers,
                            WBEMFlags::EIncludeClassOriginFlag includeClassOrigin)
{
    m_impl->checkUp();
    const String ns = m_impl->nameOf(nsGiven);
    m_impl->authorize(AccessRight::read, "enumerate classes of", ns, className);
    Shape s{true, localOnly == WBEMFlags::E_LOCAL_ONLY,
            includeQualifiers == WBEMFlags::E_INCLUDE_QUALIFIERS,
            includeClassOrigin == WBEMFlags::E_INCLUDE_CLASS_ORIGIN, nullptr};
    for (const auto& c : m_impl->repo.enumClasses(ns, className, deep == WBEMFlags::E_DEEP))
    {
        result.handle(cimom_detail::shapeClass(c, s));
    }
}

void CIMOMEngine::enumClassNames(const String& nsGiven, const String& className,
                                 StringResultHandlerIFC& result, WBEMFlags::EDeepFlag deep)
{
    m_impl->checkUp();
    const String ns = m_impl->nameOf(nsGiven);
    m_impl->authorize(AccessRight::read, "enumerate class names of", ns, className);
    for (const auto& c : m_impl->repo.enumClasses(ns, className, deep == WBEMFlags::E_DEEP))
    {
        result.handle(c.getName());
    }
}

void CIMOMEngine::createClass(const String& nsGiven, const CIMClass& cls)
{
    m_impl->checkUp();
    const String ns = m_impl->nameOf(nsGiven);
    m_impl->authorize(AccessRight::write, "create class", ns, cls.getName());
    m_impl->repo.createClass(ns, cls);
}

void CIMOMEngine::modifyClass(const String& nsGiven, const CIMClass& cls)
{
    m_impl->checkUp();
    const String ns = m_impl->nameOf(nsGiven);
    m_impl->authorize(AccessRight::write, "modify class", ns, cls.getName());
    m_impl->repo.modifyClass(ns, cls);
}

void CIMOMEngine::deleteClass(const String& nsGiven, const String& className)
{
    m_impl->checkUp();
    const String ns = m_impl->nameOf(nsGiven);
    m_impl->authorize(AccessRight::write, "delete class", ns, className);
    m_impl->repo.deleteClass(ns, className);
}

void CIMOMEngine::enumInstances(const String& nsGiven, const String& className,
                                CIMInstanceResultHandlerIFC& result, WBEMFlags::EDeepFlag deep,
                                WBEMFlags::ELocalOnlyFlag localOnly,
                                WBEMFlags::EIncludeQualifiersFlag includeQualifiers,
                                WBEMFlags::EIncludeClassOriginFlag includeClassOrigin,
                                const StringArray* propertyList)
{
    m_impl->checkUp();
    const String ns = m_impl->nameOf(nsGiven);
    m_impl->authorize(AccessRight::read, "enumerate instances of", ns, className);
    const CIMClass requested = m_impl->requestClass(ns, className);
    const bool isDeep = deep == WBEMFlags::E_DEEP;
    Shape s{true, localOnly == WBEMFlags::E_LOCAL_ONLY,
            includeQualifiers == WBEMFlags::E_INCLUDE_QUALIFIERS,
            includeClassOrigin == WBEMFlags::E_INCLUDE_CLASS_ORIGIN, propertyList};
    Impl::SecretFilter visible(*m_impl, ns);
    auto shaped = forward<CIMInstance>(
        [&](const CIMInstance& inst)
        { result.handle(cimom_detail::shapeInstance(visible(inst), requested, s)); });
    m_impl->eachInstance(ns, requested, isDeep, shaped);
}

void CIMOMEngine::enumInstanceNames(const String& nsGiven, const String& className,
                                    CIMObjectPathResultHandlerIFC& result)
{
    m_impl->checkUp();
    const String ns = m_impl->nameOf(nsGiven);
    m_impl->authorize(AccessRight::read, "enumerate instance names of", ns, className);
    const CIMClass requested = m_impl->requestClass(ns, className);
    const String& nsName = ns;
    auto named = forward<CIMObjectPath>(
        [&](const CIMObjectPath& p)
        {
            if (!p.getNameSpace().empty())
            {
                result.handle(p);
                return;
            }
            CIMObjectPath withNs(p);
            withNs.setNameSpace(nsName);
            result.handle(withNs);
        });
    m_impl->repo.walkInstanceNames(
        ns, requested.getName(), true,
        [&](const CIMClass& cls)
        {
            auto route = m_impl->instanceRoute(ns, cls.getName());
            if (!route)
            {
                return false;
            }
            m_impl->streamProvider<CIMObjectPath>(
                route->name,
                [&](CIMObjectPathResultHandlerIFC& h)
                { route->ifc->enumInstanceNames(m_impl->env, ns, cls.getName(), h, cls); },
                named);
            return true;
        },
        [&](CIMObjectPath&& stored) { result.handle(stored); });
}

CIMInstance CIMOMEngine::getInstance(const String& nsGiven, const CIMObjectPath& path,
                                     WBEMFlags::ELocalOnlyFlag localOnly,
                                     WBEMFlags::EIncludeQualifiersFlag includeQualifiers,
                                     WBEMFlags::EIncludeClassOriginFlag includeClassOrigin,
                                     const StringArray* propertyList)
{
    m_impl->checkUp();
    const String ns = m_impl->nameOf(nsGiven);
    m_impl->authorize(AccessRight::read, "get instance of", ns, path.getClassName());
    const CIMClass cls = m_impl->requestClass(ns, path.getClassName());
    Shape s{true, localOnly == WBEMFlags::E_LOCAL_ONLY,
            includeQualifiers == WBEMFlags::E_INCLUDE_QUALIFIERS,
            includeClassOrigin == WBEMFlags::E_INCLUDE_CLASS_ORIGIN, propertyList};
    auto route = m_impl->instanceRoute(ns, cls.getName());
    CIMInstance inst(CIMNULL);
    if (route)
    {
        m_impl->callProvider(route->name,
                             [&]
                             {
                                 inst = route->ifc->getInstance(
                                     m_impl->env, ns, path, localOnly, includeQualifiers,
                                     includeClassOrigin, propertyList, cls);
                             });
        if (!inst)
        {
            WBEM_THROWCIMMSG(E::NOT_FOUND, String("no instance ") + path.toString());
        }
    }
    else
    {
        inst = m_impl->repo.getInstance(ns, path);
    }
    Impl::SecretFilter visible(*m_impl, ns);
    return cimom_detail::shapeInstance(visible(inst), cls, s);
}

CIMObjectPath CIMOMEngine::createInstance(const String& nsGiven, const CIMInstance& given)
{
    m_impl->checkUp();
    const String ns = m_impl->nameOf(nsGiven);
    m_impl->authorize(AccessRight::write, "create instance of", ns, given.getClassName());
    const CIMClass cls = m_impl->requestClass(ns, given.getClassName());
    CIMInstance instance = given;
    StringArray unused;
    m_impl->checkHandler(ns, cls, instance, nullptr, unused);
    if (auto route = m_impl->instanceRoute(ns, cls.getName()))
    {
        CIMObjectPath path;
        m_impl->callProvider(route->name,
                             [&] { path = route->ifc->createInstance(m_impl->env, ns, instance); });
        return path;
    }
    m_impl->checkFilter(ns, cls, instance, nullptr);
    CIMInstance stored;
    CIMObjectPath path = m_impl->repo.createInstance(ns, instance, &stored);
    m_impl->afterCommit([this, ns, stored] { m_impl->ind.instanceCreated(ns, stored); });
    return path;
}

void CIMOMEngine::modifyInstance(const String& nsGiven, const CIMInstance& given,
                                 WBEMFlags::EIncludeQualifiersFlag includeQualifiers,
                                 const StringArray* givenList)
{
    m_impl->checkUp();
    const String ns = m_impl->nameOf(nsGiven);
    m_impl->authorize(AccessRight::write, "modify instance of", ns, given.getClassName());
    const CIMClass cls = m_impl->requestClass(ns, given.getClassName());
    CIMInstance modifiedInstance = given;
    StringArray withOwner;
    m_impl->checkHandler(ns, cls, modifiedInstance, givenList, withOwner);
    const StringArray* propertyList = givenList ? &withOwner : nullptr;
    if (givenList && withOwner.empty())
    {
        withOwner = *givenList;
    }
    if (auto route = m_impl->instanceRoute(ns, cls.getName()))
    {
        m_impl->callProvider(route->name,
                             [&]
                             {
                                 route->ifc->modifyInstance(m_impl->env, ns, modifiedInstance,
                                                            CIMInstance(CIMNULL), includeQualifiers,
                                                            propertyList, cls);
                             });
        return;
    }
    m_impl->checkFilter(ns, cls, modifiedInstance, propertyList);
    CIMInstance now;
    CIMInstance previous = m_impl->repo.modifyInstance(ns, modifiedInstance, propertyList, &now);
    m_impl->afterCommit([this, ns, previous, now]
                        { m_impl->ind.instanceModified(ns, previous, now); });
}

void CIMOMEngine::deleteInstance(const String& nsGiven, const CIMObjectPath& path)
{
    m_impl->checkUp();
    const String ns = m_impl->nameOf(nsGiven);
    m_impl->authorize(AccessRight::write, "delete instance of", ns, path.getClassName());
    const CIMClass cls = m_impl->requestClass(ns, path.getClassName());
    if (auto route = m_impl->instanceRoute(ns, cls.getName()))
    {
        m_impl->callProvider(route->name,
                             [&] { route->ifc->deleteInstance(m_impl->env, ns, path); });
        return;
    }
    CIMInstance gone = m_impl->repo.deleteInstance(ns, path);
    m_impl->afterCommit([this, ns, gone] { m_impl->ind.instanceDeleted(ns, gone); });
}

void CIMOMEngine::execQuery(const String& nsGiven, CIMInstanceResultHandlerIFC& result,
                            const String& query, const String& queryLanguage)
{
    m_impl->checkUp();
    const String ns = m_impl->nameOf(nsGiven);
    // A caller with no read and no write grant in the namespace is refused
    // before its query is read.
    if (!m_impl->access.allowsSomeClass(Impl::callerOfCall(), AccessRight::read, ns) &&
        !m_impl->access.allowsSomeClass(Impl::callerOfCall(), AccessRight::write, ns))
    {
        m_impl->authorize(AccessRight::read, "query", ns, String());
    }
    WQLSelectStatement::checkQueryLanguage(queryLanguage);
    const WQLSelectStatement stmt = WQLSelectStatement::parse(query);
    if (stmt.isDelete())
    {
        m_impl->authorize(AccessRight::write, "delete by query from", ns, stmt.getClassName());
    }
    else
    {
        m_impl->authorize(AccessRight::read, "query", ns, stmt.getClassName());
    }
    auto isa = [&](const String& c, const String& b) { return m_impl->hostIsA(ns, c, b); };
    if (stmt.isSchemaQuery())
    {
        if (!m_impl->repo.nameSpaceExists(ns))
        {
            WBEM_THROWCIMMSG(E::INVALID_NAMESPACE, String("no namespace \"") + ns + "\"");
        }
        for (const auto& c : m_impl->repo.enumClasses(ns, String(), true))
        {
            if (stmt.evaluateClass(c, isa))
            {
                result.handle(CIMInstance(CIMName(c.getName())));
            }
        }
        return;
    }
    const CIMClass requested = m_impl->requestClass(ns, stmt.getClassName());
    const Shape plain{true, false, false, false, nullptr};
    // A selection streams; a deletion collects its matches first, so that
    // nothing is deleted under a running enumeration.
    CIMInstanceArray doomed;
    Impl::SecretFilter visible(*m_impl, ns);
    auto matching = forward<CIMInstance>(
        [&](const CIMInstance& inst)
        {
            CIMInstance shaped =
                cimom_detail::shapeInstance(visible(inst), CIMClass(CIMNULL), plain);
            if (!stmt.evaluate(shaped, isa))
            {
                return;
            }
            if (stmt.isDelete())
            {
                doomed.push_back(std::move(shaped));
            }
            else
            {
                result.handle(stmt.project(shaped));
            }
        });
    m_impl->eachInstance(ns, requested, true, matching);
    // Every class the deletion reaches is authorised before the first
    // instance goes: a refusal deletes nothing.
    std::vector<String> classes;
    for (const auto& inst : doomed)
    {
        const String cls = inst.getClassName();
        if (std::none_of(classes.begin(), classes.end(),
                         [&](const String& c) { return c.equalsIgnoreCase(cls); }))
        {
            m_impl->authorize(AccessRight::write, "delete by query from", ns, cls);
            classes.push_back(cls);
        }
    }
    const String& nsName = ns;
    for (const auto& inst : doomed)
    {
        deleteInstance(ns, CIMObjectPath(nsName, inst));
        result.handle(inst);
    }
}

namespace
{

// Every given parameter must be one the method declares, and every In
// parameter it declares Required must be given with a value; else
// INVALID_PARAMETER, before any provider sees the call.
void checkInParameters(const CIMClass& cls, const CIMMethod& method,
                       const CIMParamValueArray& inParams)
{
    static const CIMName required("Required");
    const CIMParameterArray& declared = method.getParameters();
    auto given = [&](const CIMName& name)
    {
        return std::find_if(inParams.begin(), inParams.end(),
                            [&](const CIMParamValue& pv) { return pv.getCIMName() == name; });
    };
    for (const auto& pv : inParams)
    {
        if (std::none_of(declared.begin(), declared.end(),
                         [&](const CIMParameter& p) { return p.getName() == pv.getCIMName(); }))
        {
            WBEM_THROWCIMMSG(E::INVALID_PARAMETER, String("method ") + cls.getName() + "." +
                                                       method.getName().toString() +
                                                       " has no parameter " + pv.getName());
        }
    }
    for (const auto& decl : declared)
    {
        if (!decl.isIn() || !decl.hasTrueQualifier(required))
        {
            continue;
        }
        auto pv = given(decl.getName());
        if (pv == inParams.end() || pv->getValue().isNull())
        {
            WBEM_THROWCIMMSG(E::INVALID_PARAMETER,
                             String("method ") + cls.getName() + "." + method.getName().toString() +
                                 " needs its required parameter " + decl.getName().toString());
        }
    }
}

}  // namespace

CIMValue CIMOMEngine::invokeMethod(const String& nsGiven, const CIMObjectPath& path,
                                   const String& methodName, const CIMParamValueArray& inParams,
                                   CIMParamValueArray& outParams)
{
    m_impl->checkUp();
    const String ns = m_impl->nameOf(nsGiven);
    m_impl->authorize(AccessRight::invoke, "invoke", ns, path.getClassName(), methodName);
    const CIMClass cls = m_impl->requestClass(ns, path.getClassName());
    const CIMMethod method = cls.getMethod(CIMName(methodName));
    auto route = m_impl->providers.methodProvider(ns, cls.getName(), methodName);
    if (!route)
    {
        if (method.isNull())
        {
            WBEM_THROWCIMMSG(E::METHOD_NOT_FOUND, String("Cannot find method: ") + methodName);
        }
        WBEM_THROWCIMMSG(E::METHOD_NOT_AVAILABLE,
                         String("no provider serves ") + cls.getName() + "." + methodName);
    }
    CIMParamValueArray in;
    CIMParamValueArray out;
    if (method.isNull())
    {
        in = inParams;
        out = outParams;
    }
    else
    {
        checkInParameters(cls, method, inParams);
        for (const auto& pv : inParams)
        {
            CIMParameter decl = method.getParameter(pv.getCIMName());
            CIMValue v = pv.getValue();
            if (!v.isNull() && (decl.getDataType().getType() != v.getType() ||
                                decl.getDataType().isArray() != v.isArray()))
            {
                try
                {
                    v = v.castTo(decl.getDataType());
                }
                catch (const std::exception& e)
                {
                    WBEM_THROWCIMMSG(E::INVALID_PARAMETER,
                                     String("parameter ") + pv.getName() + ": " + e.what());
                }
            }
            in.push_back(CIMParamValue(pv.getCIMName(), v));
        }
        for (const auto& p : method.getOutParameters())
        {
            out.push_back(CIMParamValue(p.getName(), CIMValue(CIMNULL)));
        }
    }
    CIMValue rv;
    m_impl->callProvider(
        route->name,
        [&] { rv = route->ifc->invokeMethod(m_impl->env, ns, path, methodName, in, out); });
    outParams = out;
    return rv;
}

void CIMOMEngine::exportIndication(const CIMInstance& indication, const String& nsGiven)
{
    m_impl->checkUp();
    const String ns = m_impl->nameOf(nsGiven);
    m_impl->authorize(AccessRight::write, "export indication", ns, indication.getClassName());
    m_impl->ind.exportIndication(ns, indication);
}

CIMQualifierType CIMOMEngine::getQualifierType(const String& nsGiven, const String& name)
{
    m_impl->checkUp();
    const String ns = m_impl->nameOf(nsGiven);
    m_impl->authorize(AccessRight::read, "get qualifier type of", ns, String());
    return m_impl->repo.getQualifierType(ns, name);
}

void CIMOMEngine::setQualifierType(const String& nsGiven, const CIMQualifierType& qualifierType)
{
    m_impl->checkUp();
    const String ns = m_impl->nameOf(nsGiven);
    m_impl->authorize(AccessRight::write, "set qualifier type in", ns, String());
    m_impl->repo.setQualifierType(ns, qualifierType);
}

void CIMOMEngine::deleteQualifierType(const String& nsGiven, const String& name)
{
    m_impl->checkUp();
    const String ns = m_impl->nameOf(nsGiven);
    m_impl->authorize(AccessRight::write, "delete qualifier type in", ns, String());
    m_impl->repo.deleteQualifierType(ns, name);
}

void CIMOMEngine::enumQualifierTypes(const String& nsGiven,
                                     CIMQualifierTypeResultHandlerIFC& result)
{
    m_impl->checkUp();
    const String ns = m_impl->nameOf(nsGiven);
    m_impl->authorize(AccessRight::read, "enumerate qualifier types of", ns, String());
    for (const auto& q : m_impl->repo.enumQualifierTypes(ns))
    {
        result.handle(q);
    }
}

}  // namespace wbem
