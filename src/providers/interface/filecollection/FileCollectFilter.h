// FileCollectFilter.h - the filter of one file collection rule: unchanged
// files (by the cache of earlier collections), the date limit, the
// individual and total size limits, empty files, the skip file of folders,
// and the temporary copy of each accepted file.
//
//   CacheMap cache;   // full path -> cache instance, filled by the action
//   auto filter = std::make_shared<FileCollectFilter>(100 * 1024, 0, DateTime(), "skip.dat",
//   cache);
//
// A file is judged in this order: unchanged since it was last collected
// (E_UNCHANGED, no other test), older than the date limit (E_REJECTED),
// larger than the individual limit (E_REJECTED; 0 sets no limit), past the
// rule's total budget (E_ABORTED: the rule ends there), empty (E_REJECTED).
// A folder that holds the skip file (any letter case) is not searched, and
// neither is the work folder of file collection or anything below it.
// A file that several rules take is copied once; each rule counts it in
// its own total.
// The cache is held by reference: the caller keeps it alive and unchanged
// for the search.
// Errors: none of its own. Thread-safety: one search at a time.
// Logging: "wex.inventory.filecollectfilter".
#pragma once

#include <chrono>
#include <map>

#include "base/DateTime.h"
#include "filesearch/FileSearch.h"
#include "wbem/CIMInstance.h"

namespace OrvaneKovo
{
// The file collection cache by full path ("InstanceKey").
using CacheMap = std::map<base::String, wbem::CIMInstance>;

// cacheValueText: the text a cache instance's "Value" holds for a file:
// "ChangeDate: <CIM datetime of the modification>, FileSize: <bytes>".
base::String cacheValueText(const base::DateTime& modified, base::UInt64 size);

// The file the file collection copies now, and since when (path empty:
// none): what a call that finds the run's turn held names.
struct CopyInProgress
{
    base::String path;
    std::chrono::steady_clock::time_point since;
};
CopyInProgress copyInProgress();
// The file the running collection gave up last (its read did not answer
// within the bound: the run goes on without it), and when; forgotten when a
// run takes its turn.
CopyInProgress copyGivenUp();
void forgetCopyGivenUp();

class FileCollectFilter : public FileFilter
{
public:
    FileCollectFilter(base::UInt64 maxTotalSize, base::UInt64 maxIndividualSize,
                      const base::DateTime& modDateLimit, const base::String& skipFileName,
                      const CacheMap& cache);

    MatchedInfo doesItPass(FileDetails& file) const override;
    MatchedInfo doesDirPass(const FileDetails& dir) const override;
    bool commitIt(FileDetails& file) override;

    base::UInt64 cumulativeSize() const { return m_cumulativeSize; }

private:
    base::UInt64 m_maxTotalSize;
    base::UInt64 m_maxIndividualSize;
    base::UInt64 m_cumulativeSize = 0;
    base::DateTime m_modDateLimit;
    base::String m_skipFileName;
    const CacheMap& m_cache;
};

}  // namespace OrvaneKovo
