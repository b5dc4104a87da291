// HardwareInventory.h - the steps of the hardware inventory and discovery
// action (KovoSMSInterface::doHardwareInventory): the custom inventory
// directory, the class collection through the object manager, the report
// document and its upload.
//
//   noIdMOFMap_t custom;
//   loadNoIDMOFs(custom);                                   // "noidmofs"
//   XMLNodeArray nodes; ClassCounts counts;
//   collectInventoryClasses(handle, actionID, mp, custom, nodes, counts);
//   XMLNode report = buildInventoryReport(handle, actionID, actionType, lastUpdate, nodes);
//   postInventoryReport(handle, actionID, report, mp);      // hinv or ddr
//   setOutputCounts(counts, result);
//
// Hardware inventory ("{00000000-0000-0000-0000-000000000001}") and
// discovery ("{...0003}") run the same steps; the action id picks the
// endpoint, the header's Description and the policy's items.
//
// Custom inventory: the entries of "/var/opt/brindle/wexcm/noidmofs" (under
// the system root) in listing order: "*.mof" (any case) files are read,
// "*.sh", "*.py" and "*.pl" programs are run as root with argv {path}, no
// shell, within wexcm.custom_inventory.timeout seconds (60 when the key is
// missing or not a number; clamped to 1..3600), and their output is read as
// MOF. A program runs only when it and the folder are owned by root, are
// not writable by group or others and are not symbolic links; anything else
// is logged and skipped. Each text is compiled without a repository; its
// instances are filed under their class names (exact case).
//
// The report: ReportHeader (Identification/Machine, ReportDetails,
// InventoryAction) and ReportBody with one Instance element per instance.
// XMeLize writes one element per listed property that has a value: booleans
// "1"/"0", the zero interval as the current time, every other value as its
// text form.
//
// Errors: collectInventoryClasses contains the failure of one class (logged,
// no instances; the other classes are reported), except a class whose
// plug-in the object manager skipped at its start: every report is a full
// one, so that throws HWIException naming the class and the plug-in and no
// report is sent; its other failures and
// those of the policy enumeration pass to the caller. loadNoIDMOFs logs and
// skips an entry that cannot be read, run or compiled. postInventoryReport
// throws what the post throws, KovoMPException for an action id without an
// endpoint and MPCommunicationException for a reply that reports an error
// (the report counts as not delivered).
// Threads: no state but the two tables of providerShouldBeDisabled, built
// once at load; every argument belongs to the caller.
// Logging: "wex.hardware", prefix "HardwareInventory: ".
#pragma once

#include "base/Exception.h"
#include "base/Logger.h"
#include "base/Map.h"
#include "base/String.h"
#include "base/Types.h"
#include "client-common/MPParameters.h"
#include "client-common/OrvaneMPOperations.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMOMHandleIFC.h"
#include "wbem/XMLNode.h"

namespace OrvaneKovo
{
// The exception of the hardware inventory action.
BASE_DECLARE_EXCEPTION(HWI);

inline constexpr const char* HINV_ACTION_ID = "{00000000-0000-0000-0000-000000000001}";
inline constexpr const char* DDR_ACTION_ID = "{00000000-0000-0000-0000-000000000003}";

// Class name (exact case) -> the custom inventory's instances of it.
using noIdMOFMap_t = base::Map<base::String, wbem::CIMInstanceArray>;
// Class name as the policy spells it -> instances reported.
using ClassCounts = base::Map<base::String, base::UInt32>;

// The custom inventory of the "noidmofs" folder, appended to map.
void loadNoIDMOFs(noIdMOFMap_t& map);

// The time limit of custom inventory programs: the configuration value in
// 1..3600, 60 when it is missing or not a number.
[[nodiscard]] int customInventoryTimeout();

// Appends the Instance elements of every InventoryDataItem of actionID
// ("kovo/policy") to nodes, in the items' order, and counts them; takes the
// custom instances of each named class out of custom. The programs the
// classes read start first (PassListings.h), and a class whose programs
// still run is enumerated after those whose programs have ended.
void collectInventoryClasses(const wbem::CIMOMHandleIFCRef& handle, const base::String& actionID,
                             const MPParametersRef& mp, noIdMOFMap_t& custom,
                             wbem::XMLNodeArray& nodes, ClassCounts& counts);

void incrementClassCount(const base::String& className, ClassCounts& counts);
// ClassName (string array) and ClassCount (uint32 array) in ascending name
// order; two empty arrays for no counts.
void setOutputCounts(const ClassCounts& counts, wbem::CIMInstance& result);
// True when className must not be enumerated in mp's communication mode
// (CCM_ClientSecurityInformation through either proxy).
[[nodiscard]] bool providerShouldBeDisabled(const base::String& className,
                                            const MPParametersRef& mp);

// Appends to classNode one element per name of the comma-separated
// properties whose value inst holds (names without leading blanks).
void XMeLize(const wbem::CIMInstance& inst, wbem::XMLNode& classNode,
             const base::String& properties);

// The whole Report element (header and body) of one run.
wbem::XMLNode buildInventoryReport(const wbem::CIMOMHandleIFCRef& handle,
                                   const base::String& actionID, const base::String& actionType,
                                   const base::String& lastUpdateTime,
                                   const wbem::XMLNodeArray& nodes);

// The document prefix of an "attach" part: EF BB BF and the declaration.
base::String reportDocumentPrefix();

// Posts a report's header as "request" and the prefixed, cleaned document
// as "attach" to ddr (discovery) or hinv (hardware inventory).
void postInventoryReport(const wbem::CIMOMHandleIFCRef& handle, const base::String& actionID,
                         const wbem::XMLNode& report, const MPParametersRef& mp);

// The one upload step of the report actions: posts the two parts, reads the
// reply and logs it; throws MPCommunicationException when a reply part is an
// error page (the report was not accepted).
void postReportToMP(const wbem::CIMOMHandleIFCRef& handle, base::Int32 endpoint,
                    const base::String& request, const base::String& attach,
                    const MPParametersRef& mp, const base::Logger& logger,
                    const base::String& messagePrefix, const base::String& replyPrefix);
// The same for an inventory report: its ReportHeader as "request", the
// prefixed, cleaned document as "attach" (the bytes of
// reportDocumentPrefix() + report.toString() after cleanupXMLForMP), written
// from the tree straight into the message body; a report larger than the
// management point takes is refused before its body is made
// (postReportDataToMP).
void postReportToMP(const wbem::CIMOMHandleIFCRef& handle, base::Int32 endpoint,
                    const wbem::XMLNode& report, const MPParametersRef& mp,
                    const base::Logger& logger, const base::String& messagePrefix,
                    const base::String& replyPrefix);
// The same for a report too large for a tree: header is its ReportHeader
// (the "request"), writer gives the whole Report element's text
// (ReportWriter, OrvaneMPOperations.h), destroyed once the body is written.
void postReportToMP(const wbem::CIMOMHandleIFCRef& handle, base::Int32 endpoint,
                    const wbem::XMLNode& header, ReportWriter writer, const MPParametersRef& mp,
                    const base::Logger& logger, const base::String& messagePrefix,
                    const base::String& replyPrefix);
}  // namespace OrvaneKovo
