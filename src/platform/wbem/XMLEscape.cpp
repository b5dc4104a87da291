#include "wbem/XMLEscape.h"

#include <array>

#include "base/UTF8Utils.h"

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

const char* entity(char c)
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

}  // namespace

namespace detail
{
void appendXMLEscaped(std::string& out, std::string_view text)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();)
    {
        const Kind kind = kKinds[static_cast<unsigned char>(text[i])];
        if (kind == COPY)
        {
            ++i;
            continue;
        }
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
        out.append(text.data() + start, i - start);
        out += rep;
        i += len;
        start = i;
    }
    out.append(text.data() + start, text.size() - start);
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
