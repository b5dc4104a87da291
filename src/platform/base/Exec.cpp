#include "base/Exec.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>

#include "base/AutoDescriptor.h"
#include "base/Clock.h"
#include "base/FixedPath.h"
#include "base/Logger.h"
#include "base/ThreadCancelledException.h"
#include "base/detail/CancelState.h"
#include "base/detail/ExecSteps.h"

namespace base
{

BASE_DEFINE_EXCEPTION(Process);

namespace Exec
{
namespace
{
thread_local int t_runToItsEnd = 0;  // RunToItsEnd objects alive on this thread

// Deadlines bound real waits (poll, waitpid): the machine's monotonic clock
// (base::systemClock()), whatever clock a test installs.
using Clock = std::chrono::steady_clock;

// What the child reports through the error pipe when it cannot exec.
struct ChildFailure
{
    int stage;
    int err;
};

enum EStage
{
    E_STAGE_SETUP = 1,
    E_STAGE_GROUPS,
    E_STAGE_GID,
    E_STAGE_UID,
    E_STAGE_CHDIR,
    E_STAGE_EXEC
};

const char* stageText(int stage)
{
    switch (stage)
    {
        case E_STAGE_GROUPS:
            return "setting supplementary groups";
        case E_STAGE_GID:
            return "setting group id";
        case E_STAGE_UID:
            return "setting user id";
        case E_STAGE_CHDIR:
            return "changing working directory";
        case E_STAGE_EXEC:
            return "exec";
        default:
            return "child set-up";
    }
}

std::string errnoText(int err)
{
    char buf[256];
    return std::string(strerror_r(err, buf, sizeof(buf)));
}

[[noreturn]] void throwProcess(const std::string& program, const std::string& what, int err)
{
    std::string msg = "Cannot run \"" + program + "\": " + what;
    if (err != 0)
    {
        msg += ": " + errnoText(err);
    }
    BASE_THROW(ProcessException, msg.c_str());
}

bool isExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

}  // namespace

std::string resolveProgram(const std::string& name, const StringArray& env)
{
    if (name.find('/') != std::string::npos)
    {
        const std::string placed = fixedPath(String(name)).toStdString();
        struct stat st;
        return placed != name && ::stat(placed.c_str(), &st) == 0 ? placed : name;
    }
    std::string path = "/usr/bin:/bin";
    for (size_t i = 0; i < env.size(); ++i)
    {
        if (env[i].startsWith("PATH="))
        {
            path = env[i].toStdString().substr(5);
        }
    }
    std::vector<std::string> candidates;
    size_t start = 0;
    while (start <= path.size())
    {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
        {
            end = path.size();
        }
        std::string dir = path.substr(start, end - start);
        candidates.push_back((dir.empty() ? std::string(".") : dir) + "/" + name);
        start = end + 1;
    }
    // A program of the simulated machine wins over the real one.
    for (const std::string& candidate : candidates)
    {
        std::string placed = fixedPath(String(candidate)).toStdString();
        if (placed != candidate && isExecutable(placed))
        {
            return placed;
        }
    }
    for (const std::string& candidate : candidates)
    {
        if (isExecutable(candidate))
        {
            return candidate;
        }
    }
    return std::string();
}

namespace
{

void setNonBlocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
    {
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
}

// Closes every descriptor from 'from' on, except 'keep'. Async-signal-safe.
__attribute__((no_sanitize_address)) void closeFrom(int from, int keep)
{
#ifdef SYS_close_range
    if (keep > from)
    {
        ::syscall(SYS_close_range, from, keep - 1, 0);
    }
    if (::syscall(SYS_close_range, keep + 1 > from ? keep + 1 : from, ~0U, 0) == 0)
    {
        return;
    }
#endif
    long maxFd = ::sysconf(_SC_OPEN_MAX);
    if (maxFd < 0 || maxFd > 65536)
    {
        maxFd = 65536;
    }
    for (int fd = from; fd < maxFd; ++fd)
    {
        if (fd != keep)
        {
            ::close(fd);
        }
    }
}

[[noreturn]] __attribute__((no_sanitize_address)) void childFail(int errFd, int stage)
{
    ChildFailure f{stage, errno};
    ssize_t n;
    do
    {
        n = ::write(errFd, &f, sizeof(f));
    } while (n < 0 && errno == EINTR);
    ::_exit(127);
}

// What the child starts from, all made before it is started.
struct ChildStart
{
    int inFd;
    int outFd;
    int errOutFd;
    int errFd;
    const char* file;
    char* const* argv;
    char* const* envp;
    const Identity* identity;
    const char* workDir;
};

// Runs in the child until its exec, in the memory of the parent (see spawn):
// only system calls, nothing that allocates, locks or changes what the parent
// sees. It starts with every signal blocked; its handlers (the parent's) are
// reset before any is let through. The identity changes are direct system
// calls: the C library's forms would change every thread of the parent.
[[noreturn]] __attribute__((no_sanitize_address)) void childMain(const ChildStart& start)
{
    int errFd = start.errFd;
    ::setpgid(0, 0);

    struct sigaction dfl
    {
    };
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
    {
        if (sig != SIGKILL && sig != SIGSTOP)
        {
            ::sigaction(sig, &dfl, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // Move the error pipe clear of 0..2 before the dup2 calls.
    if (errFd <= 2)
    {
        int moved = ::fcntl(errFd, F_DUPFD_CLOEXEC, 3);
        if (moved < 0)
        {
            ::_exit(127);
        }
        errFd = moved;
    }
    // The child's ends may themselves be 0..2 (the parent had one of them
    // closed when they were opened): each goes above 2 first, so that no
    // dup2 overwrites another's source and none is a dup2 onto itself,
    // which would keep its close-on-exec flag and leave the program
    // without that descriptor.
    int ends[3] = {start.inFd, start.outFd, start.errOutFd};
    for (int& fd : ends)
    {
        if (fd <= 2)
        {
            fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (fd < 0) childFail(errFd, E_STAGE_SETUP);
        }
    }
    if (::dup2(ends[0], 0) < 0 || ::dup2(ends[1], 1) < 0 || ::dup2(ends[2], 2) < 0)
    {
        childFail(errFd, E_STAGE_SETUP);
    }
    closeFrom(3, errFd);

    if (const Identity* identity = start.identity)
    {
        const std::vector<gid_t>& groups = identity->supplementaryGroups;
        if (::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) != 0)
        {
            childFail(errFd, E_STAGE_GROUPS);
        }
        if (::syscall(SYS_setresgid, identity->gid, identity->gid, identity->gid) != 0)
        {
            childFail(errFd, E_STAGE_GID);
        }
        if (::syscall(SYS_setresuid, identity->uid, identity->uid, identity->uid) != 0)
        {
            childFail(errFd, E_STAGE_UID);
        }
    }
    if (start.workDir && ::chdir(start.workDir) != 0)
    {
        childFail(errFd, E_STAGE_CHDIR);
    }
    ::execve(start.file, start.argv, start.envp);
    childFail(errFd, E_STAGE_EXEC);
}

__attribute__((no_sanitize_address)) int childEntry(void* start)
{
    childMain(*static_cast<const ChildStart*>(start));
}

// True once the child has exited (it stays unreaped). Also true when the
// child cannot be waited for at all (SIGCHLD ignored: the kernel reaped it).
bool waitExited(pid_t pid)
{
    siginfo_t info;
    memset(&info, 0, sizeof(info));
    int rc;
    do
    {
        rc = ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    return (rc == 0 && info.si_pid == pid) || (rc < 0 && errno == ECHILD);
}

int pidfdOpen(pid_t pid)
{
#ifdef SYS_pidfd_open
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0)
    {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return fd;
#else
    (void)pid;
    return -1;
#endif
}

}  // namespace

namespace detail
{

// ---- output ----

bool readSome(Capture& c, size_t limit)
{
    char buf[65536];
    for (;;)
    {
        ssize_t n = ::read(c.fd.get(), buf, sizeof(buf));
        if (n > 0)
        {
            size_t room = limit - c.data.size();
            if (static_cast<size_t>(n) > room)
            {
                c.data.append(buf, room);
                return false;
            }
            c.data.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            return true;
        }
        c.open = false;  // end of file or a read error
        c.fd.reset();
        return true;
    }
}

// ---- before fork ----

ChildImage prepareChild(const StringArray& argv, const Options& options)
{
    if (argv.size() == 0)
    {
        BASE_THROW(ProcessException, "Cannot run a command: the argument vector is empty");
    }
    ChildImage image;
    image.program = argv[0].toStdString();
    image.file = resolveProgram(image.program, options.environment);
    if (image.file.empty())
    {
        throwProcess(image.program, "not found in PATH", ENOENT);
    }
    for (size_t i = 0; i < argv.size(); ++i)
    {
        image.argStore.push_back(argv[i].toStdString());
    }
    for (size_t i = 0; i < options.environment.size(); ++i)
    {
        image.envStore.push_back(options.environment[i].toStdString());
    }
    image.argv.reserve(image.argStore.size() + 1);
    for (std::string& arg : image.argStore)
    {
        image.argv.push_back(arg.data());
    }
    image.argv.push_back(nullptr);
    image.envp.reserve(image.envStore.size() + 1);
    for (std::string& entry : image.envStore)
    {
        image.envp.push_back(entry.data());
    }
    image.envp.push_back(nullptr);
    image.workDir = options.workingDirectory.toStdString();
    if (options.identity)
    {
        image.identity = *options.identity;
    }
    return image;
}

Channels openChannels(const std::string& program, bool withInput)
{
    Channels ch;
    int p[2];
    if (!withInput)
    {
        ch.inChild.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!ch.inChild)
        {
            throwProcess(program, "cannot open /dev/null", errno);
        }
    }
    else
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p) != 0)
        {
            throwProcess(program, "cannot create the input channel", errno);
        }
        ch.inParent.reset(p[0]);
        ch.inChild.reset(p[1]);
        ::shutdown(p[0], SHUT_RD);
    }
    const auto pipePair = [&](AutoDescriptor& readEnd, AutoDescriptor& writeEnd)
    {
        if (::pipe2(p, O_CLOEXEC) != 0)
        {
            throwProcess(program, "cannot create a pipe", errno);
        }
        readEnd.reset(p[0]);
        writeEnd.reset(p[1]);
    };
    pipePair(ch.out.fd, ch.outChild);
    pipePair(ch.err.fd, ch.errChild);
    return ch;
}

// ---- fork and exec ----

pid_t spawn(const ChildImage& image, Channels& ch)
{
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0)
    {
        throwProcess(image.program, "cannot create a pipe", errno);
    }
    AutoDescriptor failRead(p[0]), failWrite(p[1]);
    ChildStart start{ch.inChild.get(),
                     ch.outChild.get(),
                     ch.errChild.get(),
                     failWrite.get(),
                     image.file.c_str(),
                     image.argv.data(),
                     image.envp.data(),
                     image.identity ? &*image.identity : nullptr,
                     image.workDir.empty() ? nullptr : image.workDir.c_str()};
    // The child runs in this process's memory, on a stack of its own, until
    // its exec; this thread waits until then (CLONE_VFORK). A fork would copy
    // the page tables of the whole daemon and make every page it writes
    // afterwards take a copy-on-write fault. Every signal is blocked across
    // the start, so that no handler of ours runs in the child.
    constexpr std::size_t kChildStackBytes = std::size_t{256} * 1024;
    const std::unique_ptr<char[]> stack(new char[kChildStackBytes]);
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::clone(childEntry, stack.get() + kChildStackBytes,
                              CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    const int cloneError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0)
    {
        throwProcess(image.program, "fork failed", cloneError);
    }
    // Also set from this side, so that a kill of the group cannot miss a
    // child that has not run its own setpgid yet.
    ::setpgid(pid, pid);
    ch.inChild.reset();
    ch.outChild.reset();
    ch.errChild.reset();
    failWrite.reset();

    // The error pipe closes on exec; data on it means the exec did not happen.
    ChildFailure failure{0, 0};
    ssize_t n;
    do
    {
        n = ::read(failRead.get(), &failure, sizeof(failure));
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof(failure)))
    {
        reap(pid);
        throwProcess(image.program, stageText(failure.stage), failure.err);
    }
    setNonBlocking(ch.out.fd.get());
    setNonBlocking(ch.err.fd.get());
    if (ch.inParent)
    {
        setNonBlocking(ch.inParent.get());
    }
    return pid;
}

// ---- while it runs ----

namespace
{

// One wait for the child's streams, its input and (through a pidfd) its exit.
class Supervisor
{
public:
    Supervisor(pid_t pid, Channels& ch, const std::string& input, const Options& options)
        : m_pid(pid),
          m_ch(ch),
          m_input(input),
          m_options(options),
          m_pidfd(pidfdOpen(pid)),
          m_deadline(options.timeLimit ? base::systemClock().monotonic() + *options.timeLimit
                                       : Clock::time_point::max())
    {
    }

    Supervision run()
    {
        while (m_ch.out.open || m_ch.err.open || !m_result.exited)
        {
            const Clock::time_point now = base::systemClock().monotonic();
            if (now >= m_deadline)
            {
                m_result.timedOut = true;
                break;
            }
            if (m_cancel != nullptr && m_cancel->cancelled.load())
            {
                m_result.cancelled = true;
                break;
            }
            noticeExit(now);
            if (m_result.exited && (!(m_ch.out.open || m_ch.err.open) || now >= m_drainUntil))
            {
                break;
            }
            if (!pollOnce(now))
            {
                break;
            }
        }
        return m_result;
    }

private:
    void noticeExit(Clock::time_point now)
    {
        if (!m_result.exited && waitExited(m_pid))
        {
            m_result.exited = true;
            m_drainUntil = now + m_options.drainAfterExit;
            m_pidfd.reset();
            m_ch.inParent.reset();
        }
    }

    // How long one poll may wait: until the next deadline, and without a
    // pidfd no longer than the exit check's period.
    int waitMs(Clock::time_point now) const
    {
        // A thread that can be cancelled looks at its flag a few times a
        // second (the flag has no descriptor to wait on).
        long ms = m_pidfd ? (m_cancel != nullptr ? 100 : 1000) : 50;
        Clock::time_point until = m_deadline < m_drainUntil ? m_deadline : m_drainUntil;
        if (until < now + std::chrono::hours(1))
        {
            long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
            ms = left < ms ? left : ms;
        }
        return static_cast<int>(ms);
    }

    // False when supervision must stop (a poll failure or an output limit).
    bool pollOnce(Clock::time_point now)
    {
        pollfd fds[4];
        int count = 0;
        int outIdx = -1, errIdx = -1, inIdx = -1;
        if (m_ch.out.open)
        {
            outIdx = count;
            fds[count++] = pollfd{m_ch.out.fd.get(), POLLIN, 0};
        }
        if (m_ch.err.open)
        {
            errIdx = count;
            fds[count++] = pollfd{m_ch.err.fd.get(), POLLIN, 0};
        }
        if (m_ch.inParent)
        {
            inIdx = count;
            fds[count++] = pollfd{m_ch.inParent.get(), POLLOUT, 0};
        }
        if (m_pidfd)
        {
            fds[count++] = pollfd{m_pidfd.get(), POLLIN, 0};
        }
        int rc = ::poll(fds, count, waitMs(now));
        if (rc < 0 && errno != EINTR)
        {
            return false;
        }
        if (rc <= 0)
        {
            return true;
        }
        if ((outIdx >= 0 && fds[outIdx].revents && !readSome(m_ch.out, m_options.outputLimit)) ||
            (errIdx >= 0 && fds[errIdx].revents && !readSome(m_ch.err, m_options.outputLimit)))
        {
            m_result.outputLimitExceeded = true;
            return false;
        }
        if (inIdx >= 0 && fds[inIdx].revents)
        {
            writeInput();
        }
        return true;
    }

    void writeInput()
    {
        ssize_t w = ::send(m_ch.inParent.get(), m_input.data() + m_inputPos,
                           m_input.size() - m_inputPos, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0)
        {
            m_inputPos += static_cast<size_t>(w);
        }
        if ((w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ||
            m_inputPos == m_input.size())
        {
            m_ch.inParent.reset();  // all written, or the child stopped reading
        }
    }

    const pid_t m_pid;
    Channels& m_ch;
    const std::string& m_input;
    const Options& m_options;
    AutoDescriptor m_pidfd;
    const Clock::time_point m_deadline;
    // Null: the thread cannot be cancelled, or its runs go to their end.
    base::detail::CancelState* const m_cancel = t_runToItsEnd > 0
                                                    ? nullptr
                                                    : base::detail::currentCancelState();
    Clock::time_point m_drainUntil = Clock::time_point::max();
    size_t m_inputPos = 0;
    Supervision m_result;
};

}  // namespace

Supervision supervise(pid_t pid, Channels& ch, const std::string& input, const Options& options)
{
    return Supervisor(pid, ch, input, options).run();
}

// ---- after ----

void endGroup(pid_t pid, std::chrono::milliseconds grace)
{
    ::kill(-pid, SIGTERM);
    Clock::time_point until = base::systemClock().monotonic() + grace;
    while (!waitExited(pid) && base::systemClock().monotonic() < until)
    {
        ::usleep(10000);
    }
    ::kill(-pid, SIGKILL);
}

Process::Status reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
    {
        if (errno != EINTR)
        {
            return Process::Status();
        }
    }
    return Process::Status(status);
}

}  // namespace detail

RunToItsEnd::RunToItsEnd() { ++t_runToItsEnd; }

RunToItsEnd::~RunToItsEnd() { --t_runToItsEnd; }

namespace
{
// The command line as a shell would take it: words with anything but
// letters, digits and "-_./=:,+@%" in single quotes, a control character
// as \xNN; cut after 2000 bytes.
std::string commandLine(const StringArray& argv)
{
    constexpr size_t limit = 2000;
    std::string line;
    for (size_t i = 0; i < argv.size() && line.size() <= limit; ++i)
    {
        const std::string& word = argv[i].toStdString();
        if (i > 0) line += ' ';
        const bool plain = !word.empty() && word.find_first_not_of(
                                                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVW"
                                                "XYZ0123456789-_./=:,+@%") == std::string::npos;
        if (plain)
        {
            line += word;
            continue;
        }
        line += '\'';
        for (const char c : word)
        {
            const auto u = static_cast<unsigned char>(c);
            if (c == '\'')
                line += "'\\''";
            else if (u < 0x20 || u == 0x7f)  // one record stays one line
                line +=
                    "\\x" + std::string(1, "0123456789abcdef"[u >> 4]) + "0123456789abcdef"[u & 15];
            else
                line += c;
        }
        line += '\'';
    }
    if (line.size() > limit) line = line.substr(0, limit) + " ...";
    return line;
}

// A program that runs with root's rights is said at info: what ran and how
// it ended.
void logRootRun(const StringArray& argv, const Options& options, const Result& result)
{
    if (::geteuid() != 0 || (options.identity && options.identity->uid != 0)) return;
    const Logger logger("base.exec");
    if (!logger.isInfoEnabled()) return;
    std::string end = result.status.toString().toStdString();
    if (result.timedOut) end += ", ended at its time limit";
    if (result.outputLimitExceeded) end += ", ended at its output limit";
    BASE_LOG_INFO(logger, "Ran as root: " + commandLine(argv) + " (" + end + ")");
}
}  // namespace

Result run(const StringArray& argv, const Options& options)
{
    const detail::ChildImage image = detail::prepareChild(argv, options);
    const std::string input = options.input.toStdString();
    detail::Channels ch = detail::openChannels(image.program, !input.empty());
    const pid_t pid = detail::spawn(image, ch);
    const detail::Supervision s = detail::supervise(pid, ch, input, options);
    Result result;
    result.timedOut = s.timedOut;
    result.outputLimitExceeded = s.outputLimitExceeded;
    if (s.timedOut || s.outputLimitExceeded || s.cancelled)
    {
        // The leader is not reaped yet, so the group id still names this group
        // even when only descendants are left in it.
        detail::endGroup(pid, s.exited ? std::chrono::milliseconds(0) : options.killGrace);
    }
    result.status = detail::reap(pid);
    result.output = String(std::move(ch.out.data));
    result.errorOutput = String(std::move(ch.err.data));
    logRootRun(argv, options, result);
    if (s.cancelled) throw ThreadCancelledException();  // the group is ended and reaped
    return result;
}

StringArray splitOutput(const String& textIn, const String& delimitersIn)
{
    StringArray records;
    const std::string& text = textIn.toStdString();
    const std::string& delims = delimitersIn.toStdString();
    if (text.empty())
    {
        return records;
    }
    if (delims.empty())
    {
        records.push_back(textIn);
        return records;
    }
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find_first_of(delims, start);
        if (end == std::string::npos)
        {
            records.push_back(String(text.c_str() + start, text.size() - start));
            break;
        }
        records.push_back(String(text.c_str() + start, end - start));
        start = end + 1;
    }
    return records;
}

}  // namespace Exec
}  // namespace base
