// detail/RootSeam.h - where this library's own fixed paths of the machine
// ("/proc", "/etc/SuSE-release") meet the operating system. The common
// library's file and command functions place their paths themselves; the
// base library's FileSystem is not rooted, so calls to it go through here.
#pragma once

#include "base/FixedPath.h"
#include "base/String.h"

namespace TOVIKNS2
{
namespace detail
{
inline base::String hostPath(const base::String& path) { return base::fixedPath(path); }
}  // namespace detail
}  // namespace TOVIKNS2
