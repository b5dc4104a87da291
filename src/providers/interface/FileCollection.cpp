// KovoSMSInterface::doFileCollection, the file collection action, with its
// trigger reader, report, cache, rules, result instance and the guard of its
// temporary copies.
//
// One call is one cycle: read the FileCollectionMessage trigger, check that
// the site enables collection, prepare the work folder, load the cache,
// search with the policy's OrvaneKovo_FileCollectionFilteringRule rules, post
// the report and the copies of the files found new or changed to the
// management point, write the cache once the management point has taken the
// upload, report aborted rules as status messages and fill the result.
// A second call while one runs fails at once (ErrorMessage) and changes
// nothing: the work folder and the cache belong to one run at a time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>

#include "FileCollectFilter.h"
#include "FileSearch.h"
#include "KovoSMSInterface.h"
#include "OrvaneSMSInventory.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/OrvaneMPOperations.h"
#include "client-common/OrvaneSMSStatusMessage.h"
#include "client-common/PolicyQuery.h"
#include "detail/ManagementPoint.h"
#include "http/HTTPResponse.h"
#include "text/TextConversions.h"
#include "text/TextEncodings.h"
#include "tovikcommon/TempFile.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMDateTime.h"
#include "wbem/CIMException.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/XMLParserDOM.h"
#include "wbem/XMLPrettyPrint.h"

namespace OrvaneKovo
{
// Carries out the file collection action: files matched by policy rules are copied, described in
// an XML report and uploaded, and the upload is remembered in a repository cache. The matched
// files flow through runCollection, which narrows them to the reported ones and derives from these
// the report nodes, the upload parts and the cache writes, in one common order. The cache map
// serves twice, telling the search what is already known and telling the save whether to modify or
// create. Problems inside a run travel as exceptions to doFileCollection, which turns them into
// return code 1, an ErrorMessage and, where possible, a status message.
BASE_DECLARE_EXCEPTION(FC);
BASE_DEFINE_EXCEPTION(FC);

using base::Format;
using base::String;

namespace
{
const char* const CATEGORY = "wex.filecollection";
const char* const PREFIX = "FileCollection: ";
const char* const FileCollectionActionID = "{00000000-0000-0000-0000-000000000010}";
// The site enables file collection with the software inventory action's
// policy: the collection rules come with the software inventory agent's.
const char* const ENABLING_ACTION_ID = "{00000000-0000-0000-0000-000000000002}";
const char* const FILE_COLL_CACHE_NS = "kovo/invagt";
const char* const FileCollectionCacheClass = "C00000000_0000_0000_0000_000000000010";
// The property that identifies a cache instance; populateCacheData stores the full file path in
// it, and the cache map is keyed by the same text.
const char* const FileCollectionCacheKeyName1 = "InstanceKey";
const char* const RESULT_CLASS = "Orvane_FileCollectionFinished";
const char* const STATUS_NS = "kovo/status";

// One run at a time in the process, whoever calls.
std::mutex runLock;

void debug(const base::Logger& logger, const String& text)
{
    BASE_LOG_DEBUG(logger, String(PREFIX) + text);
}
void error(const base::Logger& logger, const String& text)
{
    BASE_LOG_ERROR(logger, String(PREFIX) + text);
}

String workDir() { return base::fixedPath(FILE_COLLECTION_WORK_DIR); }

// --- trigger and report --------------------------------------------------------

void examineTriggerMessage(const String& trigger, String& collectionType, String& skipName)
{
    // An empty trigger is accepted and leaves both outputs as they were. In runCollection they are
    // empty then, which means no skip name and a search that does not use the cache.
    if (trigger.empty())
    {
        return;
    }
    const base::Logger logger(CATEGORY);
    // The shape is fixed down to the id: the message's first child must be the action, and the
    // action's first child the id. A message of another shape is refused by the must calls before
    // its settings are used.
    const wbem::XMLNode root = wbem::XMLParserDOM::parse(trigger);
    root.mustElement("FileCollectionMessage");
    const String messageType = root.getAttribute("MessageType");
    const wbem::XMLNode action = root.mustGetChild();
    action.mustElement("FileCollectionAction");
    const wbem::XMLNode id = action.mustGetChild();
    id.mustElement("FileCollectionActionID");
    if (id.getText() != FileCollectionActionID)
    {
        BASE_THROW(FCException,
                   Format("File collection trigger message action id: %1 is invalid.", id.getText())
                       .toString());
    }
    // The settings after the id may come in either order. Elements with other names are ignored,
    // and of a repeated element the last one wins.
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

String cimDate(const base::DateTime& d) { return wbem::CIMDateTime(d).toString(); }

// Appends one file's description to the report body. Content is "New" for a changed file as well
// as for one never seen. The number becomes the ID, so the caller must give a different one to
// each file.
void addCollectedFileNode(const FileDetails& file, base::UInt32 number, wbem::XMLNode& body)
{
    wbem::XMLNode node("CollectedFile");
    node.setAttribute("Content", "New");
    node.setAttribute("ID", Format("%1", number).toString());
    auto text = [&](const char* name, const String& value)
    {
        wbem::XMLNode child(name);
        child.setText(value);
        node.addChild(child);
    };
    text("LastWriteDate", cimDate(file.getModDate()));
    text("Name", file.getFileName());
    text("Path", file.getFileDir());
    text("Size", Format("%1", file.getFileSize()).toString());
    const base::Logger logger(CATEGORY);
    BASE_LOG_DEBUG(logger, Format("%1Adding curr file xml: %2", PREFIX,
                                  wbem::XMLPrettyPrint(node.toString())));
    body.addChild(node);
}

// Closes the body with the number of CollectedFile nodes, which the caller must count itself. The
// body is logged before the sum is added, so the logged text ends without it.
void fillOutEndingReportNodes(wbem::XMLNode& body, base::UInt32 count)
{
    wbem::XMLNode sum("CollectedFileSum");
    sum.setAttribute("Count", Format("%1", count).toString());
    const base::Logger logger(CATEGORY);
    BASE_LOG_DEBUG(logger, String(PREFIX) + body.toString());
    body.addChild(sum);
}

// Tells the management point about each rule whose search was aborted. An aborted rule does not
// fail the run: doFileCollection still returns 0, with the reason in ErrorMessage. When several
// rules were aborted, that property keeps the last reason, while setOutputDetail lists them all.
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
        result.setProperty("ErrorMessage", wbem::CIMValue(reason));
        try
        {
            // The values stand between quotes in MOF text, so each is escaped; a quote in a file
            // pattern would otherwise end its string early.
            const String mof = "instance of CLIMSG_FILECOLL_WARNING_FILECOL_MAXIMUM { Data1=\"" +
                               escapeTextForMof(rule.getOriginalExpression()) + "\"; Data2=\"" +
                               escapeTextForMof(rule.getSearchRoot()) + "\"; Data3=\"" +
                               escapeTextForMof(rule.matchedInfo().detail) +
                               "\"; InventoryActionID=\"" +
                               escapeTextForMof(FileCollectionActionID) + "\"; };";
            SMSInterfaceMP::sendSMSStatusMessageFromMOF(mof, handle, STATUS_NS, mp, {});
        }
        catch (const base::Exception& e)
        {
            // A warning that cannot be posted is just logged, so the remaining rules are still
            // reported and the finished collection stays a success.
            error(logger, Format("Failed to post file collection warning status message: %1", e));
        }
    }
}

// --- cache ---------------------------------------------------------------------

std::size_t loadAllCacheInstances(const wbem::CIMOMHandleIFCRef& handle,
                                  wbem::CIMInstanceArray& instances)
{
    const base::Logger logger(CATEGORY);
    // Reads the whole cache class. An exception of the query is not caught here and fails the run,
    // so an unreadable cache is not mistaken for an empty one, which would force a full report.
    instances = handle->execQueryA(FILE_COLL_CACHE_NS,
                                   String("select * from ") + FileCollectionCacheClass, "wql");
    const std::size_t n = instances.size();
    debug(logger, n == 1 ? String("Loaded 1 cached instance.")
                         : Format("Loaded %1 cached instances.", n).toString());
    return n;
}

// The key of a cache instance; empty when it has none that is a text.
String cacheKey(const wbem::CIMInstance& inst)
{
    // Null, an array and a value of another type all give an empty key, which loadCacheMap and
    // saveCacheInstances both take as a sign to pass over the instance.
    const wbem::CIMValue v = inst.getPropertyValue(FileCollectionCacheKeyName1);
    if (v.isNull() || v.isArray() || v.getType() != wbem::CIMDataType::STRING)
    {
        return String();
    }
    return v.toString();
}

void loadCacheMap(const wbem::CIMInstanceArray& instances, CacheMap& map)
{
    const base::Logger logger(CATEGORY);
    for (const wbem::CIMInstance& inst : instances)
    {
        const String key = cacheKey(inst);
        // Without a key the instance cannot be tied to a file, so it is left out of the map and
        // the run goes on.
        if (key.empty())
        {
            error(logger, "InstanceKey somehow not defined for file collection cache instance.");
            continue;
        }
        debug(logger, Format("Found cached instance for %1", key));
        map.emplace(key, inst);
    }
}

// Records what a file looked like when it was collected. Value is made from the modification date
// and the size, not from the content. Collected is not touched: saveCacheInstances sets it on new
// instances, and an instance taken from the cache keeps the one it has. CreationDate gets the
// current time on an update too.
void populateCacheData(const FileDetails& file, wbem::CIMInstance& inst)
{
    inst.setProperty(FileCollectionCacheKeyName1, wbem::CIMValue(file.getFullFilePath()));
    inst.setProperty("Value",
                     wbem::CIMValue(cacheValueText(file.getModDate(), file.getFileSize())));
    inst.setProperty("LastChangedDate", wbem::CIMValue(wbem::CIMDateTime(file.getModDate())));
    inst.setProperty("CreationDate",
                     wbem::CIMValue(wbem::CIMDateTime(TOVIKNS2::getCurrentCIMDateTime())));
}

// Stores the instances prepared for the uploaded files. The map must be the one the search used: a
// key found in it is modified, any other is created. In a run that is not a Delta the map is
// empty, so files cached earlier also go through createInstance first and are updated when that
// reports ALREADY_EXISTS.
void saveCacheInstances(const wbem::CIMOMHandleIFCRef& handle, wbem::CIMInstanceArray& instances,
                        const CacheMap& map)
{
    const base::Logger logger(CATEGORY);
    for (wbem::CIMInstance& inst : instances)
    {
        debug(logger, Format("Attempting to create file collection cache object instance: %1",
                             inst.toString()));
        const String key = cacheKey(inst);
        if (key.empty())
        {
            continue;
        }
        if (map.count(key) != 0)
        {
            debug(logger, "Updating existing instance.");
            handle->modifyInstance(FILE_COLL_CACHE_NS, inst);
            debug(logger, "Cache Item Updated in Repository.");
            continue;
        }
        debug(logger, "Creating new instance.");
        // Set before the creation is tried, so the instance also carries it if the fallback below
        // modifies an existing one.
        inst.setProperty("Collected", wbem::CIMValue(true));
        try
        {
            (void)handle->createInstance(FILE_COLL_CACHE_NS, inst);
            debug(logger, "Cache Item Created in Repository.");
        }
        catch (const wbem::CIMException& e)
        {
            // A creation that fails for another reason costs one cache entry and the loop goes on.
            // An exception from modifyInstance is not caught in this function and fails the run,
            // although the upload is already done.
            if (e.getErrNo() != wbem::CIMException::ALREADY_EXISTS)
            {
                error(logger,
                      Format("Failed to store the cache instance of %1: %2", key, e.getMessage()));
                continue;
            }
            debug(logger, "It already exists. Updating existing instance.");
            handle->modifyInstance(FILE_COLL_CACHE_NS, inst);
            debug(logger, "Cache Item Updated in Repository.");
        }
    }
    debug(logger, Format("%1 Cached File Description Instances saved.", instances.size()));
}

// Removes the entries of the work folder (not what they lead to).
void clearCacheDirectory(const String& dir)
{
    const base::Logger logger(CATEGORY);
    debug(logger, Format("Clearing cache directory \"%1\"", dir));
    base::StringArray names;
    // A folder that cannot be listed is left as it is, without an error.
    if (!base::FileSystem::getDirectoryContents(dir, names))
    {
        return;
    }
    for (const String& name : names)
    {
        // The folder's own entry and its parent's may be among the names and must not be handed to
        // removeFile.
        if (name == "." || name == "..")
        {
            continue;
        }
        const String path = dir + "/" + name;
        debug(logger, Format("Clearing File: %1", path));
        // An entry that cannot be removed is logged and the rest are still tried.
        if (!base::FileSystem::removeFile(path))
        {
            error(logger, Format("Failed to remove temp file: %1, Errno: %2", path, errno));
        }
    }
}

// The work folder: a folder of this process's user, mode 0700, emptied.
// Anything else at its path (a file, a link, another user's folder) is
// removed first.
void prepareWorkDir(const String& dir)
{
    const base::Logger logger(CATEGORY);
    struct stat st;
    // lstat does not follow links, so a link to a folder is seen as a link, fails the S_ISDIR test
    // and is replaced rather than used.
    if (::lstat(dir.c_str(), &st) == 0)
    {
        if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
        {
            // The mask covers the set-id and sticky bits besides the permissions, so 0755 and
            // 01700 are both brought back to 0700. This happens before the folder is emptied and
            // used.
            if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
            {
                BASE_THROW_ERRNO_MSG(FCException, Format("Failed to create: %1", dir).toString());
            }
            clearCacheDirectory(dir);
            return;
        }
        error(logger, Format("\"%1\" is not a private folder of this process; it is removed and "
                             "made again.",
                             dir));
        if (S_ISDIR(st.st_mode))
        {
            // A folder has to be empty before it can be removed. The results of the removals here
            // are ignored because mkdir below fails if anything is still at the path.
            clearCacheDirectory(dir);
            (void)base::FileSystem::removeDirectory(dir);
        }
        else
        {
            (void)base::FileSystem::removeFile(dir);
        }
    }
    std::error_code ec;
    // The error code is not looked at: if the parent could not be made, mkdir fails next and
    // reports it.
    std::filesystem::create_directories(std::filesystem::path(dir.c_str()).parent_path(), ec);
    // mkdir also fails when the path still exists, so leftovers are never taken over. The chmod is
    // needed because the umask can take bits from the mode given to mkdir: a umask of 0177 would
    // leave 0600.
    if (::mkdir(dir.c_str(), 0700) != 0 || ::chmod(dir.c_str(), 0700) != 0)
    {
        BASE_THROW_ERRNO_MSG(FCException, Format("Failed to create: %1", dir).toString());
    }
}

// --- rules and search ------------------------------------------------------------

String textOf(const wbem::CIMInstance& inst, const char* name)
{
    // A missing property and an empty one look the same to the caller.
    const wbem::CIMValue v = inst.getPropertyValue(name);
    return v.isNull() ? String() : v.toString();
}

// A rule's number of kilobytes, in bytes; throws FCException naming the
// property when it is missing or not a number.
base::UInt64 kilobytes(const wbem::CIMInstance& inst, const char* name)
{
    const wbem::CIMValue v = inst.getPropertyValue(name);
    if (v.isNull())
    {
        BASE_THROW(FCException, Format("%1 is missing", name).toString());
    }
    try
    {
        // Widened to 64 bits before multiplying: 5000000 kilobytes are 5120000000 bytes, which no
        // longer fits in 32 bits.
        return static_cast<base::UInt64>(v.toString().toUInt32()) * 1024;
    }
    catch (const base::StringConversionException&)
    {
        // Names the property and its text, since the conversion error is replaced by this message
        // in the log and in the rule's reason.
        BASE_THROW(FCException,
                   Format("%1 is not a number: \"%2\"", name, v.toString()).toString());
    }
}

// Reads a required yes or no setting of a rule. A missing value is an error rather than false, so
// the rule is refused instead of running with a guessed setting.
bool flag(const wbem::CIMInstance& inst, const char* name)
{
    const wbem::CIMValue v = inst.getPropertyValue(name);
    if (v.isNull())
    {
        BASE_THROW(FCException, Format("%1 is missing", name).toString());
    }
    try
    {
        return v.toString().toBool();
    }
    catch (const base::StringConversionException&)
    {
        BASE_THROW(FCException,
                   Format("%1 is not a boolean: \"%2\"", name, v.toString()).toString());
    }
}

// A rule refused while it was read: listed in the result as aborted.
struct RefusedRule
{
    // Empty when the rule was refused for having no name pattern.
    String expression;
    // Empty when the rule was refused before its search root was worked out, for example because
    // of its PathType.
    String root;
    String reason;
};

// Works in two phases: each policy rule is first turned into a FileMatchRule or put on the refused
// list, then a single search runs with all accepted rules together. The file lists and rules are
// filled by that search, while refused is filled here. Rules refused while being read therefore
// never show up in rules.
void locateFiles(const wbem::CIMOMHandleIFCRef& handle, const String& skipName,
                 const CacheMap& cache, FileMatchRules& rules, FileDetailsArray& matched,
                 FileDetailsArray& rejected, FileDetailsArray& unchanged,
                 base::Array<RefusedRule>& refused)
{
    const base::Logger logger(CATEGORY);
    FileMatchRules search;
    // The enumeration stands outside the try of a single rule, so a failure to read the policy
    // fails the run.
    for (const wbem::CIMInstance& inst :
         handle->enumInstancesA("kovo/policy", "OrvaneKovo_FileCollectionFilteringRule"))
    {
        // Declared outside the try so that the handler can say which rule was refused, with as
        // much as had been read by then.
        String expression;
        String root;
        String id;
        try
        {
            debug(logger, Format("Rule Found: %1", inst.toString()));
            expression = textOf(inst, "Name");
            id = textOf(inst, "PolicyInstanceID");
            if (expression.empty())
            {
                BASE_THROW(FCException, "the file name pattern (Name) is empty");
            }
            const wbem::CIMValue pathType = inst.getPropertyValue("PathType");
            base::UInt16 type = 0;
            try
            {
                type = pathType.isNull() ? 0 : pathType.toString().toUInt16();
            }
            catch (const base::StringConversionException&)
            {
                BASE_THROW(
                    FCException,
                    Format("PathType is not a number: \"%1\"", pathType.toString()).toString());
            }
            // A null PathType has been given type 0 above, which would mean a search from "/".
            // This check turns it into a refusal, so a missing setting cannot widen the search to
            // the whole file system.
            if (pathType.isNull())
            {
                BASE_THROW(FCException, "PathType is missing");
            }
            // Type 0 ignores PathName and searches from the top; with another type PathName must
            // give an absolute path.
            root = type == 0 ? String("/") : textOf(inst, "PathName");
            if (root.empty() || !root.startsWith('/'))
            {
                BASE_THROW(FCException,
                           Format("the search root (PathName) \"%1\" is not an absolute path", root)
                               .toString());
            }
            debug(logger, Format("Search expression: %1, search root: %2", expression, root));
            debug(logger, "Trying ModDate.");
            // Stays default-constructed when the rule has no ModificationDate, which is allowed; a
            // text that is present but not a date refuses the rule.
            base::DateTime modDate;
            const String modText = textOf(inst, "ModificationDate");
            if (!modText.empty())
            {
                debug(logger, Format("String ModDate: %1", modText));
                try
                {
                    modDate = base::DateTime(modText);
                }
                catch (const base::Exception&)
                {
                    BASE_THROW(
                        FCException,
                        Format("ModificationDate is not a date: \"%1\"", modText).toString());
                }
            }
            debug(logger, Format("Found ModDate: %1", modDate.toString()));
            debug(logger, "Trying Max Individ Size.");
            const base::UInt64 individual = kilobytes(inst, "MaximumIndividualFileSize");
            debug(logger, Format("Found Max Individ Size: %1", individual));
            debug(logger, "Trying Max Total Size.");
            const base::UInt64 total = kilobytes(inst, "MaximumTotalSizeOfMatchingFilesToUpload");
            debug(logger, Format("Found Max TotalSize: %1", total));
            debug(logger, Format("Using skip filename \"%1\"", skipName));
            // Each rule gets its own filter with its own limits. The total limit comes first and
            // the individual one second, the reverse of the order they are read in; both have the
            // same type, so a swap would go unnoticed by the compiler.
            auto filter =
                std::make_shared<FileCollectFilter>(total, individual, modDate, skipName, cache);
            debug(logger, "Trying Case-sensitive.");
            const bool caseSensitive = flag(inst, "CaseSensitiveMatch");
            const bool subdirs = flag(inst, "PathSearchSubdirectories");
            debug(logger, Format("Case Sensitive: %1, Search Root: %2, SearchSubs: %3",
                                 caseSensitive, root, subdirs));
            search.push_back(FileMatchRule(
                id, expression,
                caseSensitive ? TOVIKNS2::RegularExpression::E_EXTENDED
                              : TOVIKNS2::RegularExpression::E_CASE_INSENSITIVE,
                root, subdirs ? FileMatchRule::E_SEARCH_SUBDIRS : FileMatchRule::E_ROOT_ONLY,
                FileMatchRule::E_FILE, filter));
        }
        catch (const base::Exception& e)
        {
            // One bad rule costs only itself.
            error(logger, Format("Error attempting to find files using Rule with Search "
                                 "Expression: %1.  Error=%2 (rule \"%3\")",
                                 expression, e.getMessage(), id));
            // The refusal is kept for the result, where it appears next to the aborted rules.
            refused.push_back(RefusedRule{
                expression, root, Format("the rule was refused: %1", e.getMessage()).toString()});
        }
    }
    // Without an accepted rule nothing is searched and the lists stay empty; the run still
    // succeeds and the result shows the refused rules.
    if (!search.empty())
    {
        findMatchingFiles(search, matched, rejected, unchanged, rules);
    }
}

// --- result ----------------------------------------------------------------------

void setOutputDetail(wbem::CIMInstance& result, const FileDetailsArray& matched,
                     const FileDetailsArray& unchanged, const FileDetailsArray& rejected,
                     const FileMatchRules& rules, const base::Array<RefusedRule>& refused)
{
    auto sizeText = [](const FileDetails& f) { return Format("%1", f.getFileSize()).toString(); };
    // The arrays of one group run in parallel: index i of MatchedFile, MatchedExpression and
    // MatchedSize describes the same file, so the pushes must stay together. For an empty list the
    // properties are left unset, and NumMatched alone tells that there were none. The unchanged
    // and rejected groups follow the same scheme.
    if (!matched.empty())
    {
        base::StringArray file, expr, size;
        for (const FileDetails& f : matched)
        {
            file.push_back(f.getFullFilePath());
            expr.push_back(f.m_expression);
            size.push_back(sizeText(f));
        }
        result.setProperty("MatchedFile", wbem::CIMValue(file));
        result.setProperty("MatchedExpression", wbem::CIMValue(expr));
        result.setProperty("MatchedSize", wbem::CIMValue(size));
    }
    if (!unchanged.empty())
    {
        base::StringArray file, expr, size;
        for (const FileDetails& f : unchanged)
        {
            file.push_back(f.getFullFilePath());
            expr.push_back(f.m_expression);
            size.push_back(sizeText(f));
        }
        result.setProperty("UnchangedFile", wbem::CIMValue(file));
        result.setProperty("UnchangedExpression", wbem::CIMValue(expr));
        result.setProperty("UnchangedSize", wbem::CIMValue(size));
    }
    if (!rejected.empty())
    {
        // Rejected files carry two more parallel arrays, so the reader can see the date and the
        // reason behind each decision.
        base::StringArray file, expr, size, date, reason;
        for (const FileDetails& f : rejected)
        {
            file.push_back(f.getFullFilePath());
            expr.push_back(f.m_expression);
            size.push_back(sizeText(f));
            date.push_back(f.getModDate().toString());
            reason.push_back(Format("%1", f.m_reason).toString());
        }
        result.setProperty("RejectedFile", wbem::CIMValue(file));
        result.setProperty("RejectedExpression", wbem::CIMValue(expr));
        result.setProperty("RejectedSize", wbem::CIMValue(size));
        result.setProperty("RejectedDate", wbem::CIMValue(date));
        result.setProperty("RejectedReason", wbem::CIMValue(reason));
    }
    // Refused and aborted rules share these arrays, the refused ones first. With two refused and
    // one aborted rule they hold three entries and NumRejectedRules is 3; rules that ran to their
    // end are not listed.
    base::StringArray ruleExpr, ruleRoot, ruleReason;
    for (const RefusedRule& r : refused)
    {
        ruleExpr.push_back(r.expression);
        ruleRoot.push_back(r.root);
        ruleReason.push_back(r.reason);
    }
    for (const FileMatchRule& r : rules)
    {
        if (r.IsAborted())
        {
            ruleExpr.push_back(r.getOriginalExpression());
            ruleRoot.push_back(r.getSearchRoot());
            ruleReason.push_back(r.AbortReason());
        }
    }
    if (!ruleExpr.empty())
    {
        result.setProperty("RejectedRulesExpression", wbem::CIMValue(ruleExpr));
        result.setProperty("RejectedRulesSearchRoot", wbem::CIMValue(ruleRoot));
        result.setProperty("RejectedRulesReason", wbem::CIMValue(ruleReason));
    }
    result.setProperty("NumMatched", wbem::CIMValue(static_cast<base::UInt32>(matched.size())));
    result.setProperty("NumRejected", wbem::CIMValue(static_cast<base::UInt32>(rejected.size())));
    result.setProperty("NumUnchanged", wbem::CIMValue(static_cast<base::UInt32>(unchanged.size())));
    result.setProperty("NumRejectedRules",
                       wbem::CIMValue(static_cast<base::UInt32>(ruleExpr.size())));
}

// Removes the temporary copy of every matched file when the run ends, by
// return or by exception.
class TempFileDeleter
{
public:
    // Keeps a reference, not a copy, so the guard can be set up while the list is still empty and
    // sees the files added later.
    explicit TempFileDeleter(const FileDetailsArray& files) : m_files(files) {}
    // Copying is ruled out because two guards on one list would both try to remove the same files.
    TempFileDeleter(const TempFileDeleter&) = delete;
    TempFileDeleter& operator=(const TempFileDeleter&) = delete;
    ~TempFileDeleter()
    {
        const base::Logger logger(CATEGORY);
        for (const FileDetails& f : m_files)
        {
            // The removal can change errno, and this may run while an exception is on its way; the
            // caller gets back the value it had.
            const int saved = errno;
            if (f.getTmpFilePath().empty())
            {
                continue;  // never copied
            }
            if (base::FileSystem::removeFile(f.getTmpFilePath()))
            {
                BASE_LOG_DEBUG(logger, Format("%1Removed temp file \"%2\" for matched file \"%3\"",
                                              PREFIX, f.getTmpFilePath(), f.getFullFilePath()));
            }
            else
            {
                BASE_LOG_ERROR(logger, Format("%1Failed to remove temp file \"%2\" for matched "
                                              "file \"%3\"",
                                              PREFIX, f.getTmpFilePath(), f.getFullFilePath()));
            }
            errno = saved;
        }
    }

private:
    // Must outlive the guard: in runCollection the list is declared before it and is therefore
    // destroyed after it.
    const FileDetailsArray& m_files;
};

// Whether the management point took the upload: a 2xx reply (already
// checked by the post) whose body is no error page.
void judgeReply(TOVIKNS2::HTTP::Response& response, const base::Logger& logger)
{
    const base::StringArray parts = extractHTTPResponseText(response);
    base::Logger log = logger;
    TOVIKNS2::dump_to_log(parts, log, "file collection response: ", true);
    for (const String& part : parts)
    {
        // A lowered copy is searched, so the title is found in any letter case, while the message
        // below quotes the reply as it came. Throwing here keeps runCollection from reaching
        // saveCacheInstances.
        String lower = part;
        if (lower.toLowerCase().indexOf("<title>error</title>") != String::npos)
        {
            BASE_THROW(
                FCException,
                Format("The management point did not accept the upload: %1", part).toString());
        }
    }
}

// The cycle after the trigger (steps that may fail into the failure path).
void runCollection(const String& trigger, wbem::CIMInstance& result,
                   const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp)
{
    const base::Logger logger(CATEGORY);
    String collectionType;
    String skipName;
    examineTriggerMessage(trigger, collectionType, skipName);
    try
    {
        // The instance is fetched just to see whether it exists and its content is dropped. Any
        // CIMException of the lookup counts as disabled.
        wbem::CIMObjectPath path("InventoryAction", "kovo/policy");
        path.setKeyValue("InventoryActionID", wbem::CIMValue(String(ENABLING_ACTION_ID)));
        (void)getPolicyInstance(handle, path);
    }
    catch (const wbem::CIMException&)
    {
        BASE_THROW(FCException, "File collection is disabled.");
    }
    const String dir = workDir();
    // Must come before the marker file is made and before the search, because it empties the
    // folder.
    prepareWorkDir(dir);
    if (!skipName.empty())
    {
        // The name is joined to the folder's path, so it has to be a bare file name: "../x" would
        // create the file outside the work folder.
        if (skipName.indexOf('/') != String::npos || skipName == "." || skipName == "..")
        {
            BASE_THROW(
                FCException,
                Format("Failed to create: %1/%2: not a file name", dir, skipName).toString());
        }
        // An empty file with the skip name is put into the work folder; the filters of the rules
        // are given the same name.
        base::File marker = base::FileSystem::createFile(dir + "/" + skipName);
        if (!marker)
        {
            BASE_THROW_ERRNO_MSG(FCException,
                                 Format("Failed to create: %1/%2", dir, skipName).toString());
        }
        base::FileSystem::close(marker);
    }
    wbem::CIMInstanceArray loaded;
    // With nothing cached there is nothing to compare with, so the report is called Full whatever
    // the trigger asked for.
    if (loadAllCacheInstances(handle, loaded) == 0)
    {
        collectionType = "Full";
        debug(logger, "First time file collection report run.. running full report.");
    }
    debug(logger, Format("%1 File Collection Report Type", collectionType));
    CacheMap cache;
    // The text must match exactly. With any other type the map stays empty, so no file is known
    // from before and the loaded instances have served just for the count.
    if (collectionType == "Delta")
    {
        loadCacheMap(loaded, cache);
    }
    FileMatchRules rules;
    FileDetailsArray matched;
    FileDetailsArray rejected;
    FileDetailsArray unchanged;
    base::Array<RefusedRule> refused;
    // Placed after matched and before the search on purpose: copies already listed are removed
    // even if a later step throws, and the files are still there for the upload, which happens
    // before this scope ends.
    const TempFileDeleter guard(matched);
    locateFiles(handle, skipName, cache, rules, matched, rejected, unchanged, refused);
    debug(logger, "Filtering out files for aborted rules.");
    FileDetailsArray reported;
    for (const FileDetails& f : matched)
    {
        debug(logger, Format("file \"%1\", matched a total of %2 rules.  Stored as \"%3\" with "
                             "size %4.",
                             f.getFullFilePath(), f.totalMatchedRules(), f.getTmpFilePath(),
                             f.getFileSize()));
        // A count of 0 means that no rule that ran to its end stands behind the file, so it is not
        // sent. Its copy is still removed, because the guard watches matched and not reported.
        if (f.totalMatchedRules() > 0)
        {
            reported.push_back(f);
        }
    }
    debug(logger, Format("File collection matched %1 files, with %2 for non-aborted rules.",
                         matched.size(), reported.size()));
    // With nothing to report neither an upload nor a cache write takes place, but the aborted
    // rules and the result are still handled below.
    if (reported.empty())
    {
        debug(logger, "No files needing to be reported were found.");
    }
    else
    {
        debug(logger, Format("Matched %1 Files.", reported.size()));
        wbem::XMLNode report("Report");
        wbem::XMLNode body("ReportBody");
        wbem::CIMInstanceArray writes;
        PartSizeArray uploads;
        addReportHeaders(handle, report, collectionType);
        BASE_LOG_DEBUG(logger, Format("%1Report Header:\n%2", PREFIX,
                                      wbem::XMLPrettyPrint(report.toString())));
        base::UInt32 i = 0;
        for (const FileDetails& f : reported)
        {
            debug(logger, Format("Processing Matched File: %1", f.getFullFilePath()));
            // IDs start at 0 and follow the order of reported, the same order in which the uploads
            // are added.
            addCollectedFileNode(f, i++, body);
            wbem::CIMInstance inst(FileCollectionCacheClass);
            const auto cached = cache.find(f.getFullFilePath());
            // A known file starts from its cached instance, so properties that populateCacheData
            // does not set are kept when it is written back. In a run that is not a Delta the map
            // is empty and a fresh instance is used.
            if (cached != cache.end())
            {
                inst = cached->second;
            }
            populateCacheData(f, inst);
            debug(logger, Format("Inserting / Updating Cache Object: %1", inst.toString()));
            writes.push_back(inst);
            debug(logger, Format("Adding file \"%1\" with size %2 to collection list",
                                 f.getTmpFilePath(), f.getFileSize()));
            uploads.push_back({f.getTmpFilePath(), f.getFileSize()});
        }
        fillOutEndingReportNodes(body, static_cast<base::UInt32>(reported.size()));
        report.addChild(body);
        const base::Array<base::UInt16> units =
            TOVIKNS2::toXMLSafeUTF16(report.toString(), "MP post fileColl -- report:");
        std::string bytes;
        // Two bytes for each unit plus two for the closing NUL: a report of 100 units takes 202
        // bytes.
        bytes.reserve((units.size() + 1) * 2);
        for (base::UInt16 u : units)
        {
            // The low byte goes first, which gives little-endian UTF-16 whatever the byte order of
            // the host: "R" (0x0052) becomes 52 00.
            bytes += static_cast<char>(u & 0xFF);
            bytes += static_cast<char>(u >> 8);
        }
        bytes.append(2, '\0');  // the UTF-16 NUL that ends the report
        TOVIKNS2::TempFile reportFile;
        debug(logger, "Writing file collection report to temp file.");
        // A short write counts as a failure too, since the size announced for this part below is
        // that of the full text.
        if (base::FileSystem::write(reportFile.getFile(), bytes.data(), bytes.size()) !=
            static_cast<ssize_t>(bytes.size()))
        {
            BASE_THROW_ERRNO_MSG(FCException, "Failed to write the file collection report");
        }
        // Closed before the upload, which is given the report by its name; reportFile itself stays
        // in scope until the post and the cache writes are done.
        base::FileSystem::close(reportFile.getFile());
        debug(logger, Format("Wrote output data to: %1", reportFile.getName()));
        // The report has to be the first part. The file copies move back by one, so the file with
        // ID 0 is the second part.
        uploads.insert(uploads.begin(), {reportFile.getName(), bytes.size()});
        // The report and the work folder's copies are this run's own files:
        // sent as they are, not copied once more.
        TOVIKNS2::HTTP::Response response =
            postFileCollDataToMP(handle, fileColl, uploads, mp, E_PRIVATE_COPIES);
        // The order matters: the reply is judged before the cache is written. If the upload was
        // not accepted, the exception leaves the cache as it was, and the files are not recorded
        // as collected.
        judgeReply(response, logger);
        saveCacheInstances(handle, writes, cache);
    }
    ReportAbortedRules(result, handle, rules, mp);
    // Gets reported rather than matched, so MatchedFile and NumMatched cover just the files that
    // were sent.
    setOutputDetail(result, reported, unchanged, rejected, rules, refused);
}
}  // namespace

// Runs one collection and returns 0 on success and 1 on failure, with the reason in the result's
// ErrorMessage. The first parameter, unnamed here, is not used. Exceptions of base::Exception or
// std::exception type thrown by the run itself do not leave this method, but a failure to fetch
// the result class does, as that happens before the try.
base::Int32 KovoSMSInterface::doFileCollection(const base::String&, const base::String& trigger,
                                               wbem::CIMInstance& result,
                                               const wbem::ProviderEnvironmentIFCRef& env,
                                               const MPParametersRef& mp)
{
    const base::Logger logger(CATEGORY);
    const wbem::CIMOMHandleIFCRef handle = env->getCIMOMHandle();
    const wbem::CIMClass cls = handle->getClass(
        "kovo", RESULT_CLASS, wbem::WBEMFlags::E_NOT_LOCAL_ONLY,
        wbem::WBEMFlags::E_INCLUDE_QUALIFIERS, wbem::WBEMFlags::E_INCLUDE_CLASS_ORIGIN);
    // Done before the lock is tried, so that a call turned away also returns a result of the
    // proper class.
    result.syncWithClass(cls);
    result.setClassName(RESULT_CLASS);
    // try_to_lock gives up at once instead of waiting. The lock is held until this method returns,
    // so the temporary copies are removed, at the end of runCollection, before another run can
    // empty the work folder.
    const std::unique_lock<std::mutex> lock(runLock, std::try_to_lock);
    if (!lock.owns_lock())
    {
        const String message("File Collection Failed.  Another file collection is running.\n");
        error(logger, message);
        result.setProperty("ErrorMessage", wbem::CIMValue(message));
        // This return posts no status message: the run in progress is unaffected.
        return 1;
    }
    debug(logger,
          Format("Starting File Collection at %1", base::DateTime::getCurrent().toString()));
    try
    {
        runCollection(trigger, result, handle, mp);
        return 0;
    }
    catch (const base::Exception& e)
    {
        const String message = Format("File Collection Failed.  Error = %1\n", e).toString();
        error(logger, message);
        result.setProperty("ErrorMessage", wbem::CIMValue(message));
        // Has its own try so that a failed post is just logged and the original error stays in the
        // result.
        try
        {
            SMSInterfaceMP::sendSMSStatusMessageFromMOF(
                Format("instance of CLIMSG_FILECOLL_ERROR_COLLECTIONFAILURE {  "
                       "InventoryActionID=\"%1\";};",
                       escapeTextForMof(FileCollectionActionID))
                    .toString(),
                handle, STATUS_NS, mp, {});
        }
        catch (const base::Exception& e2)
        {
            error(logger, Format("Failed to post file collection failure status message: %1", e2));
        }
        return 1;
    }
    catch (const std::exception&)
    {
        // Takes exceptions outside base::Exception, such as std::bad_alloc. They get a fixed text,
        // and no status message is sent for them.
        error(logger, "File Collection Failed.  Generic (...) exception occurred.");
        result.setProperty("ErrorMessage", wbem::CIMValue(String("Generic exception occurred.")));
        return 1;
    }
}

}  // namespace OrvaneKovo
