// detail/CommandRan.h - "the command ran", as the system information readers
// mean it: the program started and ended by itself, whatever its exit status
// (its output is read either way). A program that could not start or was
// stopped at its time limit did not run. The execute functions return true
// only for an exit with status 0, so the callers pass a status record.
#pragma once

#include "base/Process.h"

namespace TOVIKNS2
{
namespace detail
{
inline bool commandRan(bool executeResult, const base::Process::Status& status)
{
    return executeResult || status.exitTerminated();
}
}  // namespace detail
}  // namespace TOVIKNS2
