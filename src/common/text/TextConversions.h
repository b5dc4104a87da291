// TextConversions.h - conversions between texts and numbers, sizes and dates,
// and the text header templates.
//
// Included by text/OrvaneTextOperations.h. The library exports
// string_to_number (for double, float, signed char, short, int, long,
// unsigned char, unsigned short, unsigned int, unsigned long), get_unit_size,
// extractGenericDate and getCurrentCIMDateTime. The templates
// string_to_number_nothrow, extract_numbers, Hexify, Octify, dump_to_log and
// toString are compiled into their callers and log under the text library's
// category TextOperations::COMPONENT_NAME, so every caller links
// libtovik_text.
//
//   int pid = TOVIKNS2::string_to_number_nothrow<int>(text, -1, 10);
//   unsigned int n;
//   if (TOVIKNS2::extract_numbers(line, n, "IP address number", "Discovery: ")) { ... }
//
// Errors: string_to_number throws base::StringConversionException for a text
// that is not wholly a number of the type (the rules are String's toInt32 and
// friends: blanks around it ignored, a 0x prefix allowed in base 16, range
// checked). string_to_number_nothrow and extract_numbers catch only that
// exception (logged at debug3 and debug levels) and return the default or
// false. The other functions have no failure of their own.
// Threads: all reentrant.
#pragma once

#include <iterator>
#include <sstream>
#include <type_traits>
#include <utility>

#include "base/Array.h"
#include "base/BaseExceptions.h"
#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"
#include "base/String.h"
#include "base/Types.h"
#include "text/Export.h"
#include "text/RegularExpression.h"

namespace TOVIKNS2
{
namespace TextOperations
{
TEXT_API extern base::LazyGlobal<base::String, const char*> COMPONENT_NAME;
}  // namespace TextOperations

// string_to_number: the whole text as a T in the given base (ignored for the
// floating types). Only the ten types above exist; any other T does not
// compile.
template <typename T>
T string_to_number(const base::String& text, int radix = 10) = delete;
template <>
TEXT_API double string_to_number<double>(const base::String& text, int radix);
template <>
TEXT_API float string_to_number<float>(const base::String& text, int radix);
template <>
TEXT_API signed char string_to_number<signed char>(const base::String& text, int radix);
template <>
TEXT_API short string_to_number<short>(const base::String& text, int radix);
template <>
TEXT_API int string_to_number<int>(const base::String& text, int radix);
template <>
TEXT_API long string_to_number<long>(const base::String& text, int radix);
template <>
TEXT_API unsigned char string_to_number<unsigned char>(const base::String& text, int radix);
template <>
TEXT_API unsigned short string_to_number<unsigned short>(const base::String& text, int radix);
template <>
TEXT_API unsigned int string_to_number<unsigned int>(const base::String& text, int radix);
template <>
TEXT_API unsigned long string_to_number<unsigned long>(const base::String& text, int radix);

// string_to_number_nothrow: string_to_number, or defaultValue after the debug3
// line "Failed to convert string \"<text>\" to a number type: <exception>".
// Other exceptions pass.
template <typename T>
T string_to_number_nothrow(const base::String& text, T defaultValue, int radix = 10)
{
    try
    {
        return string_to_number<T>(text, radix);
    }
    catch (const base::StringConversionException& e)
    {
        base::Logger logger(TextOperations::COMPONENT_NAME);
        BASE_LOG_DEBUG3(
            logger, base::Format("Failed to convert string \"%1\" to a number type: %2", text, e));
        return defaultValue;
    }
}

// extract_numbers: the first number in the text into out. A "0x" candidate
// (read in base 16) wins when it starts no later than the first run of decimal
// digits (so "0x1F" is 31, and "12 0x20" is 12); a minus sign is never part of
// the number. False, out untouched, with a debug line "<prefix>Error
// converting \"<candidate>\" to an integer (from <text> -- base <b>):
// <description>" when there is no number or it does not convert.
template <typename T>
[[nodiscard]] bool extract_numbers(const base::String& text, T& out,
                                   const base::String& description, const base::String& prefix)
{
    static const RegularExpression hexNumber(base::String("(0[Xx][A-Za-z0-9]+)"),
                                             RegularExpression::E_EXTENDED);
    static const RegularExpression decimalNumber(base::String("[0-9]+"),
                                                 RegularExpression::E_EXTENDED);
    base::String hex = hexNumber.matching_substring(text);
    base::String decimal = decimalNumber.matching_substring(text);
    bool useHex = !hex.empty() && (decimal.empty() || text.indexOf(hex) <= text.indexOf(decimal));
    const base::String& candidate = useHex ? hex : decimal;
    int radix = useHex ? 16 : 10;
    try
    {
        out = string_to_number<T>(candidate, radix);
        return true;
    }
    catch (const base::StringConversionException&)
    {
        base::Logger logger(TextOperations::COMPONENT_NAME);
        BASE_LOG_DEBUG(
            logger, base::Format("%1Error converting \"%2\" to an integer (from %3 -- base %4): %5",
                                 prefix, candidate, text, radix, description));
        return false;
    }
}

namespace detail
{
// The digits of an integer in the stream base `radix`, zero-filled to `width`
// when width > 0; a negative value in two's complement of T's width; an
// 8-bit value as a number, never as a character.
template <typename T>
base::String integerDigits(const T& value, std::ios_base& (*radix)(std::ios_base&), int width)
{
    static_assert(std::is_integral_v<T>, "integerDigits takes an integer type");
    typedef std::make_unsigned_t<T> Unsigned;
    std::ostringstream out;
    out << radix << std::nouppercase;
    if (width > 0)
    {
        out.width(width);
        out.fill('0');
    }
    if constexpr (sizeof(T) == 1)
    {
        out << unsigned(static_cast<Unsigned>(value));
    }
    else
    {
        out << static_cast<Unsigned>(value);
    }
    return base::String(out.str());
}
}  // namespace detail

// Hexify: lower-case hexadecimal digits, no prefix; with pad zero-filled to
// two digits per byte of T.
template <typename T>
base::String Hexify(const T& value, bool pad)
{
    return detail::integerDigits(value, std::hex, pad ? int(2 * sizeof(T)) : 0);
}

// Octify: octal digits, no "0" prefix; with pad zero-filled to ten digits
// (755 -> "0000000755"). A negative value is written in two's complement of
// T's width (-1 as int -> "37777777777").
template <typename T>
base::String Octify(const T& value, bool pad)
{
    return detail::integerDigits(value, std::oct, pad ? 10 : 0);
}

// toString: the value written with its stream output operator.
template <typename T>
base::String toString(const T& value)
{
    std::ostringstream out;
    out << value;
    return base::String(out.str());
}

// toString of a pair: "[first,second]", no blanks.
template <typename A, typename B>
base::String toString(const std::pair<A, B>& value)
{
    return base::String("[") + toString(value.first) + "," + toString(value.second) + "]";
}

namespace detail
{
// The text of a dumped element: its toString() where it has one (String, XML
// nodes, CIM objects), else its stream output.
template <typename T>
base::String textOf(const T& item)
{
    if constexpr (requires { base::String(item.toString()); })
    {
        return base::String(item.toString());
    }
    else
    {
        return toString(item);
    }
}

inline bool dumpLevelEnabled(const base::Logger& logger, bool verbose)
{
    return verbose ? logger.isDebug3Enabled() : logger.isErrorEnabled();
}

inline void dumpLine(base::Logger& logger, bool verbose, const base::String& line)
{
    if (verbose)
    {
        BASE_LOG_DEBUG3(logger, line);
    }
    else
    {
        BASE_LOG_ERROR(logger, line);
    }
}
}  // namespace detail

// dump_to_log (array form): "<prefix> [<n> elements]:" and then
// "<prefix><element>" for each element, at debug3 level when verbose and at
// error level otherwise, on the caller's logger. Nothing is formatted when the
// level is disabled.
template <typename T>
void dump_to_log(const base::Array<T>& items, base::Logger& logger, const base::String& prefix,
                 bool verbose)
{
    if (!detail::dumpLevelEnabled(logger, verbose))
    {
        return;
    }
    detail::dumpLine(logger, verbose, base::Format("%1 [%2 elements]:", prefix, items.size()));
    for (const T& item : items)
    {
        detail::dumpLine(logger, verbose, prefix + detail::textOf(item));
    }
}

// dump_to_log (range form): "<prefix><toString(element)>" for each element of
// [begin, end), at the same levels; a map entry prints as "[key,value]".
template <typename Iterator>
void dump_to_log(Iterator begin, Iterator end, base::Logger& logger, const base::String& prefix,
                 bool verbose)
{
    if (!detail::dumpLevelEnabled(logger, verbose))
    {
        return;
    }
    for (; begin != end; ++begin)
    {
        detail::dumpLine(logger, verbose, prefix + toString(*begin));
    }
}

// get_unit_size: bytes per unit for a size unit found in the text ("kB",
// "MB", "megabytes", "bytes", ...; case ignored) or the whole text being one
// of "K", "M", "G", "T", "P"; 0 for anything else ("KiB", a bare number).
TEXT_API base::UInt64 get_unit_size(const base::String& text);

// extractGenericDate: the first stamp "Www Mmm d[d] h[h]:mm:ss [ZZZ ]yyyy"
// (single blanks) in the text; empty when none.
TEXT_API base::String extractGenericDate(const base::String& text);
TEXT_API base::String extractGenericDate(const char* text);

// getCurrentCIMDateTime: the current time as a CIM datetime text.
TEXT_API base::String getCurrentCIMDateTime();

}  // namespace TOVIKNS2
