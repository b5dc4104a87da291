// NetworkHost: the network of a current machine as sysfs shows it, laid out
// below a machine root (WEXCM_HOST_ROOT) in the shape of a real
// "/sys/class/net" (entries are links into "/sys/devices", as on this
// machine; "device" links to the PCI function with its id files):
//
//   name         index  link                           state
//   lo           1      loopback (type 772)            up
//   enp3s0       2      Realtek RTL8111 on a Lenovo    up, 54:E1:AD:12:34:56
//                       board (10ec:8168, 17aa:3098)
//   wlp0s20f3    3      Intel CNVi Wi-Fi (8086:02f0),  up, F8:9E:94:AB:CD:EF
//                       "wireless", "phy80211", DEVTYPE=wlan
//   enp3s0.100   4      VLAN on enp3s0 (DEVTYPE=vlan)  up
//   veth4f2a1c0  5      veth of a container            up, 3E:A1:5C:77:20:0B
//   br0          6      bridge (DEVTYPE=bridge)        up
//   ifb0         7      ifb (NOARP), made-up address   down, 8E:3B:5D:01:02:03
//   ppp0         8      point-to-point (type 512)      up, no address
//
// and the PCI id list of those functions ("/usr/share/misc/pci.ids", the
// fixture pciids/pci.ids.network). The flags, types and uevent lines are
// those the kernel writes for such links.
#pragma once

#include <string>

namespace hardware_test
{
// writeCurrentMachineNetwork: writes the layout below root (a folder).
void writeCurrentMachineNetwork(const std::string& root);
}  // namespace hardware_test
