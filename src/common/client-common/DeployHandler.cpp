/*
 * Prepares a deployment's command for running: assembleCommand strips carriage returns from
 * downloaded scripts, then turns the stored command line into an argument list that starts with
 * /bin/sh. Each downloaded file goes through removeCarriageReturns first, and the first failure
 * ends the call before the command is split. A script is read once to count its carriage returns
 * and, only if there are some, a second time to write a temporary copy that is renamed over it.
 * The file helpers report failure through errno, so their callers must read it before another call
 * can change it. Nothing is run here.
 */
#include "client-common/DeployHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"
#include "text/OrvaneTextOperations.h"

namespace OrvaneKovo
{
using base::Format;

namespace
{
base::LazyGlobal<String, const char*> COMPONENT_NAME = "wex.softwaredistribution.deployment";

String logText(const String& text) { return "DeployHandler: " + text; }

String systemError(int err) { return Format("%1 (%2)", err, std::strerror(err)); }

// Closes a descriptor and removes a temporary file unless released.
class TempFileGuard
{
public:
    // The guard owns both from here on. A negative descriptor means nothing to close and an empty
    // path means nothing to remove, so the same type can also hold a file that must stay.
    TempFileGuard(int fd, String path) : m_fd(fd), m_path(std::move(path)) {}
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    ~TempFileGuard()
    {
        if (m_fd >= 0) ::close(m_fd);
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    int fd() const { return m_fd; }
    // Closes the descriptor; false (errno set) when the close failed.
    bool close()
    {
        // The member is cleared before the close, so the destructor cannot close the same number
        // again, even when this close reports an error. By then the number may belong to another
        // file.
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }
    // Call this once the temporary name has been renamed away; the destructor then no longer
    // unlinks that path.
    void keep() { m_path = String(); }

private:
    int m_fd;
    String m_path;
};

// Both passes work in pieces of 65536 bytes, so memory use does not grow with the size of the
// script.
constexpr std::size_t CHUNK = std::size_t(64) * 1024;

// Reads up to n bytes (fewer only at the end of the file); -1 on an error.
ssize_t readSome(int fd, char* p, std::size_t n)
{
    // read may return less than was asked for, so the loop goes on until n bytes are there or the
    // file ends. A result of 0 therefore means the end of the file, which the callers use to stop.
    std::size_t got = 0;
    while (got < n)
    {
        const ssize_t r = ::read(fd, p + got, n - got);
        if (r == 0) break;
        if (r < 0)
        {
            if (errno == EINTR) continue;
            return -1;
        }
        got += static_cast<std::size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

// What the rest of a script holds: its carriage returns, and whether a NUL
// byte shows a binary payload (the scan stops there).
struct ScriptScan
{
    std::size_t carriageReturns = 0;
    bool binary = false;
};

// Reads from the descriptor's current position, which is just past the "#!" already read, and
// leaves it moved. False means a read error with errno set. After a NUL byte the count is only
// partial and must not be used.
bool scanScript(int fd, ScriptScan& scan)
{
    std::vector<char> buf(CHUNK);
    for (;;)
    {
        const ssize_t n = readSome(fd, buf.data(), buf.size());
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t i = 0; i < n; ++i)
        {
            if (buf[static_cast<std::size_t>(i)] == '\0')
            {
                scan.binary = true;
                return true;
            }
            if (buf[static_cast<std::size_t>(i)] == '\r') ++scan.carriageReturns;
        }
    }
}

// A single write may take only part of the data, so pointer and length move on by what was
// accepted. With n of 0 it succeeds at once, which happens when a chunk held nothing but carriage
// returns.
bool writeAll(int fd, const char* p, std::size_t n)
{
    while (n > 0)
    {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0)
        {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}
// Copies the whole of `in` from its start to `out` without carriage returns.
bool copyWithoutCarriageReturns(int in, int out)
{
    // The scan left the position further on; without this rewind the copy would lose the start of
    // the script, including its "#!" line.
    if (::lseek(in, 0, SEEK_SET) != 0) return false;
    std::vector<char> buf(CHUNK);
    std::vector<char> kept;
    kept.reserve(CHUNK);
    for (;;)
    {
        const ssize_t n = readSome(in, buf.data(), buf.size());
        if (n < 0) return false;
        if (n == 0) return true;
        kept.clear();
        for (ssize_t i = 0; i < n; ++i)
        {
            const char c = buf[static_cast<std::size_t>(i)];
            // Each carriage return is dropped, not only one before a line feed: "a\rb\r\n" becomes
            // "ab\n", and the scan counts 2 for it.
            if (c != '\r') kept.push_back(c);
        }
        if (!writeAll(out, kept.data(), kept.size())) return false;
    }
}
}  // namespace

DeployHandler::DeployHandler(const wbem::CIMOMHandleIFCRef& handle, const String& command,
                             bool withFiles)
    : m_handle(handle), m_command(command), m_withFiles(withFiles)
{
}

DeployHandler::~DeployHandler() = default;

// True also covers files left as they are: no script, a binary payload, or no carriage returns.
// False comes with errorText set and the file at path unchanged; on success errorText is not
// touched.
bool DeployHandler::removeCarriageReturns(const String& path, String& errorText)
{
    const base::Logger logger(COMPONENT_NAME);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        errorText = Format("Failed to perform conversion on file: %1 %2", path, systemError(errno));
        return false;
    }
    TempFileGuard source(fd, String());  // closes the file, removes nothing
    struct stat st = {};
    char head[2] = {};
    // Mode and owner are taken now because the replacement must be given them later. If fstat
    // fails, nothing is read and errno still holds its error for the message below.
    const ssize_t headLength = ::fstat(fd, &st) == 0 ? readSome(fd, head, sizeof head) : -1;
    if (headLength < 0)
    {
        errorText = Format("Failed to perform conversion on file: %1 %2", path, systemError(errno));
        return false;
    }
    // Two bytes decide; a file that is no script is not read any further.
    if (headLength < 2 || head[0] != '#' || head[1] != '!')
    {
        BASE_LOG_DEBUG(logger, logText(Format("%1 is not a script.. (doesn't start with '#!'), not "
                                              "stripping \\rs",
                                              path)));
        return true;
    }
    BASE_LOG_DEBUG(logger,
                   logText("Found script marker.  Continuing attempt to convert line endings."));
    ScriptScan scan;
    if (!scanScript(fd, scan))
    {
        errorText = Format("Failed to perform conversion on file: %1 %2", path, systemError(errno));
        return false;
    }
    if (scan.binary)
    {
        // A shell header with a binary payload (a self-extracting installer):
        // dropping its CR bytes would corrupt the payload.
        BASE_LOG_INFO(logger, logText(Format("%1 starts with '#!' but holds NUL bytes (a binary "
                                             "payload); its line endings are left as they are.",
                                             path)));
        return true;
    }
    const std::size_t count = scan.carriageReturns;
    // Without carriage returns the file is not rewritten, so it keeps its inode and time stamps.
    if (count == 0)
    {
        BASE_LOG_DEBUG(logger, logText("File required no line-ending fixup."));
        return true;
    }

    // The temporary file is made beside the script because rename cannot cross file systems.
    // mkostemp writes the chosen name into its argument, hence the writable copy, with one more
    // byte for the ending NUL.
    String tempName = path + ".XXXXXX";
    std::vector<char> pattern(tempName.c_str(), tempName.c_str() + tempName.length() + 1);
    const int tfd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (tfd < 0)
    {
        errorText = Format("Failed to create temp file during dos2unix on file: %1 %2", path,
                           systemError(errno));
        return false;
    }
    tempName = String(pattern.data());
    TempFileGuard temp(tfd, tempName);
    BASE_LOG_DEBUG(
        logger, logText(Format("Fixed %1 line endings.  Replacing file \"%2\" with \"%3\".", count,
                               path, tempName)));
    // Written whole, on disk and with the script's mode and owner before it
    // replaces the script: a failure on the way leaves the script untouched.
    // The owner first: a change of owner clears set-id bits that fchmod sets.
    bool ok = copyWithoutCarriageReturns(fd, temp.fd());
    // The temporary file is created under the process's own identity, so the owner is changed only
    // when the script's user or group differs. Giving a file to another user normally needs root.
    if (ok && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
    {
        ok = ::fchown(temp.fd(), st.st_uid, st.st_gid) == 0;
    }
    // The mask 07777 keeps the permission, set-id and sticky bits and drops the file type that
    // st_mode also holds. mkostemp creates the file with mode 0600, so without this step a script
    // would lose its execute bits.
    ok = ok && ::fchmod(temp.fd(), st.st_mode & 07777) == 0;
    // The order matters: data is flushed and the close checked, since either may report a late
    // write error, and only then does rename swap the file in one step. The chain stops at the
    // first failure, so errno belongs to that step.
    ok = ok && ::fsync(temp.fd()) == 0 && temp.close() &&
         ::rename(tempName.c_str(), path.c_str()) == 0;
    if (!ok)
    {
        // Saved before formatting and logging, which could change errno. The guard removes the
        // temporary file on return.
        const int err = errno;
        errorText = Format("Failed to replace script (%1) for line-ending fixup: %2", path,
                           systemError(err));
        BASE_LOG_ERROR(logger, logText(errorText));
        return false;
    }
    temp.keep();
    BASE_LOG_DEBUG(logger, logText("File successfully replaced."));
    return true;
}

// On failure commandOut is left empty and errorText holds the reason. Files handled before the
// failing one stay converted; a repeated call finds no carriage returns in them and leaves them
// alone.
bool DeployHandler::assembleCommand(StringArray& commandOut, const StringArray& downloadedFiles,
                                    const String& downloadDirectory, const String& workingDirectory,
                                    String& errorText)
{
    const base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, logText(Format("DeployHandler::assembleCommand: Full command is \"%1\"",
                                          m_command)));
    BASE_LOG_DEBUG(logger,
                   logText(Format("DeployHandler::assembleCommand: Download directory=\"%1\"",
                                  downloadDirectory)));
    BASE_LOG_DEBUG(logger,
                   logText(Format("DeployHandler::assembleCommand: Working directory=\"%1\"",
                                  workingDirectory)));
    commandOut.clear();
    for (const String& file : downloadedFiles)
    {
        String error;
        if (!removeCarriageReturns(file, error))
        {
            BASE_LOG_ERROR(logger, logText(Format("DeployHandler::assembleCommand: remove carriage "
                                                  "returns failed: %1",
                                                  error)));
            errorText = error;
            return false;
        }
    }

    StringArray tokens = TOVIKNS2::quoted_string_tokenization(m_command, " \n\r\t\v");
    if (logger.isDebug3Enabled())
    {
        BASE_LOG_DEBUG3(logger, logText(Format("cmdTokens.size()=%1", tokens.size())));
        for (std::size_t i = 0; i < tokens.size(); ++i)
        {
            BASE_LOG_DEBUG3(logger, logText(Format("cmdTokens[%1]=%2", i, tokens[i])));
        }
    }
    // Only the exact form /bin/sh -c "..." is unwrapped here. The length check keeps a lone quote
    // character, which both starts and ends with a quote, from counting as a quoted pair.
    if (tokens.size() == 3 && tokens[0] == "/bin/sh" && tokens[1] == "-c" &&
        tokens[2].length() >= 2 && tokens[2].startsWith('"') && tokens[2].endsWith('"'))
    {
        const String inner = TOVIKNS2::remove_quotes(tokens[2]);
        String unescaped;
        // Removes one level of backslash escaping: the backslash goes and the character after it
        // is kept as it is, so echo \"a\\b\" becomes echo "a\b". A single backslash at the very
        // end is dropped.
        for (std::size_t i = 0; i < inner.length(); ++i)
        {
            if (inner[i] == '\\')
            {
                if (++i >= inner.length()) break;
            }
            unescaped += inner[i];
        }
        tokens[2] = unescaped;
    }

    // Index of the first token that belongs to the joined text; a leading /bin/sh and -c are
    // skipped because they are pushed separately.
    std::size_t first = 0;
    commandOut.push_back("/bin/sh");
    if (!tokens.empty() && tokens[0] == "/bin/sh")
    {
        first = 1;
        if (tokens.size() > 1 && tokens[1] == "-c")
        {
            first = 2;
            commandOut.push_back("-c");
        }
    }
    else
    {
        commandOut.push_back("-c");
    }
    // After -c the shell takes its script from one argument, so the tokens are joined again with
    // single spaces. For example, ./setup.sh   -q gives /bin/sh, -c and "./setup.sh -q"; an empty
    // command gives an empty last argument.
    String joined;
    for (std::size_t i = first; i < tokens.size(); ++i)
    {
        joined += tokens[i];
        joined += ' ';
    }
    // Drops the space that the loop adds after the last token.
    joined.rtrim();
    commandOut.push_back(joined);
    if (logger.isDebug3Enabled())
    {
        BASE_LOG_DEBUG3(logger, logText(Format("commandOut.size()=%1", commandOut.size())));
        for (std::size_t i = 0; i < commandOut.size(); ++i)
        {
            BASE_LOG_DEBUG3(logger, logText(Format("commandOut[%1]=%2", i, commandOut[i])));
        }
    }
    return true;
}

}  // namespace OrvaneKovo
