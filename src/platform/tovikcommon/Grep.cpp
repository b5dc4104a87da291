/*
 * Filters text lines through a compiled POSIX regular expression and logs how many were kept. The
 * file functions meet in grepFile, which picks the privileged or unprivileged reader; the command
 * functions run their command and hand its output to grepOutput. Both paths compile the pattern
 * first and end in matching. No state is shared between calls: each builds its own Pattern and
 * line array.
 */
#include "tovikcommon/Grep.h"

#include <regex.h>

#include <string>

#include "base/Secure.h"
#include "tovikcommon/Execute.h"
#include "tovikcommon/FileUtils.h"
#include "tovikcommon/KovoLibraryException.h"
#include "tovikcommon/detail/Log.h"

namespace TOVIKNS2
{
namespace
{
constexpr unsigned OPTION_BASIC = 1;
constexpr unsigned OPTION_CASE_INSENSITIVE = 2;
constexpr unsigned OPTION_NO_NEWLINE = 4;

// Owns one compiled regex_t from construction to destruction, so a Pattern that exists is always
// ready to match.
class Pattern
{
public:
    Pattern(const base::String& pattern, unsigned options)
    {
        // REG_NOSUB is enough because callers only ask whether a line matches, not where.
        int flags = REG_NOSUB;
        // Extended syntax is the default and the basic bit switches it off, so options 0 gives
        // REG_EXTENDED and 3 gives basic syntax with case ignored.
        flags |= (options & OPTION_BASIC) ? 0 : REG_EXTENDED;
        flags |= (options & OPTION_CASE_INSENSITIVE) ? REG_ICASE : 0;
        // REG_NEWLINE also lets "^" and "$" match beside a newline inside the text.
        flags |= (options & OPTION_NO_NEWLINE) ? REG_NEWLINE : 0;
        const int rc = ::regcomp(&m_regex, pattern.c_str(), flags);
        if (rc != 0)
        {
            // regerror cuts its text to this buffer and terminates it, so a long explanation is
            // shortened.
            char text[256] = {};
            ::regerror(rc, &m_regex, text, sizeof(text));
            const std::string msg =
                "Invalid regular expression \"" + pattern.toStdString() + "\": " + text;
            BASE_THROW(KovoLibraryException, msg);
        }
    }
    ~Pattern() { ::regfree(&m_regex); }
    // Copying is barred because two objects holding the same regex_t would both free it.
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    bool matches(const base::String& line) const
    {
        // Any result other than 0 counts as no match, including an error while matching.
        return ::regexec(&m_regex, line.c_str(), 0, nullptr, 0) == 0;
    }

private:
    regex_t m_regex;
};

std::string prefixOf(const base::String& label, const char* function)
{
    // A given label is used exactly as it stands, so it must bring its own separator; only the
    // fallback adds one, for example "grep_priv: ".
    return label.empty() ? std::string(function) + ": " : label.toStdString();
}

base::StringArray matching(const Pattern& pattern, const base::StringArray& lines)
{
    base::StringArray out;
    for (const base::String& line : lines)
    {
        if (pattern.matches(line))
        {
            out.push_back(line);
        }
    }
    return out;
}

base::StringArray grepFile(const base::String& pattern, const base::String& path,
                           const base::String& label, unsigned options, int logLevel,
                           bool privileged)
{
    const char* function = privileged ? "grep_priv" : "grep_unpriv";
    const std::string prefix = prefixOf(label, function);
    // Compiled before the file is read, so a bad pattern throws whether or not the file is
    // readable.
    const Pattern compiled(pattern, options);
    base::StringArray lines;
    const bool read = privileged ? FileUtils::readContentsPrivileged(path, lines)
                                 : FileUtils::readContentsUnprivileged(path, lines);
    // The caller gets the same empty array for an unreadable file as for one without matches; only
    // the log tells them apart.
    if (!read)
    {
        detail::log(logLevel, prefix + "unable to read " + path.toStdString());
        return base::StringArray();
    }
    base::StringArray out = matching(compiled, lines);
    detail::log(logLevel, prefix + std::to_string(out.size()) + " of " +
                              std::to_string(lines.size()) + " lines of " + path.toStdString() +
                              " match \"" + pattern.toStdString() + "\"");
    return out;
}

base::StringArray grepOutput(const Pattern& pattern, bool ran, const base::StringArray& lines,
                             const std::string& prefix, const std::string& command, int logLevel)
{
    // Lines collected before a failure are dropped, so a caller never sees matches from partial
    // output.
    if (!ran)
    {
        detail::log(logLevel, prefix + "\"" + command + "\" failed; no lines");
        return base::StringArray();
    }
    base::StringArray out = matching(pattern, lines);
    detail::log(logLevel, prefix + std::to_string(out.size()) + " of " +
                              std::to_string(lines.size()) + " output lines of \"" + command +
                              "\" match");
    return out;
}
}  // namespace

base::StringArray grep_priv(const base::String& pattern, const base::String& path,
                            const base::String& label, unsigned options, int logLevel)
{
    return grepFile(pattern, path, label, options, logLevel, true);
}

base::StringArray grep_unpriv(const base::String& pattern, const base::String& path,
                              const base::String& label, unsigned options, int logLevel)
{
    return grepFile(pattern, path, label, options, logLevel, false);
}

base::StringArray command_grep_priv(const base::String& pattern, const base::String& commandText,
                                    const base::String& user, int timeoutSeconds,
                                    const base::String& label, unsigned options, int logLevel)
{
    const std::string prefix = prefixOf(label, "command_grep_priv");
    // Must stay ahead of the execution: a pattern that does not compile throws before the command
    // has had any effect.
    const Pattern compiled(pattern, options);
    base::StringArray lines;
    const bool ran = executePrivilegedA(splitCommandText(commandText), user, lines,
                                        base::String(prefix), "\n", base::String(), nullptr,
                                        timeoutSeconds, base::Secure::minimalEnvironment());
    return grepOutput(compiled, ran, lines, prefix, commandText.toStdString(), logLevel);
}

base::StringArray command_grep_unpriv(const base::String& pattern, const base::String& commandText,
                                      int timeoutSeconds, const base::String& label,
                                      unsigned options, int logLevel)
{
    // The label is filled in here because command_grep_unprivA would otherwise put its own name in
    // the log. It also does the compiling and running, so both functions behave alike.
    return command_grep_unprivA(pattern, splitCommandText(commandText), timeoutSeconds,
                                label.empty() ? base::String("command_grep_unpriv: ") : label,
                                options, logLevel);
}

base::StringArray command_grep_unprivA(const base::String& pattern, const base::StringArray& argv,
                                       int timeoutSeconds, const base::String& label,
                                       unsigned options, int logLevel)
{
    const std::string prefix = prefixOf(label, "command_grep_unprivA");
    const Pattern compiled(pattern, options);
    base::StringArray lines;
    const bool ran =
        executeUnprivilegedA(argv, lines, base::String(prefix), "\n", base::String(), nullptr,
                             timeoutSeconds, base::Secure::minimalEnvironment());
    // This joined text serves the log only. Arguments are not quoted, so {"ls", "a b"} reads as
    // "ls a b".
    std::string command;
    for (const base::String& a : argv)
    {
        command += (command.empty() ? "" : " ") + a.toStdString();
    }
    return grepOutput(compiled, ran, lines, prefix, command, logLevel);
}
}  // namespace TOVIKNS2
