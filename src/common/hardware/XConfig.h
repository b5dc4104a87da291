// XConfig.h - the X server's configuration files (xorg.conf / XF86Config):
// their Section blocks as records, and the option queries on a block.
//
//   Array<x11_config_section_entry> inputs =
//       TOVIKNS2::get_x11_config_sections("/etc/X11/xorg.conf", "InputDevice", true);
//   StringArray driver;
//   if (inputs[0].find_option("Driver", driver, false)) { ... driver[0] ... }
//
// A block is opened by "Section <name>" (or "SubSection <name>" inside a
// section, one level deep) and closed by "EndSection" ("EndSubSection");
// keywords are compared ignoring case, a keyword in double quotes is not one.
// Every other line of two tokens or more inside a block is an option line: its
// first token (as written) is the key, the rest are its values. Lines whose
// first non-blank character is "#" are comments; a "#" later in a line is
// text. Bad lines are skipped with a debug-3 message, never an error.
//
// The two flags "inside a section" and "inside a subsection" are kept apart:
// "EndSection" does not close an open subsection, so until the next
// "EndSubSection" the options of a later section are dropped (the server's
// own reader behaves the same on such a file).
//
// quote_removal takes one enclosing pair of double quotes off block names and
// option values (never off keys).
//
// Logging: "tovik.common.X", messages prefixed "x11_parsing: ", at debug and
// debug-3. Paths go through base::fixedPath. Thread-safety: no shared state.
#pragma once

#include "base/Array.h"
#include "base/Map.h"
#include "base/String.h"
#include "hardware/Export.h"

namespace TOVIKNS2
{
struct HARDWARE_API x11_config_section_entry
{
    base::String name;
    // Keys sorted byte-wise ("OPTION" < "Option" < "option"); equal keys in
    // file order.
    base::MultiMap<base::String, base::StringArray> options;
    base::Array<x11_config_section_entry> subsections;

    // find_option: the values of the first line whose key is keyword; when
    // !exactMatch and there is none, the first line whose key equals it
    // ignoring case. values is left alone on false.
    bool find_option(const base::String& keyword, base::StringArray& values, bool exactMatch) const;
    // first_option_flag: the first value of the line find_option finds; empty
    // when none is found or it has no values.
    base::String first_option_flag(const base::String& keyword, bool exactMatch) const;
    // find_all_options: allValues emptied, then the values of every line whose
    // key is keyword (ignoring case when !exactMatch), in key order. True
    // when at least one was found.
    bool find_all_options(const base::String& keyword, base::Array<base::StringArray>& allValues,
                          bool exactMatch) const;
};

using X11ConfigSections = base::Array<x11_config_section_entry>;

// parse_x11_config_text: the top-level blocks of a configuration text.
HARDWARE_API X11ConfigSections parse_x11_config_text(const base::String& text, bool quote_removal);

// parse_x11_config_file: the same for the file at path (read with the
// process's own rights); {} when it cannot be read.
HARDWARE_API X11ConfigSections parse_x11_config_file(const base::String& path, bool quote_removal);

// get_x11_config_sections: copies of the top-level blocks whose name equals
// section_name ignoring case (quotes taken off section_name first when
// quote_removal), in order.
HARDWARE_API X11ConfigSections get_x11_config_sections(const X11ConfigSections& sections,
                                                       const base::String& section_name,
                                                       bool quote_removal);
HARDWARE_API X11ConfigSections get_x11_config_sections(const base::String& path,
                                                       const base::String& section_name,
                                                       bool quote_removal);
}  // namespace TOVIKNS2
