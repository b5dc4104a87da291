// PackageDownload.h - the download of a package into the package cache: the
// listing, the check of its cost against the cache's free space, each entry
// fetched, and the package hash compared with the one the policy gives.
//
//   StringArray paths;
//   downloadFiles(handle, record, url, paths, mp);    // list, fetch, hash, events
//
// Downloaded bodies are streamed to disk in 4096-byte pieces; files get mode
// 0755, directories 0700 when made and 0755 after the download. The package
// folder is emptied before the download, under its writer's lock
// (RunRecord.h), by the caller.
//
// The package's size is the sum of the sizes its listing gives
// (getcontentlength); its cost on disk counts each file in whole blocks of
// the cache's file system (a folder or an empty file one block) and each
// entry an inode. When the cost is more than the package cache's free space,
// or the entries more than its free inodes,
// SoftDistErrorInsufficientCacheEvent is sent and nothing is fetched: its
// SizeRequired is the cost in bytes, CacheSpaceAvailable and FreeDiskSpace
// the free space and TotalCacheSize the size of the cache's file system (the
// cache has no bound of its own), each in whole MiB (-1 when unknown). Each file may bring at most
// its listed size and what is left of the package's (of the free space, when a file has no listed
// size): a body announced larger is refused before it is read, one that runs on is cut there; both
// fail the download. A transfer has no limit in time as long as data keeps coming: it fails when
// the distribution point is silent for "wexcm.swd.download_inactivity" seconds (default 60), not at
// the management point's request deadline.
//
// Used by the action (SoftwareDistribution.h) and its tests.
// Errors: SWDDownloadException (SoftwareDistribution.h) for everything that
// stops content from being listed, fetched or accepted; SWDException for a
// hash mismatch. Both carry error code -1.
// Thread-safety: no state; each call works on its arguments.
// Logging: "wex.softwareDistribution", prefix "SoftwareDistribution: ".
#pragma once

#include "base/String.h"
#include "base/StringArray.h"
#include "base/Types.h"
#include "client-common/MPParameters.h"
#include "client-common/SoftwareDistributionInformation.h"
#include "distribution/WebDAVListing.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo
{
// One entry into the package folder, at most maxBytes of it; its local path
// (rooted).
base::String downloadHTTPFileToCache(const base::String& baseURL, const base::String& extraPath,
                                     const wbem::CIMOMHandleIFCRef& handle,
                                     const SoftwareDistributionInformation& record,
                                     const MPParametersRef& mp,
                                     base::UInt64 maxBytes = UNKNOWN_ENTRY_SIZE);
// The whole package: started event, listing, downloads, hash, completed event.
void downloadFiles(const wbem::CIMOMHandleIFCRef& handle,
                   const SoftwareDistributionInformation& record, const base::String& dpURL,
                   base::StringArray& localFiles, const MPParametersRef& mp);
}  // namespace OrvaneKovo
