// InterfaceIndex.h - the network interfaces of "/sys/class/net" (through the
// root seam, base::fixedPath) with the kernel index each one's "ifindex"
// names. Private to the hardware library: the network enumerator lists the
// interfaces in index order, the DHCP server map finds a networkd lease's
// interface by the index that names the lease file.
//
//   for (const auto& [index, name] : TOVIKNS2::Platform::sysfsInterfaceIndex()) { ... }
//
// An interface whose "ifindex" is missing, not a decimal number, 0 or above
// 2^32-1 is left out. Empty when the folder cannot be listed. Nothing is
// logged; nothing throws but std::bad_alloc. Thread-safety: safe on any
// thread (it reads the file system only).
#pragma once

#include <utility>
#include <vector>

#include "base/String.h"
#include "base/Types.h"
#include "hardware/Export.h"

namespace TOVIKNS2
{
namespace Platform
{
// The interfaces by index, in index order.
HARDWARE_API std::vector<std::pair<base::UInt32, base::String>> sysfsInterfaceIndex();
}  // namespace Platform
}  // namespace TOVIKNS2
