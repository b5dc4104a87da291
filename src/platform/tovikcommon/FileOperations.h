// FileOperations.h - listing folders with privilege.
//
//   base::StringArray names;
//   if (TOVIKNS2::FileOperations::getDirectoryContentsPrivileged("/var/log", names)) { ... }
//
// The folder is placed below the base::fixedPath() root and walked as
// openFilePrivileged does (FileAccess.h); links on the way are followed
// under the link-owner rule.
// Error mode: false when the folder cannot be read. Thread-safety: any thread.
#pragma once

#include "base/String.h"
#include "tovikcommon/Export.h"

namespace TOVIKNS2
{
class TOVIKCOMMON_API FileOperations
{
public:
    // getDirectoryContentsPrivileged: the bare names of the folder's entries
    // ("." and ".." included) in the order the system gives; replaces names.
    // False (names empty) when the folder cannot be read.
    [[nodiscard]] static bool getDirectoryContentsPrivileged(const base::String& dir,
                                                             base::StringArray& names);
};
}  // namespace TOVIKNS2
