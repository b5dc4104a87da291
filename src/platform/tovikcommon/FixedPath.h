// FixedPath.h - the one seam that places the system's fixed paths.
//
// Every fixed path of the system ("/etc/opt/brindle/wexcm/wexcm.conf",
// "/var/opt/brindle/wexcm", "/proc/partitions", "/etc/mtab", a program such
// as "/sbin/fdisk", ...) is resolved through fixedPath() before it is opened,
// listed, searched or run. When the environment variable WEXCM_ROOT names a
// folder, the path is placed under that folder; production leaves it unset
// and every path stays as it is. Tests and the demo set it to a temporary
// tree holding captured /proc, /etc and /var files and fixture commands.
// The object manager reads the same variable.
//
//   setenv("WEXCM_ROOT", "/tmp/t1", 1);
//   fixedPath("/proc/cpuinfo")   == "/tmp/t1/proc/cpuinfo"
//   fixedPath("relative/name")   == "relative/name"      (only absolute paths move)
//   unsetenv("WEXCM_ROOT");
//   fixedPath("/proc/cpuinfo")   == "/proc/cpuinfo"
//
// The variable is read on every call (it is meant to be set once, before any
// thread starts). An empty value counts as unset; trailing slashes of the
// value are ignored, and a value of "/" leaves paths unchanged.
//
// Paths that the library hands back (followSymlink, realPath,
// locateExecutable, ...) are in the form the caller uses, without the root,
// so they can be passed to the library again; apply fixedPath once, at the
// point where the path meets the operating system.
//
// Thread-safety: safe from any thread as long as nobody changes the
// environment meanwhile. Errors: none; no function here throws.
#pragma once

#include "base/String.h"
#include "tovikcommon/Export.h"

namespace TOVIKNS2
{
// The environment variable that names the root folder.
inline constexpr const char* FIXED_PATH_ROOT_VARIABLE = "WEXCM_ROOT";

// fixedPathRoot: the root folder without trailing slashes; empty when unset,
// empty or "/".
TOVIKCOMMON_API base::String fixedPathRoot();

// fixedPath: path under the root when path is absolute and a root is set;
// otherwise path unchanged.
TOVIKCOMMON_API base::String fixedPath(const base::String& path);

// unfixedPath: the inverse of fixedPath for a path that lies under the root
// ("/tmp/t1/etc/x" gives "/etc/x", the root itself gives "/"); any other path
// unchanged.
TOVIKCOMMON_API base::String unfixedPath(const base::String& path);
}  // namespace TOVIKNS2
