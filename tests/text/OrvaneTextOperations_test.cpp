/*
 * Exercises free functions on text: splitting at markers, comparing, quoting, tokenizing,
 * aligning, replacing, and reading environment blocks and streams. Many tests are tables of a
 * result, the expected text and a reason that is printed when a row fails. Helpers that answer
 * through a reference argument are given a recognisable value first, so an argument left alone can
 * be told from one that was written. The tests share no state and can run in any order.
 */
#include "text/OrvaneTextOperations.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/IFileStream.h"
#include "support/TestPaths.h"
#include "text/RegularExpression.h"
#include "text_log_helper.h"
#include "tovikcommon/KovoLibraryException.h"

namespace
{
using base::String;
using base::StringArray;
using namespace TOVIKNS2;

TEST(TextOperations, Markers)
{
    // The results are computed while the table is built, before the loop starts, so an exception
    // from one of the calls would end the test without naming its row. The rows mix char, literal
    // and String markers to reach each overload.
    struct Case
    {
        String result;
        const char* expected;
        const char* why;
    } cases[] = {
        {substringBefore("abc", 'x'), "", "before an absent marker is empty, not the text"},
        {substringBefore("a=b=c", "="), "a", "before the first"},
        {substringBefore("a::b", String("::")), "a", "String marker"},
        {substringAfter("a=b=c", '='), "b=c", "after the first"},
        {substringAfter("a=b=c", "x"), "", "after an absent marker"},
        {substringAfter("key: value", String(": ")), "value", "marker of two"},
        {substringAfterLast("a=b=c", '='), "c", "after the last"},
        {substringAfterLast("a::b::c", String("::")), "c", "after the last of two"},
        {substringAfterLast("abc", "="), "", "after the last, absent"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.result, c.expected);
    }
}

TEST(TextOperations, ContainmentAndComparison)
{
    EXPECT_TRUE(is_substring("lib", "glibc"));
    EXPECT_FALSE(is_substring("LIB", "glibc"));
    EXPECT_TRUE(is_substring_ignorecase("LIB", "glibc"));
    EXPECT_TRUE(is_substring_ignorecase("", ""));
    EXPECT_TRUE(is_substring_ignorecase("C", "abc"));
    EXPECT_FALSE(is_substring_ignorecase("abcd", "abc"));
    EXPECT_TRUE(equals_ignorecase("Daily", "dAILY"));
    EXPECT_FALSE(equals_ignorecase("Daily", "Dail"));
    // The pattern comes first and the text second, in line with the substring functions above,
    // which take the part before the whole.
    EXPECT_TRUE(is_regex_match("^Run[0-9]+$", "Run12"));
    EXPECT_FALSE(is_regex_match("^run", "Run12"));
    EXPECT_THROW((void)is_regex_match("(", "x"), RegularExpressionException);

    EXPECT_EQ(non_matching_index("abc", "abd"), 2u);
    // When one text is a prefix of the other, the length of the shorter is the answer, here 2 in
    // either order. Only equal texts give npos.
    EXPECT_EQ(non_matching_index("ab", "abc"), 2u);
    EXPECT_EQ(non_matching_index("abc", "ab"), 2u);
    EXPECT_EQ(non_matching_index("abc", "abc"), String::npos);
    EXPECT_EQ(non_matching_index("", ""), String::npos);
}

TEST(TextOperations, QuotesAndSeparators)
{
    // Quotes go only when both ends carry one. For a lone quote the same character is both ends,
    // so nothing is left of it.
    struct Case
    {
        String result;
        const char* expected;
        const char* why;
    } cases[] = {
        {remove_quotes("\"a b\""), "a b", "one pair removed"},
        {remove_quotes("\""), "", "a lone quote"},
        {remove_quotes("\"ab"), "\"ab", "no closing quote"},
        {remove_quotes("\"\"x\"\""), "\"x\"", "only one pair"},
        {remove_quotes(""), "", "empty"},
        {removeRedundantSeparators("//usr///lib/", '/'), "/usr/lib/",
         "runs collapse, ends included"},
        {removeRedundantSeparators("a", '/'), "a", "nothing to collapse"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.result, c.expected);
    }

    // 99 is a marker value: as long as it survives, the function has not set the position.
    size_t end = 99;
    EXPECT_EQ(find_first_quoted_string("abc\"", end, 0), "");
    EXPECT_EQ(end, 99u) << "a quote that is the last character";
    EXPECT_EQ(find_first_quoted_string("a \"b", end, 0), "");
    // A start beyond the end of the text, 5 against a length of 3, finds nothing and does not
    // throw.
    EXPECT_EQ(find_first_quoted_string("\"x\"", end, 5), "");
    EXPECT_EQ(end, 99u);
    String text = "name \"eth0\" mac \"\" id \"a\\\"b\"";
    EXPECT_EQ(find_first_quoted_string(text, end, 0), "eth0");
    // The position is that of the closing quote: the opening one is at 5, "eth0" takes 6 to 9, and
    // 10 closes.
    EXPECT_EQ(end, 10u);
    // The search goes on one past the closing quote. Starting at the quote itself would take it
    // for an opening one and return the text between the two pairs.
    EXPECT_EQ(find_first_quoted_string(text, end, end + 1), "");
    // An empty pair and no pair both return an empty text, so only the position tells them apart.
    EXPECT_EQ(end, 17u) << "an empty pair sets end";
    EXPECT_EQ(find_first_quoted_string(text, end, end + 1), "a\\")
        << "a backslash does not protect";
}

TEST(TextOperations, QuotedTokenization)
{
    // The delimiters form a set of single characters, not one separator string. In "A[x=1][y=2]"
    // the neighbouring "]" and "[" are two delimiters with nothing between them, and no empty
    // token comes out. Quotes stay part of their token.
    struct Case
    {
        const char* text;
        const char* delimiters;
        StringArray expected;
        const char* why;
    } cases[] = {
        {"a  \"b c\" d", " ", {"a", "\"b c\"", "d"}, "quoted stretch kept whole"},
        {"a b \"", " ", {"a", "b", "\""}, "a final quote is ordinary"},
        {"x\"a b", " ", {"x\"a", "b"}, "a quote without a later quote is ordinary"},
        {"k=\"a \\\" b\" z", " ", {"k=\"a \\\" b\"", "z"}, "an escaped quote does not close"},
        {",,a,,b,", ",", {"a", "b"}, "no empty tokens"},
        {"A[x=1][y=2]", "[],", {"A", "x=1", "y=2"}, "several delimiters"},
        {"\"a.b\".c", ".", {"\"a.b\"", "c"}, "dot inside quotes"},
        {"", " ", {}, "empty text"},
        {"a b", "", {"a b"}, "empty delimiter set"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(quoted_string_tokenization(c.text, c.delimiters), c.expected);
    }
    // A null delimiter pointer acts like the empty set, and the whole text is one token.
    EXPECT_EQ(quoted_string_tokenization("a b", nullptr), (StringArray{"a b"}));
}

TEST(TextOperations, Arrays)
{
    EXPECT_EQ(remove_empty_strings(StringArray{"", "a", "", "b"}), (StringArray{"a", "b"}));
    // Empty elements are kept when joining, while tokenizing drops them, so the two do not undo
    // each other for such arrays.
    EXPECT_EQ(untokenize(StringArray{"a", "", "b"}, ","), "a,,b");
    EXPECT_EQ(untokenize(StringArray{}, ","), "");
    EXPECT_EQ(untokenize(StringArray{"a"}, ", "), "a");
    // An element is selected when it contains the text anywhere: "zlib1" is in the result although
    // it is not equal to "lib".
    EXPECT_EQ(find_exact_matches("lib", StringArray{"libc", "glibc", "zlib1", "x"}),
              (StringArray{"libc", "glibc", "zlib1"}));
}

TEST(TextOperations, Alignment)
{
    // Three fill characters are needed. One goes to the left and two to the right, so the odd one
    // falls on the right.
    EXPECT_EQ(centerText("ab", 5, '*'), "*ab**");
    EXPECT_EQ(rightText("ab", 5, '*'), "***ab");
    EXPECT_EQ(leftText("ab", 5, '*'), "ab***");
    // A text longer than the width comes back whole and is not cut.
    EXPECT_EQ(rightText("abcdef", 3, '*'), "abcdef");
    EXPECT_EQ(centerText("abc", 3, '*'), "abc");
}

TEST(TextOperations, SearchReplace)
{
    test::CapturedLog log;
    // The inserted text is not searched again: each of the three characters becomes two, giving
    // six. Searching the replacement as well would never end, since it contains the text being
    // replaced.
    EXPECT_EQ(search_replace("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(log.messages("tovik.common.TextOperations", "search_replace: "),
              (StringArray{"search_replace: Replacing 'a' with 'aa' in 'aaa' .",
                           "search_replace: Transformed 'aaa' to 'aaaaaa'"}));
    // An empty search text has no place to match and leaves the input as it is.
    EXPECT_EQ(search_replace("abc", "", "x"), "abc");
    EXPECT_EQ(search_replace("root\\cimv2\\x", "\\", "/"), "root/cimv2/x");
    EXPECT_EQ(search_replace("abcabc", "bc", ""), "aa");
    EXPECT_EQ(search_replace("", "a", "b"), "");
}

TEST(TextOperations, EnvironmentBlocks)
{
    auto bytes = [](const std::string& s) { return std::vector<char>(s.begin(), s.end()); };
    std::vector<char> value = bytes("old");
    // The length is passed explicitly because the block contains NUL characters, and a string
    // built from the literal alone would stop at the first one. The 18 are ten for HOME, six for
    // LANG and two NULs.
    extractPath(bytes(std::string("HOME=/root\0LANG=C\0", 18)), value);
    EXPECT_EQ(value, bytes("old")) << "no PATH entry";

    extractPath(bytes(std::string("HOME=/root\0PATH=/bin:/usr/bin\0LANG=C", 36)), value);
    EXPECT_EQ(value, bytes("/bin:/usr/bin"));
    extractPath(bytes(std::string("A=1\0PATH=/sbin", 14)), value);
    EXPECT_EQ(value, bytes("/sbin")) << "last entry without its NUL";
    extractPath(bytes(std::string("PATH=\0X=1", 9)), value);
    EXPECT_TRUE(value.empty()) << "empty value";
    value = bytes("keep");
    // Unlike the empty value above, where a NUL follows the key and the value is cleared, the
    // block stops right behind the key here and the old value stays.
    extractPath(bytes("X=1PATH="), value);
    EXPECT_EQ(value, bytes("keep")) << "key ends the block";

    String text = "old";
    // Same lookup on a String with a separator of the caller's choice. A missing key leaves the
    // output alone, so the second call still sees the "2" of the first.
    extractEnv(String("A:1\0B:2", 7), "B", text, ':');
    EXPECT_EQ(text, "2");
    extractEnv(String("A:1"), "C", text, ':');
    EXPECT_EQ(text, "2");
}

TEST(TextOperations, Streams)
{
    std::string big(5000, 'x');
    // A different last character makes a lost or repeated tail visible when the contents are
    // compared.
    big[4999] = 'y';
    std::istringstream limited(big);
    // The limit counts bytes, and a limit of 0 reads nothing.
    EXPECT_EQ(read_from_stream(limited, 100).size(), 100u);
    std::istringstream whole(big);
    std::vector<char> all = read_from_stream(whole);
    EXPECT_EQ(std::string(all.begin(), all.end()), big);
    std::istringstream none(big);
    EXPECT_TRUE(read_from_stream(none, 0).empty());

    // A real file through the base library's file stream.
    base::IFileStream file(testsupport::testPath("WEXCM_SOURCE_DIR") +
                           "/tests/text/OrvaneTextOperations_test.cpp");
    // The file read is this source itself, so only a lower bound is checked, which later edits are
    // unlikely to break.
    EXPECT_GT(read_from_stream(file).size(), 1000u);
    base::IFileStream missing("/nonexistent/file");
    // A file that could not be opened gives an empty result and no exception.
    EXPECT_TRUE(read_from_stream(missing).empty());

    std::istringstream source(big);
    std::ostringstream dest;
    EXPECT_EQ(copy_stream(dest, source), 5000u);
    EXPECT_EQ(dest.str(), big);
    std::istringstream empty;
    std::ostringstream nothing;
    EXPECT_EQ(copy_stream(nothing, empty), 0u);
    EXPECT_EQ(nothing.str(), "");
    // A destination in a bad state ends the loop before anything is read.
    std::istringstream source2(big);
    std::ostringstream bad;
    bad.setstate(std::ios::badbit);
    EXPECT_EQ(copy_stream(bad, source2), 0u);
}

TEST(TextOperations, CommandLine)
{
    // Quoting is triggered by blanks and tabs, and quotes inside are then escaped. Flattening
    // loses empty arguments: a leading one leaves no trace and a middle one only a second blank,
    // so the line cannot be split back into the same array.
    struct Case
    {
        String result;
        const char* expected;
        const char* why;
    } cases[] = {
        {CommandLine::escapeArgument("plain"), "plain", "nothing to quote"},
        {CommandLine::escapeArgument(""), "", "empty stays empty"},
        {CommandLine::escapeArgument("a\fb"), "a\fb", "form feed is not quoted"},
        {CommandLine::escapeArgument("say \"hi\" now"), "\"say \\\"hi\\\" now\"",
         "quote and escape"},
        {CommandLine::escapeArgument("a\\b c"), "\"a\\b c\"", "backslashes not doubled"},
        {CommandLine::escapeArgument("tab\there"), "\"tab\there\"", "tab"},
        {CommandLine::flatten(StringArray{"", "a"}), "a", "empty first argument vanishes"},
        {CommandLine::flatten(StringArray{"a", "", "b"}), "a  b",
         "empty middle argument leaves two blanks"},
        {CommandLine::flatten(StringArray{"/bin/sh", "-c", "echo hi"}), "/bin/sh -c \"echo hi\"",
         "escaped"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.result, c.expected);
    }
    try
    {
        CommandLine::unflatten("a b");
    }
    catch (const KovoLibraryException& e)
    {
        EXPECT_STREQ(e.getMessage(), "Not implemented: unflatten");
        EXPECT_EQ(e.getErrorCode(), -1);
    }
    EXPECT_THROW(CommandLine::unescapeArgument("a"), KovoLibraryException);
}

}  // namespace
