// OrvanePackageInformation.h - the lookups that span every package system,
// and the process-wide file-to-package cache for the package systems that
// cannot say which package owns a file.
//
//   TOVIKNS2::PackageCacheAutoCleaner cleaner;      // the cache lives for this run
//   TOVIKNS2::PackageInfoArray owners =
//       TOVIKNS2::findPackagesForFile("/usr/bin/ls", TOVIKNS2::E_CACHE_ENABLED);
//
// The locators are created once per process, in a fixed order, and every
// lookup walks them in that order: RPM, Solaris, HP-UX, Mac receipts, Mac
// applications, AIX, Mac pkgutil, DPKG (those built into this library).
//
// findPackagesForFile: the owners from every locator that answers reverse
// lookups (asked directly, no cache lock held), then the cached owners of
// the exact path. With the cache on (E_CACHE_ENABLED, 1) the cache is built
// on first use and rebuilt when older than 3600 seconds (base::getClock());
// any other value erases it and uses none. The refresh and the cache lookup
// form one critical section, so an erase by another thread cannot empty the
// cache between them.
//
// findPackagesForFiles: the same for many files at once, entry i for
// files[i]: each locator is asked once for the whole list
// (PackageLocatorIFC::getPackagesForFiles) and the cache is refreshed once.
// A stop request of the calling thread (base::ThreadImpl::testCancel) ends
// the look-ups.
//
// Merged /usr: where a top folder ("/bin", "/sbin", "/lib", "/lib32",
// "/lib64", "/libx32", placed by base::fixedPath) is a link into /usr, a
// file that no package claims under its own path takes the owners of its
// other spelling ("/usr/bin/ls" those of "/bin/ls" and the other way round),
// asked in the same look-up as the files themselves: the database names a
// file by the path its package shipped. Both forms of findPackagesForFile(s)
// do this.
//
// getAllInstalledPackages: the live listing of every locator that answers
// reverse lookups, and the packages of the others: from the cache when it is
// on, else listed live; each package once.
//
// Locks: CACHE_TIME_GUARD is always taken before PACKAGE_CACHE_GUARD; an
// erase holds both, so the cache is never seen empty yet marked built; both
// are recursive, and a rebuild holds both for its whole length.
// Logging: "tovik.common", debug, "OrvanePackageInformation: ".
// Errors: exceptions of a locator pass to the caller; the guards are released.
// Thread-safety: every function may be called from any thread.
#pragma once

#include "software/PackageInformation.h"

namespace TOVIKNS2
{
enum PackageInfoCacheTypes
{
    E_CACHE_DISABLED = 0,
    E_CACHE_ENABLED = 1
};

SOFTWARE_API PackageInfoArray findPackagesForFile(const base::String& file,
                                                  PackageInfoCacheTypes cacheType);
SOFTWARE_API base::Array<PackageInfoArray> findPackagesForFiles(const base::StringArray& files,
                                                                PackageInfoCacheTypes cacheType);
SOFTWARE_API PackageInfoArray getPackagesByName(const base::String& name);
SOFTWARE_API PackageInfoArray getAllInstalledPackages(PackageInfoCacheTypes cacheType);
// Rebuilds the cache at once (cache on) or erases it.
SOFTWARE_API void recreatePackageCache(PackageInfoCacheTypes cacheType);
// Empties the cache and marks it as never built.
SOFTWARE_API void erasePackageCache();

// Erases the package cache when it goes out of scope.
class SOFTWARE_API PackageCacheAutoCleaner
{
public:
    PackageCacheAutoCleaner() = default;
    PackageCacheAutoCleaner(const PackageCacheAutoCleaner&) = delete;
    PackageCacheAutoCleaner& operator=(const PackageCacheAutoCleaner&) = delete;
    ~PackageCacheAutoCleaner();
};

// For tests: the locators every lookup walks from now on (the cache is
// erased); resetPackageLocators goes back to the built-in set, created anew
// on next use.
SOFTWARE_API void setPackageLocators(const PackageLocatorArray& locators);
SOFTWARE_API void resetPackageLocators();
}  // namespace TOVIKNS2
