// TOVIK_ParallelPort.cpp - libtovik_parallel_port: one TOVIK_ParallelPort
// per port of /proc/sys/dev/parport, with its capabilities.
#include "HardwareProvider.h"
#include "hardware/PublicHardware.h"
#include "wbem/ProviderRegistration.h"

namespace TOVIKNS2
{
namespace
{
// Publishes one instance per parallel port name, with that name as both key and Name property.
// Only a port's capabilities are looked up individually, and only for full requests; availability,
// status and description are the same for every port.
class TOVIK_ParallelPort : public HardwareProvider
{
public:
    TOVIK_ParallelPort()
        : HardwareProvider("TOVIK_ParallelPort", "tovik.hardware.ParallelPort", DEVICE_KEYS)
    {
    }

private:
    void collect(Enumeration& e) const override
    {
        e.each(find_all_parallel_ports(), "/proc/sys/dev/parport",
               [&](const base::String& port)
               {
                   wbem::CIMInstance i = e.device("DeviceID", port);
                   if (!e.all()) return i;
                   setProperty(i, "Availability", base::UInt16(3));
                   parallel_port_capabilities caps = get_parallel_port_capabilities(port);
                   // The two lists of the pair, descriptions first and codes second, are published
                   // together. Without descriptions the codes are cleared too, so that
                   // Capabilities does not appear without the texts that go with it.
                   if (caps.first.empty()) caps.second.clear();
                   setIfNotEmpty(i, "CapabilityDescriptions", caps.first);
                   setIfNotEmpty(i, "Capabilities", caps.second);
                   setProperty(i, TovikConstants::PROP_Name, port);
                   setProperty(i, "Status", base::String("OK"));
                   setProperty(i, "Description", base::String("Parallel Port"));
                   return i;
               });
    }
};
}  // namespace
}  // namespace TOVIKNS2

WBEM_PROVIDER_FACTORY(TOVIKNS2::TOVIK_ParallelPort, tovik_parallel_port)
