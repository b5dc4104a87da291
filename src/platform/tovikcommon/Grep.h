// Grep.h - the lines of a file or of a command's output that match a POSIX
// regular expression.
//
//   StringArray routes = TOVIKNS2::grep_unpriv("^eth0", "/proc/net/route", "", 0, 5);
//   StringArray tags = TOVIKNS2::command_grep_unpriv("^.*$", "/bin/rpm --querytags", 10, "", 0, 5);
//
// Arguments after the pattern and the file or command:
//   timeoutSeconds  (command forms) the command's time limit in seconds.
//   label           starts every log line of the call; empty: the function's
//                   name.
//   options         how the pattern is compiled, the text library's
//                   RegularExpression bits: 0 extended, 1 basic, 2 ignore
//                   case, 4 "." and "[^...]" do not match a line end (bits
//                   combine; 0 and 2 are the usual ones).
//   logLevel        the level of the call's progress lines (base::ELogLevel
//                   numbers: 5 debug); failures are logged at that level too.
//
// A line matches when the pattern matches anywhere in it. Lines are cut at
// "\n" without the terminator, whole and in order; an empty line is a line
// ("^.*$" returns it); the empty piece after a final "\n" is not.
// grep_priv reads the file with the process's rights (as
// FileUtils::readContentsPrivileged); grep_unpriv as the unprivileged user
// (as FileUtils::readContentsUnprivileged). command_grep_priv runs the
// command as executePrivileged does (the named user), command_grep_unpriv and
// command_grep_unprivA as executeUnprivileged does; all with
// base::Secure::minimalEnvironment(), no input, and the result rule of
// Execute.h: a command that does not end with status 0 gives no lines.
//
// Error mode: an empty array when the file cannot be read or the command
// fails; KovoLibraryException when the pattern does not compile (a
// programming error, not bad input).
// Thread-safety: any thread may call.
#pragma once

#include "base/String.h"
#include "tovikcommon/Export.h"

namespace TOVIKNS2
{
TOVIKCOMMON_API base::StringArray grep_priv(const base::String& pattern, const base::String& path,
                                            const base::String& label, unsigned options,
                                            int logLevel);

TOVIKCOMMON_API base::StringArray grep_unpriv(const base::String& pattern, const base::String& path,
                                              const base::String& label, unsigned options,
                                              int logLevel);

TOVIKCOMMON_API base::StringArray command_grep_priv(const base::String& pattern,
                                                    const base::String& commandText,
                                                    const base::String& user, int timeoutSeconds,
                                                    const base::String& label, unsigned options,
                                                    int logLevel);

TOVIKCOMMON_API base::StringArray command_grep_unpriv(const base::String& pattern,
                                                      const base::String& commandText,
                                                      int timeoutSeconds, const base::String& label,
                                                      unsigned options, int logLevel);

TOVIKCOMMON_API base::StringArray command_grep_unprivA(const base::String& pattern,
                                                       const base::StringArray& argv,
                                                       int timeoutSeconds,
                                                       const base::String& label, unsigned options,
                                                       int logLevel);
}  // namespace TOVIKNS2
