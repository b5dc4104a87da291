// MeteringNames.h - the names, log category and lock of the software metering
// functions (private to the client library).
#pragma once

#include <mutex>

#include "base/Logger.h"
#include "base/String.h"
#include "client-common/SoftwareMeteringNames.h"

namespace OrvaneKovo
{
namespace SoftwareMetering
{
namespace detail
{
// These constants are plain character pointers, so == between two of them or with other text
// compares addresses; make a base::String first to compare contents. A misspelt name still
// compiles and shows only at run time.
inline constexpr const char* METERING_NS = "kovo/SoftwareMeteringAgent";
inline constexpr const char* POLICY_NS = "kovo/policy";
inline constexpr const char* PROVIDER_NS = "kovo/provider";
inline constexpr const char* TOVIK_PROVIDER_NS = "root/cimv2";
// The query language name that goes with a WQL query, not a query itself.
inline constexpr const char* STR_WQL = "wql";
inline constexpr const char* STR_localhost = "localhost";
inline constexpr const char* STATUS_COMPONENT_NAME = "wex.status.SoftwareMetering";
inline constexpr const char* CLASS_Orvane_SoftwareMeteringCollector =
    "Orvane_SoftwareMeteringCollector";
inline constexpr const char* CLASS_CCM_SoftwareMeteringRule = "CCM_SoftwareMeteringRule";
inline constexpr const char* CLASS_Orvane_SoftwareMeteringRuleCount =
    "Orvane_SoftwareMeteringRuleCount";
inline constexpr const char* CLASS_CCM_SoftwareMeteringClientConfig =
    "CCM_SoftwareMeteringClientConfig";
inline constexpr const char* CLASS_CIM_IndicationFilter = "CIM_IndicationFilter";
// In the CIM schema this is an association: it ties a CIM_IndicationFilter, which holds the query,
// to the handler that receives the indications.
inline constexpr const char* CLASS_CIM_IndicationSubscription = "CIM_IndicationSubscription";
// Unlike the CLASS_ names, this is a key value: CIM_IndicationFilter has SystemCreationClassName
// among its keys, so another text here would name different filter instances.
inline constexpr const char* SYSTEM_CREATION_CLASS_NAME = "Orvane_ComputerSystem";

// On a CIM_IndicationFilter, this property names the namespace in which the indications arise,
// which may differ from the one that stores the filter.
inline constexpr const char* PROP_SourceNamespace = "SourceNamespace";
inline constexpr const char* PROP_MaximumUsageInstancesPerReport = "MaximumUsageInstancesPerReport";
inline constexpr const char* PROP_ModulePath = "ModulePath";
inline constexpr const char* PROP_FileVersion = "FileVersion";
inline constexpr const char* PROP_Status = "Status";
inline constexpr const char* PROP_Handle = "Handle";
// Counted from boot, so not comparable with StartTime; processStillRunning takes such a value,
// with 0 for not known.
inline constexpr const char* PROP_StartTicks = "StartTicks";
inline constexpr const char* PROP_EndTime = "EndTime";
inline constexpr const char* PROP_StartTime = "StartTime";
inline constexpr const char* PROP_UserName = "UserName";
inline constexpr const char* PROP_MeteredDataID = "MeteredDataID";
inline constexpr const char* PROP_ExplorerFilename = "ExplorerFilename";
inline constexpr const char* PROP_RuleID = "RuleID";
inline constexpr const char* PROP_Enabled = "Enabled";
inline constexpr const char* PROP_Process = "Process";
inline constexpr const char* PROP_Name = "Name";

// "wex.common.software.metering"; callers prefix each text with
// "SoftwareMetering: " (see text()).
const base::Logger& logger();
// The base::String parameter makes + join text, as two bare literals could not be added;
// text("Process 5") gives "SoftwareMetering: Process 5".
inline base::String text(const base::String& message) { return "SoftwareMetering: " + message; }

// Keeps two reconciliations of the metering subscriptions apart.
std::mutex& meteringSubscriptionUpdateGuard();
}  // namespace detail
}  // namespace SoftwareMetering
}  // namespace OrvaneKovo
