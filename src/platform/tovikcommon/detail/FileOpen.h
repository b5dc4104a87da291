// FileOpen.h - opening files with and without privilege, and reading them.
//
// Paths are in the caller's form; they are walked below the root of
// base::fixedPath() (see PathWalk.h). Privileged opens run with the process's own
// rights and apply the link-owner rule; unprivileged opens run as the
// unprivileged user (a forked child that switches user, opens the file and
// hands the descriptor back) when the process is root, else as the process.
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

// readAll: the rest of the file; false when a read fails.
[[nodiscard]] bool readAll(int fd, std::string& text);

// splitLines: text cut at "\n"; a final line without "\n" counts, the empty
// piece after a final "\n" does not.
base::StringArray splitLines(const std::string& text);
}  // namespace detail
}  // namespace TOVIKNS2
