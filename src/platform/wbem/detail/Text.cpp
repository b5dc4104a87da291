#include "wbem/detail/Text.h"

#include <cstdio>

namespace wbem::detail
{

std::string escapeMOF(std::string_view s)
{
    std::string r;
    r.reserve(s.size() + 2);
    for (char c : s)
    {
        switch (c)
        {
            case '"':
                r += "\\\"";
                break;
            case '\\':
                r += "\\\\";
                break;
            case '\n':
                r += "\\n";
                break;
            case '\r':
                r += "\\r";
                break;
            case '\t':
                r += "\\t";
                break;
            case '\b':
                r += "\\b";
                break;
            case '\f':
                r += "\\f";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20)
                {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%04X",
                                  static_cast<unsigned>(static_cast<unsigned char>(c)));
                    r += buf;
                }
                else
                {
                    r += c;
                }
        }
    }
    return r;
}

}  // namespace wbem::detail
