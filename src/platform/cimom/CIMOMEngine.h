// CIMOMEngine.h - the object manager: repository, providers, routing and
// indications behind one CIMOMHandleIFC.
//
// Provides: CIMOMEngine, the single implementation of CIM semantics of the
// system. cimomd serves it over CIM-XML; mofcomp installs MOF through it;
// tests of every library use it in-process.
//
//   wbem::CIMOMEngine::Options opt;
//   opt.repositoryPath = "/tmp/t/repository.db";     // ":memory:" by default
//   opt.providerDir = "/usr/lib/cimom/providers";     // "" = no plug-ins
//   wbem::CIMOMEngineRef engine(new wbem::CIMOMEngine(opt));
//   engine->loadProviders();
//   engine->createInstance("root/test", inst);
//   ...
//   engine->shutdown();
//
// Routing: an instance operation on a class that an instance provider
// registered goes to the provider, everything else to the repository; deep
// enumerations and queries walk the class hierarchy of the repository and
// ask, per class, its provider or the repository. Method calls go to the
// method provider registered for the class (METHOD_NOT_AVAILABLE when none,
// naming the class's plug-in and why when it was skipped at the start);
// before the call the engine checks the method exists (METHOD_NOT_FOUND),
// that every given parameter is one it declares and every In parameter it
// declares Required is given with a value (INVALID_PARAMETER), and fills the
// out-parameters it declares. Request flags and property lists are applied
// again to what providers return.
//
// Streaming: enumerations and queries hand each result to the caller's
// handler as it comes, from the repository (read a batch at a time) and
// from providers alike; no answer is collected whole first (a "delete from"
// query collects its matches before deleting them).
//
// Provider calls run on the engine's worker pool (base::ThreadPool); the
// calling thread waits and receives the results as the provider produces
// them (result handlers always run on the calling thread; a handler that
// throws stops the provider and its exception reaches the caller). A call
// a provider makes back through its environment's handle (or any call made
// on a worker thread) runs in-process on that thread, so nested calls never
// wait for a worker and cannot deadlock; more than
// Options::maxNestingDepth nested provider calls fail with CIMException
// FAILED. Any exception leaving a provider reaches the caller as
// CIMException (a provider's CIMException unchanged, anything else FAILED
// naming the provider); the engine keeps serving.
//
// Indications: every committed repository change of an instance raises a
// lifecycle indication (CIM_InstCreation, CIM_InstModification with
// PreviousInstance, CIM_InstDeletion; each with SourceInstance as an
// embedded instance, SourceNamespace and IndicationTime). A filter whose
// query does not parse is refused at creation and change (INVALID_QUERY,
// QUERY_LANGUAGE_NOT_SUPPORTED). Filters, handlers
// and subscriptions are instances of CIM_IndicationFilter,
// CIM_IndicationHandler(CIMXML) and CIM_IndicationSubscription (schema/cim);
// each matching indication is queued per handler and delivered in order on
// delivery threads: to an indication export provider that serves the
// handler's class, else to the registered IndicationDeliveryIFC (CIM-XML).
// Classes served by an instance provider are polled where an indication
// provider's mustPoll asks for it; polled providers are polled.
//
// Queries: "select" hands each matching instance (deep, projected to the
// select list plus keys); "delete from" deletes each match and hands it; the
// schema form ("select * from meta_class where __class = ...") hands one
// empty instance named after each matching class.
//
// Provider environment: getCIMOMHandle() is the engine itself (all routing);
// getRepositoryCIMOMHandle() reaches only the repository for instances
// (instance providers are bypassed for that call and its nested calls);
// getConfigItem answers through Options::configItem; getLogger gives a
// logger of the component; getCaller gives the caller of the request
// (CallerIdentity.h): the CallerScope of the thread that called the engine,
// and for a call a provider makes back through its handle the same caller
// with that provider's name appended to `providers` (kept through deeper
// nested calls). Indication export and polling run for the process itself.
//
// Access: every operation first asks the access policy (AccessPolicy.h)
// whether its caller may read, write or invoke there, before any provider or
// the repository is touched; a refusal is CIMException ACCESS_DENIED, logged
// with the caller and the operation. Callers outside the full role read no
// secret property, and the indication handlers they make record them as
// Owner and deliver only where the policy allows (checked at creation and
// before each delivery). The engine's own reads (indication filters and
// subscriptions, polling) run with full rights. Every namespace a call names
// is taken in one spelling (normalizeNameSpace, then its stored spelling when
// the repository holds it). A query of a caller with neither a read nor a
// write grant in its namespace is refused before it is parsed; a "delete
// from" authorises every class it reaches before it deletes anything. An
// indication reaches a handler only as its receiver may read it (see
// IndicationServer.h). Refusals are logged through logAccessRefusal.
//
// Thread-safety: every member may be called from any thread at once.
// Ownership: create it with new inside a CIMOMEngineRef (providers receive
// references to it); call shutdown() before the last reference goes: it
// stops polling and delivery, calls every provider's shuttingDown and
// releases the providers (they hold a handle that forwards to the engine
// without owning it; after shutdown it throws CIMException(FAILED)). Calls
// providers make from shuttingDown fail the same way.
// Errors: CIMException as CIMOMHandleIFC documents; the constructor throws
// CIMException(FAILED) when the repository cannot be opened.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/IntrusiveReference.h"
#include "cimom/AccessPolicy.h"
#include "cimom/Export.h"
#include "cimom/IndicationDeliveryIFC.h"
#include "wbem/CIMOMHandleIFC.h"
#include "wbem/CppProviderBaseIFC.h"

namespace wbem
{

struct CIMOM_API CIMOMEngineOptions
{
    std::string repositoryPath = ":memory:";
    // synchronous=FULL: a commit survives power loss, not only a crash.
    bool fullSync = true;
    std::string providerDir;
    std::size_t workerThreads = 8;
    // Provider workers kept for the full role (root, the daemon, the
    // engine's own calls): the top-level provider calls of other callers
    // hold at most workerThreads - reservedWorkers (at least 1) at once,
    // queued or running; a further one waits for its place.
    std::size_t reservedWorkers = 2;
    // A top-level provider call whose caller was cancelled (its client
    // went) and that still runs stuckCallBound later is stuck (it waits
    // where no cancel reaches): its worker is replaced by a spare, and it
    // no longer counts in its caller's place among the workers, so stuck
    // calls never shrink the workers; the worker leaves when the call ends.
    // At most maxStuckCalls are left stuck at once: past that, a new
    // provider call of a caller outside the full role is refused at once
    // (CIMException FAILED naming the stuck calls' actions); the full
    // role's calls are never refused for it.
    std::chrono::milliseconds stuckCallBound{60000};
    std::size_t maxStuckCalls = 16;
    int maxNestingDepth = 16;
    std::size_t deliveryThreads = 2;
    int deliveryAttempts = 3;
    std::chrono::milliseconds deliveryRetryDelay{200};
    std::size_t deliveryQueueLimit = 10000;
    // At shutdown, how long running provider calls get after doShutdown, and
    // again after their cancel (see shutdown).
    std::chrono::milliseconds stopGrace{2000};
    // Answers ProviderEnvironmentIFC::getConfigItem; null = always the default.
    std::function<String(const String& name, const String& defaultValue)> configItem;
    // Who may do what (AccessPolicy.h); null = AccessPolicy::defaults().
    std::shared_ptr<const AccessPolicy> access;
};

class CIMOM_API CIMOMEngine : public CIMOMHandleIFC
{
public:
    using Options = CIMOMEngineOptions;

    explicit CIMOMEngine(const Options& options = Options());
    ~CIMOMEngine() override;

    // Loads the plug-ins of Options::providerDir and starts polling.
    // Returns the plug-in names loaded.
    StringArray loadProviders();
    // The plug-ins loadProviders skipped, each "<name>: <why>", in loading
    // order. The classes named after them fail their instance operations
    // with CIMException(FAILED) naming the plug-in.
    [[nodiscard]] StringArray skippedProviders() const;
    // True when a loaded method provider serves className in ns.
    [[nodiscard]] bool hasMethodProvider(const String& ns, const String& className) const;
    // Registers a provider object directly. Throws CIMException(FAILED).
    void addProvider(const String& name, const CppProviderBaseIFCRef& provider);
    // The CIM-XML delivery of indications (see IndicationDeliveryIFC.h).
    void setIndicationDelivery(const IndicationDeliveryIFCRef& delivery);
    // Waits until every queued indication was delivered or dropped; false on
    // time-out.
    [[nodiscard]] bool flushIndications(std::chrono::milliseconds timeout);
    // Stops polling and delivery, shuts the providers down and releases
    // them. Later calls throw CIMException(FAILED). Idempotent. Running
    // provider calls get doShutdown and Options::stopGrace to end, then they
    // are cancelled (their cancellation points throw) and get stopGrace
    // again. Returns false when calls still run after that: each is logged
    // as an error and left to its thread, and the plug-ins stay loaded (the
    // process should end without waiting for them; the destructor then
    // leaves the engine's state to those threads).
    bool shutdown();
    // runningCalls: the top-level provider calls running now, one text each
    // (the provider, its caller, since when), for a stop that must say what
    // it leaves behind.
    [[nodiscard]] std::vector<std::string> runningCalls() const;

    // Runs f with every repository change made on this thread until it
    // returns as one transaction: all of it is stored when f returns, none of
    // it when f throws (the exception goes on to the caller) or the commit
    // fails (CIMException FAILED). Each call inside still fails alone and
    // leaves the others in place. Provider calls inside run on this thread;
    // repository calls of other threads wait until it ends. Lifecycle
    // indications of the changes are raised after the commit, none when
    // nothing is stored. Throws CIMException(FAILED) when called inside
    // another one on the same thread.
    void inOneTransaction(const std::function<void()>& f);

    // Namespaces (not part of CIMOMHandleIFC). createNameSpace throws
    // ALREADY_EXISTS; deleteNameSpace INVALID_NAMESPACE.
    void createNameSpace(const String& ns);
    void deleteNameSpace(const String& ns);
    StringArray enumNameSpaces();

    CIMClass getClass(
        const String& ns, const String& className,
        WBEMFlags::ELocalOnlyFlag localOnly = WBEMFlags::E_NOT_LOCAL_ONLY,
        WBEMFlags::EIncludeQualifiersFlag includeQualifiers = WBEMFlags::E_INCLUDE_QUALIFIERS,
        WBEMFlags::EIncludeClassOriginFlag includeClassOrigin = WBEMFlags::E_INCLUDE_CLASS_ORIGIN,
        const StringArray* propertyList = nullptr) override;
    void enumClass(
        const String& ns, const String& className, CIMClassResultHandlerIFC& result,
        WBEMFlags::EDeepFlag deep = WBEMFlags::E_SHALLOW,
        WBEMFlags::ELocalOnlyFlag localOnly = WBEMFlags::E_NOT_LOCAL_ONLY,
        WBEMFlags::EIncludeQualifiersFlag includeQualifiers = WBEMFlags::E_INCLUDE_QUALIFIERS,
        WBEMFlags::EIncludeClassOriginFlag includeClassOrigin =
            WBEMFlags::E_INCLUDE_CLASS_ORIGIN) override;
    void enumClassNames(const String& ns, const String& className, StringResultHandlerIFC& result,
                        WBEMFlags::EDeepFlag deep = WBEMFlags::E_DEEP) override;
    void createClass(const String& ns, const CIMClass& cls) override;
    void modifyClass(const String& ns, const CIMClass& cls) override;
    void deleteClass(const String& ns, const String& className) override;

    void enumInstances(
        const String& ns, const String& className, CIMInstanceResultHandlerIFC& result,
        WBEMFlags::EDeepFlag deep = WBEMFlags::E_DEEP,
        WBEMFlags::ELocalOnlyFlag localOnly = WBEMFlags::E_NOT_LOCAL_ONLY,
        WBEMFlags::EIncludeQualifiersFlag includeQualifiers = WBEMFlags::E_EXCLUDE_QUALIFIERS,
        WBEMFlags::EIncludeClassOriginFlag includeClassOrigin = WBEMFlags::E_EXCLUDE_CLASS_ORIGIN,
        const StringArray* propertyList = nullptr) override;
    void enumInstanceNames(const String& ns, const String& className,
                           CIMObjectPathResultHandlerIFC& result) override;
    CIMInstance getInstance(
        const String& ns, const CIMObjectPath& path,
        WBEMFlags::ELocalOnlyFlag localOnly = WBEMFlags::E_NOT_LOCAL_ONLY,
        WBEMFlags::EIncludeQualifiersFlag includeQualifiers = WBEMFlags::E_EXCLUDE_QUALIFIERS,
        WBEMFlags::EIncludeClassOriginFlag includeClassOrigin = WBEMFlags::E_EXCLUDE_CLASS_ORIGIN,
        const StringArray* propertyList = nullptr) override;
    CIMObjectPath createInstance(const String& ns, const CIMInstance& instance) override;
    void modifyInstance(
        const String& ns, const CIMInstance& modifiedInstance,
        WBEMFlags::EIncludeQualifiersFlag includeQualifiers = WBEMFlags::E_INCLUDE_QUALIFIERS,
        const StringArray* propertyList = nullptr) override;
    void deleteInstance(const String& ns, const CIMObjectPath& path) override;
    void execQuery(const String& ns, CIMInstanceResultHandlerIFC& result, const String& query,
                   const String& queryLanguage) override;

    CIMValue invokeMethod(const String& ns, const CIMObjectPath& path, const String& methodName,
                          const CIMParamValueArray& inParams,
                          CIMParamValueArray& outParams) override;
    void exportIndication(const CIMInstance& indication, const String& ns) override;

    CIMQualifierType getQualifierType(const String& ns, const String& name) override;
    void setQualifierType(const String& ns, const CIMQualifierType& qualifierType) override;
    void deleteQualifierType(const String& ns, const String& name) override;
    void enumQualifierTypes(const String& ns, CIMQualifierTypeResultHandlerIFC& result) override;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

using CIMOMEngineRef = base::IntrusiveReference<CIMOMEngine>;

}  // namespace wbem
