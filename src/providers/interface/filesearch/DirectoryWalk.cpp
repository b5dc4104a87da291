// The walk of one folder below a start point: its entries judged, its
// folders descended into (DirectoryWalk.h).
#include "filesearch/DirectoryWalk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Format.h"
#include "base/ThreadImpl.h"
#include "base/UTF8Utils.h"
#include "filesearch/FolderText.h"
#include "tovikcommon/FileAccess.h"
#include "tovikcommon/FileOperations.h"
#include "tovikcommon/FileUtils.h"

namespace OrvaneKovo::filesearch::detail
{

using base::Format;
using base::String;

namespace
{

// lists: the folder through the walk's bounded lister; false (logged) when
// it is given up or was given up earlier and has not answered since.
bool walkListsFolder(Search& s, int parentFd, const String& name, const String& path,
                     SharedDescriptor& fd, FolderListing& entries, bool& givenUp, bool ahead = true)
{
    givenUp = false;
    // ahead: the walk goes down into it next, so its subfolders are listed
    // ahead.
    switch (s.lister->list(parentFd, name, path, fd, entries, ahead))
    {
        case BoundedReader::E_LISTED:
            return true;
        case BoundedReader::E_FAILED:
            return false;
        case BoundedReader::E_TIMED_OUT:
            BASE_LOG_ERROR(s.logger,
                           Format("%1\"%2\" is skipped: its listing did not answer in time (a file "
                                  "system that stops answering); not asked again until it does.",
                                  "peruseDirectory: ", path));
            break;
        case BoundedReader::E_STUCK:
            BASE_LOG_ERROR(s.logger, Format("%1\"%2\" is skipped: a listing of it given up "
                                            "earlier has not answered yet.",
                                            "peruseDirectory: ", path));
            break;
        case BoundedReader::E_REFUSED:
            BASE_LOG_ERROR(s.logger, Format("%1\"%2\" is skipped: %3.", "peruseDirectory: ", path,
                                            s.lister->whyNotRead(BoundedReader::E_REFUSED, path)));
            break;
    }
    givenUp = true;
    fd.reset();
    entries.clear();
    return false;
}

// Where a link leads: the status of its target, whether the walk may follow
// it, and (a folder) its real path.
struct LinkTarget
{
    base::FileSystem::FileInformation info;
    bool acceptable = false;
    String real;
};

// Where the link leads, each read through the walk's reader (its status
// mostly read ahead, with its folder's listing): throws
// base::FileSystemException as the reads themselves do, and when a read does
// not answer in time. named: a rule's pattern takes the link's name (else a
// target that is no folder needs nothing more).
LinkTarget readLinkTarget(Search& s, const String& folder, const String& linkPath, bool named)
{
    LinkTarget lead;
    BoundedReader::LinkLead ahead;
    const BoundedReader::Outcome read = s.lister->status(linkPath, lead.info, &ahead);
    if (read == BoundedReader::E_FAILED)
    {
        BASE_THROW_ERR(
            base::FileSystemException,
            Format("Unable to examine \"%1\": %2", linkPath, std::strerror(errno)).toString(),
            errno);
    }
    if (read != BoundedReader::E_LISTED)
    {
        BASE_THROW(base::FileSystemException, s.lister->whyNotRead(read, linkPath).c_str());
    }
    const bool isFolder =
        lead.info.type == base::FileSystem::FileInformation::E_FILE_TYPE_DIRECTORY;
    if (!isFolder && !named) return lead;
    if (ahead.read && isFolder)
    {
        // Read ahead with its status, as below.
        if (ahead.failure) std::rethrow_exception(ahead.failure);
        lead.acceptable = ahead.acceptable;
        lead.real = ahead.real;
        return lead;
    }
    const auto [acceptable, real] =
        boundedRead(*s.lister, linkPath,
                    [folder, linkPath, isFolder]
                    {
                        std::pair<bool, String> way;
                        way.first = TOVIKNS2::FileUtils::linkIsAcceptableForRecursion(
                            folder, linkPath, isFolder ? &way.second : nullptr);
                        return way;
                    });
    lead.acceptable = acceptable;
    lead.real = real;
    return lead;
}

// Whether the name is UTF-8: eight bytes at a time while they are ASCII.
bool nameIsUTF8(std::string_view name)
{
    std::size_t at = 0;
    for (; at + 8 <= name.size(); at += 8)
    {
        std::uint64_t word = 0;
        std::memcpy(&word, name.data() + at, 8);
        if ((word & 0x8080808080808080ULL) != 0) break;
    }
    return at == name.size() || base::UTF8Utils::isValid(name.substr(at));
}

// A CIM string holds UTF-8 only: the name cannot reach the site, and one with
// U+FFFD in it would name no file there.
void logNotUTF8(const Search& s, const String& folder, std::string_view name)
{
    BASE_LOG_ERROR(s.logger, Format("%1\"%2\" is skipped: its name is not UTF-8.", WALK,
                                    base::UTF8Utils::escapeBytes(joinPath(folder, name).view())));
}

// linkReal: the real path of a link's folder (the record is a link).
bool isInMounts(const FileDetails& record, const String& linkReal, const FilePathContainer& set)
{
    if (set.count(record.getFullFilePath()) != 0)
    {
        return true;
    }
    return record.isLink() && set.count(linkReal) != 0;
}

// A link to a folder: which of the rules that would go down into it go
// through the link (sub keeps those, recursive whether one of them searches
// below it). A rule that searches below its root, which holds both the link
// and its target, walks the target under the target's own path: the link is
// not followed for it. When the target has not been walked for it yet, the
// link is left for the end of the search, and walked then only if the rule
// did not reach the target after all. False: no rule goes through the link.
bool followLink(Search& s, const String& path, const FolderId& target, const String& targetReal,
                std::size_t depth, FileMatchRules& sub, bool& recursive)
{
    FileMatchRules through;
    LinkLeftForLater later;
    const std::uint64_t walked = s.walkedBy.find(target);
    recursive = false;
    for (const FileMatchRule& rule : sub)
    {
        const std::uint64_t bit = ruleBit(s, rule);
        if (bit == 0 || !rule.canSearchSubDirs() ||
            !within(path.view(), rule.getSearchRoot().view()) ||
            !within(targetReal.view(), rule.getSearchRoot().view()))
        {
            through.push_back(rule);
            recursive = recursive || rule.canSearchSubDirs();
        }
        else if ((walked & bit) == 0)
        {
            later.rules.push_back(rule);
        }
    }
    if (through.size() != sub.size())
    {
        BASE_LOG_DEBUG(s.logger, Format("%1\"%2\" leads to \"%3\", which its rules walk under "
                                        "that path.",
                                        WALK, path, targetReal));
    }
    if (!later.rules.empty())
    {
        later.path = path;
        later.target = target;
        later.onPath = s.onPath;
        later.topReal = s.topReal;
        later.depth = depth + 1;
        later.firstRule = s.firstRule;
        later.endRule = s.endRule;
        s.linksLeft.push_back(std::move(later));
    }
    sub = std::move(through);
    return !sub.empty();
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
            SharedDescriptor child;
            while (s.listings.size() <= depth + 1)
            {
                s.listings.emplace_back();
            }
            FolderListing& entries = s.listings[depth + 1];
            bool isListed = false;
            bool givenUp = false;  // its listing did not answer: neither judged nor entered
            bool wanted = false;
            for (const FileMatchRule& rule : rules)
            {
                wanted = wanted || (!rule.IsAborted() && rule.locationWants(path.view()));
            }
            if (wanted && s.onPath.count(id) == 0 && depth + 1 <= MAX_SEARCH_DEPTH)
            {
                // A real folder's device and inode are those the listing read.
                // A link's folder may be its target's, walked under that path.
                isListed = walkListsFolder(s, record.isLink() ? -1 : parentFd, record.getFileName(),
                                           path, child, entries, givenUp, !record.isLink());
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
                        asFolder->setListing(isListed ? &entries : nullptr);
                    }
                    if (!rule.getFileFilter() || rule.checkFolder(*asFolder, s.ruleDebug))
                    {
                        sub.push_back(rule);
                        recursive = recursive || rule.canSearchSubDirs();
                    }
                }
            }
            // A folder below which no rule searches is not entered.
            if (!sub.empty())
            {
                if (s.onPath.count(id) != 0)
                {
                    BASE_LOG_INFO(s.logger,
                                  Format("%1\"%2\" leads back into a folder of its own path "
                                         "(a link cycle); not entered.",
                                         WALK, path));
                }
                else if (depth + 1 > MAX_SEARCH_DEPTH)
                {
                    BASE_LOG_ERROR(s.logger, Format("%1\"%2\" lies deeper than %3 levels below the "
                                                    "start point; not entered.",
                                                    WALK, path, MAX_SEARCH_DEPTH));
                }
                else if (record.isLink() &&
                         !followLink(s, path, id, linkReal, depth, sub, recursive))
                {
                    // Its folder is walked under its own path.
                }
                else
                {
                    s.onPath.insert(id);
                    markWalked(s, id, path, sub);
                    walk = peruseDirectory(matched, StartPoint{path, recursive}, sub, s, depth + 1,
                                           std::move(child), isListed ? &entries : nullptr);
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

}  // namespace

bool peruseDirectory(MatchedSink& matched, const StartPoint& start, FileMatchRules& rules,
                     Search& s, std::size_t depth, SharedDescriptor folder,
                     const FolderListing* listed)
{
    if (s.debug)
    {
        BASE_LOG_DEBUG(s.logger, Format("%1Examining directory \"%2\"", WALK, start.path));
    }
    FolderListing own;
    if (listed == nullptr || !folder)
    {
        // Listed (again) by its path through the walk's reader: a folder
        // whose listing failed may lie in a file system that stops answering.
        bool givenUp = false;
        folder.reset();
        if (!walkListsFolder(s, -1, String(), start.path, folder, own, givenUp))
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
    // The folder's files are judged one after another in one record (the
    // lists copy what they keep).
    std::optional<FileDetails> fileRecord;
    for (std::size_t at = 0; at < listed->size(); ++at)
    {
        const TOVIKNS2::FileOperations::DirectoryEntry& entry = (*listed)[at];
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
            if (entry.info.type == Info::E_FILE_TYPE_FILE)
            {
                std::uint64_t taken = 0;
                if (!namesTaking(rules, entry.name, taken))
                {
                    // A file that no live rule's pattern takes needs no
                    // record: every check would end at the name.
                    walk = anyLive(rules);
                    continue;
                }
                if (!nameIsUTF8(entry.name))
                {
                    logNotUTF8(s, start.path, entry.name);
                    continue;
                }
                if (fileRecord)
                {
                    fileRecord->refill(entry.name, entry.info, entry.complete);
                }
                else
                {
                    fileRecord.emplace(folderText, entry.name, entry.info, entry.complete);
                }
                walk = matchFile(*fileRecord, rules, matched, s, &taken);
                continue;
            }
            if (!start.recursive && entry.info.type == Info::E_FILE_TYPE_SYMLINK &&
                !anyNameMatches(rules, entry.name))
            {
                // Nothing below this folder is searched, so a link (to a
                // folder or not) yields only itself, and no live rule's
                // pattern takes its name: where it leads is not read.
                walk = anyLive(rules);
                continue;
            }
            if (!nameIsUTF8(entry.name))
            {
                logNotUTF8(s, start.path, entry.name);
                continue;
            }
            FileDetails record(folderText, entry.name, entry.info, entry.complete);
            base::FileSystem::FileInformation target = entry.info;
            String linkReal;  // a link to a folder: where it leads
            if (record.isLink())
            {
                // Where a link leads is read through the walk's reader: its
                // target may lie in a file system that does not answer.
                const String& linkPath = record.getFullFilePath();
                const bool named = anyNameMatches(rules, entry.name);
                const LinkTarget lead = readLinkTarget(s, start.path, linkPath, named);
                target = lead.info;
                if (target.type != Info::E_FILE_TYPE_DIRECTORY && !named)
                {
                    // Not a folder and no live rule's pattern takes its
                    // name: it yields nothing, so the costlier checks of a
                    // link (its way from "/", twice) are not made.
                    walk = anyLive(rules);
                    continue;
                }
                if (!lead.acceptable)
                {
                    BASE_LOG_DEBUG(s.logger, Format("%1Symlink is not acceptable for recursion.  "
                                                    "Skipping link \"%2\"",
                                                    WALK, record.getFullFilePath()));
                    continue;
                }
                if (target.type == base::FileSystem::FileInformation::E_FILE_TYPE_DIRECTORY)
                {
                    linkReal = lead.real;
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
                                folder ? folder->get() : -1);
        }
        catch (const base::FileSystemException& e)
        {
            BASE_LOG_DEBUG(s.logger, Format("%1(ignoring) An error occurred while checking file "
                                            "\"%2/%3\": %4",
                                            WALK, start.path, String(entry.name), e.getMessage()));
        }
    }
    return walk;
}

std::size_t FolderBits::slotOf(const FolderId& id) const
{
    const std::size_t mask = m_slots.size() - 1;
    std::size_t at =
        static_cast<std::size_t>(
            ((id.first * 0x9E3779B97F4A7C15ULL) ^ id.second) * 0xC2B2AE3D27D4EB4FULL >> 17) &
        mask;
    while (m_slots[at].bits != 0 && m_slots[at].id != id)
    {
        at = (at + 1) & mask;
    }
    return at;
}

std::uint64_t FolderBits::find(const FolderId& id) const
{
    return m_slots.empty() ? 0 : m_slots[slotOf(id)].bits;
}

void FolderBits::add(const FolderId& id, std::uint64_t bits)
{
    if (2 * (m_used + 1) > m_slots.size())
    {
        std::vector<Slot> old(std::max<std::size_t>(1024, 2 * m_slots.size()));
        old.swap(m_slots);
        for (const Slot& slot : old)
        {
            if (slot.bits != 0) m_slots[slotOf(slot.id)] = slot;
        }
    }
    Slot& slot = m_slots[slotOf(id)];
    if (slot.bits == 0)
    {
        slot.id = id;
        ++m_used;
    }
    slot.bits |= bits;
}

std::uint64_t ruleBit(Search& s, const FileMatchRule& rule)
{
    for (std::size_t i = 0; i < s.ruleIds.size(); ++i)
    {
        if (s.ruleIds[i] == rule.getId()) return std::uint64_t(1) << i;
    }
    if (s.ruleIds.size() == 64) return 0;
    s.ruleIds.push_back(rule.getId());
    return std::uint64_t(1) << (s.ruleIds.size() - 1);
}

void markWalked(Search& s, const FolderId& id, const String& path, const FileMatchRules& rules)
{
    std::uint64_t bits = 0;
    for (const FileMatchRule& rule : rules)
    {
        if (!rule.IsAborted() && rule.canSearchSubDirs() &&
            within(path.view(), rule.getSearchRoot().view()))
        {
            bits |= ruleBit(s, rule);
        }
    }
    if (bits != 0) s.walkedBy.add(id, bits);
}

void walkLinksLeft(MatchedSink& matched, Search& s, FileMatchRules& searchedRules)
{
    // A link walked here may leave others in its turn.
    for (std::size_t i = 0; i < s.linksLeft.size(); ++i)
    {
        LinkLeftForLater link = std::move(s.linksLeft[i]);
        const std::uint64_t walked = s.walkedBy.find(link.target);
        const auto startCopy = [&](const FileMatchRule& rule) -> FileMatchRule*
        {
            for (std::size_t r = link.firstRule; r < link.endRule && r < searchedRules.size(); ++r)
            {
                if (searchedRules[r] == rule) return &searchedRules[r];
            }
            return nullptr;
        };
        FileMatchRules rules;
        for (const FileMatchRule& rule : link.rules)
        {
            const FileMatchRule* own = startCopy(rule);
            if ((walked & ruleBit(s, rule)) == 0 && own != nullptr && !own->IsAborted())
            {
                rules.push_back(rule);
            }
        }
        if (rules.empty()) continue;
        BASE_LOG_DEBUG(s.logger, Format("%1\"%2\" is walked through the link: its rules did not "
                                        "reach its folder under that folder's own path.",
                                        WALK, link.path));
        s.onPath = std::move(link.onPath);
        s.topReal = link.topReal;
        s.firstRule = link.firstRule;
        s.endRule = link.endRule;
        s.onPath.insert(link.target);
        markWalked(s, link.target, link.path, rules);
        try
        {
            (void)peruseDirectory(matched, StartPoint{link.path, true}, rules, s, link.depth,
                                  SharedDescriptor(), nullptr);
            for (const FileMatchRule& copy : rules)
            {
                if (FileMatchRule* own = startCopy(copy)) updateMatchRuleStatus(*own, copy);
            }
        }
        catch (const base::FileSystemException& e)
        {
            BASE_LOG_DEBUG(s.logger, Format("%1(ignoring) An error occurred while walking \"%2\": "
                                            "%3",
                                            WALK, link.path, e.getMessage()));
        }
    }
    s.linksLeft.clear();
    s.onPath.clear();
}

}  // namespace OrvaneKovo::filesearch::detail
