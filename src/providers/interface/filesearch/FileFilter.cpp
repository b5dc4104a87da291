// FileFilter, the base of the rules' filters (FileFilter.h).
#include "filesearch/FileFilter.h"

#include <string>
#include <string_view>
#include <utility>

#include "base/AsciiText.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "detail/BoundedReader.h"
#include "filesearch/FileDetails.h"
#include "tovikcommon/FileOperations.h"
#include "tovikcommon/FileUtils.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;

FileFilter::MatchedInfo FileFilter::doesItPass(FileDetails&) const { return MatchedInfo(); }
FileFilter::MatchedInfo FileFilter::doesDirPass(const FileDetails&) const { return MatchedInfo(); }
bool FileFilter::commitIt(FileDetails&) { return true; }

FileFilter::MatchedInfo FileFilter::skipFileVerdict(const FileDetails& dir, const String& skipName,
                                                    const base::Logger& logger, const char* prefix)
{
    MatchedInfo info;
    if (skipName.empty())
    {
        BASE_LOG_DEBUG(logger, Format("%1SkipDir name is empty.  Directory passed.", prefix));
        info.outcome = E_MATCHED;
        return info;
    }
    const String& folder = dir.getFileDir();
    const auto located = [&](std::string_view name)
    {
        BASE_LOG_DEBUG(logger, Format("%1%2 was located in %3.  Directory skipped.", prefix,
                                      skipName, joinPath(folder, name)));
        return info;
    };
    // Every folder holds "." and "..".
    for (const char* dots : {".", ".."})
    {
        if (skipName.equalsIgnoreCase(dots))
        {
            return located(dots);
        }
    }
    // The walk's own listing of the folder when it has read one: the folder
    // it searches is the one judged, and it is not listed a second time.
    if (const FolderListing* listed = dir.listing())
    {
        BASE_LOG_DEBUG(logger,
                       Format("%1Searching for skip file \"%2\" in %3", prefix, skipName, folder));
        for (const TOVIKNS2::FileOperations::DirectoryEntry& entry : *listed)
        {
            // The lengths first: most names differ in length, and the test
            // runs for every entry of every folder the walk lists.
            if (entry.name.size() == skipName.length() &&
                base::equalsIgnoreCase(entry.name, skipName.view()))
            {
                return located(entry.name);
            }
        }
        info.outcome = E_MATCHED;
        return info;
    }
    // Listed through the thread's bounded reader: the folder may lie in a
    // file system that does not answer.
    base::StringArray names;
    bool readable = false;
    try
    {
        auto listed = boundedRead(folder,
                                  [folder]
                                  {
                                      base::StringArray all;
                                      const bool ok =
                                          TOVIKNS2::FileOperations::getDirectoryContentsPrivileged(
                                              folder, all);
                                      return std::make_pair(ok, std::move(all));
                                  });
        readable = listed.first;
        names = std::move(listed.second);
    }
    catch (const base::FileSystemException&)
    {
        // not in time: logged by the reader
    }
    if (!readable)
    {
        BASE_LOG_INFO(logger,
                      Format("%1\"%2\" was not readable. Directory skipped.", prefix, folder));
        return info;
    }
    BASE_LOG_DEBUG(logger,
                   Format("%1Searching for skip file \"%2\" in %3", prefix, skipName, folder));
    for (const String& name : names)
    {
        if (name.equalsIgnoreCase(skipName))
        {
            return located(name.view());
        }
    }
    info.outcome = E_MATCHED;
    return info;
}

}  // namespace OrvaneKovo
