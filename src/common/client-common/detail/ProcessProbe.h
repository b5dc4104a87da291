// ProcessProbe.h - whether a metered process still runs (private to the
// client library).
//
// Reads "/proc/<pid>/stat" (the common library places it under the machine
// root) instead of
// probing with a signal: no command, no rights needed, no process touched.
// A pid of 0 or less names no single process and counts as ended. A process
// whose start (boot time from "/proc/stat" plus its start ticks) lies more
// than two seconds after the run's start is another process that reuses the
// pid, so the run counts as ended. A stat file that exists but cannot be
// read as such counts as running (the run is kept, nothing is lost).
#pragma once

#include "base/DateTime.h"

namespace OrvaneKovo
{
namespace SoftwareMetering
{
namespace detail
{
// runStart may be not-a-date-time (no pid-reuse check then).
bool processStillRunning(int pid, const base::DateTime& runStart);
}  // namespace detail
}  // namespace SoftwareMetering
}  // namespace OrvaneKovo
