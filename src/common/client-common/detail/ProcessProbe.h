// ProcessProbe.h - whether a metered process still runs (private to the
// client library).
//
// Reads "/proc/<pid>/stat" (the common library places it under the machine
// root) instead of probing with a signal: no command, no rights needed, no
// process touched. A pid of 0 or less names no single process and counts as
// ended. The process's own start (field 22, clock ticks after boot) tells it
// from a later process that reuses the pid: a run that kept the start ticks
// of its process (TOVIK_Process StartTicks) counts as ended when the pid now
// has other ticks. Ticks count from boot, so a step of the wall clock changes
// nothing. A run stored without ticks (recorded before they were kept)
// counts as running while any process has its pid. A stat file that exists
// but cannot be read as such counts as running (the run is kept, nothing is
// lost).
#pragma once

#include "base/Types.h"

namespace OrvaneKovo
{
namespace SoftwareMetering
{
namespace detail
{
// startTicks 0: not known (no pid-reuse check then).
bool processStillRunning(int pid, base::UInt64 startTicks);
}  // namespace detail
}  // namespace SoftwareMetering
}  // namespace OrvaneKovo
