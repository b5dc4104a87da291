/*
 * Builds the message text in one pass over the format string. The constructor template packs each
 * argument as a pointer with a matching print function, and build calls that function for each
 * placeholder it accepts. For the long form, parseSpec reads the text between the colon and '>'
 * into a Spec, and applySpec sets the stream up from it before the argument is printed.
 */
#include "base/Format.h"

#include <cctype>
#include <cstring>
#include <ios>
#include <sstream>

namespace base
{
namespace
{
// A width or precision of -1 means that none was given.
struct Spec
{
    bool left = false;
    bool zero = false;
    bool plus = false;
    bool base = false;
    int width = -1;
    int precision = -1;
    char conv = '\0';
    bool boolAlpha = false;
};

// Parses "[flags][width][.precision][conversion][!]" in [p, end); false
// when anything else is found.
bool parseSpec(const char* p, const char* end, Spec& s)
{
    // Flags may come in any order and repeat. A leading 0 is taken here and not as part of the
    // width: "08X" gives zero, width 8 and conversion X.
    for (; p < end && std::strchr("-0+#", *p); ++p)
    {
        switch (*p)
        {
            case '-':
                s.left = true;
                break;
            case '0':
                s.zero = true;
                break;
            case '+':
                s.plus = true;
                break;
            case '#':
                s.base = true;
                break;
        }
    }
    if (p < end && std::isdigit(static_cast<unsigned char>(*p)))
    {
        s.width = 0;
        for (; p < end && std::isdigit(static_cast<unsigned char>(*p)); ++p)
            s.width = s.width * 10 + (*p - '0');
    }
    if (p < end && *p == '.')
    {
        ++p;
        // A point without digits therefore means precision 0.
        s.precision = 0;
        for (; p < end && std::isdigit(static_cast<unsigned char>(*p)); ++p)
            s.precision = s.precision * 10 + (*p - '0');
    }
    if (p < end && std::strchr("xXodfeg", *p)) s.conv = *p++;
    if (p < end && *p == '!')
    {
        s.boolAlpha = true;
        ++p;
    }
    // Text left over makes the whole spec invalid, as does a width or precision of 1000 or more.
    return p == end && s.width < 1000 && s.precision < 1000;
}

void applySpec(std::ostream& os, const Spec& s)
{
    // Left alignment wins over zero fill. Otherwise std::internal puts the zeros after the sign or
    // base prefix: -42 with "05" gives "-0042".
    if (s.left)
        os << std::left;
    else if (s.zero)
    {
        os << std::internal;
        os.fill('0');
    }
    if (s.plus) os << std::showpos;
    if (s.base) os << std::showbase;
    // A stream resets its width after one formatted output, so an operator<< that prints several
    // pieces pads only the first.
    if (s.width > 0) os.width(s.width);
    if (s.precision >= 0) os.precision(s.precision);
    switch (s.conv)
    {
        case 'x':
            os << std::hex;
            break;
        case 'X':
            os << std::hex << std::uppercase;
            break;
        case 'o':
            os << std::oct;
            break;
        case 'd':
            os << std::dec;
            break;
        case 'f':
            os << std::fixed;
            break;
        case 'e':
            os << std::scientific;
            break;
        // 'g' and a missing conversion both keep the stream's default notation.
        default:
            break;
    }
    if (s.boolAlpha) os << std::boolalpha;
}
}  // namespace

// The argument pointers are used only during this call. Printed text goes straight to out and is
// not scanned again, so a "%1" inside an argument stays as it is.
void Format::build(const char* fmt, const Arg* args, std::size_t count)
{
    std::string out;
    if (!fmt) return;
    const std::size_t n = std::strlen(fmt);
    for (std::size_t i = 0; i < n; ++i)
    {
        const char c = fmt[i];
        if (c != '%' || i + 1 == n)
        {
            out += c;
            continue;
        }
        const char d = fmt[i + 1];
        if (d == '%')
        {
            out += '%';
            ++i;
        }
        else if (d >= '1' && d <= '9')
        {
            const std::size_t idx = static_cast<std::size_t>(d - '1');
            if (idx < count)
            {
                // A new stream for each placeholder keeps flags, fill and precision from reaching
                // the next one.
                std::ostringstream os;
                args[idx].print(os, args[idx].value);
                out += os.str();
            }
            else
                out.append(fmt + i, 2);
            ++i;
        }
        else if (d == '<')
        {
            // "%<N:spec>"
            const char* close = std::strchr(fmt + i, '>');
            Spec spec;
            const char* numPos = fmt + i + 2;
            // The checks run left to right: the length test comes before the digit and colon are
            // read, and the index is compared with count before args is used. With 255, "%<1:08X>"
            // prints "000000FF".
            if (close && numPos + 1 < close && *numPos >= '1' && *numPos <= '9' &&
                numPos[1] == ':' && parseSpec(numPos + 2, close, spec) &&
                static_cast<std::size_t>(*numPos - '1') < count)
            {
                const std::size_t idx = static_cast<std::size_t>(*numPos - '1');
                std::ostringstream os;
                applySpec(os, spec);
                args[idx].print(os, args[idx].value);
                out += os.str();
                // Leaves i on the '>', which the loop's own increment then steps over.
                i = static_cast<std::size_t>(close - fmt);
            }
            else
                out += c;
        }
        else
            out += c;
    }
    m_text = String(std::move(out));
}

std::ostream& operator<<(std::ostream& os, const Format& f) { return os << f.toString(); }

}  // namespace base
