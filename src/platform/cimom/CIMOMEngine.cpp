/*
 * Fronts the object manager: starts and stops its providers, worker pool and indication threads,
 * and answers the class, qualifier type, namespace and indication export calls. The state sits in
 * one Impl, which the methods here share. Class and qualifier calls first go through admit, which
 * throws on a refusal and returns the namespace spelling that the repository must be given instead
 * of the caller's text. Class reads are then cut down to the request's flags by shapeOf and
 * shapeClass. Shutdown runs in a fixed order, threads before providers and providers before
 * handles, and its result decides whether the destructor may free the state.
 */
#include "cimom/CIMOMEngine.h"

#include <mutex>

#include "cimom/NameSpaceName.h"
#include "cimom/detail/CallContext.h"
#include "cimom/detail/EngineImpl.h"
#include "cimom/detail/ResultShaping.h"

namespace wbem
{

using cimom_detail::Shape;
using E = CIMException;

// Impl gets a reference to the engine while m_impl is still being set, so its constructor must not
// call engine members that go through m_impl.
CIMOMEngine::CIMOMEngine(const Options& options) : m_impl(std::make_unique<Impl>(*this, options)) {}

// Runs the stop itself when nobody called shutdown before; after an earlier call it only gets the
// recorded result back.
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
    // Comes after the plug-ins are loaded, and also runs when providerDir is empty, so providers
    // registered through addProvider work with indications too.
    m_impl->ind.start();
    return loaded;
}

StringArray CIMOMEngine::skippedProviders() const
{
    StringArray out;
    for (const auto& [name, why] : m_impl->providers.skipped()) out.push_back(name + ": " + why);
    return out;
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
    // The mutex makes a second caller wait until the first stop has finished, and exchange then
    // sends it to the recorded result, so nothing is shut down twice.
    if (m_impl->down.exchange(true))
    {
        return m_impl->everyCallEnded;
    }
    // Stop everything that runs provider code before the providers go: the
    // timer and delivery threads, then the workers (running calls get
    // doShutdown, then they are cancelled; queued ones fail).
    m_impl->ind.shutdown();
    // Converts milliseconds to the seconds Timeout takes: the default 2000 ms becomes 2.0. The
    // value is passed twice below, once for the wait after doShutdown and once for the wait after
    // the cancel.
    const base::Timeout grace =
        base::Timeout::relative(std::chrono::duration<double>(m_impl->opt.stopGrace).count());
    if (!m_impl->pool->shutdown(base::ThreadPool::E_DISCARD_WORK_IN_QUEUE, grace, grace))
    {
        // A call that waits where no cancel reaches it (a file system that
        // does not answer) would hold the stop for good. Its plug-in stays
        // loaded, since its code still runs.
        m_impl->everyCallEnded = false;
        // Taken while shutdownMutex is held. Code that holds runningMutex must therefore not call
        // shutdown, or the two threads could block each other.
        const std::lock_guard<std::mutex> runningLock(m_impl->runningMutex);
        for (const auto& [id, what] : m_impl->running)
        {
            BASE_LOG_ERROR(
                Impl::logger(),
                String("still running after the stop's grace, left behind: ") + what.c_str());
        }
    }
    else
    {
        // Reached only when the pool has stopped completely, so no worker is still inside a
        // provider that is being released.
        m_impl->providers.shutdown(m_impl->env);
    }
    // Done on both paths and last: providers may keep their handles longer than the engine lives,
    // and a detached handle fails instead of reaching freed state.
    m_impl->handleImpl->detach();
    m_impl->repositoryImpl->detach();
    return m_impl->everyCallEnded;
}

std::vector<std::string> CIMOMEngine::runningCalls() const
{
    // Copies the texts under the lock, so the caller gets a snapshot; a listed call may have ended
    // by the time it is read.
    std::vector<std::string> calls;
    const std::lock_guard<std::mutex> lock(m_impl->runningMutex);
    for (const auto& [id, what] : m_impl->running) calls.push_back(what);
    return calls;
}

void CIMOMEngine::inOneTransaction(const std::function<void()>& f)
{
    m_impl->checkUp();
    // A non-null t_afterCommit marks an open transaction. Nesting is refused because the inner
    // call would replace the outer list and clear the pointer when it leaves.
    if (cimom_detail::t_afterCommit)
    {
        WBEM_THROWCIMMSG(E::FAILED, "a transaction is already open on this thread");
    }
    // Declared outside the block so that the list outlives the batch and can be run once the
    // commit is through.
    std::vector<std::function<void()>> pending;
    {
        cimom_detail::Repository::Batch batch(m_impl->repo);
        cimom_detail::t_afterCommit = &pending;
        // Clears the pointer also when f or the commit throws; otherwise it would dangle and block
        // later transactions on this thread. In that case the exception skips the loop below, and
        // the pending notifications are dropped with the changes.
        struct Leave
        {
            ~Leave() { cimom_detail::t_afterCommit = nullptr; }
        } leave;
        f();
        batch.commit();
    }
    // The pointer is null again by now, so a change made from within a notification is not
    // appended to the vector being walked, and a notification may open a transaction of its own.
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
    // Follows the deletion, so when that throws, what the engine remembers about namespaces stays
    // as it was.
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
    const String ns = m_impl->admit(CIMXMLRequest::GET_CLASS, "get class", nsGiven, className);
    const Shape s =
        cimom_detail::shapeOf(localOnly, includeQualifiers, includeClassOrigin, propertyList);
    // The repository is asked for the class without any flags; local-only, qualifiers, class
    // origin and the property list take effect only here.
    return cimom_detail::shapeClass(m_impl->repo.getClass(ns, className), s);
}

void CIMOMEngine::enumClass(const String& nsGiven, const String& className,
                            CIMClassResultHandlerIFC& result, WBEMFlags::EDeepFlag deep,
                            WBEMFlags::ELocalOnlyFlag localOnly,
                            WBEMFlags::EIncludeQualifiersFlag includeQualifiers,
                            WBEMFlags::EIncludeClassOriginFlag includeClassOrigin)
{
    const String ns =
        m_impl->admit(CIMXMLRequest::ENUMERATE_CLASSES, "enumerate classes of", nsGiven, className);
    const Shape s =
        cimom_detail::shapeOf(localOnly, includeQualifiers, includeClassOrigin, nullptr);
    // A handler that throws ends the loop, and the remaining classes are not handed out.
    for (const auto& c : m_impl->repo.enumClasses(ns, className, deep == WBEMFlags::E_DEEP))
    {
        result.handle(cimom_detail::shapeClass(c, s));
    }
}

void CIMOMEngine::enumClassNames(const String& nsGiven, const String& className,
                                 StringResultHandlerIFC& result, WBEMFlags::EDeepFlag deep)
{
    const String ns = m_impl->admit(CIMXMLRequest::ENUMERATE_CLASS_NAMES,
                                    "enumerate class names of", nsGiven, className);
    // With the flag left out, a call through CIMOMEngine walks deep here, whereas enumClass
    // defaults to shallow.
    for (const auto& c : m_impl->repo.enumClasses(ns, className, deep == WBEMFlags::E_DEEP))
    {
        result.handle(c.getName());
    }
}

void CIMOMEngine::createClass(const String& nsGiven, const CIMClass& cls)
{
    // The access check uses the name in the declaration itself, the same object that is stored, so
    // the two cannot differ.
    const String ns =
        m_impl->admit(CIMXMLRequest::CREATE_CLASS, "create class", nsGiven, cls.getName());
    m_impl->repo.createClass(ns, cls);
}

void CIMOMEngine::modifyClass(const String& nsGiven, const CIMClass& cls)
{
    const String ns =
        m_impl->admit(CIMXMLRequest::MODIFY_CLASS, "modify class", nsGiven, cls.getName());
    m_impl->repo.modifyClass(ns, cls);
}

void CIMOMEngine::deleteClass(const String& nsGiven, const String& className)
{
    const String ns =
        m_impl->admit(CIMXMLRequest::DELETE_CLASS, "delete class", nsGiven, className);
    m_impl->repo.deleteClass(ns, className);
}

void CIMOMEngine::exportIndication(const CIMInstance& indication, const String& nsGiven)
{
    // Access is decided on the indication's own class, in the namespace it is exported to.
    const String ns = m_impl->admit(CIMXMLRequest::EXPORT_INDICATION, "export indication", nsGiven,
                                    indication.getClassName());
    m_impl->ind.exportIndication(ns, indication);
}

CIMQualifierType CIMOMEngine::getQualifierType(const String& nsGiven, const String& name)
{
    // Qualifier types belong to a namespace and not to a class, hence the empty class name; the
    // requested name goes only to the repository.
    const String ns =
        m_impl->admit(CIMXMLRequest::GET_QUALIFIER, "get qualifier type of", nsGiven, String());
    return m_impl->repo.getQualifierType(ns, name);
}

void CIMOMEngine::setQualifierType(const String& nsGiven, const CIMQualifierType& qualifierType)
{
    const String ns =
        m_impl->admit(CIMXMLRequest::SET_QUALIFIER, "set qualifier type in", nsGiven, String());
    m_impl->repo.setQualifierType(ns, qualifierType);
}

void CIMOMEngine::deleteQualifierType(const String& nsGiven, const String& name)
{
    const String ns = m_impl->admit(CIMXMLRequest::DELETE_QUALIFIER, "delete qualifier type in",
                                    nsGiven, String());
    m_impl->repo.deleteQualifierType(ns, name);
}

void CIMOMEngine::enumQualifierTypes(const String& nsGiven,
                                     CIMQualifierTypeResultHandlerIFC& result)
{
    const String ns = m_impl->admit(CIMXMLRequest::ENUMERATE_QUALIFIERS,
                                    "enumerate qualifier types of", nsGiven, String());
    for (const auto& q : m_impl->repo.enumQualifierTypes(ns))
    {
        result.handle(q);
    }
}

}  // namespace wbem
