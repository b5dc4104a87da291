// BootTime.h - the moment the machine booted: the kernel's boot time, else
// from the output of uptime.
//
//   base::DateTime boot = TOVIKNS2::get_last_boot_time();   // default DateTime when unknown
//
// The kernel's boot time is the "btime" line of "/proc/stat" (seconds since
// the epoch, read through the root seam as the unprivileged user): the same
// second on every reading. Where it cannot be had, uptime is found on the
// default program path, run unprivileged (60 seconds, the minimal
// environment), and its running time read from the first line that shows "<clock> up <running
// time>": days ("3 days", "1 day(s)") and/or a time ("4:05", "45 min", "2 hr(s)"). Seconds are not
// shown by uptime, so the boot time is accurate to the minute of the reading.
//
// Logging: category "tovik.common.system", prefix "BootTime: ".
// Errors: the default DateTime when /proc/stat has no btime and uptime is missing, does not run to
// its end, or shows no running time (its exit status is not looked at); nothing is thrown.
// Thread-safety: no state.
#pragma once

#include "base/DateTime.h"
#include "base/String.h"
#include "base/Types.h"
#include "software/Export.h"

namespace TOVIKNS2
{
// parseUptimeRunningTime: the running time of uptime's output lines in
// seconds (whole minutes). False, seconds untouched, when no line shows one
// or its numbers do not convert.
[[nodiscard]] SOFTWARE_API bool parseUptimeRunningTime(const base::StringArray& lines,
                                                       base::UInt64& seconds);

// parseStatBootTime: the seconds of the "btime <seconds>" line of the lines
// of /proc/stat. False, seconds untouched, without such a line or when its
// number is not a positive decimal.
[[nodiscard]] SOFTWARE_API bool parseStatBootTime(const base::StringArray& lines,
                                                  base::Int64& seconds);

// get_last_boot_time: the btime of /proc/stat; else now minus the running
// time of uptime; the default DateTime when neither can be worked out.
SOFTWARE_API base::DateTime get_last_boot_time();
}  // namespace TOVIKNS2
