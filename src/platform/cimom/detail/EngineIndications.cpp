/*
 * Connects the engine to the indication server: it validates filters before they are stored,
 * answers the server's questions about classes and instances, and decides what a receiver may see.
 * Reads made for the server run under a default CallerIdentity, as the engine's own calls, not
 * with the rights of whoever caused the indication. The receiver's rights are applied later, per
 * indication, by hostReceiver, hostVisibleTo and hostDestinationAllowed.
 */
#include <algorithm>

#include "cimom/detail/CallContext.h"
#include "cimom/detail/EngineImpl.h"
#include "wbem/WQLSelectStatement.h"

namespace wbem
{

using E = CIMException;

void CIMOMEngine::Impl::checkFilter(const String& ns, const CIMClass& cls, const CIMInstance& inst,
                                    const StringArray* propertyList)
{
    if (!hostIsA(ns, cls.getName(), "CIM_IndicationFilter"))
    {
        return;
    }
    // Without a property list every property counts as changed. With one, a property it does not
    // name is left unchecked, because the request does not alter it.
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
        // A query that is being set must exist and parse; the parsed statement is thrown away,
        // since only the exception matters here.
        if (query.isNull())
        {
            WBEM_THROWCIMMSG(E::INVALID_QUERY, String("indication filter without a query"));
        }
        (void)WQLSelectStatement::parse(query.toString());
    }
}

// Answers from fixed names, without the repository. CIM_InstCreation is a CIM_InstIndication and a
// CIM_Indication, but not a CIM_InstDeletion; a name is also its own base, in any case.
bool CIMOMEngine::Impl::isaBuiltin(const String& cls, const String& base)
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
    return cls.equalsIgnoreCase("CIM_InstIndication") && base.equalsIgnoreCase("CIM_Indication");
}

CIMInstanceArray CIMOMEngine::Impl::hostEnumInstances(const String& ns, const String& cls)
{
    const CallerScope engineItself{CallerIdentity()};
    return self.enumInstancesA(ns, cls, WBEMFlags::E_DEEP, WBEMFlags::E_NOT_LOCAL_ONLY,
                               WBEMFlags::E_INCLUDE_QUALIFIERS, WBEMFlags::E_EXCLUDE_CLASS_ORIGIN);
}

void CIMOMEngine::Impl::hostPollInstances(const String& nsGiven, const String& cls,
                                          const std::function<void(const CIMInstance&)>& each)
{
    const CallerScope engineItself{CallerIdentity()};
    const String ns =
        admit(CIMXMLRequest::ENUMERATE_INSTANCES, "enumerate instances of", nsGiven, cls);
    const CIMClass requested = requestClass(ns, cls);
    // Makes provider calls of this poll run on the current thread instead of a pool worker. The
    // destructor puts back the earlier value even when a provider throws, so later calls on this
    // thread are not affected.
    struct InPlace
    {
        bool was = cimom_detail::t_inPlace;
        InPlace() { cimom_detail::t_inPlace = true; }
        ~InPlace() { cimom_detail::t_inPlace = was; }
        InPlace(const InPlace&) = delete;
        InPlace& operator=(const InPlace&) = delete;
    } inPlace;
    auto handed = cimom_detail::forward<CIMInstance>([&](const CIMInstance& inst) { each(inst); });
    eachInstance(ns, requested, true, handed);
}

CIMInstance CIMOMEngine::Impl::hostGetInstance(const String& ns, const CIMObjectPath& path)
{
    const CallerScope engineItself{CallerIdentity()};
    return self.getInstance(ns, path, WBEMFlags::E_NOT_LOCAL_ONLY, WBEMFlags::E_INCLUDE_QUALIFIERS);
}

bool CIMOMEngine::Impl::hostIsA(const String& ns, const String& cls, const String& base)
{
    // The built-in names come first, so the lifecycle classes are recognised even in a namespace
    // whose repository lacks them.
    return isaBuiltin(cls, base) || repo.isA(ns, cls, base);
}

bool CIMOMEngine::Impl::hostDestinationAllowed(const CIMInstance& handler,
                                               const String& destination, String& why)
{
    const CIMValue owner = handler.getPropertyValue("Owner");
    // The policy is asked only for a handler that records an Owner.
    return owner.isNull() || access.destinationAllowed(owner.toString(), destination, why);
}

std::optional<CallerIdentity> CIMOMEngine::Impl::hostReceiver(const CIMInstance& handler,
                                                              String& why)
{
    const CIMValue owner = handler.getPropertyValue("Owner");
    const CIMValue destination = handler.getPropertyValue("Destination");
    return AccessPolicy::receiverOf(owner.isNull() ? String() : owner.toString(),
                                    destination.isNull() ? String() : destination.toString(), why);
}

CIMInstance CIMOMEngine::Impl::hostVisibleTo(const CallerIdentity& receiver, const String& ns,
                                             const CIMInstance& indication)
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
    // Access is judged by the class the event is about: a CIM_InstCreation carrying an instance of
    // class X needs the read right on X, not on CIM_InstCreation. Without a single embedded source
    // instance the indication's own class decides.
    const String cls = source ? source.getClassName() : indication.getClassName();
    if (!access.allows(receiver, AccessRight::read, ns, cls))
    {
        // A null instance tells the caller to skip this receiver.
        return CIMInstance(CIMNULL);
    }
    // The filter is switched on explicitly, because its default looks at the caller of the current
    // thread, who is not the receiver.
    SecretFilter visible(*this, ns, true);
    CIMInstance out = visible(indication);
    // The instances it embeds (SourceInstance, PreviousInstance, ...)
    // lose their secrets too.
    const CIMPropertyArray props = out.getProperties();
    // The loop runs over a separate property array, so replacing properties in out does not
    // disturb it.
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

}  // namespace wbem
