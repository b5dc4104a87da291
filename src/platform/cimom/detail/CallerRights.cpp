/*
 * Applies the access policy to the call running on this thread. authorize, hidesSecrets and
 * checkHandler start from callerOfCall, which joins the thread's caller identity with the provider
 * running there, so a provider's nested call is judged with that provider on record. SecretFilter
 * strips secret values from the instances passed through it, and checkHandler ties an indication
 * handler to its owner and tests where it delivers. Refusals go through refuseCaller with two
 * texts, the first of which may say more.
 */
#include <algorithm>

#include "cimom/detail/CallContext.h"
#include "cimom/detail/EngineImpl.h"
#include "wbem/HTTPClient.h"

namespace wbem
{

using E = CIMException;

namespace
{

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
        // A fixed text stands in, because echoing a destination that cannot be parsed could show
        // its credentials.
        return String("(an unreadable destination)");
    }
}

}  // namespace

CallerIdentity CIMOMEngine::Impl::callerOfCall()
{
    CallerIdentity c = CallerIdentity::current();
    if (cimom_detail::t_depth > 0 && cimom_detail::t_provider)
    {
        // c is a copy, so the provider is added for this check only and the thread's own identity
        // stays as it was.
        c.providers.push_back(*cimom_detail::t_provider);
    }
    return c;
}

void CIMOMEngine::Impl::authorize(AccessRight right, const char* operation, const String& ns,
                                  const String& cls, const String& method) const
{
    const CallerIdentity who = callerOfCall();
    if (access.allows(who, right, ns, cls, method))
    {
        return;
    }
    // Gives for instance "read root/a:C.M", or just "read root/a" when cls and method are empty.
    String what = String(operation) + " " + ns + (cls.empty() ? String() : ":" + cls) +
                  (method.empty() ? String() : "." + method);
    refuseCaller(who,
                 String("access denied: ") + who.toString() + " may not " + what + " (no " +
                     accessRightName(right) + " right)",
                 String("access denied: ") + who.toString() + " may not " + what);
}

bool CIMOMEngine::Impl::hidesSecrets()
{
    return AccessPolicy::roleOf(callerOfCall()) != AccessPolicy::Role::full;
}

CIMOMEngine::Impl::SecretFilter::SecretFilter(Impl& impl, const String& ns, bool on)
    : m_impl(impl), m_ns(ns), m_on(on)
{
}

CIMInstance CIMOMEngine::Impl::SecretFilter::operator()(const CIMInstance& inst)
{
    if (!m_on)
    {
        return inst;
    }
    const String name = inst.getClassName();
    // Rules are worked out once per known class and kept for later instances; names match without
    // regard to case.
    const auto it = std::find_if(m_rules.begin(), m_rules.end(),
                                 [&](const auto& r) { return r.first.equalsIgnoreCase(name); });
    if (it != m_rules.end())
    {
        return AccessPolicy::withoutSecrets(it->second, inst);
    }
    const CIMClass cls = m_impl.repo.findClass(m_ns, name);
    AccessPolicy::SecretRules rules = m_impl.access.secretRules(m_ns, name, cls);
    if (!cls)
    {
        // Rules made without a class are not kept, so the next instance looks the class up again.
        return AccessPolicy::withoutSecrets(rules, inst);
    }
    m_rules.emplace_back(name, std::move(rules));
    // rules was moved into the list above, so the stored copy must be used.
    return AccessPolicy::withoutSecrets(m_rules.back().second, inst);
}

void CIMOMEngine::Impl::checkHandler(const String& ns, const CIMClass& cls, CIMInstance& inst,
                                     const StringArray* propertyList, StringArray& listWithOwner)
{
    const CallerIdentity who = callerOfCall();
    const String owner = AccessPolicy::ownerOf(who);
    if (owner.empty() || !hostIsA(ns, cls.getName(), "CIM_ListenerDestination"))
    {
        return;
    }
    if (cls.getProperty("Owner").isNull())
    {
        const String line = String("access denied: ") + owner + " may not make a " + cls.getName() +
                            ", which records no Owner";
        refuseCaller(who, line, line);
    }
    // Replaces any Owner the caller supplied; with a property list, Owner is also added to the
    // copy in listWithOwner.
    inst.setProperty("Owner", CIMValue(owner));
    if (propertyList)
    {
        listWithOwner = *propertyList;
        listWithOwner.push_back("Owner");
    }
    CIMValue dest = inst.getPropertyValue("Destination");
    const bool listed = !propertyList || std::any_of(propertyList->begin(), propertyList->end(),
                                                     [](const String& n)
                                                     { return n.equalsIgnoreCase("Destination"); });
    // With a list such as {"Name"}, the Destination in inst is not among the listed properties, so
    // the stored instance's value is tested instead, found by the keys in inst.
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
        refuseCaller(who,
                     String("access denied: ") + owner + " may not make handler " +
                         inst.getClassName() + " deliver to " + shown + ": " + why,
                     String("access denied: a handler of ") + owner + " may not deliver to " +
                         shown + ": " + why);
    }
}

}  // namespace wbem
