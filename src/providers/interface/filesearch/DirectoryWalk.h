// DirectoryWalk.h - the walk of findMatchingFiles below its start points.
//
// Provides what the walk's files share: the start point, the search's state
// (Search: start points, mounts not searched, the current path's folders,
// the listings per level, the log levels read once, the bounded reader),
// where what the rules took goes (MatchedSink: a FileDetailsArray or
// FoundFiles), the rules' verdict on one entry (WalkMatching.cpp) and the
// walk of one folder (DirectoryWalk.cpp). Used by findMatchingFiles
// (FileSearch.cpp) only.
// Thread-safety: a Search and everything it holds belong to the one thread
// that runs the search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "base/AutoDescriptor.h"
#include "base/Logger.h"
#include "detail/BoundedReader.h"
#include "filesearch/FileDetails.h"
#include "filesearch/FileMatchRule.h"
#include "filesearch/FoundFiles.h"
#include "filesearch/SearchLogCategories.h"

namespace OrvaneKovo::filesearch::detail
{

struct StartPoint
{
    base::String path;
    bool recursive = false;
};
using FilePathContainer = std::set<base::String>;
using FolderId = std::pair<base::UInt64, base::UInt64>;
// Rule bits per folder (Search::walkedBy): one open table of folders and
// their bits, probed in place, so that recording a folder allocates nothing
// of its own and looking one up mostly reads one slot.
class FolderBits
{
public:
    // The bits recorded for id; 0 when none are.
    std::uint64_t find(const FolderId& id) const;
    // Adds bits (not 0) to those of id.
    void add(const FolderId& id, std::uint64_t bits);

private:
    struct Slot
    {
        FolderId id;
        std::uint64_t bits = 0;  // 0: a free slot
    };
    // The slot of id, or the free one where it would go (the table has one).
    std::size_t slotOf(const FolderId& id) const;
    std::vector<Slot> m_slots;  // a power of two, at most half of them used
    std::size_t m_used = 0;
};

// A link to a folder that the rules named in it would walk anyway below
// their own roots, not followed for them when it was met: walked under the
// link's path at the end of the search only for those of them that did not
// reach its target after all (a skip file, a mount not entered).
struct LinkLeftForLater
{
    base::String path;
    FolderId target;
    FileMatchRules rules;
    std::set<FolderId> onPath;
    base::String topReal;
    std::size_t depth = 0;
    // The copies of the rules of the start point it was met below, in the
    // searched list.
    std::size_t firstRule = 0;
    std::size_t endRule = 0;
};

// What one search shares across its start points and levels.
struct Search
{
    base::Logger logger{LOCATOR_CATEGORY};
    FilePathContainer startPointPaths;
    FilePathContainer nonLocalMounts;
    FileDetailsArray* rejected = nullptr;
    FileDetailsArray* unchanged = nullptr;
    std::set<FolderId> onPath;  // folders of the current path: never entered again
    base::String topReal;       // the real path of the start point being walked
    // The listing of each level below a start point, reused from folder to
    // folder (a deque: the levels above keep theirs where they are).
    std::deque<FolderListing> listings;
    // The log levels, read once per search: a check costs more than the
    // test of most entries.
    bool debug = false;
    bool debug2 = false;
    bool ruleDebug = false;
    std::unique_ptr<BoundedReader> lister;
    // The folders walked so far, each with the rules (one bit a rule,
    // ruleBit) that walked all of it as lying below their recursive roots:
    // a link into one of them is not followed for those rules.
    FolderBits walkedBy;
    std::vector<base::String> ruleIds;  // the rule of each bit
    std::vector<LinkLeftForLater> linksLeft;
    std::size_t firstRule = 0;  // the start point's copies in the searched list
    std::size_t endRule = 0;
};

// The walk's log lines begin with this.
inline constexpr const char* WALK = "peruseDirectory: ";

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

// Takes the rule's matches back: its id leaves every record; records that no
// rule holds any more leave the list, and their temporary copies go (unless
// another record still uploads the same copy).
void rollbackMatchedRule(FileDetailsArray& list, const FileMatchRule& rule, const Search& s);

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

// Every rule judges the record; the rules that take it are named in it.
// takeBackFrom: where an aborting rule's earlier matches are taken back
// (null: nowhere yet). accepted: a rule took the record. nameTaken: when
// given, the rules whose pattern takes the record's name (namesTaking).
// Returns whether a rule is still live.
bool matchRulesDoNotAbort(FileDetails& record, FileMatchRules& rules, MatchedSink* takeBackFrom,
                          Search& s, bool& accepted, const std::uint64_t* nameTaken = nullptr);

// The outcome a copy of a rule reached, carried to the rule itself.
void updateMatchRuleStatus(FileMatchRule& target, const FileMatchRule& source);

// A file entry: judged by every rule, kept when one takes it.
bool matchFile(FileDetails& record, FileMatchRules& rules, MatchedSink& matched, Search& s,
               const std::uint64_t* nameTaken = nullptr);

bool anyLive(const FileMatchRules& rules);

// Whether a live rule's pattern takes the name.
bool anyNameMatches(const FileMatchRules& rules, std::string_view name);

// The same, each live rule asked: bit i of taken is set when the pattern of
// rule i takes the name (the first 64 rules; a later one is asked again by
// checkFile).
bool namesTaking(const FileMatchRules& rules, std::string_view name, std::uint64_t& taken);

// listed: the folder's entries when the caller has read them from folder.
bool peruseDirectory(MatchedSink& matched, const StartPoint& start, FileMatchRules& rules,
                     Search& s, std::size_t depth, SharedDescriptor folder,
                     const FolderListing* listed);

// The bit of a rule in Search::walkedBy (0 past the first 64 rules: their
// links are always followed).
std::uint64_t ruleBit(Search& s, const FileMatchRule& rule);

// Records that the rules walk the folder (at path) and all below it: those
// that search below their roots and whose root holds path.
void markWalked(Search& s, const FolderId& id, const base::String& path,
                const FileMatchRules& rules);

// The links left for later, walked for the rules that did not reach their
// targets, and the outcomes carried to the searched list.
void walkLinksLeft(MatchedSink& matched, Search& s, FileMatchRules& searchedRules);

// The search of findMatchingFiles, into either kind of list.
void searchFrom(const FileMatchRules& rules, MatchedSink& matched, FileDetailsArray& rejected,
                FileDetailsArray& unchanged, FileMatchRules& searchedRules);

}  // namespace OrvaneKovo::filesearch::detail
