// Wbemcli.h - the standard CIM client, wbemcli, run by a test against a
// cimomd's loopback TCP port with the Basic credentials kept off every
// command line.
//
//   const std::string password = testsupport::randomPassword();
//   daemon.config["cimomd.http_password"] = password;    // with http_port, http_user
//   const testsupport::Wbemcli wbemcli(port, "admin", password, daemon.root());
//   const std::string ei = wbemcli.output({"ei", "cimomd/root/cimv2:Test_Base"});
//   const testsupport::CommandResult r = wbemcli.run({"ecn", "cimomd/root/cimv2"});
//
// Any local user reads a program's arguments (/proc/PID/cmdline), so the URL
// with the credentials goes into wbemcli's host indirection file instead:
// the constructor writes "<folder>/wbemcli.ind" once, mode 0600 from its
// first byte (writeFile), with the line "cimomd: http://USER:PASSWORD@
// 127.0.0.1:PORT"; wbemcli finds it through WBEMCLI_IND, and an object path
// that starts with the name HOST ("cimomd/<namespace>[:<class>...]") stands
// for that URL. The file stays until the folder is removed.
// Each run is `WBEMCLI_IND='<file>' wbemcli '<arg>'...` through runCommand
// (RunCommand.h): the test's environment, an empty standard input, the time
// limit on the whole process group. The arguments are quoted for the shell
// as they are; they never need the credentials.
// Use runCommand for other programs; curl takes its credentials from a 0600
// file written with writeFile and named by "-K".
// Errors: the constructor throws std::runtime_error when the file cannot be
// written, when the folder already holds one (one runner per folder; a
// second one would replace the first's credentials), or when the user or
// password holds a character other than letters, digits and "._~-" (they go
// into the URL as they are). run and output throw nothing: a wbemcli that
// fails, is missing or runs out of time shows in the result (RunCommand.h).
// Thread-safety: a constructed Wbemcli may run from several threads at once.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/RunCommand.h"

namespace testsupport
{
// randomPassword: a password no other local user can guess (the loopback
// TCP port is open to them): 32 lowercase hex digits from
// std::random_device.
std::string randomPassword();

class Wbemcli
{
public:
    // The name an object path starts with in place of the URL.
    static constexpr const char* HOST = "cimomd";

    // Writes the indirection file for 127.0.0.1:PORT with USER and PASSWORD
    // into FOLDER (which must exist). Throws std::runtime_error.
    Wbemcli(int port, const std::string& user, const std::string& password,
            const std::string& folder);

    // run: wbemcli with ARGS ({"ei", "cimomd/root/cimv2:Test_Base"}); its
    // exit status and its two output streams apart.
    CommandResult run(const std::vector<std::string>& args,
                      std::chrono::milliseconds timeLimit = DEFAULT_COMMAND_LIMIT) const;
    // output: what run printed, standard output followed by standard error
    // (where wbemcli writes "wbemcli: ..." errors), whatever the status.
    std::string output(const std::vector<std::string>& args,
                       std::chrono::milliseconds timeLimit = DEFAULT_COMMAND_LIMIT) const;

    // command: the shell command line run hands to runCommand for ARGS.
    std::string command(const std::vector<std::string>& args) const;
    const std::string& indirectionFile() const { return m_file; }

private:
    std::string m_file;
};

}  // namespace testsupport
