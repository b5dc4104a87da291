// PackageHash.h - the package hash of a folder: every file below it, its name
// and its contents, fed in a fixed order to MD5 (version "1") or SHA-1
// (otherwise; each file's contents as their own SHA-1), as the site computes
// it for the package.
//
//   if (!hashesMatch(hashDirectoryFiles(folder, "2"), expected)) ...   // refused
//
// Names are lower-cased (unicodeLowerCase), fed and ordered as UTF-16 units
// (LocaleIndependentSort, Hasher.h).
// Used by the download (PackageDownload.h) and its tests.
// Each folder's listing and each file's open go through the calling thread's
// bounded reader (detail/BoundedReader.h).
// Errors: SWDException (SoftwareDistribution.h) when a file cannot be read,
// or not in time.
// Thread-safety: no state; each call works on its arguments.
// Logging: "wex.softwareDistribution", prefix "SoftwareDistribution: ".
#pragma once

#include "Hasher.h"
#include "base/String.h"
#include "base/StringArray.h"

namespace OrvaneKovo
{
// The package hash of root (a folder path as the file system sees it): MD5
// for version "1", SHA-1 with per-file SHA-1 otherwise; upper-case hex.
base::String hashDirectoryFiles(const base::String& root, const base::String& version);
void enumerateDir(const base::String& dir, base::StringArray& entries);
void hashFile(const base::String& path, const base::String& relative, const HasherRef& digest,
              const base::String& version);
// Compares two hex texts without regard to letter case.
[[nodiscard]] bool hashesMatch(const base::String& computed, const base::String& expected);
}  // namespace OrvaneKovo
