/*
 * Runs a command as a chosen user and reports the outcome as a bool plus captured text. The public
 * forms share one path: clear the output, resolve the identity, let runCommand start the program,
 * then shape its Outcome into one text or into records. An identity that cannot be resolved ends
 * the call before anything is started. The command-text forms cut their text into arguments first
 * and then join the same path. Calls share no state here: everything lives in locals and in the
 * caller's arguments.
 */
#include "tovikcommon/Execute.h"

#include <chrono>
#include <string>
#include <utility>

#include "base/Exec.h"
#include "tovikcommon/detail/Identity.h"
#include "tovikcommon/detail/Log.h"

namespace TOVIKNS2
{
namespace
{
// Joins the arguments with blanks for the log, without quoting: "a b", "c" reads the same as "a",
// "b", "c". The result must not be cut into arguments again.
std::string joined(const base::StringArray& argv)
{
    std::string text;
    for (const base::String& a : argv)
    {
        if (!text.empty())
        {
            text += ' ';
        }
        text += a.toStdString();
    }
    return text;
}

// The defaults describe a run that never started, so runCommand's early returns can hand them back
// untouched. The callers read the output only when started is set, and return ok as their own
// result.
struct Outcome
{
    bool ok = false;
    bool started = false;
    bool timedOut = false;
    base::String output;
    base::String errorOutput;
};

// Expects runAs to be resolved already. A base::Exception from the run becomes an Outcome with
// started false, and *status is written only once the run has returned, so a failed start leaves
// the caller's record alone.
Outcome runCommand(const base::StringArray& argv, const detail::RunAs& runAs,
                   const base::String& label, const base::String& input,
                   base::Process::Status* status, int timeoutSeconds,
                   const base::StringArray& environment, const base::String& runDirectory)
{
    Outcome outcome;
    const std::string& prefix = label.toStdString();
    // Past this check argv[0] exists; the log lines below and timeoutText index it without looking
    // again.
    if (argv.empty() || argv[0].empty())
    {
        detail::log(base::E_DEBUG_LEVEL, prefix + "no command to run");
        return outcome;
    }
    base::Exec::Options options;
    options.environment = environment;
    options.input = input;
    // For 0 or a negative number timeLimit keeps its default, so -1 never reaches the run as a
    // duration.
    if (timeoutSeconds > 0)
    {
        options.timeLimit = std::chrono::seconds(timeoutSeconds);
    }
    options.identity = runAs.identity;
    options.workingDirectory = runDirectory;

    detail::log(base::E_DEBUG_LEVEL,
                prefix + "running \"" + joined(argv) + "\" as " + runAs.userName);
    base::Exec::Result result;
    try
    {
        result = base::Exec::run(argv, options);
    }
    catch (const base::Exception& e)
    {
        detail::log(base::E_DEBUG_LEVEL,
                    prefix + "could not run \"" + argv[0].toStdString() + "\": " + e.getMessage());
        return outcome;
    }
    outcome.started = true;
    outcome.timedOut = result.timedOut;
    outcome.ok = result.succeeded();
    if (status != nullptr)
    {
        *status = result.status;
    }
    // Must come before the moves below, which take the text out of result.
    if (!result.errorOutput.empty())
    {
        detail::log(base::E_DEBUG2_LEVEL,
                    prefix + "standard error: " + result.errorOutput.toStdString());
    }
    outcome.output = std::move(result.output);
    outcome.errorOutput = std::move(result.errorOutput);
    // Tested before ok, so a program stopped at the limit is logged with that cause and not with
    // the status it ended with.
    if (result.timedOut)
    {
        detail::log(base::E_DEBUG_LEVEL, prefix + "\"" + argv[0].toStdString() +
                                             "\" stopped at its time limit of " +
                                             std::to_string(timeoutSeconds) + " seconds");
    }
    else if (!outcome.ok)
    {
        detail::log(base::E_DEBUG_LEVEL, prefix + "\"" + argv[0].toStdString() + "\" ended with " +
                                             result.status.toString().toStdString());
    }
    return outcome;
}

// Needs a non-empty argv; both callers ask for it only after a timeout, which implies that
// runCommand accepted argv[0].
base::String timeoutText(const base::StringArray& argv, int timeoutSeconds)
{
    return base::String("Timeout Exception: " + argv[0].toStdString() + " did not finish within " +
                        std::to_string(timeoutSeconds) + " seconds");
}

// After a 5-second limit, /bin/x that had written "ab" gives "Timeout Exception: /bin/x did not
// finish within 5 seconds", a line end, then "ab".
base::String wholeOutput(const Outcome& outcome, const base::StringArray& argv, int timeoutSeconds)
{
    if (!outcome.timedOut)
    {
        return outcome.output;
    }
    base::String text = timeoutText(argv, timeoutSeconds);
    text += '\n';
    text += outcome.output;
    return text;
}

// The timeout notice is added as a finished record and never passes through the split, so a
// delimiter such as a blank cannot cut it. A timed-out "a\nb\n" at "\n" gives the notice, "a",
// "b".
base::StringArray records(const Outcome& outcome, const base::StringArray& argv,
                          const char* delimiters, int timeoutSeconds)
{
    base::StringArray out;
    if (outcome.timedOut)
    {
        out.push_back(timeoutText(argv, timeoutSeconds));
    }
    if (delimiters == nullptr || *delimiters == '\0')
    {
        if (!outcome.output.empty())
        {
            out.push_back(outcome.output);
        }
        return out;
    }
    base::StringArray pieces = base::Exec::splitOutput(outcome.output, delimiters);
    // out holds something here only after a timeout; otherwise the pieces are the whole answer.
    if (out.empty())
    {
        return pieces;
    }
    out.reserve(out.size() + pieces.size());
    for (base::String& r : pieces)
    {
        out.push_back(std::move(r));
    }
    return out;
}

// Fills runAs for the named user. A refusal is logged at error level, unlike a failed run, which
// runCommand logs at debug level.
bool privilegedRunAs(const base::String& user, const base::String& label, detail::RunAs& runAs)
{
    std::string reason;
    if (!detail::privilegedIdentity(user, runAs, reason))
    {
        detail::log(base::E_ERROR_LEVEL, label.toStdString() + reason);
        return false;
    }
    return true;
}

bool unprivilegedRunAs(const base::String& label, detail::RunAs& runAs)
{
    std::string reason;
    if (!detail::unprivilegedIdentity(runAs, reason))
    {
        detail::log(base::E_ERROR_LEVEL, label.toStdString() + reason);
        return false;
    }
    return true;
}
}  // namespace

// One pass over the bytes. Quotes only switch how bytes are added to the current word and do not
// end it, so a'b c'd gives the single argument "ab cd".
base::StringArray splitCommandText(const base::String& commandText)
{
    const std::string& text = commandText.toStdString();
    base::StringArray argv;
    std::string word;
    // Kept apart from word.empty() so that '' or "" still yields an empty argument.
    bool inWord = false;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
        {
            if (inWord)
            {
                argv.push_back(base::String(word));
                word.clear();
                inWord = false;
            }
            continue;
        }
        inWord = true;
        if (c == '\'')
        {
            const std::size_t end = text.find('\'', i + 1);
            // For 'ab' at i = 0 the closing quote is at 3: two bytes are copied and i moves to 3,
            // which the loop then steps past. Without a closing quote, stop is the text's size and
            // the loop ends.
            const std::size_t stop = end == std::string::npos ? text.size() : end;
            word.append(text, i + 1, stop - i - 1);
            i = stop;
        }
        else if (c == '"')
        {
            for (++i; i < text.size() && text[i] != '"'; ++i)
            {
                // Before any other byte the backslash stays: "a\n" keeps both the backslash and
                // the n.
                if (text[i] == '\\' && i + 1 < text.size() &&
                    (text[i + 1] == '"' || text[i + 1] == '\\'))
                {
                    ++i;
                }
                word += text[i];
            }
        }
        else if (c == '\\' && i + 1 < text.size())
        {
            word += text[++i];
        }
        else
        {
            word += c;
        }
    }
    // A word that reaches the end of the text has no blank after it to store it.
    if (inWord)
    {
        argv.push_back(base::String(word));
    }
    return argv;
}

// The output is emptied first, so a refused user or a failed start cannot leave an earlier call's
// text in it.
bool executePrivileged(const base::StringArray& argv, const base::String& user,
                       base::String& output, const base::String& label, const base::String& input,
                       base::Process::Status* status, int timeoutSeconds,
                       const base::StringArray& environment, const base::String& runDirectory)
{
    output = base::String();
    detail::RunAs runAs;
    if (!privilegedRunAs(user, label, runAs))
    {
        return false;
    }
    const Outcome o =
        runCommand(argv, runAs, label, input, status, timeoutSeconds, environment, runDirectory);
    // Depends on started and not on ok: a program that failed or timed out still hands over what
    // it wrote.
    if (o.started)
    {
        output = wholeOutput(o, argv, timeoutSeconds);
    }
    return o.ok;
}

bool executePrivilegedA(const base::StringArray& argv, const base::String& user,
                        base::StringArray& output, const base::String& label,
                        const char* delimiters, const base::String& input,
                        base::Process::Status* status, int timeoutSeconds,
                        const base::StringArray& environment, const base::String& runDirectory)
{
    output.clear();
    detail::RunAs runAs;
    if (!privilegedRunAs(user, label, runAs))
    {
        return false;
    }
    const Outcome o =
        runCommand(argv, runAs, label, input, status, timeoutSeconds, environment, runDirectory);
    if (o.started)
    {
        output = records(o, argv, delimiters, timeoutSeconds);
    }
    return o.ok;
}

// A blank command text gives an empty argv, which runCommand turns down: the result is false and
// the output empty.
bool executePrivilegedB(const base::String& commandText, const base::String& user,
                        base::String& output, const base::String& label, const base::String& input,
                        base::Process::Status* status, int timeoutSeconds,
                        const base::StringArray& environment, const base::String& runDirectory)
{
    return executePrivileged(splitCommandText(commandText), user, output, label, input, status,
                             timeoutSeconds, environment, runDirectory);
}

bool executeUnprivileged(const base::StringArray& argv, base::String& output,
                         const base::String& label, const base::String& input,
                         base::Process::Status* status, int timeoutSeconds,
                         const base::StringArray& environment)
{
    output = base::String();
    detail::RunAs runAs;
    if (!unprivilegedRunAs(label, runAs))
    {
        return false;
    }
    const Outcome o =
        runCommand(argv, runAs, label, input, status, timeoutSeconds, environment, base::String());
    if (o.started)
    {
        output = wholeOutput(o, argv, timeoutSeconds);
    }
    return o.ok;
}

// Both outputs are emptied before the identity is resolved. The empty last argument to runCommand
// means that no run folder is chosen.
bool executeUnprivilegedA(const base::StringArray& argv, base::StringArray& output,
                          base::String& errorOutput, const base::String& label,
                          const char* delimiters, const base::String& input,
                          base::Process::Status* status, int timeoutSeconds,
                          const base::StringArray& environment)
{
    output.clear();
    errorOutput = base::String();
    detail::RunAs runAs;
    if (!unprivilegedRunAs(label, runAs))
    {
        return false;
    }
    const Outcome o =
        runCommand(argv, runAs, label, input, status, timeoutSeconds, environment, base::String());
    if (o.started)
    {
        output = records(o, argv, delimiters, timeoutSeconds);
        // The caller gets the text in addition to the debug log, where runCommand has already
        // written it.
        errorOutput = o.errorOutput;
    }
    return o.ok;
}

// The extra String argument selects the overload above, so this call does not recurse; the
// standard error text is dropped on return.
bool executeUnprivilegedA(const base::StringArray& argv, base::StringArray& output,
                          const base::String& label, const char* delimiters,
                          const base::String& input, base::Process::Status* status,
                          int timeoutSeconds, const base::StringArray& environment)
{
    base::String unused;
    return executeUnprivilegedA(argv, output, unused, label, delimiters, input, status,
                                timeoutSeconds, environment);
}

bool executeUnprivilegedB(const base::String& commandText, base::String& output,
                          const base::String& label, const base::String& input,
                          base::Process::Status* status, int timeoutSeconds,
                          const base::StringArray& environment)
{
    return executeUnprivileged(splitCommandText(commandText), output, label, input, status,
                               timeoutSeconds, environment);
}
}  // namespace TOVIKNS2
