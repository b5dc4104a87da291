// TextEncodings.h - UTF-16 to UTF-8, XML 1.0 character clean-up, and the
// lower case of Unicode text.
//
// Included by text/OrvaneTextOperations.h. Provides BOMTypes,
// autodetectByteOrder, regroupUTF16, UTF16ToUTF32, UTF16ToUTF8,
// convertToUTF8, isValidXMLCharacter, toXMLSafeUTF16 and unicodeLowerCase.
//
//   String xml = TOVIKNS2::convertToUTF8(replyBytes);   // UTF-16 or 8-bit
//   Array<UInt16> units = TOVIKNS2::toXMLSafeUTF16(report, "MP post x -- report:");
//
// Errors: regroupUTF16 (and so UTF16ToUTF8) throws KovoLibraryException for
// data whose byte order cannot be told ("Cannot autodetect bom type for given
// data.") and for an odd byte count ("An odd character (0x<8 hex digits>) was
// left after regrouping UTF16 bytes."). Nothing is logged for them. Malformed
// surrogates and characters XML does not allow are never errors: they become
// U+FFFD, with a debug line.
//
// Edge behaviour:
// - A stray high surrogate becomes U+FFFD and the unit after it is decoded on
//   its own (it is never lost); a lone low surrogate becomes U+FFFD.
// - toXMLSafeUTF16 keeps the characters above U+FFFF (XML allows
//   U+10000..U+10FFFF, as surrogate pairs) and replaces the control
//   characters other than tab, line feed and carriage return, and FFFE / FFFF;
//   UTF-8 cannot carry an unpaired surrogate.
// - A leading byte-order mark is removed by regroupUTF16; convertToUTF8 hands
//   8-bit data back byte for byte.
// Threads: no state; any thread may call any function. Log category
// "tovik.common.TextOperations".
#pragma once

#include <string_view>

#include "base/Array.h"
#include "base/String.h"
#include "base/Types.h"
#include "text/Export.h"

namespace TOVIKNS2
{
enum BOMTypes
{
    E_BOM_LITTLE_ENDIAN = 0,
    E_BOM_BIG_ENDIAN = 1,
    E_BOM_UNKNOWN = 2
};

// isValidXMLCharacter: false for 0000-0008, 000B-000C, 000E-001F, D800-DFFF
// (a single surrogate unit) and FFFE-FFFF.
[[nodiscard]] TEXT_API bool isValidXMLCharacter(base::UInt16 unit);

// autodetectByteOrder: FF FE -> little-endian, FE FF -> big-endian; without a
// mark, data of 11 bytes or more is judged by the zero bytes at the odd and
// even offsets of its first ten bytes (more at odd offsets: little-endian);
// otherwise E_BOM_UNKNOWN.
TEXT_API BOMTypes autodetectByteOrder(const base::Array<char>& bytes);

// regroupUTF16: the bytes as 16-bit units in the given order (E_BOM_UNKNOWN:
// detected); a leading FEFF unit is removed. Throws KovoLibraryException.
TEXT_API base::Array<base::UInt16> regroupUTF16(const base::Array<char>& bytes, BOMTypes order);

// UTF16ToUTF32: code points; malformed surrogates become U+FFFD.
TEXT_API base::Array<base::UInt32> UTF16ToUTF32(const base::Array<base::UInt16>& units);

// UTF16ToUTF8: regroup, decode and encode as UTF-8 (a unit 0000 gives a zero
// byte). Throws what regroupUTF16 throws.
TEXT_API base::String UTF16ToUTF8(const base::Array<char>& bytes, BOMTypes order);
// The same with the order always detected; empty input gives "".
TEXT_API base::String UTF16ToUTF8(const base::Array<unsigned char>& bytes);

// convertToUTF8: UTF-16 data (of a detected order) as UTF-8; anything else as
// it is. Throws only the odd-byte KovoLibraryException of data detected as
// UTF-16.
TEXT_API base::String convertToUTF8(const base::Array<char>& bytes);

// toXMLSafeUTF16: UTF-8 text as the UTF-16 units XML allows: the units of
// base::UTF8Utils::StringToUCS2ReplaceInvalid (one U+FFFD per byte that
// starts no well-formed sequence, a surrogate pair for a character above
// U+FFFF), then every character XML does not allow (a control character
// other than tab, line feed and carriage return, a NUL byte, U+FFFE, U+FFFF,
// an unpaired surrogate unit) replaced by U+FFFD and logged at debug as
// "XML Fixup: <prefix>Replaced invalid XML character 0x<unit> with 0xfffd"
// (the U+FFFD of broken UTF-8 is not logged). The empty text gives no units.
// Nothing is thrown (except std::bad_alloc).
[[nodiscard]] TEXT_API base::Array<base::UInt16> toXMLSafeUTF16(const base::String& text,
                                                                const base::String& prefix);

// xmlSafeUTF16LESize / writeXMLSafeUTF16LE: the same units as bytes, low
// byte first, for a text too large to hold twice: the size counts the bytes
// (nothing logged), never more than two a byte of text (a byte gives at
// most one unit); the writer puts them at out (room for the size the first
// gave), logs as toXMLSafeUTF16 does and returns the end of what it wrote.
// A text cut into pieces where no UTF-8 sequence is split gives, piece by
// piece, the bytes of the whole.
[[nodiscard]] TEXT_API std::size_t xmlSafeUTF16LESize(std::string_view text);
TEXT_API base::UInt8* writeXMLSafeUTF16LE(std::string_view text, base::UInt8* out,
                                          const base::String& prefix);

// unicodeLowerCase: the text lower-cased as Python's str.lower() does it
// (the rule the site's package hash is published with): every character
// takes its Unicode lower-case mapping, U+0130 becomes "i" and U+0307, and a
// capital sigma at the end of a word (a cased character before it and none
// after it, case-ignorable ones skipped on both sides) becomes the final
// small sigma (U+03C2). The mappings and the Cased and Case_Ignorable
// properties are one table, of the Unicode version of the Python the rule is
// checked with (text/detail/UnicodeCaseTables.h, generated from its
// unicodedata), whatever the C library knows. A byte that starts no
// well-formed UTF-8 sequence is copied as it is.
TEXT_API base::String unicodeLowerCase(const base::String& text);
}  // namespace TOVIKNS2
