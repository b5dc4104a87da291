// The file search: filter base, file record, search rule, directory walk and
// file locator (FileSearch.h).
#include "FileSearch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "FoundFiles.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/SortedVectorSet.h"
#include "base/ThreadImpl.h"
#include "base/UTF8Utils.h"
#include "client-common/KovoConfig.h"
#include "hardware/PartitionTypes.h"
#include "hardware/StorageMounts.h"
#include "text/OrvaneTextOperations.h"
#include "tovikcommon/FileAccess.h"
#include "tovikcommon/FileOperations.h"
#include "tovikcommon/FileUtils.h"
#include "tovikcommon/PrivilegedFileSystem.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;

namespace
{
const char* const LOCATOR_CATEGORY = "wex.filelocator";
const char* const RULE_CATEGORY = "wex.hardware.filematch";
const char* const DETAILS_CATEGORY = "wex.inventory.filedetails";
const char* const COLLECTION_CATEGORY = "wex.filecollection";

// One trailing "/" dropped ("/" itself gives "").
std::string_view dropOneSlash(std::string_view text)
{
    return !text.empty() && text.back() == '/' ? text.substr(0, text.size() - 1) : text;
}

// Whether two folder texts name one folder, one trailing "/" of each ignored.
bool sameFolder(std::string_view a, std::string_view b)
{
    return dropOneSlash(a) == dropOneSlash(b);
}

// pathIsWithin without a copy of either text.
bool within(std::string_view path, std::string_view root)
{
    const std::string_view r = dropOneSlash(root);
    const std::string_view p = dropOneSlash(path);
    if (r.empty())
    {
        return true;  // the root folder holds everything
    }
    if (p.compare(0, r.size(), r) != 0)
    {
        return false;
    }
    return p.size() == r.size() || p[r.size()] == '/';
}

}  // namespace

String joinPath(const String& dir, const String& name)
{
    String full = dir;
    full += "/";
    full += name;
    return full.indexOf("//") == String::npos ? full
                                              : TOVIKNS2::removeRedundantSeparators(full, '/');
}

bool pathIsWithin(const String& path, const String& root)
{
    return within(path.view(), root.view());
}

base::FileSystem::FileInformation statusOfListed(const String& path,
                                                 base::FileSystem::FileInformation::EFileType type)
{
    base::FileSystem::FileInformation info = TOVIKNS2::FileUtils::statFileOrSymlinkPrivileged(path);
    if (info.type != type)
    {
        BASE_THROW(base::FileSystemException,
                   Format("\"%1\" changed its type after it was listed", path).toString());
    }
    return info;
}

// --- FileFilter --------------------------------------------------------------

FileFilter::MatchedInfo FileFilter::doesItPass(FileDetails&) const { return MatchedInfo(); }
FileFilter::MatchedInfo FileFilter::doesDirPass(const FileDetails&) const { return MatchedInfo(); }
bool FileFilter::commitIt(FileDetails&) { return true; }

FileFilter::MatchedInfo FileFilter::skipFileVerdict(const FileDetails& dir, const String& skipName,
                                                    const base::Logger& logger, const char* prefix)
{
    MatchedInfo info;
    if (skipName.empty())
    {
        BASE_LOG_DEBUG(logger, Format("%1SkipDir name is empty.  Directory passed.", prefix));
        info.outcome = E_MATCHED;
        return info;
    }
    const String& folder = dir.getFileDir();
    const auto located = [&](const String& name)
    {
        BASE_LOG_DEBUG(logger, Format("%1%2 was located in %3.  Directory skipped.", prefix,
                                      skipName, joinPath(folder, name)));
        return info;
    };
    // Every folder holds "." and "..".
    for (const char* dots : {".", ".."})
    {
        if (skipName.equalsIgnoreCase(dots))
        {
            return located(String(dots));
        }
    }
    // The walk's own listing of the folder when it has read one: the folder
    // it searches is the one judged, and it is not listed a second time.
    if (const FolderListing* listed = dir.listing())
    {
        BASE_LOG_DEBUG(logger,
                       Format("%1Searching for skip file \"%2\" in %3", prefix, skipName, folder));
        for (const TOVIKNS2::FileOperations::DirectoryEntry& entry : *listed)
        {
            if (entry.name.equalsIgnoreCase(skipName))
            {
                return located(entry.name);
            }
        }
        info.outcome = E_MATCHED;
        return info;
    }
    base::StringArray names;
    if (!TOVIKNS2::FileOperations::getDirectoryContentsPrivileged(folder, names))
    {
        BASE_LOG_INFO(logger,
                      Format("%1\"%2\" was not readable. Directory skipped.", prefix, folder));
        return info;
    }
    BASE_LOG_DEBUG(logger,
                   Format("%1Searching for skip file \"%2\" in %3", prefix, skipName, folder));
    for (const String& name : names)
    {
        if (name.equalsIgnoreCase(skipName))
        {
            return located(name);
        }
    }
    info.outcome = E_MATCHED;
    return info;
}

// --- FileDetails -------------------------------------------------------------

FileDetails::FileDetails(const String& dir, const String& name)
    : FileDetails(dir, name, TOVIKNS2::FileUtils::statFileOrSymlinkPrivileged(joinPath(dir, name)))
{
    static const base::Logger logger(DETAILS_CATEGORY);
    BASE_LOG_DEBUG2(logger,
                    Format("FileCollection: Nabbed details for file \"%1\" --> "
                           "type=%2, size=%3",
                           m_fullFilePath, static_cast<int>(m_fileInfo.type), m_fileInfo.size));
}

FileDetails::FileDetails(const String& dir, const String& name,
                         const base::FileSystem::FileInformation& info, bool complete)
    : FileDetails(std::make_shared<const String>(dir), name, info, complete)
{
}

FileDetails::FileDetails(std::shared_ptr<const String> dir, const String& name,
                         const base::FileSystem::FileInformation& info, bool complete)
    : m_fileDir(std::move(dir)),
      m_fileName(name),
      m_fullFilePath(joinPath(*m_fileDir, name)),
      m_fileInfo(info),
      m_complete(complete)
{
}

const base::FileSystem::FileInformation& FileDetails::status() const
{
    if (!m_complete)
    {
        m_fileInfo = statusOfListed(m_fullFilePath, m_fileInfo.type);
        m_complete = true;
    }
    return m_fileInfo;
}

bool FileDetails::commitByMatchedRule(FileMatchRule& rule)
{
    if (!rule.commitMatch(*this))
    {
        return false;
    }
    if (m_matchedRuleIds.empty())
    {
        // The rule's own list: the records one rule took share it (the
        // list is copied when a second rule is added or one taken away).
        m_matchedRuleIds = rule.idList();
    }
    else
    {
        m_matchedRuleIds.push_back(rule.getId());
    }
    return true;
}

void FileDetails::rollbackByMatchedRule(const FileMatchRule& rule)
{
    for (auto it = m_matchedRuleIds.begin(); it != m_matchedRuleIds.end(); ++it)
    {
        if (*it == rule.getId())
        {
            m_matchedRuleIds.erase(it);
            return;
        }
    }
}

bool FileDetails::makeTempCopy()
{
    if (!m_tmpFilePath.empty())
    {
        return false;
    }
    const base::Logger logger(COLLECTION_CATEGORY);
    if (!isRegularFile())
    {
        // Links and special files are never copied: what the copy would
        // read is not what was examined.
        m_reason = "not a regular file";
        BASE_LOG_DEBUG(logger, Format("FileCollection: ERROR: Matched file is not a regular "
                                      "file: \"%1\"",
                                      m_fullFilePath));
        return false;
    }
    base::AutoDescriptor in =
        TOVIKNS2::openFilePrivileged(m_fullFilePath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (in.get() < 0)
    {
        m_reason = Format("the file could not be opened: %1", std::strerror(errno)).toString();
        BASE_LOG_DEBUG(logger, Format("FileCollection: ERROR: Matched file could not be opened: "
                                      "\"%1\"",
                                      m_fullFilePath));
        return false;
    }
    struct stat st;
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<base::UInt64>(st.st_dev) != status().device ||
        static_cast<base::UInt64>(st.st_ino) != status().inode)
    {
        m_reason = "the file was replaced after it was examined";
        BASE_LOG_ERROR(logger, Format("FileCollection: Matched file \"%1\" was replaced between "
                                      "examining and copying it; not copied.",
                                      m_fullFilePath));
        return false;
    }
    String tmpName;
    base::File out;
    try
    {
        out = base::FileSystem::createTempFile(tmpName, base::fixedPath(FILE_COLLECTION_WORK_DIR));
    }
    catch (const base::FileSystemException& e)
    {
        m_reason = "no temporary copy could be made";
        BASE_LOG_ERROR(logger, Format("FileCollection: Error: Creating Temp File %1 for File %2 "
                                      "(%3)",
                                      tmpName, m_fullFilePath, e.getMessage()));
        return false;
    }
    BASE_LOG_DEBUG(logger, Format("FileCollection: FileDetails::makeTempCopy copying %1 to %2",
                                  m_fullFilePath, tmpName));
    char buffer[4096] = {};
    base::UInt64 copied = 0;
    const base::UInt64 target = status().size;
    do
    {
        const std::size_t want =
            static_cast<std::size_t>(std::min<base::UInt64>(target - copied, sizeof buffer));
        const ssize_t n = base::FileSystem::read(in.get(), buffer, want);
        if (n == 0)
        {
            m_fileInfo.size = copied;
            break;
        }
        if (n < 0)
        {
            const int err = errno;
            BASE_LOG_ERROR(logger, Format("FileCollection: Failed reading file \"%1\" :%2:%3",
                                          m_fullFilePath, err, std::strerror(err)));
            base::FileSystem::close(out);
            (void)base::FileSystem::removeFile(tmpName);
            m_reason = Format("the file could not be read: %1", std::strerror(err)).toString();
            return false;
        }
        copied += static_cast<base::UInt64>(n);
        if (base::FileSystem::write(out, buffer, static_cast<std::size_t>(n)) != n)
        {
            const int err = errno;
            BASE_LOG_ERROR(logger, Format("FileCollection: Failed writing to temp file \"%1\" "
                                          ":%2:%3",
                                          tmpName, err, std::strerror(err)));
            base::FileSystem::close(out);
            (void)base::FileSystem::removeFile(tmpName);
            m_reason = "the temporary copy could not be written";
            return false;
        }
    } while (copied < target);
    if (base::FileSystem::close(out) != 0)
    {
        (void)base::FileSystem::removeFile(tmpName);
        m_reason = "the temporary copy could not be written";
        return false;
    }
    m_tmpFilePath = tmpName;
    return true;
}

// --- FileMatchRule -----------------------------------------------------------

namespace
{
TOVIKNS2::Wildcard::ELetterCase letterCaseOf(
    TOVIKNS2::RegularExpression::CompilationOptions options)
{
    using RE = TOVIKNS2::RegularExpression;
    if ((options & ~RE::E_CASE_INSENSITIVE) != 0)
    {
        BASE_THROW(TOVIKNS2::WildcardException,
                   Format("a file name wildcard is matched with or without letter case only "
                          "(options %1)",
                          options)
                       .toString());
    }
    return (options & RE::E_CASE_INSENSITIVE) != 0 ? TOVIKNS2::Wildcard::E_IGNORE_CASE
                                                   : TOVIKNS2::Wildcard::E_MATCH_CASE;
}
}  // namespace

FileMatchRule::FileMatchRule(const String& id, const String& expression,
                             TOVIKNS2::RegularExpression::CompilationOptions options,
                             const String& searchRoot, int searchSubs, int matchType,
                             FileFilterRef filter)
    : m_rule(std::make_shared<const Definition>(Definition{
          id, base::StringArray{id}, TOVIKNS2::Wildcard(expression, letterCaseOf(options)),
          std::move(filter), searchRoot, searchSubs, matchType}))
{
    static const base::Logger logger(RULE_CATEGORY);
    BASE_LOG_DEBUG(logger, Format("FileMatchRule:constructor match expr: %1, searchRoot %2",
                                  expression, searchRoot));
}

bool FileMatchRule::locationWants(std::string_view folder) const
{
    return (canSearchSubDirs() && within(folder, m_rule->searchRoot.view())) ||
           within(m_rule->searchRoot.view(), folder);
}

bool FileMatchRule::checkDir(const FileDetails& dir) const
{
    static const base::Logger logger(RULE_CATEGORY);
    const String& p = dir.getFullFilePath();
    if (!locationWants(p.view()))
    {
        return false;
    }
    FileDetails folder(p, String(), dir.getFileInfo());
    folder.setListing(dir.listing());
    return checkFolder(folder, logger.isDebugEnabled());
}

bool FileMatchRule::checkFolder(const FileDetails& folder, bool logDebug) const
{
    static const base::Logger logger(RULE_CATEGORY);
    const String& p = folder.getFileDir();
    const String& root = m_rule->searchRoot;
    if (canSearchSubDirs() && within(p.view(), root.view()))
    {
        if (logDebug)
        {
            BASE_LOG_DEBUG(logger, Format("FileMatchRule::checkDir: Candidate Dir %1 starts with "
                                          "the search root %2 and m_searchSubs is recursive, so "
                                          "it was accepted.",
                                          p, root));
        }
    }
    else if (within(root.view(), p.view()))
    {
        if (logDebug)
        {
            BASE_LOG_DEBUG(logger, Format("FileMatchRule::checkDir: Search root: %1 starts with "
                                          "candidate dir %2 so it was accepted.",
                                          root, p));
        }
    }
    else
    {
        return false;
    }
    if (!m_rule->filter)
    {
        return true;
    }
    if (m_rule->filter->doesDirPass(folder).outcome == FileFilter::E_NO_MATCH)
    {
        if (logDebug)
        {
            BASE_LOG_DEBUG(logger, Format("FileMatchRule::checkDir: Dir: %1, did not pass the "
                                          "directory filter",
                                          p));
        }
        return false;
    }
    return true;
}

FileFilter::MatchedInfo FileMatchRule::checkFile(FileDetails& file) const
{
    static const base::Logger logger(RULE_CATEGORY);
    return checkFile(file, logger.isDebugEnabled());
}

FileFilter::MatchedInfo FileMatchRule::checkFile(FileDetails& file, bool logDebug) const
{
    static const base::Logger logger(RULE_CATEGORY);
    const Definition& rule = *m_rule;
    FileFilter::MatchedInfo result;
    const String& p = file.getFullFilePath();
    const bool inPlace = (canSearchSubDirs() && within(p.view(), rule.searchRoot.view())) ||
                         sameFolder(file.getFileDir().view(), rule.searchRoot.view());
    if (!inPlace)
    {
        if (logDebug)
        {
            BASE_LOG_DEBUG(logger,
                           Format("FileMatchRule::checkFile: %1 was rejected by checkFile()", p));
        }
        return result;
    }
    if (!nameMatches(file.getFileName().view()))
    {
        if (logDebug)
        {
            BASE_LOG_DEBUG(logger, Format("FileMatchRule::checkFile: \"%1\" did not match the "
                                          "match string: %2.",
                                          p, rule.wildcard.pattern()));
        }
        return result;
    }
    if (logDebug)
    {
        BASE_LOG_DEBUG(
            logger, Format("FileMatchRule::checkFile: %1 matches %2", p, rule.wildcard.pattern()));
    }
    bool typeOk = false;
    switch (rule.matchType)
    {
        case E_FILE:
            typeOk = file.isRegularFile();
            break;
        case E_DIRECTORY:
            typeOk = file.isDirectory();
            break;
        case E_FILE_OR_DIRECTORY:
            typeOk = !file.isSpecialFile();
            break;
        default:
            break;
    }
    if (!typeOk)
    {
        if (logDebug)
        {
            BASE_LOG_DEBUG(logger, Format("FileMatchRule::checkFile: \"%1\" does not match the "
                                          "required type (%2)",
                                          p, rule.matchType));
        }
        return result;
    }
    if (!rule.filter)
    {
        if (logDebug)
        {
            BASE_LOG_DEBUG(logger, Format("FileMatchRule::checkFile: \"%1\" had no filter and is "
                                          "accepted.",
                                          p));
        }
        result.outcome = FileFilter::E_MATCHED;
        return result;
    }
    result = rule.filter->doesItPass(file);
    if (logDebug)
    {
        BASE_LOG_DEBUG(logger, Format(result.outcome == FileFilter::E_MATCHED
                                          ? "FileMatchRule::checkFile: \"%1\" passed the filter "
                                            "and is accepted."
                                          : "FileMatchRule::checkFile: \"%1\" did not pass the "
                                            "filter and is rejected.",
                                      p));
    }
    file.m_expression = rule.wildcard.pattern();
    return result;
}

void FileMatchRule::Abort(const String& reason, const FileFilter::MatchedInfo& info)
{
    m_abortReason = reason;
    m_matchedInfo.detail = info.detail;
    m_matchedInfo.outcome = FileFilter::E_ABORTED;
}

bool FileMatchRule::commitMatch(FileDetails& file)
{
    if (m_rule->filter && !m_rule->filter->commitIt(file))
    {
        return false;
    }
    if (!IsAborted())
    {
        m_matchedInfo.outcome = FileFilter::E_MATCHED;
    }
    return true;
}

FileMatchRules filterMatchingRules(const FileMatchRules& rules, FileFilter::MatchOutcome outcome)
{
    FileMatchRules out;
    for (const FileMatchRule& r : rules)
    {
        if (r.matchedInfo().outcome == outcome)
        {
            out.push_back(r);
        }
    }
    return out;
}

FileMatchRules getMatchedRules(const FileMatchRules& rules)
{
    return filterMatchingRules(rules, FileFilter::E_MATCHED);
}

FileMatchRules getAbortedRules(const FileMatchRules& rules)
{
    return filterMatchingRules(rules, FileFilter::E_ABORTED);
}

void removeDublicateNodes(FileDetailsArray& records)
{
    // The records by the hash of their path: only records of one hash can
    // share a path, and those are compared.
    const std::size_t count = records.size();
    std::vector<std::pair<std::size_t, std::size_t>> byHash;  // hash, index
    byHash.reserve(count);
    const FileDetailsArray& all = records;
    for (std::size_t i = 0; i < count; ++i)
    {
        byHash.emplace_back(std::hash<String>()(all[i].getFullFilePath()), i);
    }
    std::sort(byHash.begin(), byHash.end());
    std::vector<std::size_t> keeperOf(count);  // the index of the first record of its path
    for (std::size_t i = 0; i < count; ++i)
    {
        keeperOf[i] = i;
    }
    bool any = false;
    for (std::size_t g = 0; g < byHash.size();)
    {
        std::size_t end = g + 1;
        while (end < byHash.size() && byHash[end].first == byHash[g].first) ++end;
        for (std::size_t i = g + 1; i < end; ++i)
        {
            for (std::size_t j = g; j < i; ++j)
            {
                const std::size_t earlier = byHash[j].second;
                if (keeperOf[earlier] == earlier &&
                    all[earlier].getFullFilePath() == all[byHash[i].second].getFullFilePath())
                {
                    keeperOf[byHash[i].second] = earlier;  // byHash[j] comes first by index
                    any = true;
                    break;
                }
            }
        }
        g = end;
    }
    if (!any)
    {
        return;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        FileDetails& r = records[i];
        if (keeperOf[i] != i)
        {
            const String& keeperCopy = all[keeperOf[i]].getTmpFilePath();
            if (!r.getTmpFilePath().empty() && r.getTmpFilePath() != keeperCopy)
            {
                // A copy of its own that nothing will upload or remove later.
                (void)base::FileSystem::removeFile(r.getTmpFilePath());
            }
            continue;
        }
        if (kept != i)
        {
            records[kept] = std::move(r);
        }
        ++kept;
    }
    records.resize(kept, FileDetails(String(), String(), base::FileSystem::FileInformation()));
}

// --- The walk ----------------------------------------------------------------

namespace
{
struct StartPoint
{
    String path;
    bool recursive = false;
};
using FilePathContainer = std::set<String>;
using FolderId = std::pair<base::UInt64, base::UInt64>;

// What one search shares across its start points and levels.
// The folders whose listing was given up and has not answered yet, by path.
// A static of the plug-in, destroyed when it is unloaded (a listing thread
// still out then waits in its file system call, whose answer can no longer
// reach anything: the plug-in's code goes with it either way).
struct StuckFolders
{
    std::mutex mutex;
    std::set<std::string> paths;  // guarded by mutex
};

StuckFolders& stuckFolders()
{
    static StuckFolders stuck;
    return stuck;
}

// Opens and lists folders on a thread of its own, each listing waited for
// at most a time limit: a file system that stops answering (a network
// server gone away) costs the walk that folder, not the walk. A listing
// given up leaves its thread to end by itself (the next listing gets a new
// one); until it has, its folder is not asked again, by any walk.
class BoundedFolderLister
{
public:
    enum Outcome
    {
        E_LISTED,
        E_FAILED,     // it cannot be opened or read (errno of the open or read)
        E_TIMED_OUT,  // no answer within the limit: given up now
        E_STUCK       // an earlier listing of it has not answered yet
    };

    explicit BoundedFolderLister(std::chrono::milliseconds limit) : m_limit(limit) {}
    ~BoundedFolderLister() { retire(false); }
    BoundedFolderLister(const BoundedFolderLister&) = delete;
    BoundedFolderLister& operator=(const BoundedFolderLister&) = delete;

    // The folder name inside parentFd (never through a link) when parentFd
    // is 0 or more, else the folder path (openDirectoryPrivileged), opened
    // into fd and listed into entries. A stop request of the calling thread
    // (testCancel) ends the wait and throws.
    Outcome list(int parentFd, const String& name, const String& path, base::AutoDescriptor& fd,
                 FolderListing& entries)
    {
        const std::string& key = path.toStdString();
        {
            StuckFolders& stuck = stuckFolders();
            const std::lock_guard<std::mutex> lock(stuck.mutex);
            if (stuck.paths.count(key) != 0) return E_STUCK;
        }
        base::AutoDescriptor parent;
        if (parentFd >= 0)
        {
            // Its own descriptor: the walk may close the parent's meanwhile.
            parent = base::AutoDescriptor(::fcntl(parentFd, F_DUPFD_CLOEXEC, 0));
            if (!parent) return E_FAILED;
        }
        if (!m_job && !startThread())
        {
            // No thread to be had: listed here, unbounded.
            return runListing(parent.get(), name, path, fd, entries) ? E_LISTED : E_FAILED;
        }
        const std::shared_ptr<Job> job = m_job;
        std::unique_lock<std::mutex> lock(job->mutex);
        job->parent = std::move(parent);
        job->name = name;
        job->path = path;
        job->key = key;
        std::swap(job->entries, entries);  // its storage is reused
        job->pending = true;
        job->done = false;
        job->wake.notify_all();
        const auto until = std::chrono::steady_clock::now() + m_limit;
        while (!job->done)
        {
            if (job->wake.wait_until(lock, std::min(until, std::chrono::steady_clock::now() +
                                                               std::chrono::milliseconds(100))) ==
                    std::cv_status::timeout &&
                !job->done)
            {
                const bool late = std::chrono::steady_clock::now() >= until;
                bool cancelled = false;
                if (!late)
                {
                    lock.unlock();
                    try
                    {
                        base::ThreadImpl::testCancel();
                    }
                    catch (...)
                    {
                        cancelled = true;
                    }
                    lock.lock();
                    if (job->done) break;
                }
                if (late || cancelled)
                {
                    lock.unlock();
                    retire(true);
                    if (cancelled) base::ThreadImpl::testCancel();
                    return E_TIMED_OUT;
                }
            }
        }
        const bool ok = job->ok;
        const int error = job->error;
        fd = std::move(job->fd);
        std::swap(job->entries, entries);
        lock.unlock();
        errno = error;
        return ok ? E_LISTED : E_FAILED;
    }

private:
    struct Job
    {
        std::mutex mutex;
        std::condition_variable wake;
        bool pending = false;    // a request waits for the thread
        bool done = false;       // its answer is there
        bool leave = false;      // the thread ends after its current request
        bool abandoned = false;  // the walk gave the current request up
        base::AutoDescriptor parent;
        String name;
        String path;
        std::string key;
        base::AutoDescriptor fd;
        FolderListing entries;
        bool ok = false;
        int error = 0;
    };

    static bool runListing(int parentFd, const String& name, const String& path,
                           base::AutoDescriptor& fd, FolderListing& entries)
    {
        fd = parentFd >= 0 ? TOVIKNS2::FileOperations::openSubdirectory(parentFd, name)
                           : TOVIKNS2::FileOperations::openDirectoryPrivileged(path);
        return fd && TOVIKNS2::FileOperations::readDirectory(fd.get(), entries, false);
    }

    static void serve(const std::shared_ptr<Job>& job)
    {
        std::unique_lock<std::mutex> lock(job->mutex);
        for (;;)
        {
            job->wake.wait(lock, [&] { return job->pending || job->leave; });
            if (!job->pending) return;
            job->pending = false;
            base::AutoDescriptor parent = std::move(job->parent);
            const String name = job->name;
            const String path = job->path;
            FolderListing entries;
            std::swap(entries, job->entries);
            lock.unlock();
            base::AutoDescriptor fd;
            const bool ok = runListing(parent.get(), name, path, fd, entries);
            const int error = errno;
            parent.reset();
            lock.lock();
            if (job->abandoned)
            {
                // Answered at last: its folder may be asked again.
                StuckFolders& stuck = stuckFolders();
                const std::lock_guard<std::mutex> stuckLock(stuck.mutex);
                stuck.paths.erase(job->key);
                return;
            }
            job->fd = std::move(fd);
            std::swap(job->entries, entries);
            job->ok = ok;
            job->error = error;
            job->done = true;
            job->wake.notify_all();
        }
    }

    bool startThread()
    {
        auto job = std::make_shared<Job>();
        try
        {
            std::thread([job] { serve(job); }).detach();
        }
        catch (const std::system_error&)
        {
            return false;
        }
        m_job = job;
        return true;
    }

    // Lets the thread go: after its current request when abandoning it
    // (its folder is among the stuck ones until it answers), else at once.
    void retire(bool abandon)
    {
        if (!m_job) return;
        {
            const std::lock_guard<std::mutex> lock(m_job->mutex);
            if (abandon && !m_job->done)
            {
                m_job->abandoned = true;
                StuckFolders& stuck = stuckFolders();
                const std::lock_guard<std::mutex> stuckLock(stuck.mutex);
                stuck.paths.insert(m_job->key);
            }
            m_job->leave = true;
            m_job->wake.notify_all();
        }
        m_job.reset();
    }

    std::chrono::milliseconds m_limit;
    std::shared_ptr<Job> m_job;
};

// How long one folder listing of the walk may take (seconds).
inline constexpr const char* FOLDER_LISTING_TIMEOUT_KEY = "wexcm.folder_listing_timeout";
inline constexpr base::Int64 FOLDER_LISTING_TIMEOUT_SECONDS = 60;

struct Search
{
    base::Logger logger{LOCATOR_CATEGORY};
    FilePathContainer startPointPaths;
    FilePathContainer nonLocalMounts;
    FileDetailsArray* rejected = nullptr;
    FileDetailsArray* unchanged = nullptr;
    std::set<FolderId> onPath;  // folders of the current path: never entered again
    String topReal;             // the real path of the start point being walked
    // The listing of each level below a start point, reused from folder to
    // folder (a deque: the levels above keep theirs where they are).
    std::deque<FolderListing> listings;
    // The log levels, read once per search: a check costs more than the
    // test of most entries.
    bool debug = false;
    bool debug2 = false;
    bool ruleDebug = false;
    std::unique_ptr<BoundedFolderLister> lister;
};

// lists: the folder through the walk's bounded lister; false (logged) when
// it is given up or was given up earlier and has not answered since.
bool walkListsFolder(Search& s, int parentFd, const String& name, const String& path,
                     base::AutoDescriptor& fd, FolderListing& entries, bool& givenUp)
{
    givenUp = false;
    switch (s.lister->list(parentFd, name, path, fd, entries))
    {
        case BoundedFolderLister::E_LISTED:
            return true;
        case BoundedFolderLister::E_FAILED:
            return false;
        case BoundedFolderLister::E_TIMED_OUT:
            BASE_LOG_ERROR(s.logger,
                           Format("%1\"%2\" is skipped: its listing did not answer in time (a file "
                                  "system that stops answering); not asked again until it does.",
                                  "peruseDirectory: ", path));
            break;
        case BoundedFolderLister::E_STUCK:
            BASE_LOG_ERROR(s.logger, Format("%1\"%2\" is skipped: a listing of it given up "
                                            "earlier has not answered yet.",
                                            "peruseDirectory: ", path));
            break;
    }
    givenUp = true;
    fd.reset();
    entries.clear();
    return false;
}

const char* const WALK = "peruseDirectory: ";

// Where the walk puts what the rules took: a FileDetailsArray or FoundFiles.
class MatchedSink
{
public:
    MatchedSink() = default;
    MatchedSink(const MatchedSink&) = delete;
    MatchedSink& operator=(const MatchedSink&) = delete;
    virtual ~MatchedSink() = default;
    virtual void add(const FileDetails& record) = 0;
    // The rule's matches taken back (rollbackMatchedRule).
    virtual void takeBack(const FileMatchRule& rule, const Search& s) = 0;
    virtual void removeDuplicates() = 0;
};

// linkReal: the real path of a link's folder (the record is a link).
bool isInMounts(const FileDetails& record, const String& linkReal, const FilePathContainer& set)
{
    if (set.count(record.getFullFilePath()) != 0)
    {
        return true;
    }
    return record.isLink() && set.count(linkReal) != 0;
}

// Takes the rule's matches back: its id leaves every record; records that no
// rule holds any more leave the list, and their temporary copies go (unless
// another record still uploads the same copy).
void rollbackMatchedRule(FileDetailsArray& list, const FileMatchRule& rule, const Search& s)
{
    for (FileDetails& r : list)
    {
        r.rollbackByMatchedRule(rule);
    }
    std::set<String> stillUsed;
    FileDetailsArray kept;
    FileDetailsArray dropped;
    for (FileDetails& r : list)
    {
        if (r.totalMatchedRules() > 0)
        {
            stillUsed.insert(r.getTmpFilePath());
            kept.push_back(std::move(r));
        }
        else
        {
            dropped.push_back(std::move(r));
        }
    }
    for (const FileDetails& r : dropped)
    {
        BASE_LOG_DEBUG(s.logger, Format("%1\"%2\" is no longer matched: rule \"%3\" was aborted.",
                                        WALK, r.getFullFilePath(), rule.getId()));
        if (!r.getTmpFilePath().empty() && stillUsed.count(r.getTmpFilePath()) == 0)
        {
            if (!base::FileSystem::removeFile(r.getTmpFilePath()))
            {
                BASE_LOG_ERROR(s.logger, Format("%1Failed to remove temp file \"%2\" for \"%3\"",
                                                WALK, r.getTmpFilePath(), r.getFullFilePath()));
            }
        }
    }
    list = std::move(kept);
}

class ArraySink : public MatchedSink
{
public:
    explicit ArraySink(FileDetailsArray& list) : m_list(list) {}
    void add(const FileDetails& record) override { m_list.push_back(record); }
    void takeBack(const FileMatchRule& rule, const Search& s) override
    {
        rollbackMatchedRule(m_list, rule, s);
    }
    void removeDuplicates() override { removeDublicateNodes(m_list); }

private:
    FileDetailsArray& m_list;
};

class FoundSink : public MatchedSink
{
public:
    explicit FoundSink(FoundFiles& files) : m_files(files) {}
    void add(const FileDetails& record) override { m_files.add(record); }
    void takeBack(const FileMatchRule& rule, const Search& s) override
    {
        m_files.takeBack(rule, s.logger);
    }
    void removeDuplicates() override { m_files.removeDuplicates(); }

private:
    FoundFiles& m_files;
};

void updateMatchRuleStatus(FileMatchRule& target, const FileMatchRule& source)
{
    const FileFilter::MatchedInfo& info = source.matchedInfo();
    if (info.outcome == FileFilter::E_ABORTED)
    {
        target.Abort(source.AbortReason(), info);
    }
    else if (info.outcome != FileFilter::E_NO_MATCH && !target.IsAborted())
    {
        // An aborted rule stays aborted, whatever a copy of the same id did.
        target.setMatchInfo(info);
    }
}

// Every rule judges the record; the rules that take it are named in it.
// takeBackFrom: where an aborting rule's earlier matches are taken back
// (null: nowhere yet). accepted: a rule took the record. Returns whether a
// rule is still live.
bool matchRulesDoNotAbort(FileDetails& record, FileMatchRules& rules, MatchedSink* takeBackFrom,
                          Search& s, bool& accepted)
{
    // The record is stored once, after every rule has judged it, naming
    // every rule that took it: a rule aborted later takes only its own id
    // off, and the file stays for the others (with the one copy they share).
    accepted = false;
    for (FileMatchRule& rule : rules)
    {
        if (s.debug2)
        {
            BASE_LOG_DEBUG2(s.logger, Format("%1Checking %2 against rule w/expr: %3, w/root: %4",
                                             WALK, record.getFullFilePath(),
                                             rule.getOriginalExpression(), rule.getSearchRoot()));
        }
        if (rule.IsAborted())
        {
            continue;
        }
        const FileFilter::MatchedInfo info = rule.checkFile(record, s.ruleDebug);
        switch (info.outcome)
        {
            case FileFilter::E_MATCHED:
                if (s.debug) BASE_LOG_DEBUG(s.logger, Format("%1File Matched.", WALK));
                record.m_reason = String();
                if (!record.commitByMatchedRule(rule))
                {
                    BASE_LOG_DEBUG(s.logger,
                                   Format("%1commitByMatchedRule returned false for \"%2\" "
                                          "not counting as a match.",
                                          WALK, record.getFullFilePath()));
                    if (!record.m_reason.empty())
                    {
                        // The copy failed (unreadable, replaced, gone): rejected
                        // with its reason.
                        s.rejected->push_back(record);
                    }
                }
                else
                {
                    accepted = true;
                    if (s.debug) BASE_LOG_DEBUG(s.logger, Format("%1File Accepted.", WALK));
                }
                break;
            case FileFilter::E_REJECTED:
                BASE_LOG_DEBUG(s.logger,
                               Format("%1File %2 rejected.", WALK, record.getFullFilePath()));
                s.rejected->push_back(record);
                break;
            case FileFilter::E_ABORTED:
                rule.Abort(record.m_reason, info);
                if (takeBackFrom != nullptr)
                {
                    takeBackFrom->takeBack(rule, s);
                }
                BASE_LOG_DEBUG(s.logger,
                               Format("%1File rejected to due size or date constraint. The "
                                      "rule w/expr: %2 is aborted.",
                                      WALK, rule.getOriginalExpression()));
                break;
            case FileFilter::E_NO_MATCH:
                break;
            case FileFilter::E_UNCHANGED:
                s.unchanged->push_back(record);
                BASE_LOG_DEBUG(s.logger, Format("%1No Change in File.", WALK));
                break;
            default:
            {
                const String text = Format("CheckFile Result Not Expected (%1). Aborted.",
                                           static_cast<int>(info.outcome))
                                        .toString();
                BASE_LOG_DEBUG(s.logger, String(WALK) + text);
                rule.Abort(text, info);
                break;
            }
        }
    }
    if (s.debug)
    {
        BASE_LOG_DEBUG(s.logger, Format("%1\"%2\" matches %3 rules.", WALK,
                                        record.getFullFilePath(), record.totalMatchedRules()));
    }
    for (const FileMatchRule& rule : rules)
    {
        if (!rule.IsAborted())
        {
            if (s.debug)
            {
                BASE_LOG_DEBUG(s.logger, Format("%1At least one rule was not aborted for \"%2\"",
                                                WALK, record.getFullFilePath()));
            }
            return true;
        }
    }
    BASE_LOG_DEBUG(s.logger, Format("%1Not really a match -- found no non-aborted rules for \"%2\"",
                                    WALK, record.getFullFilePath()));
    return false;
}

// A file entry: judged by every rule, kept when one takes it.
bool matchFile(FileDetails& record, FileMatchRules& rules, MatchedSink& matched, Search& s)
{
    bool accepted = false;
    const bool live = matchRulesDoNotAbort(record, rules, &matched, s, accepted);
    if (accepted)
    {
        matched.add(record);
    }
    return live;
}

// listed: the folder's entries when the caller has read them from folder.
bool peruseDirectory(MatchedSink& matched, const StartPoint& start, FileMatchRules& rules,
                     Search& s, std::size_t depth, base::AutoDescriptor folder,
                     const FolderListing* listed);

bool anyLive(const FileMatchRules& rules)
{
    for (const FileMatchRule& rule : rules)
    {
        if (!rule.IsAborted()) return true;
    }
    return false;
}

// Whether a live rule's pattern takes the name.
bool anyNameMatches(const FileMatchRules& rules, std::string_view name)
{
    for (const FileMatchRule& rule : rules)
    {
        if (!rule.IsAborted() && rule.nameMatches(name)) return true;
    }
    return false;
}

// The folder entry: descend (when allowed) and match it as an entry.
// parentFd: the open folder that holds it; linkReal: the real path of a
// link's folder, read once.
bool handleFolder(FileDetails& record, const base::FileSystem::FileInformation& target,
                  const String& linkReal, MatchedSink& matched, const StartPoint& start,
                  FileMatchRules& rules, Search& s, std::size_t depth, bool walk, int parentFd)
{
    const String& path = record.getFullFilePath();
    if (start.recursive)
    {
        if (isInMounts(record, linkReal, s.nonLocalMounts))
        {
            BASE_LOG_DEBUG(s.logger, Format("%1%2 skipped because not a Local Mount.", WALK, path));
        }
        else if (isInMounts(record, linkReal, s.startPointPaths))
        {
            BASE_LOG_DEBUG(s.logger, Format("%1%2 skipped because it's a Local Mount and will be "
                                            "searched later.",
                                            WALK, path));
        }
        else
        {
            const FolderId id(target.device, target.inode);
            // The folder is opened and listed once, before the rules judge
            // it: their skip-file checks read this listing, and the descent
            // walks it. A real folder is opened relative to its parent,
            // never through a link; a link to a folder is opened by its path.
            base::AutoDescriptor child;
            while (s.listings.size() <= depth + 1)
            {
                s.listings.emplace_back();
            }
            FolderListing& entries = s.listings[depth + 1];
            bool listed = false;
            bool givenUp = false;  // its listing did not answer: neither judged nor entered
            bool wanted = false;
            for (const FileMatchRule& rule : rules)
            {
                wanted = wanted || (!rule.IsAborted() && rule.locationWants(path.view()));
            }
            if (wanted && s.onPath.count(id) == 0 && depth + 1 <= MAX_SEARCH_DEPTH)
            {
                // A real folder's device and inode are those the listing read.
                listed = walkListsFolder(s, record.isLink() ? -1 : parentFd, record.getFileName(),
                                         path, child, entries, givenUp);
            }
            FileMatchRules sub;
            bool recursive = false;
            if (wanted && !givenUp)
            {
                // The folder as a record of its own, which the rules' folder
                // checks judge (made once, for the first rule that asks).
                std::unique_ptr<FileDetails> asFolder;
                for (const FileMatchRule& rule : rules)
                {
                    if (rule.IsAborted() || !rule.locationWants(path.view()))
                    {
                        continue;
                    }
                    if (!asFolder && rule.getFileFilter())
                    {
                        asFolder =
                            std::make_unique<FileDetails>(path, String(), record.getFileInfo());
                        asFolder->setListing(listed ? &entries : nullptr);
                    }
                    if (!rule.getFileFilter() || rule.checkFolder(*asFolder, s.ruleDebug))
                    {
                        sub.push_back(rule);
                        recursive = recursive || rule.canSearchSubDirs();
                    }
                }
            }
            if (sub.empty())
            {
                // no rule wants to search below it
            }
            else if (s.onPath.count(id) != 0)
            {
                BASE_LOG_INFO(s.logger, Format("%1\"%2\" leads back into a folder of its own path "
                                               "(a link cycle); not entered.",
                                               WALK, path));
            }
            else if (depth + 1 > MAX_SEARCH_DEPTH)
            {
                BASE_LOG_ERROR(s.logger, Format("%1\"%2\" lies deeper than %3 levels below the "
                                                "start point; not entered.",
                                                WALK, path, MAX_SEARCH_DEPTH));
            }
            else
            {
                s.onPath.insert(id);
                walk = peruseDirectory(matched, StartPoint{path, recursive}, sub, s, depth + 1,
                                       std::move(child), listed ? &entries : nullptr);
                s.onPath.erase(id);
                for (const FileMatchRule& copy : sub)
                {
                    for (FileMatchRule& rule : rules)
                    {
                        if (rule == copy)
                        {
                            updateMatchRuleStatus(rule, copy);
                            break;
                        }
                    }
                }
            }
        }
    }
    // Its own matches are kept after what lies below it; a rule that aborts
    // on the folder itself has its matches taken back when the search ends.
    bool accepted = false;
    if (matchRulesDoNotAbort(record, rules, nullptr, s, accepted) && accepted)
    {
        if (s.debug)
        {
            BASE_LOG_DEBUG(s.logger,
                           Format("%1Match rules for directory \"%2\" did not abort.", WALK, path));
        }
        matched.add(record);
        walk = true;
    }
    return walk;
}

bool peruseDirectory(MatchedSink& matched, const StartPoint& start, FileMatchRules& rules,
                     Search& s, std::size_t depth, base::AutoDescriptor folder,
                     const FolderListing* listed)
{
    if (s.debug)
    {
        BASE_LOG_DEBUG(s.logger, Format("%1Examining directory \"%2\"", WALK, start.path));
    }
    FolderListing own;
    if (listed == nullptr || !folder)
    {
        bool givenUp = false;
        if (folder ? !TOVIKNS2::FileOperations::readDirectory(folder.get(), own, false)
                   : !walkListsFolder(s, -1, String(), start.path, folder, own, givenUp))
        {
            if (givenUp) return true;
            BASE_LOG_ERROR(s.logger, Format("%1Failed to obtain the contents of directory \"%2\"",
                                            WALK, start.path));
            return false;
        }
        listed = &own;
    }
    bool walk = true;
    // One text of the folder for all its records.
    const auto folderText = std::make_shared<const String>(start.path);
    for (const TOVIKNS2::FileOperations::DirectoryEntry& entry : *listed)
    {
        if (!walk)
        {
            break;
        }
        // A stop request (the object manager shutting down) ends the walk.
        base::ThreadImpl::testCancel();
        try
        {
            if (entry.error != 0)
            {
                BASE_THROW_ERR(base::FileSystemException,
                               Format("lstat: %1", std::strerror(entry.error)).toString(),
                               entry.error);
            }
            using Info = base::FileSystem::FileInformation;
            if (entry.info.type == Info::E_FILE_TYPE_FILE &&
                !anyNameMatches(rules, entry.name.view()))
            {
                // A file that no live rule's pattern takes needs no record:
                // every check would end at the name.
                walk = anyLive(rules);
                continue;
            }
            if (!base::UTF8Utils::isValid(entry.name.view()))
            {
                // A CIM string holds UTF-8 only: the name cannot reach the
                // site, and one with U+FFFD in it would name no file there.
                BASE_LOG_ERROR(
                    s.logger,
                    Format("%1\"%2\" is skipped: its name is not UTF-8.", WALK,
                           base::UTF8Utils::escapeBytes(joinPath(start.path, entry.name).view())));
                continue;
            }
            FileDetails record(folderText, entry.name, entry.info, entry.complete);
            base::FileSystem::FileInformation target = entry.info;
            String linkReal;  // a link to a folder: where it leads
            if (record.isLink())
            {
                target = TOVIKNS2::FileUtils::statFilePrivileged(record.getFullFilePath());
                if (target.type != Info::E_FILE_TYPE_DIRECTORY &&
                    !anyNameMatches(rules, entry.name.view()))
                {
                    // Not a folder and no live rule's pattern takes its
                    // name: it yields nothing, so the costlier checks of a
                    // link (its way from "/", twice) are not made.
                    walk = anyLive(rules);
                    continue;
                }
                if (!TOVIKNS2::FileUtils::linkIsAcceptableForRecursion(start.path,
                                                                       record.getFullFilePath()))
                {
                    BASE_LOG_DEBUG(s.logger, Format("%1Symlink is not acceptable for recursion.  "
                                                    "Skipping link \"%2\"",
                                                    WALK, record.getFullFilePath()));
                    continue;
                }
                if (target.type == base::FileSystem::FileInformation::E_FILE_TYPE_DIRECTORY)
                {
                    linkReal = TOVIKNS2::PrivilegedFileSystem::realPath(record.getFullFilePath());
                }
                if (target.type == base::FileSystem::FileInformation::E_FILE_TYPE_DIRECTORY &&
                    !pathIsWithin(linkReal, s.topReal))
                {
                    // A folder outside the searched tree is not the rules'.
                    BASE_LOG_DEBUG(s.logger, Format("%1Symlink leads out of the searched tree.  "
                                                    "Skipping link \"%2\"",
                                                    WALK, record.getFullFilePath()));
                    continue;
                }
            }
            if (record.isSpecialFile() || target.type == Info::E_FILE_TYPE_SPECIAL ||
                target.type == Info::E_FILE_TYPE_UNKNOWN)
            {
                if (s.debug)
                {
                    BASE_LOG_DEBUG(s.logger, Format("%1\"%2\" is not a regular file. Skipping.",
                                                    WALK, record.getFullFilePath()));
                }
                continue;
            }
            if (!record.isDirectory() && target.type != Info::E_FILE_TYPE_DIRECTORY)
            {
                walk = matchFile(record, rules, matched, s);
                continue;
            }
            walk = handleFolder(record, target, linkReal, matched, start, rules, s, depth, walk,
                                folder.get());
        }
        catch (const base::FileSystemException& e)
        {
            BASE_LOG_DEBUG(s.logger, Format("%1(ignoring) An error occurred while checking file "
                                            "\"%2/%3\": %4",
                                            WALK, start.path, entry.name, e.getMessage()));
        }
    }
    return walk;
}

// The parents of a path, "/" first, "." and ".." folded.
base::StringArray getAllParentDirectories(const String& path)
{
    base::StringArray parts;
    for (const String& p : path.tokenize("/"))
    {
        if (p == ".")
        {
            continue;
        }
        if (p == "..")
        {
            if (!parts.empty())
            {
                parts.pop_back();
            }
            continue;
        }
        parts.push_back(p);
    }
    base::StringArray out{String("/")};
    String acc;
    for (const String& p : parts)
    {
        acc += "/" + p;
        out.push_back(acc);
    }
    return out;
}
// The search of findMatchingFiles, into either kind of list.
void searchFrom(const FileMatchRules& rules, MatchedSink& matched, FileDetailsArray& rejected,
                FileDetailsArray& unchanged, FileMatchRules& searchedRules)
{
    Search s;
    s.rejected = &rejected;
    s.unchanged = &unchanged;
    s.debug = s.logger.isDebugEnabled();
    s.debug2 = s.logger.isDebug2Enabled();
    s.ruleDebug = base::Logger(RULE_CATEGORY).isDebugEnabled();
    s.lister = std::make_unique<BoundedFolderLister>(std::chrono::seconds(
        getConfigNumber(FOLDER_LISTING_TIMEOUT_KEY, FOLDER_LISTING_TIMEOUT_SECONDS, 1, 3600)));
    const char* const LOC = "findMatchingFiles: ";
    // 1. Start points: a recursive root covers what lies below it.
    base::Array<StartPoint> starts;
    for (const FileMatchRule& rule : rules)
    {
        StartPoint candidate{rule.getSearchRoot(), rule.canSearchSubDirs()};
        bool covered = false;
        bool merged = false;
        for (auto it = starts.begin(); it != starts.end();)
        {
            if (candidate.recursive && it->path != candidate.path &&
                pathIsWithin(it->path, candidate.path))
            {
                it = starts.erase(it);
                continue;
            }
            if (pathIsWithin(candidate.path, it->path) &&
                (it->recursive || sameFolder(it->path.view(), candidate.path.view())))
            {
                if (sameFolder(it->path.view(), candidate.path.view()))
                {
                    it->recursive = it->recursive || candidate.recursive;
                    merged = true;
                    break;
                }
                covered = true;
            }
            ++it;
        }
        if (!merged && !covered)
        {
            starts.push_back(candidate);
        }
    }
    // 2. Mounts: local ones below a recursive start point are searched on
    // their own; non-local ones are never entered.
    // The mount table and each mount's drive type, as the logical disks
    // have them (without the sizes and labels, which the search does not
    // read and which cost a program run per mount).
    for (const TOVIKNS2::Platform::MountKind& kind :
         TOVIKNS2::Platform::classify_mounts(TOVIKNS2::Platform::read_mount_table()))
    {
        const String& mount = kind.entry.mountPoint;
        if (mount.empty() || !kind.inEffect)
        {
            continue;
        }
        if (kind.isLocal())
        {
            for (const StartPoint& sp : starts)
            {
                if (sp.recursive && pathIsWithin(mount, sp.path) &&
                    !sameFolder(mount.view(), sp.path.view()))
                {
                    BASE_LOG_DEBUG(s.logger,
                                   Format("%1Using %2 as a search starting point.", LOC, mount));
                    starts.push_back(StartPoint{mount, true});
                    break;
                }
            }
            continue;
        }
        for (const FileMatchRule& rule : rules)
        {
            const String& root = rule.getSearchRoot();
            if (!(pathIsWithin(root, mount) && !sameFolder(root.view(), mount.view())))
            {
                continue;
            }
            bool have = false;
            for (const StartPoint& sp : starts)
            {
                if (sp.recursive && pathIsWithin(root, sp.path) && pathIsWithin(sp.path, mount) &&
                    !sameFolder(sp.path.view(), mount.view()))
                {
                    have = true;
                }
            }
            for (StartPoint& sp : starts)
            {
                if (!have && sameFolder(sp.path.view(), root.view()))
                {
                    // Already a start point (from the rules): searched once,
                    // so its files are counted and copied once.
                    sp.recursive = sp.recursive || rule.canSearchSubDirs();
                    have = true;
                }
            }
            if (!have)
            {
                BASE_LOG_DEBUG(s.logger, Format("%1Using %2 as a search starting point on "
                                                "non-Local mount.",
                                                LOC, root));
                starts.push_back(StartPoint{root, rule.canSearchSubDirs()});
            }
        }
        s.nonLocalMounts.insert(mount);
        BASE_LOG_DEBUG(s.logger, Format("%1Non-local mount: %2 defined.", LOC, mount));
    }
    // 3. The start points.
    BASE_LOG_DEBUG(s.logger, Format("%1Using the following start points:", LOC));
    for (const StartPoint& sp : starts)
    {
        BASE_LOG_DEBUG(s.logger, Format("%1Start Point: %2 (%3)", LOC, sp.path,
                                        sp.recursive ? "Recursive" : "Non-recursive"));
        s.startPointPaths.insert(sp.path);
    }
    // 4. Each start point with the rules that may apply there.
    for (const StartPoint& sp : starts)
    {
        bool valid = false;
        try
        {
            const base::StringArray parents = getAllParentDirectories(sp.path);
            for (const FileMatchRule& rule : rules)
            {
                BASE_LOG_DEBUG(s.logger,
                               Format("%1Checking rule: %2", LOC, rule.getOriginalExpression()));
                bool passes = true;
                const FileFilterRef& filter = rule.getFileFilter();
                if (!filter)
                {
                    BASE_LOG_DEBUG(s.logger, Format("%1Cannot pre-check directories for rule "
                                                    "\"%2\": No filter given",
                                                    LOC, rule.getId()));
                }
                else
                {
                    for (const String& parent : parents)
                    {
                        BASE_LOG_DEBUG(s.logger,
                                       Format("%1Pre-checking directory: %2", LOC, parent));
                        if (filter->doesDirPass(FileDetails(parent, String())).outcome !=
                            FileFilter::E_MATCHED)
                        {
                            BASE_LOG_DEBUG(s.logger, Format("%1Directory \"%2\" does not pass "
                                                            "filter for rule \"%3\"",
                                                            LOC, parent, rule.getId()));
                            passes = false;
                            break;
                        }
                    }
                }
                valid = valid || passes;
                const FileDetails here(sp.path, String());
                if (passes && rule.checkDir(here))
                {
                    BASE_LOG_DEBUG(s.logger, Format("%1Saving rule \"%2\"", LOC, rule.getId()));
                    FileMatchRule copy = rule;
                    // A rule that an earlier start point aborted stays aborted.
                    for (const FileMatchRule& earlier : searchedRules)
                    {
                        if (earlier == rule && earlier.IsAborted())
                        {
                            copy.Abort(earlier.AbortReason(), earlier.matchedInfo());
                        }
                    }
                    searchedRules.push_back(copy);
                }
            }
        }
        catch (const base::FileSystemException& e)
        {
            BASE_LOG_DEBUG(s.logger,
                           Format("%1Failed precheck of directory: %2", LOC, e.getMessage()));
            valid = false;
        }
        if (!valid)
        {
            BASE_LOG_DEBUG(
                s.logger,
                Format("%1Starting point %2 is not valid for at least one rule.", LOC, sp.path));
            continue;
        }
        BASE_LOG_DEBUG(s.logger, Format("%1Checking starting point: %2", LOC, sp.path));
        try
        {
            const base::FileSystem::FileInformation top =
                TOVIKNS2::FileUtils::statFilePrivileged(sp.path);
            const FolderId id(top.device, top.inode);
            s.topReal = TOVIKNS2::PrivilegedFileSystem::realPath(sp.path);
            s.onPath.insert(id);
            (void)peruseDirectory(matched, sp, searchedRules, s, 0, base::AutoDescriptor(),
                                  nullptr);
            s.onPath.erase(id);
        }
        catch (const base::FileSystemException& e)
        {
            BASE_LOG_DEBUG(s.logger,
                           Format("%1Failed to search %2: %3", LOC, sp.path, e.getMessage()));
        }
        s.onPath.clear();
        BASE_LOG_DEBUG(s.logger, Format("%1Done checking starting point: %2", LOC, sp.path));
    }
    // Later start points may abort a rule after earlier ones matched for it:
    // take those matches back too.
    for (const FileMatchRule& rule : searchedRules)
    {
        if (rule.IsAborted())
        {
            matched.takeBack(rule, s);
        }
    }
    matched.removeDuplicates();
    removeDublicateNodes(rejected);
    removeDublicateNodes(unchanged);
}
}  // namespace

void findMatchingFiles(const FileMatchRules& rules, FileDetailsArray& matched,
                       FileDetailsArray& rejected, FileDetailsArray& unchanged,
                       FileMatchRules& searchedRules)
{
    ArraySink sink(matched);
    searchFrom(rules, sink, rejected, unchanged, searchedRules);
}

void findMatchingFiles(const FileMatchRules& rules, FoundFiles& matched, FileDetailsArray& rejected,
                       FileDetailsArray& unchanged, FileMatchRules& searchedRules)
{
    FoundSink sink(matched);
    searchFrom(rules, sink, rejected, unchanged, searchedRules);
}

}  // namespace OrvaneKovo
