/*
 * Compares, trims and parses text byte by byte without consulting the locale. Both comparisons and
 * the lower-casing go through one folding helper, so they agree on which letters are equal.
 * Integer parsing accumulates in 128 bits and checks the caller's bounds only at the end.
 */
#include "base/AsciiText.h"

namespace base
{
namespace
{
constexpr const char* WHITESPACE = " \t\n\r\v\f";

// Works on unsigned values, so bytes from 0x80 up sort after all ASCII characters.
unsigned char folded(char c) noexcept
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

int digitValue(char c, int radix) noexcept
{
    // 99 is above either radix in use, so an unknown character fails the test below, as does 'a'
    // (10) in a decimal number.
    int d = 99;
    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
    return d < radix ? d : -1;
}
}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size()) return false;
    // Names are mostly spelled alike: the bytes as they are first.
    if (a == b) return true;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        if (folded(a[i]) != folded(b[i])) return false;
    }
    return true;
}

int compareIgnoreCase(std::string_view a, std::string_view b) noexcept
{
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i)
    {
        const unsigned char x = folded(a[i]);
        const unsigned char y = folded(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    // The shorter length matched throughout, so length decides: "ab" sorts before "abc".
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::string toLowerAscii(std::string_view s)
{
    std::string r(s);
    for (char& c : r) c = static_cast<char>(folded(c));
    return r;
}

std::string_view trimView(std::string_view s) noexcept
{
    const std::size_t b = s.find_first_not_of(WHITESPACE);
    if (b == std::string_view::npos) return {};
    // Cannot be npos, since a byte that is not white space was found above. For " a b " b is 1 and
    // e is 3, giving three bytes.
    const std::size_t e = s.find_last_not_of(WHITESPACE);
    return s.substr(b, e - b + 1);
}

bool parseInteger(std::string_view text, Int128 lo, Int128 hi, Int128& out) noexcept
{
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-'))
    {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int radix = 10;
    // Needs a digit after the prefix: a bare "0x" stays decimal and fails at 'x'. The sign is
    // already gone, so "-0x1F" gives -31.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
    {
        radix = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return false;
    // Beyond any 64-bit bound, so lo and hi decide; the cap keeps the
    // accumulation far from overflowing 128 bits.
    constexpr Int128 CAP = static_cast<Int128>(1) << 100;
    Int128 v = 0;
    for (char c : s)
    {
        const int d = digitValue(c, radix);
        if (d < 0) return false;
        v = v * radix + d;
        if (v > CAP) return false;
    }
    if (negative) v = -v;
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

String describe(const std::exception_ptr& e)
{
    if (!e) return String("no exception");
    try
    {
        // Rethrowing is the way to reach the object inside an exception_ptr and choose by its
        // type.
        std::rethrow_exception(e);
    }
    catch (const std::exception& x)
    {
        return String(x.what());
    }
    catch (...)
    {
        return String("unknown exception");
    }
}

}  // namespace base
