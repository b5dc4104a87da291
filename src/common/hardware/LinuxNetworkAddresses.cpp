// LinuxNetworkAddresses.cpp - the IPv4, IPX and IPv6 addresses and the IPv4
// gateways of one interface.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/AutoDescriptor.h"
#include "base/BaseExceptions.h"
#include "base/Clock.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "hardware/LinuxNetworkInterface.h"
#include "hardware/TOVIK_MockIoctl.h"
#include "text/RegularExpression.h"
#include "tovikcommon/Grep.h"

#ifndef AF_IPX
// Answers address questions about one named interface by asking the kernel. The IPv4 address and
// mask queries both go through cache_ipv4_addresses, which fills two parallel lists that stay
// valid for a few seconds. The IPX query lists the interfaces anew on each call, and the gateway
// query filters the routing table's text instead of using an ioctl. Listing is shared by IPv4 and
// IPX through listConfiguration, and extract_address turns a raw entry into text for both.
// Failures are logged and show up to the caller as an empty array, as do the IPv6 queries, which
// are not supported.
#define AF_IPX 4
#endif

namespace TOVIKNS2
{
namespace Platform
{
namespace
{
constexpr const char* PREFIX = "linux_network_interface: ";

base::String withPrefix(const base::String& text) { return base::String(PREFIX) + text; }

// Whole seconds from the base clock. The cache's time stamp and its age check both use this
// function, so they must stay on the same clock for the difference to mean anything.
std::time_t nowSeconds() { return base::getClock().now().get(); }

// The name of a listed entry (at most IFNAMSIZ bytes, zero-terminated or not).
base::String entryName(const ifreq& entry)
{
    // The length is bounded by the field, because a name that fills all of ifr_name has no
    // terminating zero and a plain C-string read would run on into the address that follows.
    return base::String(entry.ifr_name, ::strnlen(entry.ifr_name, sizeof entry.ifr_name));
}

// Callers read errno right after the listing returns, and it has a meaning only for the two
// failures. After size_failed they return at once; after list_failed the entries are empty, so
// they log and their loop simply does nothing.
enum class ListResult
{
    ok,
    size_failed,  // the size request failed: errno is its error
    list_failed   // the listing itself failed: errno is its error
};

// listConfiguration: the entries of SIOCGIFCONF on the socket, asked in two
// steps (the size, then exactly that many entries); only the entries that
// the second request filled are returned.
ListResult listConfiguration(int socket, std::vector<ifreq>& entries)
{
    entries.clear();
    ifconf request;
    // With a null ifc_req, which this zeroing provides, Linux answers SIOCGIFCONF with the number
    // of bytes needed instead of writing entries.
    std::memset(&request, 0, sizeof request);
    if (callIoctl(socket, SIOCGIFCONF, &request) < 0) return ListResult::size_failed;
    // Turns bytes into whole entries. Where an ifreq takes 40 bytes, an answer of 80 gives 2; a
    // negative length counts as 0.
    const std::size_t count =
        request.ifc_len < 0 ? 0 : std::size_t(request.ifc_len) / sizeof(ifreq);
    entries.resize(count);
    // The length given is what the buffer holds, whatever the first answer.
    request.ifc_len = static_cast<int>(count * sizeof(ifreq));
    // With no entries the pointer is null again, so the second request is another size request and
    // writes nothing.
    request.ifc_req = entries.empty() ? nullptr : entries.data();
    if (callIoctl(socket, SIOCGIFCONF, &request) < 0)
    {
        entries.clear();
        return ListResult::list_failed;
    }
    const std::size_t filled =
        request.ifc_len < 0 ? 0 : std::size_t(request.ifc_len) / sizeof(ifreq);
    // Interfaces can vanish between the two requests, so unfilled entries at the end are cut off:
    // room for 3 with 2 filled leaves 2. The list only ever shrinks here. A larger answer,
    // possible when the buffer was empty and an interface has just appeared, must not add zeroed
    // entries that the kernel never wrote.
    if (filled < entries.size()) entries.resize(filled);
    return ListResult::ok;
}
}  // namespace

// Reads the address straight from the bytes of a listed entry. On Linux the name takes bytes 0 to
// 15 and the socket address starts at 16 with its 2-byte family, so the port is at 18 and the
// address or IPX network at 20. The caller chooses the family; the one stored in the entry is not
// checked. A family other than AF_INET and AF_IPX gives an empty string.
base::String extract_address(const struct ifreq* entry, int family)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(entry);
    if (family == AF_INET)
    {
        in_addr address;
        // The bytes are already in network order, which is what inet_ntop expects, so nothing is
        // swapped. The netmask request answers in the same place, so this branch serves for masks
        // too.
        std::memcpy(&address, bytes + 20, sizeof address);
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return base::String();
        return base::String(text);
    }
    if (family == AF_IPX)
    {
        base::UInt32 network = 0;
        base::UInt16 port = 0;
        std::memcpy(&network, bytes + 20, sizeof network);
        std::memcpy(&port, bytes + 18, sizeof port);
        // The 6-byte node number follows the 4-byte network number, hence 20 + 4.
        const unsigned char* node = bytes + 24;
        char text[64] = {};
        // Network, node and port in fixed-width hexadecimal: network 1, node 02 00 00 00 00 05 and
        // port 0x451 give "00000001:020000000005:0451". That is 8 + 1 + 12 + 1 + 4 = 26
        // characters, well within the buffer. Network and port are converted to host order first
        // so that their digits read from the highest down.
        std::snprintf(text, sizeof text, "%08x:%02x%02x%02x%02x%02x%02x:%04x", ntohl(network),
                      node[0], node[1], node[2], node[3], node[4], node[5],
                      static_cast<unsigned>(ntohs(port)));
        return base::String(text);
    }
    return base::String();
}

// Makes sure that ipv4_addresses and ipv4_masks hold current values, and returns true only if they
// contain at least one address. Callers must test the result before they read the lists. The
// method is const yet rewrites the cache members, so a query may replace lists that an earlier one
// filled.
bool linux_network_interface::cache_ipv4_addresses() const
{
    const base::Logger logger("tovik.common");
    BASE_LOG_DEBUG(logger,
                   withPrefix(base::Format("cache_ipv4_addresses(%1) called", interface_name)));
    bool result = false;
    const std::time_t now = nowSeconds();
    // A list filled at second 100 is still used at 104 and fetched again at 105.
    if (ipv4_cache_valid && now - ipv4_cache_time <= 4)
    {
        BASE_LOG_DEBUG(logger, withPrefix(base::Format("Using cached values (%1 seconds old).",
                                                       base::Int64(now - ipv4_cache_time))));
        result = true;
    }
    else
    {
        // The old values are dropped before anything can fail, so each failing path below leaves
        // empty lists and an invalid cache instead of stale addresses.
        ipv4_addresses.clear();
        ipv4_masks.clear();
        ipv4_cache_valid = false;
        if (interface_name.empty())
        {
            BASE_LOG_DEBUG(logger, withPrefix("Cannot use empty interface name (ipv4)!"));
        }
        else if (interface_name.length() >= IFNAMSIZ)
        {
            BASE_LOG_ERROR(logger,
                           withPrefix(base::Format("Interface name \"%1\" is too large to be valid",
                                                   interface_name)));
        }
        else
        {
            // The socket carries no traffic; the interface ioctls merely need a descriptor of the
            // right family. SOCK_CLOEXEC keeps it out of programs started meanwhile.
            const base::AutoDescriptor s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            if (s.get() < 0)
            {
                // Saved first, because the formatting and logging calls may change errno.
                const int err = errno;
                BASE_LOG_ERROR(logger,
                               withPrefix(base::Format("Unable to open a socket while searching "
                                                       "for interface \"%1\": %2",
                                                       interface_name, std::strerror(err))));
            }
            else
            {
                std::vector<ifreq> entries;
                // The kernel lists the configured addresses of all interfaces here, so the wanted
                // ones are picked out by name below.
                const ListResult listed = listConfiguration(s.get(), entries);
                const int err = errno;
                if (listed == ListResult::size_failed)
                {
                    BASE_LOG_ERROR(logger, withPrefix(base::Format(
                                               "Failed to get ipv4 configuration data for %1: %2",
                                               interface_name, std::strerror(err))));
                    return false;
                }
                if (listed == ListResult::list_failed)
                {
                    BASE_LOG_ERROR(logger, withPrefix(base::Format(
                                               "Failed to list ipv4 configuration data for %1: %2",
                                               interface_name, std::strerror(err))));
                }
                for (ifreq& entry : entries)
                {
                    const base::String label = entryName(entry);
                    // An alias address ("eth0:1") is an address of the
                    // interface, as ip lists it.
                    const bool own =
                        label == interface_name || (label.startsWith(interface_name + ":") &&
                                                    label.length() > interface_name.length() + 1);
                    // For "eth0" the labels "eth0" and "eth0:1" pass, while "eth01" fails for want
                    // of the colon and "eth0:" for having nothing after it.
                    if (!own)
                    {
                        BASE_LOG_DEBUG(logger,
                                       withPrefix(base::Format(
                                           "  Skipping interface %1: incorrect interface", label)));
                        continue;
                    }
                    // Must be read before the netmask request, which overwrites the address in
                    // this same entry. The request finds its interface by the entry's name, so an
                    // alias gets its own mask.
                    const base::String address = extract_address(&entry, AF_INET);
                    if (callIoctl(s.get(), SIOCGIFNETMASK, &entry) < 0)
                    {
                        const int maskErr = errno;
                        BASE_LOG_DEBUG(logger,
                                       withPrefix(base::Format(
                                           "  Failed to get netmask, or ip address (ipv4): %1",
                                           std::strerror(maskErr))));
                        // An address without a mask is left out altogether. Both lists grow
                        // together just below, which keeps element i of one belonging to element i
                        // of the other.
                        continue;
                    }
                    const base::String mask = extract_address(&entry, AF_INET);
                    ipv4_addresses.push_back(address);
                    ipv4_masks.push_back(mask);
                    BASE_LOG_DEBUG(logger,
                                   withPrefix(base::Format("  Retrieved address: %1   mask: %2",
                                                           address, mask)));
                }
                // An empty outcome is not cached, so an interface that has no address yet is asked
                // about again on the next call.
                if (!ipv4_addresses.empty())
                {
                    ipv4_cache_valid = true;
                    // The time is taken anew, so the age counts from the end of the listing and
                    // not from the start of the call.
                    ipv4_cache_time = nowSeconds();
                    result = true;
                }
            }
        }
    }
    BASE_LOG_DEBUG(logger, withPrefix("cache_ipv4_addresses done()"));
    return result;
}

// May query the kernel through the cache. An empty array stands both for a failed query and for an
// interface without IPv4 addresses; only the log tells them apart.
base::StringArray linux_network_interface::ipv4_address() const
{
    const base::Logger logger("tovik.common");
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("ipv4_address(%1) called", interface_name)));
    base::StringArray result;
    if (cache_ipv4_addresses())
    {
        BASE_LOG_DEBUG(logger, withPrefix(base::Format("  Found %1 ipv4 addresses for %2",
                                                       ipv4_addresses.size(), interface_name)));
        result = ipv4_addresses;
    }
    else
    {
        BASE_LOG_DEBUG(logger, withPrefix(base::Format("  Unable to recover IP addresses for %1",
                                                       interface_name)));
    }
    BASE_LOG_DEBUG(logger, withPrefix("ipv4_address() done"));
    return result;
}

// Element i is the mask of element i of ipv4_address(), provided that both calls were served by
// the same filling of the cache.
base::StringArray linux_network_interface::ipv4_subnet_masks() const
{
    const base::Logger logger("tovik.common");
    BASE_LOG_DEBUG(logger,
                   withPrefix(base::Format("ipv4_subnet_masks(%1) called", interface_name)));
    base::StringArray result;
    if (cache_ipv4_addresses())
    {
        BASE_LOG_DEBUG(logger, withPrefix(base::Format("  Found %1 ipv4 subnets for %2",
                                                       ipv4_masks.size(), interface_name)));
        result = ipv4_masks;
    }
    else
    {
        BASE_LOG_DEBUG(logger, withPrefix(base::Format("  Unable to recover IP subnets for %1",
                                                       interface_name)));
    }
    BASE_LOG_DEBUG(logger, withPrefix("ipv4_subnet_masks() done"));
    return result;
}

// Picks the default gateways of one interface from lines in the format of /proc/net/route. It
// reads no file itself, so it can be run on any set of lines. Gateways come back in line order,
// each once, and a line that does not fit is skipped without affecting the others.
base::StringArray gatewaysFromRouteLines(const base::StringArray& lines, const base::String& name)
{
    const base::Logger logger("tovik.common");
    base::StringArray result;
    for (const base::String& line : lines)
    {
        const base::StringArray columns = line.tokenize(" \n\r\t\v");
        BASE_LOG_DEBUG(logger, withPrefix(base::Format("    Checking line \"%1\"", line)));
        // The kernel's table has 11 columns. Those used here are 0, the interface, 1, the
        // destination, 2, the gateway, and 7, the mask.
        if (columns.size() != 11)
        {
            BASE_LOG_DEBUG(logger,
                           withPrefix(base::Format("    Skipping: Expected 11 tokens, found %1",
                                                   columns.size())));
            continue;
        }
        // The search in ipv4_gateways only anchors the start of the line, so looking for "eth1"
        // also brings in the lines of "eth10"; comparing the whole column drops them.
        if (columns[0] != name)
        {
            BASE_LOG_DEBUG(logger, withPrefix(base::Format("    Line belongs to %1, not %2",
                                                           columns[0], name)));
            continue;
        }
        BASE_LOG_DEBUG(logger, withPrefix("    Matches!"));
        // The try block is inside the loop, so a column that is not a hexadecimal number costs
        // only its own line.
        try
        {
            // Only a default route (destination and mask 0) names a
            // default gateway; the others are routes to their own networks.
            if (columns[1].toUInt32(16) != 0 || columns[7].toUInt32(16) != 0)
            {
                BASE_LOG_DEBUG(logger, withPrefix("    Not a default route. Skipping."));
                continue;
            }
            const base::UInt32 value = columns[2].toUInt32(16);
            // A default route may lead straight onto the link, as on point-to-point connections,
            // and then has no gateway to report.
            if (value == 0)
            {
                BASE_LOG_DEBUG(logger,
                               withPrefix("    Route entry shows no gateway (0). Skipping."));
                continue;
            }
            // The kernel prints the address bytes, held in network order, as
            // one native number: its bytes in memory are the address.
            in_addr address;
            // On a little-endian machine "0101A8C0" becomes the number 0x0101A8C0, whose bytes in
            // memory are C0 A8 01 01, that is 192.168.1.1. Swapping the value first would reverse
            // the address.
            std::memcpy(&address, &value, sizeof address);
            char text[INET_ADDRSTRLEN] = {};
            if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) continue;
            BASE_LOG_DEBUG(
                logger, withPrefix(base::Format("    Extracted gateway (%1) --> %2", value, text)));
            // Several default routes, for instance with different metrics, can share one gateway.
            if (std::find(result.begin(), result.end(), base::String(text)) == result.end())
                result.push_back(base::String(text));
        }
        catch (const base::StringConversionException&)
        {
            BASE_LOG_DEBUG(logger, withPrefix(base::Format(
                                       "  Unable to extract gateway from \"%1\"", columns[2])));
        }
    }
    return result;
}

base::StringArray linux_network_interface::ipv4_gateways() const
{
    const base::Logger logger("tovik.common");
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("ipv4_gateways(%1) called", interface_name)));
    // The name is matched literally: a name with pattern characters neither
    // fails to compile nor matches other lines (the exact test decides).
    const base::StringArray lines =
        grep_unpriv("^" + RegularExpression::escapeRegexSpecialCharacters(interface_name),
                    "/proc/net/route", "", 0, base::E_DEBUG_LEVEL);
    BASE_LOG_DEBUG(logger,
                   withPrefix("  Checking /proc/net/route for gateways on the desired interface."));
    base::StringArray result = gatewaysFromRouteLines(lines, interface_name);
    // Affects the log only: without lines the result is already empty.
    if (lines.empty())
    {
        BASE_LOG_DEBUG(logger, withPrefix(base::Format(
                                   "  Unable to find gateway entry for %1 in /proc/net/route",
                                   interface_name)));
    }
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("ipv4_gateways(%1) done.  Found %2 gateways.",
                                                   interface_name, result.size())));
    return result;
}

// Works like the IPv4 listing but without a cache or masks, so each call opens a socket and asks
// the kernel again.
base::StringArray linux_network_interface::ipx_address() const
{
    const base::Logger logger("tovik.common");
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("ipx_address(%1) called", interface_name)));
    base::StringArray result;
    if (interface_name.empty())
    {
        BASE_LOG_ERROR(logger, withPrefix("Cannot use empty interface name!"));
    }
    else if (interface_name.length() >= IFNAMSIZ)
    {
        BASE_LOG_ERROR(logger, withPrefix(base::Format("Interface name %1 is too large to be valid",
                                                       interface_name)));
    }
    else
    {
        const base::AutoDescriptor s(::socket(AF_IPX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        // A kernel without IPX support refuses the socket, which is an ordinary outcome and gives
        // an empty array.
        if (s.get() < 0)
        {
            const int err = errno;
            BASE_LOG_DEBUG(logger,
                           withPrefix(base::Format("Unable to open an IPX socket. ioctl failed: %1",
                                                   std::strerror(err))));
        }
        else
        {
            std::vector<ifreq> entries;
            const ListResult listed = listConfiguration(s.get(), entries);
            const int err = errno;
            if (listed == ListResult::size_failed)
            {
                BASE_LOG_DEBUG(logger, withPrefix(base::Format(
                                           "Failed to get IPX configuration data for %1: %2",
                                           interface_name, std::strerror(err))));
                return result;
            }
            if (listed == ListResult::list_failed)
            {
                BASE_LOG_DEBUG(logger, withPrefix(base::Format(
                                           "Failed to list IPX configuration data for %1: %2",
                                           interface_name, std::strerror(err))));
            }
            for (const ifreq& entry : entries)
            {
                const base::String label = entryName(entry);
                // Only the exact name counts here; unlike in the IPv4 listing, alias labels are
                // passed over.
                if (label != interface_name)
                {
                    BASE_LOG_DEBUG(logger,
                                   withPrefix(base::Format(
                                       "  Skipping interface %1: incorrect interface", label)));
                    continue;
                }
                const base::String address = extract_address(&entry, AF_IPX);
                BASE_LOG_DEBUG(logger,
                               withPrefix(base::Format("  Adding IPX address %1", address)));
                result.push_back(address);
            }
        }
    }
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("Found %1 ipx addresses for %2", result.size(),
                                                   interface_name)));
    return result;
}

namespace
{
// The shape of the three IPv6 queries: logged, always empty.
base::StringArray unsupportedIPv6(const char* operation, const char* what, const base::String& name)
{
    // The operation and the noun passed in serve only the log text.
    const base::Logger logger("tovik.common");
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("%1(%2) called", operation, name)));
    BASE_LOG_DEBUG(logger, withPrefix("  ipv6 is not currently supported!"));
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("  Found 0 ipv6 %1 for %2", what, name)));
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("%1(%2) done", operation, name)));
    return base::StringArray();
}
}  // namespace

base::StringArray linux_network_interface::ipv6_address() const
{
    return unsupportedIPv6("ipv6_address", "addresses", interface_name);
}

base::StringArray linux_network_interface::ipv6_subnet_masks() const
{
    return unsupportedIPv6("ipv6_subnet_masks", "subnets", interface_name);
}

base::StringArray linux_network_interface::ipv6_gateways() const
{
    return unsupportedIPv6("ipv6_gateways", "gateways", interface_name);
}

// Leaves the object unchanged and reports that there is nothing to read, the same answer that
// cache_ipv4_addresses gives when it finds no address.
bool linux_network_interface::cache_ipv6_addresses() const
{
    const base::Logger logger("tovik.common");
    BASE_LOG_DEBUG(
        logger, withPrefix(base::Format("cache_ipv6_addresses(%1) called, but not yet supported!",
                                        interface_name)));
    return false;
}
}  // namespace Platform
}  // namespace TOVIKNS2
