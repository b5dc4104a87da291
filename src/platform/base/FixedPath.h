// FixedPath.h - the one seam that places the system's fixed paths.
//
// Every fixed path ("/etc/opt/brindle/wexcm/wexcm.conf", "/proc/partitions",
// "/etc/mtab", a program such as "/sbin/fdisk", the object manager's socket,
// ...) goes through fixedPath() at the point where it meets the operating
// system: before it is opened, listed, searched or run. Two environment
// variables name two roots:
//
//   WEXCM_ROOT       places the system's own files: every path in or below
//                    "/etc/opt/brindle", "/var/opt/brindle" or "/opt/brindle"
//                    (configuration, state, the object manager's socket,
//                    repository and provider folder, installed programs).
//   WEXCM_HOST_ROOT  places every other absolute path: the machine's files,
//                    devices ("/proc", "/sys", "/dev", "/etc/mtab") and the
//                    programs the system runs ("/usr/bin/lspci", and a bare
//                    program name found on the search path, see Exec.h).
//
// Unset means the real machine. Tests that simulate a machine set both (often
// to the same folder); the demo sets only WEXCM_ROOT, so that the system runs
// on a temporary tree of its own and reads the real computer.
//
//   setenv("WEXCM_ROOT", "/tmp/sys", 1);  setenv("WEXCM_HOST_ROOT", "/tmp/host", 1);
//   fixedPath("/etc/opt/brindle/wexcm/x")  == "/tmp/sys/etc/opt/brindle/wexcm/x"
//   fixedPath("/proc/cpuinfo")             == "/tmp/host/proc/cpuinfo"
//   fixedPath("/etc/opt/brindlex")         == "/tmp/host/etc/opt/brindlex"  (whole names only)
//   fixedPath("relative/name")             == "relative/name"  (only absolute paths move)
//
// The root is chosen by where the path lies, nothing else: a path that a
// configuration file gives outside the system's folders (a plug-in folder in
// a build tree, say) is the host's, and used as written when WEXCM_HOST_ROOT
// is unset.
//
// A variable is read on every call (set it once, before any thread starts).
// An empty value counts as unset; trailing slashes of the value are ignored,
// and a value of "/" leaves paths unchanged. The path itself is taken as
// written: no "." or ".." is resolved, no link followed.
//
// Paths that callers hand on (followSymlink, realPath, locateExecutable, ...)
// are in the form the caller uses, without the root, so they can be passed to
// the seam again; apply fixedPath once, where the path meets the system, and
// unfixedPath to turn an answer of the system back into that form.
//
// base::FileSystem is not rooted: it takes paths as given. Neither are the
// process's own kernel interfaces ("/proc/self/...", "/dev/null"): they are
// no file of the machine that a test could capture.
// Thread-safety: safe from any thread as long as nobody changes the
// environment meanwhile. Errors: none; no function here throws but
// std::bad_alloc.
#pragma once

#include "base/Export.h"
#include "base/String.h"

namespace base
{
// The variables that name the two roots.
inline constexpr const char* SYSTEM_ROOT_VARIABLE = "WEXCM_ROOT";
inline constexpr const char* HOST_ROOT_VARIABLE = "WEXCM_HOST_ROOT";

// The folders of the system's own files (placed under SYSTEM_ROOT_VARIABLE).
inline constexpr const char* SYSTEM_FOLDERS[] = {"/etc/opt/brindle", "/var/opt/brindle",
                                                 "/opt/brindle"};

// isSystemPath: true when path is one of SYSTEM_FOLDERS or lies below one
// (whole names: "/opt/brindle2" is not below "/opt/brindle").
[[nodiscard]] BASE_API bool isSystemPath(const String& path);

// fixedPathRoot: the folder (without trailing slashes) that fixedPath puts
// path under: the system's root for a system path, else the host's; empty
// when that root is unset, empty or "/", and for a relative path.
BASE_API String fixedPathRoot(const String& path);

// fixedPath: path under its root when path is absolute and that root is set;
// otherwise path unchanged.
BASE_API String fixedPath(const String& path);

// unfixedPath: the inverse of fixedPath for a path that lies in a root
// ("/tmp/sys/etc/x" gives "/etc/x", the root itself gives "/").
// When both roots hold it, the longer root is taken away. Any other path is
// unchanged.
BASE_API String unfixedPath(const String& path);
}  // namespace base
