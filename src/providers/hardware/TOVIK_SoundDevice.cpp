// TOVIK_SoundDevice.cpp - libtovik_sound_device: one TOVIK_SoundDevice per
// PCI function of an audio class, named after its PCI address.
#include "HardwareProvider.h"
#include "hardware/PublicHardware.h"
#include "wbem/CIMDateTime.h"
#include "wbem/ProviderRegistration.h"

namespace TOVIKNS2
{
namespace
{
// Matches the whole class text in either case, so a class that merely contains one of these texts
// is not taken.
bool IsSoundDevice(const base::String& pciClass)
{
    return pciClass.equalsIgnoreCase("Multimedia Audio Controller") ||
           pciClass.equalsIgnoreCase("Audio device");
}

// Picks the audio functions out of the full PCI listing; the listing is read again for each
// enumeration.
class TOVIK_SoundDevice : public HardwareProvider
{
public:
    TOVIK_SoundDevice()
        : HardwareProvider("TOVIK_SoundDevice", "tovik.hardware.SoundDevice", DEVICE_KEYS)
    {
    }

private:
    void collect(Enumeration& e) const override
    {
        e.each(get_pci_devices(PCI_BASIC_INFORMATION), "the PCI listing",
               [&](const pci_information& d)
               {
                   // The empty instance leaves out functions of other classes.
                   if (!IsSoundDevice(d.device_class)) return wbem::CIMInstance();
                   // The address tells apart two identical cards: 00:1b.0 becomes
                   // "SoundDevice-00:1b.0". Moving a card to another slot changes its key.
                   wbem::CIMInstance i = e.device("DeviceID", "SoundDevice-" + d.address);
                   if (!e.all()) return i;
                   // The chip's maker, as lspci names the function.
                   const base::String maker =
                       d.manufacturer.empty() ? d.subsystem_manufacturer : d.manufacturer;
                   // This and Status are constants, not measured, so they say nothing about
                   // whether the device works.
                   setProperty(i, "Availability", base::UInt16(2));
                   setProperty(i, "Status", base::String("OK"));
                   // The trim removes the stray space left when the maker or the device name is
                   // empty.
                   setIfNotEmpty(i, "Description",
                                 base::String(maker + " " + d.device_name).trim());
                   setIfNotEmpty(i, "InstallDate", wbem::CIMDateTime());
                   setIfNotEmpty(i, "Manufacturer", maker);
                   // Name and ProductName both carry the device name.
                   setIfNotEmpty(i, TovikConstants::PROP_Name, d.device_name);
                   setIfNotEmpty(i, "PNPDeviceID", base::String());
                   setIfNotEmpty(i, "ProductName", d.device_name);
                   return i;
               });
    }
};
}  // namespace
}  // namespace TOVIKNS2

WBEM_PROVIDER_FACTORY(TOVIKNS2::TOVIK_SoundDevice, tovik_sound_device)
