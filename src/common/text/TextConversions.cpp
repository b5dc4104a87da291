/*
 * Turns text into numbers, byte multipliers and date stamps. The numeric specializations hand the
 * whole text to the matching String conversion, so its range checks and exceptions reach the
 * caller unchanged. The unit and date functions instead search inside the text with patterns
 * compiled once, on first use, and kept for later calls. For them, finding nothing is an ordinary
 * result (0 or an empty text), not an exception.
 */
#include "text/TextConversions.h"

#include <string_view>

namespace TOVIKNS2
{
template <>
double string_to_number<double>(const base::String& text, int)
{
    return text.toReal64();
}
template <>
float string_to_number<float>(const base::String& text, int)
{
    return text.toReal32();
}
// Reads a small number, not a character: "65" gives 65, and "A" converts only in a base that has
// that digit, such as 16.
template <>
signed char string_to_number<signed char>(const base::String& text, int radix)
{
    return text.toInt8(radix);
}
template <>
short string_to_number<short>(const base::String& text, int radix)
{
    return text.toInt16(radix);
}
template <>
int string_to_number<int>(const base::String& text, int radix)
{
    return text.toInt32(radix);
}
// Goes through the 64-bit conversion, so the range check fits long only where long has 64 bits.
template <>
long string_to_number<long>(const base::String& text, int radix)
{
    return text.toInt64(radix);
}
template <>
unsigned char string_to_number<unsigned char>(const base::String& text, int radix)
{
    return text.toUInt8(radix);
}
template <>
unsigned short string_to_number<unsigned short>(const base::String& text, int radix)
{
    return text.toUInt16(radix);
}
template <>
unsigned int string_to_number<unsigned int>(const base::String& text, int radix)
{
    return text.toUInt32(radix);
}
template <>
unsigned long string_to_number<unsigned long>(const base::String& text, int radix)
{
    return text.toUInt64(radix);
}

base::UInt64 get_unit_size(const base::String& text)
{
    static const RegularExpression longWord(
        base::String("((kilo|mega|giga|peta|tera)(byte|bytes|b))"),
        RegularExpression::E_CASE_INSENSITIVE);
    static const RegularExpression shortWord(base::String("([kmgpt](byte|bytes|b))"),
                                             RegularExpression::E_CASE_INSENSITIVE);
    static const RegularExpression byteWord(base::String("(byte|bytes)"),
                                            RegularExpression::E_CASE_INSENSITIVE);

    // The order of the searches matters: byteWord would also find "bytes" inside "megabytes" or
    // "kbytes" and give 1, so it comes last. "10 MB" fails longWord, and shortWord then yields
    // "MB".
    base::String word = longWord.matching_substring(text);
    if (word.empty())
    {
        word = shortWord.matching_substring(text);
    }
    if (word.empty())
    {
        word = byteWord.matching_substring(text);
    }
    if (word.empty())
    {
        // Only a bare letter can still succeed here, since every longer table word is caught by a
        // pattern above. The whole text must equal it: "k" gives 1024, "10 K" gives 0.
        word = text;
    }

    // The 64-bit type keeps the products from overflowing: K to the fifth power is 2^50.
    const base::UInt64 K = 1024;
    static const struct
    {
        const char* word;
        base::UInt64 bytes;
    } UNITS[] = {{"kb", K},
                 {"K", K},
                 {"mb", K * K},
                 {"M", K * K},
                 {"gb", K * K * K},
                 {"G", K * K * K},
                 {"tb", K * K * K * K},
                 {"T", K * K * K * K},
                 {"pb", K * K * K * K * K},
                 {"P", K * K * K * K * K},
                 {"kbyte", K},
                 {"kbytes", K},
                 {"mbyte", K * K},
                 {"mbytes", K * K},
                 {"gbyte", K * K * K},
                 {"gbytes", K * K * K},
                 {"tbyte", K * K * K * K},
                 {"tbytes", K * K * K * K},
                 {"pbyte", K * K * K * K * K},
                 {"pbytes", K * K * K * K * K},
                 {"kilobyte", K},
                 {"kilobytes", K},
                 {"megabyte", K * K},
                 {"megabytes", K * K},
                 {"gigabyte", K * K * K},
                 {"gigabytes", K * K * K},
                 {"terabyte", K * K * K * K},
                 {"terabytes", K * K * K * K},
                 {"petabyte", K * K * K * K * K},
                 {"petabytes", K * K * K * K * K},
                 {"byte", 1},
                 {"bytes", 1}};
    for (const auto& unit : UNITS)
    {
        if (word.equalsIgnoreCase(unit.word))
        {
            return unit.bytes;
        }
    }
    // No row holds 0, so this result always means that no unit was recognized.
    return 0;
}

base::String extractGenericDate(const base::String& text)
{
    static const char WEEKDAY[] = "((Mon)|(Tue)|(Wed)|(Thu)|(Fri)|(Sat)|(Sun))";
    static const char MONTH[] =
        "((Jan)|(Feb)|(Mar)|(Apr)|(May)|(Jun)|(Jul)|(Aug)|(Sep)|(Oct)|(Nov)|(Dec))";
    // Only the digit count is checked, not the range: a day of 99 passes.
    static const char DAY[] = "(([0-9])|([0-9][0-9]))";
    static const char TIME[] = "((([0-9][0-9])|([0-9])):[0-9][0-9]:[0-9][0-9])";
    static const char YEAR[] = "([0-9][0-9][0-9][0-9])";
    static const char ZONE[] = "([A-Za-z][A-Za-z][A-Za-z])";
    // The two alternatives differ only in the three-letter zone before the year, so both "Mon Jan
    // 5 9:05:07 2024" and "Mon Jan 5 9:05:07 UTC 2024" are found. Letter case must match.
    static const RegularExpression stamp(
        base::String("((") + WEEKDAY + " " + MONTH + " " + DAY + " " + TIME + " " + YEAR + ")|(" +
            WEEKDAY + " " + MONTH + " " + DAY + " " + TIME + " " + ZONE + " " + YEAR + "))",
        RegularExpression::E_EXTENDED);
    return stamp.matching_substring(text);
}

base::String extractGenericDate(const char* text) { return extractGenericDate(base::String(text)); }

}  // namespace TOVIKNS2
