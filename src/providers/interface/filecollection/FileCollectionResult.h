// FileCollectionResult.h - the result instance of the file collection action:
// the files matched, unchanged and rejected, the rules refused or aborted, and
// their counts (FileCollectionResult.cpp).
//
//   setOutputDetail(result, reported, unchanged, rejected, rules, refused);
//
// Used only by the sources of the action (FileCollection.cpp and the steps
// beside this header); it is not part of the provider's interface.
// Errors: none but std::bad_alloc. Thread-safety: no state.
#pragma once

#include "base/Array.h"
#include "filecollection/FileCollectionRules.h"
#include "filesearch/FileSearch.h"
#include "wbem/CIMInstance.h"

namespace OrvaneKovo::filecollection::detail
{
void setOutputDetail(wbem::CIMInstance& result, const FileDetailsArray& matched,
                     const FileDetailsArray& unchanged, const FileDetailsArray& rejected,
                     const FileMatchRules& rules, const base::Array<RefusedRule>& refused);
}  // namespace OrvaneKovo::filecollection::detail
