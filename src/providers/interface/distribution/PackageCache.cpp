// PackageCache.cpp - package ids, their folders in the package cache and the
// removal of a folder (PackageCache.h).
#include "distribution/PackageCache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "base/FileSystem.h"
#include "base/Format.h"
#include "detail/BoundedReader.h"
#include "distribution/DistributionExceptions.h"
#include "distribution/DistributionLog.h"
#include "software/OrvaneGlentUtils.h"
#include "tovikcommon/FileOperations.h"
#include "tovikcommon/FileUtils.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;
using base::StringArray;

namespace
{
using distribution::detail::debug;
}  // namespace

bool isValidPackageID(const String& id)
{
    return !id.empty() && id != "." && id != ".." && id.indexOf('/') == String::npos &&
           id.indexOf('\0') == String::npos;
}

String packageCacheFolder(const String& packageID) { return String(PACKAGE_CACHE_DIR) + packageID; }

bool isFile(const String& path)
{
    try
    {
        return boundedRead(path,
                           [path]
                           {
                               struct stat st
                               {
                               };
                               return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
                           });
    }
    catch (const base::FileSystemException&)
    {
        return false;  // not in time: logged by the reader
    }
}

namespace
{
enum class Kind
{
    E_FOLDER,
    E_OTHER,     // not a folder, or not there
    E_NO_ANSWER  // not answered in time (logged by the reader): left alone
};

// What path (unrooted) is, the status read privileged through the calling
// thread's bounded reader.
Kind kindOf(const String& path)
{
    try
    {
        return boundedRead(
            path,
            [path]
            {
                try
                {
                    return TOVIKNS2::FileUtils::statFileOrSymlinkPrivileged(path).type ==
                                   base::FileSystem::FileInformation::E_FILE_TYPE_DIRECTORY
                               ? Kind::E_FOLDER
                               : Kind::E_OTHER;
                }
                catch (const base::FileSystemException& e)
                {
                    debug(Format("Failed to stat file %1: %2", path, e));
                    return Kind::E_OTHER;
                }
            });
    }
    catch (const base::FileSystemException&)
    {
        return Kind::E_NO_ANSWER;
    }
}

// A removal (privileged) through the calling thread's bounded reader; false
// when it failed or did not answer in time.
bool removed(const String& path, bool folder)
{
    try
    {
        return boundedRead(path,
                           [path, folder]
                           {
                               return folder ? TOVIKNS2::FileUtils::removeDirectoryPrivileged(path)
                                             : TOVIKNS2::FileUtils::removeFilePrivileged(path);
                           });
    }
    catch (const base::FileSystemException&)
    {
        return false;
    }
}
}  // namespace

bool isDirectoryPrivileged(const String& path) { return kindOf(path) == Kind::E_FOLDER; }

void recursiveDeleteFiles(const String& path, bool remove)
{
    // Every status, listing and removal goes through the bounded reader: a
    // package folder may lie in a file system that does not answer, and one
    // that does not is left as it is (the reader logs it).
    const Kind kind = kindOf(path);
    if (kind == Kind::E_NO_ANSWER) return;
    if (kind != Kind::E_FOLDER)
    {
        debug("Removing file: " + path);
        if (remove && !removed(path, false))
        {
            debug("Failed to remove file: " + path);
        }
        return;
    }
    debug("Removing all files in " + path);
    StringArray names;
    try
    {
        auto listed = boundedRead(
            path,
            [path]
            {
                StringArray all;
                const bool ok = TOVIKNS2::FileOperations::getDirectoryContentsPrivileged(path, all);
                return std::make_pair(ok, std::move(all));
            });
        if (!listed.first) return;
        names = std::move(listed.second);
    }
    catch (const base::FileSystemException&)
    {
        return;
    }
    for (const String& name : names)
    {
        if (name == "." || name == "..") continue;
        const String entry = path + "/" + name;
        const Kind entryKind = remove ? kindOf(entry) : Kind::E_OTHER;
        if (entryKind == Kind::E_NO_ANSWER) return;
        if (entryKind == Kind::E_FOLDER)
        {
            debug("Entering directory " + entry);
            recursiveDeleteFiles(entry, true);
            debug("Leaving directory " + entry);
        }
        else
        {
            debug("Removing file " + entry);
            if (remove && !removed(entry, false))
            {
                debug("Failed to remove file: " + entry);
            }
        }
    }
    debug("Removing directory: " + path);
    if (remove && !removed(path, true))
    {
        debug("Failed to remove directory: " + path);
    }
}
}  // namespace OrvaneKovo
