// The class collection, the report document and the upload of the hardware
// inventory and discovery action (HardwareInventory.h).
#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "HardwareInventory.h"
#include "KovoSMSInterface.h"
#include "OrvaneSMSInventory.h"
#include "ProviderMapping.h"
#include "base/Clock.h"
#include "base/DateTime.h"
#include "base/Format.h"
#include "base/StringArray.h"
#include "client-common/KovoStateData.h"
#include "client-common/MPExceptions.h"
#include "client-common/OrvaneMPOperations.h"
#include "client-common/PolicyQuery.h"
#include "hardware/PassListings.h"
#include "text/TextConversions.h"
#include "wbem/CIMDateTime.h"
#include "wbem/CIMException.h"
#include "wbem/CIMValue.h"
#include "wbem/XMLPrettyPrint.h"

namespace OrvaneKovo
{
namespace
{
const char* const PREFIX = "HardwareInventory: ";
// The text form of a CIM interval of no length. XMeLize compares against it exactly, so a change
// in digits or punctuation would stop the match.
const char* const ZERO_INTERVAL = "00000000000000.000000:000";

const base::Logger& logger()
{
    static const base::Logger log("wex.hardware");
    return log;
}

void debug(const base::String& text) { BASE_LOG_DEBUG(logger(), base::String(PREFIX) + text); }

// A null property becomes the empty string, so callers test empty() instead of null; an item
// without a Namespace gets an empty Namespace attribute in the report.
base::String textOf(const wbem::CIMValue& v) { return v.isNull() ? base::String() : v.toString(); }

base::String nowAsCIMText() { return wbem::CIMDateTime(base::getClock().now()).toString(); }

// The classes never enumerated in a communication mode: built once, at load.
const base::StringArray& disabledInMixedMode()
{
    // The table for direct communication is empty, so that mode holds back no class.
    static const base::StringArray table;
    return table;
}
const base::StringArray& disabledInNativeMode()
{
    static const base::StringArray table = base::String("CCM_ClientSecurityInformation").tokenize();
    return table;
}

wbem::XMLNode leaf(const char* name, const base::String& text)
{
    wbem::XMLNode node(name);
    node.setText(text);
    return node;
}

// A reply whose part is an error page did not take the report: the site
// answered 2xx but refused it.
void throwIfMPReplyReportsError(const base::StringArray& texts)
{
    for (const base::String& text : texts)
    {
        // The search runs on an upper-cased copy, so "<title>Error</title>" matches too, while the
        // message quotes the first 256 characters of the reply in their own case.
        if (base::String(text).toUpperCase().indexOf("<TITLE>ERROR</TITLE>") != base::String::npos)
        {
            BASE_THROW(MPCommunicationException,
                       base::Format("The management point answered with an error page: %1",
                                    text.substring(0, 256))
                           .toString());
        }
    }
}

// Adds one node and one count together, both under the class name of the policy item and not the
// instance's own class. Instances of a subclass, which a deep enumeration can return, are
// therefore reported as itemClass. Custom and local instances both come through here, so they look
// alike in the report.
void addInstanceNode(const wbem::CIMInstance& inst, const wbem::XMLAttributeArray& attrs,
                     const base::String& itemClass, const base::String& properties,
                     wbem::XMLNodeArray& nodes, ClassCounts& counts)
{
    wbem::XMLNode instanceNode("Instance", attrs);
    wbem::XMLNode classNode(itemClass);
    XMeLize(inst, classNode, properties);
    instanceNode.addChild(classNode);
    nodes.push_back(instanceNode);
    incrementClassCount(itemClass, counts);
}

// Hands each instance of an enumeration to the report as it arrives.
class InstanceNodeWriter : public wbem::CIMInstanceResultHandlerIFC
{
public:
    // Keeps references to all its arguments, so it must not outlive them. collectLocalClass makes
    // one per enumeration, on the stack, which keeps this true.
    InstanceNodeWriter(const wbem::XMLAttributeArray& attrs, const base::String& itemClass,
                       const base::String& properties, wbem::XMLNodeArray& nodes,
                       ClassCounts& counts)
        : m_attrs(attrs),
          m_itemClass(itemClass),
          m_properties(properties),
          m_nodes(nodes),
          m_counts(counts)
    {
    }

protected:
    void doHandle(const wbem::CIMInstance& inst) override
    {
        addInstanceNode(inst, m_attrs, m_itemClass, m_properties, m_nodes, m_counts);
    }

private:
    const wbem::XMLAttributeArray& m_attrs;
    const base::String& m_itemClass;
    const base::String& m_properties;
    wbem::XMLNodeArray& m_nodes;
    ClassCounts& m_counts;
};

// A class whose provider failed (a file system it reads that does not
// answer, say: the cause names the path) is left out of the report; the
// action's log says so, with the cause.
void classLeftOut(const base::String& itemClass, const char* cause)
{
    BASE_LOG_WARNING(logger(), base::Format("%1HWI class other error: %2 is left out of the "
                                            "report: %3",
                                            PREFIX, itemClass, cause));
}

// The instances of one item's local class, appended after the custom ones.
// A failure of this class is logged and ends only this class: the nodes it
// appended before the failure are taken back, so counts and nodes agree.
void collectLocalClass(const wbem::CIMOMHandleIFCRef& handle, const base::String& itemClass,
                       const base::String& itemNamespace, const base::String& properties,
                       const wbem::XMLAttributeArray& attrs, const MPParametersRef& mp,
                       wbem::XMLNodeArray& nodes, ClassCounts& counts)
{
    // The remap gets copies. ns and cls serve the mode check and the enumeration, while the node,
    // the count and the log of a failed class keep the policy's itemClass, the name the site asked
    // for.
    base::String ns = itemNamespace;
    base::String cls = itemClass;
    remapProviderName(handle, ns, cls);
    // The check uses the name after the remap, so the disabled table must list the names that are
    // really enumerated. Custom instances of the class were added earlier and stay in the report.
    if (providerShouldBeDisabled(cls, mp))
    {
        debug(
            base::Format("Provider \"%1\" should be disabled in the current mode.  It will be "
                         "ignored.",
                         cls));
        return;
    }
    // The state to return to if the enumeration fails halfway. With 2 custom nodes already here
    // and 3 local ones written before the error, nodes shrinks from 5 back to 2 and the class
    // count goes back by 3 as well.
    const size_t nodesBefore = nodes.size();
    const ClassCounts countsBefore = counts;
    const int savedErrno = errno;
    try
    {
        InstanceNodeWriter writer(attrs, itemClass, properties, nodes, counts);
        handle->enumInstances(
            ns, cls, writer, wbem::WBEMFlags::E_DEEP, wbem::WBEMFlags::E_NOT_LOCAL_ONLY,
            wbem::WBEMFlags::E_EXCLUDE_QUALIFIERS, wbem::WBEMFlags::E_EXCLUDE_CLASS_ORIGIN);
        // Success leaves here; the lines after the handlers are reached only by a failed class.
        return;
    }
    catch (const wbem::CIMException& e)
    {
        // The object manager skipped the plug-in of this class at its
        // start (its text, cimom/detail/ProviderRegistry.cpp): the report
        // claims every class, so without this one it would tell the site
        // the machine has none of it.
        if (e.getErrNo() == wbem::CIMException::FAILED &&
            base::String(e.getMessage()).indexOf(" was skipped when the object manager started") !=
                base::String::npos)
        {
            // An exception thrown inside a handler is not caught by the handler beside it, so this
            // one leaves the function and ends the whole collection.
            BASE_THROW(HWIException, base::Format("The inventory of %1 cannot be complete: %2",
                                                  itemClass, e.getMessage())
                                         .toString());
        }
        // A class unknown to this machine is an expected case and is noted at debug level only;
        // other CIM errors are logged as warnings.
        if (e.getErrNo() == wbem::CIMException::INVALID_CLASS)
        {
            debug(base::Format("HWI class not found: %1", e));
        }
        else
        {
            classLeftOut(itemClass, e.getMessage());
        }
    }
    catch (const base::Exception& e)
    {
        classLeftOut(itemClass, e.getMessage());
    }
    // Shared by both handlers: removes the nodes and counts of the partial enumeration and
    // restores errno, so that a failed class leaves no trace but its log line.
    nodes.resize(nodesBefore);
    counts = countsBefore;
    errno = savedErrno;
}
}  // namespace

void incrementClassCount(const base::String& className, ClassCounts& counts)
{
    // Relies on a missing name starting at 0, so the first instance gives 1. A class without
    // instances gets no entry and does not appear in the output arrays.
    ++counts[className];
}

void setOutputCounts(const ClassCounts& counts, wbem::CIMInstance& result)
{
    base::StringArray names;
    base::Array<base::UInt32> values;
    // Both arrays are filled in the same pass, so equal positions belong together: counts of A = 2
    // and B = 5 give ClassName {A, B} and ClassCount {2, 5}.
    for (const auto& [name, count] : counts)
    {
        names.push_back(name);
        values.push_back(count);
    }
    result.setProperty("ClassName", wbem::CIMValue(names));
    result.setProperty("ClassCount", wbem::CIMValue(values));
}

bool providerShouldBeDisabled(const base::String& className, const MPParametersRef& mp)
{
    const base::StringArray* table = nullptr;
    // mp is read without a null check, so the caller must pass a valid reference. Both proxy modes
    // share one table, and a mode not listed here disables nothing.
    switch (mp->m_commMode)
    {
        case E_MP_DIRECT:
            table = &disabledInMixedMode();
            break;
        case E_MP_PROXY_SSL:
        case E_MP_PROXY:
            table = &disabledInNativeMode();
            break;
        default:
            return false;
    }
    for (const base::String& name : *table)
    {
        // The comparison is exact, so a class name in another case is not held back.
        if (name == className)
        {
            return true;
        }
    }
    return false;
}

// Works in four steps: pick the policy items of this action, start the programs their classes
// read, collect custom and then local instances into each item's own list, and join the lists. An
// item thus holds its custom instances before its local ones.
void collectInventoryClasses(const wbem::CIMOMHandleIFCRef& handle, const base::String& actionID,
                             const MPParametersRef& mp, noIdMOFMap_t& custom,
                             wbem::XMLNodeArray& nodes, ClassCounts& counts)
{
    // The items are few; they are read whole so that no enumeration stays
    // open while the classes they name are enumerated.
    const wbem::CIMInstanceArray items = handle->enumInstancesA(
        "kovo/policy", "InventoryDataItem", wbem::WBEMFlags::E_DEEP,
        wbem::WBEMFlags::E_NOT_LOCAL_ONLY, wbem::WBEMFlags::E_EXCLUDE_QUALIFIERS,
        wbem::WBEMFlags::E_EXCLUDE_CLASS_ORIGIN);
    // One policy item with its own node list. The lists let the classes be enumerated in whatever
    // order is quickest without changing the order of the report.
    struct Item
    {
        base::String itemClass;
        base::String itemNamespace;
        base::String properties;
        wbem::XMLAttributeArray attrs;
        wbem::XMLNodeArray nodes;
    };
    std::vector<Item> named;
    for (const wbem::CIMInstance& item : items)
    {
        const wbem::CIMValue id = item.getPropertyValue("InventoryActionID");
        // The ids are compared as exact text, so braces and letter case in the policy must agree
        // with the action id. An item without an id belongs to no action.
        if (id.isNull() || id.toString() != actionID)
        {
            continue;
        }
        const base::String itemClass = textOf(item.getPropertyValue("ItemClass"));
        if (itemClass.empty())
        {
            BASE_LOG_ERROR(logger(), base::Format("%1An inventory item of %2 names no class; "
                                                  "it is left out.",
                                                  PREFIX, actionID));
            continue;
        }
        const base::String itemNamespace = textOf(item.getPropertyValue("Namespace"));
        // Class and ParentClass both carry the policy's class name. The attributes are built once
        // here and shared by each instance of the item.
        named.push_back(Item{itemClass,
                             itemNamespace,
                             textOf(item.getPropertyValue("Properties")),
                             wbem::XMLAttributeArray{wbem::XMLAttribute("ParentClass", itemClass),
                                                     wbem::XMLAttribute("Class", itemClass),
                                                     wbem::XMLAttribute("Namespace", itemNamespace),
                                                     wbem::XMLAttribute("Content", "New")},
                             {}});
    }
    // The programs the classes read run meanwhile (PassListings.h).
    base::StringArray classNames;
    for (const Item& item : named) classNames.push_back(item.itemClass);
    // Must stay alive until the enumeration loop below has ended, because that loop asks it which
    // classes are ready. It gets the policy's class names, and ready() is asked with the same
    // spelling.
    const TOVIKNS2::PassListings early(classNames);
    // Each item's nodes keep their place in the report, but an item whose
    // listings still run is enumerated after those that would not wait
    // (the first item left when every one would).
    std::vector<std::size_t> left;
    for (std::size_t index = 0; index < named.size(); ++index)
    {
        Item& item = named[index];
        // Looked up by exact name, so a MOF class that differs in case from the policy is not
        // found.
        auto entry = custom.find(item.itemClass);
        if (entry != custom.end())
        {
            for (const wbem::CIMInstance& inst : entry->second)
            {
                addInstanceNode(inst, item.attrs, item.itemClass, item.properties, item.nodes,
                                counts);
            }
            // Taken out once used: if a second item names the same class, the custom instances are
            // not reported twice.
            custom.erase(entry);
        }
        // Each item is queued, with or without custom instances, because these add to the local
        // class and do not replace it.
        left.push_back(index);
    }
    // Each round removes one index, so the loop ends after one round per item. With items 0, 1 and
    // 2 where only 0 is still waiting for its listings, the order is 1, 2, 0. Readiness is asked
    // afresh each round, so 0 moves ahead as soon as its listings are done.
    while (!left.empty())
    {
        auto next =
            std::find_if(left.begin(), left.end(),
                         [&](std::size_t index) { return early.ready(named[index].itemClass); });
        if (next == left.end()) next = left.begin();
        // The reference points into named, which no longer changes size, so it stays valid when
        // the next line erases the index from left. The index has to be read before that erase.
        Item& item = named[*next];
        left.erase(next);
        collectLocalClass(handle, item.itemClass, item.itemNamespace, item.properties, item.attrs,
                          mp, item.nodes, counts);
    }
    // Joins the lists in policy order. The caller's nodes are touched only here, so an exception
    // from an earlier class leaves them as they were, while counts and custom may already have
    // changed.
    for (Item& item : named)
    {
        for (wbem::XMLNode& node : item.nodes) nodes.push_back(std::move(node));
    }
}

void XMeLize(const wbem::CIMInstance& inst, wbem::XMLNode& classNode,
             const base::String& properties)
{
    // "Name, Size" splits into "Name" and " Size", and the left trim gives "Size". Blanks after a
    // name are kept and become part of the property looked up.
    for (const base::String& piece : properties.tokenize(","))
    {
        base::String name = piece;
        name.ltrim();
        if (name.empty())
        {
            continue;
        }
        const wbem::CIMValue value = inst.getPropertyValue(name);
        // A property that is unknown or has no value leaves no element, so the site sees it as
        // absent and not as empty.
        if (value.isNull())
        {
            continue;
        }
        base::String text;
        // Only a single boolean becomes "1" or "0"; an array of booleans keeps its ordinary text
        // form.
        if (value.getType() == wbem::CIMDataType::BOOLEAN && !value.isArray())
        {
            bool b = false;
            value.get(b);
            text = b ? "1" : "0";
        }
        else
        {
            text = value.toString();
            // The type is checked as well as the text, so a string property that happens to hold
            // the same characters is left alone. Any other interval or timestamp passes unchanged.
            if (value.getType() == wbem::CIMDataType::DATETIME && !value.isArray() &&
                text == ZERO_INTERVAL)
            {
                text = nowAsCIMText();
            }
        }
        wbem::XMLNode element(name);
        element.setText(text);
        classNode.addChild(element);
    }
}

wbem::XMLNode buildInventoryReport(const wbem::CIMOMHandleIFCRef& handle,
                                   const base::String& actionID, const base::String& actionType,
                                   const base::String& lastUpdateTime,
                                   const wbem::XMLNodeArray& nodes)
{
    // Stays empty for an id that is neither of the two actions; such a report can still be built,
    // but postInventoryReport refuses to send it.
    base::String description;
    if (actionID == DDR_ACTION_ID)
    {
        description = "Discovery";
    }
    else if (actionID == HINV_ACTION_ID)
    {
        description = "Hardware";
    }
    // The site's report header, with the inventory's own client version
    // (its product prefix) and the action's last update time.
    wbem::XMLNode header =
        createSMSReportHeader(handle, actionID, "InventoryActionID", "InventoryAction", actionType,
                              "Inventory Data", "Full", description);
    base::String prefix("WEX for ConfigMgr");
    base::String mode;
    // Only a stored mode of exactly "SMS" changes the prefix; if the state cannot be read, the
    // ConfigMgr name stays.
    if (getStateData(handle, "MPCompatabilityMode", mode) && mode == "SMS")
    {
        prefix = "WEX for SMS";
    }
    // Reaches Machine through first children, so it depends on createSMSReportHeader putting
    // Identification first in the header and Machine first inside it. The version text already
    // there is replaced in place.
    header
        .mustGetChild()  // Identification
        .mustGetChild()  // Machine
        .mustChildFindElement("ClientVersion")
        .setText(prefix + " " + KovoSMSInterface::getClientVersion());
    header.mustChildFindElement("InventoryAction")
        .addChild(leaf("InventoryActionLastUpdateTime", lastUpdateTime));

    wbem::XMLNode body("ReportBody");
    for (const wbem::XMLNode& node : nodes)
    {
        body.addChild(node);
    }
    wbem::XMLNode report("Report");
    // The header must be added before the body: the posting functions take the report's first
    // child as the "request" part.
    report.addChild(header);
    report.addChild(body);
    return report;
}

base::String reportDocumentPrefix()
{
    return base::String("\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-16'?>");
}

void postInventoryReport(const wbem::CIMOMHandleIFCRef& handle, const base::String& actionID,
                         const wbem::XMLNode& report, const MPParametersRef& mp)
{
    const wbem::XMLNode header = report.mustGetChild();  // ReportHeader, then ReportBody
    // Printing the whole report as formatted XML is costly for a large inventory, so it is done
    // only when the debug level will show it.
    if (logger().isDebugEnabled())
    {
        debug(base::Format("Header: %1", wbem::XMLPrettyPrint(header.toString())));
        debug(base::Format("Body: %1", wbem::XMLPrettyPrint(report.toString())));
    }
    // Has no start value: two branches set it and the third throws, so the post below is not
    // reached without an endpoint.
    EEndpoint endpoint;
    if (actionID == DDR_ACTION_ID)
    {
        endpoint = ddr;
    }
    else if (actionID == HINV_ACTION_ID)
    {
        endpoint = hinv;
    }
    else
    {
        // Only the two actions have a report endpoint; another id (from a
        // trigger message) would send the report nowhere the site reads it.
        BASE_THROW(
            KovoMPException,
            base::Format("No inventory report endpoint for the action %1", actionID).toString());
    }
    postReportToMP(handle, endpoint, report, mp, logger(), PREFIX, "HINV response: ");
}

namespace
{
// Reads and logs the reply of a report; an error page is a failed delivery.
void checkReportReply(TOVIKNS2::HTTP::Response& response, const base::Logger& log,
                      const base::String& messagePrefix, const base::String& replyPrefix)
{
    const base::StringArray texts = extractHTTPResponseText(response);
    if (log.isDebugEnabled())
    {
        BASE_LOG_DEBUG(log,
                       base::Format("%1Response contains %2 parts:", messagePrefix, texts.size()));
    }
    base::Logger dumpLogger = log;
    // The reply is logged before it is checked, so an error page is already in the log when the
    // exception is thrown.
    TOVIKNS2::dump_to_log(texts, dumpLogger, replyPrefix, true);
    throwIfMPReplyReportsError(texts);
}
}  // namespace

void postReportToMP(const wbem::CIMOMHandleIFCRef& handle, base::Int32 endpoint,
                    const base::String& request, const base::String& attach,
                    const MPParametersRef& mp, const base::Logger& log,
                    const base::String& messagePrefix, const base::String& replyPrefix)
{
    // Here the caller supplies both parts as finished text; the two overloads below take the
    // header and the document apart and add the prefix themselves.
    const ParamArray parts{{"request", request}, {"attach", attach}};
    TOVIKNS2::HTTP::Response response =
        postDataToMP(handle, static_cast<EEndpoint>(endpoint), parts, mp);
    checkReportReply(response, log, messagePrefix, replyPrefix);
}

void postReportToMP(const wbem::CIMOMHandleIFCRef& handle, base::Int32 endpoint,
                    const wbem::XMLNode& report, const MPParametersRef& mp, const base::Logger& log,
                    const base::String& messagePrefix, const base::String& replyPrefix)
{
    // The header goes out twice, alone as "request" and again inside the report as part of
    // "attach", so it is turned into text separately here.
    const base::String request = report.mustGetChild().toString();  // the ReportHeader
    TOVIKNS2::HTTP::Response response = postReportDataToMP(
        handle, static_cast<EEndpoint>(endpoint), request, reportDocumentPrefix(), report, mp);
    checkReportReply(response, log, messagePrefix, replyPrefix);
}

void postReportToMP(const wbem::CIMOMHandleIFCRef& handle, base::Int32 endpoint,
                    const wbem::XMLNode& header, ReportWriter writer, const MPParametersRef& mp,
                    const base::Logger& log, const base::String& messagePrefix,
                    const base::String& replyPrefix)
{
    // The writer is moved on and must not be used after this call; only the header is turned into
    // text here.
    TOVIKNS2::HTTP::Response response =
        postReportDataToMP(handle, static_cast<EEndpoint>(endpoint), header.toString(),
                           reportDocumentPrefix(), std::move(writer), mp);
    checkReportReply(response, log, messagePrefix, replyPrefix);
}
}  // namespace OrvaneKovo
