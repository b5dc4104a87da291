// TOVIK_MotherboardDevice.cpp - libtovik_motherboard_device: the one
// TOVIK_MotherboardDevice instance, "motherboard01", whose primary bus is
// PCI when the kernel shows a PCI bus.
#include "HardwareProvider.h"
#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "wbem/ProviderRegistration.h"

namespace TOVIKNS2
{
namespace
{
// Builds a single instance with a fixed key and mostly fixed texts; the primary bus type is the
// one value looked up on the system. That lookup and the other properties are skipped for key-only
// requests.
class TOVIK_MotherboardDevice : public HardwareProvider
{
public:
    TOVIK_MotherboardDevice()
        : HardwareProvider("TOVIK_MotherboardDevice", "tovik.hardware.MotherboardDevice",
                           DEVICE_KEYS)
    {
    }

private:
    static base::String getPrimaryBusType()
    {
        const base::String bus = base::fixedPath("/proc/bus/pci");
        // The condition groups as (exists or isLink), so either test alone is enough for "PCI"; a
        // path that is a link counts even if exists does not report it.
        return base::FileSystem::exists(bus) || base::FileSystem::isLink(bus) ? "PCI" : "OTHER";
    }

    void collect(Enumeration& e) const override
    {
        wbem::CIMInstance i = e.device("DeviceID", "motherboard01");
        if (e.all())
        {
            setProperty(i, "Description", base::String("System Motherboard"));
            setProperty(i, TovikConstants::PROP_Name, base::String("System Motherboard"));
            setProperty(i, "PrimaryBusType", getPrimaryBusType());
            setIfNotEmpty(i, "RevisionNumber", base::String());
            setProperty(i, "SecondaryBusType", base::String("OTHER"));
            setProperty(i, "Status", base::String("OK"));
            setProperty(i, "StatusInfo", base::UInt16(3));
        }
        // Stands outside the test above so that a key-only request also gets its instance,
        // carrying just the key.
        e.emit(i, "the motherboard");
    }
};
}  // namespace
}  // namespace TOVIKNS2

WBEM_PROVIDER_FACTORY(TOVIKNS2::TOVIK_MotherboardDevice, tovik_motherboard_device)
