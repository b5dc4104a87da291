// FileAccess.h - opening files with root's rights or as the unprivileged user.
//
//   base::AutoDescriptor fd = TOVIKNS2::openFilePrivileged("/dev/sr0", O_RDONLY | O_NONBLOCK);
//   if (fd.get() < 0) { ... cannot open ... }
//
//   base::IFileStream in;
//   if (TOVIKNS2::openFileUnprivileged("/var/run/utmp", in)) { ... read in ... }
//
//   struct statvfs usage;
//   if (TOVIKNS2::fileSystemUsageUnprivileged("/home", usage)) { ... usage.f_bavail ... }
//
// Both place the path below the base::fixedPath() root and walk it one component
// at a time (the kernel follows no link by itself; an absolute link target
// starts again at the root).
//
// openFilePrivileged runs with the process's rights (root inside the object
// manager) and guards them:
//   - O_NOFOLLOW in flags: a final symbolic link is refused (ELOOP).
//   - A symbolic link, at any place in the path, is followed only when root
//     owns it or its owner also owns what it leads to; otherwise the open is
//     refused (EACCES). So a link that a user planted cannot turn a
//     privileged open into a read of a file that user could not name.
//   - The access mode is the one in flags; flags without access-mode bits
//     mean read-only. Exception: a terminal opened read-only with O_NONBLOCK
//     is opened for reading and writing when the device allows (serial and
//     modem probes write commands and read replies).
//   - O_CREAT creates the final name only where no link stands (O_NOFOLLOW
//     is added for it); the mode is 0600.
// openFileUnprivileged opens for reading as the unprivileged user when the
// process is root (the configured UNPRIVILEGED_USER, default "nobody"), and
// as the process otherwise. fileSystemUsageUnprivileged reaches the path the
// same way (it needs the right to pass through its folders, not to read it)
// and gives what statvfs(2) tells of the filesystem it lies on, as a program
// run as that user would see it.
//
// Error mode: openFilePrivileged returns an AutoDescriptor holding -1, and
// openFileUnprivileged false, when the file cannot be opened (errno set);
// neither throws. Every descriptor is close-on-exec.
// Thread-safety: any thread may call.
#pragma once

#include <sys/statvfs.h>

#include "base/AutoDescriptor.h"
#include "base/IFileStream.h"
#include "base/String.h"
#include "tovikcommon/Export.h"

namespace TOVIKNS2
{
// openFilePrivileged: the descriptor, owned by the result (closed when it
// goes), or -1.
TOVIKCOMMON_API base::AutoDescriptor openFilePrivileged(const base::String& path, int flags);

// openFileUnprivileged: opens stream for reading; false when it cannot be
// opened (the stream is then closed).
[[nodiscard]] TOVIKCOMMON_API bool openFileUnprivileged(const base::String& path,
                                                        base::IFileStream& stream);

// fileSystemUsageUnprivileged: usage filled for the filesystem that holds
// path; false (errno set, usage untouched) when the path cannot be reached or
// the filesystem does not answer.
[[nodiscard]] TOVIKCOMMON_API bool fileSystemUsageUnprivileged(const base::String& path,
                                                               struct statvfs& usage);
}  // namespace TOVIKNS2
