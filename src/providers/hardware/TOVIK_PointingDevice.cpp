// TOVIK_PointingDevice.cpp - libtovik_pointing_device: one
// TOVIK_PointingDevice per pointing device of the platform's list (empty on
// Linux), of the X configuration, and of the system mouse configuration.
#include "HardwareProvider.h"
#include "UniqueDeviceIds.h"
#include "hardware/OrvaneCommonX.h"
#include "hardware/PublicHardware.h"
#include "wbem/ProviderRegistration.h"

namespace TOVIKNS2
{
namespace
{
// Joins the devices from both sources into one array and builds one instance per entry. Array
// order matters, because the first entry with a given id keeps it and later ones are numbered.
class TOVIK_PointingDevice : public HardwareProvider
{
public:
    TOVIK_PointingDevice()
        : HardwareProvider("TOVIK_PointingDevice", "tovik.hardware.PointingDevice", DEVICE_KEYS)
    {
    }

private:
    static base::Array<pointing_device_information> GetAllPointingdeviceInfo()
    {
        base::Array<pointing_device_information> all = get_all_pointing_devices();
        all.appendArray(get_x11_pointing_devices());
        (void)cleanup_pointing_device_information(all);
        return all;
    }

    void collect(Enumeration& e) const override
    {
        // Made anew for each call, so numbering starts over. Kept as a member, it would remember
        // earlier ids and number every device on the next enumeration.
        UniqueDeviceIds ids;
        e.each(GetAllPointingdeviceInfo(), "the X and mouse configuration",
               [&](const pointing_device_information& p)
               {
                   wbem::CIMInstance i = e.device("DeviceID", ids(p.device_id));
                   // The id has already passed through ids here, so a device gets the same key
                   // whether or not all properties were requested.
                   if (!e.all()) return i;
                   setProperty(i, "HardwareType", p.hardware_type);
                   setProperty(i, TovikConstants::PROP_Name, p.name);
                   setProperty(i, "Description", p.name);
                   // Zero is passed as the value that counts as empty.
                   setIfNotEmpty(i, "NumberOfButtons", p.number_of_buttons, base::UInt8(0));
                   setIfNotEmpty(i, "Status", p.status);
                   return i;
               });
    }
};
}  // namespace
}  // namespace TOVIKNS2

WBEM_PROVIDER_FACTORY(TOVIKNS2::TOVIK_PointingDevice, tovik_pointing_device)
