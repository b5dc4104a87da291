/*
 * Edits text with one sed-like command, and edits strings or files with a ready expression.
 * realSed offers the command to parseSedSearch and then to parseSedDelete; the one that accepts it
 * fills a SedCommand, whose mode selects the worker that compiles the expressions, cuts the text
 * into lines and joins the result. The search parser rewrites the sed replacement into the percent
 * format that formatArray fills, so searchLine and sed build replacements the same way. Apart from
 * the logger and the two parser expressions, each built once and reused, nothing is kept between
 * calls.
 */
#include "text/OrvaneCommonRegex.h"

#include <string_view>

#include "base/BaseExceptions.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "text/detail/ArrayFormat.h"
#include "text/detail/FileRewrite.h"

namespace TOVIKNS2
{
namespace
{
const char* const COMPONENT = "tovik.common.regex";

enum SedOperationMode
{
    E_SEARCH = 0,
    E_SEARCH_GLOBAL = 1,
    E_DELETE = 2,
    E_DELETE_RANGE = 3
};

// Expressions stay uncompiled text here, because the caller's options are applied only when a
// worker compiles them. Check mode before using second, since its meaning depends on it.
struct SedCommand
{
    SedOperationMode mode = E_SEARCH;
    String first;   // expression text, or start expression of a range
    String second;  // replacement format, empty, or end expression of a range
};

// The local static is built at first use by one thread, so it does not depend on the order in
// which the statics of different files are initialised.
base::Logger& logger()
{
    static base::Logger theLogger(COMPONENT);
    return theLogger;
}

// LEVEL is pasted into the macro name, so it must be a bare word such as DEBUG3, not a variable.
#define SED_LOG(LEVEL, MSG) BASE_LOG_##LEVEL(logger(), String("regex: ") + (MSG))

// The class [^/]* cannot cross a slash, so "/a/,/b/d" fails here and is left for the range
// expression. Group 1 is the expression text.
const RegularExpression& deleteExpression()
{
    static const RegularExpression expr(String("^/([^/]*)/d$"), RegularExpression::E_EXTENDED);
    return expr;
}

const RegularExpression& deleteRangeExpression()
{
    static const RegularExpression expr(String("^/([^/]*)/,/([^/]*)/d$"),
                                        RegularExpression::E_EXTENDED);
    return expr;
}

// Each pair holds start and end offsets, so (2, 5) becomes substring(2, 3). The offsets fit only
// the string that was searched. Entry 0 is the whole match and later entries are subexpressions,
// the order that %0 to %9 rely on.
StringArray getAllSubstrings(const String& text, const RegularExpression::MatchArray& pairs)
{
    StringArray texts;
    for (const RegularExpression::MatchPosition& pair : pairs)
    {
        texts.push_back(text.substring(pair.first, pair.second - pair.first));
    }
    return texts;
}

bool parseSedSearch(const String& command, SedCommand& parsed)
{
    SED_LOG(DEBUG, base::Format("Checking for search operation in \"%1\"", command));
    std::string_view cmd(command.c_str(), command.length());
    if (cmd.empty())
    {
        SED_LOG(DEBUG3, String("Sed string is empty"));
        return false;
    }
    if (cmd[0] != 's')
    {
        SED_LOG(DEBUG, base::Format("Not a search operation: '%1' in \"%2\"",
                                    String(cmd.substr(0, 1)), command));
        return false;
    }
    parsed = SedCommand();
    parsed.mode = E_SEARCH;
    if (cmd.size() < 2)
    {
        SED_LOG(DEBUG, base::Format("Malformed sed string \"%1\"", command));
        return true;
    }
    const char delimiter = cmd[1];
    size_t pos = 2;
    // The expression ends at the next delimiter, even one that follows a backslash, so a pattern
    // containing a slash needs a different delimiter, as in "s|/a|/b|".
    size_t end = cmd.find(delimiter, pos);
    // Without a second delimiter the rest of the command is the expression and the replacement
    // stays empty, so "s/abc" acts like "s/abc//".
    if (end == std::string_view::npos)
    {
        end = cmd.size();
    }
    parsed.first = String(cmd.substr(pos, end - pos));
    pos = end < cmd.size() ? end + 1 : end;

    // Translates sed notation into format notation. A literal percent sign is doubled so that
    // formatArray does not read it as a placeholder: "\1 50%" becomes "%1 50%%".
    std::string replacement;
    while (pos < cmd.size() && cmd[pos] != delimiter)
    {
        char c = cmd[pos];
        if (c == '%')
        {
            replacement += "%%";
        }
        else if (c == '\\')
        {
            if (pos + 1 == cmd.size())
            {
                SED_LOG(DEBUG,
                        base::Format("Malformed sed string (trailing escape): \"%1\"", command));
                return false;
            }
            // Stepping onto the escaped character here keeps an escaped delimiter from ending the
            // loop: in "s/a/b\/c/" the replacement is "b\/c", backslash included.
            char next = cmd[++pos];
            if (next == '\\')
            {
                replacement += '\\';
            }
            else if (next >= '0' && next <= '9')
            {
                replacement += '%';
                replacement += next;
            }
            else
            {
                replacement += c;
                replacement += next;
            }
        }
        else
        {
            replacement += c;
        }
        ++pos;
    }
    parsed.second = String(replacement);
    if (pos < cmd.size())
    {
        ++pos;  // the closing delimiter
    }
    // Nothing follows the replacement, so the mode stays at first match only; "s/a/b" and "s/a/b/"
    // both end here.
    if (pos == cmd.size())
    {
        return true;
    }
    if (cmd[pos] == 'g')
    {
        parsed.mode = E_SEARCH_GLOBAL;
        if (pos + 1 < cmd.size())
        {
            SED_LOG(DEBUG, base::Format("Invalid traling garbage (\"%1\") in sed string \"%2\"",
                                        String(cmd.substr(pos + 1)), command));
        }
        return true;
    }
    // An unknown flag rejects the whole command. For "s/a/b/p" the delete forms fail too, since
    // they start with a slash, and realSed returns the text unchanged.
    SED_LOG(DEBUG,
            base::Format("Malformed sed string (unknown trailing character) \"%1\"", command));
    return false;
}

bool parseSedDelete(const String& command, SedCommand& parsed)
{
    StringArray parts = deleteExpression().all_matching_substrings(command);
    // Entry 0 is the whole command and entry 1 the expression, so fewer than two entries means
    // this form did not match.
    if (parts.size() >= 2)
    {
        parsed = SedCommand();
        parsed.mode = E_DELETE;
        parsed.first = parts[1];
        SED_LOG(DEBUG,
                base::Format("Parsed sed delete operation for expression \"%1\"", parsed.first));
        return true;
    }
    parts = deleteRangeExpression().all_matching_substrings(command);
    if (parts.size() >= 3)
    {
        parsed = SedCommand();
        parsed.mode = E_DELETE_RANGE;
        parsed.first = parts[1];
        parsed.second = parts[2];
        SED_LOG(DEBUG, base::Format(
                           "Parsed sed delete (range) operation for expression \"%1\", and \"%2\"",
                           parsed.first, parsed.second));
        return true;
    }
    return false;
}

// One line of a search command; global mode replaces every match.
String searchLine(const String& line, const RegularExpression& re, const SedCommand& cmd)
{
    SED_LOG(DEBUG3, base::Format("Applying sed search \"%1\" to line \"%2\"", cmd.first, line));
    RegularExpression::MatchArray found = re.all_matches(line);
    if (found.empty())
    {
        SED_LOG(DEBUG3, base::Format("Search text \"%1\" did not match line %2", cmd.first, line));
        return line;
    }
    const size_t length = line.length();
    size_t start = found[0].first;
    size_t end = found[0].second;
    // The result is built from left to right: text before the match, the filled replacement,
    // further matches in global mode, then the untouched tail.
    String leading = line.substring(0, start);
    SED_LOG(DEBUG3, base::Format("Adding leading text (%1-%2) \"%3\"", 0, start, leading));
    String replaced = detail::formatArray(cmd.second, getAllSubstrings(line, found));
    SED_LOG(DEBUG3, base::Format("Adding match replacement text (%1-%2) for \"%3\" to \"%4\"",
                                 start, end, cmd.second, replaced));
    String result = leading + replaced;
    size_t pos = end;
    if (cmd.mode == E_SEARCH_GLOBAL)
    {
        // previousEnd is where the last replaced match ended: an empty match
        // there is skipped by copying one character, so the loop always ends.
        size_t previousEnd = end;
        while (true)
        {
            // Only the remainder is searched, so the offsets in found count from pos and need pos
            // added before they are used on line.
            String rest = line.substring(pos);
            found = re.all_matches(rest);
            if (found.empty())
            {
                break;
            }
            size_t innerStart = pos + found[0].first;
            size_t innerEnd = pos + found[0].second;
            if (innerStart == innerEnd && innerStart == previousEnd)
            {
                // At the end of the line there is no character left to copy, so a repeated empty
                // match ends the scan.
                if (pos >= length)
                {
                    break;
                }
                result += line.substring(pos, 1);
                ++pos;
                continue;
            }
            String innerLeading = line.substring(pos, innerStart - pos);
            SED_LOG(DEBUG3, base::Format("Adding inner match leading text (%1-%2) \"%3\"", pos,
                                         innerStart, innerLeading));
            // The substrings come from rest, not line, because the offsets in found are relative
            // to rest.
            String innerReplaced = detail::formatArray(cmd.second, getAllSubstrings(rest, found));
            SED_LOG(DEBUG3,
                    base::Format("Adding inner match replacement text (%1-%2) for \"%3\" to \"%4\"",
                                 innerStart, innerEnd, cmd.second, innerReplaced));
            result += innerLeading;
            result += innerReplaced;
            pos = innerEnd;
            previousEnd = innerEnd;
        }
    }
    String trailing = pos < length ? line.substring(pos) : String();
    SED_LOG(DEBUG3, base::Format("Adding trailing text (%1-%2) \"%3\"", pos, length, trailing));
    result += trailing;
    SED_LOG(DEBUG3, base::Format("Resulting line with replacements is \"%1\"", result));
    return result;
}

String doSedSearch(const String& text, const SedCommand& cmd,
                   RegularExpression::CompilationOptions options)
{
    // Compiling once before the loop saves work and makes a bad expression throw before any line
    // is handled.
    RegularExpression re(cmd.first, options);
    StringArray lines = detail::splitAtEveryNewline(text);
    StringArray result;
    for (const String& line : lines)
    {
        result.push_back(searchLine(line, re, cmd));
    }
    return detail::joinLines(result);
}

String doSedDelete(const String& text, const SedCommand& cmd,
                   RegularExpression::CompilationOptions options)
{
    RegularExpression re(cmd.first, options);
    SED_LOG(DEBUG3,
            base::Format("Performing sed delete for all single lines matching \"%1\" in \"%2\"",
                         cmd.first, text));
    StringArray lines = detail::splitAtEveryNewline(text);
    StringArray kept;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (re.matches(lines[i]))
        {
            SED_LOG(DEBUG3, base::Format("Deleting line (%1) \"%2\"", i, lines[i]));
            continue;
        }
        kept.push_back(lines[i]);
    }
    // A deleted line takes its newline with it, as newlines are put back only between kept lines:
    // removing "b" from "a\nb\nc" gives "a\nc".
    return detail::joinLines(kept);
}

// Each pass handles one complete range and moves i past it. With lines x, S, y, E, z and
// expressions S and E, the first pass finds 1 and 3, keeps x and sets i to 4; the second finds no
// start, and the last loop keeps z.
String doSedDeleteRange(const String& text, const SedCommand& cmd,
                        RegularExpression::CompilationOptions options)
{
    RegularExpression startRe(cmd.first, options);
    RegularExpression endRe(cmd.second, options);
    SED_LOG(DEBUG3,
            base::Format("Performing sed delete for all lines between \"%1\" and \"%2\" in \"%3\"",
                         cmd.first, cmd.second, text));
    StringArray lines = detail::splitAtEveryNewline(text);
    StringArray kept;
    size_t i = 0;
    while (i < lines.size())
    {
        size_t startLine = i;
        while (startLine < lines.size() && !startRe.matches(lines[startLine]))
        {
            ++startLine;
        }
        if (startLine == lines.size())
        {
            break;
        }
        // The search for the end starts one line later, so a line matching both expressions cannot
        // close the range it opens.
        size_t endLine = startLine + 1;
        while (endLine < lines.size() && !endRe.matches(lines[endLine]))
        {
            ++endLine;
        }
        if (endLine == lines.size())
        {
            SED_LOG(DEBUG3, base::Format("Start sequence matches line %1, but no end was found.",
                                         startLine));
            // A range without an end deletes nothing. i still points just past the previous range,
            // so the loop below keeps the start line and everything around it.
            break;
        }
        SED_LOG(DEBUG3, base::Format("Deleting between line %1 (%2) and line %3 (%4)", startLine,
                                     lines[startLine], endLine, lines[endLine]));
        // Lines before the range are kept only now, once its end is known; copying them earlier
        // would duplicate them when the loop breaks off.
        for (size_t k = i; k < startLine; ++k)
        {
            kept.push_back(lines[k]);
        }
        i = endLine + 1;
    }
    for (; i < lines.size(); ++i)
    {
        kept.push_back(lines[i]);
    }
    return detail::joinLines(kept);
}
}  // namespace

String realSed(const String& text, const String& command,
               RegularExpression::CompilationOptions options)
{
    SED_LOG(DEBUG, base::Format("Running sed \"%1\" on \"%2\"", command, text));
    SedCommand parsed;
    if (parseSedSearch(command, parsed))
    {
        return doSedSearch(text, parsed, options);
    }
    if (parseSedDelete(command, parsed))
    {
        return parsed.mode == E_DELETE_RANGE ? doSedDeleteRange(text, parsed, options)
                                             : doSedDelete(text, parsed, options);
    }
    SED_LOG(DEBUG, base::Format("Unknown sed operation (ignored): \"%1\"", command));
    return text;
}

String sed(const String& text, const RegularExpression& re, const String& replacement)
{
    RegularExpression::MatchArray found = re.all_matches(text);
    if (found.empty())
    {
        return text;
    }
    // found[0] bounds the whole match, so the text on both sides is copied unchanged and later
    // matches stay as they are.
    return text.substring(0, found[0].first) +
           detail::formatArray(replacement, getAllSubstrings(text, found)) +
           text.substring(found[0].second);
}

// The pattern is compiled on each call; to edit many texts, compile it once and use the overload
// above.
String sed(const String& text, const String& pattern, const String& replacement)
{
    return sed(text, RegularExpression(pattern, RegularExpression::E_EXTENDED), replacement);
}

// Both checks come before the read, so an unsuitable path throws with nothing changed. All lines
// are then edited in memory and the file is replaced in a single step at the end.
void unprivilegedSed(const String& path, const RegularExpression& re, const String& replacement)
{
    SED_LOG(DEBUG, base::Format("Getting info for file \"%1\"", path));
    detail::FileRewrite file(path);
    if (!file.isRegularFile())
    {
        BASE_THROW(base::FileSystemException, base::Format("File is not a regular file: %1", path));
    }
    SED_LOG(DEBUG2, base::Format("Checking write status for \"%1\"", path));
    if (!file.canWrite())
    {
        BASE_THROW(base::FileSystemException,
                   base::Format("File cannot be written file: %1", path));
    }
    SED_LOG(DEBUG2, base::Format("Getting lines for \"%1\"", path));
    // Splitting first means that an expression sees one line at a time and cannot match across a
    // newline.
    StringArray lines = detail::splitAtEveryNewline(file.readAll());
    StringArray edited;
    for (const String& line : lines)
    {
        String changed = sed(line, re, replacement);
        SED_LOG(DEBUG3, base::Format("Replacing line:\n<--%1\n-->%2", line, changed));
        edited.push_back(changed);
    }
    SED_LOG(DEBUG2, base::Format("Writing results in \"%1\"", path));
    file.replaceContents(detail::joinLines(edited));
}

void unprivilegedSed(const String& path, const String& pattern, const String& replacement)
{
    SED_LOG(DEBUG2,
            base::Format("Using regex \"%1\" with replacement \"%2\" on sed of file \"%3\" ",
                         pattern, replacement, path));
    unprivilegedSed(path, RegularExpression(pattern, RegularExpression::E_EXTENDED), replacement);
}

}  // namespace TOVIKNS2
