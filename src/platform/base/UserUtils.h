// UserUtils.h - user and group look-ups.
//
//   bool valid = false;
//   uid_t uid = base::UserUtils::getUserId("nobody", valid);
//   std::optional<base::Exec::Identity> id = base::UserUtils::getIdentity("nobody");
//
// Look-ups go through the system's user database (getpwnam_r and friends).
// Errors: no function throws; validity is reported through the bool or the
// empty optional. Thread-safety: all functions are reentrant.
#pragma once

#include <sys/types.h>

#include <optional>

#include "base/Exec.h"
#include "base/Export.h"
#include "base/String.h"

namespace base
{
namespace UserUtils
{

using UserID = uid_t;

// getUserId: the user id of userName; validName tells whether it exists (the
// id is 0 when it does not).
BASE_API UserID getUserId(const String& userName, bool& validName);
// getUserName: the name of uid; ok tells whether one exists.
BASE_API String getUserName(UserID uid, bool& ok);
// getCurrentUserId: the effective user id.
BASE_API UserID getCurrentUserId();
// getIdentity: userName's user, primary group and all groups it belongs to,
// ready for Exec::Options::identity; empty when the user is unknown.
[[nodiscard]] BASE_API std::optional<Exec::Identity> getIdentity(const String& userName);

}  // namespace UserUtils
}  // namespace base
