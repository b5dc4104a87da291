/*
 * Pins down the behaviour of the string class, its number conversions and tokenizer, and of the
 * two classes that build strings piece by piece. Positions and lengths count bytes, case mapping
 * touches only ASCII letters, and a conversion either takes the whole text or throws. Table-driven
 * tests name each case through SCOPED_TRACE, so a failure tells which row broke. A last test feeds
 * random text to the conversions and the tokenizer.
 */
#include "base/String.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "base/OStringStream.h"
#include "base/StringBuffer.h"

using base::String;
using base::StringArray;

namespace
{
// Gives the braced lists in the tables a definite type, so that arr({}) is an array without
// elements.
StringArray arr(std::initializer_list<String> il) { return StringArray(il); }
}  // namespace

TEST(StringTest, SearchAndSubstringCountBytesAndReportNpos)
{
    // Byte offsets: 'a' 0, "é" 1 and 2, '-' 3, 'b' 4, '-' 5, 'a' 6. The expected positions below
    // follow from these.
    const String s("a\xc3\xa9-b-a");  // "é" is two bytes
    EXPECT_EQ(s.length(), 7u);
    EXPECT_EQ(s.indexOf('-'), 3u);
    EXPECT_EQ(s.indexOf("-", 4), 5u);
    EXPECT_EQ(s.indexOf("zz"), String::npos);
    EXPECT_EQ(s.lastIndexOf('a'), 6u);
    // The second argument is where the backward search begins, so the '-' at 5 is passed over and
    // the one at 3 is found.
    EXPECT_EQ(s.lastIndexOf("-", 4), 3u);
    EXPECT_EQ(s.lastIndexOf('q'), String::npos);
    EXPECT_EQ(s.substring(4), "b-a");
    EXPECT_EQ(s.substring(4, 1), "b");
    // A start beyond the end gives an empty string and, for charAt, a zero byte; neither throws.
    EXPECT_EQ(s.substring(99), "");
    EXPECT_EQ(s.charAt(99), '\0');
    EXPECT_EQ(String::npos, static_cast<std::size_t>(-1));
}

TEST(StringTest, PrefixSuffixAndCaseAreAsciiBytewise)
{
    const String s("Option");
    EXPECT_TRUE(s.startsWith(""));
    EXPECT_TRUE(s.startsWith("Opt"));
    EXPECT_FALSE(s.startsWith("opt"));
    EXPECT_TRUE(s.endsWith("ion"));
    // The suffix is longer than the text, so the comparison must not reach back before the first
    // byte.
    EXPECT_FALSE(String("on").endsWith("Option"));
    EXPECT_TRUE(s.equalsIgnoreCase("OPTION"));
    EXPECT_FALSE(s.equalsIgnoreCase("OPTIONS"));
    // Byte order: capitals before small letters, '{' after letters.
    EXPECT_LT(String("OPTION").compareTo("Option"), 0);
    EXPECT_LT(String("Option").compareTo("option"), 0);
    EXPECT_GT(String("{").compareTo("z"), 0);
    EXPECT_GT(String("\xe9").compareTo("z"), 0) << "bytes compare unsigned";
    EXPECT_EQ(String("abc").compareToIgnoreCase("ABC"), 0);
    // When one text is a prefix of the other, the shorter one sorts first.
    EXPECT_LT(String("ab").compareToIgnoreCase("ABC"), 0);
    EXPECT_TRUE(String("B") < String("a"));
    String u("mIx\xc3\xa9");
    // Works on a copy, so u still has its mixed case for the next line. The two bytes of "é" must
    // come through both mappings unchanged.
    EXPECT_EQ(String(u).toUpperCase(), "MIX\xc3\xa9");
    EXPECT_EQ(u.toLowerCase(), "mix\xc3\xa9");
}

TEST(StringTest, TrimVariantsChangeInPlace)
{
    String s(" \t a b \r\n");
    // The trims alter the object they are called on, so the one-sided variants get copies and s
    // keeps its blanks for the full trim.
    EXPECT_EQ(String(s).ltrim(), "a b \r\n");
    EXPECT_EQ(String(s).rtrim(), " \t a b");
    s.trim();
    EXPECT_EQ(s, "a b");
    EXPECT_EQ(String(" \t ").trim(), "");
    EXPECT_TRUE(String(" \n").isSpaces());
}

TEST(StringTest, TokenizeModes)
{
    struct Case
    {
        const char* text;
        const char* delims;
        bool delimsAsTokens;
        // When set, the gaps between neighbouring delimiters and at both ends count as fields:
        // "a||b|" gives "a", "", "b", "". An empty text still gives no token at all.
        bool keepEmpty;
        StringArray expected;
        const char* why;
    };
    const Case cases[] = {
        {"  a \t b\n", " \n\r\t\v", false, false, arr({"a", "b"}),
         "default white space drops empties"},
        {"a||b|", "|", false, true, arr({"a", "", "b", ""}), "kept empties, trailing one too"},
        {"|a", "|", false, true, arr({"", "a"}), "leading empty kept"},
        {"a  b c d e f", " ", false, true, arr({"a", "", "b", "c", "d", "e", "f"}),
         "double blank is a field"},
        {"a:b::c", ":", false, false, arr({"a", "b", "c"}), "dropped empties"},
        {"a.b|c", ".|", false, false, arr({"a", "b", "c"}), "delimiters are a set"},
        {"www.Ex", "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", true, false,
         arr({"w", "w", "w", ".", "E", "x"}), "delimiters returned as tokens"},
        {"", "|", false, true, arr({}), "empty text has no token"},
        {"abc", "", false, false, arr({"abc"}), "no delimiters"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(String(c.text).tokenize(c.delims, c.delimsAsTokens, c.keepEmpty), c.expected);
    }
}

TEST(StringTest, IntegerConversionsAcceptWholeNumbersOnly)
{
    struct Case
    {
        const char* text;
        int base;
        bool ok;
        // Looked at only when ok is true; the rows that must throw carry 0.
        unsigned long long value;
        const char* why;
    };
    // All rows go through toUInt16, so the accepted range is 0 to 65535. 70000 must throw and not
    // wrap to 70000 - 65536 = 4464.
    const Case cases[] = {
        {"8080", 10, true, 8080, "plain"},
        {"  42\n", 10, true, 42, "surrounding blanks ignored"},
        {"+7", 10, true, 7, "plus sign"},
        {"0x1F", 16, true, 31, "hex prefix accepted in base 16"},
        {"1f", 16, true, 31, "hex without prefix"},
        {"0x1F", 10, false, 0, "hex prefix is junk in base 10"},
        {"017", 8, true, 15, "octal"},
        {"65535", 10, true, 65535, "UInt16 max"},
        {"70000", 10, false, 0, "UInt16 overflow"},
        {"12KB", 10, false, 0, "trailing junk"},
        {"", 10, false, 0, "empty"},
        {"   ", 10, false, 0, "blank"},
        {"-1", 10, false, 0, "negative into unsigned is refused, not wrapped"},
        {"- 1", 10, false, 0, "blank after sign"},
        {"1 2", 10, false, 0, "inner blank"},
        {"0x", 16, false, 0, "prefix without digits"},
        {"5", 1, false, 0, "bad base"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        if (c.ok)
            EXPECT_EQ(String(c.text).toUInt16(c.base), c.value);
        else
            EXPECT_THROW((void)String(c.text).toUInt16(c.base), base::StringConversionException);
    }
}

TEST(StringTest, ConversionsRespectEachTypesRange)
{
    // Each type is tried at its limit and, for most limits, one step beyond. A conversion that
    // merely cut off the high bits would turn 256 into 0 for UInt8 instead of throwing.
    EXPECT_EQ(String("255").toUInt8(), 255);
    EXPECT_THROW((void)String("256").toUInt8(), base::StringConversionException);
    EXPECT_EQ(String("-128").toInt8(), -128);
    EXPECT_THROW((void)String("128").toInt8(), base::StringConversionException);
    // The lowest value has no positive counterpart in the type, so parsing the digits as an Int32
    // and negating them afterwards would fail here.
    EXPECT_EQ(String("-2147483648").toInt32(), std::numeric_limits<base::Int32>::min());
    EXPECT_THROW((void)String("2147483648").toInt32(), base::StringConversionException);
    EXPECT_EQ(String("4294967295").toUInt32(), 4294967295u);
    EXPECT_THROW((void)String("4294967296").toUInt32(), base::StringConversionException);
    EXPECT_EQ(String("18446744073709551615").toUInt64(), std::numeric_limits<base::UInt64>::max());
    EXPECT_THROW((void)String("18446744073709551616").toUInt64(), base::StringConversionException);
    EXPECT_EQ(String("-9223372036854775808").toInt64(), std::numeric_limits<base::Int64>::min());
    EXPECT_EQ(String("ffffffff").toUInt32(16), 0xffffffffu);
    EXPECT_EQ(String("-12").toInt(), -12);
}

TEST(StringTest, RealAndBoolConversions)
{
    EXPECT_DOUBLE_EQ(String(" 1.5e3 ").toReal64(), 1500.0);
    EXPECT_FLOAT_EQ(String("2.25").toReal32(), 2.25f);
    EXPECT_THROW((void)String("1.5x").toReal64(), base::StringConversionException);
    EXPECT_THROW((void)String("").toReal64(), base::StringConversionException);
    EXPECT_THROW((void)String("1e999").toReal64(), base::StringConversionException);
    // 1e40 fits a double but not a float, whose largest value is about 3.4e38. Converting by way
    // of double therefore needs a range check of its own.
    EXPECT_THROW((void)String("1e40").toReal32(), base::StringConversionException);
    EXPECT_TRUE(String("TRUE").toBool());
    EXPECT_TRUE(String("true").toBool());
    EXPECT_FALSE(String("False").toBool());
    EXPECT_THROW((void)String("yes").toBool(), base::StringConversionException);
    EXPECT_THROW((void)String("").toBool(), base::StringConversionException);
}

TEST(StringTest, ConversionErrorNamesTextAndType)
{
    try
    {
        (void)String("12KB").toUInt16();
        FAIL() << "no exception";
    }
    catch (const base::StringConversionException& e)
    {
        EXPECT_STREQ(e.type(), "StringConversionException");
        // The message must show the refused text in quotes, so that blanks or an empty text can be
        // recognised.
        EXPECT_NE(String(e.getMessage()).indexOf("\"12KB\""), String::npos);
        EXPECT_NE(String(e.getMessage()).indexOf("UInt16"), String::npos);
    }
}

TEST(StringTest, NumberTextRoundTrips)
{
    EXPECT_EQ(String(base::UInt8(200)), "200") << "UInt8 is a number, not a character";
    EXPECT_EQ(String(base::Int8(-5)), "-5");
    EXPECT_EQ(String(base::Int64(-9000000000LL)), "-9000000000");
    // The text is the short decimal form, not the digits of the nearest binary value, which is
    // slightly more than 0.1.
    EXPECT_EQ(String(0.1), "0.1");
    EXPECT_EQ(String(1.5f), "1.5");
    EXPECT_EQ(String(true), "true");
    // A null pointer becomes an empty string. The cast selects the const char* constructor.
    EXPECT_EQ(String(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(String('x') + "y" + String("z"), "xyz");
}

TEST(StringBufferTest, AppendsTextAndNumbers)
{
    base::StringBuffer sb;
    EXPECT_GE(sb.capacity(), 128u);
    sb += "n=";
    sb += 42;
    sb += ' ';
    // Appended as the digit 7, while the plain char before it is appended as a character.
    sb += base::UInt8(7);
    sb += static_cast<const char*>(nullptr);
    EXPECT_EQ(sb.toString(), "n=42 7");
    sb.truncate(2);
    // Hands out the text and leaves the buffer empty, as the length check after it shows.
    EXPECT_EQ(sb.releaseString(), "n=");
    EXPECT_EQ(sb.length(), 0u);
}

TEST(OStringStreamTest, StreamsIntoString)
{
    base::OStringStream oss(256);
    oss << "count=" << 3 << ' ' << 1.4 << ' ' << String("s");
    EXPECT_EQ(oss.toString(), "count=3 1.4 s");
    // Drops the earlier text; otherwise the "x" would follow "count=3 1.4 s".
    oss.reset();
    oss << "x";
    EXPECT_EQ(oss.releaseString(), "x");
    EXPECT_EQ(oss.length(), 0u);
}

TEST(StringTest, RandomTextNeverCrashesAConversion)
{
    // Bad input must give StringConversionException or a value, nothing else.
    std::mt19937 gen(7);
    // Mixes digits, signs, hex and exponent letters, blanks and a byte above 127, so that many
    // texts are almost numbers. The generator's fixed seed gives the same texts on every run.
    const char alphabet[] = "0123456789+-xX .eEabcfABCF\t\n\xff";
    for (int i = 0; i < 3000; ++i)
    {
        std::string text;
        // Lengths run from 0 to 23, so empty texts are among them.
        const int len = static_cast<int>(gen() % 24);
        // sizeof counts the terminating zero, which the - 1 keeps out of the choice.
        for (int k = 0; k < len; ++k) text += alphabet[gen() % (sizeof(alphabet) - 1)];
        const String s(text);
        // The variable hides the namespace of the same name, yet base::StringConversionException
        // below still resolves, because a name before :: is looked up only among namespaces and
        // types.
        for (int base : {0, 8, 10, 16})
        {
            try
            {
                (void)s.toInt64(base);
                (void)s.toUInt8(base);
            }
            catch (const base::StringConversionException&)
            {
            }
        }
        // Has its own try block, so the real conversion runs even when the integer ones have
        // thrown.
        try
        {
            (void)s.toReal64();
        }
        catch (const base::StringConversionException&)
        {
        }
        (void)s.tokenize(" .x", gen() % 2, gen() % 2);
    }
}
