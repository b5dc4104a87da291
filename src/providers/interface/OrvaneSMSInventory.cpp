// Inventory trigger message and report header (OrvaneSMSInventory.h).
#include "OrvaneSMSInventory.h"

#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/KovoStateData.h"
#include "client-common/OrvaneMPOperations.h"
#include "text/TextConversions.h"
#include "tovikcommon/HostInfo.h"
#include "wbem/XMLParserDOM.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;

namespace
{
// Reads the XML message that triggers an inventory and builds the XML header that goes in front of
// a report. Both directions work on wbem::XMLNode trees and share no state beyond the log prefix.
// On the way in, the trigger is parsed, its InventoryAction is located and the children are copied
// into the caller's strings by name. On the way out, small text nodes are assembled from the
// bottom up into identification, report details and an optional action block.
const char* const PREFIX = "InventoryTriggerParser: ";

wbem::XMLNode simpleCreateXMLNode(const String& name, const String& text,
                                  const wbem::XMLAttributeArray& attrs)
{
    wbem::XMLNode node(name, attrs);
    node.setText(text);
    return node;
}

wbem::XMLNode textNode(const String& name, const String& text)
{
    return simpleCreateXMLNode(name, text, wbem::XMLAttributeArray());
}
}  // namespace

// The string parameters go in holding defaults and come out overwritten only where the trigger
// supplies a value. With reportType preset to "Full" and a trigger whose only child is a
// ReportType of "Delta", reportType becomes "Delta" while actionID and description keep their
// presets.
void examineInventoryTriggerMessage(const String& trigger, String& actionID, String& reportType,
                                    String& messageType, String& actionType, String& description,
                                    String& reportDestination,
                                    base::Array<wbem::XMLNode>& unrecognised)
{
    const base::Logger logger("wex.smsinventory");
    if (trigger.empty())
    {
        return;
    }
    BASE_LOG_DEBUG(logger, Format("%1Examining inventory trigger message:\n%2", PREFIX, trigger));
    const wbem::XMLNode top = wbem::XMLParserDOM::parse(trigger);
    const wbem::XMLNode message = top.mustFindElement("InventoryMessage");
    messageType = message.getAttribute("MessageType");
    // The search starts at the first child of InventoryMessage. messageType has already been
    // assigned by then, so a missing InventoryAction throws with that one output changed.
    const wbem::XMLNode action = message.mustGetChild().mustFindElement("InventoryAction");
    actionType = action.getAttribute("ActionType");
    // An InventoryAction without child elements keeps every preset.
    for (wbem::XMLNode child = action.getChild(); !child.isNull(); child = child.getNext())
    {
        const String& name = child.getName();
        if (name == "ReportType")
        {
            reportType = child.getText();
        }
        else if (name == "InventoryActionID")
        {
            actionID = child.getText();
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
            BASE_LOG_DEBUG(logger, Format("%1Found unknown node \"%2\"", PREFIX, name));
            // Appended without clearing, so nodes from earlier calls stay in the array if the
            // caller reuses it.
            unrecognised.push_back(child);
        }
    }
    BASE_LOG_DEBUG(logger, Format("%1Parsed trigger message.", PREFIX));
    BASE_LOG_DEBUG(logger, Format("%1MessageType=%2 Description=%3 ActionID=%4 ActionType=%5 "
                                  "ReportType=%6 ReportDestination=%7",
                                  PREFIX, messageType, description, actionID, actionType,
                                  reportType, reportDestination));
}

wbem::XMLNode createSMSReportHeader(const wbem::CIMOMHandleIFCRef& handle, const String& actionID,
                                    const String& actionIDElement, const String& actionElement,
                                    const String& actionType, const String& reportContent,
                                    const String& reportType, const String& description)
{
    // Cuts the name at the first dot: "node7.lab.local" gives "node7", and a name without a dot is
    // used whole.
    String host = TOVIKNS2::getMyHostname();
    const std::size_t dot = host.indexOf('.');
    if (dot != String::npos)
    {
        host = host.substring(0, dot);
    }
    // Each node gets its children before it is attached to its parent, so the result does not
    // depend on whether addChild copies the node or shares it. Keep that order when adding
    // elements.
    wbem::XMLNode header("ReportHeader");
    wbem::XMLNode identification("Identification");
    wbem::XMLNode machine("Machine");
    machine.addChild(textNode("ClientInstalled", "1"));
    machine.addChild(textNode("ClientType", "1"));
    machine.addChild(textNode("ClientID", getClientID(handle, E_CURRENT_CLIENT_ID)));
    machine.addChild(textNode("ClientVersion", getProductVersion()));
    machine.addChild(textNode("NetBIOSName", host));
    machine.addChild(textNode("CodePage", "0409"));
    machine.addChild(textNode("SystemDefaultLCID", "1033"));
    identification.addChild(machine);
    header.addChild(identification);
    wbem::XMLNode details("ReportDetails");
    details.addChild(textNode("ReportContent", reportContent));
    details.addChild(textNode("ReportType", reportType));
    details.addChild(textNode("Date", TOVIKNS2::getCurrentCIMDateTime()));
    details.addChild(textNode("Version", "1.0"));
    details.addChild(textNode("Format", "1.0"));
    header.addChild(details);
    // An empty element name leaves the action block out; actionIDElement, actionID, actionType and
    // description are then unused.
    if (!actionElement.empty())
    {
        wbem::XMLNode action(actionElement,
                             wbem::XMLAttributeArray{wbem::XMLAttribute("ActionType", actionType)});
        action.addChild(textNode(actionIDElement, actionID));
        action.addChild(textNode("Description", description));
        header.addChild(action);
    }
    return header;
}
}  // namespace OrvaneKovo
