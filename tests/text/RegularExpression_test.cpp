/*
 * Checks the regular expression wrapper and the smaller RE class against fixed texts and expected
 * results. Offsets come back as half-open pairs into the whole text, with NO_MATCH in both halves
 * when nothing is found. The tests run from the uncompiled state through compile errors and
 * options to single texts, repeated matches and arrays of lines. The last ones check the functions
 * that turn literal text or wildcards into patterns, and feed some of their output back into the
 * matchers. Several cases pin down empty matches, which count as matches in some operations and
 * not in others.
 */
#include "text/RegularExpression.h"

#include <gtest/gtest.h>

#include "text/RE.h"

namespace
{
using base::String;
using base::StringArray;
using TOVIKNS2::RegularExpression;
// Holds the whole match first, then its subexpressions. Each pair is {begin, end} with end one
// past the last matched byte, so "b" in "abc" is {1, 2}.
typedef RegularExpression::MatchArray Pairs;
typedef RegularExpression::MatchPosition Pair;
// Fills both halves of a pair when nothing matched. An empty match at the start of a text is (0,
// 0) instead, so the two outcomes stay distinct.
const base::UInt64 NONE = RegularExpression::NO_MATCH;

TEST(RegularExpression, NullPointerGivesNoMatchEverywhere)
{
    // The cast gives nullptr a definite pointer type for overload resolution.
    RegularExpression re(static_cast<const char*>(nullptr), RegularExpression::E_EXTENDED);
    EXPECT_FALSE(re.isCompiled());
    StringArray lines{"a", "", "b"};
    EXPECT_FALSE(re.matches(""));
    EXPECT_FALSE(re.matches("anything"));
    EXPECT_EQ(re.matching_substring("abc"), "");
    EXPECT_EQ(re.first_match("abc"), Pair(NONE, NONE));
    EXPECT_TRUE(re.all_matches("abc").empty());
    EXPECT_TRUE(re.all_unique_matches("abc").empty());
    // An uncompiled expression reports neither matching nor non-matching lines, so an empty result
    // here does not mean that every line matched.
    EXPECT_TRUE(re.non_matching_lines(lines).empty());
    EXPECT_TRUE(re.all_matching_lines(lines).empty());
    EXPECT_TRUE(re.find_matching_line_numbers(lines).empty());
    // Forms that answer line by line keep one entry per input line even without a compiled
    // pattern, so indexes still line up with the input. The extra parentheses keep the commas of
    // the braced list from splitting the macro's arguments.
    EXPECT_EQ(re.matching_substring(lines), (StringArray{"", "", ""}));
    EXPECT_EQ(re.first_matching_substring(lines), "");
    EXPECT_EQ(re.all_matching_substrings(lines).size(), 3u);
    EXPECT_TRUE(re.all_matching_substrings(lines)[0].empty());

    // A copy compiles the empty pattern rather than copying "not compiled".
    RegularExpression copy(re);
    EXPECT_TRUE(copy.isCompiled());
    EXPECT_TRUE(copy.matches("x"));
    // Starting from "q", which could not match "x", shows that the assignment really replaced the
    // pattern.
    RegularExpression assigned(String("q"));
    assigned = re;
    EXPECT_TRUE(assigned.matches("x"));
}

TEST(RegularExpression, BadPatternThrowsWithOptionsLabelAndStaysUncompiled)
{
    // 6 sets the two bits for case and newline handling; 7 adds the lowest bit, which turns the
    // label from "extended" into "basic". The label must list the options in this order, joined by
    // "|".
    struct Case
    {
        RegularExpression::CompilationOptions options;
        const char* label;
    } cases[] = {
        {0, "extended"},
        {6, "extended|case insensitive|no newline"},
        {7, "basic|case insensitive|no newline"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // "(" is refused in extended syntax; "\(" (an open group) in basic.
        String pattern = (c.options & RegularExpression::E_BASIC) ? "\\(" : "(";
        try
        {
            RegularExpression re(pattern, c.options);
            // FAIL() returns from the test body, so a pattern that is wrongly accepted ends the
            // test and the cases after it do not run.
            FAIL() << "no exception";
        }
        catch (const TOVIKNS2::RegularExpressionException& e)
        {
            String message = e.getMessage();
            // Only the two ends of the message are compared. The text between them is left open,
            // so the test does not depend on the engine's wording.
            EXPECT_TRUE(message.startsWith("Error creating regular expression: ")) << message;
            String tail =
                String("  The faulty expression (") + c.label + ") is: \"" + pattern + "\"";
            EXPECT_TRUE(message.endsWith(tail)) << message;
            // Both codes are -1 for this exception, so a caller learns the cause from the message.
            // RE's exception, tested at the end, carries a real error code.
            EXPECT_EQ(e.getErrorCode(), -1);
            EXPECT_EQ(e.getSubClassId(), -1);
            EXPECT_STREQ(e.type(), "RegularExpressionException");
        }
    }

    RegularExpression re(String("a"));
    // A failed replace() does not fall back to the old pattern: the object keeps the new text "("
    // and is uncompiled, so "a" no longer matches. A later replace() with a good pattern makes it
    // usable again.
    EXPECT_THROW(re.replace("(", 0), TOVIKNS2::RegularExpressionException);
    EXPECT_FALSE(re.isCompiled());
    EXPECT_EQ(re.pattern(), "(");
    EXPECT_FALSE(re.matches("a"));
    re.replace("a", 0);
    EXPECT_TRUE(re.matches("a"));
}

TEST(RegularExpression, OptionsReachTheEngine)
{
    EXPECT_FALSE(RegularExpression(String("ABC")).matches("abc"));
    EXPECT_TRUE(
        RegularExpression(String("ABC"), RegularExpression::E_CASE_INSENSITIVE).matches("abc"));
    // Basic syntax: "+" is an ordinary character.
    EXPECT_TRUE(RegularExpression(String("a+"), RegularExpression::E_BASIC).matches("a+"));
    // In extended syntax "a+" would match "aa"; in basic syntax the text must contain a literal
    // plus sign.
    EXPECT_FALSE(RegularExpression(String("a+"), RegularExpression::E_BASIC).matches("aa"));
    // Newline-sensitive: "^" matches after a newline.
    EXPECT_FALSE(RegularExpression(String("^b")).matches("a\nb"));
    EXPECT_TRUE(RegularExpression(String("^b"), RegularExpression::E_NO_NEWLINE).matches("a\nb"));
}

TEST(RegularExpression, MatchShapesOnOneText)
{
    RegularExpression b(String("b"));
    EXPECT_EQ(b.first_match("abc"), Pair(1, 2));
    EXPECT_EQ(RegularExpression(String("x")).first_match("abc"), Pair(NONE, NONE));
    EXPECT_EQ(b.matching_substring("abc"), "b");
    EXPECT_TRUE(TOVIKNS2::regex_matches(b, "abc"));

    // An empty match is a match.
    RegularExpression star(String("x*"));
    EXPECT_TRUE(star.matches("abc"));
    EXPECT_EQ(star.matching_substring("abc"), "");
    // The empty match sits before the first character, so both offsets are 0 rather than NO_MATCH.
    EXPECT_EQ(star.first_match("abc"), Pair(0, 0));

    // Subexpressions stop at the first one that took no part.
    EXPECT_EQ(RegularExpression(String("(a)|(b)")).all_matches("b"), (Pairs{{0, 1}}));
    // The optional (d) took no part, so the list ends after the whole match {0, 2} and (b) at {1,
    // 2}. In the case above, (a) is unused and comes first, so (b) is dropped as well although it
    // matched. An index into the result is therefore a group number only up to the first unused
    // group.
    EXPECT_EQ(RegularExpression(String("a(b)(d)?")).all_matches("ab"), (Pairs{{0, 2}, {1, 2}}));
    EXPECT_EQ(RegularExpression(String("([a-z]+)=([0-9]+)")).all_matching_substrings("x key=42 y"),
              (StringArray{"key=42", "key", "42"}));

    // The engine sees the text up to its first NUL.
    EXPECT_FALSE(b.matches(String("a\0b", 3)));
}

// Repeated matching restarts behind the previous match, so an empty match has to push the position
// forward or the loop would not end. Tracing "b*" on "abc": empty at 0, step to 1, "b" as {1, 2},
// then the empty match at 2 is dropped because the previous match ended there.
TEST(RegularExpression, UniqueMatchesAlwaysEnd)
{
    struct Case
    {
        const char* pattern;
        const char* text;
        Pairs expected;
        const char* why;
    } cases[] = {
        {"a", "aXa", {{0, 1}, {2, 3}}, "offsets into the whole text"},
        {"^a", "aaa", {}, "REG_NOTBOL on every piece, the first one included"},
        {"a", "", {}, "empty text"},
        {"x*", "ab", {{0, 0}, {1, 1}}, "empty matches move one character on"},
        {"a*", "aab", {{0, 2}}, "no empty match where the previous one ended"},
        {"b*", "abc", {{0, 0}, {1, 2}}, "empty match, then a real one"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(RegularExpression(String(c.pattern)).all_unique_matches(c.text), c.expected);
    }
    // "0" appears twice in the result: matches are told apart by position, and equal texts are not
    // merged.
    EXPECT_EQ(RegularExpression(String("[0-9]+")).all_unique_matching_substrings("10.0.0.254"),
              (StringArray{"10", "0", "0", "254"}));
}

TEST(RegularExpression, LineOperations)
{
    StringArray lines{"abc", "xa"};
    RegularExpression star(String("x*"));
    // Not complements: "abc" is matched only by an empty string.
    EXPECT_EQ(star.all_matching_lines(lines), (StringArray{"xa"}));
    // An empty match is enough to keep a line out of this list, but not enough to put it into
    // all_matching_lines(). "abc" therefore appears in neither.
    EXPECT_TRUE(star.non_matching_lines(lines).empty());

    StringArray three{"a", "b", "cb"};
    RegularExpression b(String("b"));
    // Line numbers are array indexes counted from zero: "b" is at 1 and "cb" at 2.
    EXPECT_EQ(b.find_matching_line_numbers(three), (base::Array<base::UInt64>{1, 2}));
    EXPECT_EQ(b.non_matching_lines(three), (StringArray{"a"}));
    EXPECT_EQ(b.matching_substring(three), (StringArray{"", "b", "b"}));
    EXPECT_EQ(RegularExpression(String("c.")).first_matching_substring(three), "cb");
    // No match in any line gives an empty string, which an empty match would give too; a caller
    // who must tell them apart needs matches().
    EXPECT_EQ(RegularExpression(String("q")).first_matching_substring(three), "");
    base::Array<StringArray> unique = b.all_unique_matching_substrings(StringArray{"bab", "x"});
    // Must be fatal, because the lines below index both elements.
    ASSERT_EQ(unique.size(), 2u);
    EXPECT_EQ(unique[0], (StringArray{"b", "b"}));
    EXPECT_TRUE(unique[1].empty());
}

TEST(RegularExpression, PatternBuilders)
{
    // The builder calls run while the table is being filled, before the loop starts, so the trace
    // text covers only the comparisons.
    struct Case
    {
        String result;
        const char* expected;
        const char* why;
    } cases[] = {
        {RegularExpression::escapeRegexSpecialCharacters("a.b\\c", 0), "a\\.b\\\\c",
         "escape extended"},
        {RegularExpression::escapeRegexSpecialCharacters("a.b\\c", RegularExpression::E_BASIC),
         "a.b\\\\c", "escape basic: only the backslash"},
        {RegularExpression::escapeRegexSpecialCharacters("$()*+,.?[]^{|}", 0),
         "\\$\\(\\)\\*\\+\\,\\.\\?\\[\\]\\^\\{\\|\\}", "all fourteen"},
        {RegularExpression::convertWin32WildcardExpression("*.txt", 0), "^.*\\.txt$", "star"},
        {RegularExpression::convertWin32WildcardExpression("a?c", 0), "^a.c$", "question mark"},
        {RegularExpression::convertWin32WildcardExpression("a.b\\", RegularExpression::E_BASIC),
         "^a.b\\\\$", "basic keeps the dot"},
        {TOVIKNS2::wild2re("v#.?*"), "^v[[:digit:]]\\...*$", "digit, dot, any"},
        {TOVIKNS2::wild2re("a\\*b"), "^a\\*b$", "escaped star stays"},
        {TOVIKNS2::wild2re("a\\"), "^a\\\\$", "trailing backslash doubled"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.result, c.expected);
    }
    // The built patterns do what they promise.
    RegularExpression literal(RegularExpression::escapeRegexSpecialCharacters("1+1=(2)", 0));
    EXPECT_TRUE(literal.matches("is 1+1=(2)?"));
    // Unescaped, "1+1=(2)" would mean one or more 1s, another 1, "=" and a group holding 2, which
    // does match "11=2". The refusal shows that the plus sign and the parentheses were taken
    // literally.
    EXPECT_FALSE(literal.matches("11=2"));
    RegularExpression wild(RegularExpression::convertWin32WildcardExpression("*.txt", 0));
    EXPECT_TRUE(wild.matches("notes.txt"));
    // The closing "$" rejects this name; without it ".txt" in the middle would be enough.
    EXPECT_FALSE(wild.matches("notes.txt.bak"));
}

TEST(RE, CompilesExtendedAndReportsEngineErrors)
{
    // The temporary String behind c_str() lives until the end of this declaration, so the
    // comparison below reads the expression after that buffer is gone.
    TOVIKNS2::RE re(TOVIKNS2::wild2re("v#.?*").c_str(), 0);
    EXPECT_EQ(re.getOriginalExpression(), "^v[[:digit:]]\\...*$");
    try
    {
        TOVIKNS2::RE bad("(", 0);
        FAIL() << "no exception";
    }
    catch (const TOVIKNS2::BadRegexException& e)
    {
        // The code has to come from the failed compile: 0 would mean success, and -1 is the fixed
        // value RegularExpressionException reports.
        EXPECT_NE(e.getErrorCode(), 0);
        EXPECT_NE(e.getErrorCode(), -1);
        EXPECT_STRNE(e.getMessage(), "");
        EXPECT_STREQ(e.type(), "BadRegexException");
    }
}

}  // namespace
