// Execute.h - runs programs as a chosen user, with an environment, standard
// input and a time limit, and captures their output.
//
//   base::StringArray lines;
//   if (TOVIKNS2::executePrivilegedA(argv, "root", lines, "DiskPartition: ", "\n", "", nullptr,
//                                    60, base::Secure::minimalEnvironment(), ""))
//   { ... lines ... }
//
// Every function here runs its program through base::Exec::run (no shell, the
// exact environment given, no inherited descriptor, a new process group that
// is killed as a whole at the time limit). The forms:
//
//   executePrivileged   argument vector, output as one text
//   executePrivilegedA  argument vector, output cut into records
//   executePrivilegedB  command text, output as one text
//   executeUnprivileged / executeUnprivilegedA / executeUnprivilegedB: the same,
//                       run as the unprivileged user, with no run folder
//
// Arguments, in order: the command; the user (privileged forms only); the
// output; for the A forms optionally a text for standard error, then the
// label, which starts every log line of the call; for the A forms the record
// delimiters; the standard input text (empty: /dev/null); the process status
// to fill (may be null); the time limit in seconds (0 or less: none); the
// environment ("NAME=value" entries, exactly what the program gets); for
// privileged forms the folder to run in (empty: the caller's working folder).
//
// Who runs the program:
//   privileged    the named user ("root" when empty). When the process is
//                 root, "root" runs as the process and any other user is
//                 switched to in the child. When it is not root, "root" and
//                 the process's own user run as the process (no rights can
//                 be gained here); another user is refused (false).
//   unprivileged  when the process is root, the user named by the
//                 configuration item UNPRIVILEGED_USER (default "nobody");
//                 a missing user refuses the run (false), it never falls back
//                 to root. Otherwise the process itself.
//
// The result, the same for every form (the one rule for exit statuses):
//   true   the program started, ended by itself within the time limit, and
//          exited with status 0.
//   false  everything else: the program could not be started (missing, not
//          executable, user refused, run folder missing, empty command), it
//          exited with a non-zero status, a signal ended it, or it was
//          stopped at the time limit.
// A caller that must tell these apart passes a status record. Whatever the
// result, the output holds what the program wrote to standard output (empty
// when it did not start), so a caller may still read the records of a failed
// run; the status record (when given) receives the wait status of a program
// that ran and is left unchanged when none started.
//
// Output:
//   - standard output only; standard error goes to the debug log (or to the
//     caller's text in the executeUnprivilegedA overload that asks for it).
//   - A forms cut it at every byte of the delimiter text. Empty records
//     between two delimiters are kept (a listing that starts with a blank
//     line keeps it as record 0); the empty piece after a final delimiter is
//     dropped ("a\n\nb\n" at "\n" gives "a", "", "b"). A null or empty
//     delimiter gives the whole output as one record (none for no output).
//   - Time limit: the program's process group gets SIGTERM, then SIGKILL; the
//     text "Timeout Exception: <program> did not finish within <n> seconds"
//     is put first: as the first record of an A form, or followed by a line
//     end before the captured output of the one-text forms.
//
// Command texts (B forms, command_grep_*) are cut into arguments without a
// shell: at blanks, tabs and line ends; '...' keeps its text as it is, "..."
// keeps its text with \" and \\ unescaped, and a backslash outside quotes
// keeps the next byte. Nothing else is special: no variables, patterns,
// pipes or redirections ("|" is an argument like any other).
//
// The program (argument 0, a path or a bare name on the search path) is
// placed by base::Exec through base::fixedPath(): it runs from below its root
// when it exists there, otherwise as given (see base/Exec.h).
//
// Error mode: bool results; nothing throws but std::bad_alloc. The results
// are not [[nodiscard]]: some callers read whatever output came back.
// Thread-safety: any number of calls may run at once from any threads.
#pragma once

#include "base/Process.h"
#include "base/String.h"
#include "tovikcommon/Export.h"

namespace TOVIKNS2
{
TOVIKCOMMON_API bool executePrivileged(const base::StringArray& argv, const base::String& user,
                                       base::String& output, const base::String& label,
                                       const base::String& input, base::Process::Status* status,
                                       int timeoutSeconds, const base::StringArray& environment,
                                       const base::String& runDirectory = base::String());

TOVIKCOMMON_API bool executePrivilegedA(const base::StringArray& argv, const base::String& user,
                                        base::StringArray& output, const base::String& label,
                                        const char* delimiters, const base::String& input,
                                        base::Process::Status* status, int timeoutSeconds,
                                        const base::StringArray& environment,
                                        const base::String& runDirectory = base::String());

TOVIKCOMMON_API bool executePrivilegedB(const base::String& commandText, const base::String& user,
                                        base::String& output, const base::String& label,
                                        const base::String& input, base::Process::Status* status,
                                        int timeoutSeconds, const base::StringArray& environment,
                                        const base::String& runDirectory = base::String());

TOVIKCOMMON_API bool executeUnprivileged(const base::StringArray& argv, base::String& output,
                                         const base::String& label, const base::String& input,
                                         base::Process::Status* status, int timeoutSeconds,
                                         const base::StringArray& environment);

TOVIKCOMMON_API bool executeUnprivilegedA(const base::StringArray& argv, base::StringArray& output,
                                          const base::String& label, const char* delimiters,
                                          const base::String& input, base::Process::Status* status,
                                          int timeoutSeconds, const base::StringArray& environment);

// executeUnprivilegedA with standard error returned in errorOutput (replaced).
TOVIKCOMMON_API bool executeUnprivilegedA(const base::StringArray& argv, base::StringArray& output,
                                          base::String& errorOutput, const base::String& label,
                                          const char* delimiters, const base::String& input,
                                          base::Process::Status* status, int timeoutSeconds,
                                          const base::StringArray& environment);

TOVIKCOMMON_API bool executeUnprivilegedB(const base::String& commandText, base::String& output,
                                          const base::String& label, const base::String& input,
                                          base::Process::Status* status, int timeoutSeconds,
                                          const base::StringArray& environment);

// splitCommandText: the argument vector of a command text, cut as described
// above. An unterminated quote runs to the end of the text.
TOVIKCOMMON_API base::StringArray splitCommandText(const base::String& commandText);
}  // namespace TOVIKNS2
