// detail/Text.h - small text helpers shared by the CIM library's sources.
#pragma once

#include <string>
#include <string_view>

#include "base/String.h"

namespace wbem::detail
{

inline std::string lower(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

inline bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

inline int icompare(std::string_view a, std::string_view b)
{
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i)
    {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

inline std::string_view trimView(std::string_view s)
{
    const char* ws = " \t\r\n\v\f";
    const std::size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    const std::size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// The text as a MOF string literal body: '"', '\\' and control characters
// escaped (\n, \r, \t, \b, \f, \xHHHH for the rest).
std::string escapeMOF(std::string_view s);
// Quoted MOF string literal.
inline std::string quoteMOF(std::string_view s) { return "\"" + escapeMOF(s) + "\""; }
// UTF-8 encoding of one code point (invalid ones as U+FFFD).
void appendUTF8(std::string& out, unsigned long cp);

}  // namespace wbem::detail
