// TOVIK_TapeDrive.cpp - libtovik_tape_drive: one TOVIK_TapeDrive per tape
// drive of the hardware library (SCSI tapes, then floppy tapes), keyed by
// the device file's name below /dev.
#include "Drives.h"
#include "HardwareProvider.h"
#include "base/Format.h"
#include "hardware/PublicHardware.h"
#include "wbem/ProviderRegistration.h"

namespace TOVIKNS2
{
namespace
{
class TOVIK_TapeDrive : public HardwareProvider
{
public:
    TOVIK_TapeDrive() : HardwareProvider("TOVIK_TapeDrive", "tovik.hardware.TapeDrive", DEVICE_KEYS)
    {
    }

private:
    void collect(Enumeration& e) const override
    {
        // Captured by reference, so it runs on across the calls of the lambda within one
        // enumeration.
        base::UInt32 counter = 0;
        e.each(
            find_all_tape_drives(), "the tape scan",
            [&](const disk_information& d)
            {
                // Cuts the five characters of "/dev/", so "/dev/st0" becomes "st0". Any other
                // device file gets a made-up name.
                const base::String id = d.device_file.startsWith("/dev/")
                                            ? d.device_file.substring(5)
                                            : base::String(base::Format("UnknownTape%1", counter));
                // Counts every drive, not just the unnamed ones: if the first is st0 and the
                // second has no /dev/ path, the second is UnknownTape1.
                ++counter;
                wbem::CIMInstance i = e.device("DeviceID", id);
                if (!e.all()) return i;
                // Carries its own leading space so that it can follow the manufacturer directly.
                const base::String model = d.model.empty() ? base::String() : " Model " + d.model;
                setProperty(i, "Availability", availabilityOf(d.power_state));
                // With manufacturer and model both empty, the trim leaves just "Tape Drive".
                setIfNotEmpty(i, "Description",
                              base::String(d.manufacturer + model + " Tape Drive").trim());
                setIfNotEmpty(i, "Manufacturer", d.manufacturer);
                setIfNotEmpty(i, TovikConstants::PROP_Name, "Tape Drive " + id);
                setIfNotEmpty(i, "Status", base::String("OK"));
                return i;
            });
    }
};
}  // namespace
}  // namespace TOVIKNS2

WBEM_PROVIDER_FACTORY(TOVIKNS2::TOVIK_TapeDrive, tovik_tape_drive)
