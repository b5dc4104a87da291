// The filter of one file collection rule (FileCollectFilter.h).
#include "filecollection/FileCollectFilter.h"

#include <mutex>
#include <sstream>

#include "base/Clock.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "tovikcommon/StuckPaths.h"
#include "wbem/CIMDateTime.h"
#include "wbem/CIMValue.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;

namespace
{
const char* const CATEGORY = "wex.inventory.filecollectfilter";
const char* const PASS = "FileCollectFilter::doesItPass: ";
const char* const DIR_PASS = "FileCollectFilter::doesDirPass: ";

// Used for reasons and log lines only. The text compared with the cache is built by
// cacheValueText.
String dateText(const base::DateTime& d) { return d.toString(base::DateTime::E_LOCAL_TIME); }
}  // namespace

// doesItPass compares this text as a whole with the cached "Value", so changing its wording or
// date form makes each file cached with the older text count as changed and be judged anew.
String cacheValueText(const base::DateTime& modified, base::UInt64 size)
{
    std::ostringstream os;
    os << wbem::CIMDateTime(modified);
    return Format("ChangeDate: %1, FileSize: %2", os.str(), size).toString();
}

// A special date limit is kept as given; an ordinary one is rebuilt from what get() returns.
FileCollectFilter::FileCollectFilter(base::UInt64 maxTotalSize, base::UInt64 maxIndividualSize,
                                     const base::DateTime& modDateLimit, const String& skipFileName,
                                     const CacheMap& cache)
    : m_maxTotalSize(maxTotalSize),
      m_maxIndividualSize(maxIndividualSize),
      m_modDateLimit(modDateLimit.isSpecial() ? modDateLimit : base::DateTime(modDateLimit.get())),
      m_skipFileName(skipFileName),
      m_cache(cache)
{
}

// Judges without counting: m_cumulativeSize grows only in commitIt, so judging a file that is not
// committed leaves the rule's budget as it was. Rejections and the abort also put their reason
// into file.m_reason.
FileFilter::MatchedInfo FileCollectFilter::doesItPass(FileDetails& file) const
{
    static const base::Logger logger(CATEGORY);
    MatchedInfo info;
    const String& path = file.getFullFilePath();
    // runCollection fills the map only for a "Delta" report, so with any other type no file is
    // found here and each goes on to the limits.
    const auto cached = m_cache.find(path);
    if (cached == m_cache.end())
    {
        BASE_LOG_DEBUG(logger, Format("%1File \"%2\" was not previously collected.", PASS, path));
    }
    else
    {
        const wbem::CIMValue value = cached->second.getPropertyValue("Value");
        if (value.isNull())
        {
            BASE_LOG_DEBUG(logger, Format("%1%2 included for 1st time.", PASS, path));
        }
        else if (value.getType() != wbem::CIMDataType::STRING || value.isArray())
        {
            // A value of another type is never compared as text. The file goes on to the limits
            // like one that was not collected before.
            BASE_LOG_ERROR(logger, Format("%1The cached \"Value\" of %2 is not a text; the file "
                                          "counts as new.",
                                          PASS, path));
        }
        else
        {
            const String now = cacheValueText(file.getModDate(), file.getFileSize());
            const String before = value.toString();
            BASE_LOG_DEBUG(logger, Format("%1Found cached instance for %2: now \"%3\", cached "
                                          "\"%4\"",
                                          PASS, path, now, before));
            // Any difference counts as a change, so a file whose date was set back is judged again
            // too.
            if (now == before)
            {
                info.outcome = E_UNCHANGED;
                BASE_LOG_DEBUG(logger,
                               Format("%1%2 has not changed since last uploaded.", PASS, path));
                return info;
            }
            BASE_LOG_DEBUG(logger, Format("%1%2 has changed", PASS, path));
        }
    }
    // The outcome unless a test below overwrites it.
    info.outcome = E_MATCHED;
    const base::UInt64 size = file.getFileSize();
    BASE_LOG_DEBUG(logger,
                   Format("%1Current cummulative size: %2, limit: %3, curr file size: %4, "
                          "mod date limit: %5.",
                          PASS, m_cumulativeSize, m_maxTotalSize, size, dateText(m_modDateLimit)));
    // Strictly older: a file dated exactly at the limit passes.
    if (file.getModDate() < m_modDateLimit)
    {
        info.outcome = E_REJECTED;
        file.m_reason = Format("last modified date (%1) was older than the limit allowed (%2)",
                               dateText(file.getModDate()), dateText(m_modDateLimit))
                            .toString();
        BASE_LOG_DEBUG(logger,
                       Format("%1%2's last modified date was older than the limit "
                              "allowed: %3 vs. %4",
                              PASS, path, dateText(file.getModDate()), dateText(m_modDateLimit)));
        return info;
    }
    // With a limit of 1000, a file of 1000 bytes passes and one of 1001 is rejected.
    if (m_maxIndividualSize != 0 && size > m_maxIndividualSize)
    {
        info.outcome = E_REJECTED;
        file.m_reason = Format("file size (%1) exceeded max individual file size (%2)", size,
                               m_maxIndividualSize)
                            .toString();
        BASE_LOG_DEBUG(logger, Format("%1%2's size exceeded the individual file size limit: %3 vs. "
                                      "%4",
                                      PASS, path, size, m_maxIndividualSize));
        return info;
    }
    // The total this file would bring. With a limit of 102400 and 100000 already counted, 2400
    // bytes reach 102400 and pass, while 2401 give 102401 and abort the rule with detail "100".
    // Unlike the individual limit, a total limit of 0 is a real limit: the first file with content
    // aborts.
    const base::UInt64 sum = m_cumulativeSize + size;
    if (sum > m_maxTotalSize)
    {
        info.outcome = E_ABORTED;
        // In units of 1024 bytes, rounded down: a limit of 1536 gives "1".
        info.detail = Format("%1", m_maxTotalSize / 1024).toString();
        file.m_reason =
            Format("file size (%1) exceeded max size filter (%2)", sum, m_maxTotalSize).toString();
        BASE_LOG_DEBUG(logger, Format("%1%2's size exceeded total cummulative file size max filter "
                                      "for rule: %3 vs. %4",
                                      PASS, path, sum, m_maxTotalSize));
        return info;
    }
    if (size == 0)
    {
        info.outcome = E_REJECTED;
        file.m_reason = "File is empty";
        BASE_LOG_DEBUG(logger,
                       Format("%1%2 is an empty file and cannot be collected.", PASS, path));
        return info;
    }
    BASE_LOG_DEBUG(logger, Format("%1%2's passed the filter data.", PASS, path));
    return info;
}

FileFilter::MatchedInfo FileCollectFilter::doesDirPass(const FileDetails& dir) const
{
    static const base::Logger logger(CATEGORY);
    if (pathIsWithin(dir.getFileDir(), FILE_COLLECTION_WORK_DIR))
    {
        // The work folder holds the run's own copies: never collected,
        // whatever the skip file says.
        BASE_LOG_DEBUG(logger, Format("%1%2 is the file collection work folder.  Directory "
                                      "skipped.",
                                      DIR_PASS, dir.getFileDir()));
        return MatchedInfo();
    }
    return skipFileVerdict(dir, m_skipFileName, logger, DIR_PASS);
}

namespace
{
// One record for the whole process: the copying thread writes it, and RunTurn reads it on the
// thread of a waiting call. The mutex keeps each path together with its own time.
struct Copying
{
    std::mutex mutex;
    CopyInProgress now;  // guarded by mutex
    // The file the run gave up last (its read did not answer), and when:
    // the run goes on without it. Guarded by mutex.
    CopyInProgress givenUp;
};
// A local static is built at first use, and the language makes that safe when threads arrive
// together.
Copying& copying()
{
    static Copying c;
    return c;
}
// Names the file copied while it lives.
class CopyNote
{
public:
    // The lock is released when the constructor ends, not held during the copy, so a waiting call
    // can read the record meanwhile. The time is monotonic because RunTurn subtracts it from its
    // own monotonic reading.
    explicit CopyNote(const base::String& path)
    {
        const std::lock_guard<std::mutex> lock(copying().mutex);
        copying().now = {path, base::systemClock().monotonic()};
    }
    // Runs on an exception too, so a failed copy does not stay named as under way. It empties the
    // record and restores no earlier note, so notes must not be nested.
    ~CopyNote()
    {
        const std::lock_guard<std::mutex> lock(copying().mutex);
        copying().now = CopyInProgress();
    }
    CopyNote(const CopyNote&) = delete;
    CopyNote& operator=(const CopyNote&) = delete;
};
}  // namespace

CopyInProgress copyInProgress()
{
    const std::lock_guard<std::mutex> lock(copying().mutex);
    return copying().now;
}

// Unlike the copy in progress, this outlasts the copy: RunTurn goes on waiting for a run that gave
// a file up.
CopyInProgress copyGivenUp()
{
    const std::lock_guard<std::mutex> lock(copying().mutex);
    return copying().givenUp;
}

// RunTurn calls this with its own mutex held, so the lock order is that mutex first, then this
// one.
void forgetCopyGivenUp()
{
    const std::lock_guard<std::mutex> lock(copying().mutex);
    copying().givenUp = CopyInProgress();
}

// Adds to the total that doesItPass tests the next file against. On false the total stays
// unchanged.
bool FileCollectFilter::commitIt(FileDetails& file)
{
    // A file another rule took already has its copy: the one copy serves
    // every rule that takes the file, and each counts it in its own total.
    if (file.getTmpFilePath().empty())
    {
        // The note lives until this block ends, so the file given up is recorded before the copy
        // in progress is cleared. Otherwise a new call could find both empty and be refused at
        // once.
        const CopyNote note(file.getFullFilePath());
        if (!file.makeTempCopy())
        {
            // Its read left waiting in a file system that does not answer.
            if (TOVIKNS2::StuckPaths::holds(file.getFullFilePath().toStdString()))
            {
                const std::lock_guard<std::mutex> lock(copying().mutex);
                copying().givenUp = {file.getFullFilePath(), base::systemClock().monotonic()};
            }
            return false;
        }
    }
    // Reached with a new copy or an existing one, so a 500-byte file taken by two rules adds 500
    // to each rule's filter.
    m_cumulativeSize += file.getFileSize();
    return true;
}

}  // namespace OrvaneKovo
