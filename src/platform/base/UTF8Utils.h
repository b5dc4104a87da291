// UTF8Utils.h - conversions between UTF-8 Strings and UCS-4 / UCS-2 code
// points.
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
//     the Basic Multilingual Plane (above U+FFFF) also becomes one U+FFFD,
//     since UCS-2 has one 16-bit unit per character. A NUL byte gives 0.
//   - UCS2toString: an unpaired surrogate becomes U+FFFD; a high surrogate
//     followed by a low one is joined into one character (UTF-16 input).
// Thread-safety: pure functions.
#pragma once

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
// Appends the encoding of ucs4char to sb.
BASE_API void UCS4toUTF8(UInt32 ucs4char, StringBuffer& sb);
BASE_API Array<UInt16> StringToUCS2ReplaceInvalid(const String& input);
BASE_API String UCS2toString(const Array<UInt16>& input);
// The number of characters (well-formed sequences plus replaced bytes).
BASE_API std::size_t charCount(const String& input);

}  // namespace UTF8Utils
}  // namespace base
