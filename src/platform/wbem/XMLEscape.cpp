#include "wbem/XMLEscape.h"

namespace wbem
{

namespace detail
{
void appendXMLEscaped(std::string& out, std::string_view text)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char* rep = nullptr;
        switch (text[i])
        {
            case '&':
                rep = "&amp;";
                break;
            case '<':
                rep = "&lt;";
                break;
            case '>':
                rep = "&gt;";
                break;
            case '"':
                rep = "&quot;";
                break;
            case '\'':
                rep = "&apos;";
                break;
            case '\r':
                rep = "&#13;";
                break;
            default:
                continue;
        }
        out.append(text.data() + start, i - start);
        out += rep;
        start = i + 1;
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
