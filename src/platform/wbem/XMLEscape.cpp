#include "wbem/XMLEscape.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>

#include "base/UTF8Utils.h"
#include "wbem/detail/TextOut.h"

namespace wbem
{

namespace
{

// What a byte needs: copied as it is, a replacement for an entity, the
// UTF-8 check of the sequence it starts, or U+FFFD.
enum Kind : unsigned char
{
    COPY,
    ENTITY,
    SEQUENCE,
    FORBIDDEN
};

constexpr std::array<Kind, 256> makeKinds()
{
    std::array<Kind, 256> k{};
    for (std::size_t b = 0; b < 0x20; ++b) k[b] = FORBIDDEN;
    for (std::size_t b = 0x80; b < 0x100; ++b) k[b] = SEQUENCE;
    for (const unsigned char c : {'&', '<', '>', '"', '\'', '\r', '\t', '\n'}) k[c] = ENTITY;
    return k;
}

constexpr std::array<Kind, 256> kKinds = makeKinds();

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string_view entity(char c)
{
    switch (c)
    {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        case '\'':
            return "&apos;";
        case '\t':
            return "&#9;";
        case '\n':
            return "&#10;";
        default:
            return "&#13;";
    }
}

#if defined(__SSE2__)
// One bit per byte of v that is not copied as it is: below 0x20 or from
// 0x80 (as signed bytes both are below 0x20), or one of the five entities.
unsigned specialBytes(__m128i v)
{
    __m128i special = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    for (const char c : {'&', '<', '>', '"', '\''})
    {
        special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
    }
    return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

// The length of the run of bytes at the start of text that are copied as
// they are (printable ASCII but the entities' characters), sixteen at a
// time; a text of eight bytes or more is read in overlapping loads only.
std::size_t copiedRun(const char* text, std::size_t size)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    if (size >= 16)
    {
        for (; i + 16 <= size; i += 16)
        {
            const unsigned special =
                specialBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)));
            if (special != 0) return i + static_cast<std::size_t>(__builtin_ctz(special));
        }
        if (i == size) return size;
        // The last sixteen bytes, of which those before i are known.
        const std::size_t back = size - 16;
        const unsigned special =
            specialBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + back))) &
            ~((1U << (i - back)) - 1);
        return special != 0 ? back + static_cast<std::size_t>(__builtin_ctz(special)) : size;
    }
    if (size >= 8)
    {
        // The first eight bytes and the last eight, overlapping.
        const __m128i v =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(text)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text + size - 8)));
        const unsigned special = specialBytes(v);
        if (special == 0) return size;
        if ((special & 0xFF) != 0) return static_cast<std::size_t>(__builtin_ctz(special));
        return size - 8 + static_cast<std::size_t>(__builtin_ctz(special >> 8));
    }
#endif
    while (i < size && kKinds[static_cast<unsigned char>(text[i])] == COPY) ++i;
    return i;
}

}  // namespace

namespace detail
{
void TextOut::grow(std::size_t n)
{
    // The bytes past what is written are zeroed by resize: at most kSlack
    // more than asked, so that a short piece does not zero a long tail.
    m_s.resize(m_used + (n > kSlack ? n : kSlack));
}

void TextOut::escaped(std::string_view text)
{
    std::size_t start = 0;
    for (std::size_t i = 0;;)
    {
        i += copiedRun(text.data() + i, text.size() - i);
        if (i >= text.size()) break;
        const Kind kind = kKinds[static_cast<unsigned char>(text[i])];
        std::size_t len = 1;
        std::string_view rep;
        if (kind == ENTITY)
        {
            rep = entity(text[i]);
        }
        else if (kind == FORBIDDEN)
        {
            rep = kReplacement;
        }
        else
        {
            base::UInt32 c = 0;
            len = base::UTF8Utils::decodeOne(text, i, c);
            if (len != 0 && c != 0xFFFE && c != 0xFFFF)
            {
                i += len;
                continue;
            }
            // A non-character is replaced whole; a byte that starts no
            // sequence alone.
            len = len == 0 ? 1 : len;
            rep = kReplacement;
        }
        put(text.data() + start, i - start);
        put(rep);
        i += len;
        start = i;
    }
    put(text.data() + start, text.size() - start);
}

void appendXMLEscaped(std::string& out, std::string_view text)
{
    TextOut o(out);
    o.escaped(text);
}
}  // namespace detail

base::String XMLEscape(const char* text, std::size_t len)
{
    std::string out;
    out.reserve(len + len / 8);
    detail::appendXMLEscaped(out, std::string_view(text, len));
    return base::String(std::move(out));
}

base::String XMLEscape(const base::String& text) { return XMLEscape(text.c_str(), text.length()); }

}  // namespace wbem
