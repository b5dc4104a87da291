// StringBuffer.h - StringBuffer, a growable byte buffer for building text.
//
//   base::StringBuffer sb;         // initial capacity 128 bytes
//   sb += "n=";
//   sb += 42;                      // numbers append their decimal text
//   base::String s = sb.toString();
//
// Appending a null const char* appends nothing. truncate(n) with n beyond
// the length leaves the buffer unchanged. Not thread-safe.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <type_traits>

#include "base/Export.h"
#include "base/String.h"

namespace base
{
class BASE_API StringBuffer
{
public:
    static constexpr std::size_t DEFAULT_ALLOCATION_UNIT = 128;

    explicit StringBuffer(std::size_t initialCapacity = DEFAULT_ALLOCATION_UNIT)
    {
        m_s.reserve(initialCapacity);
    }
    StringBuffer(const String& s) : m_s(s.toStdString()) {}
    StringBuffer(const char* s) : m_s(s ? s : "") {}

    std::size_t length() const noexcept { return m_s.size(); }
    std::size_t capacity() const noexcept { return m_s.capacity(); }
    bool empty() const noexcept { return m_s.empty(); }
    const char* c_str() const noexcept { return m_s.c_str(); }
    // The byte at i; '\0' when i >= length().
    char operator[](std::size_t i) const noexcept { return i < m_s.size() ? m_s[i] : '\0'; }

    String toString() const { return String(m_s); }
    // Moves the text out and leaves the buffer empty.
    String releaseString()
    {
        String r(std::move(m_s));
        m_s.clear();
        return r;
    }
    void reset() { m_s.clear(); }
    void truncate(std::size_t len)
    {
        if (len < m_s.size()) m_s.resize(len);
    }

    StringBuffer& append(const char* s, std::size_t len)
    {
        if (s) m_s.append(s, len);
        return *this;
    }
    StringBuffer& append(const String& s)
    {
        m_s += s.toStdString();
        return *this;
    }
    StringBuffer& operator+=(const String& s) { return append(s); }
    StringBuffer& operator+=(const StringBuffer& s)
    {
        m_s += s.m_s;
        return *this;
    }
    StringBuffer& operator+=(const char* s)
    {
        if (s) m_s += s;
        return *this;
    }
    StringBuffer& operator+=(char c)
    {
        m_s += c;
        return *this;
    }
    StringBuffer& operator+=(bool b)
    {
        m_s += b ? "true" : "false";
        return *this;
    }
    // Integers (UInt8 and Int8 too) and reals append their text as String(v) gives it.
    template <class N, std::enable_if_t<std::is_arithmetic_v<N> && !std::is_same_v<N, char> &&
                                            !std::is_same_v<N, bool>,
                                        int> = 0>
    StringBuffer& operator+=(N v)
    {
        return append(String(v));
    }

    bool equals(const char* s) const noexcept { return m_s == (s ? s : ""); }
    friend bool operator==(const StringBuffer& a, const StringBuffer& b) noexcept
    {
        return a.m_s == b.m_s;
    }

private:
    std::string m_s;
};

BASE_API std::ostream& operator<<(std::ostream& os, const StringBuffer& b);

}  // namespace base
