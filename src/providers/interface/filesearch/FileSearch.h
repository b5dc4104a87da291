// FileSearch.h - the file search that file collection and software inventory
// share: the filter interface, the record of one file or directory, the
// search rule, and findMatchingFiles, which walks the local file systems
// from the rules' search roots.
//
//   FileFilterRef filter = std::make_shared<FileCollectFilter>(...);
//   FileMatchRules rules{FileMatchRule("r1", "*.log", 0, "/var/log",
//   FileMatchRule::E_SEARCH_SUBDIRS,
//                                      FileMatchRule::E_FILE, filter)};
//   FileDetailsArray matched, rejected, unchanged;
//   FileMatchRules searched;
//   findMatchingFiles(rules, matched, rejected, unchanged, searched);
//
// Paths are the machine's (placed below base::fixedPath's host root when
// they are read); every read goes through the privileged calls of the common
// library, so the walk also sees what the plug-in's user could not read, and
// through the bounded reader (detail/BoundedReader.h): a folder, a status or
// an open that its file system does not answer within the configured limit
// is given up (logged, error) and not asked again until it answers; a start
// point whose way from "/" is not read in time is not searched.
// Paths are compared component by component: a rule rooted at /data/ab
// covers /data/ab and what lies below it, never /data/abc.
// The walk keeps the folders of its current path by device and inode and
// never enters one of them again (a link cycle, also between siblings), and
// it goes at most MAX_SEARCH_DEPTH levels below a start point; both end the
// branch with a log line. A link to a folder is followed only for the rules
// that would not walk its target anyway: a rule that searches below its
// root, which holds both the link and its target, finds the target's files
// under the target's own path (each folder walked once, each file under one
// path); when it has not reached the target once the search is done (a skip
// file above it, a mount not entered), the link is walked for it then.
// Errors: the rule's constructor throws TOVIKNS2::WildcardException for a
// pattern or option it cannot match; the record's constructor throws
// base::FileSystemException when the status cannot be read.
// findMatchingFiles logs unreadable folders and entries and goes on, and
// passes on what a filter throws otherwise. A stop request of the calling
// thread (base::ThreadImpl::testCancel) ends the walk between two entries
// with base::ThreadCancelledException.
// Thread-safety: a search, its rules, filters and records belong to one
// thread; different searches are independent.
// Logging: "wex.filelocator" ("findMatchingFiles: ", "peruseDirectory: "),
// "wex.hardware.filematch" (the rule), "wex.inventory.filedetails" and
// "wex.filecollection" (the record and its temporary copy); the walk reads
// its levels and the rule log's debug level once per search.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "base/Array.h"
#include "base/FileSystem.h"
#include "base/String.h"
#include "base/Types.h"
#include "detail/FolderListing.h"
#include "text/RegularExpression.h"
#include "text/Wildcard.h"
#include "tovikcommon/FileOperations.h"

namespace base
{
class Logger;
}

namespace OrvaneKovo
{
class FileDetails;
class FileMatchRule;
class FoundFiles;

// The work folder of file collection: its temporary copies and its skip
// marker (under the system root, base::fixedPath).
inline constexpr const char* FILE_COLLECTION_WORK_DIR = "/var/opt/brindle/wexcm/fileColTmp";
// How deep below a start point the walk goes.
inline constexpr std::size_t MAX_SEARCH_DEPTH = 256;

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

// One file system entry that the search examined.
class FileDetails
{
public:
    // From a folder and a name: full path = dir + "/" + name with runs of "/"
    // collapsed (an empty name keeps a trailing "/"); the status of the path
    // itself (a final link not followed) is read now, privileged. Throws
    // base::FileSystemException when it cannot be read.
    FileDetails(const base::String& dir, const base::String& name);
    // The same with the status the caller has read (a folder listing); when
    // complete is false, info holds only the type, and the rest of the
    // status is read (privileged) the first time it is asked for.
    FileDetails(const base::String& dir, const base::String& name,
                const base::FileSystem::FileInformation& info, bool complete = true);
    // The same with a folder text that the records of one folder share.
    FileDetails(std::shared_ptr<const base::String> dir, const base::String& name,
                const base::FileSystem::FileInformation& info, bool complete = true);
    FileDetails(const FileDetails&) = default;
    FileDetails& operator=(const FileDetails&) = default;
    FileDetails(FileDetails&&) = default;
    FileDetails& operator=(FileDetails&&) = default;
    ~FileDetails() = default;

    // refill: the record made anew for another entry of the same folder, as
    // the constructor above makes it (name: a listing's, not empty, no "/").
    // The walk judges a folder's files in one record: the folder text stays,
    // and what the record's strings hold is overwritten, not allocated again.
    void refill(const base::String& name, const base::FileSystem::FileInformation& info,
                bool complete);

    const base::String& getFileDir() const { return *m_fileDir; }
    // Whether the folder text holds no "//" (read once per folder text).
    bool dirIsPlain() const
    {
        if (m_dirPlain < 0)
        {
            m_dirPlain = m_fileDir->view().find("//") == std::string_view::npos ? 1 : 0;
        }
        return m_dirPlain != 0;
    }
    // The folder text itself, which the records of one folder share.
    const std::shared_ptr<const base::String>& sharedFileDir() const { return m_fileDir; }
    const base::String& getFileName() const { return m_fileName; }
    // Joined the first time it is asked for (most records of a walk never
    // are).
    const base::String& getFullFilePath() const;
    const base::String& getTmpFilePath() const { return m_tmpFilePath; }
    // The status getters read what the listing did not give (throw
    // base::FileSystemException when it cannot be read).
    base::UInt64 getFileSize() const { return status().size; }
    base::DateTime getModDate() const { return status().mtime; }
    const base::FileSystem::FileInformation& getFileInfo() const { return status(); }
    bool isRegularFile() const
    {
        return m_fileInfo.type == base::FileSystem::FileInformation::E_FILE_TYPE_FILE;
    }
    bool isDirectory() const
    {
        return m_fileInfo.type == base::FileSystem::FileInformation::E_FILE_TYPE_DIRECTORY;
    }
    bool isLink() const
    {
        return m_fileInfo.type == base::FileSystem::FileInformation::E_FILE_TYPE_SYMLINK;
    }
    bool isSpecialFile() const
    {
        return m_fileInfo.type == base::FileSystem::FileInformation::E_FILE_TYPE_SPECIAL;
    }
    base::FileSystem::FileInformation::EFileType fileType() const { return m_fileInfo.type; }
    // Whether the whole status is read (false: the listing gave the type only).
    bool statusIsRead() const { return m_complete; }
    // The entries of the folder this record names as the walk listed them,
    // while the walk's folder checks run (the walk owns the listing and
    // clears the pointer before it keeps the record); null when the record
    // carries none.
    const FolderListing* listing() const { return m_listing; }
    void setListing(const FolderListing* entries) { m_listing = entries; }
    std::size_t totalMatchedRules() const { return matchedRuleIds().size(); }
    const base::StringArray& matchedRuleIds() const
    {
        return m_idsStale ? noIds() : m_matchedRuleIds;
    }

    // commitByMatchedRule: the rule's commitMatch; true records its id.
    bool commitByMatchedRule(FileMatchRule& rule);
    // rollbackByMatchedRule: removes the first entry of the rule's id.
    void rollbackByMatchedRule(const FileMatchRule& rule);
    // makeTempCopy: copies the file, at most its recorded size, into a new
    // file of the work folder. Only a regular file is copied, opened without
    // following a final link, and only when the opened file is the one that
    // was examined (same device and inode); a file that shrank is copied
    // whole and its recorded size lowered. False with m_reason set when it
    // cannot be copied; false at once for a record copied before. A partial
    // copy is removed.
    bool makeTempCopy();

    base::String m_expression;  // the wildcard of the latest rule whose filter judged it
    base::String m_reason;      // why a filter (or the copy) refused it

private:
    const base::FileSystem::FileInformation& status() const;
    static const base::StringArray& noIds();

    std::shared_ptr<const base::String> m_fileDir;  // shared by the records of a folder
    base::String m_fileName;
    mutable base::String m_fullFilePath;  // empty until joined
    base::String m_tmpFilePath;
    mutable base::FileSystem::FileInformation m_fileInfo;
    mutable bool m_complete = true;
    base::StringArray m_matchedRuleIds;
    // After refill, m_matchedRuleIds are the previous entry's (no rule took
    // this one yet): kept so that a rule taking this one as well shares its
    // list again without a change of the list's share count.
    bool m_idsStale = false;
    mutable signed char m_dirPlain = -1;  // dirIsPlain: -1 not read yet
    const FolderListing* m_listing = nullptr;
};
using FileDetailsArray = base::Array<FileDetails>;

// One search rule: a Win32 wildcard for names, a search root, whether the
// search goes below it, the kind of entry, and an optional filter. Copies
// share what the rule is (id, wildcard, root, filter) and each keeps its own
// outcome.
class FileMatchRule
{
public:
    enum RecursiveBehavior
    {
        E_SEARCH_SUBDIRS = 0,
        E_ROOT_ONLY = 1
    };
    enum MatchType
    {
        E_FILE = 0,
        E_DIRECTORY = 1,
        E_FILE_OR_DIRECTORY = 2
    };

    // options: TOVIKNS2::RegularExpression::E_EXTENDED (0) matches letter
    // case, E_CASE_INSENSITIVE ignores it (TOVIKNS2::Wildcard). Throws
    // TOVIKNS2::WildcardException for any other option bit and for an
    // expression that holds a NUL byte.
    FileMatchRule(const base::String& id, const base::String& expression,
                  TOVIKNS2::RegularExpression::CompilationOptions options,
                  const base::String& searchRoot, int searchSubs, int matchType,
                  FileFilterRef filter);

    const base::String& getId() const { return m_rule->id; }
    // The list of the id alone, which the records it takes share.
    const base::StringArray& idList() const { return m_rule->idList; }
    const base::String& getOriginalExpression() const { return m_rule->wildcard.pattern(); }
    // nameMatches: the wildcard matches the whole name (the name test of
    // checkFile alone).
    bool nameMatches(std::string_view name) const { return m_rule->wildcard.matches(name); }
    const base::String& getSearchRoot() const { return m_rule->searchRoot; }
    const FileFilterRef& getFileFilter() const { return m_rule->filter; }
    bool IsAborted() const { return m_matchedInfo.outcome == FileFilter::E_ABORTED; }
    const FileFilter::MatchedInfo& matchedInfo() const { return m_matchedInfo; }
    const base::String& AbortReason() const { return m_abortReason; }
    bool canSearchSubDirs() const { return m_rule->searchSubs == E_SEARCH_SUBDIRS; }
    // locationWants: the folder lies below a recursive rule's root, or on
    // the way to the root (the location part of checkDir).
    bool locationWants(std::string_view folder) const;
    // checkDir: whether the folder entry dir is entered for this rule
    // (locationWants its full path), then the filter's doesDirPass of the
    // folder as a record of its own (its path the record's folder).
    bool checkDir(const FileDetails& dir) const;
    // checkFolder: the same for the folder as a record of its own (its path
    // folder.getFileDir(), its name empty), with the debug level of the
    // rule's log read by the caller (the walk reads it once).
    bool checkFolder(const FileDetails& folder, bool logDebug) const;
    // What a caller knows of the name test (the walk matches the names of
    // a folder's files before it makes their records).
    enum NameVerdict
    {
        E_NAME_UNKNOWN,
        E_NAME_MATCHES,
        E_NAME_DIFFERS
    };
    // checkFile: location, name, type, then the filter's verdict (which
    // also writes the rule's wildcard into the record's m_expression). The
    // second form takes the debug level of the rule's log from the caller,
    // and the verdict of nameMatches on the record's name when it has it.
    FileFilter::MatchedInfo checkFile(FileDetails& file) const;
    FileFilter::MatchedInfo checkFile(FileDetails& file, bool logDebug,
                                      NameVerdict name = E_NAME_UNKNOWN) const;
    bool operator==(const FileMatchRule& other) const { return getId() == other.getId(); }

    // Abort: the rule stops, with reason and the detail of info.
    void Abort(const base::String& reason, const FileFilter::MatchedInfo& info);
    void setMatchInfo(const FileFilter::MatchedInfo& info) { m_matchedInfo = info; }
    // commitMatch: the filter's commitIt; true marks the rule matched
    // (an aborted rule stays aborted).
    bool commitMatch(FileDetails& file);

private:
    // What the rule is; its copies share it.
    struct Definition
    {
        base::String id;
        base::StringArray idList;
        TOVIKNS2::Wildcard wildcard;
        FileFilterRef filter;
        base::String searchRoot;
        int searchSubs;
        int matchType;
    };
    std::shared_ptr<const Definition> m_rule;
    base::String m_abortReason;
    FileFilter::MatchedInfo m_matchedInfo;
};
using FileMatchRules = base::Array<FileMatchRule>;

// The rules whose outcome is the given one, in order.
FileMatchRules filterMatchingRules(const FileMatchRules& rules, FileFilter::MatchOutcome outcome);
FileMatchRules getMatchedRules(const FileMatchRules& rules);
FileMatchRules getAbortedRules(const FileMatchRules& rules);

// pathIsWithin: path is root or lies below it, compared by whole components
// (one trailing "/" of either ignored; the root "/" holds every absolute path).
bool pathIsWithin(const base::String& path, const base::String& root);

// findMatchingFiles: searches from the rules' roots and the local mounts
// below them; appends what the rules matched, what their filters rejected
// and found unchanged (each full path once per list), and one copy of each
// rule per start point it was searched from, with its outcome. Each folder
// is searched once (a root below a non-local mount is one start point, not
// two) and listed once: the rules' folder checks read the walk's listing.
// A file that several rules take is one record naming every one of them.
// A rule that aborts takes its matches back: records left without a
// matching rule leave the matched list and their temporary copies are
// removed at once.
void findMatchingFiles(const FileMatchRules& rules, FileDetailsArray& matched,
                       FileDetailsArray& rejected, FileDetailsArray& unchanged,
                       FileMatchRules& searchedRules);

// The same into a packed list (FoundFiles.h), for a search that keeps what
// it finds to the end: the matched records are the ones the form above
// gives, in the same order, with the same rules.
void findMatchingFiles(const FileMatchRules& rules, FoundFiles& matched, FileDetailsArray& rejected,
                       FileDetailsArray& unchanged, FileMatchRules& searchedRules);

// statusOfPath: the status of path (a final link not followed), read
// privileged through the calling thread's bounded reader
// (detail/BoundedReader.h). Throws base::FileSystemException when it cannot
// be read, or not in time.
base::FileSystem::FileInformation statusOfPath(const base::String& path);

// statusOfListed: the status of path (a final link not followed), read
// privileged, for an entry its listing gave as of type. Throws
// base::FileSystemException when it cannot be read or is no longer of that
// type.
base::FileSystem::FileInformation statusOfListed(const base::String& path,
                                                 base::FileSystem::FileInformation::EFileType type);

// removeDublicateNodes: keeps the first record of each full path, in order;
// a later record's own temporary copy is removed with it. Works in place,
// with a few words per record besides.
void removeDublicateNodes(FileDetailsArray& records);

}  // namespace OrvaneKovo
