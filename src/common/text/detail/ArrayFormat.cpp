/*
 * Fills numbered placeholders from an array of texts, and converts between a text and its lines.
 * Each function builds a new string or array in one pass from left to right and leaves its input
 * unchanged.
 */
#include "text/detail/ArrayFormat.h"

#include <string_view>

namespace TOVIKNS2::detail
{
// Inserted values are not scanned again, so a value holding %1 is printed as it is. Only one digit
// is read: %12 gives element 1 followed by the character 2.
base::String formatArray(const base::String& format, const base::StringArray& values)
{
    std::string_view in(format.c_str(), format.length());
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i)
    {
        char c = in[i];
        if (c != '%' || i + 1 == in.size())
        {
            out += c;
            continue;
        }
        char next = in[i + 1];
        if (next == '%')
        {
            out += '%';
            ++i;
        }
        else if (next >= '0' && next <= '9')
        {
            size_t index = size_t(next - '0');
            if (index < values.size())
            {
                out.append(values[index].c_str(), values[index].length());
            }
            // The digit is skipped even when the array has no such element, so the placeholder
            // vanishes whole.
            ++i;
        }
        else
        {
            out += c;
        }
    }
    return base::String(out);
}

base::StringArray splitAtEveryNewline(const base::String& text)
{
    std::string_view in(text.c_str(), text.length());
    base::StringArray lines;
    size_t start = 0;
    while (true)
    {
        size_t newline = in.find('\n', start);
        if (newline == std::string_view::npos)
        {
            // After a final newline start equals the size, and substr gives the last empty line.
            // An empty text therefore yields one empty line, not an empty array.
            lines.push_back(base::String(std::string(in.substr(start))));
            break;
        }
        lines.push_back(base::String(std::string(in.substr(start, newline - start))));
        start = newline + 1;
    }
    return lines;
}

base::String joinLines(const base::StringArray& lines)
{
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (i != 0)
        {
            out += '\n';
        }
        out.append(lines[i].c_str(), lines[i].length());
    }
    return base::String(out);
}
}  // namespace TOVIKNS2::detail
