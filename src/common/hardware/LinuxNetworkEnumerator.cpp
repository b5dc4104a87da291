// LinuxNetworkEnumerator.cpp - interfaces from the kernel's name index.
#include "hardware/LinuxNetworkEnumerator.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/AutoDescriptor.h"
#include "base/Format.h"
#include "base/Logger.h"

namespace TOVIKNS2
{
namespace Platform
{
namespace
{
// ifreqFor: false when the name does not fit an ifreq.
bool ifreqFor(const base::String& name, ifreq& request)
{
    std::memset(&request, 0, sizeof request);
    if (name.length() >= IFNAMSIZ) return false;
    std::memcpy(request.ifr_name, name.c_str(), name.length());
    return true;
}

// Addresses of one family on one interface: the address or the mask.
base::StringArray addressesOf(const base::String& name, int family, bool masks)
{
    base::StringArray result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return result;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next)
    {
        const sockaddr* sa = masks ? a->ifa_netmask : a->ifa_addr;
        if (a->ifa_name == nullptr || name != a->ifa_name || sa == nullptr) continue;
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != family) continue;
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw =
            family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
        if (inet_ntop(family, raw, text, sizeof text) != nullptr)
            result.push_back(base::String(text));
    }
    freeifaddrs(list);
    return result;
}

class linux_network_interface : public network_interface
{
public:
    linux_network_interface(base::String name, base::UInt32 index)
        : m_name(std::move(name)), m_index(index)
    {
    }

    base::String name() const override { return m_name; }
    bool is_up() const override
    {
        ifreq request{};
        if (!ifreqFor(m_name, request)) return false;
        const base::AutoDescriptor s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (s.get() < 0 || ::ioctl(s.get(), SIOCGIFFLAGS, &request) < 0) return false;
        return (request.ifr_flags & IFF_UP) != 0;
    }
    bool is_loopback() const override { return m_name.startsWith("lo"); }
    base::String mac_address() const override
    {
        const base::Logger logger("tovik.common");
        BASE_LOG_DEBUG(logger,
                       base::Format("linux_network_interface::mac_address(%1) called", m_name));
        ifreq request{};
        if (!ifreqFor(m_name, request)) return base::String();
        const base::AutoDescriptor s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (s.get() < 0 || ::ioctl(s.get(), SIOCGIFHWADDR, &request) < 0) return base::String();
        const auto* b = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
        char text[18] = {};
        std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3],
                      b[4], b[5]);
        return base::String(text);
    }
    base::StringArray ipv4_address() const override { return addressesOf(m_name, AF_INET, false); }
    base::StringArray ipv4_subnet_masks() const override
    {
        return addressesOf(m_name, AF_INET, true);
    }
    base::StringArray ipv4_gateways() const override { return base::StringArray(); }
    base::StringArray ipv6_address() const override { return addressesOf(m_name, AF_INET6, false); }
    base::StringArray ipv6_subnet_masks() const override
    {
        return addressesOf(m_name, AF_INET6, true);
    }
    base::StringArray ipv6_gateways() const override { return base::StringArray(); }
    base::StringArray ipx_address() const override { return base::StringArray(); }
    base::String link_description() const override { return linkDescriptionOf(m_name); }
    base::String manufacturer() const override { return base::String(); }
    base::String model() const override { return base::String(); }
    base::UInt32 index() const override { return m_index; }

private:
    base::String m_name;
    base::UInt32 m_index;
};

template <class F>
void forEachIndexEntry(F f)
{
    struct if_nameindex* list = ::if_nameindex();
    if (list == nullptr) return;
    for (const struct if_nameindex* i = list; i->if_index != 0 && i->if_name != nullptr; ++i)
        f(base::String(i->if_name), static_cast<base::UInt32>(i->if_index));
    if_freenameindex(list);
}
}  // namespace

base::String linkDescriptionOf(const base::String& name)
{
    if (name.startsWith("lo")) return "Loopback";
    if (name.startsWith("eth") || name.startsWith("en")) return "Ethernet";
    if (name.startsWith("tr")) return "Token Ring";
    if (name.startsWith("ppp")) return "PPP";
    if (name.startsWith("wl")) return "Wireless";
    return "Unknown";
}

base::StringArray linux_network_enumerator::getInterfaceNames() const
{
    base::StringArray names;
    forEachIndexEntry([&](const base::String& name, base::UInt32) { names.push_back(name); });
    return names;
}

network_interface_ref linux_network_enumerator::getInterface(const base::String& name) const
{
    network_interface_ref found;
    forEachIndexEntry(
        [&](const base::String& n, base::UInt32 index)
        {
            if (found.isNull() && n == name)
                found = network_interface_ref(new linux_network_interface(n, index));
        });
    return found;
}

base::Array<network_interface_ref> linux_network_enumerator::getAllInterfaces() const
{
    base::Array<network_interface_ref> all;
    forEachIndexEntry(
        [&](const base::String& n, base::UInt32 index)
        { all.push_back(network_interface_ref(new linux_network_interface(n, index))); });
    return all;
}

network_enumerator_ref linux_network_enumerator::create_network_enumerator()
{
    return network_enumerator_ref(new linux_network_enumerator());
}
}  // namespace Platform
}  // namespace TOVIKNS2
