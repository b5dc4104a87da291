/*
 * Checks the conversions between code points, UTF-8 and UCS-2 with tables of inputs, including
 * malformed ones. Bad input does not fail a conversion: U+FFFD, the bytes EF BF BD in UTF-8, takes
 * its place. Decoding replaces byte by byte, so the result shows how many bytes were rejected.
 * Each table row carries a reason that SCOPED_TRACE prints when the row fails.
 */
#include "base/UTF8Utils.h"

#include <gtest/gtest.h>

using base::Array;
using base::String;
using base::UInt16;
namespace U = base::UTF8Utils;

TEST(UTF8UtilsTest, EncodesUcs4)
{
    struct Case
    {
        base::UInt32 code;
        const char* utf8;
        const char* why;
    };
    // For 0xE9, binary 11 101001, the high bits go into 110xxxxx and the low six into 10xxxxxx,
    // which gives C3 A9.
    const Case cases[] = {
        {0x41, "A", "ASCII"},
        {0xE9, "\xC3\xA9", "two bytes"},
        {0x20AC, "\xE2\x82\xAC", "three bytes"},
        {0x1F600, "\xF0\x9F\x98\x80", "four bytes"},
        {0xD800, "\xEF\xBF\xBD", "surrogate replaced"},
        {0x110000, "\xEF\xBF\xBD", "above U+10FFFF replaced"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(U::UCS4toUTF8(c.code), c.utf8);
    }
    base::StringBuffer sb;
    sb += "x";
    // This overload appends, so the "x" already in the buffer must survive.
    U::UCS4toUTF8(0xE9, sb);
    EXPECT_EQ(sb.toString(), "x\xC3\xA9");
}

TEST(UTF8UtilsTest, DecodesToUcs2ReplacingInvalidInput)
{
    struct Case
    {
        String input;
        Array<UInt16> expected;
        const char* why;
    };
    // The pair for U+1F600 comes from 0x1F600 - 0x10000 = 0xF600: the upper ten bits 0x3D give
    // D83D, the lower ten 0x200 give DE00. The "a\x80" literal is split because the following b
    // would otherwise be read as another hex digit.
    const Case cases[] = {
        {"\\bin\\run", Array<UInt16>{'\\', 'b', 'i', 'n', '\\', 'r', 'u', 'n'},
         "ASCII one unit each"},
        {"\xC3\xA9\xE2\x82\xAC", Array<UInt16>{0xE9, 0x20AC}, "multi-byte"},
        {"a\x80"
         "b",
         Array<UInt16>{'a', 0xFFFD, 'b'}, "stray continuation byte"},
        {"\xE2\x82", Array<UInt16>{0xFFFD, 0xFFFD}, "truncated sequence, one per byte"},
        {"\xC0\xAF", Array<UInt16>{0xFFFD, 0xFFFD}, "overlong slash"},
        {"\xED\xA0\x80", Array<UInt16>{0xFFFD, 0xFFFD, 0xFFFD}, "encoded surrogate"},
        {"\xF0\x9F\x98\x80.txt", Array<UInt16>{0xD83D, 0xDE00, '.', 't', 'x', 't'},
         "outside the BMP is a surrogate pair"},
        {"\xF4\x8F\xBF\xBF", Array<UInt16>{0xDBFF, 0xDFFF}, "the last code point"},
        {String("a\0b", 3), Array<UInt16>{'a', 0, 'b'}, "NUL kept"},
        {"", Array<UInt16>{}, "empty"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(U::StringToUCS2ReplaceInvalid(c.input), c.expected);
    }
    // Three characters from four bytes: a, the two-byte é, and the stray 0x80, which counts as
    // one.
    EXPECT_EQ(U::charCount("a\xC3\xA9\x80"), 3u);
}

TEST(UTF8UtilsTest, Ucs2BackToUtf8)
{
    EXPECT_EQ(U::UCS2toString(Array<UInt16>{0x48, 0xE9, 0x20AC}), "H\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(U::UCS2toString(Array<UInt16>{0xD83D, 0xDE00}), "\xF0\x9F\x98\x80") << "pair joined";
    EXPECT_EQ(U::UCS2toString(Array<UInt16>{0xDE00, 'x'}), "\xEF\xBF\xBDx") << "lone low surrogate";
}

// A file name or a command's output line that is not UTF-8: checked,
// replaced as the decoder replaces, and named in a log line byte for byte.
TEST(UTF8UtilsTest, ChecksReplacesAndEscapesTextThatIsNotUTF8)
{
    struct Case
    {
        std::string input;
        bool valid;
        std::string replaced;
        std::string escaped;
        const char* why;
    };
    // In "caf\xE9" the last byte opens a three-byte sequence that never comes, so it is invalid.
    // Doubling the backslash keeps a literal \xff in the text distinct from an escaped byte.
    const Case cases[] = {
        {"plain.txt", true, "plain.txt", "plain.txt", "ASCII"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xF0\x9F\x98\x80",
         "caf\xC3\xA9 \xF0\x9F\x98\x80", "multi-byte, outside the BMP too"},
        {"\xFF\xFE"
         "a.txt",
         false,
         "\xEF\xBF\xBD\xEF\xBF\xBD"
         "a.txt",
         "\\xff\\xfea.txt", "UTF-16 byte order mark bytes"},
        {"caf\xE9", false, "caf\xEF\xBF\xBD", "caf\\xe9", "Latin-1"},
        {"\xE2\x82", false, "\xEF\xBF\xBD\xEF\xBF\xBD", "\\xe2\\x82", "truncated"},
        {"a\x01\\b\n", true, "a\x01\\b\n", "a\\x01\\\\b\\x0a",
         "controls are UTF-8; the escape names them and doubles a backslash"},
        {"", true, "", "", "empty"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(U::isValid(c.input), c.valid);
        EXPECT_EQ(U::replaceInvalid(String(c.input)).toStdString(), c.replaced);
        EXPECT_EQ(U::escapeBytes(c.input).toStdString(), c.escaped);
    }
}
