// PackageCache.h - the package cache of software distribution: package ids,
// the folder of a package, and the removal of a folder.
//
//   if (!isValidPackageID(record.packageID)) ...         // refused
//   recursiveDeleteFiles(packageCacheFolder(record.packageID), true);
//
// The package cache folder of a package is "/var/opt/brindle/wexcm/packagecache/"
// and the package id (through the system root seam where it meets the file
// system). A package id is used only when it is one path component
// (isValidPackageID): not empty, no "/", not "." or "..", no NUL.
// Used by the download, the package hash and the action
// (SoftwareDistribution.h).
// Errors: none thrown; a removal that fails is logged (debug) and left.
// Thread-safety: no state; each call works on its arguments. A package
// folder has one writer at a time (RunRecord.h).
// Logging: "wex.softwareDistribution", prefix "SoftwareDistribution: ".
#pragma once

#include "base/String.h"

namespace OrvaneKovo
{
inline constexpr const char* PACKAGE_CACHE_DIR = "/var/opt/brindle/wexcm/packagecache/";

// True when id is one path component (see above).
[[nodiscard]] bool isValidPackageID(const base::String& id);
// The package's cache folder, unrooted ("/var/opt/brindle/.../<id>").
base::String packageCacheFolder(const base::String& packageID);

[[nodiscard]] bool isFile(const base::String& path);
// path is unrooted: the privileged operations place it below the system root.
[[nodiscard]] bool isDirectoryPrivileged(const base::String& path);
void recursiveDeleteFiles(const base::String& path, bool remove);
}  // namespace OrvaneKovo
