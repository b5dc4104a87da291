// The rules' verdict on each entry of the walk, and taking a rule's matches
// back when it aborts (DirectoryWalk.h).
#include <utility>

#include "base/Format.h"
#include "filesearch/DirectoryWalk.h"
#include "tovikcommon/FileUtils.h"

namespace OrvaneKovo::filesearch::detail
{

using base::Format;
using base::String;

// Puts a file to the rules in turn, stores it once if at least one took it, and withdraws a rule's
// earlier matches when that rule aborts. namesTaking judges the bare name and gives bits in the
// layout that matchFile takes as nameTaken; matchFile passes them to matchRulesDoNotAbort and then
// adds an accepted record to the sink. An abort reaches the sink's takeBack in the middle of that
// loop. rollbackMatchedRule withdraws matches from a FileDetailsArray, where temporary copies may
// have to go too. Search carries the shared state: the rejected and unchanged lists, the logger
// and its flags.
void rollbackMatchedRule(FileDetailsArray& list, const FileMatchRule& rule, const Search& s)
{
    for (FileDetails& r : list)
    {
        r.rollbackByMatchedRule(rule);
    }
    // Filled from the whole list before a copy is deleted, since records can share one. If record
    // 1 under {A} and record 2 under {A, B} share a copy and A aborts, record 1 goes but the copy
    // stays for record 2.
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

// Carries the outcome of one rule object over to another. An abort overrides what target had; a
// no-match is ignored, so it does not wipe out an earlier match.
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

// Returns whether a rule is still live at the end, which is separate from accepted; an empty list
// of rules gives false. accepted is not reset by a later rule, so a file taken by rule 0 and
// rejected by rule 1 is both accepted and in s.rejected.
bool matchRulesDoNotAbort(FileDetails& record, FileMatchRules& rules, MatchedSink* takeBackFrom,
                          Search& s, bool& accepted, const std::uint64_t* nameTaken)
{
    // The record is stored once, after every rule has judged it, naming
    // every rule that took it: a rule aborted later takes only its own id
    // off, and the file stays for the others (with the one copy they share).
    accepted = false;
    FileMatchRule* const all = rules.data();
    const std::size_t count = rules.size();
    bool live = false;
    for (std::size_t i = 0; i < count; ++i)
    {
        FileMatchRule& rule = all[i];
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
        FileMatchRule::NameVerdict name = FileMatchRule::E_NAME_UNKNOWN;
        // Bit i belongs to the rule at position i, so rules must keep the order namesTaking saw.
        // With *nameTaken = 5, rules 0 and 2 match and rule 1 differs; rules from position 64 on
        // have no bit and stay unknown.
        if (nameTaken != nullptr && i < 64)
        {
            name = ((*nameTaken >> i) & 1U) != 0 ? FileMatchRule::E_NAME_MATCHES
                                                 : FileMatchRule::E_NAME_DIFFERS;
        }
        const FileFilter::MatchedInfo info = rule.checkFile(record, s.ruleDebug, name);
        switch (info.outcome)
        {
            case FileFilter::E_MATCHED:
                if (s.debug) BASE_LOG_DEBUG(s.logger, Format("%1File Matched.", WALK));
                // Cleared so that a reason found after a failed commit comes from this commit and
                // not from an earlier rule.
                if (!record.m_reason.empty()) record.m_reason = String();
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
                // Under matchFile the current record is not in the sink yet, so this reaches only
                // files stored earlier. With a null sink nothing is taken back.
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
        // A rule aborts only on its own verdict, so one that is live after
        // its own stays live to the end of the loop.
        live = live || !rule.IsAborted();
    }
    if (s.debug)
    {
        BASE_LOG_DEBUG(s.logger, Format("%1\"%2\" matches %3 rules.", WALK,
                                        record.getFullFilePath(), record.totalMatchedRules()));
    }
    if (live)
    {
        if (s.debug)
        {
            BASE_LOG_DEBUG(s.logger, Format("%1At least one rule was not aborted for \"%2\"", WALK,
                                            record.getFullFilePath()));
        }
        return true;
    }
    BASE_LOG_DEBUG(s.logger, Format("%1Not really a match -- found no non-aborted rules for \"%2\"",
                                    WALK, record.getFullFilePath()));
    return false;
}

// The result tells whether a rule is still live, not whether the file was stored: a file that no
// rule took still gives true while one rule is live.
bool matchFile(FileDetails& record, FileMatchRules& rules, MatchedSink& matched, Search& s,
               const std::uint64_t* nameTaken)
{
    bool accepted = false;
    const bool live = matchRulesDoNotAbort(record, rules, &matched, s, accepted, nameTaken);
    if (accepted)
    {
        matched.add(record);
    }
    return live;
}

bool anyLive(const FileMatchRules& rules)
{
    for (const FileMatchRule& rule : rules)
    {
        if (!rule.IsAborted()) return true;
    }
    return false;
}

// Stops at the first live rule that takes the name, so it suits a plain yes or no; namesTaking
// also tells which rules.
bool anyNameMatches(const FileMatchRules& rules, std::string_view name)
{
    for (const FileMatchRule& rule : rules)
    {
        if (!rule.IsAborted() && rule.nameMatches(name)) return true;
    }
    return false;
}

// Returns whether a live rule takes the name, and sets one bit for each such rule among the first
// 64. If rules 0 and 2 take it, taken is 1 + 4 = 5. True with taken 0 means that only a rule from
// position 64 on takes it.
bool namesTaking(const FileMatchRules& rules, std::string_view name, std::uint64_t& taken)
{
    taken = 0;
    bool any = false;
    std::size_t i = 0;
    for (const FileMatchRule& rule : rules)
    {
        // The first 64 rules are all asked, as each needs its bit; later ones are asked only while
        // any is false. The limit also keeps the shift below the width of taken, where it is
        // defined.
        if (i < 64)
        {
            if (!rule.IsAborted() && rule.nameMatches(name))
            {
                taken |= std::uint64_t{1} << i;
                any = true;
            }
        }
        else if (!any && !rule.IsAborted() && rule.nameMatches(name))
        {
            any = true;
        }
        ++i;
    }
    return any;
}

}  // namespace OrvaneKovo::filesearch::detail
