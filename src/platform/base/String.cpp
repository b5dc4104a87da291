/*
 * Implements the byte string's searching, trimming, splitting and conversions to and from numbers
 * on top of one std::string. Text-to-number calls pass through numberText, which strips blanks and
 * checks the base, then through toSigned, toUnsigned or toReal, which parse with the C library and
 * check the range. Refusals in these conversions end in conversionFailed, which receives the
 * caller's untrimmed text for its message. Several methods are noexcept, so they must avoid
 * std::string calls that throw on a bad position.
 */
#include "base/String.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>

#include "base/AsciiText.h"

namespace base
{
namespace
{
const char* const WHITESPACE = " \t\n\r\v\f";

// Plain ASCII arithmetic, independent of the locale: bytes from 0x80 up pass through unchanged, so
// UTF-8 sequences survive a case change.
inline unsigned char lower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}
inline unsigned char upper(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

template <class T>
std::string realText(T v)
{
    // to_chars writes no terminating zero, so the string is built from the end pointer it returns.
    // 64 bytes are ample for the shortest form of a double.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof(buf), v);
    return std::string(buf, r.ptr);
}

// Being noreturn lets toBool end with this call and no return statement.
[[noreturn]] void conversionFailed(const std::string& text, const char* target)
{
    std::string msg = "Unable to convert \"" + text + "\" into " + target;
    throw StringConversionException(__FILE__, __LINE__, msg.c_str());
}

// The text without surrounding white space; refuses empty text and bad bases.
std::string numberText(const std::string& s, int base, const char* target)
{
    // Finding no non-blank byte covers both empty and all-blank text. Once past this check t has
    // at least one byte, so the callers may read t[0].
    std::size_t b = s.find_first_not_of(WHITESPACE);
    if (b == std::string::npos || (base != 0 && (base < 2 || base > 36)))
        conversionFailed(s, target);
    std::size_t e = s.find_last_not_of(WHITESPACE);
    std::string t = s.substr(b, e - b + 1);
    // strto*l would accept white space after the sign: refuse it.
    if ((t[0] == '+' || t[0] == '-') && (t.size() == 1 || std::strchr(WHITESPACE, t[1])))
        conversionFailed(s, target);
    return t;
}

template <class T>
T toSigned(const std::string& s, int base, const char* target)
{
    std::string t = numberText(s, base, target);
    // strtoll sets errno on overflow but does not clear it on success, so a stale value would make
    // a good number fail.
    errno = 0;
    char* end = nullptr;
    // Parsing in the widest type lets one range check serve each target: "300" parses as 300 and
    // is then refused for Int8, whose maximum is 127. An end pointer still at the start means no
    // digits were read, and one that stops at another character means trailing text, as in "12x".
    long long v = std::strtoll(t.c_str(), &end, base);
    if (errno != 0 || end == t.c_str() || *end != '\0' || v < std::numeric_limits<T>::min() ||
        v > std::numeric_limits<T>::max())
        conversionFailed(s, target);
    return static_cast<T>(v);
}

template <class T>
T toUnsigned(const std::string& s, int base, const char* target)
{
    std::string t = numberText(s, base, target);
    // strtoull accepts a minus sign and negates the result in unsigned arithmetic, so "-1" would
    // become the largest 64-bit value. The sign has to be refused before parsing.
    if (t[0] == '-') conversionFailed(s, target);
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(t.c_str(), &end, base);
    if (errno != 0 || end == t.c_str() || *end != '\0' || v > std::numeric_limits<T>::max())
        conversionFailed(s, target);
    return static_cast<T>(v);
}

template <class T>
T toReal(const std::string& s, const char* target)
{
    std::string t = numberText(s, 10, target);
    errno = 0;
    char* end = nullptr;
    T v;
    if constexpr (std::is_same_v<T, float>)
        v = std::strtof(t.c_str(), &end);
    else
        v = std::strtod(t.c_str(), &end);
    // ERANGE is also reported for underflow, so it counts only together with an infinite result:
    // "1e999" is refused, while a value too small to represent is accepted as the tiny or zero
    // result. A literal "inf" sets no error and passes.
    if (end == t.c_str() || *end != '\0' || (errno == ERANGE && std::isinf(v)))
        conversionFailed(s, target);
    return v;
}
}  // namespace

// The 8-bit types are printed as numbers, not characters: a value of 65 gives "65", while the char
// constructor gives "A" for 'A'.
String::String(Int8 v) : m_s(std::to_string(static_cast<int>(v))) {}
String::String(UInt8 v) : m_s(std::to_string(static_cast<unsigned>(v))) {}
String::String(Int16 v) : m_s(std::to_string(v)) {}
String::String(UInt16 v) : m_s(std::to_string(v)) {}
String::String(Int32 v) : m_s(std::to_string(v)) {}
String::String(UInt32 v) : m_s(std::to_string(v)) {}
String::String(long v) : m_s(std::to_string(v)) {}
String::String(unsigned long v) : m_s(std::to_string(v)) {}
String::String(long long v) : m_s(std::to_string(v)) {}
String::String(unsigned long long v) : m_s(std::to_string(v)) {}
String::String(Real32 v) : m_s(realText(v)) {}
String::String(Real64 v) : m_s(realText(v)) {}

std::size_t String::indexOf(char c, std::size_t fromIndex) const noexcept
{
    return m_s.find(c, fromIndex);
}

std::size_t String::indexOf(const String& s, std::size_t fromIndex) const noexcept
{
    return m_s.find(s.m_s, fromIndex);
}

std::size_t String::lastIndexOf(char c, std::size_t fromIndex) const noexcept
{
    return m_s.rfind(c, fromIndex);
}

std::size_t String::lastIndexOf(const String& s, std::size_t fromIndex) const noexcept
{
    return m_s.rfind(s.m_s, fromIndex);
}

bool String::startsWith(const String& prefix) const noexcept
{
    // compare clamps the length to the text, so a prefix longer than the text simply compares
    // unequal.
    return m_s.compare(0, prefix.m_s.size(), prefix.m_s) == 0;
}

bool String::startsWith(char c) const noexcept { return !m_s.empty() && m_s.front() == c; }

bool String::endsWith(const String& suffix) const noexcept
{
    // The size test must come first: with a longer suffix the subtraction would wrap, and compare
    // would throw out of a noexcept method.
    return m_s.size() >= suffix.m_s.size() &&
           m_s.compare(m_s.size() - suffix.m_s.size(), suffix.m_s.size(), suffix.m_s) == 0;
}

bool String::endsWith(char c) const noexcept { return !m_s.empty() && m_s.back() == c; }

String String::substring(std::size_t start, std::size_t len) const
{
    // substr throws when start lies beyond the end; this check returns an empty String instead.
    if (start >= m_s.size()) return String();
    return String(m_s.substr(start, len));
}

bool String::equalsIgnoreCase(const String& s) const noexcept
{
    return base::equalsIgnoreCase(m_s, s.m_s);
}

int String::compareTo(const String& s) const noexcept
{
    // std::string promises only the sign of its result, so it is reduced to exactly -1, 0 or 1.
    int r = m_s.compare(s.m_s);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int String::compareToIgnoreCase(const String& s) const noexcept
{
    return compareIgnoreCase(m_s, s.m_s);
}

bool String::isSpaces() const noexcept
{
    return m_s.find_first_not_of(WHITESPACE) == std::string::npos;
}

String& String::trim()
{
    const std::string_view t = trimView(m_s);
    // t is a view into m_s, so its bytes are copied into a new string before m_s is replaced.
    // Equal sizes mean nothing was trimmed, and the copy is skipped.
    if (t.size() != m_s.size()) m_s = std::string(t);
    return *this;
}

String& String::ltrim()
{
    // For all-blank text the search gives npos, which min turns into the full length, so
    // everything is erased.
    m_s.erase(0, std::min(m_s.find_first_not_of(WHITESPACE), m_s.size()));
    return *this;
}

String& String::rtrim()
{
    std::size_t e = m_s.find_last_not_of(WHITESPACE);
    m_s.erase(e == std::string::npos ? 0 : e + 1);
    return *this;
}

String& String::toLowerCase()
{
    for (char& c : m_s) c = static_cast<char>(lower(static_cast<unsigned char>(c)));
    return *this;
}

String& String::toUpperCase()
{
    for (char& c : m_s) c = static_cast<char>(upper(static_cast<unsigned char>(c)));
    return *this;
}

String& String::erase(std::size_t start, std::size_t len)
{
    // A start beyond the end leaves the text unchanged, where std::string::erase would throw.
    if (start < m_s.size()) m_s.erase(start, len);
    return *this;
}

StringArray String::tokenize(const char* delims, bool returnDelimitersAsTokens,
                             bool returnEmptyTokens) const
{
    StringArray out;
    if (m_s.empty()) return out;
    // Null delims become an empty set, so the whole text comes back as one token.
    const std::string d = delims ? delims : "";
    std::size_t start = 0;
    // The loop runs one step past the last byte so that the end closes the final piece just as a
    // delimiter does. With "a,,b" split at ",", i=1 yields "a", i=2 finds an empty piece and drops
    // it by default, and i=4, the end, yields "b".
    for (std::size_t i = 0; i <= m_s.size(); ++i)
    {
        const bool atEnd = i == m_s.size();
        if (!atEnd && d.find(m_s[i]) == std::string::npos) continue;
        if (i > start || returnEmptyTokens) out.push_back(String(m_s.substr(start, i - start)));
        // The piece before a delimiter is pushed first, so tokens keep their order in the text:
        // "a,b" gives "a", ",", "b".
        if (!atEnd && returnDelimitersAsTokens) out.push_back(String(m_s[i]));
        start = i + 1;
    }
    return out;
}

Int8 String::toInt8(int base) const { return toSigned<Int8>(m_s, base, "Int8"); }
UInt8 String::toUInt8(int base) const { return toUnsigned<UInt8>(m_s, base, "UInt8"); }
Int16 String::toInt16(int base) const { return toSigned<Int16>(m_s, base, "Int16"); }
UInt16 String::toUInt16(int base) const { return toUnsigned<UInt16>(m_s, base, "UInt16"); }
Int32 String::toInt32(int base) const { return toSigned<Int32>(m_s, base, "Int32"); }
UInt32 String::toUInt32(int base) const { return toUnsigned<UInt32>(m_s, base, "UInt32"); }
Int64 String::toInt64(int base) const { return toSigned<Int64>(m_s, base, "Int64"); }
UInt64 String::toUInt64(int base) const { return toUnsigned<UInt64>(m_s, base, "UInt64"); }
Real32 String::toReal32() const { return toReal<Real32>(m_s, "Real32"); }
Real64 String::toReal64() const { return toReal<Real64>(m_s, "Real64"); }

bool String::toBool() const
{
    // trim changes its object, so a copy is trimmed and the error message can still show the
    // original text.
    String t(*this);
    t.trim();
    if (t.equalsIgnoreCase("true")) return true;
    if (t.equalsIgnoreCase("false")) return false;
    conversionFailed(m_s, "Bool");
}

std::ostream& operator<<(std::ostream& os, const String& s) { return os << s.toStdString(); }

}  // namespace base
