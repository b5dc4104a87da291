/*
 * Checks the text that Format makes from placeholders such as %1 and from the longer form %<1:x>,
 * which also sets base, width, fill or precision. The table formats its texts while it is being
 * built, and the loop then compares them.
 */
#include "base/Format.h"

#include <gtest/gtest.h>

#include "base/BaseExceptions.h"
#include "base/String.h"

using base::Format;
using base::String;

namespace
{
// A scoped enum does not convert to a number by itself, so the operator<< below is what lets
// Format print it.
enum class Colour
{
    Red
};
std::ostream& operator<<(std::ostream& os, Colour) { return os << "red"; }
}  // namespace

TEST(FormatTest, Placeholders)
{
    struct Case
    {
        String got;
        const char* expected;
        const char* why;
    };
    // One digit is read after %, so "%10" with 'z' gives z and then a plain 0. In %<1:08X> the 0
    // is the fill, 8 the width and X upper-case hex, so 0xbeef becomes 0000BEEF. A placeholder
    // without an argument stays in the text.
    const Case cases[] = {
        {Format("Adding %1 unpackaged executables (%1)", 3), "Adding 3 unpackaged executables (3)",
         "a placeholder may repeat"},
        {Format("%2-%1", "a", String("b")), "b-a", "any order"},
        {Format("%1%2%3%4%5%6%7%8", 1, 2, 3, 4, 5, 6, 7, 8), "12345678", "eight arguments"},
        {Format("%%1 is %1", "x"), "%1 is x", "%% is a literal percent"},
        {Format("%3 and %", 1), "%3 and %", "missing argument and lone % copied as written"},
        {Format("%10", 'z'), "z0", "one digit only"},
        {Format("%1 %2", base::UInt8(200), base::UInt16(65535)), "200 65535",
         "small unsigned are numbers"},
        {Format("%1", base::UInt64(18446744073709551615ULL)), "18446744073709551615",
         "UInt64 decimal"},
        {Format("%1 %2 %3", 1.4, 3.0, 0.1 + 0.2), "1.4 3 0.3", "stream default floats"},
        {Format("%1", Colour::Red), "red", "enum through operator<<"},
        {Format("%1/%2", true, base::Bool(true)), "1/true", "bool is a number, Bool a word"},
        {Format("Looking up vendor %<1:x!>", 0x8086), "Looking up vendor 8086", "hex"},
        {Format("Returning %<1:x!> for AND", true), "Returning true for AND",
         "! gives Boolean words"},
        {Format("returning %<3:!>", 1, 2, false), "returning false", "! alone"},
        {Format("t=%<1:1.3> ", 60.0f), "t=60 ", "precision 3 significant"},
        {Format("[%<1:08X>]", 0xbeef), "[0000BEEF]", "zero fill upper hex"},
        {Format("[%<1:-4>]", 7), "[7   ]", "left aligned"},
        {Format("%<1:q>|%<9:x>", 5), "%<1:q>|%<9:x>", "malformed and missing specs copied"},
        {Format(String("%1"), "s"), "s", "String format text"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.got, c.expected);
    }
}

TEST(FormatTest, ExceptionArgumentPrintsTheCauseThenFileLineAndType)
{
    base::StringConversionException e("Parser.cpp", 12, "bad number", 4);
    EXPECT_EQ(String(Format("failed: %1", e)),
              "failed: bad number [Parser.cpp: 12 StringConversionException (error code 4)]");
}
