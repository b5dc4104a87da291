// Identity.h - who a command or a file access runs as.
//
// privileged (a named user, "root" when empty):
//   process is root:      "root" runs as the process; another user is switched to.
//   process is not root:  runs as the process when the user is "root" (rights
//                         cannot be gained here) or the process's own user;
//                         any other user is refused.
// unprivileged:
//   process is root:      the configured user (UNPRIVILEGED_USER, default
//                         "nobody"); a user that does not exist is refused,
//                         never replaced by root.
//   process is not root:  the process itself.
//
// Error mode: false with a reason text; nothing throws but std::bad_alloc.
#pragma once

#include <optional>
#include <string>

#include "base/Exec.h"
#include "base/String.h"

namespace TOVIKNS2
{
namespace detail
{
struct RunAs
{
    std::optional<base::Exec::Identity> identity;  // unset: stay the process
    std::string userName;                          // for log lines
};

[[nodiscard]] bool privilegedIdentity(const base::String& user, RunAs& runAs, std::string& reason);
[[nodiscard]] bool unprivilegedIdentity(RunAs& runAs, std::string& reason);

// switchIdentity: sets groups, group id and user id of the calling process
// (for a forked child only). False with errno on failure.
[[nodiscard]] bool switchIdentity(const base::Exec::Identity& identity);
}  // namespace detail
}  // namespace TOVIKNS2
