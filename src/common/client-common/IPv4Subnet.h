// IPv4Subnet.h - the subnet address of an IPv4 address and its netmask, as
// discovery reports it.
//
//   String net = OrvaneKovo::ipv4SubnetOf("192.168.10.37", "255.255.255.0");  // "192.168.10.0"
//
// ipv4SubnetOf splits both texts at "." (empty parts dropped) and, for each
// position both have, ANDs the address part with the mask part as unsigned
// 32-bit numbers, each read with extract_numbers (the first number in the
// part; a 0x prefix reads it as hexadecimal), written in decimal and joined
// by ".". The result has as many parts as the shorter text. When a part of
// either text holds no number that converts, the whole result is "" (the
// failed read is logged by the text library at debug level, behind the
// prefix "Discovery: ").
//
// Errors: none of its own (the empty text above). Threads: reentrant.
#pragma once

#include "base/String.h"
#include "client-common/Export.h"

namespace OrvaneKovo
{
// ipv4SubnetOf: the subnet entry of address under mask; "" when a part
// cannot be read.
[[nodiscard]] KOVO_API base::String ipv4SubnetOf(const base::String& address,
                                                 const base::String& mask);
}  // namespace OrvaneKovo
