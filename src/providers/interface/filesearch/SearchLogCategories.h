// SearchLogCategories.h - the log categories of the file search.
//
// Provides the names of the four logs the file search writes (see
// FileSearch.h, Logging): the walk's, the rule's, the record's and the
// temporary copy's. Used by the file search's files only.
// Thread-safety: constants.
#pragma once

namespace OrvaneKovo::filesearch::detail
{

inline constexpr const char* LOCATOR_CATEGORY = "wex.filelocator";
inline constexpr const char* RULE_CATEGORY = "wex.hardware.filematch";
inline constexpr const char* DETAILS_CATEGORY = "wex.inventory.filedetails";
inline constexpr const char* COLLECTION_CATEGORY = "wex.filecollection";

}  // namespace OrvaneKovo::filesearch::detail
