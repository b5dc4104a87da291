// TOVIK_DesktopMonitor.cpp - libtovik_desktop_monitor: one
// TOVIK_DesktopMonitor per monitor of the platform's list (empty on Linux)
// and per screen of the X server log, keyed by the screen's monitor name.
#include "HardwareProvider.h"
#include "UniqueDeviceIds.h"
#include "hardware/OrvaneCommonX.h"
#include "hardware/PublicHardware.h"
#include "wbem/ProviderRegistration.h"

namespace TOVIKNS2
{
namespace
{
class TOVIK_DesktopMonitor : public HardwareProvider
{
public:
    TOVIK_DesktopMonitor()
        : HardwareProvider("TOVIK_DesktopMonitor", "tovik.hardware.DesktopMonitor", DEVICE_KEYS)
    {
    }

private:
    // The platform's monitors, then one per screen of the X server log.
    static base::Array<video_properties> find_all_monitors(bool allProperties)
    {
        base::Array<video_properties> all = get_all_monitors();
        all.appendArray(find_x11_controllers(allProperties, base::String()));
        return all;
    }

    void collect(Enumeration& e) const override
    {
        UniqueDeviceIds ids;
        e.each(find_all_monitors(e.all()), "the X server log",
               [&](const video_properties& v)
               {
                   wbem::CIMInstance i = e.device("DeviceID", ids(v.monitor_device_id));
                   if (!e.all()) return i;
                   setIfNotEmpty(i, "Description", v.monitor_description);
                   setProperty(i, "DisplayType", fitted<base::UInt16>(v.display_type));
                   setIfNotEmpty(i, "MonitorManufacturer", v.monitor_manufacturer);
                   setIfNotEmpty(i, "MonitorType", v.monitor_type);
                   setIfNotEmpty(i, TovikConstants::PROP_Name, v.monitor_name);
                   setIfNotEmpty(i, "PixelsPerXLogicalInch", v.pixels_per_x_logical_inch,
                                 base::UInt32(0));
                   setIfNotEmpty(i, "PixelsPerYLogicalInch", v.pixels_per_y_logical_inch,
                                 base::UInt32(0));
                   setIfNotEmpty(i, "ScreenWidth", v.screen_width, base::UInt32(0));
                   setIfNotEmpty(i, "ScreenHeight", v.screen_height, base::UInt32(0));
                   return i;
               });
    }
};
}  // namespace
}  // namespace TOVIKNS2

WBEM_PROVIDER_FACTORY(TOVIKNS2::TOVIK_DesktopMonitor, tovik_desktop_monitor)
