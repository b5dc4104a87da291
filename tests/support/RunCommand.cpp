/*
 * Runs a shell command through base::Exec and reports how it ended, a base::Exception included, as
 * a CommandResult.
 */
#include "support/RunCommand.h"

#include <unistd.h>

#include "base/Exec.h"

extern char** environ;

namespace testsupport
{
CommandResult runCommand(const std::string& command, std::chrono::milliseconds timeLimit)
{
    CommandResult result;
    base::Exec::Options options;
    // The child gets exactly the entries copied here; a null environ gives an empty list.
    for (char** e = environ; e && *e; ++e) options.environment.push_back(base::String(*e));
    options.timeLimit = timeLimit;
    try
    {
        const base::Exec::Result r =
            base::Exec::run({"/bin/sh", "-c", base::String(command)}, options);
        result.output = r.output.toStdString();
        result.errorOutput = r.errorOutput.toStdString();
        result.timedOut = r.timedOut;
        // A command ended by a signal has no exit code, so exitStatus keeps its initial -1.
        if (r.status.exitTerminated()) result.exitStatus = r.status.exitStatus();
    }
    catch (const base::Exception& e)
    {
        result.errorOutput = e.getMessage();
    }
    return result;
}

std::string runOutput(const std::string& command, std::chrono::milliseconds timeLimit)
{
    return runCommand(command, timeLimit).output;
}

}  // namespace testsupport
