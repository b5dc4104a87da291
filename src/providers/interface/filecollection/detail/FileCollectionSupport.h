// FileCollectionSupport.h - the steps of the file collection action
// (KovoSMSInterface::doFileCollection, FileCollection.cpp) and what they
// share: the names of the action, its cache and its namespaces, its log
// lines, its error and the rules refused while they were read.
//
//   examineTriggerMessage(trigger, collectionType, skipName);
//   prepareWorkDir(dir);
//   loadAllCacheInstances(handle, loaded);  loadCacheMap(loaded, cache);
//   locateFiles(handle, skipName, cache, rules, matched, rejected, unchanged, refused);
//   ... the report and the copies posted ...  saveCacheInstances(handle, writes, cache);
//   ReportAbortedRules(result, handle, rules, mp);
//   setOutputDetail(result, reported, unchanged, rejected, rules, refused);
//
// Used only by the sources of the action (FileCollection*.cpp); it is not
// part of the provider's interface.
// Errors: FCException for a trigger that is not a file collection message,
// a work folder that cannot be made and a rule that cannot be read (locateFiles
// catches that one per rule and lists it as refused); CIMException from the
// object manager's calls of the cache; ReportAbortedRules logs a status
// message it could not send and goes on.
// Thread-safety: no state; the action runs one cycle at a time in the
// process, and the steps work on that cycle's values.
// Logging: "wex.filecollection", prefix "FileCollection: ".
#pragma once

#include <cstddef>

#include "base/Array.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/String.h"
#include "client-common/MPParameters.h"
#include "filecollection/detail/FileCollectFilter.h"
#include "filesearch/FileSearch.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMOMHandleIFC.h"
#include "wbem/XMLNode.h"

namespace OrvaneKovo::filecollection::detail
{
BASE_DECLARE_EXCEPTION(FC);

inline constexpr const char* CATEGORY = "wex.filecollection";
inline constexpr const char* PREFIX = "FileCollection: ";
inline constexpr const char* FileCollectionActionID = "{00000000-0000-0000-0000-000000000010}";
inline constexpr const char* FILE_COLL_CACHE_NS = "kovo/invagt";
inline constexpr const char* FileCollectionCacheClass = "C00000000_0000_0000_0000_000000000010";
inline constexpr const char* FileCollectionCacheKeyName1 = "InstanceKey";
inline constexpr const char* STATUS_NS = "kovo/status";

// A line with the prefix, at debug and at error level.
void debug(const base::Logger& logger, const base::String& text);
void error(const base::Logger& logger, const base::String& text);

// A rule refused while it was read: listed in the result as aborted.
struct RefusedRule
{
    base::String expression;
    base::String root;
    base::String reason;
};

// The trigger and the report (FileCollectionMessages.cpp).
void examineTriggerMessage(const base::String& trigger, base::String& collectionType,
                           base::String& skipName);
void addReportHeaders(const wbem::CIMOMHandleIFCRef& handle, wbem::XMLNode& report,
                      const base::String& reportType);
void addCollectedFileNode(const FileDetails& file, base::UInt32 number, wbem::XMLNode& body);
void fillOutEndingReportNodes(wbem::XMLNode& body, base::UInt32 count);
void ReportAbortedRules(wbem::CIMInstance& result, const wbem::CIMOMHandleIFCRef& handle,
                        const FileMatchRules& rules, const MPParametersRef& mp);

// The cache and the work folder (FileCollectionCache.cpp).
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

// The rules from policy and the search (FileCollectionRules.cpp).
void locateFiles(const wbem::CIMOMHandleIFCRef& handle, const base::String& skipName,
                 const CacheMap& cache, FileMatchRules& rules, FileDetailsArray& matched,
                 FileDetailsArray& rejected, FileDetailsArray& unchanged,
                 base::Array<RefusedRule>& refused);

// The result instance (FileCollectionResult.cpp).
void setOutputDetail(wbem::CIMInstance& result, const FileDetailsArray& matched,
                     const FileDetailsArray& unchanged, const FileDetailsArray& rejected,
                     const FileMatchRules& rules, const base::Array<RefusedRule>& refused);
}  // namespace OrvaneKovo::filecollection::detail
