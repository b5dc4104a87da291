// FileUtils.h - reading, examining and finding files, with and without
// privilege.
//
//   base::StringArray lines;
//   if (!TOVIKNS2::FileUtils::readContentsUnprivileged("/proc/partitions", lines)) { ... }
//   String rpm = FileUtils::locateExecutable("rpm", TovikConstants::EXECUTABLE_DEFAULT_PATH);
//   base::FileSystem::FileInformation info = FileUtils::statFileOrSymlinkPrivileged(p);
//
// Every path is placed below the base::fixedPath() root; paths handed back
// (followSymlink, locateExecutable, searchPathForFile) are in the caller's
// form, without the root.
// "Privileged" functions use the process's rights (root inside the object
// manager) and walk paths as openFilePrivileged does (FileAccess.h); a final
// link is followed only where the function says so. The functions that read
// or change what a path leads to (readContentsPrivileged, the remove
// functions, linkIsAcceptableForRecursion, and grep_priv and
// FileOperations::getDirectoryContentsPrivileged beside them) apply the
// link-owner rule: a link that it refuses fails the call. The functions that
// only examine (the stat functions, isDirectoryPrivileged,
// pathExistsPrivileged, PrivilegedFileSystem::realPath) follow every link.
// "Unprivileged" functions read as the unprivileged user when the process is
// root, else as the process.
// Lines are the text cut at "\n" without the terminator; a final line
// without "\n" counts, the empty piece after a final "\n" does not, and "\r"
// is kept.
//
// Error mode: stated per function (bool / empty text, or
// base::FileSystemException for the stat functions). Nothing else throws but
// std::bad_alloc. Thread-safety: any thread may call.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "base/FileSystem.h"
#include "base/String.h"
#include "tovikcommon/Export.h"

namespace base
{
class Logger;
}

namespace TOVIKNS2
{
class TOVIKCOMMON_API FileUtils
{
public:
    // readContentsUnprivileged / readContentsPrivileged: the file's lines, or
    // its whole text. The output is replaced; false (output empty) when the
    // file cannot be opened or read.
    static bool readContentsUnprivileged(const base::String& path, base::StringArray& lines);
    static bool readContentsUnprivileged(const base::String& path, base::String& text);
    static bool readContentsPrivileged(const base::String& path, base::StringArray& lines);
    static bool readContentsPrivileged(const base::String& path, base::String& text);

    // readUserFileUnprivileged: the lines of a file in a place that other
    // users control (below a home folder), read as the unprivileged user
    // without letting the file hold the caller: the open follows no final
    // link, a link on the way only under the link-owner rule, and never
    // waits (a FIFO, a device); the file must be a regular file owned by
    // root, by this process's own user or by owner (the home's owner); at
    // most maxBytes are read. A longer file gives the whole lines of its
    // first maxBytes and truncated true. False (lines empty) with errno
    // ELOOP (a final link), EACCES (no right, or a refused link), EINVAL
    // (not a regular file), EPERM (another owner), ENOENT..., or when a read
    // fails.
    [[nodiscard]] static bool readUserFileUnprivileged(const base::String& path, uid_t owner,
                                                       std::size_t maxBytes,
                                                       base::StringArray& lines, bool& truncated);

    // catToLogUnprivileged: writes each line of the file to logger as
    // prefix + line, at debug level when debugLevel, else at info level.
    // False when the file cannot be read (nothing is written then).
    static bool catToLogUnprivileged(const base::String& path, const base::Logger& logger,
                                     const base::String& prefix, bool debugLevel);

    // statFilePrivileged: status of what path leads to (links followed).
    // statFileOrSymlinkPrivileged: status of path itself (a final link is
    // not followed; its type is E_FILE_TYPE_SYMLINK). A path ending in "/"
    // names a folder, as the kernel reads it: a final link to one is
    // followed, and anything else fails with ENOTDIR.
    // Both throw base::FileSystemException naming the path when it cannot be
    // examined.
    static base::FileSystem::FileInformation statFilePrivileged(const base::String& path);
    static base::FileSystem::FileInformation statFileOrSymlinkPrivileged(const base::String& path);

    // whyNotTrustedToRun: what the object manager requires of a program it
    // runs as root, or of the folder it takes programs from (folder true):
    // "" when path itself (a final link not followed) is a regular file (a
    // folder), owned by root or by this process's own user (who gains
    // nothing then), and writable by neither its group nor others;
    // otherwise the reason, for the log ("it is a symbolic link", "it is
    // writable by others (mode 0757)", "it is owned by user 1000, not by
    // root", or why it cannot be examined). Never throws.
    static base::String whyNotTrustedToRun(const base::String& path, bool folder);

    // isDirectoryPrivileged / pathExistsPrivileged: links followed; false
    // also when the path cannot be examined.
    [[nodiscard]] static bool isDirectoryPrivileged(const base::String& path);
    [[nodiscard]] static bool pathExistsPrivileged(const base::String& path);

    // removeFilePrivileged: removes a file (a final link itself, never what it
    // leads to). removeDirectoryPrivileged: removes an empty folder. False
    // when it cannot be removed.
    [[nodiscard]] static bool removeFilePrivileged(const base::String& path);
    [[nodiscard]] static bool removeDirectoryPrivileged(const base::String& path);

    // followSymlink: where the link chain at path ends, as an absolute,
    // normalised path ("/dev/disk/by-label/x" -> "/dev/sda1"), relative
    // targets taken from the link's folder, at most 40 links. A path that is
    // no link, or cannot be read, comes back unchanged. Read with the
    // process's rights. Never fails.
    static base::String followSymlink(const base::String& path);

    // locateExecutable: for a name without "/", the first "<folder>/<name>"
    // of the ":"-separated search path that is a regular file the process
    // may execute; for a name with "/", the name itself when it is such a
    // file. Empty folders of the list are skipped. Empty when none.
    static base::String locateExecutable(const base::String& name, const base::String& searchPath);

    // searchPathForFile: the first "<folder>/<file>" that exists, the folders
    // taken from folders cut at any byte of separators (empty pieces
    // skipped); notFound when none does.
    static base::String searchPathForFile(const base::String& folders, const base::String& file,
                                          const base::String& notFound,
                                          const base::String& separators);

    // linkIsAcceptableForRecursion: whether a walk of dir may follow the
    // symbolic link linkPath. False when the link cannot be resolved
    // (dangling, or refused by the link-owner rule), and when it leads to the
    // link's own folder or a folder above it (following it would walk in a
    // circle). A link to anything else is acceptable. Never throws (but
    // std::bad_alloc). real (when given) is set, for an acceptable link, to
    // the real path it leads to (as PrivilegedFileSystem::realPath gives it),
    // read in the same walk.
    [[nodiscard]] static bool linkIsAcceptableForRecursion(const base::String& dir,
                                                           const base::String& linkPath,
                                                           base::String* real = nullptr);
};
}  // namespace TOVIKNS2
