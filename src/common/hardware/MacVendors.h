// MacVendors.h - the registered maker of a network adapter's address prefix.
//
//   TOVIKNS2::get_ethernet_manufacturer(0x00000C);   // "Cisco Systems, Inc"
//
// The names come from the IEEE MA-L registry as the system's "ieee-data"
// package installs it ("/usr/share/ieee-data/oui.txt", read through the
// root seam), loaded once per process on the first lookup and searched by
// binary search. For a prefix registered more than once the name that sorts
// first (byte-wise) is given, whatever the order of the registry file. parseOuiRegistry is the pure
// parser: the "XX-XX-XX   (hex)\t\t<name>" lines of the registry text, sorted by prefix.
//
// Thread-safety: any thread; the table is built once (thread-safe static)
// and read without locks afterwards. Errors: an unknown prefix, or a
// registry that cannot be read (logged once at debug level), gives the
// empty text; nothing throws but std::bad_alloc.
#pragma once

#include <utility>
#include <vector>

#include "base/String.h"
#include "base/Types.h"
#include "hardware/Export.h"

namespace TOVIKNS2
{
// get_ethernet_manufacturer: the organisation of the 24-bit prefix (first
// address byte in bits 16 to 23); empty when unknown.
HARDWARE_API base::String get_ethernet_manufacturer(unsigned int oui);

// parseOuiRegistry: (prefix, name) pairs sorted by prefix, then name.
HARDWARE_API std::vector<std::pair<base::UInt32, base::String>> parseOuiRegistry(
    const base::String& text);
}  // namespace TOVIKNS2
