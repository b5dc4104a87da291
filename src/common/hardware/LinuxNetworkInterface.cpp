// LinuxNetworkInterface.cpp - identity, hardware address, state and adapter
// names of one interface (the address lists are in
// LinuxNetworkAddresses.cpp).
#include "hardware/LinuxNetworkInterface.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/AutoDescriptor.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "hardware/LinuxPCIDevices.h"
#include "hardware/MacVendors.h"
#include "hardware/PCIInterfaceMatch.h"

namespace TOVIKNS2
{
namespace Platform
{
namespace
{
constexpr const char* PREFIX = "linux_network_interface: ";

base::String withPrefix(const base::String& text) { return base::String(PREFIX) + text; }

// fillRequest: the zeroed request with the name and its terminating zero.
// REQUIRES: name is at most IFNAMSIZ - 1 bytes.
void fillRequest(const base::String& name, ifreq& request)
{
    std::memset(&request, 0, sizeof request);
    std::memcpy(request.ifr_name, name.c_str(), name.length() + 1);
}
}  // namespace

linux_network_interface::linux_network_interface(const base::String& name, base::UInt32 index)
    : interface_name(name), interface_index(index)
{
}

linux_network_interface::~linux_network_interface() = default;

base::String linux_network_interface::name() const { return interface_name; }

base::UInt32 linux_network_interface::index() const
{
    const base::Logger logger("tovik.common");
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("index(%1) called", interface_name)));
    BASE_LOG_DEBUG(logger,
                   withPrefix(base::Format("index() done -- using index %1", interface_index)));
    return interface_index;
}

bool linux_network_interface::is_loopback() const
{
    const base::Logger logger("tovik.common");
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("is_loopback(%1) called", interface_name)));
    const bool result = interface_name.startsWith("lo");
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("is_loopback(%1) done --> %2", interface_name,
                                                   base::String(result))));
    return result;
}

base::String linkDescriptionOf(const base::String& name)
{
    static const char* const TABLE[][2] = {{"eth", "Ethernet"},
                                           {"tr", "Token Ring"},
                                           {"lo", "Loopback"},
                                           {"ppp", "PPP"},
                                           {"wlan", "Wireless"}};
    for (const auto& row : TABLE)
    {
        if (name.startsWith(row[0])) return row[1];
    }
    return base::String();
}

base::String linux_network_interface::link_description() const
{
    return linkDescriptionOf(interface_name);
}

base::String linux_network_interface::mac_address() const
{
    const base::Logger logger("tovik.common");
    BASE_LOG_DEBUG(logger, withPrefix(base::Format(
                               "linux_network_interface::mac_address(%1) called", interface_name)));
    base::String result;
    const base::AutoDescriptor s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.get() < 0)
    {
        const int err = errno;
        BASE_LOG_ERROR(logger,
                       withPrefix(base::Format("  Failed to open INET socket (for MAC address): %1",
                                               std::strerror(err))));
    }
    else if (interface_name.length() >= IFNAMSIZ)
    {
        BASE_LOG_DEBUG(logger, withPrefix(base::Format("  Unable to get MAC address. Length of "
                                                       "interface name \"%1\" is too long to be "
                                                       "valid.",
                                                       interface_name)));
    }
    else
    {
        ifreq request;
        fillRequest(interface_name, request);
        if (::ioctl(s.get(), SIOCGIFHWADDR, &request) != 0)
        {
            const int err = errno;
            BASE_LOG_DEBUG(logger,
                           withPrefix(base::Format("  Unable to get MAC address. ioctl failed: %1",
                                                   std::strerror(err))));
        }
        else
        {
            const auto* b = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
            char text[18] = {};
            std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2],
                          b[3], b[4], b[5]);
            const base::UInt32 prefix =
                (base::UInt32(b[0]) << 16) | (base::UInt32(b[1]) << 8) | base::UInt32(b[2]);
            BASE_LOG_DEBUG(logger, withPrefix(base::Format(
                                       "First 24 bits (manufacturer number) are %1", prefix)));
            // An all-zero address (the loopback's) or a locally administered
            // one (bit 1 of the first byte) names no maker.
            const bool assigned = prefix != 0 && (b[0] & 0x02) == 0;
            // The name is looked up when manufacturer() needs it.
            guessed_prefix = assigned ? prefix : 0;
            guessed_manufacturer = base::String();
            result = text;
            BASE_LOG_DEBUG(logger, withPrefix(base::Format("  Recovered MAC address %1", result)));
        }
    }
    BASE_LOG_DEBUG(logger, withPrefix("mac_address() done"));
    return result;
}

bool linux_network_interface::is_up() const
{
    const base::Logger logger("tovik.common");
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("is_up(%1) called", interface_name)));
    bool result = false;
    const base::AutoDescriptor s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.get() < 0)
    {
        const int err = errno;
        BASE_LOG_DEBUG(logger, withPrefix(base::Format("  Failed to open INET socket: %1",
                                                       std::strerror(err))));
    }
    else if (interface_name.length() >= IFNAMSIZ)
    {
        BASE_LOG_DEBUG(logger, withPrefix(base::Format("  Unable to get INET flags. Length of "
                                                       "interface name \"%1\" is too long to be "
                                                       "valid.",
                                                       interface_name)));
    }
    else
    {
        ifreq request;
        fillRequest(interface_name, request);
        if (::ioctl(s.get(), SIOCGIFFLAGS, &request) != 0)
        {
            const int err = errno;
            BASE_LOG_DEBUG(logger,
                           withPrefix(base::Format("  Unable to get INET flags. ioctl failed: %1",
                                                   std::strerror(err))));
        }
        else
        {
            result = (request.ifr_flags & IFF_UP) != 0;
            BASE_LOG_DEBUG(logger,
                           withPrefix(base::Format("  Flags: %1  Up=%2",
                                                   base::Int32(base::Int16(request.ifr_flags)),
                                                   base::String(result))));
        }
    }
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("is_up(%1) done --> %2", interface_name,
                                                   base::String(result))));
    return result;
}

bool sysfs_pci_names(const base::String& interfaceName, base::String& manufacturer,
                     base::String& model)
{
    if (interfaceName.empty() || interfaceName.indexOf('/') != base::String::npos ||
        interfaceName == "." || interfaceName == "..")
        return false;
    return pci_names_of_sysfs_device("/sys/class/net/" + interfaceName + "/device", manufacturer,
                                     model);
}

bool linux_network_interface::get_pci_names() const
{
    const base::Logger logger("tovik.common");
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("get_pci_names(%1) called", interface_name)));
    // A driver without resources matches no PCI function: the list (lspci)
    // is not read for it.
    const base::Array<pci_information> functions = interface_reports_resources(interface_name)
                                                       ? get_pci_devices(PCI_EXTENDED_INFORMATION)
                                                       : base::Array<pci_information>();
    const std::size_t p =
        functions.empty() ? 0 : get_interface_index_pci(interface_name, functions);
    bool result = false;
    if (p < functions.size())
    {
        const pci_information& pci = functions[p];
        pci_manufacturer =
            pci.subsystem_manufacturer.empty() ? pci.manufacturer : pci.subsystem_manufacturer;
        pci_model = pci.device_name;
        BASE_LOG_DEBUG(logger, withPrefix(base::Format("Interface %1 matched PCI device %2, "
                                                       "manufacturer=\"%3\", model=\"%4\"",
                                                       interface_name, pci.address,
                                                       pci_manufacturer, pci_model)));
        result = true;
    }
    else if (sysfs_pci_names(interface_name, pci_manufacturer, pci_model))
    {
        BASE_LOG_DEBUG(logger,
                       withPrefix(base::Format("Interface %1 named from its PCI function "
                                               "in sysfs: manufacturer=\"%2\", "
                                               "model=\"%3\"",
                                               interface_name, pci_manufacturer, pci_model)));
        result = true;
    }
    else
    {
        BASE_LOG_DEBUG(logger, withPrefix(base::Format(
                                   "Interface %1 did not match any PCI devices.", interface_name)));
    }
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("get_pci_names(%1) done", interface_name)));
    return result;
}

base::String linux_network_interface::model() const
{
    const base::Logger logger("tovik.common");
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("model(%1) called", interface_name)));
    if (get_pci_names())
    {
        BASE_LOG_DEBUG(logger, withPrefix(base::Format("Recovered model name %1", pci_model)));
        BASE_LOG_DEBUG(logger, withPrefix("model() done -- Found PCI model"));
        return pci_model;
    }
    BASE_LOG_DEBUG(logger,
                   withPrefix(base::Format("Unable to recover model for %1", interface_name)));
    BASE_LOG_DEBUG(logger, withPrefix("model() done"));
    return base::String();
}

base::String linux_network_interface::manufacturer() const
{
    const base::Logger logger("tovik.common");
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("manufacturer(%1) called", interface_name)));
    if (get_pci_names())
    {
        BASE_LOG_DEBUG(
            logger, withPrefix(base::Format("Recovered manufacturer name %1", pci_manufacturer)));
        BASE_LOG_DEBUG(logger, withPrefix("manufacturer() done -- Found PCI manufacturer"));
        return pci_manufacturer;
    }
    // Called for its effect: a readable address refreshes the guess.
    (void)mac_address();
    if (guessed_manufacturer.empty() && guessed_prefix != 0)
        guessed_manufacturer = get_ethernet_manufacturer(guessed_prefix);
    BASE_LOG_DEBUG(logger, withPrefix(base::Format(
                               "Using \"%1\" (guessed) for the manufacturer of interface %2",
                               guessed_manufacturer, interface_name)));
    BASE_LOG_DEBUG(logger, withPrefix("manufacturer() done -- Using guessed manufacturer"));
    return guessed_manufacturer;
}
}  // namespace Platform
}  // namespace TOVIKNS2
