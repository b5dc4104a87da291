// HexText.h - binary data as hex text, the form in which certificates, key
// blobs and signatures travel between the client and the site.
//
//   const String hex = OrvaneKovo::hexifyData(derBytes);    // "3082..."
//   const std::vector<char> bytes = OrvaneKovo::dehexifyString(hex);
//
// hexifyData: every byte becomes two upper-case digits of
// "0123456789ABCDEF", high digit first, in input order, no separators; an
// empty vector gives an empty text.
// dehexifyString: the text is read ignoring case; every character that is
// not a hex digit (blanks, line breaks, anything else) is dropped, and each
// following pair of digits becomes one byte, first digit high; a final
// unpaired digit adds no byte; a text without hex digits gives an empty vector.
// Error mode: neither function fails. Thread-safety: pure functions.
#pragma once

#include <vector>

#include "base/String.h"
#include "client-common/Export.h"

namespace OrvaneKovo
{
KOVO_API base::String hexifyData(const std::vector<char>& data);
KOVO_API base::String hexifyData(const std::vector<unsigned char>& data);
KOVO_API std::vector<char> dehexifyString(const base::String& text);
}  // namespace OrvaneKovo
