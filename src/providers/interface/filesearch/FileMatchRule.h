// FileMatchRule.h - one search rule of the file search (a Win32 wildcard
// for names, a search root, whether the search goes below it, the kind of
// entry, an optional FileFilter), the lists of rules by outcome, the
// removal of a record list's duplicates, pathIsWithin (paths compared by
// whole components, as a rule's location is) and MAX_SEARCH_DEPTH (how deep
// below a start point the search goes).
//
//   FileMatchRule rule("r1", "*.log", 0, "/var/log", FileMatchRule::E_SEARCH_SUBDIRS,
//                      FileMatchRule::E_FILE, filter);
//
// Part of the file search (FileSearch.h, which includes it).
// Errors: the constructor throws TOVIKNS2::WildcardException for a pattern
// or option it cannot match.
// Thread-safety: a rule and its copies belong to the thread of their search.
// Logging: "wex.hardware.filematch".
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "base/Array.h"
#include "base/String.h"
#include "filesearch/FileDetails.h"
#include "filesearch/FileFilter.h"
#include "text/RegularExpression.h"
#include "text/Wildcard.h"

namespace OrvaneKovo
{
// How deep below a start point the walk goes.
inline constexpr std::size_t MAX_SEARCH_DEPTH = 256;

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

// removeDublicateNodes: keeps the first record of each full path, in order;
// a later record's own temporary copy is removed with it. Works in place,
// with a few words per record besides.
void removeDublicateNodes(FileDetailsArray& records);

}  // namespace OrvaneKovo
