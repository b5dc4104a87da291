// RegularExpression.h - the system's wrapper of POSIX regular expressions.
//
// Provides RegularExpression (a pattern, its options and the compiled
// expression), the free function regex_matches and RegularExpressionException.
// The engine is the C library's regcomp/regexec; this class only turns match
// slots into the result shapes the system uses.
//
//   TOVIKNS2::RegularExpression re("^([a-z]+)=(.*)$");
//   if (re.matches(line)) { StringArray parts = re.all_matching_substrings(line); }
//
// Errors: a pattern that does not compile throws RegularExpressionException
// (from the String constructor, the copy, the assignment and replace()). The
// match operations never throw and never log: "no match" is false, an empty
// text, the all-ones pair or an empty array.
//
// Edge cases, stated once:
// - An object built from a null character pointer holds no compiled
//   expression; every match operation then gives its "no match" result.
//   Copying such an object compiles the empty pattern with options 0.
// - A match of the empty string is a match: matches() is true,
//   matching_substring() is empty, first_match() is (p, p).
// - Texts are handed to the engine NUL-terminated: it sees a text up to its
//   first NUL byte. Offsets are byte offsets.
// - all_matches() reports the whole match and then the subexpressions up to
//   the first one that took no part in the match.
// - all_unique_matches() searches every piece with REG_NOTBOL, so "^" never
//   matches at the start of the text. After an empty match the scan moves one
//   character on, and an empty match right where the previous match ended is
//   not reported, so the scan always ends.
//
// Ownership and threads: the object owns its compiled expression and never
// shares it (a copy compiles again). Several threads may match with one object
// at once as long as nobody replaces or assigns it.
#pragma once

#include <regex.h>

#include <memory>
#include <utility>

#include "base/Array.h"
#include "base/Exception.h"
#include "base/String.h"
#include "base/Types.h"
#include "text/Export.h"

namespace TOVIKNS2
{
using base::Array;
using base::String;
using base::StringArray;
using base::UInt64;

// RegularExpressionException: a pattern of RegularExpression did not compile.
BASE_DECLARE_EXCEPTION(RegularExpression);

class TEXT_API RegularExpression
{
public:
    // Option bits, combined with "or"; 0 is extended syntax, case-sensitive,
    // newlines not special. Other bits are stored and ignored.
    enum ECompilationOptions
    {
        E_EXTENDED = 0,
        E_BASIC = 1,
        E_CASE_INSENSITIVE = 2,
        E_NO_NEWLINE = 4
    };
    typedef base::Int32 CompilationOptions;

    // (start, end) byte offsets of a match, end exclusive.
    typedef std::pair<UInt64, UInt64> MatchPosition;
    typedef Array<MatchPosition> MatchArray;

    // first_match() returns this pair when nothing matches.
    static constexpr UInt64 NO_MATCH = ~UInt64(0);

    // From a character pointer: a null pointer gives an object without a
    // compiled expression (the options are not stored). Otherwise as replace().
    explicit RegularExpression(const char* pattern, CompilationOptions options = E_EXTENDED);
    // Compiles the pattern (an empty pattern included); throws
    // RegularExpressionException when it does not compile.
    explicit RegularExpression(const String& pattern, CompilationOptions options = E_EXTENDED);
    // Compiles the source's pattern and options again.
    RegularExpression(const RegularExpression& other);
    RegularExpression& operator=(const RegularExpression& other);
    ~RegularExpression();

    // replace: stores the pattern and options, drops the compiled expression
    // and compiles the new one. Throws RegularExpressionException with
    // "Error creating regular expression: <engine text>  The faulty expression
    // (<options label>) is: \"<pattern>\""; the object then keeps the new
    // pattern and options and holds no compiled expression.
    void replace(const String& pattern, CompilationOptions options = E_EXTENDED);

    [[nodiscard]] bool isCompiled() const { return m_compiled != nullptr; }
    String pattern() const { return m_pattern; }
    CompilationOptions options() const { return m_options; }

    // --- one text ---
    [[nodiscard]] bool matches(const String& text) const;
    // The text of the leftmost match; empty when none (or when the match is empty).
    String matching_substring(const String& text) const;
    // (start, end) of the leftmost match; (NO_MATCH, NO_MATCH) when none.
    // REQUIRES: text is not null.
    MatchPosition first_match(const char* text) const;
    // The whole match, then each subexpression in the order of its opening
    // parenthesis, up to the first one that did not take part.
    MatchArray all_matches(const String& text) const;
    // Successive non-overlapping whole matches, as offsets into the text.
    MatchArray all_unique_matches(const String& text) const;
    StringArray all_matching_substrings(const String& text) const;
    StringArray all_unique_matching_substrings(const String& text) const;

    // --- arrays of lines (each element matched as one text) ---
    // Elements whose matching_substring is not empty.
    StringArray all_matching_lines(const StringArray& lines) const;
    // Elements on which the engine finds no match. Not the complement of
    // all_matching_lines: a line matched only by an empty string is in neither.
    StringArray non_matching_lines(const StringArray& lines) const;
    // Zero-based indexes of the matching elements, ascending.
    Array<UInt64> find_matching_line_numbers(const StringArray& lines) const;
    // One matching_substring per element (empty where none).
    StringArray matching_substring(const StringArray& lines) const;
    // The match in the first element that matches; empty when none does.
    String first_matching_substring(const StringArray& lines) const;
    Array<StringArray> all_matching_substrings(const StringArray& lines) const;
    Array<StringArray> all_unique_matching_substrings(const StringArray& lines) const;

    // A pattern that matches the text literally: a backslash is doubled, and
    // each of $()*+,.?[]^{|} gets a backslash unless E_BASIC is set.
    static String escapeRegexSpecialCharacters(const String& text,
                                               CompilationOptions options = E_EXTENDED);
    // An anchored pattern for a Windows file wildcard: "*" -> ".*", "?" -> ".",
    // a backslash doubled, each of $()+,.[]^{|} escaped unless E_BASIC is set.
    static String convertWin32WildcardExpression(const String& wildcard,
                                                 CompilationOptions options = E_EXTENDED);

private:
    struct Releaser
    {
        void operator()(regex_t* compiled) const;
    };
    // Runs the engine with one slot; false for no match or a negative start.
    bool execOne(const char* text, int flags, regmatch_t& slot) const;

    String m_pattern;
    CompilationOptions m_options = 0;
    std::unique_ptr<regex_t, Releaser> m_compiled;
};

// regex_matches: re.matches(text).
[[nodiscard]] TEXT_API bool regex_matches(const RegularExpression& re, const String& text);

}  // namespace TOVIKNS2
