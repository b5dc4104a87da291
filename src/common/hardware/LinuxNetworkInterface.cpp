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
#include <fstream>
#include <stdexcept>
#include <string>

#include "base/AutoDescriptor.h"
#include "base/FileSystem.h"
#include "base/FixedPath.h"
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
    // The callers pass an uninitialised ifreq, so zeroing it keeps stray stack bytes out of what
    // the kernel reads.
    std::memset(&request, 0, sizeof request);
    // A name of 15 bytes copies 16 with its zero and fills ifr_name exactly (IFNAMSIZ is 16). A
    // longer one would run on into the union behind it, so mac_address and is_up test the length
    // before they come here.
    std::memcpy(request.ifr_name, name.c_str(), name.length() + 1);
}

// Kernel link types (if_arp.h) that name a link of their own.
constexpr long ARPHRD_ETHERNET = 1;
constexpr long ARPHRD_POINT_TO_POINT = 512;
constexpr long ARPHRD_LOOP = 772;
constexpr long ARPHRD_TOKEN_RING = 800;
// First and last bound one inclusive range: sysfs_link_description takes 801, 802 and 803 alike.
constexpr long ARPHRD_WIRELESS_FIRST = 801;  // IEEE 802.11 and its monitor forms
constexpr long ARPHRD_WIRELESS_LAST = 803;

// The first line of a file below "/sys/class/net/<name>/"; false when the
// interface has no such file (or the name cannot be an interface's).
bool readNetFact(const base::String& name, const char* leaf, std::string& text)
{
    // The name becomes one component of a path. A slash, "." or ".." would lead out of the
    // interface's own folder, and an empty name would read from the folder that lists them all.
    if (name.empty() || name.indexOf('/') != base::String::npos || name == "." || name == "..")
        return false;
    std::ifstream in(base::fixedPath("/sys/class/net/" + name + "/" + leaf).c_str());
    // A file that cannot be opened leaves the stream failed, so getline gives false. An empty
    // first line still counts as read: the result is true with an empty text, and the caller must
    // judge the content itself.
    return static_cast<bool>(std::getline(in, text));
}

// Makes no check of the name. sysfs_link_description asks only after readNetFact has accepted the
// same name, and a new caller has to keep that order. The entry may be a file, a folder or a link.
bool hasNetEntry(const base::String& name, const char* leaf)
{
    return base::FileSystem::exists(base::fixedPath("/sys/class/net/" + name + "/" + leaf));
}

// The value of one "KEY=value" line of the interface's uevent file.
std::string ueventValue(const base::String& name, const std::string& key)
{
    // Only the slash is refused here; the one caller has already passed the name through the
    // stricter test of readNetFact.
    if (name.indexOf('/') != base::String::npos) return std::string();
    std::ifstream in(base::fixedPath("/sys/class/net/" + name + "/uevent").c_str());
    for (std::string line; std::getline(in, line);)
    {
        // The "=" is part of the comparison, so a longer key with the same beginning does not
        // match. For "DEVTYPE=wlan" the first 8 characters are compared and the text from position
        // 8, "wlan", is returned. A line shorter than the key compares unequal.
        if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    }
    // A missing file, a missing key and an empty value all end as the empty text;
    // sysfs_link_description reads each of them as "no DEVTYPE".
    return std::string();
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
    // Only the name decides; neither the link type nor the IFF_LOOPBACK flag is asked. "lo" and
    // "lo1" both give true.
    const bool result = interface_name.startsWith("lo");
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("is_loopback(%1) done --> %2", interface_name,
                                                   base::String(result))));
    return result;
}

base::String linkDescriptionOf(const base::String& name)
{
    // The five beginnings differ in their first letter, so at most one row can match and the order
    // has no effect yet. A new row that begins like another would make it matter, because the
    // first match wins. "wlan0" gives "Wireless", "enp3s0" the empty text.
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

bool sysfs_link_description(const base::String& name, base::String& description)
{
    std::string text;
    if (!readNetFact(name, "type", text)) return false;
    long type = -1;
    try
    {
        // stol throws for a line without a number and for one out of range. Both end in false with
        // the description unchanged, so link_description goes on to the name table.
        type = std::stol(text);
    }
    catch (const std::exception&)
    {
        return false;
    }
    // Read once for two decisions below: "wlan" makes a type 1 link wireless, and any other value
    // keeps it from being called Ethernet. A bridge, type 1 with DEVTYPE "bridge", therefore ends
    // with the empty text.
    const std::string kind = ueventValue(name, "DEVTYPE");
    // The wireless test has to stand before the Ethernet one. A wireless card usually also reports
    // type 1 and has a "device" entry, so without a DEVTYPE it would otherwise be taken for
    // Ethernet.
    if (type == ARPHRD_LOOP)
        description = "Loopback";
    else if (type == ARPHRD_POINT_TO_POINT)
        description = "PPP";
    else if (type == ARPHRD_TOKEN_RING)
        description = "Token Ring";
    else if ((type >= ARPHRD_WIRELESS_FIRST && type <= ARPHRD_WIRELESS_LAST) ||
             (type == ARPHRD_ETHERNET &&
              (hasNetEntry(name, "wireless") || hasNetEntry(name, "phy80211") || kind == "wlan")))
        description = "Wireless";
    // A link of a device of its own: VLANs, bridges, bonds, veth and tap
    // links have none, a mobile broadband modem is not Ethernet.
    else if (type == ARPHRD_ETHERNET && kind.empty() && hasNetEntry(name, "device"))
        description = "Ethernet";
    else
        description = base::String();
    // True means that the type was read, even where the description is empty. link_description
    // then returns that empty text and does not ask the name table, so a bridge named "eth9" is
    // not called Ethernet.
    return true;
}

base::String linux_network_interface::link_description() const
{
    base::String description;
    if (sysfs_link_description(interface_name, description)) return description;
    return linkDescriptionOf(interface_name);
}

bool sysfs_hardware_address(const base::String& name, unsigned char (&bytes)[6])
{
    std::string text;
    if (!readNetFact(name, "address", text)) return false;
    // "aa:bb:cc:dd:ee:ff"; links without one (ppp, tun) write an empty line.
    unsigned int b[6] = {};
    char rest = 0;
    // Six matches are enough. A longer hardware address also fills the character after the sixth
    // byte, which gives 7, and passes with its first six bytes. "aa:bb" gives 2 and an empty line
    // EOF, which is negative; both fail.
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4],
                    &b[5], &rest) < 6)
        return false;
    // The caller's array is written only after all six bytes were parsed, so a failure leaves it
    // as it was. Two hex digits are at most 255, so the cast loses nothing.
    for (std::size_t i = 0; i < 6; ++i) bytes[i] = static_cast<unsigned char>(b[i]);
    return true;
}

base::String linux_network_interface::mac_address() const
{
    const base::Logger logger("tovik.common");
    BASE_LOG_DEBUG(logger, withPrefix(base::Format(
                               "linux_network_interface::mac_address(%1) called", interface_name)));
    base::String result;
    // Both sources of the address, sysfs and the ioctl, end here, so the text, the prefix and the
    // reset of the guessed name always change together.
    const auto fromBytes = [&](const unsigned char* b)
    {
        // Six pairs of digits and five colons are 17 characters; the 18th holds the terminating
        // zero.
        char text[18] = {};
        std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3],
                      b[4], b[5]);
        // The first byte is the highest. 00:1B:21 gives 0x001B21, or 6945, and is looked up as a
        // maker. 52:54:00 gives 0x525400, but 0x52 has bit 1 set, so guessed_prefix becomes 0.
        const base::UInt32 prefix =
            (base::UInt32(b[0]) << 16) | (base::UInt32(b[1]) << 8) | base::UInt32(b[2]);
        BASE_LOG_DEBUG(
            logger, withPrefix(base::Format("First 24 bits (manufacturer number) are %1", prefix)));
        // An all-zero address (the loopback's) or a locally administered
        // one (bit 1 of the first byte) names no maker.
        const bool assigned = prefix != 0 && (b[0] & 0x02) == 0;
        // The name is looked up when manufacturer() needs it.
        guessed_prefix = assigned ? prefix : 0;
        // Drops the name found for an earlier address. Without this, manufacturer() would find a
        // name already there and skip the lookup for the new prefix.
        guessed_manufacturer = base::String();
        result = text;
        BASE_LOG_DEBUG(logger, withPrefix(base::Format("  Recovered MAC address %1", result)));
    };
    unsigned char bytes[6] = {};
    if (sysfs_hardware_address(interface_name, bytes))
    {
        fromBytes(bytes);
        BASE_LOG_DEBUG(logger, withPrefix("mac_address() done"));
        return result;
    }
    // The socket carries no traffic; it is only the handle the interface requests need.
    // SOCK_CLOEXEC keeps it from being inherited by programs started meanwhile, such as lspci.
    const base::AutoDescriptor s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.get() < 0)
    {
        // Copied at once, because building and writing the log message may change errno.
        const int err = errno;
        BASE_LOG_ERROR(logger,
                       withPrefix(base::Format("  Failed to open INET socket (for MAC address): %1",
                                               std::strerror(err))));
    }
    else if (interface_name.length() >= IFNAMSIZ)
    {
        // Keeps the precondition of fillRequest: 15 characters go on to the request, 16 end here
        // with an empty result.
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
            // sa_data holds plain char, which may be signed. Read as unsigned char, a byte such as
            // 0xAA prints as "AA" and is not extended to a negative int.
            fromBytes(reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data));
        }
    }
    BASE_LOG_DEBUG(logger, withPrefix("mac_address() done"));
    return result;
}

bool sysfs_interface_flags(const base::String& name, base::UInt32& flags)
{
    std::string text;
    if (!readNetFact(name, "flags", text)) return false;
    try
    {
        // Base 16 accepts the "0x" in front. If stoul throws, the assignment does not happen and
        // flags keeps its value.
        flags = static_cast<base::UInt32>(std::stoul(text, nullptr, 16));
    }
    catch (const std::exception&)
    {
        return false;
    }
    return true;
}

bool linux_network_interface::is_up() const
{
    const base::Logger logger("tovik.common");
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("is_up(%1) called", interface_name)));
    bool result = false;
    base::UInt32 flags = 0;
    if (sysfs_interface_flags(interface_name, flags))
    {
        // IFF_UP is bit 0: 0x1003 gives true, 0x1002 false. It tells that the interface was
        // switched on, not that a cable or a peer is there.
        result = (flags & IFF_UP) != 0;
        BASE_LOG_DEBUG(logger, withPrefix(base::Format("is_up(%1) done --> %2", interface_name,
                                                       base::String(result))));
        return result;
    }
    // Reached only when sysfs gave no flags. Each failure below leaves result at false and still
    // runs to the common end.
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
            // ifr_flags is a 16-bit field, narrower than the sysfs value, but IFF_UP lies in its
            // lowest bit, so both ways give the same answer.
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
    // The same test as in readNetFact, needed again because this function builds its path itself.
    // It returns before either output is touched.
    if (interfaceName.empty() || interfaceName.indexOf('/') != base::String::npos ||
        interfaceName == "." || interfaceName == "..")
        return false;
    // The path is handed on without fixedPath, because pci_names_of_sysfs_device applies the root
    // seam itself; mapping it here too would do so twice.
    return pci_names_of_sysfs_device("/sys/class/net/" + interfaceName + "/device", manufacturer,
                                     model);
}

bool adapters_need_pci_listing()
{
    base::StringArray names;
    if (!base::FileSystem::getDirectoryContents(base::fixedPath("/sys/class/net"), names))
        return false;
    for (const base::String& name : names)
    {
        if (name == "." || name == "..") continue;
        base::String manufacturer;
        base::String model;
        // The two names are thrown away; only success counts. The driver is asked for resources
        // only where sysfs names nothing, and the first interface that needs the listing ends the
        // search.
        if (!sysfs_pci_names(name, manufacturer, model) && interface_reports_resources(name))
            return true;
    }
    return false;
}

bool linux_network_interface::get_pci_names() const
{
    const base::Logger logger("tovik.common");
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("get_pci_names(%1) called", interface_name)));
    bool result = false;
    // The kernel's link to the PCI function names the adapter without a
    // listing; lspci and the resource match serve kernels without it.
    if (sysfs_pci_names(interface_name, pci_manufacturer, pci_model))
    {
        BASE_LOG_DEBUG(logger,
                       withPrefix(base::Format("Interface %1 named from its PCI function "
                                               "in sysfs: manufacturer=\"%2\", "
                                               "model=\"%3\"",
                                               interface_name, pci_manufacturer, pci_model)));
        BASE_LOG_DEBUG(logger, withPrefix(base::Format("get_pci_names(%1) done", interface_name)));
        return true;
    }
    // A driver without resources matches no PCI function: the list (lspci)
    // is not read for it.
    const base::Array<pci_information> functions = interface_reports_resources(interface_name)
                                                       ? get_pci_devices(PCI_EXTENDED_INFORMATION)
                                                       : base::Array<pci_information>();
    // An empty list gives 0, which is not below a size of 0, so "no list" and "no match" share the
    // branch below. An index at or past the size means that no function matched.
    const std::size_t p =
        functions.empty() ? 0 : get_interface_index_pci(interface_name, functions);
    if (p < functions.size())
    {
        const pci_information& pci = functions[p];
        // The chip's maker, as lspci names the function; the board's maker
        // (the subsystem vendor) is not the adapter's.
        pci_manufacturer = pci.manufacturer.empty() ? pci.subsystem_manufacturer : pci.manufacturer;
        // May be empty when the listing had no device name; the match still counts and the
        // function returns true.
        pci_model = pci.device_name;
        BASE_LOG_DEBUG(logger, withPrefix(base::Format("Interface %1 matched PCI device %2, "
                                                       "manufacturer=\"%3\", model=\"%4\"",
                                                       interface_name, pci.address,
                                                       pci_manufacturer, pci_model)));
        result = true;
    }
    else
    {
        BASE_LOG_DEBUG(logger, withPrefix(base::Format(
                                   "Interface %1 did not match any PCI devices.", interface_name)));
    }
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("get_pci_names(%1) done", interface_name)));
    // After false, pci_manufacturer and pci_model may still hold the names of an earlier success,
    // so callers read them only after true.
    return result;
}

base::String linux_network_interface::model() const
{
    const base::Logger logger("tovik.common");
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("model(%1) called", interface_name)));
    // The search runs again on each call and the stored names serve only to hand over its result.
    // True needs just one of the two names, so the model returned can be empty.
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
    // A PCI match ends the search even when its maker's name is empty; the hardware address is
    // tried only without a match.
    if (get_pci_names())
    {
        BASE_LOG_DEBUG(
            logger, withPrefix(base::Format("Recovered manufacturer name %1", pci_manufacturer)));
        BASE_LOG_DEBUG(logger, withPrefix("manufacturer() done -- Found PCI manufacturer"));
        return pci_manufacturer;
    }
    // Called for its effect: a readable address refreshes the guess.
    (void)mac_address();
    // A successful mac_address() has just cleared the name, so the lookup runs for the fresh
    // prefix. If the address could not be read, an earlier name is still there and is kept. Prefix
    // 0 means no maker, and the result stays empty.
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
