// Process.h - the outcome of a finished child process.
//
// Process::Status wraps the status word that waitpid() reports and answers the
// questions callers ask of it:
//
//   base::Exec::Result r = base::Exec::run(argv, opts);
//   if (r.status.exitTerminated() && r.status.exitStatus() == 0) { ... }
//
// Exec.h runs commands and states what the runner guarantees (time limit,
// group kill, environment, user switch, output limits).
// A default-constructed Status describes a process that never ran: it is
// neither exit- nor signal-terminated, and terminatedSuccessfully() is false.
//
// Thread-safety: a Status is a value; copies are independent.
// Errors: no function here throws.
#pragma once

#include "base/Export.h"
#include "base/String.h"

namespace base
{
namespace Process
{

class BASE_API Status
{
public:
    // Status: a process that did not run (or whose status is unknown).
    Status() = default;
    // Status: from the status word of waitpid()/wait().
    explicit Status(int waitpidStatus);

    // running: true only for the default value (no status was collected).
    bool running() const { return !m_known; }
    // exitTerminated: the process called exit (or returned from main).
    bool exitTerminated() const;
    // exitStatus: its exit code, 0..255; -1 when it did not exit.
    int exitStatus() const;
    // signalTerminated: a signal ended the process.
    bool signalTerminated() const;
    // termSignal: that signal's number; -1 when no signal ended it.
    int termSignal() const;
    // terminatedSuccessfully: exited with code 0.
    bool terminatedSuccessfully() const;
    // getPOSIXwaitpidStatus: the raw status word (0 for the default value).
    int getPOSIXwaitpidStatus() const { return m_status; }
    // toString: "exit status N", "terminated by signal N (NAME)" or "not run".
    String toString() const;

private:
    bool m_known = false;
    int m_status = 0;
};

}  // namespace Process
}  // namespace base
