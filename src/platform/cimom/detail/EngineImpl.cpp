/*
 * Sets up the shared state of one object manager and gives its operations their common steps. An
 * operation enters through admit, which checks that the engine is up, finds the stored spelling of
 * the namespace and authorises the caller; requestClass and eachInstance then read what was asked
 * for. The worker share keeps some pool threads free for the full role, and refuseWhileStuck turns
 * other callers away once too many provider calls hang. Mutexes are held for bookkeeping only, not
 * across repository or provider calls.
 */
#include "cimom/detail/EngineImpl.h"

#include "base/ThreadImpl.h"
#include "cimom/NameSpaceName.h"
#include "cimom/detail/CallContext.h"
#include "cimom/detail/ProviderCalls.h"

namespace wbem
{

using E = CIMException;

const base::Logger& CIMOMEngine::Impl::logger()
{
    static const base::Logger l("cimom.engine");
    return l;
}

// Members are initialised in the order EngineImpl.h declares them, whatever the order here: env
// takes both handles, so they must stay declared before it. ind receives *this while the engine is
// still being built, so its constructor may store the host but not call it.
CIMOMEngine::Impl::Impl(CIMOMEngine& owner, const Options& o)
    : self(owner),
      opt(o),
      repo(o.repositoryPath, o.fullSync),
      pool(new base::ThreadPool(base::ThreadPool::FIXED_SIZE, static_cast<UInt32>(o.workerThreads),
                                0, logger(), "the object manager's provider workers")),
      handleImpl(new cimom_detail::EngineHandle(&owner, false)),
      handle(handleImpl),
      repositoryImpl(new cimom_detail::EngineHandle(&owner, true)),
      repositoryHandle(repositoryImpl),
      env(new cimom_detail::Environment(handle, repositoryHandle, o.configItem)),
      access(o.access ? *o.access : AccessPolicy::defaults()),
      ind(*this, cimom_detail::DeliveryQueues::Options{o.deliveryThreads, o.deliveryAttempts,
                                                       o.deliveryRetryDelay, o.deliveryQueueLimit})
{
    // With 8 workers and 2 reserved, others may hold 6. With 3 workers and 2 reserved the test 3 >
    // 3 fails and the limit is 1, so other callers can still make progress in a small pool.
    othersLimit = o.workerThreads > o.reservedWorkers + 1 ? o.workerThreads - o.reservedWorkers : 1;
    pool->setStuckBound(o.stuckCallBound, static_cast<UInt32>(o.maxStuckCalls));
}

void CIMOMEngine::Impl::refuseWhileStuck(const CallerIdentity& caller)
{
    if (AccessPolicy::roleOf(caller) == AccessPolicy::Role::full) return;
    // Two stuck calls of one action are told as one entry, such as "X.run (2)".
    std::map<std::string, std::size_t> byAction;
    std::size_t count = 0;
    {
        const std::lock_guard<std::mutex> lock(runningMutex);
        if (stuck.size() < opt.maxStuckCalls) return;
        count = stuck.size();
        for (const auto& entry : stuck) ++byAction[entry.second];
    }
    std::string held;
    for (const auto& [action, n] : byAction)
        held += (held.empty() ? "" : ", ") + action + " (" + std::to_string(n) + ")";
    WBEM_THROWCIMMSG(
        E::FAILED,
        String((std::to_string(count) + " provider calls are stuck (at most " +
                std::to_string(opt.maxStuckCalls) + " at once) and hold their threads: " + held +
                "; the calls of callers other than root and the daemon are "
                "refused until one of them ends")
                   .c_str()));
}

bool CIMOMEngine::Impl::takeWorkerShare(const CallerIdentity& caller)
{
    if (AccessPolicy::roleOf(caller) == AccessPolicy::Role::full) return false;
    std::unique_lock<std::mutex> lock(shareMutex);
    while (othersOnWorkers >= othersLimit)
    {
        // Looked at a few times a second: the caller's client may go (its
        // thread is cancelled), or the object manager stop.
        (void)shareFreed.wait_for(lock, std::chrono::milliseconds(100));
        // testCancel and checkUp may both throw, so they run without the mutex. Nothing has been
        // counted yet at this point, so a caller that leaves here has no share to give back.
        lock.unlock();
        base::ThreadImpl::testCancel();
        checkUp();
        lock.lock();
    }
    ++othersOnWorkers;
    return true;
}

void CIMOMEngine::Impl::giveWorkerShare()
{
    {
        std::lock_guard<std::mutex> lock(shareMutex);
        --othersOnWorkers;
    }
    shareFreed.notify_one();
}

// A miss reads all stored names again and replaces the whole map. A name the repository does not
// hold comes back merely normalised and is not remembered, so a namespace created later is found
// at the next lookup.
String CIMOMEngine::Impl::nameOf(const String& given)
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

void CIMOMEngine::Impl::forgetNameSpaces()
{
    std::lock_guard<std::mutex> lock(nsMutex);
    nsNames.clear();
}

void CIMOMEngine::Impl::checkUp() const
{
    if (down.load())
    {
        WBEM_THROWCIMMSG(E::FAILED, "the object manager has shut down");
    }
}

String CIMOMEngine::Impl::admit(CIMXMLRequest::EOperation op, const char* operation,
                                const String& nsGiven, const String& cls, const String& method)
{
    checkUp();
    // An operation that has no right assigned is refused before the namespace is even looked up.
    const std::optional<AccessRight> right = requiredRight(op);
    if (!right)
    {
        WBEM_THROWCIMMSG(E::NOT_SUPPORTED, String(operation) + " is not served here");
    }
    String ns = nameOf(nsGiven);
    authorize(*right, operation, ns, cls, method);
    return ns;
}

void CIMOMEngine::Impl::checkNesting(const String& provider) const
{
    // With a limit of 4, calls made at depths 0 to 3 pass and one made at depth 4 is refused; this
    // ends providers that call each other in a circle.
    if (cimom_detail::t_depth >= opt.maxNestingDepth)
    {
        WBEM_THROWCIMMSG(E::FAILED, String("provider calls nested deeper than ") +
                                        String(static_cast<Int32>(opt.maxNestingDepth)) +
                                        " levels (calling " + provider + ")");
    }
}

void CIMOMEngine::Impl::afterCommit(std::function<void()> notify)
{
    // Inside a transaction the notification only joins the list, so nobody hears of a change that
    // may yet be rolled back.
    if (cimom_detail::t_afterCommit)
    {
        cimom_detail::t_afterCommit->push_back(std::move(notify));
        return;
    }
    notify();
}

std::optional<cimom_detail::InstanceRoute> CIMOMEngine::Impl::instanceRoute(const String& ns,
                                                                            const String& cls)
{
    if (cimom_detail::t_repositoryOnly)
    {
        return std::nullopt;
    }
    return providers.instanceProvider(ns, cls);
}

CIMClass CIMOMEngine::Impl::requestClass(const String& ns, const String& name)
{
    CIMClass c = repo.findClass(ns, name);
    if (!c)
    {
        // The class lookup comes first, and only a miss pays for the second question, which tells
        // a wrong namespace from a wrong class.
        if (!repo.nameSpaceExists(ns))
        {
            WBEM_THROWCIMMSG(E::INVALID_NAMESPACE, String("no namespace \"") + ns + "\"");
        }
        WBEM_THROWCIMMSG(E::INVALID_CLASS, String("no class \"") + name + "\" in " + ns);
    }
    return c;
}

void CIMOMEngine::Impl::eachInstance(const String& ns, const CIMClass& requested, bool deep,
                                     CIMInstanceResultHandlerIFC& out,
                                     const StringArray* propertyList)
{
    repo.walkInstances(
        ns, requested.getName(), deep,
        [&](const CIMClass& cls)
        {
            // The answer steers the walk for this class: false leaves it to the stored instances,
            // which reach the second function below; true says that a provider has already
            // streamed its instances into out.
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
                        env, ns, cls.getName(), h, WBEMFlags::E_NOT_LOCAL_ONLY, WBEMFlags::E_DEEP,
                        WBEMFlags::E_INCLUDE_QUALIFIERS, WBEMFlags::E_INCLUDE_CLASS_ORIGIN,
                        propertyList, requested, cls);
                },
                out);
            return true;
        },
        [&](cimom_detail::Repository::StoredInstance&& stored) { out.handle(stored.instance); });
}

}  // namespace wbem
