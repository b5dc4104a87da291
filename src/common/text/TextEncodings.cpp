#include "text/TextEncodings.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Format.h"
#include "base/Logger.h"
#include "base/StringBuffer.h"
#include "base/UTF8Utils.h"
#include "text/OrvaneTextOperations.h"
#include "text/detail/UnicodeCaseTables.h"
#include "tovikcommon/KovoLibraryException.h"

namespace TOVIKNS2
{
namespace
{
typedef std::pair<base::UInt16, base::UInt16> UnitRange;

// The 16-bit units XML 1.0 does not allow, tested one unit at a time.
const UnitRange invalidXMLCharacters[] = {
    {0x0000, 0x0008}, {0x000B, 0x000C}, {0x000E, 0x001F}, {0xD800, 0xDFFF}, {0xFFFE, 0xFFFF}};

const base::UInt32 REPLACEMENT = 0xFFFD;

bool isHighSurrogate(base::UInt32 unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

bool isLowSurrogate(base::UInt32 unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
}  // namespace

bool isValidXMLCharacter(base::UInt16 unit)
{
    for (const UnitRange& range : invalidXMLCharacters)
    {
        if (unit >= range.first && unit <= range.second)
        {
            return false;
        }
    }
    return true;
}

BOMTypes autodetectByteOrder(const base::Array<char>& bytes)
{
    if (bytes.size() >= 2)
    {
        unsigned char b0 = static_cast<unsigned char>(bytes[0]);
        unsigned char b1 = static_cast<unsigned char>(bytes[1]);
        if (b0 == 0xFF && b1 == 0xFE)
        {
            return E_BOM_LITTLE_ENDIAN;
        }
        if (b0 == 0xFE && b1 == 0xFF)
        {
            return E_BOM_BIG_ENDIAN;
        }
    }
    base::Logger logger(TextOperations::COMPONENT_NAME);
    BASE_LOG_DEBUG(logger,
                   "autodetectByteOrder: Did not find explict byte order mark.  Checking content.");
    if (bytes.size() <= 10)
    {
        return E_BOM_UNKNOWN;
    }
    int oddZeros = 0;
    int evenZeros = 0;
    for (size_t i = 0; i < 10; ++i)
    {
        if (bytes[i] == 0)
        {
            (i % 2 ? oddZeros : evenZeros) += 1;
        }
    }
    if (oddZeros > evenZeros)
    {
        return E_BOM_LITTLE_ENDIAN;
    }
    if (evenZeros > oddZeros)
    {
        return E_BOM_BIG_ENDIAN;
    }
    return E_BOM_UNKNOWN;
}

namespace
{
// The byte order of UTF-16 bytes (detected when not given), checked to
// hold whole units.
BOMTypes checkedUTF16Order(const base::Array<char>& bytes, BOMTypes order)
{
    if (order == E_BOM_UNKNOWN)
    {
        order = autodetectByteOrder(bytes);
        if (order == E_BOM_UNKNOWN)
        {
            BASE_THROW(KovoLibraryException, "Cannot autodetect bom type for given data.");
        }
    }
    const size_t count = bytes.size();
    if (count % 2 != 0)
    {
        // The left-over byte is shown sign-extended, as the message has always read.
        // NOLINTNEXTLINE(bugprone-signed-char-misuse)
        base::Int32 widened = static_cast<signed char>(bytes[count - 1]);
        BASE_THROW(KovoLibraryException,
                   base::Format("An odd character (0x%1) was left after regrouping UTF16 bytes.",
                                Hexify(widened, true)));
    }
    return order;
}
}  // namespace

base::Array<base::UInt16> regroupUTF16(const base::Array<char>& bytes, BOMTypes order)
{
    order = checkedUTF16Order(bytes, order);
    const size_t count = bytes.size();
    std::vector<base::UInt16> units;
    units.reserve(count / 2);
    for (size_t i = 0; i + 1 < count; i += 2)
    {
        base::UInt16 first = static_cast<unsigned char>(bytes[i]);
        base::UInt16 second = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(order == E_BOM_LITTLE_ENDIAN ? base::UInt16(second << 8 | first)
                                                     : base::UInt16(first << 8 | second));
    }
    if (!units.empty() && units.front() == 0xFEFF)
    {
        units.erase(units.begin());
    }
    return base::Array<base::UInt16>(std::move(units));
}

base::Array<base::UInt32> UTF16ToUTF32(const base::Array<base::UInt16>& units)
{
    std::vector<base::UInt32> points;
    points.reserve(units.size());
    bool pending = false;
    base::UInt32 high = 0;
    for (base::UInt16 unit : units)
    {
        if (pending)
        {
            pending = false;
            if (isLowSurrogate(unit))
            {
                points.push_back(0x10000 + ((high & 0x3FF) << 10) + (unit & 0x3FF));
                continue;
            }
            // The stray high surrogate alone is replaced; the unit after it
            // is decoded below on its own (it may be "<" or start a pair).
            base::Logger logger(TextOperations::COMPONENT_NAME);
            BASE_LOG_DEBUG(logger,
                           base::Format("UTF16ToUTF32: Found invalid surragate character 0x%1 "
                                        "0x%2.  Replacing with 0xFFFD.",
                                        Hexify(base::UInt16(high), true), Hexify(unit, true)));
            points.push_back(REPLACEMENT);
        }
        if (isHighSurrogate(unit))
        {
            pending = true;
            high = unit;
        }
        else if (isLowSurrogate(unit))
        {
            base::Logger logger(TextOperations::COMPONENT_NAME);
            BASE_LOG_DEBUG(
                logger,
                base::Format(
                    "UTF16ToUTF32: Found out-of-range character 0x%1.  Replacing with 0xFFFD.",
                    Hexify(unit, true)));
            points.push_back(REPLACEMENT);
        }
        else
        {
            points.push_back(unit);
        }
    }
    if (pending)
    {
        points.push_back(REPLACEMENT);
    }
    return base::Array<base::UInt32>(std::move(points));
}

base::String UTF16ToUTF8(const base::Array<char>& bytes, BOMTypes order)
{
    // As regroupUTF16 and UTF16ToUTF32 read the units, in one pass and
    // without their arrays: a reply of many MB is held once more as its
    // UTF-8 text only.
    order = checkedUTF16Order(bytes, order);
    const size_t count = bytes.size();
    std::string out;
    out.reserve(count / 2);
    const char* data = count == 0 ? nullptr : &*bytes.cbegin();
    bool pending = false;
    base::UInt32 high = 0;
    for (size_t i = 0; i + 1 < count; i += 2)
    {
        const base::UInt16 first = static_cast<unsigned char>(data[i]);
        const base::UInt16 second = static_cast<unsigned char>(data[i + 1]);
        const base::UInt16 unit = order == E_BOM_LITTLE_ENDIAN ? base::UInt16(second << 8 | first)
                                                               : base::UInt16(first << 8 | second);
        if (i == 0 && unit == 0xFEFF) continue;
        if (pending)
        {
            pending = false;
            if (isLowSurrogate(unit))
            {
                base::UTF8Utils::UCS4toUTF8(0x10000 + ((high & 0x3FF) << 10) + (unit & 0x3FF), out);
                continue;
            }
            base::Logger logger(TextOperations::COMPONENT_NAME);
            BASE_LOG_DEBUG(logger,
                           base::Format("UTF16ToUTF32: Found invalid surragate character 0x%1 "
                                        "0x%2.  Replacing with 0xFFFD.",
                                        Hexify(base::UInt16(high), true), Hexify(unit, true)));
            base::UTF8Utils::UCS4toUTF8(REPLACEMENT, out);
        }
        if (isHighSurrogate(unit))
        {
            pending = true;
            high = unit;
        }
        else if (isLowSurrogate(unit))
        {
            base::Logger logger(TextOperations::COMPONENT_NAME);
            BASE_LOG_DEBUG(
                logger,
                base::Format(
                    "UTF16ToUTF32: Found out-of-range character 0x%1.  Replacing with 0xFFFD.",
                    Hexify(unit, true)));
            base::UTF8Utils::UCS4toUTF8(REPLACEMENT, out);
        }
        else
        {
            base::UTF8Utils::UCS4toUTF8(unit, out);
        }
    }
    if (pending)
    {
        base::UTF8Utils::UCS4toUTF8(REPLACEMENT, out);
    }
    return base::String(std::move(out));
}

base::String UTF16ToUTF8(const base::Array<unsigned char>& bytes)
{
    if (bytes.empty())
    {
        return base::String();
    }
    base::Array<char> chars(bytes.begin(), bytes.end());
    return UTF16ToUTF8(chars, E_BOM_UNKNOWN);
}

base::String convertToUTF8(const base::Array<char>& bytes)
{
    BOMTypes order = autodetectByteOrder(bytes);
    base::Logger logger(TextOperations::COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, base::Format("convertToUTF8: Autodetected BOM type is %1", int(order)));
    if (order == E_BOM_UNKNOWN)
    {
        return bytes.empty() ? base::String() : base::String(&*bytes.cbegin(), bytes.size());
    }
    return UTF16ToUTF8(bytes, order);
}

namespace
{
// Logs a character XML does not allow that was replaced.
void logXMLFixup(base::UInt32 c, const base::String& prefix)
{
    base::Logger logger(TextOperations::COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, String("XML Fixup: ") +
                               base::Format("%1Replaced invalid XML character 0x%2 with 0x%3",
                                            prefix, Hexify(base::UInt16(c), false),
                                            Hexify(base::UInt16(REPLACEMENT), false)));
}

// The length of the run of printable ASCII (0x20 to 0x7F) at the start of
// bytes, sixteen or eight bytes at a time.
std::size_t plainRun(const char* bytes, std::size_t size)
{
    constexpr base::UInt64 HIGH = 0x8080808080808080ULL;
    constexpr base::UInt64 SPACE = 0x2020202020202020ULL;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen at a time: as signed bytes, one from 0x80 is below 0x20 too.
    const __m128i space = _mm_set1_epi8(0x20);
    for (; i + 16 <= size; i += 16)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        if (_mm_movemask_epi8(_mm_cmplt_epi8(v, space)) != 0) break;
    }
#endif
    for (; i + 8 <= size; i += 8)
    {
        base::UInt64 w = 0;
        std::memcpy(&w, bytes + i, 8);
        // A byte below 0x20 borrows into its high bit; one from 0x80 has it.
        if ((((w - SPACE) & ~w) | w) & HIGH) break;
    }
    while (i < size && static_cast<unsigned char>(bytes[i]) >= 0x20 &&
           static_cast<unsigned char>(bytes[i]) < 0x80)
    {
        ++i;
    }
    return i;
}

// The character at i of text, handed to unit as its units (a surrogate
// pair as two calls, high first; U+FFFD for a byte that starts no UTF-8
// sequence or a character XML does not allow, logged with logPrefix); the
// index after it.
template <class UnitSink>
std::size_t oneCharacter(std::string_view text, std::size_t i, const base::String* logPrefix,
                         UnitSink&& unit)
{
    base::UInt32 c = 0;
    const std::size_t len = base::UTF8Utils::decodeOne(text, i, c);
    if (len == 0)
    {
        unit(REPLACEMENT);  // broken UTF-8: not logged
        return i + 1;
    }
    if (c > 0xFFFF)
    {
        c -= 0x10000;
        unit(0xD800 + (c >> 10));
        unit(0xDC00 + (c & 0x3FF));
        return i + len;
    }
    // UTF-8 carries no surrogate, so one unit is tested on its own.
    if (!isValidXMLCharacter(static_cast<base::UInt16>(c)))
    {
        if (logPrefix) logXMLFixup(c, *logPrefix);
        c = REPLACEMENT;
    }
    unit(c);
    return i + len;
}

// The units of text as toXMLSafeUTF16 gives them: unit(u) for each UTF-16
// unit (oneCharacter's), run(bytes, n) for a run of n printable ASCII bytes
// (each its own unit), the bulk of any text.
template <class UnitSink, class RunSink>
void forEachXMLSafeUnit(std::string_view text, const base::String* logPrefix, UnitSink&& unit,
                        RunSink&& run)
{
    const std::size_t size = text.size();
    const char* const bytes = text.data();
    for (std::size_t i = 0; i < size;)
    {
        if (const std::size_t n = plainRun(bytes + i, size - i))
        {
            run(bytes + i, n);
            i += n;
            continue;
        }
        i = oneCharacter(text, i, logPrefix, unit);
    }
}
}  // namespace

base::Array<base::UInt16> toXMLSafeUTF16(const base::String& text, const base::String& prefix)
{
    std::vector<base::UInt16> units;
    units.reserve(text.length());
    forEachXMLSafeUnit(
        text.view(), &prefix,
        [&](base::UInt32 u) { units.push_back(static_cast<base::UInt16>(u)); },
        [&](const char* run, std::size_t n)
        {
            for (std::size_t k = 0; k < n; ++k)
            {
                units.push_back(static_cast<unsigned char>(run[k]));
            }
        });
    return base::Array<base::UInt16>(std::move(units));
}

std::size_t xmlSafeUTF16LESize(std::string_view text)
{
    std::size_t units = 0;
    forEachXMLSafeUnit(
        text, nullptr, [&](base::UInt32) { ++units; },
        [&](const char*, std::size_t n) { units += n; });
    return 2 * units;
}

base::UInt8* writeXMLSafeUTF16LE(std::string_view text, base::UInt8* out,
                                 const base::String& prefix)
{
    const auto put = [&out](base::UInt32 u)
    {
        *out++ = static_cast<base::UInt8>(u & 0xFF);
        *out++ = static_cast<base::UInt8>(u >> 8);
    };
    // A run of printable ASCII bytes, each its own unit.
    const auto widen = [&out](const char* run, std::size_t n)
    {
        for (std::size_t k = 0; k < n; ++k)
        {
            *out++ = static_cast<base::UInt8>(run[k]);
            *out++ = 0;
        }
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    const std::size_t size = text.size();
    // Sixteen bytes at a time, each widened to its unit as soon as the
    // sixteen are seen to be printable ASCII (as signed bytes, one from 0x80
    // is below 0x20 too); in a block holding any other byte, the printable
    // bytes before it are widened as a run, that character goes through
    // oneCharacter (maybe past the block), and the next block starts after
    // it (a line break in every line of a report costs one character, not a
    // block of them).
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= size)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const auto other = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, space)));
        if (other == 0)
        {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(v, zero));
            out += 32;
            i += 16;
            continue;
        }
        const auto plain = static_cast<std::size_t>(__builtin_ctz(other));
        widen(text.data() + i, plain);
        i = oneCharacter(text, i + plain, &prefix, put);
    }
#endif
    // The bytes after the last block (i is where a character starts).
    forEachXMLSafeUnit(text.substr(i), &prefix, put, widen);
    return out;
}

namespace
{
// Whether c lies in one of the sorted, disjoint ranges.
template <std::size_t N>
bool inCaseTable(const detail::CodePointRange (&table)[N], base::UInt32 c)
{
    const auto* const at = std::upper_bound(std::begin(table), std::end(table), c,
                                            [](base::UInt32 v, const detail::CodePointRange& r)
                                            { return v < r.first; });
    return at != std::begin(table) && c <= (at - 1)->last;
}

base::UInt32 lowerOf(base::UInt32 c)
{
    const auto* const at =
        std::upper_bound(std::begin(detail::LOWER), std::end(detail::LOWER), c,
                         [](base::UInt32 v, const detail::LowerCaseRun& r) { return v < r.first; });
    if (at == std::begin(detail::LOWER)) return c;
    const detail::LowerCaseRun& run = *(at - 1);
    if (c > run.last || (c - run.first) % run.step != 0) return c;
    return static_cast<base::UInt32>(static_cast<base::Int64>(c) + run.delta);
}

bool isCased(base::UInt32 c) { return inCaseTable(detail::CASED, c); }

bool isCaseIgnorable(base::UInt32 c) { return inCaseTable(detail::CASE_IGNORABLE, c); }

constexpr base::UInt32 NOT_A_CHARACTER = 0xFFFFFFFF;  // a byte copied as it is

// Whether the capital sigma at `at` ends a word: a cased character before
// it and none after it, case-ignorable ones skipped on both sides.
bool isFinalSigma(const std::vector<base::UInt32>& chars, std::size_t at)
{
    std::size_t j = at;
    while (j > 0 && chars[j - 1] != NOT_A_CHARACTER && isCaseIgnorable(chars[j - 1])) --j;
    if (j == 0 || chars[j - 1] == NOT_A_CHARACTER || !isCased(chars[j - 1])) return false;
    for (std::size_t k = at + 1; k < chars.size(); ++k)
    {
        if (chars[k] != NOT_A_CHARACTER && isCaseIgnorable(chars[k])) continue;
        return chars[k] == NOT_A_CHARACTER || !isCased(chars[k]);
    }
    return true;
}
}  // namespace

base::String unicodeLowerCase(const base::String& text)
{
    const std::string_view bytes(text.c_str(), text.length());
    std::vector<base::UInt32> chars;  // NOT_A_CHARACTER for a stray byte
    std::vector<char> strays;         // those bytes, in order
    chars.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();)
    {
        base::UInt32 c = 0;
        const std::size_t len = base::UTF8Utils::decodeOne(bytes, i, c);
        if (len == 0)
        {
            chars.push_back(NOT_A_CHARACTER);
            strays.push_back(bytes[i]);
            ++i;
            continue;
        }
        chars.push_back(c);
        i += len;
    }
    base::StringBuffer out(text.length());
    std::size_t stray = 0;
    for (std::size_t i = 0; i < chars.size(); ++i)
    {
        const base::UInt32 c = chars[i];
        if (c == NOT_A_CHARACTER)
        {
            out += strays[stray++];
        }
        else if (c == 0x0130)
        {
            out += 'i';
            base::UTF8Utils::UCS4toUTF8(0x0307, out);
        }
        else if (c == 0x03A3)
        {
            base::UTF8Utils::UCS4toUTF8(isFinalSigma(chars, i) ? 0x03C2 : 0x03C3, out);
        }
        else if (c < 0x80)
        {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
        }
        else
        {
            base::UTF8Utils::UCS4toUTF8(lowerOf(c), out);
        }
    }
    return out.releaseString();
}
}  // namespace TOVIKNS2
