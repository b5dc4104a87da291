// UTF8Utils.h - conversions between UTF-8 Strings and UCS-4 code points or
// UTF-16 code units (the "UCS2" functions: every text the system sends as
// UTF-16 goes through them).
//
//   base::String s = base::UTF8Utils::UCS4toUTF8(0x20AC);            // "\xE2\x82\xAC"
//   base::Array<base::UInt16> u = base::UTF8Utils::StringToUCS2ReplaceInvalid(s);  // {0x20AC}
//
// Nothing here throws (except std::bad_alloc). Invalid input is replaced by
// U+FFFD (REPLACEMENT CHARACTER), never refused:
//   - UCS4toUTF8: a value above U+10FFFF or a surrogate (U+D800..U+DFFF).
//   - StringToUCS2ReplaceInvalid: one U+FFFD for each byte that does not
//     start a well-formed UTF-8 sequence (a stray continuation byte, a
//     truncated sequence, an overlong form, an encoded surrogate, a value
//     above U+10FFFF); decoding goes on at the next byte. A character outside
//     the Basic Multilingual Plane (above U+FFFF) becomes its UTF-16
//     surrogate pair (high unit first). A NUL byte gives 0.
//   - UCS2toString: an unpaired surrogate becomes U+FFFD; a high surrogate
//     followed by a low one is joined into one character (UTF-16 input).
//   - replaceInvalid: the same one U+FFFD per byte as StringToUCS2ReplaceInvalid,
//     every well-formed character (outside the BMP too) kept as it is.
// "Well-formed" is the UTF-8 of RFC 3629: shortest form, no encoded surrogate,
// nothing above U+10FFFF.
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/Array.h"
#include "base/Export.h"
#include "base/String.h"
#include "base/StringBuffer.h"
#include "base/Types.h"

namespace base
{
namespace UTF8Utils
{
constexpr UInt32 REPLACEMENT_CHARACTER = 0xFFFD;

BASE_API String UCS4toUTF8(UInt32 ucs4char);
// Appends the encoding of ucs4char to sb, or to out: the one encoder of a
// code point in the system.
BASE_API void UCS4toUTF8(UInt32 ucs4char, StringBuffer& sb);
BASE_API void UCS4toUTF8(UInt32 ucs4char, std::string& out);
BASE_API Array<UInt16> StringToUCS2ReplaceInvalid(const String& input);
BASE_API String UCS2toString(const Array<UInt16>& input);
// The number of characters (well-formed sequences plus replaced bytes).
BASE_API std::size_t charCount(const String& input);

// decodeOne: the length (1 to 4) of the well-formed sequence that starts at
// text[at], its character in c; 0 (c unspecified) when the bytes there do not
// start one or at is past the end.
[[nodiscard]] BASE_API std::size_t decodeOne(std::string_view text, std::size_t at, UInt32& c);
// isValid: whether text is well-formed UTF-8 throughout (the empty text is).
[[nodiscard]] BASE_API bool isValid(std::string_view text);
// replaceInvalid: text with each byte that does not start a well-formed
// sequence replaced by U+FFFD; a well-formed text comes back unchanged.
BASE_API String replaceInvalid(const String& text);
// escapeBytes: text for a log line that names it exactly: the well-formed
// characters from U+0020 up stay as they are except the backslash, which is
// doubled; every other byte (one that starts no well-formed sequence, a
// control character, DEL) is written as \xNN with two lower-case hex digits.
BASE_API String escapeBytes(std::string_view text);

}  // namespace UTF8Utils
}  // namespace base
