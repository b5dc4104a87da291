// HardwareID.h - the text that stands for the computer's hardware.
//
//   base::String id = TOVIKNS2::getHardwareID();
//   // "GUID:{3f2a91c0-7b1e-44d2-9e37-79e9a0b1c2d3}"
//
// getHardwareID hashes four facts, in this order: the system serial number
// (get_system_information), the chassis serial number (get_enclosure_
// information; in a Solaris 10 non-global zone followed by "-" and the zone
// name), the total physical memory in decimal (get_memory_information; "0"
// when that fails), and the MAC address of the computer's own adapter
// (chooseHardwareAddress; empty when none). Each fact is hashed as the query
// returns it: no trimming or case folding. The same facts always give the
// same text; nothing is cached (the caller stores the result).
//
// The hash of a text: a 64-bit accumulator h from 0; for each byte c, read
// as a signed 8-bit value widened with its sign, h ^= (c + 0x9e3779b9 +
// (h << 6) + (h >> 2)) with wrap-around; the low 32 bits of h as eight
// lower-case hex digits. hashAsGUID joins the four hashes and puts "-" after
// digits 8, 12, 16 and 20 (groups of 8-4-4-4-12): the text has the shape of
// a GUID only, without version or variant bits.
//
// Logging: "tovik.common", messages prefixed "getHardwareID: ". Errors: an
// exception thrown by one of the queries passes to the caller; nothing else
// fails. Thread-safety: no state of its own; any thread may call.
#pragma once

#include "base/String.h"
#include "hardware/Export.h"

namespace TOVIKNS2
{
// getHardwareID: "GUID:{" + hashAsGUID(the four facts) + "}", 43 characters.
HARDWARE_API base::String getHardwareID();

// chooseHardwareAddress: the address that stands for the computer, of the
// enumerator's interfaces that are not loopbacks and have an address other
// than 00:00:00:00:00:00: the one of the lowest index among the best ranked,
// ranked first by being physical ("/sys/class/net/<name>/device" exists,
// through the root seam), then by a globally administered address (bit 1 of
// the first byte clear), then by being up. Virtual links (ifb, bridges, veth,
// tunnels) make up their addresses when they are created, often at random,
// so they count only where no physical adapter has an address. Empty when no
// interface has an address.
HARDWARE_API base::String chooseHardwareAddress();

// hashAsGUID: the 36-character dashed form of the four hashes.
HARDWARE_API base::String hashAsGUID(const base::String& a, const base::String& b,
                                     const base::String& c, const base::String& d);

// hashString: the eight-digit hash of text ("00000000" for the empty text).
HARDWARE_API base::String hashString(const base::String& text);
}  // namespace TOVIKNS2
