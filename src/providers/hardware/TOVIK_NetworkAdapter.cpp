// TOVIK_NetworkAdapter.cpp - libtovik_network_adapter: one
// TOVIK_NetworkAdapter per network interface that is not a loopback
// interface, keyed by its name, with its link type, MAC address, state,
// maker and product.
#include "HardwareProvider.h"
#include "hardware/NetworkInterface.h"
#include "wbem/ProviderRegistration.h"

namespace TOVIKNS2
{
namespace
{
// Lists the network interfaces and publishes an instance for each one that is not a loopback,
// keyed by the interface name. For full requests the link type and maker are read once and reused,
// both as properties of their own and as parts of the composed name and description.
class TOVIK_NetworkAdapter : public HardwareProvider
{
public:
    TOVIK_NetworkAdapter()
        : HardwareProvider("TOVIK_NetworkAdapter", "tovik.hardware.NetworkAdapter", DEVICE_KEYS)
    {
    }

private:
    void collect(Enumeration& e) const override
    {
        const network_enumerator_ref interfaces = network_enumerator::create_network_enumerator();
        e.each(interfaces->getAllInterfaces(), "the network interfaces",
               [&](const network_interface_ref& n)
               {
                   // An empty instance stands for an interface to leave out. The test precedes the
                   // key-only return, so both kinds of request skip the same interfaces.
                   if (n->is_loopback()) return wbem::CIMInstance();
                   wbem::CIMInstance i = e.device("DeviceID", n->name());
                   if (!e.all()) return i;
                   const base::String type = n->link_description();
                   const base::String maker = n->manufacturer();
                   setProperty(i, "Index", n->index());
                   setProperty(i, "ServiceName", n->name());
                   setProperty(i, "MACAddress", n->mac_address());
                   // An interface that is not up is reported as "Unknown", not as an error.
                   setProperty(i, "Status", base::String(n->is_up() ? "OK" : "Unknown"));
                   // A link type of "Ethernet" gives "Ethernet Network Device"; without a type the
                   // fixed text is used.
                   setProperty(i, TovikConstants::PROP_Name,
                               type.empty() ? base::String("Unknown Network Device")
                                            : type + " Network Device");
                   // Trimming covers missing parts at the front: with no maker, " Ethernet Network
                   // Controller" loses its leading space.
                   setProperty(i, "Description",
                               base::String(maker + " " + type + " Network Controller").trim());
                   setProperty(i, "AdapterType", type);
                   setIfNotEmpty(i, "Manufacturer", maker);
                   setIfNotEmpty(i, "ProductName", n->model());
                   return i;
               });
    }
};
}  // namespace
}  // namespace TOVIKNS2

WBEM_PROVIDER_FACTORY(TOVIKNS2::TOVIK_NetworkAdapter, tovik_network_adapter)
