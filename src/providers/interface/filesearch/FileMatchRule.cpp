// FileMatchRule, the search rule, the helpers over rule and record lists
// and pathIsWithin (FileMatchRule.h); the record's side of a rule's commit
// (FileDetails.h), beside the rule's.
#include "filesearch/FileMatchRule.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/Format.h"
#include "base/Logger.h"
#include "filesearch/FolderText.h"
#include "filesearch/SearchLogCategories.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;

using filesearch::detail::RULE_CATEGORY;
using filesearch::detail::sameFolder;
using filesearch::detail::within;

namespace
{
// within(file.getFullFilePath(), root) without joining the path, for the
// spellings whose join is the folder, one "/" and the name (a folder text
// with no "//", a name with no "/"); the others are joined.
bool fileWithin(const FileDetails& file, std::string_view root)
{
    // With folder "/var/log" and name "syslog", root "/var" holds the file: the first 4 characters
    // agree and folder[4] is "/". Root "/var/lo" does not, since folder[7] is "g". Root
    // "/var/log/syslog" has 15 characters, 8 + 1 + 6, and is the file itself. The result must stay
    // the same as that of within on the joined path, because checkFile relies on either way.
    const std::string_view dir = file.getFileDir().view();
    const std::string_view name = file.getFileName().view();
    if (name.empty() || name.find('/') != std::string_view::npos || !file.dirIsPlain())
    {
        return within(file.getFullFilePath().view(), root);
    }
    // The path is folder + "/" + name, with no final "/".
    const std::string_view folder = filesearch::detail::dropOneSlash(dir);
    const std::string_view r = filesearch::detail::dropOneSlash(root);
    // A root that was only "/" is empty by now, and so is an empty root; both hold every file.
    if (r.empty())
    {
        return true;
    }
    if (r.size() <= folder.size())
    {
        // The character after the common prefix must be a "/" or the end of the folder, or a root
        // would also hold folders whose names merely begin with its last part.
        return folder.compare(0, r.size(), r) == 0 &&
               (r.size() == folder.size() || folder[r.size()] == '/');
    }
    // A root below the folder holds the file only when it is the file.
    return r.size() == folder.size() + 1 + name.size() &&
           r.compare(0, folder.size(), folder) == 0 && r[folder.size()] == '/' &&
           r.substr(folder.size() + 1) == name;
}

// Turns the regular expression options of the rule's constructor into the wildcard's letter case.
// Any bit besides E_CASE_INSENSITIVE throws, since a wildcard could not honour it and the rule
// would silently match other names than asked for.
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

// The order of the arguments matters: the first is the path judged, the second the folder that
// should hold it.
bool pathIsWithin(const String& path, const String& root)
{
    return within(path.view(), root.view());
}

// Everything that stays fixed goes into one const Definition behind a shared pointer, so a copied
// rule shares it, while outcome and abort reason belong to each rule object. The one-element id
// array is the list that records share in commitByMatchedRule. An option letterCaseOf refuses
// throws from here, and no rule is made.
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

// A folder is wanted in two directions: below the search root when the rule is recursive, and on
// the way down to it always. With root "/var/log", the folder "/var" is wanted by every rule,
// since the walk must pass through it, but "/var/log/apt" only by a recursive one.
bool FileMatchRule::locationWants(std::string_view folder) const
{
    return (canSearchSubDirs() && within(folder, m_rule->searchRoot.view())) ||
           within(m_rule->searchRoot.view(), folder);
}

// The place is tested first because getFileInfo may have to read the status, and may throw; a
// folder the rule does not want costs no such read.
bool FileMatchRule::checkDir(const FileDetails& dir) const
{
    static const base::Logger logger(RULE_CATEGORY);
    const String& p = dir.getFullFilePath();
    if (!locationWants(p.view()))
    {
        return false;
    }
    // checkFolder and the filters take the folder from getFileDir, so the record is turned round:
    // the full path becomes the folder text and the name is empty. The listing is handed on so
    // that a filter need not list the folder again; it is borrowed and must outlive this call.
    FileDetails folder(p, String(), dir.getFileInfo());
    folder.setListing(dir.listing());
    return checkFolder(folder, logger.isDebugEnabled());
}

// Expects a record whose getFileDir is the folder itself, as checkDir builds it. The place test is
// that of locationWants, repeated here so that the log can tell which direction accepted the
// folder; a change to one must be made in the other.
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
    // Only E_NO_MATCH keeps the rule out of the folder; any other outcome of the filter lets it
    // in.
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

// The tests run in the order place, name, type, filter, so the filter, which may be costly, sees
// only files that passed the rest. Each early return hands back the default result, E_NO_MATCH.
// logDebug is passed in so that a caller judging many files asks the logger once, and the
// messages, which need the joined path, are built only when wanted.
FileFilter::MatchedInfo FileMatchRule::checkFile(FileDetails& file, bool logDebug,
                                                 NameVerdict name) const
{
    static const base::Logger logger(RULE_CATEGORY);
    const Definition& rule = *m_rule;
    FileFilter::MatchedInfo result;
    // A recursive rule takes files anywhere below its root; any other takes only those whose
    // folder is the root itself. With root "/var/log", "/var/log/apt/history.log" needs a
    // recursive rule, "/var/log/syslog" does not.
    const bool inPlace = (canSearchSubDirs() && fileWithin(file, rule.searchRoot.view())) ||
                         sameFolder(file.getFileDir().view(), rule.searchRoot.view());
    if (!inPlace)
    {
        if (logDebug)
        {
            BASE_LOG_DEBUG(logger,
                           Format("FileMatchRule::checkFile: %1 was rejected by checkFile()",
                                  file.getFullFilePath()));
        }
        return result;
    }
    // The wildcard runs only when the caller does not know the answer; a verdict given by the
    // caller is believed and not tested again.
    if (name == E_NAME_UNKNOWN ? !nameMatches(file.getFileName().view()) : name == E_NAME_DIFFERS)
    {
        if (logDebug)
        {
            BASE_LOG_DEBUG(logger, Format("FileMatchRule::checkFile: \"%1\" did not match the "
                                          "match string: %2.",
                                          file.getFullFilePath(), rule.wildcard.pattern()));
        }
        return result;
    }
    if (logDebug)
    {
        BASE_LOG_DEBUG(logger, Format("FileMatchRule::checkFile: %1 matches %2",
                                      file.getFullFilePath(), rule.wildcard.pattern()));
    }
    bool typeOk = false;
    // The type comes from the listing, so no status is read for it. E_FILE_OR_DIRECTORY refuses
    // only special files and so takes links too. A matchType outside the three leaves typeOk
    // false, and such a rule matches nothing.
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
                                          file.getFullFilePath(), rule.matchType));
        }
        return result;
    }
    if (!rule.filter)
    {
        if (logDebug)
        {
            BASE_LOG_DEBUG(logger, Format("FileMatchRule::checkFile: \"%1\" had no filter and is "
                                          "accepted.",
                                          file.getFullFilePath()));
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
                                      file.getFullFilePath()));
    }
    // Set whether the filter accepted or refused the file, but not for a rule without a filter,
    // which has returned above.
    file.m_expression = rule.wildcard.pattern();
    return result;
}

// The outcome becomes E_ABORTED whatever info holds; only its detail is taken over.
void FileMatchRule::Abort(const String& reason, const FileFilter::MatchedInfo& info)
{
    m_abortReason = reason;
    m_matchedInfo.detail = info.detail;
    m_matchedInfo.outcome = FileFilter::E_ABORTED;
}

// The filter acts first and can refuse, in which case the rule's outcome does not change. A rule
// already aborted stays so even when a later commit succeeds, so that getAbortedRules still finds
// it.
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

// The record's side of commitMatch (FileDetails.h): the ids of the rules
// that took it.
bool FileDetails::commitByMatchedRule(FileMatchRule& rule)
{
    // On a refusal the record's ids are untouched, stale ones included.
    if (!rule.commitMatch(*this))
    {
        return false;
    }
    // Stale ids belong to the entry the record held before refill, so they are replaced as a
    // whole, never added to.
    if (m_idsStale || m_matchedRuleIds.empty())
    {
        // The rule's own list: the records one rule took share it (the
        // list is copied when a second rule is added or one taken away).
        m_matchedRuleIds = rule.idList();
        m_idsStale = false;
    }
    else
    {
        m_matchedRuleIds.push_back(rule.getId());
    }
    return true;
}

void FileDetails::rollbackByMatchedRule(const FileMatchRule& rule)
{
    // Stale ids are not this entry's: there is nothing to take back, and erasing one would alter a
    // list kept only for sharing.
    if (m_idsStale)
    {
        return;
    }
    for (auto it = m_matchedRuleIds.begin(); it != m_matchedRuleIds.end(); ++it)
    {
        if (*it == rule.getId())
        {
            m_matchedRuleIds.erase(it);
            return;
        }
    }
}

// The result holds copies in the order of rules, each with the outcome it had at this moment; a
// later commit or abort of the original does not show in them.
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

// Keeps the first record of each path and the order of those kept. Paths "/a", "/b", "/a" give
// keeperOf 0, 1, 0, and the list ends as "/a", "/b".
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
    // Pairs sort by hash, then by index, so records of equal hash stand together with the earliest
    // first. That is what makes the first record the keeper.
    std::sort(byHash.begin(), byHash.end());
    std::vector<std::size_t> keeperOf(count);  // the index of the first record of its path
    for (std::size_t i = 0; i < count; ++i)
    {
        keeperOf[i] = i;
    }
    bool any = false;
    for (std::size_t g = 0; g < byHash.size();)
    {
        // The records from g up to end, end excluded, share one hash. A group of one has nothing
        // to compare.
        std::size_t end = g + 1;
        while (end < byHash.size() && byHash[end].first == byHash[g].first) ++end;
        for (std::size_t i = g + 1; i < end; ++i)
        {
            for (std::size_t j = g; j < i; ++j)
            {
                const std::size_t earlier = byHash[j].second;
                // A record already found to be a duplicate is passed over, since its own keeper
                // stands earlier in the group and has been compared. The paths themselves decide,
                // because different paths can have the same hash.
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
    // The place of the next record to keep. It never exceeds i, so moving a record down overwrites
    // only places already visited.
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
        // Until the first duplicate both are equal, and the record would be moved onto itself.
        if (kept != i)
        {
            records[kept] = std::move(r);
        }
        ++kept;
    }
    // This only shortens the list, as kept is at most count. The filler is there because resize
    // takes one; it is built with a given status, so no file is read for it.
    records.resize(kept, FileDetails(String(), String(), base::FileSystem::FileInformation()));
}

}  // namespace OrvaneKovo
