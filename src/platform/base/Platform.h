// Platform.h - running as a daemon: detaching, the pid file, start-up
// status to the launcher, and the signal queue.
//
//   base::Platform::daemonize(debug, "wexcmd", pidFile, restart, "wexcmd");  // DaemonException
//   ... start up ...
//   base::Platform::sendDaemonizeStatus(0);          // the launcher exits 0
//   // main loop: wait until getSigSelectable() is readable, then
//   base::Platform::Signal::SignalInformation info;
//   int event = base::Platform::popSig(info);        // SHUTDOWN, REINIT or -1
//   base::Platform::daemonShutdown("wexcmd", pidFile);
//
// daemonize:
// - installs the signal queue: SIGTERM and SIGINT queue SHUTDOWN (0), SIGHUP
//   queues REINIT (1); SIGPIPE is ignored;
// - outside debug mode detaches: the launching process waits until the
//   daemon calls sendDaemonizeStatus and exits with that status (1 when the
//   daemon ends without sending one); the daemon runs in a new session,
//   twice forked, in "/". Its standard input, output and error stay the
//   launcher's until sendDaemonizeStatus(0) moves them to /dev/null, so what
//   a failing start-up writes to standard error reaches the caller;
// - in debug mode stays in the foreground with the terminal attached;
// - writes the pid file in both modes, never through a symbolic link nor
//   into a file with a second name, mode 0644, and holds an exclusive lock
//   (flock) on it for the daemon's life. The lock decides: while another
//   process holds it, daemonize fails ("Another instance is already
//   running"); a file nobody holds is stale and is taken over, also right
//   after its holder was killed and before that one is reaped. A lock whose
//   holders are all ending (each thread a zombie or with SIGKILL pending: a
//   process killed, or ended, with a thread the kernel still holds in a
//   file system that does not answer) does not count: their file is
//   replaced by a new one (said on standard error). A holder whose stop has
//   begun (popSig gave it SHUTDOWN, which marks its pid file with a POSIX
//   record lock beside the flock) is waited for, at most STOPPING_WAIT
//   (said on standard error): the start goes on once it has ended and
//   fails as above when it has not ended by then.
// daemonShutdown removes the pid file only when it is still the file this
// process wrote (same file, same pid), so a second instance's or an
// attacker's file is left alone, and then gives up the lock.
// Errors: daemonize throws DaemonException and leaves the launcher waiting:
// the caller writes the message to standard error, then sends status 1 or
// ends, so the launcher exits only once the message has reached its caller;
// the others do not throw.
// Thread-safety: call daemonize before starting threads (it forks); popSig
// and getSigSelectable from one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <iosfwd>

#include "base/Exception.h"
#include "base/Export.h"
#include "base/String.h"

namespace base
{

BASE_DECLARE_EXCEPTION(Daemon);

namespace Platform
{

// How long daemonize waits for an instance whose stop has begun to end
// (a little above the 8 s in which the object manager's stop ends).
inline constexpr std::chrono::seconds STOPPING_WAIT{15};

enum ESignalEvent
{
    SHUTDOWN = 0,
    REINIT = 1
};

namespace Signal
{
struct BASE_API SignalInformation
{
    int signalNumber = 0;  // 0 for an event queued by restartDaemon
    pid_t senderPid = 0;
    uid_t senderUid = 0;
};
// "signal 15 (SIGTERM) from pid 123, uid 0", or "restart requested".
BASE_API std::ostream& operator<<(std::ostream& os, const SignalInformation& info);
}  // namespace Signal

BASE_API void daemonize(bool debug, const String& daemonName, const String& pidFile,
                        bool restartOnFatalError, const String& daemonDescription);
// processIsEnding: whether process PID will run none of its code again
// while something may still hold it: each of its threads is a zombie or
// has SIGKILL pending (a process killed, or ended, with a thread that the
// kernel holds in a file system that does not answer keeps its open files
// until that ends). False for a pid that names no process.
BASE_API bool processIsEnding(long pid);
// sendDaemonizeStatus: tells the waiting launcher the start-up status; only
// the first call counts. 0 when sent (or nobody waits), -1 on failure.
BASE_API int sendDaemonizeStatus(int status);
// getSigSelectable: a descriptor readable while events are queued (-1
// before daemonize or installSignalQueue).
BASE_API int getSigSelectable();
// popSig: takes the next event into info; its ESignalEvent, or -1 when the
// queue is empty. SHUTDOWN marks this process's pid file as the file of an
// instance that is stopping (see daemonize).
BASE_API int popSig(Signal::SignalInformation& info);
BASE_API void daemonShutdown(const String& daemonName, const String& pidFile);
// restartDaemon: queues a REINIT event (safe in a new-handler).
BASE_API void restartDaemon();
// rerunDaemon: the last resort of a terminate handler: removes this
// process's pid file and starts the program again with its original
// arguments (exec); does not return.
[[noreturn]] BASE_API void rerunDaemon();
// installSignalQueue: the signal part of daemonize alone (idempotent).
BASE_API void installSignalQueue();

}  // namespace Platform
}  // namespace base
