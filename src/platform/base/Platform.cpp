#include "base/Platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Clock.h"

namespace base
{

BASE_DEFINE_EXCEPTION(Daemon);

namespace Platform
{
namespace
{

struct QueuedSignal
{
    int signo;
    pid_t pid;
    uid_t uid;
};

int g_sigRead = -1;
int g_sigWrite = -1;
int g_statusFd = -1;      // write end to the waiting launcher
bool g_detached = false;  // the standard streams go with the start-up status
std::mutex g_mutex;       // guards the pid-file record and the saved command line

struct PidFileRecord
{
    bool written = false;
    dev_t dev = 0;
    ino_t ino = 0;
    pid_t pid = 0;
    std::string path;
    int fd = -1;  // holds the lock (close-on-exec) until daemonShutdown
} g_pidFile;

std::vector<std::string> g_cmdLine;

void onSignal(int signo, siginfo_t* info, void*)
{
    int saved = errno;
    QueuedSignal q{signo, info ? info->si_pid : 0, info ? info->si_uid : 0};
    ssize_t n = ::write(g_sigWrite, &q, sizeof(q));
    (void)n;
    errno = saved;
}

// The launcher keeps waiting: the caller says why on standard error first,
// then sends the status or ends (which the launcher takes as 1). A status
// sent here would let the launcher exit before that line reached its
// caller.
[[noreturn]] void fail(const std::string& msg) { BASE_THROW(DaemonException, msg); }

[[noreturn]] void failErrno(const std::string& msg) { BASE_THROW_ERRNO_MSG(DaemonException, msg); }

void saveCommandLine()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    while (start < all.size())
    {
        size_t end = all.find('\0', start);
        if (end == std::string::npos)
        {
            end = all.size();
        }
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_cmdLine = args;
}

// The pid that a pid file names (0 when it names none).
long pidIn(int fd)
{
    char buf[32] = {};
    ssize_t n = ::pread(fd, buf, sizeof(buf) - 1, 0);
    return n > 0 ? std::strtol(buf, nullptr, 10) : 0;
}

// Opens the pid file for writing, never through a link and never anything
// but a plain file of its own (no second name that a truncate would reach).
int openPidFile(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0 && errno == ELOOP)
    {
        fail("The pid file \"" + path + "\" exists and is not a regular file");
    }
    if (fd < 0)
    {
        failErrno("Cannot create the pid file \"" + path + "\"");
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
    {
        ::close(fd);
        fail("The pid file \"" + path + "\" exists and is not a regular file");
    }
    return fd;
}

// Whether process PID is ending for good: each of its threads is a zombie or
// has SIGKILL pending. Such a process runs none of its code again, but a
// thread held in the kernel (a file system that does not answer) keeps its
// open files, and so its lock, until the kernel lets it go.
}  // namespace

bool processIsEnding(long pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr)
    {
        return false;
    }
    bool any = false;
    bool ending = true;
    while (const dirent* e = ::readdir(dir))
    {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
        {
            continue;
        }
        any = true;
        std::ifstream status(tasks + "/" + e->d_name + "/status");
        std::string line;
        bool thisEnds = false;
        while (std::getline(status, line))
        {
            if (line.rfind("State:", 0) == 0)
            {
                const std::size_t at = line.find_first_not_of(" \t", 6);
                thisEnds =
                    thisEnds || (at != std::string::npos && (line[at] == 'Z' || line[at] == 'X'));
            }
            else if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
            {
                const unsigned long long pending = std::strtoull(line.c_str() + 7, nullptr, 16);
                thisEnds = thisEnds || (pending & (1ULL << (SIGKILL - 1))) != 0;
            }
        }
        ending = ending && thisEnds;
    }
    ::closedir(dir);
    return any && ending;
}

namespace
{

// The processes that hold a flock on the file DEV/INO (/proc/locks).
std::vector<long> pidFileLockHolders(dev_t dev, ino_t ino)
{
    char id[64];
    std::snprintf(id, sizeof(id), "%02x:%02x:%lu", major(dev), minor(dev),
                  static_cast<unsigned long>(ino));
    std::vector<long> holders;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line))
    {
        // "1: FLOCK  ADVISORY  WRITE 1234 fd:00:5678 0 EOF"; waiters carry "->".
        std::istringstream fields(line);
        std::string number, kind, mode, access, where;
        long pid = 0;
        if (line.find("->") != std::string::npos ||
            !(fields >> number >> kind >> mode >> access >> pid >> where) || kind != "FLOCK" ||
            where != id)
        {
            continue;
        }
        holders.push_back(pid);
    }
    return holders;
}

// The record lock over the whole pid file that marks its holder's stop as
// begun (fcntl locks and flock do not meet on a local file system).
struct flock stoppingMark(short type)
{
    struct flock mark
    {
    };
    mark.l_type = type;
    mark.l_whence = SEEK_SET;
    mark.l_start = 0;
    mark.l_len = 0;
    return mark;
}

// The pid of the process that marked the pid file open as FD stopping; 0
// when none did.
long stoppingHolder(int fd)
{
    struct flock probe = stoppingMark(F_WRLCK);
    if (::fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK)
    {
        return 0;
    }
    return probe.l_pid;
}

// Marks this process's pid file: its stop has begun.
void markStopping()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_pidFile.written || g_pidFile.pid != ::getpid() || g_pidFile.fd < 0)
    {
        return;
    }
    struct flock mark = stoppingMark(F_WRLCK);
    (void)::fcntl(g_pidFile.fd, F_SETLK, &mark);
}

// Takes the pid file's lock for the rest of this process's life. The lock,
// not the pid in the file, tells whether another instance runs: the kernel
// drops it when its holder ends, also when that one is killed and not yet
// reaped. A lock taken on a file that its holder removed meanwhile is given
// up and the path opened again, so that two instances never hold two files.
// A holder whose stop has begun is waited for, at most STOPPING_WAIT.
void lockPidFile(const std::string& path)
{
    bool waiting = false;
    std::chrono::steady_clock::time_point waitEnd;
    for (int attempt = 0; attempt < 10;)
    {
        int fd = openPidFile(path);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        {
            int err = errno;
            long pid = pidIn(fd);
            struct stat locked;
            if (err == EWOULDBLOCK && ::fstat(fd, &locked) == 0)
            {
                const std::vector<long> holders = pidFileLockHolders(locked.st_dev, locked.st_ino);
                if (!holders.empty() &&
                    std::all_of(holders.begin(), holders.end(), processIsEnding))
                {
                    // Killed, or ended with a thread the kernel still holds:
                    // it serves no more. Its file is replaced by a new one.
                    std::cerr << "Replacing the pid file \"" << path << "\": its holder (pid "
                              << holders.front() << ") has ended but the kernel still holds "
                              << "one of its threads\n";
                    struct stat named;
                    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == locked.st_dev &&
                        named.st_ino == locked.st_ino)
                    {
                        ::unlink(path.c_str());
                    }
                    ::close(fd);
                    ++attempt;
                    continue;
                }
                const long stopping = stoppingHolder(fd);
                if (!holders.empty() && stopping > 0 &&
                    std::all_of(holders.begin(), holders.end(),
                                [stopping](long holder) { return holder == stopping; }))
                {
                    const auto now = systemClock().monotonic();
                    if (!waiting)
                    {
                        waiting = true;
                        waitEnd = now + STOPPING_WAIT;
                        std::cerr << "The instance of the pid file \"" << path << "\" (pid "
                                  << stopping << ") is stopping: waiting for its end (at most "
                                  << STOPPING_WAIT.count() << " s)\n";
                    }
                    ::close(fd);
                    if (now < waitEnd)
                    {
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        continue;
                    }
                    fail("Another instance is already running (pid " + std::to_string(pid) +
                         ", pid file \"" + path + "\"): its stop did not end within " +
                         std::to_string(STOPPING_WAIT.count()) + " s");
                }
            }
            ::close(fd);
            // An instance seen stopping drops its mark before its lock as it
            // exits: still held without the mark, it is ending.
            if (err == EWOULDBLOCK && waiting && systemClock().monotonic() < waitEnd)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            if (err == EWOULDBLOCK)
            {
                fail("Another instance is already running (pid " + std::to_string(pid) +
                     ", pid file \"" + path + "\")");
            }
            errno = err;
            failErrno("Cannot lock the pid file \"" + path + "\"");
        }
        struct stat held, named;
        if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 ||
            held.st_dev != named.st_dev || held.st_ino != named.st_ino)
        {
            ::close(fd);
            ++attempt;
            continue;
        }
        std::string text = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd, 0) != 0 ||
            ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        {
            int err = errno;
            ::unlink(path.c_str());
            ::close(fd);
            errno = err;
            failErrno("Cannot write the pid file \"" + path + "\"");
        }
        std::lock_guard<std::mutex> lock(g_mutex);
        g_pidFile = PidFileRecord{true, held.st_dev, held.st_ino, ::getpid(), path, fd};
        return;
    }
    fail("Cannot create the pid file \"" + path + "\"");
}

// Standard input, output and error to /dev/null (left as they are when it
// cannot be opened).
void redirectStandardStreams()
{
    int null = ::open("/dev/null", O_RDWR);
    if (null < 0)
    {
        return;
    }
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (null > 2)
    {
        ::close(null);
    }
}

// The launcher's side: waits for the daemon's status and exits with it.
[[noreturn]] void waitForStatus(int fd, pid_t firstChild)
{
    int status = 1;
    ssize_t n;
    do
    {
        n = ::read(fd, &status, sizeof(status));
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof(status)))
    {
        status = 1;  // the daemon ended without reporting
    }
    int ignored;
    ::waitpid(firstChild, &ignored, 0);
    ::_exit(status);
}

}  // namespace

namespace Signal
{
std::ostream& operator<<(std::ostream& os, const SignalInformation& info)
{
    if (info.signalNumber == 0)
    {
        return os << "restart requested";
    }
    const char* name = sigabbrev_np(info.signalNumber);
    os << "signal " << info.signalNumber;
    if (name)
    {
        os << " (SIG" << name << ")";
    }
    return os << " from pid " << info.senderPid << ", uid " << info.senderUid;
}
}  // namespace Signal

void installSignalQueue()
{
    if (g_sigRead >= 0)
    {
        return;
    }
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        failErrno("Cannot create the signal queue");
    }
    g_sigRead = p[0];
    g_sigWrite = p[1];
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = onSignal;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
    {
        ::sigaction(sig, &sa, nullptr);
    }
    ::signal(SIGPIPE, SIG_IGN);
}

void daemonize(bool debug, const String& daemonName, const String& pidFile, bool, const String&)
{
    saveCommandLine();
    if (!debug)
    {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0)
        {
            failErrno("Cannot create the start-up status pipe");
        }
        pid_t pid = ::fork();
        if (pid < 0)
        {
            failErrno("Cannot fork the daemon");
        }
        if (pid > 0)
        {
            ::close(p[1]);
            waitForStatus(p[0], pid);
        }
        ::close(p[0]);
        g_statusFd = p[1];
        if (::setsid() < 0)
        {
            failErrno("setsid");
        }
        pid = ::fork();  // the session leader goes: no terminal can come back
        if (pid < 0)
        {
            failErrno("Cannot fork the daemon");
        }
        if (pid > 0)
        {
            ::_exit(0);
        }
        if (::chdir("/") != 0)
        {
            failErrno("chdir /");
        }
    }
    installSignalQueue();
    if (!pidFile.empty())
    {
        lockPidFile(pidFile.toStdString());
    }
    // The standard streams stay the launcher's until the start-up status is
    // sent, so that a failing start can say why.
    g_detached = !debug;
    (void)daemonName;
}

int sendDaemonizeStatus(int status)
{
    if (g_detached && status == 0)
    {
        std::fflush(nullptr);
        redirectStandardStreams();
        g_detached = false;
    }
    if (g_statusFd < 0)
    {
        return 0;
    }
    ssize_t n;
    do
    {
        n = ::write(g_statusFd, &status, sizeof(status));
    } while (n < 0 && errno == EINTR);
    ::close(g_statusFd);
    g_statusFd = -1;
    return n == static_cast<ssize_t>(sizeof(status)) ? 0 : -1;
}

int getSigSelectable() { return g_sigRead; }

int popSig(Signal::SignalInformation& info)
{
    if (g_sigRead < 0)
    {
        return -1;
    }
    QueuedSignal q;
    ssize_t n;
    do
    {
        n = ::read(g_sigRead, &q, sizeof(q));
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof(q)))
    {
        return -1;
    }
    info.signalNumber = q.signo;
    info.senderPid = q.pid;
    info.senderUid = q.uid;
    switch (q.signo)
    {
        case SIGTERM:
        case SIGINT:
            markStopping();
            return SHUTDOWN;
        case 0:
        case SIGHUP:
            return REINIT;
        default:
            return -1;
    }
}

void daemonShutdown(const String&, const String& pidFile)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_pidFile.written || g_pidFile.pid != ::getpid() ||
        g_pidFile.path != pidFile.toStdString())
    {
        return;
    }
    struct stat st;
    if (::lstat(g_pidFile.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_dev == g_pidFile.dev && st.st_ino == g_pidFile.ino)
    {
        ::unlink(g_pidFile.path.c_str());
    }
    ::close(g_pidFile.fd);  // removed first, then unlocked
    g_pidFile.written = false;
    g_pidFile.fd = -1;
}

void restartDaemon()
{
    if (g_sigWrite >= 0)
    {
        QueuedSignal q{0, ::getpid(), ::getuid()};
        ssize_t n = ::write(g_sigWrite, &q, sizeof(q));
        (void)n;
    }
}

void rerunDaemon()
{
    std::vector<std::string> args;
    {
        std::unique_lock<std::mutex> lock(g_mutex, std::try_to_lock);
        args = g_cmdLine;
        if (lock.owns_lock() && g_pidFile.written && g_pidFile.pid == ::getpid())
        {
            ::unlink(g_pidFile.path.c_str());
            g_pidFile.written = false;
        }
    }
    if (!args.empty())
    {
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (std::string& a : args)
        {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
    }
    ::_exit(1);
}

}  // namespace Platform
}  // namespace base
