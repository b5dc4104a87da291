/*
 * Finds the name of the Windows domain or workgroup the host belongs to. One route reads Samba
 * configuration files: lines matching a pattern are fetched from each candidate path in turn, and
 * the name is cut out of them. The other asks for a glent domain first, then the platform layer,
 * and shares the answer through a pass cache.
 */
#include "software/Workgroup.h"

#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"
#include "software/OrvaneCommonLinux.h"
#include "software/OrvaneGlentUtils.h"
#include "software/PassCache.h"
#include "text/RegularExpression.h"
#include "tovikcommon/Grep.h"

namespace TOVIKNS2
{
namespace
{
base::LazyGlobal<base::String, const char*> COMPONENT_NAME =
    BASE_LAZY_GLOBAL_INIT("tovik.common.system");

const char* const SAMBA_FILES[] = {"/etc/samba/smb.conf", "/usr/local/lib/samba/smb.conf",
                                   "/usr/samba/lib/smb.conf", "/etc/smb.conf",
                                   "/etc/opt/samba/smb.conf"};

// These strings are built in order of declaration, and the later ones copy the earlier, so
// WHITE_SPACE and NAME must stay above the patterns that use them.
const base::String WHITE_SPACE("([ \t\v]*)");
const base::String NAME("(([_A-Za-z0-9-])|(\\.))+");
const base::String VALUE_PATTERN = base::String("=") + WHITE_SPACE + NAME;
// The anchor admits only white space before the key, so a line commented out with # or ; doesn't
// match. The end is open: a value "MY GROUP" yields "MY", as NAME has no blank.
const base::String LINE_PATTERN =
    base::String("^") + WHITE_SPACE + "workgroup" + WHITE_SPACE + VALUE_PATTERN;
}  // namespace

base::String sambaWorkgroupFromLines(const base::StringArray& lines)
{
    base::Logger logger(COMPONENT_NAME);
    const RegularExpression line(LINE_PATTERN);
    const RegularExpression value(VALUE_PATTERN);
    // Overwritten by each matching line, so the last one wins; stays empty when none matches.
    base::String result;
    for (const base::String& text : lines)
    {
        if (!line.matches(text))
        {
            continue;
        }
        // For "workgroup = OFFICE-1" the match is "= OFFICE-1"; substring(1) drops the equals sign
        // and ltrim the blank, leaving "OFFICE-1". The line test above guarantees a match here.
        base::String name = value.matching_substring(text).substring(1);
        result = name.ltrim();
        BASE_LOG_DEBUG(logger, base::Format("SMBWorkgroup:   Setting domain as \"%1\"", result));
    }
    return result;
}

base::String get_samba_workgroup()
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "SMBWorkgroup: get_samba_workgroup() called");
    BASE_LOG_DEBUG2(logger, "SMBWorkgroup: Searching for the samba config file");
    base::String result;
    for (const char* file : SAMBA_FILES)
    {
        // The order of SAMBA_FILES is the order of precedence: once a file gives a name, later
        // files are not read.
        if (!result.empty())
        {
            break;
        }
        BASE_LOG_DEBUG3(logger, base::Format("SMBWorkgroup:   Checking \"%1\"", file));
        // Case-sensitive: "workgroup" is matched in lower case only.
        const base::StringArray lines = grep_priv(LINE_PATTERN, file, "", 0, 5);
        if (lines.empty())
        {
            BASE_LOG_DEBUG2(logger, base::Format("SMBWorkgroup:   File does not exist, or contains "
                                                 "no matches.for \"%1\"",
                                                 LINE_PATTERN));
            continue;
        }
        BASE_LOG_DEBUG3(
            logger, base::Format("SMBWorkgroup:   File contains %1 matchine lines:", lines.size()));
        for (const base::String& line : lines)
        {
            BASE_LOG_DEBUG3(logger, base::Format("SMBWorkgroup:     Line: %1", line));
        }
        result = sambaWorkgroupFromLines(lines);
    }
    BASE_LOG_DEBUG3(logger, "SMBWorkgroup: get_samba_workgroup() done");
    return result;
}

base::String get_windows_domain_or_workgroup()
{
    // Read once for a pass: the computer system starts it early (PassListings)
    // and the client's providers ask it too.
    static PassCache<base::String> answers;
    return answers.get("domain or workgroup",
                       []
                       {
                           // Used only if get_glent_domain reports success; otherwise the
                           // platform's answer is returned, whatever it is.
                           base::String domain;
                           if (get_glent_domain(domain))
                           {
                               return domain;
                           }
                           return Platform::get_windows_domain_or_workgroup();
                       });
}
}  // namespace TOVIKNS2
