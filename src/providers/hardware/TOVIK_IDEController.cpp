// TOVIK_IDEController.cpp - libtovik_ide_controller: one
// TOVIK_IDEController per IDE channel of /proc/ide and /proc/ioports.
#include "HardwareProvider.h"
#include "hardware/PublicHardware.h"
#include "wbem/ProviderRegistration.h"

namespace TOVIKNS2
{
namespace
{
// Publishes one instance per controller record the hardware library returns, keyed by the record's
// device id. The library does all the gathering; collect only maps fields to properties, and skips
// that for key-only requests.
class TOVIK_IDEController : public HardwareProvider
{
public:
    TOVIK_IDEController()
        : HardwareProvider("TOVIK_IDEController", "tovik.hardware.IDEController", DEVICE_KEYS)
    {
    }

private:
    void collect(Enumeration& e) const override
    {
        e.each(get_all_ide_controllers(), "/proc/ide and /proc/ioports",
               [&](const DiskControllerInfo& c)
               {
                   wbem::CIMInstance i = e.device("DeviceID", c.device_id);
                   if (!e.all()) return i;
                   // Narrowed through fitted, since the property is 16 bits wide.
                   setProperty(i, "Availability", fitted<base::UInt16>(c.availability));
                   setProperty(i, "Description", c.description);
                   setProperty(i, TovikConstants::PROP_Name, c.name);
                   setProperty(i, "Status", c.status);
                   // Unlike the properties above, which are set whatever the record holds, the
                   // manufacturer is left out when the record has none.
                   setIfNotEmpty(i, "Manufacturer", c.manufacturer);
                   return i;
               });
    }
};
}  // namespace
}  // namespace TOVIKNS2

WBEM_PROVIDER_FACTORY(TOVIKNS2::TOVIK_IDEController, tovik_ide_controller)
