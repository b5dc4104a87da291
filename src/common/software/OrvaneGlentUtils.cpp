/*
 * Runs glenttool and turns its text output into a yes or no answer, an AD site, a domain or a
 * user's realm. The runGlenttool overloads and runGlenttoolPrivileged all end in runGlenttoolAux,
 * which locates the program, runs it, judges the raw output and hands back the filtered lines. The
 * lookup functions build on those wrappers and take their answer from the first returned line.
 * Only the domain lookup has a second source, the glent.conf lines parsed by
 * glentDomainFromConfig. No result is kept between calls.
 */
#include "software/OrvaneGlentUtils.h"

#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"
#include "base/Process.h"
#include "base/Secure.h"
#include "text/OrvaneTextOperations.h"
#include "text/RegularExpression.h"
#include "tovikcommon/Execute.h"
#include "tovikcommon/FileUtils.h"
#include "tovikcommon/HostInfo.h"

namespace TOVIKNS2
{
namespace
{
base::LazyGlobal<base::String, const char*> COMPONENT_NAME =
    BASE_LAZY_GLOBAL_INIT("tovik.common.glentutils");

// Both glenttoolInstalled and runGlenttoolAux search this list, so they agree on whether the tool
// exists.
const char* const GLENTTOOL_PATH = "/opt/orvane/glent/bin/:/opt/glent/bin/:/opt/brindle/bin/";
const char* const GLENTTOOL = "glenttool";
const char* const GLENT_CONF_PATH = "/etc/opt/glent:/etc/opt/orvane/glent:/etc/opt/brindle/glent";
const char* const GLENT_CONF = "glent.conf";
// Goes in front of every dumped line, so output of site and user searches also appears in the log
// under "DomainName:".
const char* const DUMP_PREFIX = "DomainName:    Line: ";

// The text after the first "=" of line, trimmed.
base::String valueAfterEquals(const base::String& line)
{
    // "default_realm = EXAMPLE.COM " gives "EXAMPLE.COM"; a line that ends at its "=" gives an
    // empty text, which glentDomainFromConfig treats as no realm.
    base::String value = substringAfter(line, '=');
    return value.trim();
}

// The line's first word (up to a blank, tab or "="), after leading blanks.
base::String firstWord(const base::String& line)
{
    // Works on a copy because ltrim changes the text in place. Both "  host1 = A" and "host1=A"
    // give "host1"; a line with none of the three stop characters is returned whole.
    base::String text = line;
    text.ltrim();
    std::size_t end = 0;
    while (end < text.length() && text[end] != ' ' && text[end] != '\t' && text[end] != '=')
    {
        ++end;
    }
    return text.substring(0, end);
}
}  // namespace

// Looks for complaints the tool prints about its own command line. An empty output passes, so
// runGlenttoolAux tests for emptiness separately.
bool glenttoolOutputMakesSense(const base::StringArray& output)
{
    // The order of the words matters: "Unknown sub-command" matches, "command unknown" does not.
    const RegularExpression unknownCommand(base::String("unknown.*command"),
                                           RegularExpression::E_CASE_INSENSITIVE);
    // The colon is required, so a line that merely mentions usage does not condemn the run;
    // "Usage: glenttool" does.
    const RegularExpression usage(base::String("usage.*:"), RegularExpression::E_CASE_INSENSITIVE);
    for (const base::String& line : output)
    {
        if (unknownCommand.matches(line))
        {
            return false;
        }
    }
    for (const base::String& line : output)
    {
        if (usage.matches(line))
        {
            return false;
        }
    }
    return true;
}

bool glenttoolInstalled()
{
    return !FileUtils::locateExecutable(GLENTTOOL, GLENTTOOL_PATH).empty();
}

void logGlenttoolFailure(const base::Logger& logger, const base::String& message)
{
    // The tool is looked up again on each call, so the level follows the state at the time of
    // logging.
    if (glenttoolInstalled())
        BASE_LOG_ERROR(logger, message);
    else
        BASE_LOG_DEBUG(logger, message + " (glenttool is not installed)");
}

// The one place where the tool is started. The return value and output are independent: after a
// failed run output holds what the tool printed, so callers must test the result before using the
// lines.
bool runGlenttoolAux(const base::StringArray& args, base::StringArray& output, const char* user)
{
    base::Logger logger(COMPONENT_NAME);
    const base::String program = FileUtils::locateExecutable(GLENTTOOL, GLENTTOOL_PATH);
    if (program.empty())
    {
        BASE_LOG_DEBUG(logger, "Running glenttool:   glenttool not found!");
        // Leaves before output is assigned, which is why the caller's array keeps its old content
        // in this case.
        return false;
    }
    BASE_LOG_DEBUG(logger, base::Format("Running glenttool:   Found glenttool at %1", program));
    base::StringArray argv;
    // The program comes first in the vector, then the caller's arguments, each as its own element.
    argv.push_back(program);
    argv.appendArray(args);

    base::StringArray lines;
    base::Process::Status status;
    const bool ran = user != nullptr && *user != '\0'
                         ? executePrivilegedA(argv, user, lines, "Running glenttool: ", "\n", "",
                                              &status, 60, base::Secure::minimalEnvironment(), "")
                         : executeUnprivilegedA(argv, lines, "Running glenttool: ", "\n", "",
                                                &status, 60, base::Secure::minimalEnvironment());
    // Judged on the raw lines, before the filter below. A run that printed a single "Note:" line
    // and exited with 0 is therefore sound although output ends up empty, and callers have to
    // check for that before reading lines[0].
    const bool sound = ran && !lines.empty() && status.terminatedSuccessfully() &&
                       glenttoolOutputMakesSense(lines);

    BASE_LOG_DEBUG(logger, "Running glenttool: Output: ");
    dump_to_log(lines, logger, DUMP_PREFIX, true);
    // Both patterns are anchored, so "Note:" in the middle of a line does not remove it.
    const base::StringArray filtered = RegularExpression(base::String("(^Note:)|(^Warning:)"),
                                                         RegularExpression::E_CASE_INSENSITIVE)
                                           .non_matching_lines(lines);
    if (filtered.size() != lines.size())
    {
        BASE_LOG_DEBUG(logger, "Running glenttool: Filtered output (no \"notes\" or \"warning\"):");
        dump_to_log(filtered, logger, DUMP_PREFIX, true);
    }
    output = filtered;
    if (sound)
    {
        BASE_LOG_DEBUG(logger, "Running glenttool:   Execution of glenttool succeeded");
    }
    else if (output.empty())
    {
        BASE_LOG_DEBUG(logger, "Running glenttool:   Execution of glenttool failed.  No results");
    }
    else
    {
        BASE_LOG_DEBUG(logger,
                       "Running glenttool:   Execution of glenttool failed.  Error results:");
        dump_to_log(output, logger, DUMP_PREFIX, true);
    }
    return sound;
}

bool runGlenttoolPrivileged(const base::StringArray& args, base::StringArray& output)
{
    return runGlenttoolAux(args, output, "root");
}

bool runGlenttool(const base::StringArray& args, base::StringArray& output)
{
    return runGlenttoolAux(args, output, nullptr);
}

bool runGlenttool(const base::String& args, base::StringArray& output)
{
    // Cuts at blanks as well, so "info site" becomes two arguments; a value that may contain a
    // blank needs the array overload.
    return runGlenttool(args.tokenize(" \n\r\t\v"), output);
}

bool get_glent_ADSiteName(base::String& site)
{
    base::Logger logger(COMPONENT_NAME);
    base::StringArray lines;
    const bool ok = runGlenttool("info site", lines);
    // Assigned on both outcomes, so a stale value never survives. True with an empty site is
    // possible, when the sound run left no line after filtering.
    site = ok && !lines.empty() ? lines[0] : base::String();
    BASE_LOG_DEBUG(
        logger,
        base::Format("ADSiteName: glenttool info site succeded? %<1:!>. Site: %2", ok, site));
    return ok;
}

// Collects the default realm and the host's realm first and chooses between them at the end.
// domain is written only on success, so get_glent_domain can pass its caller's variable straight
// through.
bool glentDomainFromConfig(const base::StringArray& lines, const base::String& host,
                           base::String& domain)
{
    base::Logger logger(COMPONENT_NAME);
    // Blank entries are dropped so that defaults.back() below is a real match, the last one in the
    // file.
    const StringArray defaults = remove_empty_strings(
        RegularExpression(base::String("default_realm[ \t]*=[ \t*].*")).matching_substring(lines));
    base::String defaultDomain;
    if (defaults.empty())
    {
        BASE_LOG_DEBUG(logger, "DomainName:   No default domain.");
    }
    else
    {
        defaultDomain = valueAfterEquals(defaults.back());
        BASE_LOG_DEBUG(logger, base::Format("DomainName:   Default domain=%1", defaultDomain));
    }
    // The host's own line: the host name, whole and literal, as its first word.
    base::String hostDomain;
    bool hostLine = false;
    for (const base::String& line : lines)
    {
        // An empty host is refused because firstWord of a blank line or of "= X" is empty too and
        // would match it. Comparing the whole word keeps "host1" from matching a line for
        // "host10".
        if (!host.empty() && firstWord(line) == host && line.indexOf('=') != base::String::npos)
        {
            // The loop runs on, so a later line replaces an earlier one, even with an empty value:
            // "host1 = A" followed by "host1 =" leaves hostDomain empty and the default realm is
            // taken.
            hostDomain = valueAfterEquals(line);
            hostLine = true;
        }
    }
    if (!hostLine)
    {
        BASE_LOG_DEBUG(logger, "DomainName:   No host domain.");
    }
    else
    {
        BASE_LOG_DEBUG(logger, base::Format("DomainName:   Host domain=%1", hostDomain));
    }
    // Tests the realm and not hostLine, so a host line without a value falls back just like a
    // missing one.
    if (hostDomain.empty())
    {
        BASE_LOG_DEBUG(logger, "DomainName:   Setting host domain as default domain");
        hostDomain = defaultDomain;
    }
    if (hostDomain.empty())
    {
        BASE_LOG_DEBUG(logger, "DomainName:   Found no usable information in config file.");
        return false;
    }
    domain = hostDomain;
    return true;
}

// Asks the tool first and reads glent.conf only if that run was not sound. A sound run that left
// no line does not lead to the file.
bool get_glent_domain(base::String& domain)
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "DomainName: get_glent_domain() called");
    base::StringArray lines;
    bool result = false;
    if (runGlenttool("info domain", lines))
    {
        if (lines.empty())
        {
            BASE_LOG_DEBUG(logger, "DomainName: glenttool reported an empty domain.");
        }
        else
        {
            domain = lines[0];
        }
        // Set for an empty answer too, so a caller that needs a name should clear domain before
        // the call and check it afterwards.
        result = true;
    }
    else
    {
        // Used as the first word to look for in the config lines, so it must be spelled there
        // exactly as getMyHostname returns it.
        const base::String host = getMyHostname();
        const base::String path =
            FileUtils::searchPathForFile(GLENT_CONF_PATH, GLENT_CONF, "", ":");
        if (!path.empty())
        {
            BASE_LOG_DEBUG(logger, base::Format("DomainName: Found glent.conf at %1", path));
            base::StringArray config;
            if (!FileUtils::readContentsUnprivileged(path, config))
            {
                BASE_LOG_DEBUG(logger, base::Format("DomainName:   Unable to read %1", path));
            }
            else
            {
                BASE_LOG_DEBUG(logger, base::Format("DomainName:   Config file contains %1 lines:",
                                                    config.size()));
                dump_to_log(config, logger, DUMP_PREFIX, true);
                result = glentDomainFromConfig(config, host, domain);
            }
        }
    }
    if (result)
    {
        BASE_LOG_DEBUG(logger, base::Format("DomainName: Returning domain as \"%1\"", domain));
    }
    BASE_LOG_DEBUG(logger, "DomainName: get_glent_domain() done");
    return result;
}

base::String ldapFilterValue(const base::String& text)
{
    static const char HEX[] = "0123456789abcdef";
    base::String escaped;
    for (std::size_t i = 0; i < text.length(); ++i)
    {
        const char c = text[i];
        // The backslash has to be in this set because it introduces the escapes; left alone, a
        // literal "\2a" in the text would read as "*".
        if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0')
        {
            // The upper four bits choose the first digit and the lower four the second: "*" is
            // 0x2a, so "a*b" becomes "a\2ab". The unsigned type keeps the shifted value within the
            // 16 digits.
            const unsigned char byte = static_cast<unsigned char>(c);
            escaped += '\\';
            escaped += HEX[byte >> 4];
            escaped += HEX[byte & 0x0f];
        }
        else
        {
            escaped += c;
        }
    }
    return escaped;
}

// Searches the directory for the account and keeps the part of its principal name after the "@". A
// failed run, an empty answer and a malformed name all give an empty text; only the log tells them
// apart.
base::String getGlentDomainForUsername(const base::String& userName)
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "DomainForUsername: getGlentDomainForUsername called.");
    base::String result;
    // The name is escaped before it enters the filter, so a name such as "a)b" stays a value and
    // cannot end the clause early.
    const base::String filter =
        base::Format("(&(sAMAccountName=%1)(objectCategory=Person))", ldapFilterValue(userName));
    // Passed as an array because the filter must stay one argument even when the user name
    // contains a blank.
    const base::StringArray args = {"-u", "host/", "search", "-q", filter, "userPrincipalName"};
    base::StringArray lines;
    const bool ok = runGlenttoolPrivileged(args, lines);
    if (ok && !lines.empty())
    {
        const std::size_t at = lines[0].indexOf('@');
        if (at == base::String::npos)
        {
            BASE_LOG_DEBUG(logger, base::Format("DomainForUsername: glenttool search did not "
                                                "return a well formed kerberos principal name. "
                                                "Cannot retrieve domain for user %1.",
                                                userName));
        }
        else
        {
            result = lines[0].substring(at + 1);
        }
    }
    BASE_LOG_DEBUG(logger, base::Format("DomainForUsername: glenttool search succeded? %<1:!>. "
                                        "Domain: %2",
                                        ok, result));
    BASE_LOG_DEBUG(logger, "DomainForUsername: getGlentDomainForUsername done.");
    return result;
}
}  // namespace TOVIKNS2
