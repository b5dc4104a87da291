/*
 * Holds one compiled POSIX expression and runs searches with it. replace() is the one place that
 * compiles: the constructors and the assignment go through it, and it leaves either a ready
 * expression or none, in which case searches find nothing. Searches for a single match use
 * execOne, which asks the engine for the whole match only; all_matches calls the engine itself to
 * get the subexpressions as well. Positions are byte offsets with an exclusive end, and the
 * substring methods cut the text at them. The methods taking several lines apply the single-text
 * search to each line.
 */
#include "text/RegularExpression.h"

#include <algorithm>
#include <vector>

#include "base/Format.h"

namespace TOVIKNS2
{
BASE_DEFINE_EXCEPTION(RegularExpression);

namespace
{
// The most slots all_matches() hands the engine: the whole match and up to
// 102,399 subexpressions.
const size_t MAX_MATCH_SLOTS = 102400;

int compileFlags(RegularExpression::CompilationOptions options)
{
    int flags = 0;
    if (!(options & RegularExpression::E_BASIC))
    {
        flags |= REG_EXTENDED;
    }
    if (options & RegularExpression::E_CASE_INSENSITIVE)
    {
        flags |= REG_ICASE;
    }
    if (options & RegularExpression::E_NO_NEWLINE)
    {
        // With REG_NEWLINE, "." and negated lists do not match a line feed, and "^" and "$" also
        // match next to one.
        flags |= REG_NEWLINE;
    }
    return flags;
}

// Describes the options in the error text of replace(), for example "basic|case insensitive".
String optionsLabel(RegularExpression::CompilationOptions options)
{
    String label = (options & RegularExpression::E_BASIC) ? "basic" : "extended";
    if (options & RegularExpression::E_CASE_INSENSITIVE)
    {
        label += "|case insensitive";
    }
    if (options & RegularExpression::E_NO_NEWLINE)
    {
        label += "|no newline";
    }
    return label;
}

// The end is exclusive, so the pair (2, 5) cuts three bytes from index 2. The pairs must come from
// a search of this same text.
StringArray cutOut(const String& text, const RegularExpression::MatchArray& pairs)
{
    StringArray texts;
    for (const RegularExpression::MatchPosition& pair : pairs)
    {
        texts.push_back(text.substring(pair.first, pair.second - pair.first));
    }
    return texts;
}
}  // namespace

// Only for a regex_t that compiled. regfree comes first because it reads the object to find the
// engine's memory; delete then frees the object itself.
void RegularExpression::Releaser::operator()(regex_t* compiled) const
{
    regfree(compiled);
    delete compiled;
}

RegularExpression::RegularExpression(const char* pattern, CompilationOptions options)
{
    // A null pattern leaves the object without an expression, and its searches then report no
    // match.
    if (pattern)
    {
        replace(String(pattern), options);
    }
}

RegularExpression::RegularExpression(const String& pattern, CompilationOptions options)
{
    replace(pattern, options);
}

// A regex_t points to memory of the engine, and a plain copy of it would be freed twice. The copy
// therefore compiles the pattern anew, which costs time and can throw.
RegularExpression::RegularExpression(const RegularExpression& other)
{
    replace(other.m_pattern, other.m_options);
}

RegularExpression& RegularExpression::operator=(const RegularExpression& other)
{
    if (this != &other)
    {
        replace(other.m_pattern, other.m_options);
    }
    return *this;
}

RegularExpression::~RegularExpression() = default;

// The old expression is dropped before the new one compiles. After a throw an existing object
// holds the new pattern and options but no expression, so it finds nothing until a later replace()
// succeeds.
void RegularExpression::replace(const String& pattern, CompilationOptions options)
{
    m_pattern = pattern;
    m_options = options;
    m_compiled.reset();

    // A failed regcomp has released what it allocated: the regex_t itself is
    // freed here without regfree.
    std::unique_ptr<regex_t> fresh(new regex_t{});
    int rc = regcomp(fresh.get(), m_pattern.c_str(), compileFlags(options));
    if (rc == 0)
    {
        // Ownership moves only after success, to the pointer whose deleter calls regfree.
        m_compiled.reset(fresh.release());
        return;
    }
    char message[1024];
    // Has to run while the regex_t still exists; a longer description is cut to fit the buffer.
    regerror(rc, fresh.get(), message, sizeof(message));
    fresh.reset();
    BASE_THROW(
        RegularExpressionException,
        base::Format("Error creating regular expression: %1  The faulty expression (%2) is: \"%3\"",
                     message, optionsLabel(options), m_pattern)
            .c_str());
}

// Fills slot only when it returns true, so callers must not read it otherwise. The engine reads up
// to the first NUL, and text must not be null once an expression is compiled.
bool RegularExpression::execOne(const char* text, int flags, regmatch_t& slot) const
{
    if (!m_compiled)
    {
        return false;
    }
    return regexec(m_compiled.get(), text, 1, &slot, flags) == 0 && slot.rm_so >= 0;
}

bool RegularExpression::matches(const String& text) const
{
    regmatch_t slot;
    return execOne(text.c_str(), 0, slot);
}

String RegularExpression::matching_substring(const String& text) const
{
    regmatch_t slot;
    if (!execOne(text.c_str(), 0, slot))
    {
        return String();
    }
    return text.substring(slot.rm_so, slot.rm_eo - slot.rm_so);
}

// Returns NO_MATCH in both places when nothing is found, which keeps that case apart from an empty
// match at (0, 0).
RegularExpression::MatchPosition RegularExpression::first_match(const char* text) const
{
    regmatch_t slot;
    if (!execOne(text, 0, slot))
    {
        return MatchPosition(NO_MATCH, NO_MATCH);
    }
    return MatchPosition(UInt64(slot.rm_so), UInt64(slot.rm_eo));
}

RegularExpression::MatchArray RegularExpression::all_matches(const String& text) const
{
    MatchArray result;
    if (!m_compiled)
    {
        return result;
    }
    // The engine fills no more than the whole match and the expression's own
    // subexpressions, so that many slots give the same result as the full
    // table without clearing 800 KB on every call.
    size_t slotCount = std::min(MAX_MATCH_SLOTS, m_compiled->re_nsub + 1);
    std::vector<regmatch_t> slots(slotCount);
    if (regexec(m_compiled.get(), text.c_str(), slotCount, slots.data(), 0) != 0)
    {
        return result;
    }
    for (const regmatch_t& slot : slots)
    {
        // Stops at the first group that took no part, so index i in the result is always group i.
        // "(a)(b)?(c)" on "ac" gives (0,2) and (0,1); group 3 comes after the unused group 2 and
        // is left out.
        if (slot.rm_so < 0)
        {
            break;
        }
        result.push_back(MatchPosition(UInt64(slot.rm_so), UInt64(slot.rm_eo)));
    }
    return result;
}

// Walks the text from match to match without overlap. "x*" on "axb" gives (0,0), then (1,2); the
// empty match at 2 is skipped because the previous match ended there.
RegularExpression::MatchArray RegularExpression::all_unique_matches(const String& text) const
{
    MatchArray result;
    const UInt64 length = text.length();
    if (!m_compiled || length == 0)
    {
        return result;
    }
    const char* begin = text.c_str();
    UInt64 offset = 0;
    bool matchedBefore = false;
    UInt64 previousEnd = 0;
    while (offset < length)
    {
        regmatch_t slot;
        // REG_NOTBOL is passed on every round, the first included, so the search position itself
        // does not count as the beginning of a line for "^".
        if (!execOne(begin + offset, REG_NOTBOL, slot))
        {
            break;
        }
        // The slot counts from the search position: a match at 1 to 2 found from offset 3 lies at
        // 4 to 5 in the text.
        UInt64 start = offset + UInt64(slot.rm_so);
        UInt64 end = offset + UInt64(slot.rm_eo);
        if (start == end)
        {
            // An empty match would leave the offset where it is: report it
            // unless it sits where the previous match ended, then move one
            // character on.
            if (!(matchedBefore && start == previousEnd))
            {
                result.push_back(MatchPosition(start, end));
                matchedBefore = true;
                previousEnd = end;
            }
            offset = end + 1;
            continue;
        }
        result.push_back(MatchPosition(start, end));
        matchedBefore = true;
        previousEnd = end;
        offset = end;
    }
    return result;
}

StringArray RegularExpression::all_matching_substrings(const String& text) const
{
    return cutOut(text, all_matches(text));
}

StringArray RegularExpression::all_unique_matching_substrings(const String& text) const
{
    return cutOut(text, all_unique_matches(text));
}

// Keeps a line only when its matched part is not empty. "x*" matches "abc" with an empty part, so
// that line is missing here although find_matching_line_numbers reports it.
StringArray RegularExpression::all_matching_lines(const StringArray& lines) const
{
    StringArray result;
    for (const String& line : lines)
    {
        if (!matching_substring(line).empty())
        {
            result.push_back(line);
        }
    }
    return result;
}

StringArray RegularExpression::non_matching_lines(const StringArray& lines) const
{
    StringArray result;
    // Without this check execOne would fail for each line, and all of them would be returned as
    // non-matching.
    if (!m_compiled)
    {
        return result;
    }
    for (const String& line : lines)
    {
        regmatch_t slot;
        if (!execOne(line.c_str(), 0, slot))
        {
            result.push_back(line);
        }
    }
    return result;
}

// The numbers are indexes into lines and start at 0.
Array<UInt64> RegularExpression::find_matching_line_numbers(const StringArray& lines) const
{
    Array<UInt64> result;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (matches(lines[i]))
        {
            result.push_back(i);
        }
    }
    return result;
}

// Gives one element per line, empty where nothing matched, so the indexes of result and input
// agree.
StringArray RegularExpression::matching_substring(const StringArray& lines) const
{
    StringArray result;
    for (const String& line : lines)
    {
        result.push_back(matching_substring(line));
    }
    return result;
}

// The first line that matches decides, even when its matched part is empty; an empty result
// therefore does not prove that no line matched.
String RegularExpression::first_matching_substring(const StringArray& lines) const
{
    for (const String& line : lines)
    {
        regmatch_t slot;
        if (execOne(line.c_str(), 0, slot))
        {
            return line.substring(slot.rm_so, slot.rm_eo - slot.rm_so);
        }
    }
    return String();
}

// Gives one entry per line, an empty one for a line without a match, so the entries stay aligned
// with the input.
Array<StringArray> RegularExpression::all_matching_substrings(const StringArray& lines) const
{
    Array<StringArray> result;
    for (const String& line : lines)
    {
        result.push_back(all_matching_substrings(line));
    }
    return result;
}

Array<StringArray> RegularExpression::all_unique_matching_substrings(const StringArray& lines) const
{
    Array<StringArray> result;
    for (const String& line : lines)
    {
        result.push_back(all_unique_matching_substrings(line));
    }
    return result;
}

// In extended syntax "a.b*" becomes "a\.b\*". With E_BASIC only backslashes are doubled and the
// other characters are copied.
String RegularExpression::escapeRegexSpecialCharacters(const String& text,
                                                       CompilationOptions options)
{
    static const char SPECIAL[] = "$()*+,.?[]^{|}";
    const bool basic = options & E_BASIC;
    String result;
    for (char c : std::string_view(text.c_str(), text.length()))
    {
        if (c == '\\')
        {
            result += "\\\\";
            continue;
        }
        // sizeof counts the closing NUL of the array, and the 1 taken off keeps it out of the
        // search.
        if (!basic && c != '\0' && std::char_traits<char>::find(SPECIAL, sizeof(SPECIAL) - 1, c))
        {
            result += '\\';
        }
        result += c;
    }
    return result;
}

// Anchors the pattern at both ends so that it covers the whole text: in extended syntax "*.txt"
// becomes "^.*\.txt$".
String RegularExpression::convertWin32WildcardExpression(const String& wildcard,
                                                         CompilationOptions options)
{
    static const char SPECIAL[] = "$()+,.[]^{|}";
    const bool basic = options & E_BASIC;
    String result = "^";
    for (char c : std::string_view(wildcard.c_str(), wildcard.length()))
    {
        if (c == '*')
        {
            result += ".*";
        }
        else if (c == '?')
        {
            result += '.';
        }
        else if (c == '\\')
        {
            // A backslash is an ordinary character here, unlike in wild2re, where it protects the
            // next one: "a\*" becomes "^a\\.*$", and the star remains a wildcard.
            result += "\\\\";
        }
        else
        {
            if (!basic && c != '\0' &&
                std::char_traits<char>::find(SPECIAL, sizeof(SPECIAL) - 1, c))
            {
                result += '\\';
            }
            result += c;
        }
    }
    result += '$';
    return result;
}

bool regex_matches(const RegularExpression& re, const String& text) { return re.matches(text); }

}  // namespace TOVIKNS2
