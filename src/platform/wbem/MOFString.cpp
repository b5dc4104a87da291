/*
 * Turns raw text into the body of a MOF string literal in a single pass over its bytes; the chosen
 * rule changes only the handling of control characters other than line feed and carriage return.
 */
#include "wbem/MOFString.h"

#include <cstdio>

namespace wbem
{
std::string escapeMOFString(std::string_view s, EMOFEscapes escapes)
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
            case '\b':
            case '\f':
                if (escapes == E_LINES_AND_QUOTES)
                    r += c;
                else
                    r += c == '\t' ? "\\t" : c == '\b' ? "\\b" : "\\f";
                break;
            default:
                // Without the cast, bytes from 0x80 up would be negative where char is signed and
                // would be escaped as well.
                if (escapes == E_EVERY_CONTROL && static_cast<unsigned char>(c) < 0x20)
                {
                    // The byte 0x01 becomes \x0001, six characters plus the terminator, which fits
                    // the buffer.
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
}  // namespace wbem
