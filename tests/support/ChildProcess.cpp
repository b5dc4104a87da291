// A daemon started by a test (ChildProcess.h).
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace testsupport
{
bool waitFor(const std::function<bool()>& done, double seconds)
{
    // The steady clock keeps the limit right when the wall clock is set during a test. Fractions
    // of a second count down to the millisecond: 0.12 becomes 120 ms.
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    // The condition is tested before the clock, so it runs at least once even with a limit of 0.
    // With 120 ms it is tried at about 0, 50, 100 and 150 ms, and only the last failure gives up.
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool socketAnswers(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The struct starts zeroed and the last byte is left alone, so the path stays null-terminated.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    // The kernel completes this once the socket listens and has room in its queue; the daemon need
    // not have called accept yet.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ChildProcess::~ChildProcess()
{
    // A reaped child has set m_pid back to -1. The check matters because kill with -1 would signal
    // every process the test may signal.
    if (m_pid > 0)
    {
        ::kill(m_pid, SIGKILL);
        (void)wait(5.0);
    }
}

void ChildProcess::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& output)
{
    // The parent keeps the child's pid and the child sees 0. If fork fails, m_pid is -1, so
    // running gives false and stop gives -1.
    m_pid = ::fork();
    if (m_pid == 0)
    {
        for (const std::string& e : env)
        {
            // Split at the first equals sign only: "A=b=c" sets A to "b=c", and "A=" sets it to an
            // empty text.
            const auto eq = e.find('=');
            if (eq == std::string::npos)
                ::unsetenv(e.c_str());
            else
                ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        // Both outputs share this one open file in append mode, so their lines keep their order
        // and a second start adds to the file.
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the arguments by this null pointer. It does not search PATH, so
        // argv[0] must be a path.
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
}

int ChildProcess::wait(double seconds)
{
    int status = -1;
    const bool ended = waitFor(
        [&]
        {
            int s = 0;
            if (::waitpid(m_pid, &s, WNOHANG) != m_pid) return false;
            // Exit code 3 gives 3, while death by a signal gives -1, the same value as running out
            // of time.
            status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
            return true;
        },
        seconds);
    // Cleared only when the child was reaped; this is how stop tells a child that ended by a
    // signal from one still running.
    if (ended) m_pid = -1;
    return ended ? status : -1;
}

int ChildProcess::stop(int signal, double seconds)
{
    if (m_pid <= 0) return -1;
    ::kill(m_pid, signal);
    const int status = wait(seconds);
    // Still set only when the wait ran out of time. The status returned stays the -1 of that first
    // wait, whatever the KILL brings.
    if (m_pid > 0)
    {
        ::kill(m_pid, SIGKILL);
        (void)wait(5.0);
        m_pid = -1;
    }
    return status;
}

bool childRunning(pid_t pid)
{
    if (pid <= 0) return false;
    // Looked at, not reaped: its status stays for the one that waits.
    siginfo_t info{};
    // With WNOHANG the call succeeds and leaves si_pid at 0 while the child runs; an ended child
    // puts its pid there. For a pid that is not a child the call fails, which counts as not
    // running.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

bool ChildProcess::running() const { return childRunning(m_pid); }

bool ChildProcess::serving(const std::string& socket, double seconds) const
{
    bool ended = false;
    const bool answered = waitFor(
        [&]
        {
            if (socketAnswers(socket)) return true;
            // Ends the polling early when the child is gone. waitFor then returns true as well, so
            // ended must be checked again below.
            ended = !running();
            return ended;
        },
        seconds);
    return answered && !ended;
}
TCPAnswer tcpAnswer(base::Socket& s)
{
    // Declared outside the try block, so bytes that came before a timeout or a reset are still
    // returned. On a timeout closed stays false.
    TCPAnswer got;
    s.setReadTimeout(base::Timeout::relative(10));
    char buf[4096];
    try
    {
        for (int n; (n = s.read(buf, sizeof buf)) > 0;)
            got.bytes.append(buf, static_cast<std::size_t>(n));
        got.closed = true;
    }
    catch (const base::SocketTimeoutException&)
    {
    }
    catch (const base::SocketException&)
    {
        got.closed = true;  // reset
    }
    return got;
}

void connectLoopback(base::Socket& s, int port)
{
    s.connect(base::SocketAddress::getByName("127.0.0.1", static_cast<base::UInt16>(port)));
}

TCPAnswer tcpExchange(int port, const std::string& bytes)
{
    base::Socket s;
    connectLoopback(s, port);
    s.write(bytes.data(), bytes.size());
    return tcpAnswer(s);
}

std::string asUser(uid_t uid, gid_t gid, const std::function<std::string()>& body)
{
    // The kernel keeps credentials per thread; glibc's setuid() would change every thread
    // of the test, so the thread drops its own with the raw calls (for good: it ends after
    // BODY). No fork: a child forked from a test whose other threads hold the allocator's
    // or a logger's lock can wait on it for ever.
    std::string text;
    std::thread worker(
        [&]
        {
            // The order matters: once the user ID is given up, the thread may no longer change its
            // groups, so the user comes last.
            if (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
                ::syscall(SYS_setresgid, gid, gid, gid) != 0 ||
                ::syscall(SYS_setresuid, uid, uid, uid) != 0)
            {
                text = std::string("child failed: cannot become the user: ") + std::strerror(errno);
                return;
            }
            // An exception that left the thread's function would end the whole test program, so
            // each one becomes a text.
            try
            {
                text = body();
            }
            catch (const std::exception& e)
            {
                text = std::string("child failed: ") + e.what();
            }
            catch (...)
            {
                text = "child failed: an exception of unknown type";
            }
        });
    // Only after the join may text be read, as the worker writes it without a lock.
    worker.join();
    // An empty answer counts as a failure, so BODY must return some text even when it has nothing
    // to report.
    if (text.empty()) return "child failed: no answer";
    return text;
}

}  // namespace testsupport
