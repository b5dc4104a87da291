// SoftwareMeteringSubscriptions.h - the indication filters and subscriptions
// that send the process starts and ends of metered programs to the metering
// collector, kept in line with the metering rules of policy; and the stored
// number of rules.
//
//   OrvaneKovo::createSubscriptionsForMeteringRules(handle);   // after a policy update
//   OrvaneKovo::storeMeteringCountInInstance(handle, rules);
//   if (OrvaneKovo::softwareMeteringIsEnabled(handle) &&
//       OrvaneKovo::getMeteringCountFromStoredInstance(handle) == 0) { ...no rules... }
//
// Per usable rule (CCM_SoftwareMeteringRule in "kovo/policy" with RuleID and
// ExplorerFilename, the file name without ' or \) there are two filters and
// two subscriptions in "kovo/provider", for "CIM_InstCreation" and
// "CIM_InstDeletion". A filter is named
// "Orvane_SoftwareMeteringCollector:<event class>:<RuleID>:<file name>" and
// selects "select * from <event class> where SourceInstance ISA
// 'TOVIK_Process' and SourceInstance.Name = '<file name>'" from "root/cimv2";
// its subscription joins it to the handler Orvane_SoftwareMeteringCollector
// (installed with the schema). Metering is on while the first
// CCM_SoftwareMeteringClientConfig of "kovo/policy" has Enabled true.
//
// The reconciliation reads everything afresh, compares in memory, and
// writes only the difference: obsolete subscriptions are deleted before
// their filters, new filters created before their subscriptions; while
// metering is off every metering filter and subscription is deleted.
// Filters whose query lacks the metering text and subscriptions to other
// handlers are never touched. An instance is identified by its object path
// (a filter by its four keys, a subscription by its two references).
//
// Errors: the object manager's wbem::CIMException passes to the caller; what
// was done before the error stays done. A creation that finds the instance
// present (ALREADY_EXISTS) modifies it instead. storeMeteringCountInInstance
// logs a failed creation at error level and passes the error on.
// getMeteringCountFromStoredInstance answers 0 when no count is stored.
// Threads: the reconciliation holds one process-wide lock
// (meteringSubscriptionUpdateGuard) from its first line to its return, so two
// never interleave; no other function locks.
// Logging: "wex.common.software.metering", prefix "SoftwareMetering: ".
#pragma once

#include "base/String.h"
#include "base/Types.h"
#include "client-common/Export.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMFwd.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMOMHandleIFC.h"
#include "wbem/CIMObjectPath.h"

namespace OrvaneKovo
{
KOVO_API void createSubscriptionsForMeteringRules(const wbem::CIMOMHandleIFCRef& handle);
[[nodiscard]] KOVO_API bool softwareMeteringIsEnabled(const wbem::CIMOMHandleIFCRef& handle);
// Stores count, or 0 while metering is disabled, in the one
// Orvane_SoftwareMeteringRuleCount instance ("ActiveRules") of "kovo".
KOVO_API void storeMeteringCountInInstance(const wbem::CIMOMHandleIFCRef& handle,
                                           base::UInt32 count);
[[nodiscard]] KOVO_API base::UInt32 getMeteringCountFromStoredInstance(
    const wbem::CIMOMHandleIFCRef& handle);

// RuleID and ExplorerFilename of a rule whose class is exactly
// CCM_SoftwareMeteringRule and which has both; false (outputs untouched)
// otherwise.
[[nodiscard]] KOVO_API bool extractMeteringData(const wbem::CIMInstance& rule, base::String& ruleId,
                                                base::String& fileName);

// "Orvane_SoftwareMeteringCollector:<first>:<second>:<third>"; callers pass
// (event class, rule identifier, file name).
KOVO_API base::String getFilterName(const base::String& first, const base::String& second,
                                    const base::String& third);
KOVO_API wbem::CIMObjectPath createMeteringFilterPath(const base::String& ruleId,
                                                      const base::String& eventClass,
                                                      const base::String& fileName);
KOVO_API wbem::CIMInstance createMeteringFilter(const wbem::CIMClass& filterClass,
                                                const base::String& ruleId,
                                                const base::String& eventClass,
                                                const base::String& fileName);
KOVO_API wbem::CIMObjectPath createMeteringHandlerPath();
KOVO_API wbem::CIMInstance createMeteringSubscription(const wbem::CIMClass& subscriptionClass,
                                                      const base::String& ruleId,
                                                      const base::String& eventClass,
                                                      const base::String& fileName);
KOVO_API wbem::CIMObjectPath createMeteringSubscriptionPath(const base::String& ruleId,
                                                            const base::String& eventClass,
                                                            const base::String& fileName);

// The metering filters / subscriptions now in "kovo/provider".
KOVO_API wbem::CIMInstanceArray getAllMeteringFilters(const wbem::CIMOMHandleIFCRef& handle);
KOVO_API wbem::CIMInstanceArray getAllMeteringSubscriptions(const wbem::CIMOMHandleIFCRef& handle);
// Delete each given instance from "kovo/provider"; the first failure stops.
KOVO_API void deleteMeteringFilterInstances(const wbem::CIMOMHandleIFCRef& handle,
                                            const wbem::CIMInstanceArray& filters);
KOVO_API void deleteMeteringSubscriptionInstances(const wbem::CIMOMHandleIFCRef& handle,
                                                  const wbem::CIMInstanceArray& subscriptions);
}  // namespace OrvaneKovo
