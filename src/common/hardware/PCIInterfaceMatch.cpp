// PCIInterfaceMatch.cpp - an interface's driver resources against the PCI
// functions' ranges.
#include "hardware/PCIInterfaceMatch.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "base/AutoDescriptor.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "hardware/TOVIK_MockIoctl.h"
#include "text/TextConversions.h"

namespace TOVIKNS2
{
namespace Platform
{
namespace
{
// Works out which PCI function drives a named interface by asking the kernel for the interface's
// resource map and testing it against each function's address ranges. Both public functions fill
// an ifreq the same way and send SIOCGIFMAP over a short-lived datagram socket; one only tells
// whether the answer holds an address, the other does the match. The scan returns at once on an
// exact match and collects off-by-one candidates on the way, which are weighed only after the
// whole list has been seen.
base::String withPrefix(const base::String& text)
{
    return base::String("linux_network_interface: ") + text;
}

// The argument keeps its own type, so callers choose what is formatted with a cast, as in
// base::UInt64(r.start).
template <class T>
base::String hex(T value)
{
    return Hexify(value, false);
}

// Both ends belong to the range: 0xE000 and 0xE01F lie within 0xE000-0xE01F, 0xE020 does not.
bool within(base::UInt64 value, const pci_information::range& r)
{
    return base::UInt64(r.start) <= value && value <= base::UInt64(r.end);
}
}  // namespace

bool interface_reports_resources(const base::String& name)
{
    const base::Logger logger("tovik.common");
    if (name.empty() || name.length() >= IFNAMSIZ) return true;  // the match reports it
    ifreq request;
    std::memset(&request, 0, sizeof request);
    std::memcpy(request.ifr_name, name.c_str(), name.length() + 1);
    const base::AutoDescriptor s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.get() < 0 || callIoctl(s.get(), SIOCGIFMAP, &request) != 0) return true;
    // The same three fields decide the bail-out in get_interface_index_pci. The two tests must
    // stay alike, or this one could rule out an interface that the match would have found.
    if (request.ifr_map.base_addr != 0 || request.ifr_map.mem_start != 0 ||
        request.ifr_map.mem_end != 0)
        return true;
    BASE_LOG_DEBUG(logger, withPrefix("get_interface_index_pci() bailing -- Driver failed to "
                                      "report resources"));
    return false;
}

std::size_t get_interface_index_pci(const base::String& name,
                                    const base::Array<pci_information>& functions)
{
    const base::Logger logger("tovik.common");
    // For an empty list this is 0, so a result of 0 means a match only when the list has entries.
    const std::size_t none = functions.size();
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("get_interface_index_pci(%1) called", name)));
    // IFNAMSIZ counts the terminating zero: a 15-byte name makes the memcpy below copy 16 bytes,
    // which fills ifr_name exactly.
    if (name.empty() || name.length() >= IFNAMSIZ)
    {
        BASE_LOG_ERROR(logger, withPrefix("get_interface_index_pci() bailing -- interface name "
                                          "empty or too large"));
        return none;
    }
    ifreq request;
    std::memset(&request, 0, sizeof request);
    std::memcpy(request.ifr_name, name.c_str(), name.length() + 1);
    {
        const base::AutoDescriptor s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (s.get() < 0)
        {
            BASE_LOG_DEBUG(logger, withPrefix("Failed to open socket!"));
            BASE_LOG_DEBUG(logger,
                           withPrefix("get_interface_index_pci() done -- Failed to find match"));
            return none;
        }
        if (callIoctl(s.get(), SIOCGIFMAP, &request) != 0)
        {
            // Saved first, because the formatting and logging calls may change errno.
            const int err = errno;
            BASE_LOG_DEBUG(logger, withPrefix(base::Format("  SIOCGIFMAP ioctl failed: %1",
                                                           std::strerror(err))));
            BASE_LOG_DEBUG(logger,
                           withPrefix("get_interface_index_pci() done -- Failed to find match"));
            return none;
        }
    }
    const base::UInt64 memStart = request.ifr_map.mem_start;
    const base::UInt64 memEnd = request.ifr_map.mem_end;
    const base::UInt16 baseAddr = request.ifr_map.base_addr;
    // Without this exit, three zeros would waive both the memory and the port test below, and the
    // first function of the list would be returned as an exact match.
    if (baseAddr == 0 && memStart == 0 && memEnd == 0)
    {
        BASE_LOG_DEBUG(logger, withPrefix("get_interface_index_pci() bailing -- Driver failed to "
                                          "report resources"));
        return none;
    }
    BASE_LOG_DEBUG(logger,
                   withPrefix(base::Format("Interface hardware info: mem_start=%1 mem_end=%2 "
                                           "base_addr=%3 port=%4",
                                           hex(memStart), hex(memEnd), hex(baseAddr),
                                           hex(base::UInt8(request.ifr_map.port)))));
    const bool window = memStart != 0 && memEnd != 0;
    base::Array<std::size_t> near;
    for (std::size_t p = 0; p < functions.size(); ++p)
    {
        const pci_information& pci = functions[p];
        // These two skips must come before the tests: further down, an empty range list counts as
        // a pass, so a function with no memory ranges would otherwise satisfy a reported window.
        if (pci.memory_ranges.empty() && window) continue;
        if (pci.io_ranges.empty() && baseAddr != 0) continue;

        bool exact = false;
        bool nearMemory = false;
        for (const pci_information::range& r : pci.memory_ranges)
        {
            if (!within(memStart, r)) continue;
            if (within(memEnd, r))
            {
                exact = true;
                BASE_LOG_DEBUG(logger, withPrefix(base::Format(
                                           "%1-%2 Matched mem of %3 (%4-%5)", hex(memStart),
                                           hex(memEnd), pci.address, hex(base::UInt64(r.start)),
                                           hex(base::UInt64(r.end)))));
            }
            else if (within(memEnd - 1, r))
            {
                // Covers drivers that report the end as one past the last byte. With the range
                // 0xF7C00000-0xF7C1FFFF and the window 0xF7C00000-0xF7C20000, memEnd is outside
                // but memEnd - 1 is 0xF7C1FFFF, so the match is near.
                nearMemory = true;
                BASE_LOG_DEBUG(logger, withPrefix(base::Format(
                                           "%1-%2 *ALMOST* matched mem of %3 (%4-%5)",
                                           hex(memStart), hex(memEnd), pci.address,
                                           hex(base::UInt64(r.start)), hex(base::UInt64(r.end)))));
            }
        }
        if (pci.memory_ranges.empty() || (memStart == 0 && memEnd == 0)) exact = true;

        bool port = false;
        for (const pci_information::range& r : pci.io_ranges)
        {
            if (!within(baseAddr, r)) continue;
            port = true;
            BASE_LOG_DEBUG(logger, withPrefix(base::Format(
                                       "%1 Matched port of %2 (%3-%4)", hex(baseAddr), pci.address,
                                       hex(base::UInt64(r.start)), hex(base::UInt64(r.end)))));
        }
        // A function with no I/O ranges gets this far only when baseAddr is 0, as the skip above
        // drops it otherwise.
        if (pci.io_ranges.empty() || baseAddr == 0) port = true;

        if (exact && port)
        {
            BASE_LOG_DEBUG(
                logger, withPrefix(base::Format("  Interface matched PCI device %1", pci.address)));
            BASE_LOG_DEBUG(logger,
                           withPrefix("get_interface_index_pci() done -- Found exact match"));
            return p;
        }
        // Kept aside rather than returned, since a later function may still match exactly. Each
        // function is added at most once, however many of its ranges are near.
        if (nearMemory && port) near.push_back(p);
    }
    // Two or more near matches give no ground for choosing one, so they count as no match.
    if (near.size() == 1)
    {
        BASE_LOG_DEBUG(logger, withPrefix(base::Format(
                                   "  Assuming the off-by-one match (%1) is the correct interface",
                                   functions[near[0]].address)));
        BASE_LOG_DEBUG(logger, withPrefix("get_interface_index_pci() done -- Found near match"));
        return near[0];
    }
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("  Could not find any matches for %1", name)));
    BASE_LOG_DEBUG(logger, withPrefix("get_interface_index_pci() done -- Failed to find match"));
    return none;
}
}  // namespace Platform
}  // namespace TOVIKNS2
