/*
 * Decodes a waitpid() status word: the exit code, the signal number and the text form rely on two
 * predicates that test m_known first.
 */
#include "base/Process.h"

#include <string.h>
#include <sys/wait.h>

#include <string>

namespace base
{
namespace Process
{

Status::Status(int waitpidStatus) : m_known(true), m_status(waitpidStatus) {}

// Without the m_known test, the default word 0 would read as a normal exit with code 0.
bool Status::exitTerminated() const { return m_known && WIFEXITED(m_status); }

int Status::exitStatus() const { return exitTerminated() ? WEXITSTATUS(m_status) : -1; }

bool Status::signalTerminated() const { return m_known && WIFSIGNALED(m_status); }

int Status::termSignal() const { return signalTerminated() ? WTERMSIG(m_status) : -1; }

bool Status::terminatedSuccessfully() const { return exitTerminated() && exitStatus() == 0; }

String Status::toString() const
{
    std::string text;
    if (exitTerminated())
    {
        text = "exit status " + std::to_string(exitStatus());
    }
    else if (signalTerminated())
    {
        const char* name = sigabbrev_np(termSignal());
        text = "terminated by signal " + std::to_string(termSignal());
        // sigabbrev_np returns null for a number it has no name for, such as a real-time signal;
        // the text then ends at the number.
        if (name)
        {
            text += std::string(" (SIG") + name + ")";
        }
    }
    else if (m_known)
    {
        text = "stopped";
    }
    else
    {
        text = "not run";
    }
    return String(text.c_str());
}

}  // namespace Process
}  // namespace base
