/*
 * Turns the metering rules of policy into the filter and subscription instances that ought to
 * exist, compares them with the stored ones and writes the difference through the object manager
 * handle. The builders of paths, filters and subscriptions all take the filter's name from one
 * helper, so the reference inside a subscription carries the same name as the filter it selects.
 * The two getAll functions decide which stored instances count as metering ones, and the
 * reconciliation deletes only from what they return. The rule count is stored and read apart from
 * this, under one fixed path.
 */
#include "client-common/SoftwareMeteringSubscriptions.h"

#include <mutex>

#include "base/Format.h"
#include "client-common/detail/MeteringNames.h"
#include "text/CIMPropertyHelpers.h"
#include "text/TOVIK_Algorithm.h"
#include "wbem/CIMException.h"
#include "wbem/CIMValue.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;
using base::UInt32;
using TOVIKNS2::getProperty;
using TOVIKNS2::setProperty;
using namespace SoftwareMetering::detail;

namespace
{
// Each usable rule is expanded once per entry. The event class is part of the filter name, so
// taking an entry out makes the stored filters and subscriptions for it obsolete at the next
// reconciliation.
const char* const EVENT_CLASSES[] = {"CIM_InstCreation", "CIM_InstDeletion"};
// Must stay a literal part of the query that createMeteringFilter builds. If the two differ even
// in spacing, getAllMeteringFilters passes over the filters made here, and obsolete ones are no
// longer deleted.
const char* const METERING_QUERY_TEXT =
    "where SourceInstance ISA 'TOVIK_Process' and SourceInstance.Name =";
const char* const RULE_COUNT_NAME = "ActiveRules";
const char* const PROP_ActiveMeteringRules = "ActiveMeteringRules";

// Compares object paths only, so other properties play no part: a stored filter with the right
// name but an older Query counts as unchanged and is not rewritten. A change to the query text
// therefore reaches existing filters only if their names change too.
bool compareMeteringInstance(const wbem::CIMInstance& a, const wbem::CIMInstance& b)
{
    return wbem::CIMObjectPath(PROVIDER_NS, a) < wbem::CIMObjectPath(PROVIDER_NS, b);
}

// These four keys must hold the same values that createMeteringFilter sets as properties;
// otherwise a subscription would refer to a filter path that does not exist.
wbem::CIMObjectPath namedElementPath(const char* className, const String& name)
{
    wbem::CIMObjectPath p(className, PROVIDER_NS);
    p.setKeyValue("SystemCreationClassName", wbem::CIMValue(String(SYSTEM_CREATION_CLASS_NAME)));
    p.setKeyValue("SystemName", wbem::CIMValue(String(STR_localhost)));
    p.setKeyValue("CreationClassName", wbem::CIMValue(String(className)));
    p.setKeyValue(PROP_Name, wbem::CIMValue(name));
    return p;
}

// The deep enumeration also returns instances of subclasses, and inherited properties are
// included. Callers that need one exact class must check it themselves, as extractMeteringData
// does.
wbem::CIMInstanceArray enumDeep(const wbem::CIMOMHandleIFCRef& handle, const char* ns,
                                const char* className)
{
    return handle->enumInstancesA(
        ns, className, wbem::WBEMFlags::E_DEEP, wbem::WBEMFlags::E_NOT_LOCAL_ONLY,
        wbem::WBEMFlags::E_EXCLUDE_QUALIFIERS, wbem::WBEMFlags::E_EXCLUDE_CLASS_ORIGIN);
}

// Qualifiers are requested because CIM marks key properties with one, and instances made from this
// class are later compared by the object path formed from their keys.
wbem::CIMClass providerClass(const wbem::CIMOMHandleIFCRef& handle, const char* className)
{
    return handle->getClass(PROVIDER_NS, className, wbem::WBEMFlags::E_NOT_LOCAL_ONLY,
                            wbem::WBEMFlags::E_INCLUDE_QUALIFIERS,
                            wbem::WBEMFlags::E_INCLUDE_CLASS_ORIGIN);
}

// Creation is tried first, which saves a look-up for each instance. An error other than
// ALREADY_EXISTS ends the loop, so later instances in the array are not attempted.
void createOrUpdateInstances(const wbem::CIMOMHandleIFCRef& handle, const char* ns,
                             const wbem::CIMInstanceArray& instances)
{
    for (const wbem::CIMInstance& inst : instances)
    {
        if (!inst)
        {
            continue;
        }
        try
        {
            handle->createInstance(ns, inst);
        }
        catch (const wbem::CIMException& e)
        {
            // An instance can be present although the comparison called for its creation, for
            // example when another process created it after the enumeration; the lock covers this
            // process only.
            if (e.getErrNo() != wbem::CIMException::ALREADY_EXISTS)
            {
                throw;
            }
            handle->modifyInstance(ns, inst, wbem::WBEMFlags::E_INCLUDE_QUALIFIERS);
        }
    }
}

void deleteInstances(const wbem::CIMOMHandleIFCRef& handle, const wbem::CIMInstanceArray& instances,
                     const char* what)
{
    BASE_LOG_DEBUG(logger(),
                   text(Format("Deleting %1 metering %2 instances", instances.size(), what)));
    for (const wbem::CIMInstance& inst : instances)
    {
        // The path is rebuilt from the instance's keys and the provider namespace, so the
        // instances need not carry a complete path of their own.
        const wbem::CIMObjectPath path(PROVIDER_NS, inst);
        BASE_LOG_DEBUG(logger(), text(Format("Deleting metering %1 instance with object path %2",
                                             what, path)));
        handle->deleteInstance(PROVIDER_NS, path);
    }
}

// The Name key must equal the one storeMeteringCountInInstance writes, or the reader would find
// nothing and answer 0 whatever was stored.
wbem::CIMObjectPath getMeteringCountInstancePath()
{
    wbem::CIMObjectPath p(CLASS_Orvane_SoftwareMeteringRuleCount, KOVO_NS.get());
    p.setKeyValue(PROP_Name, wbem::CIMValue(String(RULE_COUNT_NAME)));
    return p;
}
}  // namespace

// The rules are enumerated deeply, so instances of a subclass can reach this function; the exact
// class comparison turns them away.
bool extractMeteringData(const wbem::CIMInstance& rule, String& ruleId, String& fileName)
{
    if (rule.getClassName() != CLASS_CCM_SoftwareMeteringRule)
    {
        BASE_LOG_DEBUG(logger(), text(Format("Cannot extract metering data from an invalid "
                                             "metering rule: %1",
                                             rule)));
        return false;
    }
    // Both properties are checked before either output is written, so a rule with only one of them
    // leaves no half-filled result.
    if (rule.propertyHasValue(PROP_RuleID) && rule.propertyHasValue(PROP_ExplorerFilename))
    {
        ruleId = getProperty(rule, PROP_RuleID, String());
        fileName = getProperty(rule, PROP_ExplorerFilename, String());
        return true;
    }
    BASE_LOG_DEBUG(logger(), text(Format("Cannot extract metering data from rule.  Required "
                                         "properties are not set: %1",
                                         rule)));
    return false;
}

String getFilterName(const String& first, const String& second, const String& third)
{
    return String(CLASS_Orvane_SoftwareMeteringCollector) + ":" + first + ":" + second + ":" +
           third;
}

// The rule identifier comes first here but second in the filter name. All three parameters are
// strings, so arguments in the wrong order still compile and merely yield a path that matches no
// filter.
wbem::CIMObjectPath createMeteringFilterPath(const String& ruleId, const String& eventClass,
                                             const String& fileName)
{
    return namedElementPath(CLASS_CIM_IndicationFilter,
                            getFilterName(eventClass, ruleId, fileName));
}

// The file name is put between the quotes of the query as it stands, so the caller must have ruled
// out quotes and backslashes, as createSubscriptionsForMeteringRules does.
wbem::CIMInstance createMeteringFilter(const wbem::CIMClass& filterClass, const String& ruleId,
                                       const String& eventClass, const String& fileName)
{
    wbem::CIMInstance f = filterClass.newInstance();
    setProperty(f, "SystemCreationClassName", String(SYSTEM_CREATION_CLASS_NAME));
    setProperty(f, "SystemName", String(STR_localhost));
    setProperty(f, "CreationClassName", String(CLASS_CIM_IndicationFilter));
    // The filter is stored in the provider namespace, while the process events it selects come
    // from this one.
    setProperty(f, PROP_SourceNamespace, String(TOVIK_PROVIDER_NS));
    setProperty(f, PROP_Name, getFilterName(eventClass, ruleId, fileName));
    setProperty(f, "Query",
                String(Format("select * from %1 where SourceInstance ISA 'TOVIK_Process' and "
                              "SourceInstance.Name = '%2'",
                              eventClass, fileName)));
    setProperty(f, "QueryLanguage", String(STR_WQL));
    return f;
}

// The class name serves as the Name key as well; getAllMeteringSubscriptions recognises metering
// subscriptions by that key.
wbem::CIMObjectPath createMeteringHandlerPath()
{
    return namedElementPath(CLASS_Orvane_SoftwareMeteringCollector,
                            CLASS_Orvane_SoftwareMeteringCollector);
}

// A subscription has no name of its own: its two references identify it. The same rule, event
// class and file name therefore always give an equal path, which lets the reconciliation match it
// with the stored one.
wbem::CIMInstance createMeteringSubscription(const wbem::CIMClass& subscriptionClass,
                                             const String& ruleId, const String& eventClass,
                                             const String& fileName)
{
    wbem::CIMInstance s = subscriptionClass.newInstance();
    s.updatePropertyValue("Handler", wbem::CIMValue(createMeteringHandlerPath()));
    s.updatePropertyValue("Filter",
                          wbem::CIMValue(createMeteringFilterPath(ruleId, eventClass, fileName)));
    return s;
}

// Must set the same two references as createMeteringSubscription, so that the path addresses the
// instance made there.
wbem::CIMObjectPath createMeteringSubscriptionPath(const String& ruleId, const String& eventClass,
                                                   const String& fileName)
{
    wbem::CIMObjectPath p(CLASS_CIM_IndicationSubscription, PROVIDER_NS);
    p.setKeyValue("Handler", wbem::CIMValue(createMeteringHandlerPath()));
    p.setKeyValue("Filter", wbem::CIMValue(createMeteringFilterPath(ruleId, eventClass, fileName)));
    return p;
}

wbem::CIMInstanceArray getAllMeteringFilters(const wbem::CIMOMHandleIFCRef& handle)
{
    BASE_LOG_DEBUG(logger(), text("Getting all software metering filters"));
    wbem::CIMInstanceArray filters = enumDeep(handle, PROVIDER_NS, CLASS_CIM_IndicationFilter);
    for (std::size_t i = 0; i < filters.size();)
    {
        // A filter without a Query reads as an empty string, lacks the metering text and is left
        // out of the result.
        const String query = getProperty(filters[i], "Query", String());
        if (query.indexOf(METERING_QUERY_TEXT) == String::npos)
        {
            BASE_LOG_DEBUG(logger(),
                           text(Format("Ignoring filter with non-metering query \"%1\"", query)));
            // The index stays put after an erase because the next element moves into the freed
            // place: with three filters and i at 1, the third moves to index 1 and is examined
            // next. Advancing here would skip it.
            filters.erase(filters.begin() + static_cast<std::ptrdiff_t>(i));
        }
        else
        {
            ++i;
        }
    }
    return filters;
}

// Selection rests on the handler's name and not on the filter, so a subscription whose filter has
// already gone is still found and can be deleted.
wbem::CIMInstanceArray getAllMeteringSubscriptions(const wbem::CIMOMHandleIFCRef& handle)
{
    BASE_LOG_DEBUG(logger(), text("Getting all software metering subscriptions"));
    wbem::CIMInstanceArray subs = enumDeep(handle, PROVIDER_NS, CLASS_CIM_IndicationSubscription);
    for (std::size_t i = 0; i < subs.size();)
    {
        const wbem::CIMObjectPath handler =
            getProperty(subs[i], "Handler", wbem::CIMObjectPath(wbem::CIMNULL));
        const wbem::CIMValue name = handler.getKeyValue(PROP_Name);
        const String handlerName = name.isNull() ? String() : name.toString();
        if (handlerName != CLASS_Orvane_SoftwareMeteringCollector)
        {
            BASE_LOG_DEBUG(logger(), text(Format("Ignoring subscription with non-metering handler "
                                                 "\"%1\"",
                                                 handlerName)));
            subs.erase(subs.begin() + static_cast<std::ptrdiff_t>(i));
        }
        else
        {
            ++i;
        }
    }
    BASE_LOG_DEBUG(logger(), text(Format("Have %1 metering subscriptions", subs.size())));
    return subs;
}

// The subscriptions naming these filters should be deleted first; both branches of the
// reconciliation keep to that order.
void deleteMeteringFilterInstances(const wbem::CIMOMHandleIFCRef& handle,
                                   const wbem::CIMInstanceArray& filters)
{
    deleteInstances(handle, filters, "filter");
}

void deleteMeteringSubscriptionInstances(const wbem::CIMOMHandleIFCRef& handle,
                                         const wbem::CIMInstanceArray& subscriptions)
{
    deleteInstances(handle, subscriptions, "subscription");
}

// Policy is read on each call and nothing is cached, so a change takes effect at the next call. A
// missing configuration and one without Enabled both count as off.
bool softwareMeteringIsEnabled(const wbem::CIMOMHandleIFCRef& handle)
{
    BASE_LOG_DEBUG2(logger(), text("Checking if software metering is enabled..."));
    const wbem::CIMInstanceArray configs =
        enumDeep(handle, POLICY_NS, CLASS_CCM_SoftwareMeteringClientConfig);
    if (configs.empty())
    {
        BASE_LOG_DEBUG(logger(), text("Software metering is not enabled because configuration "
                                      "policy does not exist"));
        return false;
    }
    if (getProperty(configs[0], PROP_Enabled, false))
    {
        BASE_LOG_DEBUG(logger(), text("Software metering enabled by configuration policy"));
        return true;
    }
    BASE_LOG_DEBUG(logger(), text("Software metering is disabled by configuration policy"));
    return false;
}

// For example, with four filters stored for two rules and a third usable rule added, six filters
// are calculated: two are created, four kept and none deleted. The subscriptions go the same way.
void createSubscriptionsForMeteringRules(const wbem::CIMOMHandleIFCRef& handle)
{
    // Without the lock, two runs could work out their differences from the same stored state, and
    // one would then try to delete what the other had already removed.
    const std::lock_guard<std::mutex> lock(meteringSubscriptionUpdateGuard());
    BASE_LOG_DEBUG(logger(), text("Creating filters and subscriptions for all metering rules."));
    if (!softwareMeteringIsEnabled(handle))
    {
        BASE_LOG_DEBUG(logger(), text("Software metering is disabled.  Deleting all current "
                                      "metering subscriptions."));
        // The rules are not read in this branch. Subscriptions go first here too, so that none is
        // left naming a deleted filter.
        deleteMeteringSubscriptionInstances(handle, getAllMeteringSubscriptions(handle));
        deleteMeteringFilterInstances(handle, getAllMeteringFilters(handle));
        return;
    }
    // Everything is read before the first write. A failed enumeration of the rules thus throws
    // with the stored instances untouched, and is not taken for an empty rule list, which would
    // delete them all.
    wbem::CIMInstanceArray existingFilters = getAllMeteringFilters(handle);
    wbem::CIMInstanceArray existingSubscriptions = getAllMeteringSubscriptions(handle);
    const wbem::CIMInstanceArray rules =
        enumDeep(handle, POLICY_NS, CLASS_CCM_SoftwareMeteringRule);
    const wbem::CIMClass filterClass = providerClass(handle, CLASS_CIM_IndicationFilter);
    const wbem::CIMClass subscriptionClass =
        providerClass(handle, CLASS_CIM_IndicationSubscription);

    wbem::CIMInstanceArray filters;
    wbem::CIMInstanceArray subscriptions;
    for (const wbem::CIMInstance& rule : rules)
    {
        String ruleId;
        String fileName;
        // A quote or backslash in the file name would change the query.
        if (!extractMeteringData(rule, ruleId, fileName) ||
            fileName.indexOf('\'') != String::npos || fileName.indexOf('\\') != String::npos)
        {
            // A skipped rule adds nothing to the calculated set, so filters and subscriptions
            // stored for it earlier become obsolete and are deleted below.
            continue;
        }
        for (const char* eventClass : EVENT_CLASSES)
        {
            filters.push_back(createMeteringFilter(filterClass, ruleId, eventClass, fileName));
            subscriptions.push_back(
                createMeteringSubscription(subscriptionClass, ruleId, eventClass, fileName));
        }
    }

    wbem::CIMInstanceArray addFilters, dropFilters, keepFilters;
    BASE_LOG_DEBUG(logger(), text(Format("Comparing existing %1 filters and calculated %2 filters.",
                                         existingFilters.size(), filters.size())));
    // The stored instances go first and the calculated ones second. With A and B stored and B and
    // C calculated, C is to be added, A dropped and B kept.
    TOVIKNS2::zipDifference(existingFilters, filters, addFilters, dropFilters, keepFilters,
                            compareMeteringInstance);
    BASE_LOG_DEBUG(logger(),
                   text(Format("Filter counts: %1 need to be added, %2 need to be "
                               "deleted, and %3 are unchanged",
                               addFilters.size(), dropFilters.size(), keepFilters.size())));
    wbem::CIMInstanceArray addSubs, dropSubs, keepSubs;
    BASE_LOG_DEBUG(logger(), text(Format("Comparing existing %1 subscriptions and calculated %2 "
                                         "subscriptions.",
                                         existingSubscriptions.size(), subscriptions.size())));
    // Subscriptions are compared on their own and not derived from the filter result, so one that
    // is missing while its filter still exists is created again.
    TOVIKNS2::zipDifference(existingSubscriptions, subscriptions, addSubs, dropSubs, keepSubs,
                            compareMeteringInstance);
    BASE_LOG_DEBUG(logger(), text(Format("Subscription counts: %1 need to be added, %2 need to be "
                                         "deleted, and %3 are unchanged",
                                         addSubs.size(), dropSubs.size(), keepSubs.size())));

    // Subscriptions go before the filters they name; filters come before the
    // subscriptions that name them.
    BASE_LOG_DEBUG(logger(),
                   text(Format("Deleting %1 obsolete metering subscriptions.", dropSubs.size())));
    // An error in this or a later step leaves the work partly done. The next call compares with
    // what is then stored and so takes up the rest.
    deleteMeteringSubscriptionInstances(handle, dropSubs);
    BASE_LOG_DEBUG(logger(),
                   text(Format("Deleting %1 obsolete metering filters.", dropFilters.size())));
    deleteMeteringFilterInstances(handle, dropFilters);
    BASE_LOG_DEBUG(logger(), text(Format("Creating %1 new metering filters.", addFilters.size())));
    createOrUpdateInstances(handle, PROVIDER_NS, addFilters);
    BASE_LOG_DEBUG(logger(),
                   text(Format("Creating %1 new metering subscriptions.", addSubs.size())));
    createOrUpdateInstances(handle, PROVIDER_NS, addSubs);
}

// Policy is asked first, and an error there leaves the stored count as it was. While metering is
// off, the caller's count is replaced by 0.
void storeMeteringCountInInstance(const wbem::CIMOMHandleIFCRef& handle, UInt32 count)
{
    if (!softwareMeteringIsEnabled(handle))
    {
        count = 0;
    }
    wbem::CIMInstance inst(CLASS_Orvane_SoftwareMeteringRuleCount);
    setProperty(inst, PROP_Name, String(RULE_COUNT_NAME));
    setProperty(inst, PROP_ActiveMeteringRules, count);
    try
    {
        handle->createInstance(KOVO_NS.get(), inst);
    }
    catch (const wbem::CIMException& e)
    {
        if (e.getErrNo() != wbem::CIMException::ALREADY_EXISTS)
        {
            // A stale count would make the report see rules that are gone, or
            // none that are there.
            BASE_LOG_ERROR(
                logger(), text(Format("Failed to store the metering rule count %1: %2", count, e)));
            throw;
        }
        // An error from this call passes to the caller without the log entry above, which covers
        // failed creations only.
        handle->modifyInstance(KOVO_NS.get(), inst, wbem::WBEMFlags::E_INCLUDE_QUALIFIERS);
    }
}

// An answer of 0 can mean that no instance is stored, that the property is unset or that 0 was
// stored; the caller cannot tell these apart. Other errors are passed on, so that a failed read is
// not mistaken for an absence of rules.
UInt32 getMeteringCountFromStoredInstance(const wbem::CIMOMHandleIFCRef& handle)
{
    try
    {
        const wbem::CIMInstance inst = handle->getInstance(
            KOVO_NS.get(), getMeteringCountInstancePath(), wbem::WBEMFlags::E_NOT_LOCAL_ONLY,
            wbem::WBEMFlags::E_EXCLUDE_QUALIFIERS, wbem::WBEMFlags::E_EXCLUDE_CLASS_ORIGIN);
        return getProperty(inst, PROP_ActiveMeteringRules, UInt32(0));
    }
    catch (const wbem::CIMException& e)
    {
        if (e.getErrNo() == wbem::CIMException::NOT_FOUND)
        {
            return 0;
        }
        throw;
    }
}

}  // namespace OrvaneKovo
