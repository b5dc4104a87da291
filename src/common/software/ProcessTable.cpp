#include "software/ProcessTable.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "base/AsciiText.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"
#include "software/detail/ProcessRecord.h"

namespace TOVIKNS2
{
namespace Proc
{
namespace
{
base::LazyGlobal<base::String, const char*> COMPONENT_NAME =
    BASE_LAZY_GLOBAL_INIT("tovik.common.software.process");

template <typename T>
bool number(std::string_view text, T& value)
{
    base::Int128 n = 0;
    if (!base::parseInteger(text, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), n))
    {
        return false;
    }
    value = static_cast<T>(n);
    return true;
}

// The whole of the file name below dir ("<pid>/stat" below /proc); false
// when it cannot be opened or read (the process ended). Files of /proc give their text in
// one read when it fits, so a short read ends it.
bool readAt(int dir, const char* name, std::string& out)
{
    out.clear();
    const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    char buffer[4096];
    bool ok = true;
    for (;;)
    {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            ok = n == 0;
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < sizeof buffer)
        {
            break;  // a short read is the end of a /proc file or of a regular one
        }
    }
    ::close(fd);
    return ok;
}

// The process's credentials as the kernel gives them through a pidfd
// (PIDFD_GET_INFO, Linux 6.13 on): the ids of status's "Uid:" line, in the
// same user namespace, without the rest of status made as text for them.
// The first version of the kernel's structure; a later kernel fills what
// fits.
struct PidfdInfo
{
    std::uint64_t mask = 0;
    std::uint64_t cgroupid = 0;
    std::uint32_t pid = 0, tgid = 0, ppid = 0;
    std::uint32_t ruid = 0, rgid = 0, euid = 0, egid = 0, suid = 0, sgid = 0, fsuid = 0, fsgid = 0;
    std::uint32_t spare = 0;
};
static_assert(sizeof(PidfdInfo) == 64, "the kernel's first pidfd_info");
constexpr std::uint64_t PIDFD_INFO_CREDENTIALS = 1U << 1;
constexpr unsigned long PIDFD_GET_INFO_REQUEST = _IOWR(0xFF, 11, PidfdInfo);

// Cleared once a kernel has neither pidfd_open nor PIDFD_GET_INFO.
std::atomic<bool> g_pidfdInfo{true};

// userIdsOf: the real and effective user ids of process pid through its
// pidfd; false when the kernel did not tell them (an older kernel, the
// process gone or not one a pidfd can name), and status is read instead.
bool userIdsOf(base::Int32 pid, base::Int64& real, base::Int64& effective)
{
    if (!g_pidfdInfo.load(std::memory_order_relaxed))
    {
        return false;
    }
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
    {
        if (errno == ENOSYS) g_pidfdInfo = false;
        return false;
    }
    PidfdInfo info;
    info.mask = PIDFD_INFO_CREDENTIALS;
    const int answer = ::ioctl(fd, PIDFD_GET_INFO_REQUEST, &info);
    const int error = errno;
    ::close(fd);
    if (answer != 0)
    {
        if (error == ENOTTY || error == EINVAL) g_pidfdInfo = false;
        return false;
    }
    if ((info.mask & PIDFD_INFO_CREDENTIALS) == 0)
    {
        return false;
    }
    real = info.ruid;
    effective = info.euid;
    return true;
}

// A machine file (through the root seam); empty when it cannot be read.
std::string readFile(const char* machinePath)
{
    std::string text;
    (void)readAt(AT_FDCWD, base::fixedPath(machinePath).c_str(), text);
    return text;
}

// User names by id for one listing: the machine's /etc/passwd first (so a
// machine root brings its own users), then the system's user database.
class UserNames
{
public:
    UserNames()
    {
        const std::string passwd = readFile("/etc/passwd");
        std::size_t start = 0;
        while (start < passwd.size())
        {
            std::size_t end = passwd.find('\n', start);
            if (end == std::string::npos) end = passwd.size();
            const std::string_view line(passwd.data() + start, end - start);
            start = end + 1;
            const std::size_t nameEnd = line.find(':');
            const std::size_t pwEnd =
                nameEnd == std::string_view::npos ? nameEnd : line.find(':', nameEnd + 1);
            const std::size_t uidEnd =
                pwEnd == std::string_view::npos ? pwEnd : line.find(':', pwEnd + 1);
            base::Int64 uid = 0;
            if (uidEnd != std::string_view::npos && nameEnd > 0 &&
                number(line.substr(pwEnd + 1, uidEnd - pwEnd - 1), uid))
            {
                m_names.emplace(uid, base::String(std::string(line.substr(0, nameEnd))));
            }
        }
    }

    const base::String& name(base::Int64 uid)
    {
        const auto known = m_names.find(uid);
        if (known != m_names.end())
        {
            return known->second;
        }
        base::String found;
        struct passwd entry;
        struct passwd* result = nullptr;
        std::vector<char> buffer(16384);
        if (uid >= 0 &&
            ::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &result) ==
                0 &&
            result != nullptr && result->pw_name != nullptr && *result->pw_name != 0)
        {
            found = result->pw_name;
        }
        else
        {
            found = base::String(base::Format("%1", uid));
        }
        return m_names.emplace(uid, found).first->second;
    }

private:
    std::map<base::Int64, base::String> m_names;
};

// The words of text as ps shows arguments, split at blanks: a line feed is a
// blank (and a NUL where nulIsBlank: cmdline's separator), other control
// bytes show as '?'. Runs of blanks part one pair of words; none is empty.
base::StringArray shownWords(std::string_view text, bool nulIsBlank)
{
    base::StringArray words;
    std::string word;
    const auto flush = [&]
    {
        if (!word.empty())
        {
            words.push_back(base::String(std::move(word)));
            word.clear();
        }
    };
    for (const char c : text)
    {
        const auto u = static_cast<unsigned char>(c);
        if (c == ' ' || c == '\n' || (c == '\0' && nulIsBlank))
        {
            flush();
        }
        else
        {
            word += (u < 0x20 || u == 0x7f) ? '?' : c;
        }
    }
    flush();
    return words;
}

bool isStatBlank(char c) { return c == ' ' || c == '\n'; }
}  // namespace

bool parseStat(std::string_view text, StatFields& out)
{
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
        !number(base::trimView(text.substr(0, open)), out.pid))
    {
        return false;
    }
    out.comm = base::String(std::string(text.substr(open + 1, close - open - 1)));
    // Fields 3 onwards, split at blanks.
    std::string_view rest = text.substr(close + 1);
    std::string_view fields[20];
    int count = 0;
    std::size_t at = 0;
    while (count < 20)
    {
        while (at < rest.size() && isStatBlank(rest[at])) ++at;
        if (at == rest.size()) break;
        const std::size_t begin = at;
        while (at < rest.size() && !isStatBlank(rest[at])) ++at;
        fields[count++] = rest.substr(begin, at - begin);
    }
    // fields[0] is field 3 (state); field n is fields[n - 3].
    if (count < 20 || fields[0].size() != 1)
    {
        return false;
    }
    out.state = fields[0][0];
    return number(fields[1], out.ppid) && number(fields[2], out.pgrp) &&
           number(fields[3], out.session) && number(fields[4], out.ttyNr) &&
           number(fields[19], out.startTicks);
}

bool parseUserIds(std::string_view status, base::Int64& real, base::Int64& effective)
{
    std::size_t at = status.find("Uid:");
    while (at != std::string_view::npos && at != 0 && status[at - 1] != '\n')
    {
        at = status.find("Uid:", at + 1);
    }
    if (at == std::string_view::npos)
    {
        return false;
    }
    std::string_view line = status.substr(at + 4);
    line = line.substr(0, std::min(line.find('\n'), line.size()));
    base::Int64 ids[2] = {0, 0};
    for (base::Int64& id : ids)
    {
        const std::size_t begin = line.find_first_not_of(" \t");
        if (begin == std::string_view::npos) return false;
        line = line.substr(begin);
        const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
        if (!number(line.substr(0, end), id)) return false;
        line = line.substr(end);
    }
    real = ids[0];
    effective = ids[1];
    return true;
}

base::String terminalName(base::Int64 ttyNr, std::string_view drivers)
{
    if (ttyNr == 0)
    {
        return "?";
    }
    const base::Int64 major = (ttyNr >> 8) & 0xfff;
    const base::Int64 minor = (ttyNr & 0xff) | ((ttyNr >> 12) & 0xfff00);
    if (major >= 136 && major <= 143)
    {
        return base::Format("pts/%1", (major - 136) * 0x100000 + minor);
    }
    if (major == 4)
    {
        return minor < 64 ? base::String(base::Format("tty%1", minor))
                          : base::String(base::Format("ttyS%1", minor - 64));
    }
    if (major == 5 && minor == 1)
    {
        return "console";
    }
    // "name /dev/path major minor-or-range type" lines.
    std::size_t start = 0;
    while (start < drivers.size())
    {
        std::size_t end = std::min(drivers.find('\n', start), drivers.size());
        const base::StringArray words =
            base::String(std::string(drivers.substr(start, end - start))).tokenize(" \t");
        start = end + 1;
        base::Int64 driverMajor = -1;
        if (words.size() < 4 || !number(std::string_view(words[2].c_str()), driverMajor) ||
            driverMajor != major)
        {
            continue;
        }
        const std::string range = words[3].toStdString();
        const std::size_t dash = range.find('-');
        base::Int64 first = 0;
        base::Int64 last = 0;
        if (!number(std::string_view(range).substr(0, dash), first)) continue;
        last = first;
        if (dash != std::string::npos && !number(std::string_view(range).substr(dash + 1), last))
            continue;
        if (minor < first || minor > last) continue;
        base::String device = words[1];
        if (device.startsWith("/dev/")) device = device.substring(5);
        return first == last ? device : device + base::String(base::Format("%1", minor - first));
    }
    return base::Format("%1,%2", major, minor);
}

base::StringArray commandWords(std::string_view cmdline, const StatFields& stat)
{
    base::StringArray words = shownWords(cmdline, true);
    if (words.empty())
    {
        words = shownWords("[" + stat.comm.toStdString() + "]", false);
        if (stat.state == 'Z')
        {
            words.push_back("<defunct>");
        }
    }
    return words;
}

base::Array<ProcessInformation> readProcessTable(const psParsingParameters::states& states)
{
    base::Logger logger(COMPONENT_NAME);
    base::Array<ProcessInformation> result;
    const base::String procPath = base::fixedPath("/proc");
    DIR* proc = ::opendir(procPath.c_str());
    if (proc == nullptr)
    {
        BASE_LOG_ERROR(logger, base::Format("GetProcesses: cannot list %1: %2", procPath,
                                            base::String(::strerror(errno))));
        return result;
    }
    std::vector<base::Int32> pids;
    while (const struct dirent* entry = ::readdir(proc))
    {
        base::Int32 pid = 0;
        if (number(std::string_view(entry->d_name), pid) && pid > 0)
        {
            pids.push_back(pid);
        }
    }
    std::sort(pids.begin(), pids.end());

    UserNames users;
    const std::string drivers = readFile("/proc/tty/drivers");
    const base::String allLetters = detail::stateLetters(states);
    std::string stat, status, cmdline;
    result.reserve(pids.size());
    // Each file is opened by its path below /proc ("<pid>/stat"): no folder
    // opened and closed per process.
    const int procFd = ::dirfd(proc);
    const bool ownProc = procPath == "/proc";
    std::string path;
    const auto file = [&](const std::string& pidName, const char* name) -> const char*
    {
        path.assign(pidName).append(1, '/').append(name);
        return path.c_str();
    };
    for (const base::Int32 pid : pids)
    {
        const std::string name = std::to_string(pid);
        if (!readAt(procFd, file(name, "stat"), stat))
        {
            continue;  // ended since the listing
        }
        StatFields fields;
        base::Int64 realUid = -1;
        base::Int64 effectiveUid = -1;
        // The machine's own processes name their ids through a pidfd; a
        // captured /proc, and a kernel that cannot, through status.
        const bool ids = ownProc && userIdsOf(pid, realUid, effectiveUid);
        const bool read = (ids || (readAt(procFd, file(name, "status"), status) &&
                                   parseUserIds(status, realUid, effectiveUid))) &&
                          readAt(procFd, file(name, "cmdline"), cmdline);
        char exe[4096];
        const ssize_t exeLength = ::readlinkat(procFd, file(name, "exe"), exe, sizeof exe);
        if (!read || !parseStat(stat, fields))
        {
            BASE_LOG_DEBUG(logger, base::Format("GetProcesses: skipped process %1: its files "
                                                "could not be read as a process's",
                                                pid));
            continue;
        }
        ProcessInformation record;
        record.user = users.name(effectiveUid);
        record.pid = fields.pid;
        record.ppid = fields.ppid;
        record.processGroupId = fields.pgrp;
        record.session = fields.session;
        record.terminal = terminalName(fields.ttyNr, drivers);
        const base::String state(std::string(1, fields.state));
        detail::deriveProcessRecord(commandWords(cmdline, fields), 0, &state, states, allLetters,
                                    nullptr, logger, record);
        if (exeLength > 0 && static_cast<std::size_t>(exeLength) < sizeof exe && exe[0] == '/')
        {
            const base::String target(std::string(exe, static_cast<std::size_t>(exeLength)));
            if (!target.startsWith("/proc"))
            {
                record.path = target;
            }
        }
        record.realUserId = realUid;
        record.startTicks = fields.startTicks;
        result.push_back(record);
    }
    ::closedir(proc);
    BASE_LOG_DEBUG(logger,
                   base::Format("GetProcesses: get_processes() found %1 processes", result.size()));
    return result;
}
}  // namespace Proc
}  // namespace TOVIKNS2
