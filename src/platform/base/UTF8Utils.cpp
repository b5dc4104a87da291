/*
 * Converts between UTF-8 text, code points and UTF-16 units, and checks, repairs or escapes text
 * that may be malformed. The work rests on two helpers: encode writes one code point, and decode
 * reads one sequence and reports 0 when it is not well-formed. Functions that carry on past bad
 * input step by the decoded length, or by 1 after a failure, so each pass makes progress and no
 * byte is skipped unexamined.
 */
#include "base/UTF8Utils.h"

#include <string>

namespace base
{
namespace UTF8Utils
{
namespace
{
void encode(UInt32 c, std::string& out)
{
    // Substituting before the length is chosen keeps the output well-formed whatever number comes
    // in.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = REPLACEMENT_CHARACTER;
    if (c < 0x80)
        out += static_cast<char>(c);
    else if (c < 0x800)
    {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        // The top 4 bits go into the lead byte and 6 into each of the others: 0x20AC splits into
        // 0x2, 0x02 and 0x2C, written as E2 82 AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one character at s[i]; returns its length in bytes, or 0 when
// the bytes there are not a well-formed sequence.
std::size_t decode(std::string_view s, std::size_t i, UInt32& c)
{
    if (i >= s.size()) return 0;
    const unsigned char b0 = static_cast<unsigned char>(s[i]);
    std::size_t len;
    // The smallest value that needs len bytes. A lower result is an overlong form: C0 80 decodes
    // to 0, which is below 0x80.
    UInt32 min;
    if (b0 < 0x80)
    {
        c = b0;
        return 1;
    }
    else if ((b0 & 0xE0) == 0xC0)
    {
        len = 2;
        c = b0 & 0x1F;
        min = 0x80;
    }
    else if ((b0 & 0xF0) == 0xE0)
    {
        len = 3;
        c = b0 & 0x0F;
        min = 0x800;
    }
    else if ((b0 & 0xF8) == 0xF0)
    {
        len = 4;
        c = b0 & 0x07;
        min = 0x10000;
    }
    else
        return 0;
    // The lead byte has promised len bytes, so this check keeps the loop inside s. Text that ends
    // in E2 82 has two bytes where three are needed and is refused.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k)
    {
        const unsigned char b = static_cast<unsigned char>(s[i + k]);
        // By now c may hold a partial value, so callers must not use it after a 0 result.
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    // These limits can be tested only once all the bits are joined: ED A0 80 has proper
    // continuation bytes but yields the surrogate 0xD800.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return len;
}
}  // namespace

String UCS4toUTF8(UInt32 ucs4char)
{
    std::string out;
    encode(ucs4char, out);
    return String(std::move(out));
}

void UCS4toUTF8(UInt32 ucs4char, std::string& out) { encode(ucs4char, out); }

void UCS4toUTF8(UInt32 ucs4char, StringBuffer& sb)
{
    std::string out;
    encode(ucs4char, out);
    sb.append(out.data(), out.size());
}

Array<UInt16> StringToUCS2ReplaceInvalid(const String& input)
{
    const std::string& s = input.toStdString();
    std::vector<UInt16> out;
    // One unit per byte is enough room: a four-byte sequence yields two units and a bad byte
    // yields one.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();)
    {
        UInt32 c = 0;
        const std::size_t len = decode(s, i, c);
        // A failed decode can leave partial bits in c, so they are overwritten here.
        if (len == 0) c = REPLACEMENT_CHARACTER;
        if (c > 0xFFFF)
        {
            // A surrogate pair: the high unit, then the low one.
            c -= 0x10000;
            // For U+1F600 the remainder is 0xF600, which gives 0xD83D and then 0xDE00.
            out.push_back(static_cast<UInt16>(0xD800 + (c >> 10)));
            out.push_back(static_cast<UInt16>(0xDC00 + (c & 0x3FF)));
        }
        else
        {
            out.push_back(static_cast<UInt16>(c));
        }
        i += len ? len : 1;
    }
    return Array<UInt16>(std::move(out));
}

String UCS2toString(const Array<UInt16>& input)
{
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        UInt32 c = input[i];
        // The bound is tested before input[i + 1] is read. A high surrogate at the very end
        // therefore stays unpaired, and encode turns it into U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < input.size() && input[i + 1] >= 0xDC00 &&
            input[i + 1] <= 0xDFFF)
        {
            c = 0x10000 + ((c - 0xD800) << 10) + (input[i + 1] - 0xDC00);
            ++i;
        }
        encode(c, out);
    }
    return String(std::move(out));
}

std::size_t charCount(const String& input)
{
    const std::string& s = input.toStdString();
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n)
    {
        UInt32 c = 0;
        const std::size_t len = decode(s, i, c);
        i += len ? len : 1;
    }
    return n;
}

std::size_t decodeOne(std::string_view text, std::size_t at, UInt32& c)
{
    return decode(text, at, c);
}

bool isValid(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();)
    {
        if (static_cast<unsigned char>(text[i]) < 0x80)
        {
            ++i;
            continue;
        }
        UInt32 c = 0;
        const std::size_t len = decode(text, i, c);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

String replaceInvalid(const String& text)
{
    // Checking first lets well-formed text be returned without being rebuilt.
    if (isValid(text.view())) return text;
    const std::string_view s = text.view();
    std::string out;
    // U+FFFD takes three bytes in place of one, so the spare 8 cover four replacements before the
    // buffer may have to grow.
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size();)
    {
        UInt32 c = 0;
        const std::size_t len = decode(s, i, c);
        if (len == 0)
        {
            encode(REPLACEMENT_CHARACTER, out);
            ++i;
            continue;
        }
        out.append(s.data() + i, len);
        i += len;
    }
    return String(std::move(out));
}

String escapeBytes(std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
    {
        UInt32 c = 0;
        const std::size_t len = decode(text, i, c);
        // The control characters and DEL turned away here are one byte long, so the single-byte
        // escape below covers them completely.
        if (len != 0 && c >= 0x20 && c != 0x7F)
        {
            // Doubling keeps a backslash already in the text distinct from one that starts an
            // escape.
            if (c == '\\') out += '\\';
            out.append(text.data() + i, len);
            i += len;
            continue;
        }
        const unsigned char b = static_cast<unsigned char>(text[i]);
        out += "\\x";
        out += hex[b >> 4];
        out += hex[b & 0xF];
        ++i;
    }
    return String(std::move(out));
}

}  // namespace UTF8Utils
}  // namespace base
