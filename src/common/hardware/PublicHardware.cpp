// PublicHardware.cpp - the public queries, each handed to the platform side.
#include "hardware/PublicHardware.h"

#include "hardware/DHCPServerMap.h"
#include "hardware/LinuxSystemQueries.h"

namespace TOVIKNS2
{
enclosure_information get_enclosure_information() { return Platform::get_enclosure_information(); }
computer_system_information get_system_information() { return Platform::get_system_information(); }
bios_array_t gather_bios_info() { return Platform::gather_bios_info(); }
bool get_memory_information(base::UInt64& totalPhysical, base::UInt64& freePhysical,
                            base::UInt64& totalSwap, base::UInt64& freeSwap)
{
    return Platform::get_memory_information(totalPhysical, freePhysical, totalSwap, freeSwap);
}
base::Array<pointing_device_information> get_all_pointing_devices()
{
    return base::Array<pointing_device_information>();
}
base::Array<keyboard_information> get_all_keyboards()
{
    return base::Array<keyboard_information>();
}
base::Array<video_properties> get_all_monitors() { return base::Array<video_properties>(); }
base::Array<video_properties> get_all_video_controllers()
{
    return base::Array<video_properties>();
}
base::Map<base::String, base::String> get_dhcp_server_map()
{
    return Platform::get_dhcp_server_map();
}
}  // namespace TOVIKNS2
