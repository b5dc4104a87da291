// e2e_cimomd_helper.h - a real cimomd child process on a temporary root for
// the end-to-end tests.
//
//   CimomdProcess d;                    // temporary root with etc/ and var/
//   d.config["cimomd.http_port"] = "15988"; // optional extra items
//   d.createNameSpace("root/cimv2");    // before start, as an installer does
//   d.start();                          // waits until the socket answers
//   ... connect to d.socketPath() ...
//   d.kill9();  d.start();              // durability
//   d.stop();                           // SIGTERM, then SIGKILL after 10 s
//
// Every process it starts is bounded in time: start waits at most 20 s for
// the socket; stop sends SIGTERM and SIGKILL after 10 s; the destructor stops
// a running daemon and removes the root.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/TempDir.h"

namespace e2e
{

class CimomdProcess
{
public:
    CimomdProcess();
    ~CimomdProcess();
    CimomdProcess(const CimomdProcess&) = delete;
    CimomdProcess& operator=(const CimomdProcess&) = delete;

    // Extra or changed configuration items, written before each start.
    std::map<std::string, std::string> config;
    // The system's root (WEXCM_ROOT) of the daemon; empty: unset. The host's
    // root is always unset, so the configured paths are used as written.
    std::string systemRoot;

    // start: writes the configuration and starts "cimomd -f". Returns false (with the
    // daemon's log in lastError) when the socket does not answer in time.
    [[nodiscard]] bool start();
    // stop: SIGTERM and wait; returns the exit status (-1 if it was killed).
    int stop();
    // createNameSpace: makes NS in the repository file while the daemon is
    // not running, as the installer does through mofcomp (a request cannot
    // create a namespace).
    void createNameSpace(const std::string& ns);
    // openToOthers: the callers of the access tests: the client user nobody
    // on the socket (group nogroup) and the TCP user "tools" on a free
    // loopback port; returns that user's URL. Before start.
    std::string openToOthers();
    // letOthersIn: lets other users reach the socket (the root and its run
    // folder 0755). After start.
    void letOthersIn() const;
    // kill9: SIGKILL and reap.
    void kill9();
    // killUnreaped: SIGKILL, waits until the daemon is a zombie and leaves it
    // unreaped (this object forgets it); returns its pid for the caller to reap.
    pid_t killUnreaped();
    // signalAndForget: sends SIG and forgets the daemon, unreaped (for one
    // that may not end while the kernel holds one of its threads); returns
    // its pid for the caller to reap.
    pid_t signalAndForget(int sig);
    // running: the daemon has not ended (also when it crashed and is not yet reaped).
    bool running() const;

    const std::string& root() const { return m_root; }
    std::string socketPath() const { return m_root + "/run/cimomd.socket"; }
    std::string repositoryPath() const { return m_root + "/var/repository.db"; }
    std::string logPath() const { return m_root + "/var/cimomd.log"; }
    std::string logText() const;
    std::string lastError;
    pid_t pid() const { return m_pid; }

private:
    void writeConfig();
    testsupport::TempDir m_dir;
    std::string m_root;
    pid_t m_pid = -1;
};

// cimomdBinary: the build's cimomd ("" when it is not built).
std::string cimomdBinary();

// asUser: testsupport::asUser (support/ChildProcess.h) with a CIMException
// of BODY answered as "CIM error <code>: <message>".
std::string asUser(uid_t uid, gid_t gid, const std::function<std::string()>& body);

// invokeAs: calls method on the object manager at socketPath from a child
// process running as uid:gid (needs root), so the daemon sees that peer.
// Returns "value: <text of the result>" followed by one line
// "<name>=<text>" per out-parameter, or "CIM error <code>: <message>", or
// "child failed: <why>". The child is bounded to 60 s.
std::string invokeAs(uid_t uid, gid_t gid, const std::string& socketPath, const std::string& ns,
                     const std::string& className, const std::string& method,
                     const std::vector<std::pair<std::string, std::string>>& stringParams = {});

}  // namespace e2e
