// FileCollectionCache.h - the cache of the file collection action in
// "kovo/invagt" (what was sent, by path) and its work folder
// (FileCollectionCache.cpp).
//
//   loadAllCacheInstances(handle, loaded);  loadCacheMap(loaded, cache);
//   ... the report and the copies posted ...  saveCacheInstances(handle, writes, cache);
//
// Used only by the sources of the action (FileCollection.cpp and the steps
// beside this header); it is not part of the provider's interface.
// Errors: CIMException from the object manager's calls of the cache;
// prepareWorkDir throws FCException for a work folder that cannot be made.
// Thread-safety: no state; the action runs one cycle at a time in the
// process.
#pragma once

#include <cstddef>

#include "base/String.h"
#include "filecollection/FileCollectFilter.h"
#include "filesearch/FileSearch.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo::filecollection::detail
{
inline constexpr const char* FILE_COLL_CACHE_NS = "kovo/invagt";
inline constexpr const char* FileCollectionCacheClass = "C00000000_0000_0000_0000_000000000010";
inline constexpr const char* FileCollectionCacheKeyName1 = "InstanceKey";

std::size_t loadAllCacheInstances(const wbem::CIMOMHandleIFCRef& handle,
                                  wbem::CIMInstanceArray& instances);
void loadCacheMap(const wbem::CIMInstanceArray& instances, CacheMap& map);
void populateCacheData(const FileDetails& file, wbem::CIMInstance& inst);
void saveCacheInstances(const wbem::CIMOMHandleIFCRef& handle, wbem::CIMInstanceArray& instances,
                        const CacheMap& map);
// The work folder: a folder of this process's user, mode 0700, emptied.
// Anything else at its path (a file, a link, another user's folder) is
// removed first.
void prepareWorkDir(const base::String& dir);
}  // namespace OrvaneKovo::filecollection::detail
