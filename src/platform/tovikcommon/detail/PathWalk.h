// PathWalk.h - resolves a path one component at a time, below its root of
// base::fixedPath(), without letting the kernel follow any symbolic link.
//
// Every component is opened with openat(O_PATH | O_NOFOLLOW) relative to the
// folder before it; a symbolic link is read and its target walked in turn
// (an absolute target from the root folder, ".." never above it), so a
// captured tree behaves like the machine it came from, and a link can lead
// nowhere outside the root.
//
// With checkLinkOwner, a link is followed only when root owns it or when its
// owner also owns what it leads to: a link that a user made in a folder of
// their own can lead only to that user's files, so a privileged read through
// it never gives a file that the user could not read by name. A refused link
// fails with EACCES.
//
// Errors: functions return false and set errno (ENOENT, ENOTDIR, ELOOP after
// 40 links, EACCES for a refused link, ...). Nothing throws but std::bad_alloc.
// Thread-safety: no shared state; descriptors are close-on-exec.
#pragma once

#include <string>

#include "base/AutoDescriptor.h"

namespace TOVIKNS2
{
namespace detail
{
struct WalkResult
{
    base::AutoDescriptor fd;  // O_PATH descriptor of the object (or its folder)
    std::string name;         // resolveParent: the final name within fd
    std::string path;         // the resolved path as seen below the root ("/etc/x")
};

// resolveObject: the object that path names. With followFinal false a final
// symbolic link is the result itself, unless path ends in "/": then, as in
// the kernel, a final link is followed and the result must be a folder
// (ENOTDIR).
[[nodiscard]] bool resolveObject(const std::string& path, bool followFinal, bool checkLinkOwner,
                                 WalkResult& result);

// resolveParent: the folder that holds path's final component, and that
// component's name (not looked at). A path whose final component is "/", "."
// or ".." fails with EINVAL.
[[nodiscard]] bool resolveParent(const std::string& path, bool checkLinkOwner, WalkResult& result);

// resolveWithParent: as resolveObject (a final link followed) in one walk,
// which also gives parentPath: the resolved path of the folder that holds
// path's final component, as resolveParent gives it. Fails as either of them
// would.
[[nodiscard]] bool resolveWithParent(const std::string& path, bool checkLinkOwner,
                                     WalkResult& result, std::string& parentPath);

// procPath: "/proc/self/fd/<fd>", or "/proc/self/fd/<fd>/<name>" when name
// is given: a path that reaches the object the descriptor holds.
std::string procPath(int fd, const std::string& name = std::string());

// reopen: opens the object of an O_PATH descriptor with flags (O_CLOEXEC
// added); -1 with errno on failure.
int reopen(int pathFd, int flags);

// readLinkAt: the whole target of the link name in folder dirFd (AT_FDCWD for
// the working folder); false with errno when it cannot be read.
[[nodiscard]] bool readLinkAt(int dirFd, const std::string& name, std::string& target);

// lexicalNormal: path with "//", "." and ".." folded away, as text only
// ("/a/./b/../c" gives "/a/c"); a relative path stays relative.
std::string lexicalNormal(const std::string& path);
}  // namespace detail
}  // namespace TOVIKNS2
