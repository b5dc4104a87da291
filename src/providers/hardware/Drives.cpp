// Drives.cpp - the CD-ROM test and the availability codes.
#include "Drives.h"

#include "hardware/PublicHardware.h"

namespace TOVIKNS2
{
bool is_cdrom(const disk_information& disk)
{
    unsigned int flags = 0;
    return get_cdrom_flags(disk.device_file, flags) || disk.device_type == 1;
}

base::UInt16 availabilityOf(base::UInt32 powerState)
{
    switch (powerState)
    {
        case 1:
            return 3;
        case 2:
            return 15;
        default:
            return 2;
    }
}
}  // namespace TOVIKNS2
