// PackageCache.cpp - package ids, their folders in the package cache and the
// removal of a folder (PackageCache.h).
#include "PackageCache.h"

#include <sys/stat.h>
#include <unistd.h>

#include "SoftwareDistribution.h"
#include "base/FileSystem.h"
#include "base/Format.h"
#include "detail/DistributionSupport.h"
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
using swd::debug;
}  // namespace

// Checks package ids, maps them to cache folders and deletes such folders with privileged file
// operations. An id becomes a single path component, so the empty string, ".", ".." and anything
// with a slash or an embedded NUL are refused; callers need this check before packageCacheFolder,
// which does none itself.
bool isValidPackageID(const String& id)
{
    return !id.empty() && id != "." && id != ".." && id.indexOf('/') == String::npos &&
           id.indexOf('\0') == String::npos;
}

// Plain concatenation without a separator: an empty id would name the cache folder itself.
String packageCacheFolder(const String& packageID) { return String(PACKAGE_CACHE_DIR) + packageID; }

bool isFile(const String& path)
{
    // stat follows symbolic links, so a link to a regular file counts as a file; a failed stat
    // gives false.
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectoryPrivileged(const String& path)
{
    try
    {
        return TOVIKNS2::FileUtils::statFileOrSymlinkPrivileged(path).type ==
               base::FileSystem::FileInformation::E_FILE_TYPE_DIRECTORY;
    }
    catch (const base::FileSystemException& e)
    {
        debug(Format("Failed to stat file %1: %2", path, e));
        return false;
    }
}

// Deletes depth first, since a directory can only be removed once it is empty. A failed removal is
// logged and the walk goes on, so callers must check for themselves whether the path is gone. With
// remove false nothing is deleted: the entries directly in path are logged, and subdirectories are
// not entered.
void recursiveDeleteFiles(const String& path, bool remove)
{
    if (!isDirectoryPrivileged(path))
    {
        debug("Removing file: " + path);
        if (remove && !TOVIKNS2::FileUtils::removeFilePrivileged(path))
        {
            debug("Failed to remove file: " + path);
        }
        return;
    }
    debug("Removing all files in " + path);
    StringArray names;
    if (!TOVIKNS2::FileOperations::getDirectoryContentsPrivileged(path, names)) return;
    for (const String& name : names)
    {
        if (name == "." || name == "..") continue;
        const String entry = path + "/" + name;
        if (remove && isDirectoryPrivileged(entry))
        {
            debug("Entering directory " + entry);
            recursiveDeleteFiles(entry, true);
            debug("Leaving directory " + entry);
        }
        else
        {
            debug("Removing file " + entry);
            if (remove && !TOVIKNS2::FileUtils::removeFilePrivileged(entry))
            {
                debug("Failed to remove file: " + entry);
            }
        }
    }
    debug("Removing directory: " + path);
    if (remove && !TOVIKNS2::FileUtils::removeDirectoryPrivileged(path))
    {
        debug("Failed to remove directory: " + path);
    }
}
}  // namespace OrvaneKovo
