// FileOpen.h - opening files with and without privilege, and reading them.
//
// Paths are in the caller's form; they are walked below the root of
// base::fixedPath() (see PathWalk.h). Privileged opens run with the process's own
// rights and apply the link-owner rule; unprivileged opens run as the
// unprivileged user when the process is root (the calling thread's
// file-system identity is switched for the walk and the open, then put back:
// no process is forked), else as the process. No open waits: files are
// opened with O_NONBLOCK, which stays only where the flags ask for it.
//
// Error mode: -1 / false with errno set; nothing throws but std::bad_alloc.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/String.h"

namespace TOVIKNS2
{
namespace detail
{
int openPrivileged(const std::string& path, int flags, mode_t mode = 0600);
int openUnprivileged(const std::string& path, int flags);

// openUserFileUnprivileged: a file in a place that other users control,
// opened for reading as the unprivileged user: a final link is refused
// (ELOOP), a link on the way is followed only under the link-owner rule
// (EACCES), the descriptor stays non-blocking, and the file must be a
// regular file (EINVAL) owned by root, by the process's own user or by
// owner (EPERM).
int openUserFileUnprivileged(const std::string& path, uid_t owner);

// readAtMost: appends at most maxBytes of the rest of the file to text;
// truncated tells whether more was there. False when a read fails.
[[nodiscard]] bool readAtMost(int fd, std::size_t maxBytes, std::string& text, bool& truncated);

// readAll: the rest of the file; false when a read fails.
[[nodiscard]] bool readAll(int fd, std::string& text);

// fileLines: the lines of a file's text: cut at "\n"; a final line without
// "\n" counts, the empty piece after a final "\n" does not (so "a\n" is one
// line). The text library's splitAtEveryNewline keeps that piece instead.
base::StringArray fileLines(const std::string& text);
}  // namespace detail
}  // namespace TOVIKNS2
