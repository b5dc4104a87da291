// The inventory trigger message and the report header (InventoryTrigger.h).
#include "OrvaneSMSInventory.h"

#include "base/Clock.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/KovoStateData.h"
#include "client-common/OrvaneMPOperations.h"
#include "tovikcommon/HostInfo.h"
#include "wbem/CIMDateTime.h"
#include "wbem/XMLParserDOM.h"

namespace OrvaneKovo
{
namespace
{
const char* const PREFIX = "InventoryTriggerParser: ";

wbem::XMLNode leaf(const char* name, const base::String& text)
{
    wbem::XMLNode node(name);
    node.setText(text);
    return node;
}
}  // namespace

void examineInventoryTriggerMessage(const base::String& trigger, base::String& actionID,
                                    base::String& reportType, base::String& messageType,
                                    base::String& actionType, base::String& description,
                                    base::String& reportDestination,
                                    wbem::XMLNodeArray& unknownNodes)
{
    if (trigger.empty())
    {
        return;
    }
    const base::Logger logger("wex.inventory");
    BASE_LOG_DEBUG(logger,
                   base::Format("%1Examining inventory trigger message:\n%2", PREFIX, trigger));
    const wbem::XMLNode root = wbem::XMLParserDOM::parse(trigger);
    const wbem::XMLNode message = root.mustFindElement("InventoryMessage");
    messageType = message.getAttribute("MessageType");
    const wbem::XMLNode action = message.mustGetChild().mustFindElement("InventoryAction");
    actionType = action.getAttribute("ActionType");
    for (wbem::XMLNode child = action.getChild(); child; child = child.getNext())
    {
        const base::String& name = child.getName();
        if (name == "InventoryActionID")
        {
            actionID = child.getText();
        }
        else if (name == "ReportType")
        {
            reportType = child.getText();
        }
        else if (name == "Description")
        {
            description = child.getText();
        }
        else if (name == "ReportDestination")
        {
            reportDestination = child.getText();
        }
        else
        {
            BASE_LOG_DEBUG(logger, base::Format("%1Found unknown node \"%2\"", PREFIX, name));
            unknownNodes.push_back(child);
        }
    }
    BASE_LOG_DEBUG(logger, base::Format("%1Parsed trigger message.", PREFIX));
    BASE_LOG_DEBUG(logger, base::Format("%1MessageType=%2 Description=%3 ActionID=%4 "
                                        "ActionType=%5 ReportType=%6 ReportDestination=%7",
                                        PREFIX, messageType, description, actionID, actionType,
                                        reportType, reportDestination));
}

wbem::XMLNode createSMSReportHeader(
    const wbem::CIMOMHandleIFCRef& handle, const base::String& actionIDValue,
    const base::String& actionIDElementName, const base::String& actionElementName,
    const base::String& actionType, const base::String& reportContent,
    const base::String& reportType, const base::String& actionDescription)
{
    base::String host = TOVIKNS2::getMyHostname();
    const size_t dot = host.indexOf('.');
    if (dot != base::String::npos)
    {
        host = host.substring(0, dot);
    }
    wbem::XMLNode machine("Machine");
    machine.addChild(leaf("ClientInstalled", "1"));
    machine.addChild(leaf("ClientType", "1"));
    machine.addChild(leaf("ClientID", getClientID(handle, E_CURRENT_CLIENT_ID)));
    machine.addChild(leaf("ClientVersion", getProductVersion()));
    machine.addChild(leaf("NetBIOSName", host));
    machine.addChild(leaf("CodePage", "0409"));
    machine.addChild(leaf("SystemDefaultLCID", "1033"));
    wbem::XMLNode identification("Identification");
    identification.addChild(machine);
    wbem::XMLNode details("ReportDetails");
    details.addChild(leaf("ReportContent", reportContent));
    details.addChild(leaf("ReportType", reportType));
    details.addChild(leaf("Date", wbem::CIMDateTime(base::getClock().now()).toString()));
    details.addChild(leaf("Version", "1.0"));
    details.addChild(leaf("Format", "1.0"));
    wbem::XMLNode header("ReportHeader");
    header.addChild(identification);
    header.addChild(details);
    if (!actionElementName.empty())
    {
        wbem::XMLNode action(actionElementName, {wbem::XMLAttribute("ActionType", actionType)});
        wbem::XMLNode id(actionIDElementName);
        id.setText(actionIDValue);
        action.addChild(id);
        action.addChild(leaf("Description", actionDescription));
        header.addChild(action);
    }
    return header;
}
}  // namespace OrvaneKovo
