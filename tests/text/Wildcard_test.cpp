// The wildcard matcher against the regular expression the wildcard converts
// to (the search's name test before the matcher): a table of cases with the
// answer expected for each letter case, then every short pattern of a small
// alphabet against every short name of another.
#include "text/Wildcard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/RegularExpression.h"

namespace
{
using base::String;
using TOVIKNS2::RegularExpression;
using TOVIKNS2::Wildcard;

// The old name test: the converted pattern, compiled with the rule's
// options, takes a non-empty part of the name.
bool byRegex(const std::string& pattern, const std::string& name, Wildcard::ELetterCase c)
{
    const RegularExpression::CompilationOptions options =
        c == Wildcard::E_IGNORE_CASE ? RegularExpression::E_CASE_INSENSITIVE
                                     : RegularExpression::E_EXTENDED;
    const RegularExpression re(
        RegularExpression::convertWin32WildcardExpression(String(pattern), options), options);
    return !re.matching_substring(String(name)).empty();
}

TEST(Wildcard, MatchesAsTheConvertedRegularExpression)
{
    struct Case
    {
        const char* pattern;
        const char* name;
        bool matchCase;
        bool ignoreCase;
        const char* why;
    } cases[] = {
        {"*.exe", "tool.exe", true, true, "a star, then a suffix"},
        {"*.exe", "tool.EXE", false, true, "letter case"},
        {"A*", "abc", false, true, "letter case of the first piece"},
        {"*.exe", "toolexe", false, false, "the dot is a dot"},
        {"*.exe", ".exe", true, true, "a star takes nothing"},
        {"*.exe", "tool.exe.bak", false, false, "the whole name"},
        {"*.*", "Makefile", false, false, "a dot is needed"},
        {"a?c", "abc", true, true, "? takes one byte"},
        {"a?c", "ac", false, false, "? takes exactly one"},
        {"a?b", "a\nb", true, true, "? takes a line feed"},
        {"?", "\xC3\xA9", false, false, "? is one byte, not one character"},
        {"??", "\xC3\xA9", true, true, "two bytes of one character"},
        {"caf?", "caf\xC3\xA9", false, false, "UTF-8 name, one ?"},
        {"caf*", "caf\xC3\xA9", true, true, "UTF-8 name, a star"},
        {"\xC3\x89*", "\xC3\xA9t\xC3\xA9", false, false, "non-ASCII letters are not folded"},
        {"\xC3\xA9T*", "\xC3\xA9t\xC3\xA9", false, true, "ASCII letters beside them are"},
        {"[ab].txt", "a.txt", false, false, "brackets are no class"},
        {"[ab].txt", "[ab].txt", true, true, "brackets are plain characters"},
        {"[AB].TXT", "[ab].txt", false, true, "and fold like the rest"},
        {"a\\b", "a\\b", true, true, "a backslash is plain"},
        {"a\\*", "a\\xyz", true, true, "a backslash does not escape the star"},
        {"a\\*", "a*", false, false, "so the star is no plain star"},
        {"$()+,^{|}", "$()+,^{|}", true, true, "the engine's other specials are plain"},
        {"^a", "a", false, false, "no anchor either"},
        {"*", "", false, false, "the empty name"},
        {"", "", false, false, "the empty pattern and name"},
        {"", "a", false, false, "the empty pattern"},
        {"*", "anything", true, true, "a star alone"},
        {"**", "x", true, true, "stars in a row"},
        {"?*", "x", true, true, "one byte, then anything"},
        {"*a*b*", "xxaxxbxx", true, true, "pieces in order"},
        {"*a*b*", "xxbxxaxx", false, false, "pieces out of order"},
        {"a*a", "a", false, false, "the first and last piece do not overlap"},
        {"a*a", "aa", true, true, "first and last piece side by side"},
        {"*ab", "aab", true, true, "the suffix after a false start"},
        {"*ab*ab", "abab", true, true, "a middle piece that could also be the last"},
        {"*ab*ab", "ab", false, false, "one place for two pieces"},
        {"*.so*", "libc.so.6", true, true, "a piece in the middle"},
        {"s*.dat", "S1.DAT", false, true, "prefix and suffix with case"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.why) + ": \"" + c.pattern + "\" against \"" + c.name + "\"");
        for (const Wildcard::ELetterCase letterCase :
             {Wildcard::E_MATCH_CASE, Wildcard::E_IGNORE_CASE})
        {
            const bool expected =
                letterCase == Wildcard::E_IGNORE_CASE ? c.ignoreCase : c.matchCase;
            EXPECT_EQ(Wildcard(c.pattern, letterCase).matches(c.name), expected) << letterCase;
            EXPECT_EQ(byRegex(c.pattern, c.name, letterCase), expected) << "regex " << letterCase;
        }
    }
}

TEST(Wildcard, EveryShortPatternAgreesWithTheRegularExpression)
{
    // Every pattern of up to three of these against every name of up to
    // three of those: stars and question marks in every position, letters
    // of both cases, a dot, a backslash and the bytes of "é".
    const std::string patternBytes = "aA?*.\\\xC3";
    const std::string nameBytes = "aA.\\\xC3\xA9";
    const auto all = [](const std::string& alphabet, std::size_t longest)
    {
        std::vector<std::string> out{""};
        for (std::size_t from = 0, length = 0; length < longest; ++length)
        {
            const std::size_t to = out.size();
            for (std::size_t i = from; i < to; ++i)
                for (const char c : alphabet) out.push_back(out[i] + c);
            from = to;
        }
        return out;
    };
    const std::vector<std::string> names = all(nameBytes, 3);
    for (const std::string& pattern : all(patternBytes, 3))
    {
        for (const Wildcard::ELetterCase letterCase :
             {Wildcard::E_MATCH_CASE, Wildcard::E_IGNORE_CASE})
        {
            const RegularExpression::CompilationOptions options =
                letterCase == Wildcard::E_IGNORE_CASE ? RegularExpression::E_CASE_INSENSITIVE
                                                      : RegularExpression::E_EXTENDED;
            const RegularExpression re(
                RegularExpression::convertWin32WildcardExpression(String(pattern), options),
                options);
            const Wildcard wildcard(String(pattern), letterCase);
            for (const std::string& name : names)
            {
                ASSERT_EQ(wildcard.matches(name), !re.matching_substring(String(name)).empty())
                    << "\"" << pattern << "\" against \"" << name << "\", case " << letterCase;
            }
        }
    }
}

TEST(Wildcard, APatternWithANulByteIsRefused)
{
    // The engine read the converted pattern up to the NUL: "a\0.exe" took
    // every name that starts with "a". The matcher refuses it instead.
    EXPECT_THROW(Wildcard(String(std::string("a\0.exe", 6)), Wildcard::E_MATCH_CASE),
                 TOVIKNS2::WildcardException);
}
}  // namespace
