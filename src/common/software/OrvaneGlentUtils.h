// OrvaneGlentUtils.h - wrappers of the AD tool glenttool: runs of the tool, the
// machine's AD site and domain, and the realm of a user.
//
//   StringArray lines;
//   if (TOVIKNS2::runGlenttoolPrivileged(args, lines)) { ... "attribute: value" lines ... }
//   String site;   TOVIKNS2::get_glent_ADSiteName(site);
//   String domain; if (TOVIKNS2::get_glent_domain(domain)) { ... joined to a domain ... }
//   String realm = TOVIKNS2::getGlentDomainForUsername("jdoe");   // "EXAMPLE.COM" or ""
//
// The tool is looked up in "/opt/orvane/glent/bin/", "/opt/glent/bin/" and
// "/opt/brindle/bin/" and run with an argument vector, never through a shell
// (each argument reaches it unchanged), with the minimal environment and a
// limit of 60 seconds: as root for directory searches, unprivileged for
// "info site" and "info domain". A run is sound when the tool exited with
// status 0, printed at least one line, and printed no "unknown ... command"
// or "usage ...:" text (any case). Its "Note:" and "Warning:" lines are
// removed from the output in every case, so a sound run may leave no line.
//
// get_glent_domain falls back, when the tool gives no sound answer, to
// "glent.conf" (in "/etc/opt/glent", "/etc/opt/orvane/glent",
// "/etc/opt/brindle/glent"): the realm of the last line for this host (the
// host name, whole and literal, first on the line, then "=" and the realm),
// else the realm of the last "default_realm =" line.
//
// Logging: category "tovik.common.glentutils", debug; output dumps debug3.
// Errors: bool results or empty texts; nothing is thrown of its own.
// Thread-safety: no state; each call runs the tool again.
#pragma once

#include "base/Logger.h"
#include "base/String.h"
#include "software/Export.h"

namespace TOVIKNS2
{
// runGlenttoolAux: runs the tool with args (without the program) as user
// (null or empty: unprivileged). True for a sound run. output receives the
// tool's lines without the note and warning lines, also after a failed run;
// it is untouched when the tool is not found.
[[nodiscard]] SOFTWARE_API bool runGlenttoolAux(const base::StringArray& args,
                                                base::StringArray& output, const char* user);
[[nodiscard]] SOFTWARE_API bool runGlenttoolPrivileged(const base::StringArray& args,
                                                       base::StringArray& output);
[[nodiscard]] SOFTWARE_API bool runGlenttool(const base::StringArray& args,
                                             base::StringArray& output);
// The arguments cut at white space (no quoting): for fixed texts only.
[[nodiscard]] SOFTWARE_API bool runGlenttool(const base::String& args, base::StringArray& output);

// glenttoolInstalled: the tool is found where it is looked up (a client not
// joined to a directory has none: its failures are expected, not errors).
[[nodiscard]] SOFTWARE_API bool glenttoolInstalled();
// logGlenttoolFailure: a failed lookup's message at error level when the
// tool is installed, else at debug level with "(glenttool is not installed)".
SOFTWARE_API void logGlenttoolFailure(const base::Logger& logger, const base::String& message);

// glenttoolOutputMakesSense: false when a line reads "unknown ... command" or
// "usage ...:" (any case).
[[nodiscard]] SOFTWARE_API bool glenttoolOutputMakesSense(const base::StringArray& output);

// get_glent_ADSiteName: the first line of "info site"; empty (also when the
// caller put a value in it) after a failure.
SOFTWARE_API bool get_glent_ADSiteName(base::String& site);

// get_glent_domain: the first line of "info domain" (a sound run with no line
// is true and leaves domain as it was), else the glent.conf fallback; false,
// domain untouched, when neither answers.
[[nodiscard]] SOFTWARE_API bool get_glent_domain(base::String& domain);

// glentDomainFromConfig: the fallback's answer from the lines of glent.conf
// for host; false when the lines name no realm for it.
[[nodiscard]] SOFTWARE_API bool glentDomainFromConfig(const base::StringArray& lines,
                                                      const base::String& host,
                                                      base::String& domain);

// getGlentDomainForUsername: the realm of the user's principal found in the
// directory (sAMAccountName, objectCategory Person); empty when unknown.
SOFTWARE_API base::String getGlentDomainForUsername(const base::String& userName);

// ldapFilterValue: text as an LDAP filter assertion value: "*", "(", ")",
// backslash and NUL as a backslash and two hexadecimal digits.
SOFTWARE_API base::String ldapFilterValue(const base::String& text);
}  // namespace TOVIKNS2
