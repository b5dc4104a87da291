// FileCollectionCache.cpp - the cache of the file collection action in
// "kovo/invagt" (what was sent, by path) and its work folder
// (FileCollectionCache.h).
#include "filecollection/FileCollectionCache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/FileSystem.h"
#include "base/Format.h"
#include "filecollection/FileCollectionLog.h"
#include "text/TextConversions.h"
#include "wbem/CIMDateTime.h"
#include "wbem/CIMException.h"

namespace OrvaneKovo::filecollection::detail
{
using base::Format;
using base::String;

namespace
{
// The key of a cache instance; empty when it has none that is a text.
String cacheKey(const wbem::CIMInstance& inst)
{
    const wbem::CIMValue v = inst.getPropertyValue(FileCollectionCacheKeyName1);
    // A key that is null, an array or not a STRING comes back as an empty text, which loadCacheMap
    // and saveCacheInstances both take as the sign to skip the instance.
    if (v.isNull() || v.isArray() || v.getType() != wbem::CIMDataType::STRING)
    {
        return String();
    }
    return v.toString();
}

// Removes the entries of the work folder (not what they lead to).
void clearCacheDirectory(const String& dir)
{
    const base::Logger logger(CATEGORY);
    debug(logger, Format("Clearing cache directory \"%1\"", dir));
    base::StringArray names;
    if (!base::FileSystem::getDirectoryContents(dir, names))
    {
        return;
    }
    for (const String& name : names)
    {
        // Joined to the folder's path, ".." would name the parent folder, so both of these entries
        // have to be passed over before a path is built.
        if (name == "." || name == "..")
        {
            continue;
        }
        const String path = dir + "/" + name;
        debug(logger, Format("Clearing File: %1", path));
        // A failed removal is logged with its errno and the loop goes on, so one stubborn entry
        // does not keep the rest in place.
        if (!base::FileSystem::removeFile(path))
        {
            error(logger, Format("Failed to remove temp file: %1, Errno: %2", path, errno));
        }
    }
}
}  // namespace

// Replaces the contents of instances with the result of the query and returns how many there are.
// loadCacheMap then indexes that array by path.
std::size_t loadAllCacheInstances(const wbem::CIMOMHandleIFCRef& handle,
                                  wbem::CIMInstanceArray& instances)
{
    const base::Logger logger(CATEGORY);
    instances = handle->execQueryA(FILE_COLL_CACHE_NS,
                                   String("select * from ") + FileCollectionCacheClass, "wql");
    const std::size_t n = instances.size();
    debug(logger, n == 1 ? String("Loaded 1 cached instance.")
                         : Format("Loaded %1 cached instances.", n).toString());
    return n;
}

// Indexes the loaded instances by their InstanceKey, which populateCacheData sets to the full path
// of the file. An instance without a usable key is logged and left out, so saveCacheInstances will
// not find it in the map.
void loadCacheMap(const wbem::CIMInstanceArray& instances, CacheMap& map)
{
    const base::Logger logger(CATEGORY);
    for (const wbem::CIMInstance& inst : instances)
    {
        const String key = cacheKey(inst);
        if (key.empty())
        {
            error(logger, "InstanceKey somehow not defined for file collection cache instance.");
            continue;
        }
        debug(logger, Format("Found cached instance for %1", key));
        map.emplace(key, inst);
    }
}

// Fills the entry for one file. The full path is the key, so a file that is moved gets a different
// entry. Value is built from the modification date and the size alone; the content of the file is
// not read here.
void populateCacheData(const FileDetails& file, wbem::CIMInstance& inst)
{
    inst.setProperty(FileCollectionCacheKeyName1, wbem::CIMValue(file.getFullFilePath()));
    inst.setProperty("Value",
                     wbem::CIMValue(cacheValueText(file.getModDate(), file.getFileSize())));
    inst.setProperty("LastChangedDate", wbem::CIMValue(wbem::CIMDateTime(file.getModDate())));
    // This is the time at which the entry is filled in, not a date of the file itself.
    inst.setProperty("CreationDate",
                     wbem::CIMValue(wbem::CIMDateTime(TOVIKNS2::getCurrentCIMDateTime())));
}

void saveCacheInstances(const wbem::CIMOMHandleIFCRef& handle, wbem::CIMInstanceArray& instances,
                        const CacheMap& map)
{
    const base::Logger logger(CATEGORY);
    for (wbem::CIMInstance& inst : instances)
    {
        debug(logger, Format("Attempting to create file collection cache object instance: %1",
                             inst.toString()));
        const String key = cacheKey(inst);
        if (key.empty())
        {
            continue;
        }
        // The map tells what the repository held when it was loaded, and it is not extended in
        // this loop. A key found there is modified directly, without trying a create first. A
        // CIMException from that modify is not caught here and ends the loop.
        if (map.count(key) != 0)
        {
            debug(logger, "Updating existing instance.");
            handle->modifyInstance(FILE_COLL_CACHE_NS, inst);
            debug(logger, "Cache Item Updated in Repository.");
            continue;
        }
        debug(logger, "Creating new instance.");
        inst.setProperty("Collected", wbem::CIMValue(true));
        try
        {
            (void)handle->createInstance(FILE_COLL_CACHE_NS, inst);
            debug(logger, "Cache Item Created in Repository.");
        }
        catch (const wbem::CIMException& e)
        {
            // ALREADY_EXISTS means the map did not know the entry, for example when two items of
            // instances share a new path: the first is created, the second lands here and is
            // written as an update. Any other error is logged and costs only this entry.
            if (e.getErrNo() != wbem::CIMException::ALREADY_EXISTS)
            {
                error(logger,
                      Format("Failed to store the cache instance of %1: %2", key, e.getMessage()));
                continue;
            }
            debug(logger, "It already exists. Updating existing instance.");
            handle->modifyInstance(FILE_COLL_CACHE_NS, inst);
            debug(logger, "Cache Item Updated in Repository.");
        }
    }
    debug(logger, Format("%1 Cached File Description Instances saved.", instances.size()));
}

void prepareWorkDir(const String& dir)
{
    const base::Logger logger(CATEGORY);
    struct stat st;
    // lstat looks at the path itself and does not follow a link. A link to a folder of this user
    // is therefore not taken for the folder; it goes to the removal below. When nothing is at the
    // path, control passes straight to the creation.
    if (::lstat(dir.c_str(), &st) == 0)
    {
        if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
        {
            // The mask 07777 takes in the set-id and sticky bits as well as the permissions. A
            // mode of 0750 or 01700 differs from 0700 and is reset, while an exact 0700 needs no
            // chmod.
            if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
            {
                BASE_THROW_ERRNO_MSG(FCException, Format("Failed to create: %1", dir).toString());
            }
            clearCacheDirectory(dir);
            return;
        }
        error(logger, Format("\"%1\" is not a private folder of this process; it is removed and "
                             "made again.",
                             dir));
        // The results of these removals are ignored on purpose of the flow: if anything is left at
        // the path, the mkdir below fails because the name exists, and FCException is thrown.
        if (S_ISDIR(st.st_mode))
        {
            clearCacheDirectory(dir);
            (void)base::FileSystem::removeDirectory(dir);
        }
        else
        {
            (void)base::FileSystem::removeFile(dir);
        }
    }
    // The error code overload does not throw on a file system error. A parent that could not be
    // made shows up as the failure of mkdir in the next step.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(dir.c_str()).parent_path(), ec);
    // mkdir does not accept an existing entry, so success means the folder was made by this call.
    // The umask can take bits away from the mode, for example 0200 turns 0700 into 0500, and the
    // chmod puts them back.
    if (::mkdir(dir.c_str(), 0700) != 0 || ::chmod(dir.c_str(), 0700) != 0)
    {
        BASE_THROW_ERRNO_MSG(FCException, Format("Failed to create: %1", dir).toString());
    }
}
}  // namespace OrvaneKovo::filecollection::detail
