// InventoryTrigger.h - what the inventory actions share: the trigger message
// of an inventory schedule and the report header of the site's reports.
//
//   String id, type, msgType, actType, descr, dest; XMLNodeArray other;
//   examineInventoryTriggerMessage(trigger, id, type, msgType, actType, descr, dest, other);
//   XMLNode header = createSMSReportHeader(handle, id, "InventoryActionID", "InventoryAction",
//                                          actType, "Inventory Data", "Full", descr);
//
// examineInventoryTriggerMessage: an empty trigger changes nothing. Else the
// message type and the action type are always set (empty without their
// attribute); InventoryActionID, ReportType, Description and
// ReportDestination overwrite their out texts only when present; other
// children of InventoryAction are appended to the node array.
// createSMSReportHeader: ReportHeader with Identification/Machine and
// ReportDetails, then, when the action element name is not empty, that
// element (attribute ActionType) holding the action id element and
// Description.
//
// Errors: DOMException for a trigger that is not XML or lacks
// InventoryMessage or InventoryAction; createSMSReportHeader passes the
// errors of the host name and client ID lookups.
// Threads: no state. Logging: "wex.inventory", prefix "InventoryTriggerParser: ".
#pragma once

#include "base/String.h"
#include "wbem/CIMOMHandleIFC.h"
#include "wbem/XMLNode.h"

namespace OrvaneKovo
{
void examineInventoryTriggerMessage(const base::String& trigger, base::String& actionID,
                                    base::String& reportType, base::String& messageType,
                                    base::String& actionType, base::String& description,
                                    base::String& reportDestination,
                                    wbem::XMLNodeArray& unknownNodes);

wbem::XMLNode createSMSReportHeader(
    const wbem::CIMOMHandleIFCRef& handle, const base::String& actionIDValue,
    const base::String& actionIDElementName, const base::String& actionElementName,
    const base::String& actionType, const base::String& reportContent,
    const base::String& reportType, const base::String& actionDescription);
}  // namespace OrvaneKovo
