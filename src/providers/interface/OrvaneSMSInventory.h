// OrvaneSMSInventory.h - the XML that the inventory-style actions share:
// reading an InventoryMessage trigger and building the ReportHeader of a
// report for the management point.
//
//   String actionID = "{00000000-0000-0000-0000-000000000002}", reportType = "Full", ...;
//   base::Array<wbem::XMLNode> unknown;
//   examineInventoryTriggerMessage(trigger, actionID, reportType, messageType, actionType,
//                                  description, destination, unknown);
//   report.addChild(createSMSReportHeader(handle, actionID, "InventoryActionID", "InventoryAction",
//                                         "Predefined", "Inventory Data", "Full", "Software"));
//
// The trigger: <InventoryMessage MessageType=".."><InventoryAction
// ActionType=".."> with the children ReportType, InventoryActionID,
// Description and ReportDestination (exact names; a later one wins; the
// caller's preset stays where one is missing); every other child is
// appended to the list of unrecognised nodes. An empty trigger, and an
// InventoryAction without children, keep every preset.
// The header: Identification/Machine (ClientInstalled, ClientType, ClientID,
// ClientVersion: the product version whole, NetBIOSName: the host name up to
// its first ".", CodePage, SystemDefaultLCID), ReportDetails (ReportContent,
// ReportType, Date: now as CIM datetime, Version, Format) and, when the
// action element name is not empty, <action ActionType=".."><idElement/>
// <Description/></action>.
// Errors: wbem::DOMException for a trigger that is not XML or lacks
// InventoryMessage or InventoryAction (the outputs keep what was read so
// far); the header passes on the errors of the client ID and host name
// reads.
// Thread-safety: no state; any thread.
// Logging: "wex.smsinventory", prefix "InventoryTriggerParser: ".
#pragma once

#include "base/Array.h"
#include "base/String.h"
#include "wbem/CIMOMHandleIFC.h"
#include "wbem/XMLNode.h"

namespace OrvaneKovo
{
void examineInventoryTriggerMessage(const base::String& trigger, base::String& actionID,
                                    base::String& reportType, base::String& messageType,
                                    base::String& actionType, base::String& description,
                                    base::String& reportDestination,
                                    base::Array<wbem::XMLNode>& unrecognised);

wbem::XMLNode createSMSReportHeader(
    const wbem::CIMOMHandleIFCRef& handle, const base::String& actionID,
    const base::String& actionIDElement, const base::String& actionElement,
    const base::String& actionType, const base::String& reportContent,
    const base::String& reportType, const base::String& description);
}  // namespace OrvaneKovo
