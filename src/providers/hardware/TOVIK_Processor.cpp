// TOVIK_Processor.cpp - libtovik_processor: one TOVIK_Processor per
// processor of /proc/cpuinfo (cpu00, cpu01, ...); a record without device
// id is left out.
#include "HardwareProvider.h"
#include "hardware/PublicHardware.h"
#include "wbem/ProviderRegistration.h"

namespace TOVIKNS2
{
namespace
{
// Holds no state of its own: each enumeration calls get_all_processors again and turns its records
// into instances.
class TOVIK_Processor : public HardwareProvider
{
public:
    TOVIK_Processor() : HardwareProvider("TOVIK_Processor", "tovik.hardware.Processor", DEVICE_KEYS)
    {
    }

private:
    void collect(Enumeration& e) const override
    {
        e.each(get_all_processors(), "/proc/cpuinfo",
               [&](const processor_information& p)
               {
                   // The default-constructed instance stands for a record to be left out. Testing
                   // first means no instance is built around an empty key.
                   if (p.device_id.empty()) return wbem::CIMInstance();
                   wbem::CIMInstance i = e.device("DeviceID", p.device_id);
                   // Requests that do not need all properties stop here with the key alone.
                   if (!e.all()) return i;
                   setProperty(i, "CurrentClockSpeed", p.current_clock_speed);
                   setProperty(i, "MaxClockSpeed", p.max_clock_speed);
                   setProperty(i, "Family", p.family);
                   setProperty(i, "Manufacturer", p.manufacturer);
                   setProperty(i, TovikConstants::PROP_Name, p.name);
                   setProperty(i, "Description", p.name);
                   setIfNotEmpty(i, "ProcessorID", p.processor_id);
                   // Zero counts as no type. This and ProcessorID are the two conditional
                   // properties; the others are set whatever the record holds, so a clock speed of
                   // 0 is still passed on.
                   setIfNotEmpty(i, "ProcessorType", p.processor_type, base::UInt16(0));
                   setProperty(i, "Revision", p.revision);
                   setProperty(i, "Status", p.status);
                   setProperty(i, "Version", p.version);
                   setProperty(i, "AddressWidth", p.address_width);
                   return i;
               });
    }
};
}  // namespace
}  // namespace TOVIKNS2

WBEM_PROVIDER_FACTORY(TOVIKNS2::TOVIK_Processor, tovik_processor)
