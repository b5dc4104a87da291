// The file search's entry point: findMatchingFiles, which finds the start
// points of the rules and walks them (FileSearch.h; the walk itself in
// DirectoryWalk.h).
#include "filesearch/FileSearch.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/SortedVectorSet.h"
#include "client-common/KovoConfig.h"
#include "detail/BoundedReader.h"
#include "filesearch/DirectoryWalk.h"
#include "filesearch/FolderText.h"
#include "filesearch/FoundFiles.h"
#include "filesearch/SearchLogCategories.h"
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

namespace filesearch::detail
{
namespace
{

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

}  // namespace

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
    s.lister = std::make_unique<BoundedReader>(BoundedReader::configuredLimit());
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
    // 4. Each start point with the rules that may apply there. The folders
    // on the way to the start points, as records with their listings, are
    // read once for all rules and start points, each status and listing
    // through the walk's reader (a folder on the way may lie in a file
    // system that does not answer). One that is not read in time throws:
    // its start point is not searched.
    std::map<String, std::pair<std::unique_ptr<FileDetails>, FolderListing>> ways;
    const auto folderOnTheWay = [&ways, &s](const String& path) -> const FileDetails&
    {
        const auto known = ways.find(path);
        if (known != ways.end())
        {
            return *known->second.first;
        }
        // The record's status is that of its full path (the folder with a
        // trailing "/"), as the record of a folder reads it.
        const String full = joinPath(path, {});
        const base::FileSystem::FileInformation info =
            boundedRead(*s.lister, full,
                        [full] { return TOVIKNS2::FileUtils::statFileOrSymlinkPrivileged(full); });
        auto record = std::make_unique<FileDetails>(path, String(), info);
        auto& [kept, listing] = ways[path];
        kept = std::move(record);
        // Unreadable: the filters' own listing of it fails and says so.
        SharedDescriptor fd;
        const BoundedReader::Outcome listed = s.lister->list(-1, String(), path, fd, listing);
        if (listed == BoundedReader::E_LISTED)
        {
            kept->setListing(&listing);
        }
        else if (listed != BoundedReader::E_FAILED)
        {
            const String why = s.lister->whyNotRead(listed, path);
            BASE_LOG_ERROR(s.logger, Format("findMatchingFiles: %1", why));
            ways.erase(path);
            BASE_THROW(base::FileSystemException, why.c_str());
        }
        return *kept;
    };
    for (const StartPoint& sp : starts)
    {
        bool valid = false;
        s.firstRule = searchedRules.size();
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
                        if (filter->doesDirPass(folderOnTheWay(parent)).outcome !=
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
                if (passes && rule.checkDir(folderOnTheWay(sp.path)))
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
            const String& root = sp.path;
            const base::FileSystem::FileInformation top = boundedRead(
                *s.lister, root, [root] { return TOVIKNS2::FileUtils::statFilePrivileged(root); });
            const FolderId id(top.device, top.inode);
            s.topReal = boundedRead(
                *s.lister, root, [root] { return TOVIKNS2::PrivilegedFileSystem::realPath(root); });
            s.endRule = searchedRules.size();
            s.onPath.insert(id);
            if (sp.recursive)
            {
                markWalked(
                    s, id, sp.path,
                    FileMatchRules(searchedRules.begin() + static_cast<std::ptrdiff_t>(s.firstRule),
                                   searchedRules.begin() + static_cast<std::ptrdiff_t>(s.endRule)));
            }
            (void)peruseDirectory(matched, sp, searchedRules, s, 0, SharedDescriptor(), nullptr);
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
    // The links whose folders were left to their own paths and not reached
    // there.
    walkLinksLeft(matched, s, searchedRules);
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

}  // namespace filesearch::detail

void findMatchingFiles(const FileMatchRules& rules, FileDetailsArray& matched,
                       FileDetailsArray& rejected, FileDetailsArray& unchanged,
                       FileMatchRules& searchedRules)
{
    filesearch::detail::ArraySink sink(matched);
    filesearch::detail::searchFrom(rules, sink, rejected, unchanged, searchedRules);
}

void findMatchingFiles(const FileMatchRules& rules, FoundFiles& matched, FileDetailsArray& rejected,
                       FileDetailsArray& unchanged, FileMatchRules& searchedRules)
{
    filesearch::detail::FoundSink sink(matched);
    filesearch::detail::searchFrom(rules, sink, rejected, unchanged, searchedRules);
}

}  // namespace OrvaneKovo
