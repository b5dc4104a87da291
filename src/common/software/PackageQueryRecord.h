// PackageQueryRecord.h - the query records of the package tools that print
// one record per package in a format of their own (rpm --queryformat,
// dpkg-query --showformat): the wanted tags, where each tag's value sits in a
// record, and the splitting of one record into its values.
//
//   base::Map<base::String, int> positions;
//   base::String format = TOVIKNS2::formatPackageQuery(tags, "%{", "}", SEP, available, positions);
//   base::StringArray values;
//   if (TOVIKNS2::processQueryLine(record, SEP, tags, positions, values)) { ... values[i] ... }
//
// Fields are separated by PACKAGE_QUERY_FIELD_SEPARATOR and records ended by
// PACKAGE_QUERY_RECORD_SEPARATOR, control bytes that no package field holds,
// so a summary containing "|" or a description of several lines stays whole.
// Errors: none; a record that does not fit gives false. Thread-safety: pure.
#pragma once

#include <functional>

#include "base/Map.h"
#include "base/String.h"
#include "software/Export.h"

namespace TOVIKNS2
{
inline constexpr const char* PACKAGE_QUERY_FIELD_SEPARATOR = "\x1f";
inline constexpr const char* PACKAGE_QUERY_RECORD_SEPARATOR = "\x1e";

// createArrayFromStatic: the texts of a list ended by a null entry (null: empty).
SOFTWARE_API base::StringArray createArrayFromStatic(const char* const* list);

// formatPackageQuery: for each tag whose name (the text before a first ":")
// isAvailable accepts, open + tag + close + separator, its position counted
// from 0; every other tag gets position -1.
SOFTWARE_API base::String formatPackageQuery(
    const base::StringArray& tags, const base::String& open, const base::String& close,
    const base::String& separator,
    const std::function<bool(const base::String& tagName)>& isAvailable,
    base::Map<base::String, int>& positions);

// processQueryLine: values receives one value per tag, in tag order: the
// record's piece at the tag's position (the record cut at every byte of
// separator, empty pieces kept), or "" for a tag at -1 or without a position.
// False for an empty record and for one with too few pieces.
[[nodiscard]] SOFTWARE_API bool processQueryLine(const base::String& record,
                                                 const base::String& separator,
                                                 const base::StringArray& tags,
                                                 const base::Map<base::String, int>& positions,
                                                 base::StringArray& values);
}  // namespace TOVIKNS2
