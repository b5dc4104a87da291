#include "wbem/HTTPUtils.h"

#include <istream>
#include <string>

#include "wbem/detail/Text.h"

namespace wbem::HTTPUtils
{

using base::String;

namespace
{

constexpr std::size_t kMaxHeaderBytes = std::size_t{64} * 1024;

// Reads one line without its CRLF/LF; false at end of stream or over limit.
bool readLine(std::istream& in, std::string& line, std::size_t& budget)
{
    line.clear();
    int c;
    while ((c = in.get()) != std::char_traits<char>::eof())
    {
        if (budget == 0) return false;
        --budget;
        if (c == '\n')
        {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        line += static_cast<char>(c);
    }
    return false;
}

bool readBlock(HTTPHeaderMap& map, std::istream& in, std::size_t& budget)
{
    std::string line;
    String last;
    bool haveLast = false;
    while (true)
    {
        if (!readLine(in, line, budget)) return false;
        if (line.empty()) return true;
        if ((line[0] == ' ' || line[0] == '\t') && haveLast)
        {
            String& v = map[last];
            const std::string_view more = detail::trimView(line);
            if (!more.empty())
            {
                if (!v.empty()) v += " ";
                v += String(std::string(more));
            }
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) return false;
        const String name(std::string(detail::trimView(std::string_view(line).substr(0, colon))));
        const String value(std::string(detail::trimView(std::string_view(line).substr(colon + 1))));
        auto it = map.find(name);
        if (it == map.end())
            map[name] = value;
        else
            it->second = it->second + ", " + value;
        last = name;
        haveLast = true;
    }
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool parseHeader(HTTPHeaderMap& map, base::StringArray& statusLine, std::istream& in)
{
    std::size_t budget = kMaxHeaderBytes;
    std::string line;
    // Blank lines before the status line are tolerated (RFC 7230 3.5).
    do
    {
        if (!readLine(in, line, budget)) return false;
    } while (line.empty());
    statusLine = String(line).tokenize(" ");
    if (statusLine.size() < 2) return false;
    return readBlock(map, in, budget);
}

bool buildMap(HTTPHeaderMap& map, std::istream& in)
{
    std::size_t budget = kMaxHeaderBytes;
    return readBlock(map, in, budget);
}

String getHeaderValue(const HTTPHeaderMap& map, const String& name)
{
    for (const auto& [k, v] : map)
        if (detail::iequals(k.view(), name.view())) return v;
    return String();
}

bool headerHasValue(const HTTPHeaderMap& map, const String& name)
{
    for (const auto& kv : map)
        if (detail::iequals(kv.first.view(), name.view())) return true;
    return false;
}

String escapeAllButUnreserved(const String& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.length());
    for (char ch : text.view())
    {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~')
        {
            out += static_cast<char>(c);
        }
        else
        {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return String(std::move(out));
}

String unescapeForURL(const String& text)
{
    const std::string_view s = text.view();
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        if (s[i] == '%' && i + 2 < s.size())
        {
            const int h = hexValue(s[i + 1]);
            const int l = hexValue(s[i + 2]);
            if (h >= 0 && l >= 0)
            {
                out += static_cast<char>(h * 16 + l);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return String(std::move(out));
}

}  // namespace wbem::HTTPUtils
