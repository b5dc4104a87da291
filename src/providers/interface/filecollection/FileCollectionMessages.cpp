// FileCollectionMessages.cpp - the messages of the file collection action
// (FileCollectionMessages.h): the FileCollectionMessage trigger it
// reads, the report it sends, and the status messages of the rules it
// aborted.
#include "filecollection/FileCollectionMessages.h"

#include "OrvaneSMSInventory.h"
#include "base/Format.h"
#include "client-common/OrvaneSMSStatusMessage.h"
#include "detail/ManagementPoint.h"
#include "filecollection/FileCollectionLog.h"
#include "wbem/CIMDateTime.h"
#include "wbem/XMLParserDOM.h"
#include "wbem/XMLPrettyPrint.h"

namespace OrvaneKovo::filecollection::detail
{
using base::Format;
using base::String;

namespace
{
String cimDate(const base::DateTime& d) { return wbem::CIMDateTime(d).toString(); }
}  // namespace

// Reads the trigger by position: the action must be the first child of the root, and its id the
// first child of the action. With an empty trigger both outputs keep the values the caller gave
// them.
void examineTriggerMessage(const String& trigger, String& collectionType, String& skipName)
{
    if (trigger.empty())
    {
        return;
    }
    const base::Logger logger(CATEGORY);
    const wbem::XMLNode root = wbem::XMLParserDOM::parse(trigger);
    root.mustElement("FileCollectionMessage");
    const String messageType = root.getAttribute("MessageType");
    const wbem::XMLNode action = root.mustGetChild();
    action.mustElement("FileCollectionAction");
    const wbem::XMLNode id = action.mustGetChild();
    id.mustElement("FileCollectionActionID");
    // The id is compared as text with the constant, braces included, so the same digits without
    // braces are refused.
    if (id.getText() != FileCollectionActionID)
    {
        BASE_THROW(FCException,
                   Format("File collection trigger message action id: %1 is invalid.", id.getText())
                       .toString());
    }
    // Walks the siblings after the id, in whatever order they come. Elements with other names are
    // skipped, an absent one leaves its output as it was, and of a repeated one the last counts.
    for (wbem::XMLNode n = id.getNext(); !n.isNull(); n = n.getNext())
    {
        if (n.getName() == "CollectionType")
        {
            collectionType = n.getText();
        }
        else if (n.getName() == "SkipScan")
        {
            skipName = n.getText();
        }
    }
    debug(logger, Format("IN TRIGGERMESSAGE: %1, %2, %3", messageType, skipName, collectionType));
}

void addReportHeaders(const wbem::CIMOMHandleIFCRef& handle, wbem::XMLNode& report,
                      const String& reportType)
{
    report.addChild(createSMSReportHeader(handle, FileCollectionActionID, "FileCollectionActionID",
                                          "FileCollectionAction", "Predefined", "FILECOLL",
                                          reportType, "File Collection"));
}

// Builds one CollectedFile element and appends it to body. The caller supplies number, which
// becomes the ID attribute, so keeping the IDs distinct is up to the caller.
void addCollectedFileNode(const FileDetails& file, base::UInt32 number, wbem::XMLNode& body)
{
    wbem::XMLNode node("CollectedFile");
    node.setAttribute("Content", "New");
    node.setAttribute("ID", Format("%1", number).toString());
    // Each child gets its text before it is added, and the node is complete before it goes into
    // body, so nothing depends on whether addChild copies or shares.
    auto text = [&](const char* name, const String& value)
    {
        wbem::XMLNode child(name);
        child.setText(value);
        node.addChild(child);
    };
    text("LastWriteDate", cimDate(file.getModDate()));
    text("Name", file.getFileName());
    // Path holds the folder only; the file name stands apart in Name.
    text("Path", file.getFileDir());
    text("Size", Format("%1", file.getFileSize()).toString());
    const base::Logger logger(CATEGORY);
    BASE_LOG_DEBUG(logger, Format("%1Adding curr file xml: %2", PREFIX,
                                  wbem::XMLPrettyPrint(node.toString())));
    body.addChild(node);
}

// Closes the report body with the total. The count comes from the caller and is not taken from
// body, so it has to agree with the number of CollectedFile elements added before.
void fillOutEndingReportNodes(wbem::XMLNode& body, base::UInt32 count)
{
    wbem::XMLNode sum("CollectedFileSum");
    sum.setAttribute("Count", Format("%1", count).toString());
    const base::Logger logger(CATEGORY);
    BASE_LOG_DEBUG(logger, String(PREFIX) + body.toString());
    body.addChild(sum);
}

// Handles each aborted rule in two ways: its reason goes into the result instance, and a warning
// status message is sent for it. Rules that were not aborted are passed over.
void ReportAbortedRules(wbem::CIMInstance& result, const wbem::CIMOMHandleIFCRef& handle,
                        const FileMatchRules& rules, const MPParametersRef& mp)
{
    const base::Logger logger(CATEGORY);
    for (const FileMatchRule& rule : rules)
    {
        if (!rule.IsAborted())
        {
            continue;
        }
        const String reason = rule.AbortReason() + "\n";
        BASE_LOG_INFO(logger, String(PREFIX) + reason);
        // ErrorMessage is a single property, so with several aborted rules it ends up with the
        // reason of the last one. setOutputDetail lists them all.
        result.setProperty("ErrorMessage", wbem::CIMValue(reason));
        try
        {
            // The values are placed inside quoted MOF strings, where a quote would end the string
            // and a backslash starts an escape. A pattern such as \.log$ holds a backslash, so
            // each value is escaped before it is joined in.
            const String mof = "instance of CLIMSG_FILECOLL_WARNING_FILECOL_MAXIMUM { Data1=\"" +
                               escapeTextForMof(rule.getOriginalExpression()) + "\"; Data2=\"" +
                               escapeTextForMof(rule.getSearchRoot()) + "\"; Data3=\"" +
                               escapeTextForMof(rule.matchedInfo().detail) +
                               "\"; InventoryActionID=\"" +
                               escapeTextForMof(FileCollectionActionID) + "\"; };";
            OrvaneKovo::detail::sendSMSStatusMessageFromMOF(mof, handle, STATUS_NS, mp, {});
        }
        catch (const base::Exception& e)
        {
            // Caught inside the loop, so a message that cannot be sent does not stop the remaining
            // rules from being reported.
            error(logger, Format("Failed to post file collection warning status message: %1", e));
        }
    }
}
}  // namespace OrvaneKovo::filecollection::detail
