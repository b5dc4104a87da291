// FileFilter.h - a rule's filter (FileMatchRule.h): the verdict on the
// files and folders that fit the rule's pattern and type, and the act on a
// file the search finally accepts. Filters of their own derive from it
// (file collection's FileCollectFilter, software inventory's filter).
//
//   FileFilterRef filter = std::make_shared<FileCollectFilter>(...);
//
// Part of the file search (FileSearch.h, which includes it).
// Errors: the base throws nothing; what a derived filter throws passes out
// of findMatchingFiles.
// Thread-safety: a filter belongs to the thread of its search.
#pragma once

#include <memory>

#include "base/String.h"

namespace base
{
class Logger;
}

namespace OrvaneKovo
{
class FileDetails;

// A rule's filter: judges files and folders beyond the rule's name pattern
// and type, and acts when a file is finally accepted. The base answers
// E_NO_MATCH to both questions and accepts every commit.
class FileFilter
{
public:
    enum MatchOutcome
    {
        E_MATCHED = 0,
        E_REJECTED = 1,
        E_ABORTED = 2,
        E_NO_MATCH = 3,
        E_UNCHANGED = 4
    };
    struct MatchedInfo
    {
        MatchOutcome outcome = E_NO_MATCH;
        base::String detail;
    };

    FileFilter() = default;
    FileFilter(const FileFilter&) = default;
    FileFilter& operator=(const FileFilter&) = default;
    virtual ~FileFilter() = default;
    // doesItPass: the verdict on a file that fits the rule's pattern and
    // type; may write the record's m_reason.
    virtual MatchedInfo doesItPass(FileDetails& file) const;
    // doesDirPass: whether the rule may search a folder (E_NO_MATCH: no).
    virtual MatchedInfo doesDirPass(const FileDetails& dir) const;
    // commitIt: the search accepts the file; false: the acceptance does not
    // count.
    virtual bool commitIt(FileDetails& file);

protected:
    // skipFileVerdict: the folder check of the filters that honour a skip
    // file: E_MATCHED when skipName is empty or the folder holds no entry of
    // that name (letter case ignored; "." and ".." are in every folder);
    // E_NO_MATCH when it holds one or cannot be listed. The folder is
    // dir.getFileDir(); its names are the listing the walk read
    // (FileDetails::listing) when the record carries one, else the folder is
    // listed now. Logged on logger, each line after prefix.
    static MatchedInfo skipFileVerdict(const FileDetails& dir, const base::String& skipName,
                                       const base::Logger& logger, const char* prefix);
};
// Shared by a rule and all its copies.
using FileFilterRef = std::shared_ptr<FileFilter>;

}  // namespace OrvaneKovo
