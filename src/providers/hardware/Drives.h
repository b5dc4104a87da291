// Drives.h - what the disk drive, CD-ROM drive and tape drive providers
// share: the CD-ROM test that splits the storage scans between the first
// two, and the availability code of a power state.
//
// Thread-safety: no state. Errors: none thrown of their own; the device
// request logs and answers false (hardware/PublicHardware.h).
#pragma once

#include "base/Types.h"
#include "hardware/HardwareRecords.h"

namespace TOVIKNS2
{
// is_cdrom: true when the device answers the CD-ROM capability request or
// the scan typed it as a CD-ROM drive (device type 1).
[[nodiscard]] bool is_cdrom(const disk_information& disk);

// availabilityOf: the CIM availability code of a power state: 1 (active)
// gives 3, 2 (standby) 15, anything else 2 (unknown).
base::UInt16 availabilityOf(base::UInt32 powerState);
}  // namespace TOVIKNS2
