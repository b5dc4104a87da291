/*
 * Carries out the instance operations: enumerating, reading, creating, changing, deleting and
 * querying. Apart from the query, each method starts with admit, whose returned namespace is used
 * from then on, and then fetches the class with requestClass. The class's instanceRoute then
 * decides whether a provider or the repository does the work. Instances read pass through
 * SecretFilter and then shapeInstance before the caller's handler sees them. Repository writes
 * queue an indication with afterCommit, while provider writes return before that point. A query
 * reuses the same enumeration, and its deletions go through deleteInstance one by one.
 */
#include "cimom/CIMOMEngine.h"
#include "cimom/detail/EngineImpl.h"
#include "cimom/detail/ProviderCalls.h"
#include "cimom/detail/ResultShaping.h"
#include "wbem/WQLSelectStatement.h"

namespace wbem
{

using cimom_detail::forward;
using cimom_detail::Shape;
using E = CIMException;

void CIMOMEngine::enumInstances(const String& nsGiven, const String& className,
                                CIMInstanceResultHandlerIFC& result, WBEMFlags::EDeepFlag deep,
                                WBEMFlags::ELocalOnlyFlag localOnly,
                                WBEMFlags::EIncludeQualifiersFlag includeQualifiers,
                                WBEMFlags::EIncludeClassOriginFlag includeClassOrigin,
                                const StringArray* propertyList)
{
    const String ns = m_impl->admit(CIMXMLRequest::ENUMERATE_INSTANCES, "enumerate instances of",
                                    nsGiven, className);
    const CIMClass requested = m_impl->requestClass(ns, className);
    const bool isDeep = deep == WBEMFlags::E_DEEP;
    const Shape s =
        cimom_detail::shapeOf(localOnly, includeQualifiers, includeClassOrigin, propertyList);
    Impl::SecretFilter visible(*m_impl, ns);
    // The filter runs before the shaping, so shapeInstance works only on what this caller may see.
    // Shaping is done here for every instance, even though propertyList is also handed to
    // eachInstance.
    auto shaped = forward<CIMInstance>(
        [&](const CIMInstance& inst)
        { result.handle(cimom_detail::shapeInstance(visible(inst), requested, s)); });
    m_impl->eachInstance(ns, requested, isDeep, shaped, propertyList);
}

void CIMOMEngine::enumInstanceNames(const String& nsGiven, const String& className,
                                    CIMObjectPathResultHandlerIFC& result)
{
    const String ns = m_impl->admit(CIMXMLRequest::ENUMERATE_INSTANCE_NAMES,
                                    "enumerate instance names of", nsGiven, className);
    const CIMClass requested = m_impl->requestClass(ns, className);
    const String& nsName = ns;
    auto named = forward<CIMObjectPath>(
        [&](const CIMObjectPath& p)
        {
            // A path that already names a namespace is passed on untouched. Otherwise the name is
            // filled in on a copy, because p is const: with ns "root/cimv2", a path with no
            // namespace reaches the caller with "root/cimv2".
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
            // The route is looked up for the class the walk has reached, not for the requested
            // one, so a single enumeration can mix several providers with stored instances. The
            // callback returns false when no provider is routed, and true once a provider has
            // delivered its names through named.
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
    const String ns =
        m_impl->admit(CIMXMLRequest::GET_INSTANCE, "get instance of", nsGiven, path.getClassName());
    const CIMClass cls = m_impl->requestClass(ns, path.getClassName());
    const Shape s =
        cimom_detail::shapeOf(localOnly, includeQualifiers, includeClassOrigin, propertyList);
    auto route = m_impl->instanceRoute(ns, cls.getName());
    // Starts as null so that a provider which returns no instance can be told apart below and
    // reported as NOT_FOUND.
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
    // Both branches meet here. A provider was given the flags and the property list, but its
    // answer is still filtered and shaped in the same way as a stored instance.
    Impl::SecretFilter visible(*m_impl, ns);
    return cimom_detail::shapeInstance(visible(inst), cls, s);
}

CIMObjectPath CIMOMEngine::createInstance(const String& nsGiven, const CIMInstance& given)
{
    const String ns = m_impl->admit(CIMXMLRequest::CREATE_INSTANCE, "create instance of", nsGiven,
                                    given.getClassName());
    const CIMClass cls = m_impl->requestClass(ns, given.getClassName());
    // This copy goes through checkHandler first and only then to the provider or the repository,
    // so anything that check adjusts is what gets created.
    CIMInstance instance = given;
    StringArray unused;
    m_impl->checkHandler(ns, cls, instance, nullptr, unused);
    // A class served by a provider leaves the method inside this branch. The filter check and the
    // creation indication below therefore apply to repository instances only.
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
    // The indication carries the instance as the repository filled it in, not the one the caller
    // gave. ns and stored are captured by value because the callback may run after these locals
    // are gone.
    m_impl->afterCommit([this, ns, stored] { m_impl->ind.instanceCreated(ns, stored); });
    return path;
}

void CIMOMEngine::modifyInstance(const String& nsGiven, const CIMInstance& given,
                                 WBEMFlags::EIncludeQualifiersFlag includeQualifiers,
                                 const StringArray* givenList)
{
    const String ns = m_impl->admit(CIMXMLRequest::MODIFY_INSTANCE, "modify instance of", nsGiven,
                                    given.getClassName());
    const CIMClass cls = m_impl->requestClass(ns, given.getClassName());
    CIMInstance modifiedInstance = given;
    StringArray withOwner;
    m_impl->checkHandler(ns, cls, modifiedInstance, givenList, withOwner);
    // Takes the address before the list has its final content, which works because the pointer
    // follows withOwner itself. If checkHandler left withOwner empty, the caller's list is copied
    // in: {"Name"} stays {"Name"}. A null givenList stays null, so "no list" remains distinct from
    // "an empty list".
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
    // One call yields both states, the return value being the instance before the change and now
    // the one after it. The indication needs the pair, and the old state could not be read back
    // later.
    CIMInstance previous = m_impl->repo.modifyInstance(ns, modifiedInstance, propertyList, &now);
    m_impl->afterCommit([this, ns, previous, now]
                        { m_impl->ind.instanceModified(ns, previous, now); });
}

void CIMOMEngine::deleteInstance(const String& nsGiven, const CIMObjectPath& path)
{
    const String ns = m_impl->admit(CIMXMLRequest::DELETE_INSTANCE, "delete instance of", nsGiven,
                                    path.getClassName());
    const CIMClass cls = m_impl->requestClass(ns, path.getClassName());
    if (auto route = m_impl->instanceRoute(ns, cls.getName()))
    {
        m_impl->callProvider(route->name,
                             [&] { route->ifc->deleteInstance(m_impl->env, ns, path); });
        return;
    }
    // The repository returns the instance it removed, which is the only copy left for the
    // indication to carry.
    CIMInstance gone = m_impl->repo.deleteInstance(ns, path);
    m_impl->afterCommit([this, ns, gone] { m_impl->ind.instanceDeleted(ns, gone); });
}

void CIMOMEngine::execQuery(const String& nsGiven, CIMInstanceResultHandlerIFC& result,
                            const String& query, const String& queryLanguage)
{
    // The class is unknown until the query is parsed, so admit cannot be used here. Its place is
    // taken by separate steps: the running check, the namespace name, a coarse access test, and
    // then an authorisation for the class named in the statement.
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
    // A schema query is answered from class definitions. Each matching class is reported as an
    // otherwise empty instance that carries its name. The namespace is tested explicitly because
    // this branch returns before requestClass.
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
            // The condition is evaluated on the filtered instance, so whatever the filter
            // withholds cannot influence a match. Projection must wait until after evaluate:
            // "SELECT Name FROM X WHERE Size > 5" needs Size for the test although only Name is
            // returned.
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
    // The true asks for a deep enumeration, so matches can belong to subclasses of the class in
    // the statement. That is why a deletion has to authorise more than that one class.
    m_impl->eachInstance(ns, requested, true, matching);
    // Every class the deletion reaches is authorised before the first
    // instance goes: a refusal deletes nothing.
    std::vector<String> classes;
    for (const auto& inst : doomed)
    {
        const String cls = inst.getClassName();
        // Class names are compared without regard to case and authorised once each: matches of
        // classes A, B and a lead to two authorisations, for A and B.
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
        // Each match goes through the full single deletion, with its own admission, routing and
        // indication. The instance is reported only after its deletion returned, and an exception
        // ends the loop with the earlier ones already handed to result.
        deleteInstance(ns, CIMObjectPath(nsName, inst));
        result.handle(inst);
    }
}

}  // namespace wbem
