// EngineImpl.h - the state of one object manager and the steps its
// operations share.
//
// Provides: CIMOMEngine::Impl (the repository, the providers, the worker
// pool, the two handles given to providers, the access policy, the
// indication server, the namespace spellings and the top-level provider
// calls running now), and forward(), the result handler that runs a
// function on each result. Its members are defined where their concern
// lives: EngineImpl.cpp (construction, namespaces, routing, the instance
// walk), ProviderCalls.h (running provider calls on the worker pool),
// CallerRights.cpp (the caller's rights and secrets), EngineIndications.cpp
// (the engine as the indication server's host). Used by CIMOMEngine's files
// only.
// Thread-safety: one Impl serves every thread; nsMutex guards nsNames,
// runningMutex the running calls, shutdownMutex the stop; the rest is set
// at construction or is safe for concurrent use itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Logger.h"
#include "base/ThreadPool.h"
#include "cimom/CIMOMEngine.h"
#include "cimom/detail/EngineHandle.h"
#include "cimom/detail/IndicationServer.h"
#include "cimom/detail/ProviderRegistry.h"
#include "cimom/detail/Repository.h"

namespace wbem
{
namespace cimom_detail
{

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

}  // namespace cimom_detail

struct CIMOMEngine::Impl : cimom_detail::IndicationHost
{
    Impl(CIMOMEngine& owner, const Options& o);

    // The engine's log ("cimom.engine").
    static const base::Logger& logger();

    CIMOMEngine& self;
    Options opt;
    cimom_detail::Repository repo;
    cimom_detail::ProviderRegistry providers;
    base::ThreadPoolRef pool;
    cimom_detail::EngineHandle* handleImpl;
    CIMOMHandleIFCRef handle;
    cimom_detail::EngineHandle* repositoryImpl;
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
    // The provider workers kept for the full role (root, the daemon, the
    // engine's own calls): the top-level calls of other callers hold at
    // most othersLimit of them at once, waiting in the queue or running, so
    // that calls of one caller that run long (or never end) cannot keep
    // root's out.
    std::mutex shareMutex;  // guards othersOnWorkers
    std::condition_variable shareFreed;
    std::size_t othersOnWorkers = 0;
    std::size_t othersLimit = 1;
    // Takes a place among the workers for a call of CALLER (a wait, for a
    // caller outside the full role, while othersLimit are taken; its
    // cancellation points throw, and so does a stop, CIMException FAILED);
    // returns whether it took one (then giveWorkerShare once).
    bool takeWorkerShare(const CallerIdentity& caller);
    void giveWorkerShare();
    // The top-level provider calls left stuck (CIMOMEngineOptions::
    // stuckCallBound): the action of each, by a call id of nextCallId's.
    std::map<std::uint64_t, std::string> stuck;  // guarded by runningMutex
    // refuseWhileStuck: throws CIMException FAILED, naming the actions that
    // hold them, when opt.maxStuckCalls calls are stuck and CALLER is
    // outside the full role.
    void refuseWhileStuck(const CallerIdentity& caller);
    std::mutex nsMutex;                // guards nsNames
    std::map<String, String> nsNames;  // stored spelling by lower-case name

    // The one name of a namespace a request gives (normalizeNameSpace), in
    // its stored spelling when the repository holds it: the access policy,
    // the secret rules, the repository and the log lines all see it.
    String nameOf(const String& given);
    void forgetNameSpaces();

    void checkUp() const;

    // Runs f as a provider call: on a worker for a top-level call, in place
    // for a nested one; every exception becomes a CIMException.
    // ACTION names the call while it is stuck ("class.method"; empty: the
    // provider's name).
    template <class F>
    void callProvider(const String& provider, F&& f, const String& action = String());

    // Streams what a provider call hands to its handler into out, as it
    // comes: on a worker for a top-level call (out runs on this thread), in
    // place for a nested one and under cimom_detail::t_inPlace. Errors as
    // callProvider.
    template <class T>
    void streamProvider(const String& provider,
                        const std::function<void(ResultHandlerIFC<T>&)>& produce,
                        ResultHandlerIFC<T>& out);

    void checkNesting(const String& provider) const;

    // The caller a provider call made now on this thread serves: this
    // thread's caller, marked with the running provider when a provider
    // makes the call.
    static CallerIdentity callerOfCall();

    // Throws ACCESS_DENIED (logged) unless the caller of this call may use
    // RIGHT on ns:cls (.method); nothing has been touched yet.
    void authorize(AccessRight right, const char* operation, const String& ns, const String& cls,
                   const String& method = String()) const;

    // The opening of every operation on a namespace: checkUp, the stored
    // name of nsGiven (nameOf), then authorize for the right OP requires
    // (requiredRight); returns that name. OPERATION names OP in a refusal.
    String admit(CIMXMLRequest::EOperation op, const char* operation, const String& nsGiven,
                 const String& cls, const String& method = String());

    // True when the caller of this call reads no secret property.
    static bool hidesSecrets();

    // Removes the secret properties of instances of ns, for callers outside
    // the full role (or when told to); remembers the classes it looked up.
    class SecretFilter
    {
    public:
        SecretFilter(Impl& impl, const String& ns, bool on = hidesSecrets());
        CIMInstance operator()(const CIMInstance& inst);

    private:
        Impl& m_impl;
        const String m_ns;
        const bool m_on;
        // The rules of each class met so far (a class the repository does
        // not know is looked up again at each instance).
        std::vector<std::pair<String, AccessPolicy::SecretRules>> m_rules;
    };

    // A handler made or changed by a caller outside the full role records
    // that caller as Owner and must deliver where the policy allows.
    void checkHandler(const String& ns, const CIMClass& cls, CIMInstance& inst,
                      const StringArray* propertyList, StringArray& listWithOwner);

    // Runs f as the provider's call on this thread, for caller: counted as
    // nesting, every exception a CIMException.
    template <class F>
    void providerBody(const String& provider, const CallerIdentity& caller, F&& f);

    // Runs notify now, or after the commit of this thread's transaction.
    void afterCommit(std::function<void()> notify);

    // The instance provider of a class, unless the call came through the
    // repository handle.
    std::optional<cimom_detail::InstanceRoute> instanceRoute(const String& ns, const String& cls);

    // A filter is refused when the server could not use its query: an
    // unknown query language (QUERY_LANGUAGE_NOT_SUPPORTED) or a query that
    // does not parse (INVALID_QUERY). Other classes pass.
    void checkFilter(const String& ns, const CIMClass& cls, const CIMInstance& inst,
                     const StringArray* propertyList);

    // The class a request names; unknown -> INVALID_CLASS.
    CIMClass requestClass(const String& ns, const String& name);

    // Every instance of the requested class (deep: and of its subclasses),
    // complete, as it comes from the repository or the class's provider, in
    // class order. The repository walks the hierarchy; provider classes are
    // streamed from their providers on the way. A property list reaches the
    // providers, which may then leave out the properties it does not name
    // (keys aside): for a caller that shapes the instances to it.
    void eachInstance(const String& ns, const CIMClass& requested, bool deep,
                      CIMInstanceResultHandlerIFC& out, const StringArray* propertyList = nullptr);

    // The classes the engine itself knows as indications (the lifecycle
    // indications and their bases), whatever the repository holds.
    bool isaBuiltin(const String& cls, const String& base);

    // IndicationHost (EngineIndications.cpp)
    CIMInstanceArray hostEnumInstances(const String& ns, const String& cls) override;
    void hostPollInstances(const String& ns, const String& cls,
                           const std::function<void(const CIMInstance&)>& each) override;
    CIMInstance hostGetInstance(const String& ns, const CIMObjectPath& path) override;
    bool hostIsA(const String& ns, const String& cls, const String& base) override;
    StringArray hostNameSpaces() override { return repo.enumNameSpaces(); }
    ProviderEnvironmentIFCRef hostEnvironment() override { return env; }
    bool hostDestinationAllowed(const CIMInstance& handler, const String& destination,
                                String& why) override;
    const cimom_detail::ProviderRegistry& hostProviders() override { return providers; }
    std::optional<CallerIdentity> hostReceiver(const CIMInstance& handler, String& why) override;
    CIMInstance hostVisibleTo(const CallerIdentity& receiver, const String& ns,
                              const CIMInstance& indication) override;
};

}  // namespace wbem
