/*
 * Builds the shell command that runs wbemcli with its URL taken from a private file. The
 * constructor checks the credentials and writes the file; command quotes the arguments, run
 * executes that line, and output joins the two streams of a run.
 */
#include "support/Wbemcli.h"

#include <unistd.h>

#include <iomanip>
#include <random>
#include <sstream>
#include <stdexcept>

#include "support/TempDir.h"

namespace testsupport
{
namespace
{
// The word as one shell argument: in single quotes, each ' written as '\''.
std::string shellQuoted(const std::string& word)
{
    std::string out = "'";
    for (const char c : word)
    {
        // A single quote cannot be escaped inside single quotes, so the word is closed, given \'
        // and reopened: it's becomes 'it'\''s'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

void requireURLSafe(const char* what, const std::string& text)
{
    // Characters such as ':', '@' and '/' would change how the URL splits; an empty text is
    // refused too.
    const bool safe =
        !text.empty() && text.find_first_not_of(
                             "abcdefghijklmnopqrstuvwxyz"
                             "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._~-") == std::string::npos;
    if (!safe)
        throw std::runtime_error(std::string("wbemcli: the ") + what +
                                 " must be letters, digits and \"._~-\"");
}
}  // namespace

std::string randomPassword()
{
    std::random_device random;
    std::ostringstream out;
    out << std::hex << std::setfill('0');
    // Four draws of 32 bits give 32 digits. setw holds for one output, so it is set again each
    // time, and the fill keeps leading zeros.
    for (int i = 0; i < 4; ++i) out << std::setw(8) << (random() & 0xffffffffu);
    return out.str();
}

Wbemcli::Wbemcli(int port, const std::string& user, const std::string& password,
                 const std::string& folder)
    : m_file(folder + "/wbemcli.ind")
{
    // Both checks come before the write, so refused credentials leave no file behind.
    requireURLSafe("user", user);
    requireURLSafe("password", password);
    if (::access(m_file.c_str(), F_OK) == 0)
        throw std::runtime_error("wbemcli: " + m_file + " exists already (one runner per folder)");
    writeFile(m_file,
              std::string(HOST) + ": http://" + user + ":" + password +
                  "@127.0.0.1:" + std::to_string(port) + "\n",
              0600);
}

std::string Wbemcli::command(const std::vector<std::string>& args) const
{
    std::string line = "WBEMCLI_IND=" + shellQuoted(m_file) + " wbemcli";
    for (const std::string& a : args) line += " " + shellQuoted(a);
    return line;
}

CommandResult Wbemcli::run(const std::vector<std::string>& args,
                           std::chrono::milliseconds timeLimit) const
{
    return runCommand(command(args), timeLimit);
}

std::string Wbemcli::output(const std::vector<std::string>& args,
                            std::chrono::milliseconds timeLimit) const
{
    const CommandResult r = run(args, timeLimit);
    return r.output + r.errorOutput;
}

}  // namespace testsupport
