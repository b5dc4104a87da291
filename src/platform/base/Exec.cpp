#include "base/Exec.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/AutoDescriptor.h"
#include "base/FixedPath.h"

namespace base
{

BASE_DEFINE_EXCEPTION(Process);

namespace Exec
{
namespace
{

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
void closeFrom(int from, int keep)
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

[[noreturn]] void childFail(int errFd, int stage)
{
    ChildFailure f{stage, errno};
    ssize_t n;
    do
    {
        n = ::write(errFd, &f, sizeof(f));
    } while (n < 0 && errno == EINTR);
    ::_exit(127);
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void childMain(int inFd, int outFd, int errOutFd, int errFd, const char* file,
                            char* const* argv, char* const* envp, const Identity* identity,
                            const char* workDir)
{
    ::setpgid(0, 0);

    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl;
    memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
    {
        if (sig != SIGKILL && sig != SIGSTOP)
        {
            ::sigaction(sig, &dfl, nullptr);
        }
    }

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
    if (::dup2(inFd, 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errOutFd, 2) < 0)
    {
        childFail(errFd, E_STAGE_SETUP);
    }
    closeFrom(3, errFd);

    if (identity)
    {
        const std::vector<gid_t>& groups = identity->supplementaryGroups;
        if (::setgroups(groups.size(), groups.empty() ? nullptr : groups.data()) != 0)
        {
            childFail(errFd, E_STAGE_GROUPS);
        }
        if (::setresgid(identity->gid, identity->gid, identity->gid) != 0)
        {
            childFail(errFd, E_STAGE_GID);
        }
        if (::setresuid(identity->uid, identity->uid, identity->uid) != 0)
        {
            childFail(errFd, E_STAGE_UID);
        }
    }
    if (workDir && ::chdir(workDir) != 0)
    {
        childFail(errFd, E_STAGE_CHDIR);
    }
    ::execve(file, argv, envp);
    childFail(errFd, E_STAGE_EXEC);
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

// The child's status; an unknown one (never success) when it cannot be had.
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

// Ends the child's group: TERM, up to 'grace' for the leader to go, then KILL.
// The leader is not reaped here, so its pid (and the group id) stays reserved.
void endGroup(pid_t pid, std::chrono::milliseconds grace)
{
    ::kill(-pid, SIGTERM);
    Clock::time_point until = Clock::now() + grace;
    while (!waitExited(pid) && Clock::now() < until)
    {
        ::usleep(10000);
    }
    ::kill(-pid, SIGKILL);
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

struct Capture
{
    AutoDescriptor fd;
    std::string data;
    bool open = true;
};

// Reads what is available; false when the stream's limit was passed.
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

}  // namespace

Result run(const StringArray& argvIn, const Options& options)
{
    if (argvIn.size() == 0)
    {
        BASE_THROW(ProcessException, "Cannot run a command: the argument vector is empty");
    }
    const std::string program(argvIn[0].c_str());
    const std::string file = resolveProgram(program, options.environment);
    if (file.empty())
    {
        throwProcess(program, "not found in PATH", ENOENT);
    }

    // Everything the child needs is built before fork.
    std::vector<std::string> argStore, envStore;
    for (size_t i = 0; i < argvIn.size(); ++i)
    {
        argStore.emplace_back(argvIn[i].c_str(), argvIn[i].length());
    }
    for (size_t i = 0; i < options.environment.size(); ++i)
    {
        envStore.emplace_back(options.environment[i].c_str(), options.environment[i].length());
    }
    std::vector<char*> argv, envp;
    for (std::string& s : argStore)
    {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    for (std::string& s : envStore)
    {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::string workDir(options.workingDirectory.c_str());

    int p[2];
    AutoDescriptor inParent, inChild;
    const std::string input(options.input.c_str(), options.input.length());
    if (input.empty())
    {
        inChild.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!inChild)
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
        inParent.reset(p[0]);
        inChild.reset(p[1]);
        ::shutdown(p[0], SHUT_RD);
    }
    Capture out, err;
    AutoDescriptor outChild, errChild, failRead, failWrite;
    if (::pipe2(p, O_CLOEXEC) != 0)
    {
        throwProcess(program, "cannot create a pipe", errno);
    }
    out.fd.reset(p[0]);
    outChild.reset(p[1]);
    if (::pipe2(p, O_CLOEXEC) != 0)
    {
        throwProcess(program, "cannot create a pipe", errno);
    }
    err.fd.reset(p[0]);
    errChild.reset(p[1]);
    if (::pipe2(p, O_CLOEXEC) != 0)
    {
        throwProcess(program, "cannot create a pipe", errno);
    }
    failRead.reset(p[0]);
    failWrite.reset(p[1]);

    const Identity* identity = options.identity ? &*options.identity : nullptr;
    pid_t pid = ::fork();
    if (pid < 0)
    {
        throwProcess(program, "fork failed", errno);
    }
    if (pid == 0)
    {
        childMain(inChild.get(), outChild.get(), errChild.get(), failWrite.get(), file.c_str(),
                  argv.data(), envp.data(), identity, workDir.empty() ? nullptr : workDir.c_str());
    }
    // Also set from this side, so that a kill of the group cannot miss a
    // child that has not run its own setpgid yet.
    ::setpgid(pid, pid);
    inChild.reset();
    outChild.reset();
    errChild.reset();
    failWrite.reset();

    // The error pipe closes on exec; data on it means the exec did not happen.
    ChildFailure failure{0, 0};
    ssize_t n;
    do
    {
        n = ::read(failRead.get(), &failure, sizeof(failure));
    } while (n < 0 && errno == EINTR);
    failRead.reset();
    if (n == static_cast<ssize_t>(sizeof(failure)))
    {
        reap(pid);
        throwProcess(program, stageText(failure.stage), failure.err);
    }

    setNonBlocking(out.fd.get());
    setNonBlocking(err.fd.get());
    if (inParent)
    {
        setNonBlocking(inParent.get());
    }
    AutoDescriptor pidfd(pidfdOpen(pid));

    Result result;
    size_t inputPos = 0;
    bool exited = false;
    const bool limited = options.timeLimit.has_value();
    const Clock::time_point deadline =
        limited ? Clock::now() + *options.timeLimit : Clock::time_point::max();
    Clock::time_point drainUntil = Clock::time_point::max();

    while (out.open || err.open || !exited)
    {
        Clock::time_point now = Clock::now();
        if (limited && now >= deadline)
        {
            result.timedOut = true;
            break;
        }
        if (!exited && waitExited(pid))
        {
            exited = true;
            drainUntil = now + options.drainAfterExit;
            pidfd.reset();
            inParent.reset();
        }
        if (exited && (!(out.open || err.open) || now >= drainUntil))
        {
            break;
        }

        pollfd fds[4];
        int count = 0;
        int outIdx = -1, errIdx = -1, inIdx = -1;
        if (out.open)
        {
            outIdx = count;
            fds[count++] = pollfd{out.fd.get(), POLLIN, 0};
        }
        if (err.open)
        {
            errIdx = count;
            fds[count++] = pollfd{err.fd.get(), POLLIN, 0};
        }
        if (inParent)
        {
            inIdx = count;
            fds[count++] = pollfd{inParent.get(), POLLOUT, 0};
        }
        if (pidfd)
        {
            fds[count++] = pollfd{pidfd.get(), POLLIN, 0};
        }
        // Without a pidfd the child's exit is noticed by polling its status.
        long waitMs = pidfd ? 1000 : 50;
        Clock::time_point limit = limited ? deadline : now + std::chrono::hours(1);
        if (drainUntil < limit)
        {
            limit = drainUntil;
        }
        long untilLimit =
            std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count() + 1;
        if (untilLimit < waitMs)
        {
            waitMs = untilLimit;
        }
        int rc = ::poll(fds, count, static_cast<int>(waitMs));
        if (rc < 0 && errno != EINTR)
        {
            break;
        }
        if (rc <= 0)
        {
            continue;
        }
        if (outIdx >= 0 && fds[outIdx].revents && !readSome(out, options.outputLimit))
        {
            result.outputLimitExceeded = true;
            break;
        }
        if (errIdx >= 0 && fds[errIdx].revents && !readSome(err, options.outputLimit))
        {
            result.outputLimitExceeded = true;
            break;
        }
        if (inIdx >= 0 && fds[inIdx].revents)
        {
            ssize_t w = ::send(inParent.get(), input.data() + inputPos, input.size() - inputPos,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w > 0)
            {
                inputPos += static_cast<size_t>(w);
            }
            if ((w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ||
                inputPos == input.size())
            {
                inParent.reset();  // all written, or the child stopped reading
            }
        }
    }

    if (result.timedOut || result.outputLimitExceeded)
    {
        // The leader is not reaped yet, so the group id still names this group
        // even when only descendants are left in it.
        endGroup(pid, exited ? std::chrono::milliseconds(0) : options.killGrace);
    }
    result.status = reap(pid);
    result.output = String(out.data.c_str(), out.data.size());
    result.errorOutput = String(err.data.c_str(), err.data.size());
    return result;
}

StringArray splitOutput(const String& textIn, const String& delimitersIn)
{
    StringArray records;
    const std::string text(textIn.c_str(), textIn.length());
    const std::string delims(delimitersIn.c_str(), delimitersIn.length());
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
