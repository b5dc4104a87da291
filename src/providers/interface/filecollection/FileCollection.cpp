// KovoSMSInterface::doFileCollection, the file collection action, with the
// guard of its temporary copies and the judgement of the upload; its steps
// are in FileCollectionMessages.cpp (trigger, report, status messages),
// FileCollectionCache.cpp (cache and work folder), FileCollectionRules.cpp
// and FileCollectionResult.cpp (FileCollectionLog.h).
//
// One call is one cycle: read the FileCollectionMessage trigger, check that
// the site enables collection, prepare the work folder, load the cache,
// search with the policy's OrvaneKovo_FileCollectionFilteringRule rules, post
// the report and the copies of the files found new or changed to the
// management point, write the cache once the management point has taken the
// upload, report aborted rules as status messages and fill the result.
// A second call while one runs fails (ErrorMessage, naming the file the run
// copies, after waiting at most the bound of one read while it copies one)
// and changes nothing: the work folder and the cache belong to
// one run at a time. A run
// whose call was abandoned gives its turn up (RunTurn below).
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "KovoSMSInterface.h"
#include "base/Clock.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/ThreadImpl.h"
#include "client-common/OrvaneMPOperations.h"
#include "client-common/OrvaneSMSStatusMessage.h"
#include "client-common/PolicyQuery.h"
#include "detail/BoundedReader.h"
#include "detail/ManagementPoint.h"
#include "filecollection/FileCollectFilter.h"
#include "filecollection/FileCollectionCache.h"
#include "filecollection/FileCollectionLog.h"
#include "filecollection/FileCollectionMessages.h"
#include "filecollection/FileCollectionResult.h"
#include "filecollection/FileCollectionRules.h"
#include "http/HTTPResponse.h"
#include "text/TextConversions.h"
#include "text/TextEncodings.h"
#include "tovikcommon/TempFile.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMException.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/XMLPrettyPrint.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;

namespace filecollection::detail
{
namespace
{
// The site enables file collection with the software inventory action's
// policy: the collection rules come with the software inventory agent's.
const char* const ENABLING_ACTION_ID = "{00000000-0000-0000-0000-000000000002}";

String workDir() { return base::fixedPath(FILE_COLLECTION_WORK_DIR); }

// Removes the temporary copy of every matched file when the run ends, by
// return or by exception.
class TempFileDeleter
{
public:
    explicit TempFileDeleter(const FileDetailsArray& files) : m_files(files) {}
    TempFileDeleter(const TempFileDeleter&) = delete;
    TempFileDeleter& operator=(const TempFileDeleter&) = delete;
    ~TempFileDeleter()
    {
        const base::Logger logger(CATEGORY);
        for (const FileDetails& f : m_files)
        {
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
        wbem::CIMObjectPath path("InventoryAction", "kovo/policy");
        path.setKeyValue("InventoryActionID", wbem::CIMValue(String(ENABLING_ACTION_ID)));
        (void)getPolicyInstance(handle, path);
    }
    catch (const wbem::CIMException&)
    {
        BASE_THROW(FCException, "File collection is disabled.");
    }
    const String dir = workDir();
    prepareWorkDir(dir);
    if (!skipName.empty())
    {
        if (skipName.indexOf('/') != String::npos || skipName == "." || skipName == "..")
        {
            BASE_THROW(
                FCException,
                Format("Failed to create: %1/%2: not a file name", dir, skipName).toString());
        }
        base::File marker = base::FileSystem::createFile(dir + "/" + skipName);
        if (!marker)
        {
            BASE_THROW_ERRNO_MSG(FCException,
                                 Format("Failed to create: %1/%2", dir, skipName).toString());
        }
        base::FileSystem::close(marker);
    }
    wbem::CIMInstanceArray loaded;
    if (loadAllCacheInstances(handle, loaded) == 0)
    {
        collectionType = "Full";
        debug(logger, "First time file collection report run.. running full report.");
    }
    debug(logger, Format("%1 File Collection Report Type", collectionType));
    CacheMap cache;
    if (collectionType == "Delta")
    {
        loadCacheMap(loaded, cache);
    }
    FileMatchRules rules;
    FileDetailsArray matched;
    FileDetailsArray rejected;
    FileDetailsArray unchanged;
    base::Array<RefusedRule> refused;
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
        if (f.totalMatchedRules() > 0)
        {
            reported.push_back(f);
        }
    }
    debug(logger, Format("File collection matched %1 files, with %2 for non-aborted rules.",
                         matched.size(), reported.size()));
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
            addCollectedFileNode(f, i++, body);
            wbem::CIMInstance inst(FileCollectionCacheClass);
            const auto cached = cache.find(f.getFullFilePath());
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
        bytes.reserve((units.size() + 1) * 2);
        for (base::UInt16 u : units)
        {
            bytes += static_cast<char>(u & 0xFF);
            bytes += static_cast<char>(u >> 8);
        }
        bytes.append(2, '\0');  // the UTF-16 NUL that ends the report
        TOVIKNS2::TempFile reportFile;
        debug(logger, "Writing file collection report to temp file.");
        if (base::FileSystem::write(reportFile.getFile(), bytes.data(), bytes.size()) !=
            static_cast<ssize_t>(bytes.size()))
        {
            BASE_THROW_ERRNO_MSG(FCException, "Failed to write the file collection report");
        }
        base::FileSystem::close(reportFile.getFile());
        debug(logger, Format("Wrote output data to: %1", reportFile.getName()));
        uploads.insert(uploads.begin(), {reportFile.getName(), bytes.size()});
        // The report and the work folder's copies are this run's own files:
        // sent as they are, not copied once more.
        // A run whose call was abandoned sends nothing and writes no cache
        // (its turn may be another run's by now).
        base::ThreadImpl::testCancel();
        TOVIKNS2::HTTP::Response response =
            postFileCollDataToMP(handle, fileColl, uploads, mp, E_PRIVATE_COPIES);
        judgeReply(response, logger);
        base::ThreadImpl::testCancel();
        saveCacheInstances(handle, writes, cache);
    }
    base::ThreadImpl::testCancel();
    ReportAbortedRules(result, handle, rules, mp);
    setOutputDetail(result, reported, unchanged, rejected, rules, refused);
}
}  // namespace
}  // namespace filecollection::detail

namespace
{
using filecollection::detail::CATEGORY;
using filecollection::detail::debug;
using filecollection::detail::error;
using filecollection::detail::FileCollectionActionID;
using filecollection::detail::runCollection;
using filecollection::detail::STATUS_NS;

const char* const RESULT_CLASS = "Orvane_FileCollectionFinished";

// One run at a time in the process, whoever calls. A call that finds the
// turn held by a run that copies a file, or goes on after it gave one up,
// waits for it (cancellable) at most the bound of one read of a file system
// and 3 s: each read of the copy is bounded so, so a run that holds the
// turn longer is refused naming the file it copies (or gave up); a call
// that finds the run elsewhere is refused at once. A run whose call was
// abandoned (its client went: the object manager cancels it) gives its turn
// up at its next cancellation point; one that cannot take the cancel (a
// thread held in a file system that does not answer) has its turn taken by
// the next call, and never gets to the upload or the cache after that (it
// is cancelled: it ends at the next check). The work folder is emptied by
// the run that takes over; the old run's copies are its own files.
class RunTurn
{
public:
    RunTurn()
    {
        // The holder's read under way ends within the bound; the rest of its
        // run without that file takes a moment more.
        const auto until = base::systemClock().monotonic() + BoundedReader::configuredLimit() +
                           std::chrono::seconds(3);
        std::unique_lock<std::mutex> lock(s_mutex);
        // Waited for only while the run copies a file (each of its reads
        // bounded) or goes on after it gave one up; a run elsewhere (its
        // upload) refuses the call at once.
        bool copying = false;
        while (s_owner != 0 && !(s_ownerCancelled != nullptr && s_ownerCancelled->load()))
        {
            const auto now = base::systemClock().monotonic();
            copying = copying || !copyInProgress().path.empty() || !copyGivenUp().path.empty();
            if (now >= until || !copying)
            {
                const CopyInProgress copy = copyInProgress();
                const CopyInProgress givenUp = copyGivenUp();
                const auto seconds = [now](const CopyInProgress& c)
                { return std::chrono::duration_cast<std::chrono::seconds>(now - c.since).count(); };
                m_why = !copy.path.empty()
                            ? Format(
                                  "Another file collection is running: it has copied \"%1\" "
                                  "for %2 s (a file system that does not answer).",
                                  copy.path, seconds(copy))
                                  .toString()
                        : !givenUp.path.empty()
                            ? Format(
                                  "Another file collection is running: it gave \"%1\" up %2 s "
                                  "ago (its read did not answer) and goes on without it.",
                                  givenUp.path, seconds(givenUp))
                                  .toString()
                            : String("Another file collection is running.");
                return;  // another run has the turn
            }
            s_free.wait_until(lock, std::min(until, now + std::chrono::milliseconds(100)));
            lock.unlock();
            base::ThreadImpl::testCancel();
            lock.lock();
        }
        if (s_owner != 0)
        {
            error(base::Logger(CATEGORY),
                  "The file collection whose call was abandoned has not "
                  "ended yet (it waits where no cancel reaches it); this "
                  "call runs in its place.");
        }
        m_mine = ++s_last;
        s_owner = m_mine;
        forgetCopyGivenUp();
        s_ownerCancelled = base::ThreadImpl::cancelFlag();
    }
    ~RunTurn()
    {
        const std::lock_guard<std::mutex> lock(s_mutex);
        if (m_mine != 0 && s_owner == m_mine)
        {
            s_owner = 0;
            s_ownerCancelled = nullptr;
            s_free.notify_all();
        }
    }
    RunTurn(const RunTurn&) = delete;
    RunTurn& operator=(const RunTurn&) = delete;
    bool held() const { return m_mine != 0; }
    // Why the turn was not had.
    const String& why() const { return m_why; }

private:
    static std::mutex s_mutex;
    static std::condition_variable s_free;
    static base::UInt64 s_owner;  // 0: no run has the turn
    static base::UInt64 s_last;
    // The owner's cancel flag: read only while the owner holds the turn
    // (its thread runs then).
    static const std::atomic<bool>* s_ownerCancelled;
    base::UInt64 m_mine = 0;
    String m_why;
};
std::mutex RunTurn::s_mutex;
std::condition_variable RunTurn::s_free;
base::UInt64 RunTurn::s_owner = 0;
base::UInt64 RunTurn::s_last = 0;
const std::atomic<bool>* RunTurn::s_ownerCancelled = nullptr;
}  // namespace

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
    result.syncWithClass(cls);
    result.setClassName(RESULT_CLASS);
    const RunTurn turn;
    if (!turn.held())
    {
        const String message = "File Collection Failed.  " + turn.why() + "\n";
        error(logger, message);
        result.setProperty("ErrorMessage", wbem::CIMValue(message));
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
        try
        {
            detail::sendSMSStatusMessageFromMOF(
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
        error(logger, "File Collection Failed.  Generic (...) exception occurred.");
        result.setProperty("ErrorMessage", wbem::CIMValue(String("Generic exception occurred.")));
        return 1;
    }
}

}  // namespace OrvaneKovo
