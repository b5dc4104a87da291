/*
 * Turns bytes into hex text and back. Both hexifyData overloads share one template, and decoding
 * is a single pass that pairs up the digits it finds.
 */
#include "client-common/HexText.h"

#include <string>

namespace OrvaneKovo
{
namespace
{
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

template <class Byte>
base::String hexify(const std::vector<Byte>& data)
{
    std::string out;
    out.reserve(data.size() * 2);
    for (const Byte b : data)
    {
        // The unsigned value keeps the shift from giving a negative index when char is signed:
        // 0x9C splits into 9 and 12, written "9C".
        const auto v = static_cast<unsigned char>(b);
        out.push_back(HEX_DIGITS[v >> 4]);
        out.push_back(HEX_DIGITS[v & 0x0F]);
    }
    return base::String(std::move(out));
}

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F')
    {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    return -1;
}
}  // namespace

base::String hexifyData(const std::vector<char>& data) { return hexify(data); }

base::String hexifyData(const std::vector<unsigned char>& data) { return hexify(data); }

std::vector<char> dehexifyString(const base::String& text)
{
    std::vector<char> out;
    out.reserve(text.length() / 2);
    // -1 means that no high digit is waiting. A dropped character leaves it alone, so "3 0" still
    // gives the byte 0x30.
    int high = -1;
    for (const char c : text.toStdString())
    {
        const int v = digitValue(c);
        if (v < 0)
        {
            continue;
        }
        if (high < 0)
        {
            high = v;
        }
        else
        {
            out.push_back(static_cast<char>((high << 4) | v));
            high = -1;
        }
    }
    return out;
}
}  // namespace OrvaneKovo
