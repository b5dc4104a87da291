/*
 * Finds installed packages by owned file or by name, or lists them all, by asking a shared list of
 * package locators. Locators able to look up a file are asked directly; for the rest, a
 * process-wide cache holds their packages and a map from file to package. File queries go through
 * findPackagesForFiles, which adds merged-/usr spellings, to ownersOfFiles, which joins direct
 * answers with cached ones. The cache is refreshed on demand. Locks are taken in the order
 * timeGuard, packageGuard, locator list guard, and timeGuard is locked again by a thread that
 * already holds it, so base::Mutex must permit that.
 */
#include "software/OrvanePackageInformation.h"

#include <utility>
#include <vector>

#include "base/Clock.h"
#include "base/DateTime.h"
#include "base/FileSystem.h"
#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"
#include "base/Map.h"
#include "base/Mutex.h"
#include "software/DPKGPackageLocator.h"
#include "software/LPPPackageLocator.h"
#include "software/MacOSAppLocator.h"
#include "software/MacOSPackageLocator.h"
#include "software/MacOSPkgutilPkgLocator.h"
#include "software/RPMPackageLocator.h"
#include "software/SDUXPackageLocator.h"
#include "software/SunPackageLocator.h"
#include "tovikcommon/FileUtils.h"
#include "tovikcommon/PrivilegedFileSystem.h"

namespace TOVIKNS2
{
namespace
{
base::LazyGlobal<base::String, const char*> COMPONENT_NAME = BASE_LAZY_GLOBAL_INIT("tovik.common");

// One hour; possiblyUpdatePackageCache rebuilds only once the age exceeds it.
const std::time_t CACHE_LIFETIME_SECONDS = 3600;

base::String message(const base::String& text) { return "OrvanePackageInformation: " + text; }

// The order here is the order in which the query functions ask and append, so it decides the order
// of packages in their results. No platform is tested: each locator is created on every system.
PackageLocatorArray createLocators()
{
    PackageLocatorArray locators;
    locators.push_back(PackageLocatorRef(new RPMPackageLocator));
    locators.push_back(PackageLocatorRef(new SunPackageLocator));
    locators.push_back(PackageLocatorRef(new SDUXPackageLocator));
    locators.push_back(PackageLocatorRef(new MacOSPackageLocator));
    locators.push_back(PackageLocatorRef(new MacOSAppLocator));
    locators.push_back(PackageLocatorRef(new LPPPackageLocator));
    locators.push_back(PackageLocatorRef(new MacOSPkgutilPkgLocator));
    locators.push_back(PackageLocatorRef(new DPKGPackageLocator));
    return locators;
}

// The locator list, created on first use; tests may put their own in place.
struct LocatorList
{
    // Protects both fields below; it is held only while the list is copied or replaced, not while
    // a locator works.
    base::Mutex guard;
    // A flag of its own, because an empty list is a legal choice in setPackageLocators and must
    // not be mistaken for one that was never built.
    bool created = false;
    PackageLocatorArray locators;
};

// A function-local static is constructed on first use, and the language makes that construction
// thread-safe, so no start-up order has to be respected.
LocatorList& locatorList()
{
    static LocatorList list;
    return list;
}

// Returns a copy, so callers can loop over it without the guard, and a replacement by
// setPackageLocators does not disturb a loop already running.
PackageLocatorArray packageLocators()
{
    LocatorList& list = locatorList();
    base::MutexLock lock(list.guard);
    if (!list.created)
    {
        list.locators = createLocators();
        list.created = true;
    }
    return list.locators;
}

// The cache. CACHE_TIME_GUARD is always taken before PACKAGE_CACHE_GUARD.
struct PackageCache
{
    base::Mutex timeGuard;     // CACHE_TIME_GUARD: timeOfLastUpdate, the refresh
    base::Mutex packageGuard;  // PACKAGE_CACHE_GUARD: listing, fileMap
    // -1 means that no usable cache exists; erasePackageCache puts it back to that.
    std::time_t timeOfLastUpdate = -1;
    // Holds packages only from locators without reverse lookup.
    PackageInfoArray listing;
    // A multimap, since several packages may list the same path.
    base::MultiMap<base::String, PackageInfoRef> fileMap;
};

PackageCache& cache()
{
    static PackageCache theCache;
    return theCache;
}

std::time_t now() { return base::getClock().now().get(); }

// Rebuilds the cache from nothing. The caller must hold timeGuard and set timeOfLastUpdate
// afterwards, as both callers do; this function touches only what packageGuard protects.
void updatePackageCache()
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, message("updatePackageCache() called"));
    PackageCache& c = cache();
    // Held while the locators are read, which may take long, so that readers wait instead of
    // finding a half-filled map.
    base::MutexLock lock(c.packageGuard);
    c.listing.clear();
    c.fileMap.clear();
    for (const PackageLocatorRef& locator : packageLocators())
    {
        const base::String name = locator->name();
        BASE_LOG_DEBUG(logger, message("Checking package system " + name));
        // Such a locator must stay out: the query functions ask it directly and then add the
        // cached entries, so its packages would be reported twice.
        if (locator->reverseLookupPossible())
        {
            BASE_LOG_DEBUG(logger, message(name + " supports file-based lookup.  It will not be "
                                                  "added to the package cache."));
        }
        else
        {
            BASE_LOG_DEBUG(logger,
                           message(base::Format("  Package system %1 does not support file-based "
                                                "package lookup.  Caching all packages.",
                                                name)
                                       .toString()));
            const PackageInfoArray packages = locator->locatePackages();
            for (const PackageInfoRef& package : packages)
            {
                // Listed before the file lists are fetched, so a package whose files cannot be
                // determined still shows up in getAllInstalledPackages.
                c.listing.push_back(package);
            }
            BASE_LOG_DEBUG(logger, message(base::Format("  Updating file list for %1 %2 packages",
                                                        packages.size(), name)
                                               .toString()));
            for (const PackageInfoRef& package : packages)
            {
                BASE_LOG_DEBUG(logger, message("    Package " + package->name));
                base::StringArray files;
                if (locator->getFilesForPackage(package, files))
                {
                    BASE_LOG_DEBUG(logger, message(base::Format("      Package contains %1 files",
                                                                files.size())
                                                       .toString()));
                    for (const base::String& file : files)
                    {
                        // One entry per file, all referring to the same package; the path must
                        // later be asked in exactly this spelling to be found.
                        c.fileMap.insert({file, package});
                    }
                }
                else
                {
                    BASE_LOG_DEBUG(logger,
                                   message("Unable to locate files for package " + package->name));
                }
            }
        }
        BASE_LOG_DEBUG(logger, message("Done checking package system " + name));
    }
    BASE_LOG_DEBUG(
        logger,
        message(base::Format("Package cache now contains %1 files", c.fileMap.size()).toString()));
    lock.release();
    BASE_LOG_DEBUG(logger, message("updatePackageCache() done"));
}

// The refresh decision, under CACHE_TIME_GUARD.
void possiblyUpdatePackageCache(PackageInfoCacheTypes cacheType)
{
    PackageCache& c = cache();
    base::MutexLock lock(c.timeGuard);
    // Any other cache type drops what is there, including a cache built for earlier callers, and
    // the next enabled call builds it again. erasePackageCache locks timeGuard a second time on
    // this thread.
    if (cacheType != E_CACHE_ENABLED)
    {
        erasePackageCache();
        return;
    }
    // With a cache finished at second 1000, a call at 4600 sees an age of 3600 and reuses it; a
    // call at 4601 rebuilds.
    if (c.timeOfLastUpdate == -1 || now() - c.timeOfLastUpdate > CACHE_LIFETIME_SECONDS)
    {
        updatePackageCache();
        // Read again after the rebuild, so the time spent building does not count towards the age.
        c.timeOfLastUpdate = now();
    }
}
}  // namespace

PackageInfoArray findPackagesForFile(const base::String& file, PackageInfoCacheTypes cacheType)
{
    // Index 0 exists in every case, because the result has one entry per file asked, empty when
    // nobody owns it.
    return findPackagesForFiles(base::StringArray{file}, cacheType)[0];
}

namespace
{
// The top folders that are links into /usr on a merged-/usr system ("/bin"
// to "/usr/bin"), as (link, target) pairs, read now.
std::vector<std::pair<base::String, base::String>> mergedTopFolders()
{
    std::vector<std::pair<base::String, base::String>> folders;
    for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"})
    {
        // Inside the loop, so that a missing folder skips only itself and the remaining ones are
        // still examined.
        try
        {
            // Looks at the entry itself instead of following it; a real folder has no second
            // spelling and is skipped.
            if (FileUtils::statFileOrSymlinkPrivileged(top).type !=
                base::FileSystem::FileInformation::E_FILE_TYPE_SYMLINK)
                continue;
            const base::String target = PrivilegedFileSystem::realPath(top);
            // A link to somewhere outside /usr is not a merged folder and is left out.
            if (target.startsWith("/usr/")) folders.emplace_back(top, target);
        }
        catch (const base::FileSystemException&)
        {
            // no such folder, or a link that leads nowhere: no other spelling
        }
    }
    return folders;
}

// The other spelling of path through one of those links ("/usr/bin/ls" and
// "/bin/ls"); empty when it has none.
base::String otherSpelling(const base::String& path,
                           const std::vector<std::pair<base::String, base::String>>& folders)
{
    // The first pair that fits decides, so a path gets at most one other spelling.
    for (const auto& [link, target] : folders)
    {
        // Each link is tried in both directions, since the caller may have used either spelling.
        for (const auto& [from, to] : {std::pair(target, link), std::pair(link, target)})
        {
            // The slash keeps "/bin" from matching "/binary/x", and the length test refuses a bare
            // "/bin/". For "/bin/ls" and the pair "/bin", "/usr/bin", the substring from 4 is
            // "/ls", giving "/usr/bin/ls".
            if (path.length() > from.length() + 1 && path.startsWith(from + "/"))
                return to + path.substring(from.length());
        }
    }
    return base::String();
}

// Declared ahead because findPackagesForFiles calls it before its definition.
base::Array<PackageInfoArray> ownersOfFiles(const base::StringArray& files,
                                            PackageInfoCacheTypes cacheType);
}  // namespace

// Entry i of the result belongs to files[i]. Take "/bin/ls" and "/etc/passwd" on a merged system:
// asked gets "/usr/bin/ls" as index 2, and otherAt holds 2 and the "none" value. If nobody owns
// "/bin/ls", result[0] becomes found[2]; result[1] is found[1] in either case.
base::Array<PackageInfoArray> findPackagesForFiles(const base::StringArray& files,
                                                   PackageInfoCacheTypes cacheType)
{
    // A package database names a file by the path its package shipped: on a
    // merged-/usr system "/bin/ls" and "/usr/bin/ls" are one file, and the
    // database knows one of the two. Both spellings are asked in the same
    // look-up (a database is read once however many paths it is asked), and
    // a file no package claims under its own spelling takes the owners of
    // the other.
    const auto folders = mergedTopFolders();
    // The given files keep their indexes at the front and other spellings are only appended, which
    // lets found be read by the original index below.
    base::StringArray asked = files;
    // Where each file's other spelling stands in `asked`; past its end: none.
    std::vector<std::size_t> otherAt(files.size(), static_cast<std::size_t>(-1));
    for (std::size_t i = 0; i < files.size() && !folders.empty(); ++i)
    {
        const base::String other = otherSpelling(files[i], folders);
        if (other.empty()) continue;
        otherAt[i] = asked.size();
        asked.push_back(other);
    }
    if (asked.size() > files.size())
    {
        BASE_LOG_DEBUG(base::Logger(COMPONENT_NAME),
                       message(base::Format("Asking for %1 files also under the other spelling "
                                            "of their merged-/usr folder",
                                            asked.size() - files.size())
                                   .toString()));
    }
    const base::Array<PackageInfoArray> found = ownersOfFiles(asked, cacheType);
    std::vector<PackageInfoArray> result(files.size());
    for (std::size_t i = 0; i < files.size() && i < found.size(); ++i)
    {
        // The "none" value is the largest std::size_t, so the bounds test rejects it as well.
        // Owners under the file's own spelling take precedence; the two sets are not merged.
        const bool other = found[i].empty() && otherAt[i] < found.size();
        result[i] = other ? found[otherAt[i]] : found[i];
    }
    return base::Array<PackageInfoArray>(std::move(result));
}

namespace
{
// Returns one entry per file, in order. Direct answers come first and cached ones after them. With
// a cache type other than E_CACHE_ENABLED the map has just been erased, so only locators with
// reverse lookup contribute.
base::Array<PackageInfoArray> ownersOfFiles(const base::StringArray& files,
                                            PackageInfoCacheTypes cacheType)
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(
        logger,
        message(base::Format("findPackagesForFiles(%1 files) called", files.size()).toString()));
    std::vector<PackageInfoArray> result(files.size());
    for (const PackageLocatorRef& locator : packageLocators())
    {
        if (!locator->reverseLookupPossible())
        {
            continue;
        }
        const base::String name = locator->name();
        BASE_LOG_DEBUG(logger, message(base::Format("Attempting reverse lookup of %1 files with "
                                                    "package system %2",
                                                    files.size(), name)
                                           .toString()));
        // All files go in one call, outside the cache locks. Entry i is taken as the answer for
        // files[i], and the loop below also stops at the end of a shorter answer.
        const base::Array<PackageInfoArray> found = locator->getPackagesForFiles(files);
        std::size_t total = 0;
        for (std::size_t i = 0; i < files.size() && i < found.size(); ++i)
        {
            for (const PackageInfoRef& package : found[i])
            {
                result[i].push_back(package);
            }
            total += found[i].size();
        }
        BASE_LOG_DEBUG(logger,
                       message(base::Format("%1 Found %2 packages.", name, total).toString()));
    }

    // The refresh and the lookups in one critical section: an erase on
    // another thread waits for them.
    PackageCache& c = cache();
    // Taken here although possiblyUpdatePackageCache locks it too: its own lock ends when it
    // returns, and without this one the cache could be erased before the search.
    base::MutexLock timeLock(c.timeGuard);
    possiblyUpdatePackageCache(cacheType);
    base::MutexLock lock(c.packageGuard);
    BASE_LOG_DEBUG(
        logger,
        message(
            base::Format("Searching %1 files for matching package", c.fileMap.size()).toString()));
    for (std::size_t i = 0; i < files.size(); ++i)
    {
        const base::String& file = files[i];
        // An exact match on the path; the range spans every package that listed it and is empty
        // when none did.
        const auto [first, last] = c.fileMap.equal_range(file);
        if (first == last)
        {
            BASE_LOG_DEBUG(
                logger,
                message(base::Format("Found no cached matches for \"%1\"", file).toString()));
        }
        else
        {
            BASE_LOG_DEBUG(logger, message(base::Format("  Located %1 packages from package cache.",
                                                        std::distance(first, last))
                                               .toString()));
            for (auto entry = first; entry != last; ++entry)
            {
                result[i].push_back(entry->second);
            }
        }
        BASE_LOG_DEBUG(logger, message(base::Format("  Found %1 total matching packages for %2.",
                                                    result[i].size(), file)
                                           .toString()));
    }
    BASE_LOG_DEBUG(logger, message("findPackagesForFiles() done"));
    return base::Array<PackageInfoArray>(std::move(result));
}
}  // namespace

// Asks every locator directly and leaves the cache and its guards alone, so the answer is current
// even while an older cache is in use. Packages found by several locators are all kept.
PackageInfoArray getPackagesByName(const base::String& name)
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, message("getPackagesByName() called"));
    PackageInfoArray result;
    for (const PackageLocatorRef& locator : packageLocators())
    {
        const PackageInfoArray found = locator->getPackageByName(name);
        for (const PackageInfoRef& package : found)
        {
            result.push_back(package);
        }
        BASE_LOG_DEBUG(
            logger,
            message(
                base::Format("%1 Found %2 packages.", locator->name(), found.size()).toString()));
    }
    BASE_LOG_DEBUG(logger, message("getPackagesByName() done"));
    return result;
}

// Joins live listings with the cached one so that each locator contributes by exactly one of the
// two ways.
PackageInfoArray getAllInstalledPackages(PackageInfoCacheTypes cacheType)
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, message("getAllInstalledPackages() called"));
    PackageCache& c = cache();
    // Kept to the end, so the listing added last is the one this call checked or refreshed.
    base::MutexLock timeLock(c.timeGuard);
    possiblyUpdatePackageCache(cacheType);
    base::MutexLock lock(c.packageGuard);
    // When caching is off, every locator is asked live; the listing was erased just above, so the
    // final loop adds nothing and no package is doubled.
    const bool cached = cacheType == E_CACHE_ENABLED;
    PackageInfoArray result;
    for (const PackageLocatorRef& locator : packageLocators())
    {
        if (cached && !locator->reverseLookupPossible())
        {
            continue;  // its packages come from the cache below
        }
        const PackageInfoArray found = locator->locatePackages();
        for (const PackageInfoRef& package : found)
        {
            result.push_back(package);
        }
        BASE_LOG_DEBUG(
            logger,
            message(
                base::Format("%1 Found %2 packages.", locator->name(), found.size()).toString()));
    }
    BASE_LOG_DEBUG(logger,
                   message(base::Format("Adding %1 cached packages", c.listing.size()).toString()));
    for (const PackageInfoRef& package : c.listing)
    {
        result.push_back(package);
    }
    BASE_LOG_DEBUG(logger, message("getAllInstalledPackages() done"));
    return result;
}

// With the cache enabled, rebuilds at once whatever the age; otherwise only erases.
void recreatePackageCache(PackageInfoCacheTypes cacheType)
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, message("recreatePackageCache() called"));
    if (cacheType == E_CACHE_ENABLED)
    {
        PackageCache& c = cache();
        // Must come before updatePackageCache, which takes packageGuard, to keep the lock order.
        base::MutexLock timeLock(c.timeGuard);
        updatePackageCache();
        c.timeOfLastUpdate = now();
    }
    else
    {
        BASE_LOG_DEBUG(logger, message("Package cache is disabled.  Erasing existing cache."));
        erasePackageCache();
    }
    BASE_LOG_DEBUG(logger, message("recreatePackageCache() done"));
}

void erasePackageCache()
{
    // Both at once, so that nobody sees an empty cache marked as built.
    PackageCache& c = cache();
    base::MutexLock timeLock(c.timeGuard);
    base::MutexLock lock(c.packageGuard);
    c.listing.clear();
    c.fileMap.clear();
    // Makes the next enabled query rebuild instead of trusting the emptied map for the rest of the
    // hour.
    c.timeOfLastUpdate = -1;
}

// Ties the cache to a scope: it is emptied when the object is destroyed, also when an exception
// leaves the scope.
PackageCacheAutoCleaner::~PackageCacheAutoCleaner() { erasePackageCache(); }

// Replaces the list and drops the cache filled from the old one. The inner block gives up the list
// guard first: a rebuild asks for that guard while holding the cache guards, so waiting for those
// with it held could deadlock.
void setPackageLocators(const PackageLocatorArray& locators)
{
    {
        LocatorList& list = locatorList();
        base::MutexLock lock(list.guard);
        list.locators = locators;
        // Stops packageLocators from putting the standard list over this one, even if it is empty.
        list.created = true;
    }
    erasePackageCache();
}

// Returns to the standard locators. They are not created here but by the next packageLocators
// call, which sees created as false. The list guard is again released before the cache is erased.
void resetPackageLocators()
{
    {
        LocatorList& list = locatorList();
        base::MutexLock lock(list.guard);
        list.locators = PackageLocatorArray();
        list.created = false;
    }
    erasePackageCache();
}
}  // namespace TOVIKNS2
