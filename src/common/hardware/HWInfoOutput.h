// HWInfoOutput.h - sections and values of the indented key and value text
// that the hwinfo tool prints.
//
//   base::StringArray section = TOVIKNS2::Platform::extractHWInfoSection(lines, "System Info");
//   base::String serial =
//       TOVIKNS2::Platform::get_value_from_hwinfo_output("Serial:", section.begin(),
//       section.end());
//
// extractHWInfoSection: the header line of the section (optional blanks and
// tabs, the name taken literally and case-sensitively, a colon right after
// it; anything may follow) and the lines directly under it that begin with
// exactly the header's indentation and at least one more blank or tab. The
// first other line (an empty one included) ends it. Among several headers
// of the name the least indented wins, the first of equally indented ones.
// Empty when the name heads no line.
// get_value_from_hwinfo_output: on the first line of the range that holds
// the key anywhere (plain text, case-sensitive), the text after the key's
// first occurrence, trimmed, without one pair of enclosing double quotes;
// empty when no line holds it.
//
// Errors: none (pure functions over their arguments). Thread-safety: any.
#pragma once

#include "base/String.h"
#include "hardware/Export.h"

namespace TOVIKNS2
{
namespace Platform
{
HARDWARE_API base::StringArray extractHWInfoSection(const base::StringArray& lines,
                                                    const base::String& name);
HARDWARE_API base::String get_value_from_hwinfo_output(const base::String& key,
                                                       base::StringArray::const_iterator first,
                                                       base::StringArray::const_iterator end);
}  // namespace Platform
}  // namespace TOVIKNS2
