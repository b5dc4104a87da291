// PolicyQuery.h - searching the downloaded policy, the scheduler history and
// the clean-up of inventory reports.
//
// Policy lives in two namespaces, searched in the order of
// KOVO_POLICY_NAMESPACES: "kovo/localpolicy" (set on the computer) before
// "kovo/policy" (from the management point).
//
//   CIMInstanceArray msgs = OrvaneKovo::queryPolicyInstances(h,
//       "select * from CCM_Scheduler_ScheduledMessage where ScheduledMessageID = " +
//       OrvaneKovo::quoteWQLString(id), true);
//   CIMInstance one = OrvaneKovo::getPolicyInstance(h, path);   // local policy first
//   DateTime last = OrvaneKovo::getLastSchedulerTime(h, id);    // not-a-date-time: never ran
//   OrvaneKovo::saveToSchedulerHistory(h, id, now, 0, "");
//
// WQL built from outside text (ids from policy or a caller) quotes every
// value with quoteWQLString, so a value can only be compared, never change
// the query.
//
// Errors: queryPolicyInstances never throws for a CIM error (it logs the
// failing namespace and goes on); getPolicyInstance throws the last
// namespace's wbem::CIMException when no namespace has the instance;
// getLastSchedulerItems / getLastSchedulerTime answer false / not-a-date-time
// for an action that never ran; saveToSchedulerHistory passes every error
// but a missing instance.
// Thread-safety: no state but the namespace list, built once under a lock.
// The read-then-write of saveToSchedulerHistory is not atomic.
// Logging: "wex.common", prefixes "PolicyQuery: ", "SMSSchedule: " and
// "XMLCleanup: ".
#pragma once

#include <string>
#include <string_view>

#include "base/DateTime.h"
#include "base/String.h"
#include "base/StringArray.h"
#include "base/Types.h"
#include "client-common/Export.h"
#include "wbem/CIMFwd.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo
{
// The policy namespaces in search order (built on first use).
KOVO_API const base::StringArray& KOVO_POLICY_NAMESPACES();

inline constexpr const char* SCHEDULER_HISTORY_CLASS = "CCM_Scheduler_ScheduledMessageState";
inline constexpr const char* SCHEDULER_HISTORY_NS = "kovo/policy";

// quoteWQLString: value as a double-quoted WQL string literal, with every
// backslash and double quote escaped.
KOVO_API base::String quoteWQLString(const base::String& value);

// queryPolicyInstances: the instances the query finds in each policy
// namespace, in namespace order. reportErrors logs a failing namespace at
// error level (else at debug level).
KOVO_API wbem::CIMInstanceArray queryPolicyInstances(const wbem::CIMOMHandleIFCRef& handle,
                                                     const base::String& query, bool reportErrors);

// getPolicyInstance: the instance of the first namespace that has it (the
// path's namespace is ignored).
KOVO_API wbem::CIMInstance getPolicyInstance(const wbem::CIMOMHandleIFCRef& handle,
                                             const wbem::CIMObjectPath& path);

// getLastSchedulerItems: true with the last run's time, result and message;
// false when there is no record (time not-a-date-time, result -1, message
// empty).
KOVO_API bool getLastSchedulerItems(const wbem::CIMOMHandleIFCRef& handle,
                                    const base::String& actionID, base::DateTime& when,
                                    base::Int32& result, base::String& message);

// getLastSchedulerTime: the last run's time; not-a-date-time when none.
KOVO_API base::DateTime getLastSchedulerTime(const wbem::CIMOMHandleIFCRef& handle,
                                             const base::String& actionID);
// getLastSchedulerTime with now: the same for scheduling at `now`: a run
// recorded later than now (the clock was set back since) counts as now.
KOVO_API base::DateTime getLastSchedulerTime(const wbem::CIMOMHandleIFCRef& handle,
                                             const base::String& actionID,
                                             const base::DateTime& now);

// saveToSchedulerHistory: records a run, replacing the action's earlier one.
KOVO_API void saveToSchedulerHistory(const wbem::CIMOMHandleIFCRef& handle,
                                     const base::String& actionID, const base::DateTime& when,
                                     base::Int32 result, const base::String& message);

// cleanupXMLForMP: every "\uXXXX" escape (four hexadecimal digits) becomes
// "\xXXXX"; report is left untouched when it holds none.
KOVO_API void cleanupXMLForMP(base::String& report);
// The same for one piece of a report too large to hold twice: true with the
// rewritten piece in cleaned, false (cleaned untouched) when the piece holds
// nothing to rewrite. Pieces that cut no escape (those of
// wbem::XMLNode::writePieces begin with '<') give the rewrite of the whole.
KOVO_API bool cleanupXMLForMP(std::string_view piece, std::string& cleaned);
}  // namespace OrvaneKovo
