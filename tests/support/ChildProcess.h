// ChildProcess.h - a daemon started by a test (cimomd, wexcmd), with its
// output in a file, and the test's one way to wait for a condition.
//
//   testsupport::ChildProcess d;
//   d.start({"/path/cimomd", "-f"}, {"WEXCM_ROOT=/tmp/r", "WEXCM_HOST_ROOT"}, "/tmp/r/out");
//   ASSERT_TRUE(d.serving(path, 60));
//   EXPECT_EQ(0, d.stop(SIGTERM, 30.0));
//
// start forks and execs argv[0] with the environment of the test changed by
// env ("NAME=value" sets, "NAME" unsets), standard input from /dev/null and
// standard output and error appended to the output file. Every child is
// bounded: stop sends the signal and KILLs after `seconds`; the destructor
// KILLs a child still running and reaps it. running: the child has not
// ended (an ended child not yet reaped counts as ended). serving waits until
// the unix socket at path answers, at most `seconds`, and gives up as soon
// as the child has ended (a start that failed).
// socketAnswers: a unix socket at path accepts a connection (a daemon is
// up). readFile: the whole file, bytes as they are ("" when unreadable).
// waitFor polls done every 50 ms of real time until it holds or `seconds`
// passed; it is how a test waits for state the code exposes, never a sleep.
// Errors: none thrown; a program that cannot be started exits 127.
// Thread-safety: one test thread drives a ChildProcess.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "base/Socket.h"

namespace testsupport
{
[[nodiscard]] bool waitFor(const std::function<bool()>& done, double seconds = 20.0);
[[nodiscard]] bool socketAnswers(const std::string& path);
// childRunning: child PID of this process has not ended (one that ended and
// is not yet reaped has); it is not reaped here.
[[nodiscard]] bool childRunning(pid_t pid);
std::string readFile(const std::string& path);

// What a TCP peer got for the bytes it sent: the bytes that came back and
// whether the server then closed the connection (tcpAnswer waits at most
// 10 s for that: a wait on the answer, never a pause). connectLoopback
// connects S to 127.0.0.1:PORT (throws base::SocketException); tcpExchange
// connects, sends BYTES and returns the answer.
struct TCPAnswer
{
    std::string bytes;
    bool closed = false;
};
TCPAnswer tcpAnswer(base::Socket& s);
void connectLoopback(base::Socket& s, int port);
TCPAnswer tcpExchange(int port, const std::string& bytes);
// asUser: runs BODY on a thread of its own that has become uid:gid (no other
// groups; needs root; the rest of the test keeps its identity) and returns
// what it returns, "child failed: <why>" when it cannot become the user or
// BODY throws. BODY shares the test's process: it must not change the
// process's state (working folder, environment, signals). For tests that
// must reach a daemon or make files as another local user.
std::string asUser(uid_t uid, gid_t gid, const std::function<std::string()>& body);

class ChildProcess
{
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    void start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& output);
    // wait: the exit status within `seconds`; -1 when it did not end (or a
    // signal ended it).
    int wait(double seconds);
    // stop: the signal, then the exit status within `seconds` (KILL after that: -1).
    int stop(int signal, double seconds);
    [[nodiscard]] bool running() const;
    [[nodiscard]] bool serving(const std::string& socket, double seconds = 20.0) const;
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};
}  // namespace testsupport
