// TOVIK_VideoController.cpp - libtovik_video_controller: one
// TOVIK_VideoController per controller of the platform's list (empty on
// Linux) and per screen of the X server log.
#include "HardwareProvider.h"
#include "UniqueDeviceIds.h"
#include "hardware/OrvaneCommonX.h"
#include "hardware/PublicHardware.h"
#include "wbem/ProviderRegistration.h"

namespace TOVIKNS2
{
namespace
{
// Builds one instance per entry of the joined controller list. What the X log lookup fills in
// depends on the request, so the flag from the enumeration is handed down to it as well as being
// tested here.
class TOVIK_VideoController : public HardwareProvider
{
public:
    TOVIK_VideoController()
        : HardwareProvider("TOVIK_VideoController", "tovik.hardware.VideoController", DEVICE_KEYS)
    {
    }

private:
    // The platform's controllers, then one per screen of the X server log
    // (only the identifiers unless allProperties).
    static base::Array<video_properties> find_all_controllers(bool allProperties)
    {
        // Platform controllers come first in the array, so on a shared id they keep it unchanged
        // and the X ones are numbered.
        base::Array<video_properties> all = get_all_video_controllers();
        all.appendArray(find_x11_controllers(allProperties, base::String()));
        return all;
    }

    void collect(Enumeration& e) const override
    {
        // Lives for one enumeration only; ids remembered longer would make known controllers look
        // like repeats.
        UniqueDeviceIds ids;
        // Passing e.all() spares the lookup of details that a key-only request would throw away.
        e.each(find_all_controllers(e.all()), "the X server log",
               [&](const video_properties& v)
               {
                   wbem::CIMInstance i = e.device("DeviceID", ids(v.device_id));
                   // Beyond this point the record's details are needed, and for the X controllers
                   // they were asked for only if e.all() is true. Reading another field above this
                   // line would find it unfilled in key-only requests.
                   if (!e.all()) return i;
                   setIfNotEmpty(i, "AdapterCompatibility", v.adapter_compatibility);
                   setIfNotEmpty(i, "AdapterDACType", v.adapter_dac_type);
                   // Zero is passed as the empty value here and for the other numbers up to
                   // VideoMode, so a figure that could not be found is not presented as a real
                   // one.
                   setIfNotEmpty(i, "AdapterRAM", v.adapter_ram, base::UInt32(0));
                   setIfNotEmpty(i, "CurrentBitsPerPixel", v.current_bits_per_pixel,
                                 base::UInt32(0));
                   setIfNotEmpty(i, "CurrentHorizontalResolution", v.current_horizontal_resolution,
                                 base::UInt32(0));
                   setIfNotEmpty(i, "CurrentVerticalResolution", v.current_vertical_resolution,
                                 base::UInt32(0));
                   setIfNotEmpty(i, "CurrentScanMode", v.current_scan_mode, base::UInt16(0));
                   setIfNotEmpty(i, "Description", v.description);
                   setIfNotEmpty(i, "DriverVersion", v.driver_version);
                   setIfNotEmpty(i, "InstalledDisplayDrivers", v.installed_display_drivers);
                   setIfNotEmpty(i, TovikConstants::PROP_Name, v.name);
                   setIfNotEmpty(i, "SpecificationVersion", v.standard_version, base::UInt32(0));
                   setIfNotEmpty(i, "VideoMode", v.video_mode, base::UInt16(0));
                   setIfNotEmpty(i, "VideoModeDescription", v.video_mode_description);
                   setIfNotEmpty(i, "VideoProcessor", v.video_processor);
                   setIfNotEmpty(i, "DriverDate", v.driver_date);
                   // These last four are set without an emptiness test, so a value of 0 is
                   // reported as 0, unlike the resolution above.
                   setProperty(i, "CurrentNumberOfRows", v.current_number_of_rows);
                   setProperty(i, "CurrentNumberOfColumns", v.current_number_of_columns);
                   setProperty(i, "CurrentRefreshRate", v.current_refresh_rate);
                   setProperty(i, "NumberOfColorPlanes", v.number_of_color_planes);
                   return i;
               });
    }
};
}  // namespace
}  // namespace TOVIKNS2

WBEM_PROVIDER_FACTORY(TOVIKNS2::TOVIK_VideoController, tovik_video_controller)
