// String.h - String, the byte string of the system, and StringArray.
//
// A String is a sequence of bytes over std::string. Every position and
// length counts bytes (no character decoding); String::npos (all ones) means
// "not found" or "to the end". Comparison is byte-wise (unsigned bytes, so
// "Z" < "a" and "{" sorts after letters and digits).
//
//   base::String s("  a,b,,c ");
//   s.trim();                                  // "a,b,,c"
//   base::StringArray t = s.tokenize(",");    // {"a", "b", "c"}
//   base::UInt16 port = base::String("8080").toUInt16();
//
// Modifiers (trim, ltrim, rtrim, toLowerCase, toUpperCase, concat, erase)
// change the String in place and return *this, so both "s.trim();" and
// "String t = String(x).trim();" work.
//
// Number conversions (toInt8 .. toUInt64, toInt, toReal32/64, toBool) convert
// the whole text or throw StringConversionException:
//   - leading and trailing white space (" \t\n\r\v\f") is ignored;
//   - an empty or all-blank text is refused;
//   - signed conversions accept "+" or "-", unsigned ones accept "+" only
//     ("-1" is refused, not wrapped);
//   - base 16 accepts an optional "0x"/"0X" prefix; base 0 picks the base from
//     the prefix ("0x" hex, "0" octal, else decimal); bases 2..36 are accepted;
//   - a value outside the target type's range is refused (toUInt8("256"),
//     toUInt16("70000"));
//   - toReal32/64 accept what strtod accepts ("1.5e3", "inf", "nan") and refuse
//     overflow;
//   - toBool accepts "true" / "false" in any letter case.
// The exception message names the text and the target type.
//
// Case operations (equalsIgnoreCase, compareToIgnoreCase, toLowerCase,
// toUpperCase) change ASCII letters only.
// Thread-safety: a value type; concurrent reads are safe.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "base/Array.h"
#include "base/BaseExceptions.h"
#include "base/Export.h"
#include "base/Types.h"

namespace base
{
class String;
using StringArray = Array<String>;

class BASE_API String
{
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    String() = default;
    // A null pointer gives the empty String.
    String(const char* s) : m_s(s ? s : "") {}
    String(const char* s, std::size_t len) : m_s(s ? std::string(s, len) : std::string()) {}
    String(const std::string& s) : m_s(s) {}
    String(std::string&& s) noexcept : m_s(std::move(s)) {}
    explicit String(std::string_view s) : m_s(s) {}
    explicit String(char c) : m_s(1, c) {}
    // Decimal text of a number; a Real prints the shortest text that reads
    // back to the same value ("1.5", "0.1", "1e+20"); bool gives "true"/"false".
    explicit String(bool b) : m_s(b ? "true" : "false") {}
    explicit String(Int8 v);
    explicit String(UInt8 v);
    explicit String(Int16 v);
    explicit String(UInt16 v);
    explicit String(Int32 v);
    explicit String(UInt32 v);
    explicit String(long v);
    explicit String(unsigned long v);
    explicit String(long long v);
    explicit String(unsigned long long v);
    explicit String(Real32 v);
    explicit String(Real64 v);

    std::size_t length() const noexcept { return m_s.size(); }
    std::size_t size() const noexcept { return m_s.size(); }
    bool empty() const noexcept { return m_s.empty(); }
    const char* c_str() const noexcept { return m_s.c_str(); }
    const std::string& toStdString() const noexcept { return m_s; }
    std::string_view view() const noexcept { return m_s; }
    const String& toString() const noexcept { return *this; }

    // The byte at i; '\0' when i >= length().
    char charAt(std::size_t i) const noexcept { return i < m_s.size() ? m_s[i] : '\0'; }
    char operator[](std::size_t i) const noexcept { return charAt(i); }

    // Position of the first occurrence at or after fromIndex, or npos.
    // An empty needle is found at fromIndex when fromIndex <= length().
    std::size_t indexOf(char c, std::size_t fromIndex = 0) const noexcept;
    std::size_t indexOf(const String& s, std::size_t fromIndex = 0) const noexcept;
    // Position of the last occurrence starting at or before fromIndex, or npos.
    std::size_t lastIndexOf(char c, std::size_t fromIndex = npos) const noexcept;
    std::size_t lastIndexOf(const String& s, std::size_t fromIndex = npos) const noexcept;

    // Case-sensitive plain prefix / suffix tests; an empty prefix or suffix
    // always matches.
    bool startsWith(const String& prefix) const noexcept;
    bool startsWith(char c) const noexcept;
    bool endsWith(const String& suffix) const noexcept;
    bool endsWith(char c) const noexcept;

    // Up to len bytes from start; empty when start >= length().
    String substring(std::size_t start, std::size_t len = npos) const;

    bool equals(const String& s) const noexcept { return m_s == s.m_s; }
    bool equalsIgnoreCase(const String& s) const noexcept;
    // <0, 0, >0 by unsigned bytes.
    int compareTo(const String& s) const noexcept;
    int compareToIgnoreCase(const String& s) const noexcept;
    bool isSpaces() const noexcept;  // true for "" and all-white-space text

    // In-place modifiers; each returns *this.
    String& trim();   // white space removed at both ends
    String& ltrim();  // at the start only
    String& rtrim();  // at the end only
    String& toLowerCase();
    String& toUpperCase();
    String& concat(const String& s)
    {
        m_s += s.m_s;
        return *this;
    }
    String& concat(const char* s)
    {
        if (s) m_s += s;
        return *this;
    }
    String& concat(char c)
    {
        m_s += c;
        return *this;
    }
    // A view's bytes (a folder listing's name), without a String of their own.
    String& concat(std::string_view s)
    {
        m_s.append(s);
        return *this;
    }
    // Removes len bytes from start (clamped to the end).
    String& erase(std::size_t start = 0, std::size_t len = npos);

    // Splits at any byte of delims (a set of bytes, not a sequence).
    //   returnDelimitersAsTokens  each delimiter byte is a token of its own.
    //   returnEmptyTokens         keep the empty pieces between adjacent
    //                             delimiters and at either end ("a||b|" at "|"
    //                             gives {"a", "", "b", ""}); "" gives {} always.
    StringArray tokenize(const char* delims = " \n\r\t\v", bool returnDelimitersAsTokens = false,
                         bool returnEmptyTokens = false) const;
    StringArray tokenize(const String& delims, bool returnDelimitersAsTokens = false,
                         bool returnEmptyTokens = false) const
    {
        return tokenize(delims.c_str(), returnDelimitersAsTokens, returnEmptyTokens);
    }

    // Whole-text conversions; see the header comment. Throw
    // StringConversionException.
    Int8 toInt8(int base = 10) const;
    UInt8 toUInt8(int base = 10) const;
    Int16 toInt16(int base = 10) const;
    UInt16 toUInt16(int base = 10) const;
    Int32 toInt32(int base = 10) const;
    UInt32 toUInt32(int base = 10) const;
    Int64 toInt64(int base = 10) const;
    UInt64 toUInt64(int base = 10) const;
    int toInt(int base = 10) const { return toInt32(base); }
    Real32 toReal32() const;
    Real64 toReal64() const;
    bool toBool() const;

    String& operator+=(const String& s)
    {
        m_s += s.m_s;
        return *this;
    }
    String& operator+=(const char* s) { return concat(s); }
    String& operator+=(char c)
    {
        m_s += c;
        return *this;
    }

    friend bool operator==(const String& a, const String& b) noexcept { return a.m_s == b.m_s; }
    friend bool operator==(const String& a, const char* b) noexcept
    {
        return a.m_s == (b ? b : "");
    }
    friend std::strong_ordering operator<=>(const String& a, const String& b) noexcept
    {
        return a.compareTo(b) <=> 0;
    }
    friend std::strong_ordering operator<=>(const String& a, const char* b) noexcept
    {
        return a.compareTo(String(b)) <=> 0;
    }

    void swap(String& o) noexcept { m_s.swap(o.m_s); }

private:
    std::string m_s;
};

inline String operator+(const String& a, const String& b)
{
    String r(a);
    return r.concat(b);
}
inline String operator+(const String& a, const char* b)
{
    String r(a);
    return r.concat(b);
}
inline String operator+(const char* a, const String& b)
{
    String r(a);
    return r.concat(b);
}
inline String operator+(const String& a, char b)
{
    String r(a);
    return r.concat(b);
}
inline String operator+(char a, const String& b)
{
    String r(a);
    return r.concat(b);
}

BASE_API std::ostream& operator<<(std::ostream& os, const String& s);

}  // namespace base

template <>
struct std::hash<base::String>
{
    std::size_t operator()(const base::String& s) const noexcept
    {
        return std::hash<std::string>()(s.toStdString());
    }
};
