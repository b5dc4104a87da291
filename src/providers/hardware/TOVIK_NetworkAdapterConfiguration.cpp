// TOVIK_NetworkAdapterConfiguration.cpp -
// libtovik_network_adapter_configuration: one
// TOVIK_NetworkAdapterConfiguration per network interface that is not a
// loopback interface, keyed by its index, with its IPv4, DHCP, IPX and MAC
// configuration.
#include "HardwareProvider.h"
#include "base/Format.h"
#include "hardware/NetworkInterface.h"
#include "hardware/PublicHardware.h"
#include "wbem/ProviderRegistration.h"

namespace TOVIKNS2
{
namespace
{
// Publishes one instance per interface that is not a loopback, keyed by the interface index
// together with the system and class names. The addresses come from the interface object, while
// the DHCP server comes from a separate map looked up by interface name. That map is shared by all
// interfaces of one enumeration and is read when the first full instance needs it. The enabled
// flags are derived from whether the matching address or server was found.
class TOVIK_NetworkAdapterConfig : public HardwareProvider
{
public:
    // The key list is spelled out because the last key is "Index"; collect must set these same
    // four properties before its key-only return.
    TOVIK_NetworkAdapterConfig()
        : HardwareProvider(
              "TOVIK_NetworkAdapterConfiguration", "tovik.hardware.NetworkAdapterConfiguration",
              {TovikConstants::PROP_SystemCreationClassName, TovikConstants::PROP_SystemName,
               TovikConstants::PROP_CreationClassName, "Index"})
    {
    }

private:
    void collect(Enumeration& e) const override
    {
        const network_enumerator_ref interfaces = network_enumerator::create_network_enumerator();
        base::Map<base::String, base::String> dhcp;
        // A separate flag is needed because an empty map is a valid answer: testing dhcp.empty()
        // instead would repeat the read for every interface on a machine without DHCP.
        bool dhcpRead = false;
        e.each(interfaces->getAllInterfaces(), "the network interfaces",
               [&](const network_interface_ref& n)
               {
                   if (n->is_loopback()) return wbem::CIMInstance();
                   // Starts from a plain instance and sets the keys by hand, as the device helper
                   // used by the sibling providers takes a single id property.
                   wbem::CIMInstance i = e.instance();
                   setProperty(i, TovikConstants::PROP_SystemCreationClassName,
                               base::String(TovikConstants::CLASS_TOVIK_ComputerSystem));
                   setProperty(i, TovikConstants::PROP_SystemName, e.host());
                   setProperty(i, TovikConstants::PROP_CreationClassName, e.cimClass().getName());
                   setProperty(i, "Index", n->index());
                   if (!e.all()) return i;
                   // Reached only in a full request and for an interface that is not a loopback,
                   // so key-only requests never read the DHCP data.
                   if (!dhcpRead) dhcp = get_dhcp_server_map();
                   dhcpRead = true;
                   const base::String name = n->name();
                   // find is used so that a missing interface leaves the map unchanged; it then
                   // counts as having no server.
                   const auto server = dhcp.find(name);
                   const base::String dhcpServer =
                       server == dhcp.end() ? base::String() : server->second;
                   const base::StringArray ipv4 = n->ipv4_address();
                   const base::StringArray ipx = n->ipx_address();
                   // Only the first IPX address is published, and it also decides IPXEnabled
                   // below.
                   const base::String ipxAddress = ipx.empty() ? base::String() : ipx[0];
                   setIfNotEmpty(i, "DefaultIPGateway", n->ipv4_gateways());
                   setIfNotEmpty(i, "IPSubnet", n->ipv4_subnet_masks());
                   setIfNotEmpty(i, "IPAddress", ipv4);
                   setIfNotEmpty(i, "DHCPServer", dhcpServer);
                   // Derived, not read from a setting: an interface counts as DHCP-enabled exactly
                   // when the map gave it a non-empty server.
                   setProperty(i, "DHCPEnabled", !dhcpServer.empty());
                   setProperty(i, "IPEnabled", !ipv4.empty());
                   setProperty(i, "IPXEnabled", !ipxAddress.empty());
                   setIfNotEmpty(i, "IPXAddress", ipxAddress);
                   setIfNotEmpty(i, "MACAddress", n->mac_address());
                   setIfNotEmpty(i, "ServiceName", name);
                   setIfNotEmpty(i, "Description", n->link_description());
                   return i;
               });
    }
};
}  // namespace
}  // namespace TOVIKNS2

WBEM_PROVIDER_FACTORY(TOVIKNS2::TOVIK_NetworkAdapterConfig, tovik_network_adapter_configuration)
