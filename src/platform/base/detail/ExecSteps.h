// ExecSteps.h - the steps of Exec::run, one function each, so that each can
// be driven and tested alone. Exec::run is:
//
//   ChildImage image = prepareChild(argv, options);   // program found, vectors built
//   Channels ch = openChannels(image.program, !input.empty());
//   pid_t pid = spawn(image, ch);                     // started and exec'd, or thrown
//   Supervision s = supervise(pid, ch, input, options);
//   if (s.timedOut || s.outputLimitExceeded || s.cancelled) endGroup(pid, s.exited ? 0ms :
//   options.killGrace); Process::Status status = reap(pid);
//
// Ownership: Channels owns every descriptor it holds (close-on-exec);
// ChildImage owns the text its argv and envp point into (do not copy one
// whose pointers are in use). Errors: prepareChild, openChannels and spawn
// throw ProcessException (see Exec.h); spawn reaps the child before it
// throws. The other steps do not throw. Thread-safety: as Exec::run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/AutoDescriptor.h"
#include "base/Exec.h"

namespace base
{
namespace Exec
{
namespace detail
{

// What the child execs, built before it starts (nothing is allocated after).
struct BASE_API ChildImage
{
    ChildImage() = default;
    ChildImage(const ChildImage&) = delete;
    ChildImage& operator=(const ChildImage&) = delete;
    ChildImage(ChildImage&&) = default;
    ChildImage& operator=(ChildImage&&) = default;

    std::string program;  // argv[0] as given, for messages
    std::string file;     // the file to exec (resolveProgram)
    std::vector<std::string> argStore, envStore;
    std::vector<char*> argv, envp;  // null-terminated, into the stores
    std::string workDir;            // empty: stay
    std::optional<Identity> identity;
};

// One captured stream of the child.
struct BASE_API Capture
{
    AutoDescriptor fd;  // read end, non-blocking once spawned
    std::string data;
    bool open = true;  // false after end of file or a read error (fd closed)
};

// The runner's ends and the child's ends of its standard streams.
struct BASE_API Channels
{
    AutoDescriptor inParent;  // socket to the child's input; empty without input
    AutoDescriptor inChild;   // the child's input: the socket's other end or /dev/null
    AutoDescriptor outChild, errChild;
    Capture out, err;
};

// How supervision ended. Neither flag set: the child exited and its output
// was read to the end (or for drainAfterExit).
struct BASE_API Supervision
{
    bool exited = false;  // the child itself has exited (not reaped)
    bool timedOut = false;
    bool outputLimitExceeded = false;
    bool cancelled = false;  // the running thread was cancelled (ThreadImpl::testCancel)
};

// prepareChild: resolves argv[0] and builds the child's vectors. Throws
// ProcessException for an empty argv or a program that is not found.
BASE_API ChildImage prepareChild(const StringArray& argv, const Options& options);

// openChannels: the pipes for output and error, and the input channel (a
// socket pair when withInput, else /dev/null). Throws ProcessException.
BASE_API Channels openChannels(const std::string& program, bool withInput);

// spawn: starts the child, which runs in this process's memory until its
// exec while this thread waits (nothing of the parent is copied); it leads a
// new process group, takes its streams from ch, closes every other
// descriptor, resets its signals, switches identity and folder and execs
// image. The parent closes the child's ends and makes
// its own non-blocking. Throws ProcessException naming the stage that failed
// when the exec did not happen (the child is reaped then).
BASE_API pid_t spawn(const ChildImage& image, Channels& ch);

// readSome: reads what c.fd has now into c.data; false when that passed
// limit (c.data then holds exactly limit bytes). Closes c.fd at end of file.
[[nodiscard]] BASE_API bool readSome(Capture& c, size_t limit);

// supervise: writes input, reads both streams and watches the child until it
// exited and its streams ended (or drainAfterExit passed), its time limit
// passed or a stream passed the output limit. Does not reap, and ends
// nothing: the caller decides (endGroup).
BASE_API Supervision supervise(pid_t pid, Channels& ch, const std::string& input,
                               const Options& options);

// endGroup: SIGTERM to pid's process group, up to grace for the leader to
// exit, then SIGKILL to the group. The leader is not reaped, so the group id
// stays reserved meanwhile.
BASE_API void endGroup(pid_t pid, std::chrono::milliseconds grace);

// reap: waits for pid and gives its status; an unknown status (never a
// success) when there is none to have (SIGCHLD ignored).
BASE_API Process::Status reap(pid_t pid);

}  // namespace detail
}  // namespace Exec
}  // namespace base
