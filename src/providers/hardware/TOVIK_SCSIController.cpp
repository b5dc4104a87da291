// TOVIK_SCSIController.cpp - libtovik_scsi_controller: one
// TOVIK_SCSIController per SCSI host adapter under /proc/scsi.
#include "HardwareProvider.h"
#include "hardware/PublicHardware.h"
#include "wbem/ProviderRegistration.h"

namespace TOVIKNS2
{
namespace
{
// Maps each controller record straight to an instance. The record's own device_id is the key, with
// no numbering or filtering here, so ids must already differ from one adapter to the next.
class TOVIK_SCSIController : public HardwareProvider
{
public:
    TOVIK_SCSIController()
        : HardwareProvider("TOVIK_SCSIController", "tovik.hardware.SCSIController", DEVICE_KEYS)
    {
    }

private:
    void collect(Enumeration& e) const override
    {
        e.each(get_all_scsi_controllers(), "/proc/scsi",
               [&](const DiskControllerInfo& c)
               {
                   wbem::CIMInstance i = e.device("DeviceID", c.device_id);
                   // The remaining properties are set only when all are requested.
                   if (!e.all()) return i;
                   // Brought to 16 bits by fitted, the width this property is written with.
                   setProperty(i, "Availability", fitted<base::UInt16>(c.availability));
                   // Written without an emptiness test, unlike the texts below, so an index of 0
                   // is still reported.
                   setProperty(i, "Index", c.index);
                   setIfNotEmpty(i, "Description", c.description);
                   setIfNotEmpty(i, "DriverName", c.driver_name);
                   setIfNotEmpty(i, "HardwareVersion", c.hardware_version);
                   setIfNotEmpty(i, "Manufacturer", c.manufacturer);
                   setIfNotEmpty(i, TovikConstants::PROP_Name, c.name);
                   setIfNotEmpty(i, "Status", c.status);
                   return i;
               });
    }
};
}  // namespace
}  // namespace TOVIKNS2

WBEM_PROVIDER_FACTORY(TOVIKNS2::TOVIK_SCSIController, tovik_scsi_controller)
