// OrvaneTextOperations.h - the small text jobs every deliverable repeats, and
// the text header templates.
//
// Provides, in TOVIKNS2:
// - markers and containment: substringAfter/Before/AfterLast, is_substring,
//   is_substring_ignorecase, is_regex_match (equals_ignorecase comes with
//   tovikcommon/HostInfo.h),
//   non_matching_index;
// - quotes, separators and tokens: remove_quotes, removeRedundantSeparators,
//   find_first_quoted_string, quoted_string_tokenization,
//   remove_empty_strings, untokenize, find_exact_matches;
// - alignment (rightText, leftText, centerText), search_replace, environment
//   blocks (extractEnv, extractPath), streams (read_from_stream, copy_stream)
//   and CommandLine;
// - the log category TextOperations::COMPONENT_NAME
//   ("tovik.common.TextOperations"), under which these functions and the
//   templates of text/TextConversions.h log, also where the templates are
//   compiled into another library;
// - through the includes at the end: the conversions and templates
//   (text/TextConversions.h) and the character encodings
//   (text/TextEncodings.h).
//
//   StringArray words = TOVIKNS2::quoted_string_tokenization("a \"b c\" d", " ");
//   // {"a", "\"b c\"", "d"}
//
// Errors: nothing here throws on any text (absent markers, empty texts,
// unbalanced quotes and missing variables give the empty or unchanged results
// stated with each function), except is_regex_match (a pattern that does not
// compile: RegularExpressionException) and CommandLine::unflatten /
// unescapeArgument (always KovoLibraryException). Streams in a bad state end
// the stream loops.
//
// Threads: every function is reentrant; the only shared object is the log
// category, built once under its own lock. Positions and lengths count bytes;
// "not found" is String::npos.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <vector>

#include "base/LazyGlobal.h"
#include "base/String.h"
#include "text/Export.h"
// equals_ignorecase (whole texts equal ignoring ASCII case) is the common
// library's, declared there once for every caller.
#include "tovikcommon/HostInfo.h"

namespace TOVIKNS2
{
using base::String;
using base::StringArray;

namespace TextOperations
{
// The log category of the text operations and of the header templates.
TEXT_API extern base::LazyGlobal<String, const char*> COMPONENT_NAME;
}  // namespace TextOperations

// substringAfter: the part after the first occurrence of the marker; empty
// when it does not occur.
TEXT_API String substringAfter(const String& text, char marker);
TEXT_API String substringAfter(const String& text, const char* marker);
TEXT_API String substringAfter(const String& text, const String& marker);
// substringBefore: the part before the first occurrence; empty (not the whole
// text) when the marker does not occur.
TEXT_API String substringBefore(const String& text, char marker);
TEXT_API String substringBefore(const String& text, const char* marker);
TEXT_API String substringBefore(const String& text, const String& marker);
// substringAfterLast: the part after the last occurrence; empty when absent.
TEXT_API String substringAfterLast(const String& text, char marker);
TEXT_API String substringAfterLast(const String& text, const String& marker);
TEXT_API String substringAfterLast(const String& text, const char* marker);

// is_substring: needle occurs in haystack (case-sensitive); an empty needle
// always does.
[[nodiscard]] TEXT_API bool is_substring(const String& needle, const String& haystack);
// is_substring_ignorecase: some stretch of haystack equals needle ignoring
// ASCII case; an empty needle is found in every haystack.
[[nodiscard]] TEXT_API bool is_substring_ignorecase(const String& needle, const String& haystack);
// is_regex_match: the extended, case-sensitive pattern matches anywhere in the
// text. Throws RegularExpressionException for a pattern that does not compile.
[[nodiscard]] TEXT_API bool is_regex_match(const String& pattern, const String& text);
// non_matching_index: the first index where the texts differ (the shorter
// length when one is a prefix of the other); String::npos when equal.
TEXT_API std::size_t non_matching_index(const String& a, const String& b);

// remove_quotes: the text without one enclosing pair of double quotes; a text
// that does not both start and end with one comes back unchanged; a lone
// double quote gives an empty text.
TEXT_API String remove_quotes(const String& text);
// removeRedundantSeparators: every run of the separator collapsed to one.
TEXT_API String removeRedundantSeparators(const String& text, char separator);
// find_first_quoted_string: the text strictly between the first double quote
// at or after start and the next one, with end set to the closing quote's
// index. Empty, end untouched, when start >= length or there is no such pair.
// A backslash does not protect a quote.
TEXT_API String find_first_quoted_string(const String& text, std::size_t& end,
                                         std::size_t start = 0);
// quoted_string_tokenization: the non-empty tokens of text split at any byte
// of delimiters; a double-quoted stretch (a quote preceded by a backslash does
// not close it) is never split and keeps its quotes and backslashes. A quote
// with no later quote is an ordinary character. An empty text gives {}; a null
// or empty delimiter set gives the whole text as the only token.
TEXT_API StringArray quoted_string_tokenization(const String& text, const char* delimiters);
TEXT_API StringArray remove_empty_strings(const StringArray& items);
// untokenize: the elements joined with the separator between neighbours (also
// around empty elements); {} gives an empty text.
TEXT_API String untokenize(const StringArray& items, const String& separator);
// find_exact_matches: the elements that contain text (containment), in order.
TEXT_API StringArray find_exact_matches(const String& text, const StringArray& items);

// Alignment: a text shorter than width is filled with fill up to width
// (right-aligned: fill before; left: after; centred: half before, the odd one
// after). A longer text is returned unchanged, never cut.
TEXT_API String rightText(const String& text, std::size_t width, char fill);
TEXT_API String leftText(const String& text, std::size_t width, char fill);
TEXT_API String centerText(const String& text, std::size_t width, char fill);

// search_replace: every occurrence of search replaced, scanning on after each
// replacement (a replacement holding the search text does not loop). An empty
// search text returns the text unchanged. Logs at debug level.
TEXT_API String search_replace(const String& text, const String& search, const String& replacement);

// extractEnv: in a block of NUL-ended entries "name<sep>value", the value of
// the first place where "name<sep>" occurs (also inside a longer name, as in
// MANPATH for PATH), up to the next NUL or the end of the block. value is left
// unchanged when the key does not occur or ends the block.
TEXT_API void extractEnv(const std::vector<char>& block, const char* name, std::vector<char>& value,
                         char separator);
TEXT_API void extractEnv(const String& block, const char* name, String& value, char separator);
// extractPath: extractEnv with the name "PATH" and the separator '='.
TEXT_API void extractPath(const std::vector<char>& block, std::vector<char>& value);

// read_from_stream: every byte of the stream up to limit (all ones: no limit),
// read in chunks of 2048 while the stream is good.
TEXT_API std::vector<char> read_from_stream(std::istream& stream,
                                            std::size_t limit = ~std::size_t(0));
// copy_stream: copies source to dest in chunks of 2048 while both are good;
// returns the bytes read from source (counted also when a write failed).
// Logs at debug3 level.
TEXT_API std::size_t copy_stream(std::ostream& dest, std::istream& source);

// CommandLine: arguments to one command-line text.
class TEXT_API CommandLine
{
public:
    // escapeArgument: unchanged unless it holds a blank, tab, line feed,
    // carriage return, vertical tab or double quote; then double-quoted with
    // each inner double quote preceded by a backslash (backslashes are not
    // doubled).
    static String escapeArgument(const String& argument);
    // flatten: the escaped arguments separated by one blank; an empty argument
    // adds nothing of its own (at the start nothing, elsewhere its blank).
    static String flatten(const StringArray& arguments);
    // Not implemented: always throw KovoLibraryException.
    [[noreturn]] static StringArray unflatten(const String& commandLine);
    [[noreturn]] static String unescapeArgument(const String& argument);
};

}  // namespace TOVIKNS2

#include "text/TextConversions.h"
#include "text/TextEncodings.h"
