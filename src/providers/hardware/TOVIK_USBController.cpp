// TOVIK_USBController.cpp - libtovik_usb_controller: one TOVIK_USBController
// per PCI function of the class "USB Controller", numbered usb001, usb002
// ... in listing order; every property on every request, none null.
#include "HardwareProvider.h"
#include "base/Format.h"
#include "hardware/PublicHardware.h"
#include "wbem/ProviderRegistration.h"

namespace TOVIKNS2
{
namespace
{
class TOVIK_USBController : public HardwareProvider
{
public:
    TOVIK_USBController()
        : HardwareProvider("TOVIK_USBController", "tovik.hardware.USBController", DEVICE_KEYS)
    {
    }

private:
    void collect(Enumeration& e) const override
    {
        // Starts at 0 for each enumeration and is raised before use, so the first controller is
        // number 1.
        int counter = 0;
        e.each(
            get_pci_devices(PCI_BASIC_INFORMATION), "the PCI listing",
            [&](const pci_information& d)
            {
                // Must come before the counter is raised, so that other PCI functions leave no
                // gaps in the numbering.
                if (!d.device_class.equalsIgnoreCase("USB Controller")) return wbem::CIMInstance();
                char id[128];
                // Pads to at least three digits. The number reflects the position in the listing,
                // not the hardware, so a controller added earlier in the listing shifts the ids of
                // those after it.
                std::snprintf(id, sizeof id, "usb%03d", ++counter);
                // Falls back to the subsystem's name when the device has none; both may be empty.
                const base::String name = d.device_name.empty() ? d.subsystem_name : d.device_name;
                // The chip's maker, as lspci names the function.
                const base::String maker =
                    d.manufacturer.empty() ? d.subsystem_manufacturer : d.manufacturer;
                // The trim drops the joining space when maker or name is missing.
                const base::String description = base::String(maker + " " + name).trim();
                wbem::CIMInstance i = e.device("DeviceID", base::String(id));
                // Set on the instance directly rather than through setIfNotEmpty, so an empty
                // description or name is still written as a text.
                i.setProperty("Availability", wbem::CIMValue(base::UInt16(2)));
                BASE_LOG_DEBUG(e.log(),
                               base::Format("USBController: Adding USB controller (%1) with name "
                                            "\"%2\", description \"%3\"",
                                            id, base::String(name).trim(), description));
                i.setProperty("Description", wbem::CIMValue(description));
                i.setProperty(TovikConstants::PROP_Name, wbem::CIMValue(base::String(name).trim()));
                return i;
            });
    }
};
}  // namespace
}  // namespace TOVIKNS2

WBEM_PROVIDER_FACTORY(TOVIKNS2::TOVIK_USBController, tovik_usb_controller)
