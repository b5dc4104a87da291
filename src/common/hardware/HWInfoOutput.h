// HWInfoOutput.h - sections and values of the indented text that the hwinfo
// tool prints.
//
//   base::StringArray lines = ...;               // "hwinfo --bios", one element per line
//   base::StringArray s = TOVIKNS2::Platform::extractHWInfoSection(lines, "System Info");
//   base::String serial = TOVIKNS2::Platform::get_value_from_hwinfo_output("Serial:", s.begin(),
//   s.end());
//
// extractHWInfoSection: the header line and the lines under it. A header is
// a line of optional blanks and tabs, the name (literally, case-sensitive)
// and a colon directly after it; anything may follow the colon. Of several
// headers the least indented wins (its first colon stands first; among equal
// ones the first line). The body is the run of lines right after it that
// begin with exactly the header's indentation and one more blank or tab; the
// first other line (an empty one, one as deep or less deep, one indented
// differently) ends it. Empty when there is no header.
//
// get_value_from_hwinfo_output: in the first line of [first, last) that
// holds key (plain text, case-sensitive, anywhere in the line, so "Serial:"
// is found in "Board Serial:" too), the text after the key's first
// occurrence, trimmed, without one enclosing pair of double quotes; empty
// when no line holds the key.
//
// Neither logs, keeps state or throws (but std::bad_alloc); any thread.
#pragma once

#include "base/Array.h"
#include "base/String.h"
#include "hardware/Export.h"

namespace TOVIKNS2
{
namespace Platform
{
HARDWARE_API base::StringArray extractHWInfoSection(const base::StringArray& lines,
                                                    const base::String& section);

HARDWARE_API base::String get_value_from_hwinfo_output(const base::String& key,
                                                       base::StringArray::const_iterator first,
                                                       base::StringArray::const_iterator last);
}  // namespace Platform
}  // namespace TOVIKNS2
