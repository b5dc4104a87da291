/*
 * Checks the conversions between text and numbers, the hex and octal formatters, the dump of
 * containers to a log, and the parsers for size units and dates. Conversions come in a throwing
 * form and a form that returns a default and logs the failure. Where logging matters, a
 * CapturedLog is set up before the call and then asked for messages and level by category. Calls
 * through probe:: reach the same templates from a separate helper.
 */
#include "text/TextConversions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "TemplateProbe.h"
#include "text/OrvaneTextOperations.h"
#include "text_log_helper.h"

namespace
{
using base::String;
using namespace TOVIKNS2;

TEST(TextConversions, StringToNumber)
{
    EXPECT_EQ(string_to_number<int>("42", 10), 42);
    // The "0x" prefix is accepted together with base 16, and "ffff" below shows that it is
    // optional.
    EXPECT_EQ(string_to_number<unsigned int>("0x1F", 16), 31u);
    EXPECT_EQ(string_to_number<unsigned char>("255", 10), 255);
    // The char types are parsed as numbers, not as single characters.
    EXPECT_EQ(string_to_number<signed char>("-128", 10), -128);
    EXPECT_EQ(string_to_number<short>("-2", 10), -2);
    EXPECT_EQ(string_to_number<unsigned short>("ffff", 16), 0xffff);
    EXPECT_EQ(string_to_number<long>("4294967296", 10), 4294967296L);
    EXPECT_EQ(string_to_number<unsigned long>("18446744073709551615", 10), ~0UL);
    EXPECT_DOUBLE_EQ(string_to_number<double>("1.5e3", 10), 1500.0);
    // The base has no effect on floating-point types: "0.25" with base 16 is still a quarter.
    EXPECT_FLOAT_EQ(string_to_number<float>("0.25", 16), 0.25f);
    // The range is that of the target type, so 256 fails for unsigned char although it would fit
    // an int.
    EXPECT_THROW(string_to_number<unsigned char>("256", 10), base::StringConversionException);
    // The whole text must be a number; a numeric start followed by a unit is refused, not cut
    // short.
    EXPECT_THROW(string_to_number<int>("12KB", 10), base::StringConversionException);
    EXPECT_THROW(string_to_number<unsigned int>("", 10), base::StringConversionException);
}

TEST(TextConversions, NothrowFromAnotherLibraryLogsUnderTheTextCategory)
{
    test::CapturedLog log;
    EXPECT_EQ(probe::toLongOr("4294967296", -1), 4294967296L) << "full width of long";
    EXPECT_TRUE(log.messages("tovik.common.TextOperations", "").empty());
    EXPECT_EQ(probe::toLongOr("abc", -1), -1);
    base::StringArray lines = log.messages("tovik.common.TextOperations", "Failed to convert");
    // Must be fatal, since lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].startsWith("Failed to convert string \"abc\" to a number type: "))
        << lines[0];
    EXPECT_EQ(log.level("tovik.common.TextOperations", "Failed to convert"),
              test::CapturedLog::DEBUG3);
    EXPECT_EQ(string_to_number_nothrow<int>("7", 0), 7);
    // A negative text is refused for an unsigned type and gives the default 3, instead of wrapping
    // round to a huge value.
    EXPECT_EQ(string_to_number_nothrow<unsigned int>("-7", 3u), 3u);
}

TEST(TextConversions, ExtractNumbers)
{
    // The earlier of a decimal and a hex candidate wins. In "value 0x1F here" both start at the
    // same "0", and hex is taken, giving 31. Once hex is chosen there is no way back: "0xZZ" fails
    // rather than yielding its leading 0.
    struct Case
    {
        const char* text;
        bool ok;
        unsigned int expected;
        const char* why;
    } cases[] = {
        {"inet addr:10.0.0.1 Bcast", true, 10, "first run of digits"},
        {"value 0x1F here", true, 31, "hex wins on a tie with its 0"},
        {"12 then 0x20", true, 12, "decimal first"},
        {"0x20 then 12", true, 32, "hex first"},
        {"count=-5", true, 5, "the sign is not part of the number"},
        {"no digits", false, 77, "no number: out untouched"},
        {"0xZZ", false, 77, "hex candidate that does not convert"},
        {"99999999999", false, 77, "out of range"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // 77 occurs in none of the texts, so finding it afterwards proves that a failed call left
        // the output alone.
        unsigned int out = 77;
        EXPECT_EQ(probe::firstNumber(c.text, out), c.ok);
        EXPECT_EQ(out, c.expected);
    }
    int signedOut = 0;
    // Even with a signed type the minus sign is skipped, so "-5" yields 5.
    EXPECT_TRUE(extract_numbers<int>("t -5", signedOut, "d", "p"));
    EXPECT_EQ(signedOut, 5);

    test::CapturedLog log;
    unsigned int out = 0;
    EXPECT_FALSE(probe::firstNumber("none", out));
    EXPECT_EQ(
        log.messages("tovik.common.TextOperations", "Probe: "),
        (base::StringArray{
            "Probe: Error converting \"\" to an integer (from none -- base 10): probe number"}));
    EXPECT_EQ(log.level("tovik.common.TextOperations", "Probe: "), test::CapturedLog::DEBUG);
}

TEST(TextConversions, HexifyAndToString)
{
    EXPECT_EQ(probe::hexOf(255, true), "00ff");
    EXPECT_EQ(probe::hexOf(255, false), "ff");
    EXPECT_EQ(probe::hexOf(0, false), "0");
    // With padding the width is two digits per byte of the type: one-byte 65 gives "41", four-byte
    // -1 gives "ffffffff", and an eight-byte value gets sixteen digits.
    EXPECT_EQ(Hexify<unsigned char>(65, true), "41");
    EXPECT_EQ(Hexify<unsigned char>(7, false), "7");
    EXPECT_EQ(Hexify<int>(-1, true), "ffffffff");
    // Only the type's own byte is shown; sign extension to int would have given "ffffffff".
    EXPECT_EQ(Hexify<signed char>(-1, false), "ff");
    EXPECT_EQ(Hexify<unsigned long>(0xABCDEF, true), "0000000000abcdef");
    EXPECT_EQ(Hexify<unsigned int>(0xD800, false), "d800");
    EXPECT_EQ(Octify<int>(0755, true), "0000000755");
    EXPECT_EQ(Octify<int>(0644, false), "644");
    EXPECT_EQ(Octify<int>(0, false), "0");
    // 32 one-bits make eleven octal digits, the first holding just two bits, hence the leading 3.
    // The pad is ten digits wide and does not cut longer values.
    EXPECT_EQ(Octify<int>(-1, false), "37777777777");
    EXPECT_EQ(Octify<int>(-1, true), "37777777777") << "wider than the pad";

    EXPECT_EQ(probe::pairText("a", "b"), "[a,b]");
    EXPECT_EQ(toString(String("x y")), "x y");
    EXPECT_EQ(toString(42), "42");
}

TEST(TextConversions, DumpToLog)
{
    test::CapturedLog log;
    probe::dumpLines(base::StringArray{}, false);
    EXPECT_EQ(log.messages("probe.dump", ""), (base::StringArray{"lines [0 elements]:"}));
    // The flag passed to the dump selects the level: false logs at ERROR, true at DEBUG3.
    EXPECT_EQ(log.level("probe.dump", ""), test::CapturedLog::ERROR);

    test::CapturedLog verbose;
    probe::dumpLines(base::StringArray{"a", "b"}, true);
    // The prefix is joined to each element without a separator, so "lines" and "a" become
    // "linesa". Callers who want a gap put it into the prefix, as "hdr " does below.
    EXPECT_EQ(verbose.messages("probe.dump", ""),
              (base::StringArray{"lines [2 elements]:", "linesa", "linesb"}));
    EXPECT_EQ(verbose.level("probe.dump", ""), test::CapturedLog::DEBUG3);

    std::map<String, String> headers{{"Host", "mp"}, {"Content-Length", "5"}};
    base::Logger logger("text.test.range");
    test::CapturedLog range;
    // The iterator form writes no line with the element count. std::map iterates in key order, so
    // Content-Length comes before Host.
    dump_to_log(headers.begin(), headers.end(), logger, "hdr ", false);
    EXPECT_EQ(range.messages("text.test.range", ""),
              (base::StringArray{"hdr [Content-Length,5]", "hdr [Host,mp]"}));
}

TEST(TextConversions, UnitSizes)
{
    // The result is the size of the unit, not of the quantity: "10 MB" gives 1048576, which is
    // 1024 * 1024, and the 10 is ignored. 0 means that no known unit was found, as for "512" or
    // "KiB", so a caller has to check for it before multiplying or dividing.
    struct Case
    {
        const char* text;
        base::UInt64 expected;
    } cases[] = {
        {"kB", 1024},
        {"K", 1024},
        {"10 MB", 1048576},
        {"Gigabytes", 1073741824},
        {"bytes", 1},
        {"KiB", 0},
        {"512", 0},
        {"M", 1048576},
        {"T", 1099511627776ULL},
        {"4 pbytes", 1125899906842624ULL},
        {"Size: 3 terabyte", 1099511627776ULL},
        {"", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(get_unit_size(c.text), c.expected);
    }
}

// Cuts a date of weekday, month, day, time, optional zone and year out of a longer text and drops
// what surrounds it. The parts must be separated by single blanks; when no date is found the
// result is empty.
TEST(TextConversions, GenericDate)
{
    // The kernel version texts of two real systems.
    EXPECT_EQ(extractGenericDate(
                  "Linux version 2.6.16.21-0.8-smp (geeko@buildhost) (gcc version 4.1.0) #1 SMP "
                  "Mon Jul 3 18:25:39 UTC 2006"),
              "Mon Jul 3 18:25:39 UTC 2006");
    EXPECT_EQ(
        extractGenericDate("#1 SMP PREEMPT_DYNAMIC Debian 6.1.0-9 Thu Jan 25 08:04:27 2024 x"),
        "Thu Jan 25 08:04:27 2024");
    EXPECT_EQ(extractGenericDate("#1 SMP Wed Aug  2 10:11:12 UTC 2023"), "")
        << "ctime's two blanks";
    EXPECT_EQ(extractGenericDate(static_cast<const char*>("Fri Dec 1 1:02:03 2023")),
              "Fri Dec 1 1:02:03 2023");
    EXPECT_EQ(extractGenericDate("no date"), "");
}

}  // namespace
