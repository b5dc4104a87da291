// detail/ArrayFormat.h - formatter over an array of texts (private).
//
// formatArray("%0 and %1", {"a", "b"}) gives "a and b": "%N" (one digit)
// takes element N counting from 0, "%%" gives one "%". A placeholder whose
// number has no element prints nothing; a "%" followed by anything else, or
// ending the format, is copied as it stands.
#pragma once

#include "base/String.h"

namespace TOVIKNS2::detail
{
base::String formatArray(const base::String& format, const base::StringArray& values);

// Cuts text at every '\n', keeping empty lines, including a first and a last
// empty line ("a\n" is "a" and ""); joinLines puts the newlines back, so
// join(split(t)) == t. The lines of a file without that last empty piece are
// tovikcommon's (FileUtils::readContentsUnprivileged and its kin).
base::StringArray splitAtEveryNewline(const base::String& text);
base::String joinLines(const base::StringArray& lines);
}  // namespace TOVIKNS2::detail
