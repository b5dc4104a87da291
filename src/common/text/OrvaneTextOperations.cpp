/*
 * Supplies small text helpers: cutting at markers, quoting and tokenizing, padding, replacing,
 * reading values from environment blocks, copying streams and building command lines. The marker
 * functions come in overloads for a character, a C string and a String, which all reduce to string
 * views handled by three shared helpers. CommandLine::flatten builds its line by passing each
 * argument through escapeArgument. The functions keep no state between calls; the logging ones
 * share only the lazily built component name.
 */
#include "text/OrvaneTextOperations.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>
#include <string_view>

#include "base/AsciiText.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "text/RegularExpression.h"
#include "tovikcommon/KovoLibraryException.h"

namespace TOVIKNS2
{
namespace TextOperations
{
base::LazyGlobal<String, const char*> COMPONENT_NAME =
    BASE_LAZY_GLOBAL_INIT("tovik.common.TextOperations");
}  // namespace TextOperations

namespace
{
// Size in bytes of the stack buffer that both stream functions read through.
const size_t CHUNK = 2048;

// An empty result means either that the marker is absent or that nothing follows it. An empty
// marker is found at 0 and returns the whole text.
String after(const String& text, std::string_view marker)
{
    size_t pos = text.view().find(marker);
    return pos == std::string_view::npos ? String() : text.substring(pos + marker.size());
}

// Cuts at the first occurrence: "a=b=c" with "=" gives "a", where after gives "b=c" and afterLast
// gives "c".
String before(const String& text, std::string_view marker)
{
    size_t pos = text.view().find(marker);
    return pos == std::string_view::npos ? String() : text.substring(0, pos);
}

String afterLast(const String& text, std::string_view marker)
{
    size_t pos = text.view().rfind(marker);
    return pos == std::string_view::npos ? String() : text.substring(pos + marker.size());
}

// Building a string_view from a null pointer is undefined, so null becomes an empty view and
// behaves like an empty marker.
std::string_view viewOf(const char* text)
{
    return text ? std::string_view(text) : std::string_view();
}

// Index of the first character of text that occurs in set; -1 when either is
// null or empty or no character occurs.
int indexOfSet(const char* text, const char* set)
{
    if (!text || !set || !*text || !*set)
    {
        return -1;
    }
    // strcspn returns the length of text when no character of set occurs, so pos then lands on the
    // terminator and the result is -1.
    size_t pos = std::strcspn(text, set);
    return text[pos] ? int(pos) : -1;
}
}  // namespace

String substringAfter(const String& text, char marker)
{
    // The view covers exactly one character and needs no terminator; it points at the parameter,
    // which lives until the call returns.
    return after(text, std::string_view(&marker, 1));
}
String substringAfter(const String& text, const char* marker)
{
    return after(text, viewOf(marker));
}
String substringAfter(const String& text, const String& marker)
{
    return after(text, marker.view());
}

String substringBefore(const String& text, char marker)
{
    return before(text, std::string_view(&marker, 1));
}
String substringBefore(const String& text, const char* marker)
{
    return before(text, viewOf(marker));
}
String substringBefore(const String& text, const String& marker)
{
    return before(text, marker.view());
}

String substringAfterLast(const String& text, char marker)
{
    return afterLast(text, std::string_view(&marker, 1));
}
String substringAfterLast(const String& text, const String& marker)
{
    return afterLast(text, marker.view());
}
String substringAfterLast(const String& text, const char* marker)
{
    return afterLast(text, viewOf(marker));
}

bool is_substring(const String& needle, const String& haystack)
{
    return haystack.indexOf(needle) != String::npos;
}

bool is_substring_ignorecase(const String& needle, const String& haystack)
{
    std::string_view n = needle.view();
    std::string_view h = haystack.view();
    if (n.size() > h.size())
    {
        return false;
    }
    // Compares a window of the needle's size at each start that still fits: needle length 3 in
    // haystack length 5 gives starts 0 to 2. An empty needle matches at once.
    for (size_t i = 0; i + n.size() <= h.size(); ++i)
    {
        if (base::equalsIgnoreCase(h.substr(i, n.size()), n))
        {
            return true;
        }
    }
    return false;
}

// The pattern is compiled as an extended expression on every call, and one that does not compile
// throws.
bool is_regex_match(const String& pattern, const String& text)
{
    return RegularExpression(pattern, RegularExpression::E_EXTENDED).matches(text);
}

size_t non_matching_index(const String& a, const String& b)
{
    size_t shorter = std::min(a.length(), b.length());
    size_t i = 0;
    while (i < shorter && a.view()[i] == b.view()[i])
    {
        ++i;
    }
    // i reaches the longer length only when both texts are equal, which gives npos. "abc" and
    // "abd" give 2, and so do "ab" and "abc", where the shorter text simply ends.
    return i == std::max(a.length(), b.length()) ? String::npos : i;
}

String remove_quotes(const String& text)
{
    if (text.empty() || !text.startsWith('"') || !text.endsWith('"'))
    {
        return text;
    }
    // A lone quote both starts and ends the text; without this case length() - 2 would wrap around
    // to a huge count.
    if (text.length() == 1)
    {
        return String();
    }
    return text.substring(1, text.length() - 2);
}

// Keeps the first separator of each run and drops the rest, so "a//b///" becomes "a/b/".
String removeRedundantSeparators(const String& text, char separator)
{
    std::string out;
    bool previousWasSeparator = false;
    for (char c : text.view())
    {
        if (c == separator && previousWasSeparator)
        {
            continue;
        }
        previousWasSeparator = c == separator;
        out += c;
    }
    return String(std::move(out));
}

// end is written only on success, as the index of the closing quote: x "ab" searched from 0
// returns ab and sets end to 5. Continue from end + 1 to find the next string. A backslash does
// not escape a quote here, unlike in quoted_string_tokenization.
String find_first_quoted_string(const String& text, size_t& end, size_t start)
{
    std::string_view t = text.view();
    if (start >= t.size())
    {
        return String();
    }
    size_t open = t.find('"', start);
    if (open == std::string_view::npos || open + 1 >= t.size())
    {
        return String();
    }
    size_t close = t.find('"', open + 1);
    if (close == std::string_view::npos)
    {
        return String();
    }
    end = close;
    return String(t.substr(open + 1, close - open - 1));
}

// Splits at any character of delimiters outside quotes, and the quotes stay in the token: a "b c"
// d split at spaces gives a, "b c" and d.
StringArray quoted_string_tokenization(const String& text, const char* delimiters)
{
    StringArray tokens;
    if (text.empty())
    {
        return tokens;
    }
    if (!delimiters || !*delimiters)
    {
        tokens.push_back(text);
        return tokens;
    }
    std::string_view t = text.view();
    std::string_view delims(delimiters);
    size_t tokenStart = 0;
    size_t i = 0;
    while (i < t.size())
    {
        char c = t[i];
        if (c == '"' && i + 1 < t.size())
        {
            size_t close = t.find('"', i + 1);
            // A quote preceded by a backslash does not close the section, so the search goes on to
            // the next one.
            while (close != std::string_view::npos && t[close - 1] == '\\')
            {
                size_t next = t.find('"', close + 1);
                if (next == std::string_view::npos)
                {
                    break;  // resume after the last escaped quote
                }
                close = next;
            }
            // With no later quote at all, the opening quote counts as an ordinary character and
            // delimiters after it split as usual.
            if (close != std::string_view::npos)
            {
                i = close + 1;
                continue;
            }
        }
        if (delims.find(c) != std::string_view::npos)
        {
            // Skips empty tokens, so leading delimiters and runs of them add nothing.
            if (i > tokenStart)
            {
                tokens.push_back(String(t.substr(tokenStart, i - tokenStart)));
            }
            tokenStart = i + 1;
        }
        ++i;
    }
    if (tokenStart < t.size())
    {
        tokens.push_back(String(t.substr(tokenStart)));
    }
    return tokens;
}

StringArray remove_empty_strings(const StringArray& items)
{
    StringArray result;
    for (const String& item : items)
    {
        if (!item.empty())
        {
            result.push_back(item);
        }
    }
    return result;
}

// Empty items still get their separators: "a", "" and "b" joined with "," give "a,,b".
String untokenize(const StringArray& items, const String& separator)
{
    String result;
    for (size_t i = 0; i < items.size(); ++i)
    {
        if (i != 0)
        {
            result += separator;
        }
        result += items[i];
    }
    return result;
}

// Selects items that contain text anywhere, not just equal ones: "ab" also selects "cab".
StringArray find_exact_matches(const String& text, const StringArray& items)
{
    StringArray result;
    for (const String& item : items)
    {
        if (item.indexOf(text) != String::npos)
        {
            result.push_back(item);
        }
    }
    return result;
}

// Pads on the left, so "7" at width 3 with '0' gives "007". Text already at or over the width is
// returned whole, never cut; the two functions below do the same.
String rightText(const String& text, size_t width, char fill)
{
    if (text.length() >= width)
    {
        return text;
    }
    return String(std::string(width - text.length(), fill)) + text;
}

String leftText(const String& text, size_t width, char fill)
{
    if (text.length() >= width)
    {
        return text;
    }
    return text + String(std::string(width - text.length(), fill));
}

String centerText(const String& text, size_t width, char fill)
{
    if (text.length() >= width)
    {
        return text;
    }
    size_t extra = width - text.length();
    // An odd remainder puts the extra fill character on the right: "ab" at width 5 with '*' gives
    // "*ab**".
    size_t before = extra / 2;
    return String(std::string(before, fill)) + text + String(std::string(extra - before, fill));
}

String search_replace(const String& text, const String& search, const String& replacement)
{
    base::Logger logger(TextOperations::COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, base::Format("search_replace: Replacing '%1' with '%2' in '%3' .",
                                        search, replacement, text));
    std::string_view t = text.view();
    std::string result;
    size_t p = 0;
    while (p < t.size())
    {
        size_t found = t.find(search.view(), p);
        if (found == std::string_view::npos)
        {
            break;
        }
        // An empty search string is found at every position without moving p forward, so the loop
        // would never end without this return.
        if (search.empty())
        {
            BASE_LOG_DEBUG(logger, "search_replace: search string empty, exiting.");
            return text;
        }
        result.append(t.substr(p, found - p));
        result.append(replacement.view());
        // Scanning resumes after the match in the original text, so replacements are not searched
        // again and matches do not overlap: replacing "aa" with "b" in "aaa" gives "ba".
        p = found + search.length();
    }
    if (p < t.size())
    {
        result.append(t.substr(p));
    }
    String r(std::move(result));
    BASE_LOG_DEBUG(logger, base::Format("search_replace: Transformed '%1' to '%2'", text, r));
    return r;
}

// Finds the name with its separator and copies what follows up to the next NUL or the end of the
// block. value keeps its old contents when the key is not found or when the block ends right after
// it, so a caller can preset a default.
void extractEnv(const std::vector<char>& block, const char* name, std::vector<char>& value,
                char separator)
{
    std::string key = name ? name : "";
    key += separator;
    auto found = std::search(block.begin(), block.end(), key.begin(), key.end());
    if (found == block.end())
    {
        return;
    }
    auto valueStart = found + std::ptrdiff_t(key.size());
    if (valueStart == block.end())
    {
        return;
    }
    auto valueEnd = std::find(valueStart, block.end(), '\0');
    value.assign(valueStart, valueEnd);
}

void extractEnv(const String& block, const char* name, String& value, char separator)
{
    std::vector<char> bytes(block.c_str(), block.c_str() + block.length());
    // The old value is copied in first, because the vector version leaves it alone when nothing is
    // found and the result is written back either way.
    std::vector<char> result(value.c_str(), value.c_str() + value.length());
    extractEnv(bytes, name, result, separator);
    value = String(result.data(), result.size());
}

void extractPath(const std::vector<char>& block, std::vector<char>& value)
{
    extractEnv(block, "PATH", value, '=');
}

// A limit with all bits set means no limit. Otherwise remaining shrinks by what was really read:
// limit 3000 asks for 2048 bytes and then 952.
std::vector<char> read_from_stream(std::istream& stream, size_t limit)
{
    std::vector<char> result;
    char buffer[CHUNK];
    const bool unlimited = limit == ~size_t(0);
    size_t remaining = limit;
    while ((unlimited || remaining > 0) && stream.good())
    {
        size_t want = unlimited ? CHUNK : std::min(CHUNK, remaining);
        stream.read(buffer, std::streamsize(want));
        // A read cut short by the end of the stream still delivers bytes, so gcount is used and
        // not want; the stream is then no longer good and the loop stops.
        size_t got = size_t(stream.gcount());
        result.insert(result.end(), buffer, buffer + got);
        if (!unlimited)
        {
            remaining -= got;
        }
    }
    return result;
}

size_t copy_stream(std::ostream& dest, std::istream& source)
{
    base::Logger logger(TextOperations::COMPONENT_NAME);
    BASE_LOG_DEBUG3(logger, "Copy Stream: Copy from source to dest.");
    char buffer[CHUNK];
    size_t total = 0;
    while (dest.good() && source.good())
    {
        BASE_LOG_DEBUG3(
            logger,
            base::Format("Copy Stream: Attempting to read %1 bytes from source stream.", CHUNK));
        source.read(buffer, std::streamsize(CHUNK));
        size_t got = size_t(source.gcount());
        BASE_LOG_DEBUG3(
            logger, base::Format("Copy Stream: Actually read %1 bytes from source stream.", got));
        dest.write(buffer, std::streamsize(got));
        BASE_LOG_DEBUG3(
            logger, base::Format("Copy Stream: Attempted to write %1 bytes to dest stream.", got));
        // Adds the bytes read and passed to write. A failed write shows in the state of dest,
        // which ends the loop, so check dest as well as the total.
        total += got;
    }
    BASE_LOG_DEBUG3(
        logger,
        base::Format("Copy Stream: Copied a total of %1 bytes from source to dest.", total));
    return total;
}

// Adds quotes only when the argument contains whitespace or a quote, and puts a backslash before
// each inner quote: a "b" becomes "a \"b\"".
String CommandLine::escapeArgument(const String& argument)
{
    if (indexOfSet(argument.c_str(), " \t\n\r\v\"") < 0)
    {
        return argument;
    }
    std::string out = "\"";
    for (char c : argument.view())
    {
        if (c == '"')
        {
            out += '\\';
        }
        out += c;
    }
    out += '"';
    return String(std::move(out));
}

String CommandLine::flatten(const StringArray& arguments)
{
    String line;
    for (const String& argument : arguments)
    {
        if (!line.empty())
        {
            line += ' ';
        }
        line += escapeArgument(argument);
    }
    return line;
}

StringArray CommandLine::unflatten(const String&)
{
    BASE_THROW(KovoLibraryException, "Not implemented: unflatten");
}

String CommandLine::unescapeArgument(const String&)
{
    BASE_THROW(KovoLibraryException, "Not implemented: unescapeArgument");
}

}  // namespace TOVIKNS2
