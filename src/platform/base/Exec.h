// Exec.h - the one command runner of the system.
//
// Exec::run starts a program from an argument vector and waits for it:
//
//   base::Exec::Options opts;
//   opts.environment = base::Secure::minimalEnvironment();
//   opts.timeLimit = std::chrono::seconds(60);
//   base::Exec::Result r = base::Exec::run(argv, opts);   // throws ProcessException
//   if (r.succeeded()) { lines = base::Exec::splitOutput(r.output, "\n"); }
//
// What the runner guarantees:
// - No shell: argv[0] is executed directly with argv as its arguments. A shell
//   runs only when the caller puts one in argv ("/bin/sh", "-c", ...). An
//   argv[0] without a "/" is looked up in the PATH of opts.environment (or
//   "/usr/bin:/bin" when it has none), never in the caller's own PATH.
// - Placing: the program file goes through base::fixedPath (FixedPath.h), so a
//   simulated machine's programs run in place of the real ones: a path with a
//   "/" runs from below its root when it exists there, else as given; a bare
//   name is searched in every PATH folder below its root first, then on the
//   real machine (resolveProgram). The child's argv[0] stays as given.
// - Environment: the child gets exactly opts.environment ("NAME=value"
//   entries); nothing of the caller's environment is inherited.
// - Descriptors: the child has standard input (opts.input through a socket, or
//   /dev/null when the input is empty), standard output and standard error
//   (each a pipe to the runner) and no other open descriptor. Signal
//   dispositions are reset to default and the signal mask is cleared.
// - Process group: the child leads a new process group, so that everything it
//   starts can be ended with it.
// - User switch: with opts.identity set, the child sets its supplementary
//   groups, then its group id, then its user id (real, effective and saved)
//   before exec; if any step fails the program is not run and run() throws.
// - Time limit: when opts.timeLimit is set and passes, the whole process group
//   gets SIGTERM, then SIGKILL after opts.killGrace; Result::timedOut is set
//   and the status tells the signal. run() never returns later than the time
//   limit plus the grace plus a short reap.
// - Output: standard output and standard error are captured apart, each up to
//   opts.outputLimit bytes. A child that writes more is ended like a timed-out
//   one (group TERM, then KILL) and Result::outputLimitExceeded is set; the
//   output kept is the first outputLimit bytes.
// - Cancellation: on a thread of ours (a base::Thread, a ThreadPool worker)
//   that is cancelled cooperatively while the child runs, the whole process
//   group is ended as at the time limit (TERM, KILL after opts.killGrace),
//   the child is reaped, and run() throws ThreadCancelledException (within
//   about a tenth of a second of the cancel, plus the grace). A run made
//   while a RunToItsEnd lives on the calling thread is not ended so: it
//   keeps its time limit only (a program whose run must outlive its caller).
// - After the child exits, output still held by its descendants is read until
//   end of file, but for no longer than opts.drainAfterExit.
// - No zombie: the child is always reaped before run() returns or throws.
//   When the process ignores SIGCHLD (so the kernel reaps children and no
//   status exists), the status stays unknown and the run never counts as
//   succeeded.
//   No descriptor of the runner is left open.
//
// Thread-safety: run() may be called from many threads at once; every
// descriptor it makes is close-on-exec, so concurrent runs do not leak into
// each other's children.
// Errors: run() throws ProcessException when the program cannot be started
// (not found, not executable, user switch or working directory refused,
// fork/pipe failure); the message names the program and the errno text.
// A program that ran is reported through Result, never by a throw.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/Array.h"
#include "base/Exception.h"
#include "base/Export.h"
#include "base/Process.h"
#include "base/String.h"

namespace base
{

BASE_DECLARE_EXCEPTION(Process);

namespace Exec
{

// The identity a child takes before exec.
struct BASE_API Identity
{
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> supplementaryGroups;  // set exactly; empty drops them all
};

struct BASE_API Options
{
    // The child's whole environment, "NAME=value" entries.
    StringArray environment;
    // Written to the child's standard input, which is then closed.
    String input;
    // No limit when unset.
    std::optional<std::chrono::milliseconds> timeLimit;
    // Between the group's SIGTERM and its SIGKILL.
    std::chrono::milliseconds killGrace{1000};
    // How long output is still read after the child itself exited.
    std::chrono::milliseconds drainAfterExit{2000};
    // Per stream (standard output, standard error).
    size_t outputLimit = size_t{64} * 1024 * 1024;
    // Switch to this identity in the child before exec.
    std::optional<Identity> identity;
    // Change to this folder in the child before exec (empty: stay).
    String workingDirectory;
};

struct BASE_API Result
{
    Process::Status status;
    String output;       // standard output, whole
    String errorOutput;  // standard error, whole
    bool timedOut = false;
    bool outputLimitExceeded = false;

    // succeeded: exited with 0, within its time and output limits.
    [[nodiscard]] bool succeeded() const
    {
        return !timedOut && !outputLimitExceeded && status.terminatedSuccessfully();
    }
};

// RunToItsEnd: while one lives, the runs of this thread are not ended by a
// cancel of the thread (see Cancellation). Not copied, not moved.
class BASE_API RunToItsEnd
{
public:
    RunToItsEnd();
    ~RunToItsEnd();
    RunToItsEnd(const RunToItsEnd&) = delete;
    RunToItsEnd& operator=(const RunToItsEnd&) = delete;
};

// resolveProgram: the file that run() executes for the program NAME, given
// the child's environment ENV, placed as described above; "" when a bare
// name is found nowhere.
BASE_API std::string resolveProgram(const std::string& name, const StringArray& env);

// run: runs argv (argv[0] is the program) as described above.
// Throws ProcessException when argv is empty or the program cannot be started.
BASE_API Result run(const StringArray& argv, const Options& options);

// splitOutput: cuts text at every occurrence of any character of delimiters
// into records. Empty records between two delimiters are kept; the empty
// record after a final delimiter is not ("a\n\nb\n" at "\n" gives "a", "", "b").
// An empty text gives no record; empty delimiters give the whole text.
BASE_API StringArray splitOutput(const String& text, const String& delimiters);

}  // namespace Exec
}  // namespace base
