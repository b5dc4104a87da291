// FileCollectionRules.h - the rules of the file collection action, read from
// policy (OrvaneKovo_FileCollectionFilteringRule), and the search they run
// (FileCollectionRules.cpp).
//
//   locateFiles(handle, skipName, cache, rules, matched, rejected, unchanged, refused);
//
// Used only by the sources of the action (FileCollection.cpp and the steps
// beside this header); it is not part of the provider's interface.
// Errors: a rule that cannot be read is caught per rule and listed as
// refused; CIMException from the object manager's calls.
// Thread-safety: no state; each call works on its arguments.
#pragma once

#include "base/Array.h"
#include "base/String.h"
#include "filecollection/FileCollectFilter.h"
#include "filesearch/FileSearch.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo::filecollection::detail
{
// A rule refused while it was read: listed in the result as aborted.
struct RefusedRule
{
    base::String expression;
    base::String root;
    base::String reason;
};

void locateFiles(const wbem::CIMOMHandleIFCRef& handle, const base::String& skipName,
                 const CacheMap& cache, FileMatchRules& rules, FileDetailsArray& matched,
                 FileDetailsArray& rejected, FileDetailsArray& unchanged,
                 base::Array<RefusedRule>& refused);
}  // namespace OrvaneKovo::filecollection::detail
