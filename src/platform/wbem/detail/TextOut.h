// detail/TextOut.h - appending to a std::string through a cursor, for the
// XML writers of the library (the CIM-XML encoder, XML escaping).
//
//   std::string s;
//   {
//       detail::TextOut out(s);
//       out.lit("<VALUE>");
//       out.escaped(text);   // XMLEscape's rules
//       out.lit("</VALUE>");
//   }                        // s holds what was written, and no more
//
// Room is made ahead by growing the string (its new bytes zeroed once, at
// most kSlack beyond what a write asks for), and each piece is copied into
// place: a literal of known length is a copy of that many bytes, with no
// length count and no call. While a TextOut is alive the string is longer
// than what was written; nothing else may touch it. The destructor cuts it
// to what was written, also when a write threw (allocation) or a writer
// cut it back (cut). One TextOut a string at a time.
// Nothing throws except allocation.
// Private to the CIM library (not exported): its writes are inlined where
// they are made. Thread-safety: one thread, like the string.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace wbem::detail
{

class TextOut
{
public:
    explicit TextOut(std::string& s) noexcept : m_s(s), m_used(s.size()) {}
    ~TextOut() { m_s.resize(m_used); }
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;

    // lit: a string literal, as it is.
    template <std::size_t N>
    [[gnu::always_inline]] void lit(const char (&text)[N])
    {
        put(text, N - 1);
    }
    // put: bytes as they are.
    [[gnu::always_inline]] void put(const char* p, std::size_t n)
    {
        if (m_s.size() - m_used < n) grow(n);
        std::memcpy(m_s.data() + m_used, p, n);
        m_used += n;
    }
    [[gnu::always_inline]] void put(std::string_view text) { put(text.data(), text.size()); }
    [[gnu::always_inline]] void put(char c)
    {
        if (m_s.size() == m_used) grow(1);
        m_s[m_used++] = c;
    }
    // escaped: text as XMLEscape (XMLEscape.h) writes it.
    void escaped(std::string_view text);
    // attr: name="value" with value escaped; NAME is the literal ` NAME="`
    // (the space and the opening quote included).
    template <std::size_t N>
    void attr(const char (&name)[N], std::string_view value)
    {
        lit(name);
        escaped(value);
        put('"');
    }

    // size: the bytes of the string written so far (those before included).
    [[nodiscard]] std::size_t size() const { return m_used; }
    // cut: forgets what was written after the first SIZE bytes.
    void cut(std::size_t size)
    {
        if (size < m_used) m_used = size;
    }

private:
    static constexpr std::size_t kSlack = 1024;
    void grow(std::size_t n);

    std::string& m_s;
    std::size_t m_used;
};

}  // namespace wbem::detail
