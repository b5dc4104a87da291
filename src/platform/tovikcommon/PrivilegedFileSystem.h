// PrivilegedFileSystem.h - resolving paths with privilege.
//
//   String real = TOVIKNS2::PrivilegedFileSystem::realPath("/home/u/link");
//
// The path is placed below the base::fixedPath() root and walked as
// openFilePrivileged does (FileAccess.h); the answer is in the caller's form
// (without the root).
// Error mode: throws base::FileSystemException. Thread-safety: any thread.
#pragma once

#include "base/String.h"
#include "tovikcommon/Export.h"

namespace TOVIKNS2
{
class TOVIKCOMMON_API PrivilegedFileSystem
{
public:
    // realPath: the absolute path with "." and ".." folded and every link
    // resolved. A relative path starts at the working folder. Throws
    // base::FileSystemException naming the path when a component does not
    // exist or cannot be examined.
    static base::String realPath(const base::String& path);
};
}  // namespace TOVIKNS2
