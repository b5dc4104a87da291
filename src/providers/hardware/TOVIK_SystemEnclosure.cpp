// TOVIK_SystemEnclosure.cpp - libtovik_system_enclosure: the one
// TOVIK_SystemEnclosure instance, the computer's chassis from the SMBIOS
// enclosure entries. Tag is written for full requests only, so it is not a
// key: the three system properties are.
#include "HardwareProvider.h"
#include "hardware/PublicHardware.h"
#include "wbem/ProviderRegistration.h"

namespace TOVIKNS2
{
namespace
{
class TOVIK_SystemEnclosure : public HardwareProvider
{
public:
    TOVIK_SystemEnclosure()
        : HardwareProvider(
              "TOVIK_SystemEnclosure", "tovik.hardware.SystemEnclosure",
              {TovikConstants::PROP_SystemCreationClassName, TovikConstants::PROP_CreationClassName,
               TovikConstants::PROP_SystemName})
    {
    }

private:
    void collect(Enumeration& e) const override
    {
        const enclosure_information c = get_enclosure_information();
        wbem::CIMInstance i = e.instance();
        setProperty(i, TovikConstants::PROP_SystemCreationClassName,
                    base::String(TovikConstants::CLASS_TOVIK_ComputerSystem));
        setProperty(i, TovikConstants::PROP_CreationClassName, e.cimClass().getName());
        setProperty(i, TovikConstants::PROP_SystemName, e.host());
        if (e.all())
        {
            setIfNotEmpty(i, "ChassisTypes", c.chassis_types);
            setIfNotEmpty(i, "Manufacturer", c.manufacturer);
            setIfNotEmpty(i, "Model", c.model);
            setIfNotEmpty(i, "SerialNumber", c.serial_number);
            setIfNotEmpty(i, "SMBIOSAssetTag", c.smbios_asset_tag);
            setIfNotEmpty(i, "Tag", base::String("System Enclosure 0"));
        }
        e.emit(i, "the SMBIOS tables");
    }
};
}  // namespace
}  // namespace TOVIKNS2

WBEM_PROVIDER_FACTORY(TOVIKNS2::TOVIK_SystemEnclosure, tovik_system_enclosure)
