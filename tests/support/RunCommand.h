// RunCommand.h - runs a shell command line for a test, bounded in time.
//
//   testsupport::CommandResult r = testsupport::runCommand("curl -s " + url);
//   EXPECT_TRUE(r.ok()) << r.errorOutput;
//   const std::string packages = testsupport::runOutput("dpkg-query -W", std::chrono::seconds(20));
//
// The command is run by "/bin/sh -c" through base::Exec (the system's one
// runner), with the test process's own environment, an empty standard input
// and standard output and standard error captured apart. When the time
// limit passes, the command's whole process group is ended (TERM, then KILL
// a second later) and timedOut is set, so a hung peer tool cannot hang the
// test. The test must not pass outside input into the command line, nor a
// password (every local user reads it): wbemcli runs through Wbemcli.h, and
// curl takes its credentials from a 0600 file with "-K".
// Errors: nothing is thrown; a command that could not start reports exit
// status -1 and the reason in errorOutput. Thread-safety: may be called
// from several threads at once.
#pragma once

#include <chrono>
#include <string>

namespace testsupport
{
struct CommandResult
{
    int exitStatus = -1;      // the exit code; -1 when killed or not started
    std::string output;       // standard output
    std::string errorOutput;  // standard error
    bool timedOut = false;

    // Ended by itself within its time and exited 0.
    [[nodiscard]] bool ok() const { return !timedOut && exitStatus == 0; }
};

inline constexpr std::chrono::milliseconds DEFAULT_COMMAND_LIMIT{std::chrono::seconds(60)};

CommandResult runCommand(const std::string& command,
                         std::chrono::milliseconds timeLimit = DEFAULT_COMMAND_LIMIT);

// The standard output of runCommand alone, whatever the exit status.
std::string runOutput(const std::string& command,
                      std::chrono::milliseconds timeLimit = DEFAULT_COMMAND_LIMIT);

}  // namespace testsupport
