// LinuxNetworkEnumerator.h - the network interfaces of the running Linux
// system.
//
//   auto e = TOVIKNS2::Platform::linux_network_enumerator::create_network_enumerator();
//   e->getAllInterfaces();   // one per entry of if_nameindex(), in its order
//
// Callers reach it through network_enumerator::create_network_enumerator
// (NetworkInterface.h). An interface answers from the kernel at the time of
// each question: is_loopback when its name begins with "lo"; is_up from the
// interface flags; mac_address from the SIOCGIFHWADDR request, formatted
// "%02X:%02X:%02X:%02X:%02X:%02X", or the empty text when the socket cannot
// be opened, the name is longer than 15 characters or the request fails; the
// address lists come from getifaddrs(). Manufacturer and model stay empty.
//
// Thread-safety: any thread; no state beyond the name. Errors: none thrown;
// unreadable facts give empty texts and arrays.
#pragma once

#include "hardware/Export.h"
#include "hardware/NetworkInterface.h"

namespace TOVIKNS2
{
namespace Platform
{
class HARDWARE_API linux_network_enumerator : public network_enumerator
{
public:
    base::StringArray getInterfaceNames() const override;
    network_interface_ref getInterface(const base::String& name) const override;
    base::Array<network_interface_ref> getAllInterfaces() const override;

    // create_network_enumerator: a new Linux enumerator.
    static network_enumerator_ref create_network_enumerator();
};

// linkDescriptionOf: the link type an interface name stands for ("Loopback"
// for lo*, "Ethernet" for eth* and en*, "Token Ring" for tr*, "PPP" for
// ppp*, "Wireless" for wlan* and wl*, else "Unknown").
HARDWARE_API base::String linkDescriptionOf(const base::String& name);
}  // namespace Platform
}  // namespace TOVIKNS2
