/*
 * Runs the ASCII text helpers over tables of inputs and expected results: comparison without
 * regard to case, trimming, integer parsing and the description of a caught exception. The "why"
 * text of a table row goes into SCOPED_TRACE, so a failure names its row.
 */
#include "base/AsciiText.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/BaseExceptions.h"

using base::Int128;

TEST(AsciiTextTest, CaseFoldsAsciiLettersOnly)
{
    struct Case
    {
        const char* a;
        const char* b;
        int order;
        const char* why;
    };
    // The '[' row fixes the direction of folding: '[' is 0x5B, between 'A' (0x41) and 'a' (0x61),
    // so folding to upper case would reverse the result.
    const Case cases[] = {
        {"Content-Length", "content-length", 0, "header names"},
        {"abc", "ABD", -1, "first difference decides"},
        {"ab", "ABC", -1, "a prefix sorts first"},
        {"[", "a", -1, "'[' sorts before letters, as after folding to lower case"},
        {"\xc3\x84", "\xc3\xa4", -1, "UTF-8 bytes are not folded"},
        {"", "", 0, "empty"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(base::compareIgnoreCase(c.a, c.b), c.order);
        // Swapping the arguments must flip the sign, which makes each row test both directions.
        EXPECT_EQ(base::compareIgnoreCase(c.b, c.a), -c.order);
        EXPECT_EQ(base::equalsIgnoreCase(c.a, c.b), c.order == 0);
        EXPECT_EQ(base::String(c.a).compareToIgnoreCase(c.b), c.order) << "String agrees";
    }
    EXPECT_EQ(base::toLowerAscii("MiXeD-\xc3\x84"), "mixed-\xc3\x84");
}

TEST(AsciiTextTest, TrimView)
{
    EXPECT_EQ(base::trimView(" \t value \r\n"), "value");
    EXPECT_EQ(base::trimView("a b"), "a b");
    EXPECT_EQ(base::trimView(" \v\f "), "");
    EXPECT_EQ(base::String("  x  ").trim(), "x");
}

TEST(AsciiTextTest, ParseIntegerTakesTheWholeTextInRange)
{
    // 2 to the 64th does not fit in 64 bits, hence Int128. As a bound it is wide enough that the
    // short malformed rows fail for their syntax, not their range.
    const Int128 big = static_cast<Int128>(1) << 64;
    struct Case
    {
        const char* text;
        bool ok;
        long long value;
        const char* why;
    };
    const Case cases[] = {
        {"42", true, 42, "decimal"},
        {"-42", true, -42, "negative"},
        {"+7", true, 7, "explicit plus"},
        {"0x1F", true, 31, "hexadecimal"},
        {"-0X10", true, -16, "negative hexadecimal, upper-case X"},
        {"0", true, 0, "zero"},
        {"", false, 0, "empty"},
        {"-", false, 0, "sign alone"},
        {"0x", false, 0, "prefix alone"},
        {" 1", false, 0, "white space is the caller's to trim"},
        {"1 ", false, 0, "trailing white space"},
        {"12a", false, 0, "trailing garbage"},
        {"1f", false, 0, "hex digit without the prefix"},
        {"99999999999999999999999999999999999999999999", false, 0, "far too many digits"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // No row expects 1234, so finding it afterwards shows that a failed parse wrote nothing.
        Int128 out = 1234;
        EXPECT_EQ(base::parseInteger(c.text, -big, big, out), c.ok);
        EXPECT_EQ(out, c.ok ? static_cast<Int128>(c.value) : 1234) << "untouched on failure";
    }
    Int128 out = 0;
    // Both bounds are inclusive: 255 passes with an upper bound of 255, and 256 does not.
    EXPECT_TRUE(base::parseInteger("255", 0, 255, out));
    EXPECT_FALSE(base::parseInteger("256", 0, 255, out)) << "above the upper bound";
    EXPECT_FALSE(base::parseInteger("-1", 0, 255, out)) << "below the lower bound";
    // The largest unsigned 64-bit value, which a parser working in signed 64-bit numbers could not
    // hold.
    EXPECT_TRUE(base::parseInteger("18446744073709551615", 0, big, out));
    EXPECT_EQ(out, big - 1);
}

TEST(AsciiTextTest, DescribeAnyException)
{
    // Returns the exception as a pointer that keeps it alive after the handler ends. If nothing is
    // thrown the pointer is null, and the comparison below fails.
    auto caught = [](auto thrower)
    {
        try
        {
            thrower();
        }
        catch (...)
        {
            return std::current_exception();
        }
        return std::exception_ptr();
    };
    EXPECT_EQ(base::describe(caught([] { throw std::runtime_error("disk full"); })), "disk full");
    EXPECT_EQ(base::describe(caught([] { BASE_THROW(base::LoggerException, "no log"); })),
              "no log");
    // An int has no message to read, so a fixed text stands in for it.
    EXPECT_EQ(base::describe(caught([] { throw 42; })), "unknown exception");
    // A null pointer must be recognised before any rethrow, since rethrowing one is undefined.
    EXPECT_EQ(base::describe(std::exception_ptr()), "no exception");
}
