// LinuxNetworkInterface.h - one kernel network interface of the running Linux
// system, as the network enumerator (LinuxNetworkEnumerator.h) hands it out.
//
//   TOVIKNS2::Platform::linux_network_interface eth0("eth0", 2);
//   eth0.mac_address();        // "52:54:00:12:34:56", or "" when it cannot be read
//   eth0.ipv4_address();       // {"192.168.1.10"}; ipv4_subnet_masks() in step
//   eth0.ipv4_gateways();      // {"192.168.1.1"} from "/proc/net/route"
//
// Construction makes no system call; every answer is asked when it is asked.
// The kernel's facts of an interface are read from "/sys/class/net/<name>"
// (through the root seam) where they are there, else from the kernel's
// requests:
// - name, index: as given. is_loopback: the name begins with "lo".
// - link_description: from the link type in sysfs (sysfs_link_description);
//   for a name without a sysfs entry by the name's beginning, in this order:
//   "eth" Ethernet, "tr" Token Ring, "lo" Loopback, "ppp" PPP, "wlan"
//   Wireless, else the empty text (linkDescriptionOf).
// - mac_address: the sysfs "address", else SIOCGIFHWADDR (the system's
//   ioctl); the first six bytes as "%02X:%02X:%02X:%02X:%02X:%02X"; the
//   empty text when neither gives six bytes (a name longer than 15
//   characters, a socket that cannot be opened, a failed request). A success
//   also sets the manufacturer guessed from the first three bytes
//   (MacVendors.h); a failure keeps the guess of the last success.
// - is_up: the IFF_UP bit of the sysfs "flags", else of SIOCGIFFLAGS (the
//   system's ioctl); false on every failure.
// - ipv4_address / ipv4_subnet_masks: the SIOCGIFCONF entries that carry
//   this name or an alias label of it ("eth0:1"), in kernel order, each with
//   its SIOCGIFNETMASK answer; an entry whose mask cannot be read is left
//   out, so both lists always have the same length and order. Both requests
//   go through callIoctl (TOVIK_MockIoctl.h). The two lists are kept for the
//   second they were read and the four after it (base::getClock()), so that
//   the two queries describe one moment; a refresh that finds nothing keeps
//   nothing. An array once returned never changes.
// - ipv4_gateways: the gateway of each default route (destination and mask
//   0) of this interface in "/proc/net/route" (read through the root seam),
//   as dotted text, in file order, each once.
// - ipx_address: the SIOCGIFCONF entries of an IPX socket with this name, as
//   "%08x:%02x%02x%02x%02x%02x%02x:%04x" (network number, node, port; the
//   numbers taken from network byte order). Empty where the kernel has no
//   IPX, which is every current kernel.
// - ipv6_address, ipv6_subnet_masks, ipv6_gateways: always empty (not
//   supported; each says so in the log).
// - manufacturer / model: of the PCI function the kernel links the
//   interface to in sysfs (sysfs_pci_names), else of the PCI list with
//   ranges (LinuxPCIDevices.h, lspci, shared by the queries of a pass) the
//   function whose resources hold the interface's SIOCGIFMAP window
//   (PCIInterfaceMatch.h): its vendor, the chip's maker as lspci names the
//   function (else its subsystem vendor), and its device name; every call
//   looks again. Without either model is empty and manufacturer is the
//   guess from the hardware address (mac_address is called for it); an
//   all-zero or locally administered address guesses no maker.
//
// Logging: "tovik.common", prefix "linux_network_interface: ", debug level;
// error level for a socket that cannot be opened for the hardware address,
// an IPv4 list that cannot be read, and a name that cannot be an
// interface's (IPv4, IPX, PCI match); an interface without IPv4 addresses
// (a spare port, ifb0) is no error. Errors: nothing
// is thrown but std::bad_alloc; failures give empty texts, empty arrays or
// false.
// Thread-safety: the cached lists and names are written by const operations
// without a lock, so one object serves one thread at a time. The enumerator
// makes new objects on every call; callers keep them to their own call.
#pragma once

#include <ctime>

#include "base/String.h"
#include "base/Types.h"
#include "hardware/Export.h"
#include "hardware/NetworkInterface.h"

struct ifreq;

namespace TOVIKNS2
{
namespace Platform
{
// sysfs_pci_names: the names of the PCI function that drives the interface
// as the kernel links it ("/sys/class/net/<name>/device", or a parent of that
// device such as a virtio device's PCI function, through the root seam): the
// vendor's name (else the subsystem vendor's) and the device's name from the
// PCI id table (PCIDatabase.h). False, outputs untouched, when the interface
// has no PCI function or the table names neither.
[[nodiscard]] HARDWARE_API bool sysfs_pci_names(const base::String& interfaceName,
                                                base::String& manufacturer, base::String& model);
// adapters_need_pci_listing: true when an interface of "/sys/class/net"
// (through the root seam) would be named from the PCI listings: sysfs names
// no PCI function for it and its driver reports resources.
[[nodiscard]] HARDWARE_API bool adapters_need_pci_listing();

// sysfs_link_description: the link_description of the interface from its
// sysfs entry: the link "type" 772 Loopback, 512 PPP, 800 Token Ring, 801 to
// 803 Wireless; type 1 with a "wireless" or "phy80211" entry or the uevent
// DEVTYPE "wlan" Wireless, type 1 of a device of its own ("device", no
// DEVTYPE) Ethernet; every other link (VLAN, bridge, bond, veth, tunnel,
// mobile broadband) the empty text. False, description untouched, when the
// interface has no readable "type".
[[nodiscard]] HARDWARE_API bool sysfs_link_description(const base::String& name,
                                                       base::String& description);

// sysfs_hardware_address: the first six bytes of the sysfs "address"; false
// when it is missing or holds fewer (ppp, tun).
[[nodiscard]] HARDWARE_API bool sysfs_hardware_address(const base::String& name,
                                                       unsigned char (&bytes)[6]);

// sysfs_interface_flags: the interface flags of the sysfs "flags" ("0x1003");
// false when missing or unreadable.
[[nodiscard]] HARDWARE_API bool sysfs_interface_flags(const base::String& name,
                                                      base::UInt32& flags);

class HARDWARE_API linux_network_interface : public network_interface
{
public:
    linux_network_interface(const base::String& name, base::UInt32 index);
    ~linux_network_interface() override;

    base::String name() const override;
    bool is_up() const override;
    bool is_loopback() const override;
    base::String mac_address() const override;
    base::StringArray ipv4_address() const override;
    base::StringArray ipv4_subnet_masks() const override;
    base::StringArray ipv4_gateways() const override;
    base::StringArray ipv6_address() const override;
    base::StringArray ipv6_subnet_masks() const override;
    base::StringArray ipv6_gateways() const override;
    base::StringArray ipx_address() const override;
    base::String link_description() const override;
    base::String manufacturer() const override;
    base::String model() const override;
    base::UInt32 index() const override;

private:
    // cache_ipv4_addresses: true when the lists hold at least one address,
    // reused (read less than five seconds ago) or read now.
    [[nodiscard]] bool cache_ipv4_addresses() const;
    // cache_ipv6_addresses: not supported; logs and returns false.
    [[nodiscard]] bool cache_ipv6_addresses() const;
    // get_pci_names: true with both PCI names stored when a PCI function
    // matches; false, names untouched, otherwise.
    [[nodiscard]] bool get_pci_names() const;

    base::String interface_name;
    base::UInt32 interface_index;
    // Caches written by const operations (see the thread-safety note).
    mutable base::String pci_manufacturer;
    mutable base::String pci_model;
    mutable base::String guessed_manufacturer;
    mutable base::UInt32 guessed_prefix = 0;  // of the last address read; 0: no maker
    mutable base::StringArray ipv4_addresses;
    mutable base::StringArray ipv4_masks;  // ipv4_masks[i] belongs to ipv4_addresses[i]
    mutable bool ipv4_cache_valid = false;
    mutable std::time_t ipv4_cache_time = 0;  // read only while ipv4_cache_valid
    // Reserved for IPv6, which is not read.
    mutable base::StringArray ipv6_addresses;
    mutable base::StringArray ipv6_masks;
    mutable bool ipv6_cache_valid = false;
    mutable std::time_t ipv6_cache_time = 0;
};

// linkDescriptionOf: the link_description of an interface of that name.
HARDWARE_API base::String linkDescriptionOf(const base::String& name);

// extract_address: the socket address in the union of one interface request
// as text: for AF_INET the dotted address at bytes 20-23; for AF_IPX
// "%08x:%02x%02x%02x%02x%02x%02x:%04x" from the network number (bytes
// 20-23), the six node bytes (24-29) and the port (18-19), both numbers read
// in network byte order; for any other family the empty text. The family
// stored in the request is not consulted.
HARDWARE_API base::String extract_address(const struct ifreq* entry, int family);

// gatewaysFromRouteLines: the gateways of "/proc/net/route" lines for the
// interface name, as ipv4_gateways describes (lines of other interfaces,
// other column counts, routes that are not default routes, gateway 0 and
// fields that are no hexadecimal number up to 32 bits are skipped, each
// logged; a gateway already listed is not listed again).
HARDWARE_API base::StringArray gatewaysFromRouteLines(const base::StringArray& lines,
                                                      const base::String& name);
}  // namespace Platform
}  // namespace TOVIKNS2
