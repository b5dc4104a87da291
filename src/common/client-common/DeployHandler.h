// DeployHandler.h - DeployHandler, the command of one distributed program and
// how it becomes the argument vector that is run.
//
//   DeployHandlerRef h = OrvaneKovo::getDeployHandler(handle, "wex:script setup.sh -q", true);
//   if (!h) { ...unsupported command line... }
//   StringArray argv; String error;
//   if (!h->assembleCommand(argv, downloadedFiles, downloadDir, workingDir, error))
//   { ...report that the program cannot be run, with error... }
//   // argv: "/bin/sh", "-c", "./setup.sh -q"
//
// Handlers come from getDeployHandler (DeployHandlerFactory.h); a null
// DeployHandlerRef means the command line is not supported.
//
// assembleCommand first repairs the line endings of every downloaded script
// (removeCarriageReturns), then tokenises the command (double-quoted
// stretches stay whole) and always runs it through "/bin/sh" "-c" with the
// whole command as one argument: runs of blanks collapse to one; a command
// "/bin/sh -c \"...\"" of exactly three tokens has the quotes and the
// escaping backslashes of its third token removed; "/bin/sh x y" gives
// "/bin/sh" and "x y".
//
// removeCarriageReturns reads the first two bytes of a file to decide, and
// touches only files that begin with "#!" and hold no NUL byte (a shell
// header over a binary payload, as self-extracting installers are, is left
// as it is, with an info line): every carriage return is dropped. The file
// is streamed in 64 KiB pieces, once to scan it and once to copy it, so its
// size costs no memory. The repaired text is written to a new file beside
// the script, flushed to disk, given the script's permission bits and owner,
// and renamed over the script, so a failure at any step leaves the script as
// it was (and no temporary file behind).
//
// Errors: bool results with a reason in the error text. assembleCommand
// returns false, with the reason, when a script could not be repaired, so the
// program is not run on a damaged or unrepaired script. Memory exhaustion
// passes as std::bad_alloc.
// Ownership: the caller owns the handler through its reference; the handler
// keeps the CIM handle for its lifetime and makes no CIM call of its own.
// Threads: handlers are not shared; two repairs of one script at the same
// time are not kept apart (each writes its own temporary file; the last
// rename wins with a whole file).
// Logging: "wex.softwaredistribution.deployment", lines prefixed
// "DeployHandler: ".
#pragma once

#include "base/Reference.h"
#include "base/String.h"
#include "client-common/Export.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo
{
using base::String;
using base::StringArray;

class KOVO_API DeployHandler
{
public:
    DeployHandler(const wbem::CIMOMHandleIFCRef& handle, const String& command, bool withFiles);
    virtual ~DeployHandler();

    // The argument vector of the command (program first) in commandOut,
    // which is emptied first. False, with the reason in errorText and
    // commandOut empty, when a downloaded script could not be repaired.
    [[nodiscard]] virtual bool assembleCommand(StringArray& commandOut,
                                               const StringArray& downloadedFiles,
                                               const String& downloadDirectory,
                                               const String& workingDirectory, String& errorText);

    // Whether the program needs the package's files.
    [[nodiscard]] bool withFiles() const { return m_withFiles; }
    const String& getCommand() const { return m_command; }

    // Repairs the line endings of one script in place (see above). True when
    // repaired or when there was nothing to do (not a script, shorter than
    // two bytes, no carriage return); false with the reason in errorText.
    [[nodiscard]] bool removeCarriageReturns(const String& path, String& errorText);

private:
    wbem::CIMOMHandleIFCRef m_handle;
    String m_command;
    bool m_withFiles;
};

using DeployHandlerRef = base::Reference<DeployHandler>;

}  // namespace OrvaneKovo
