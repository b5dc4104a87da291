// LinuxSystemQueries.h - the Linux side of the system, chassis, BIOS and
// memory queries of PublicHardware.h.
//
//   TOVIKNS2::Platform::get_enclosure_information();          // from SMBIOS
//   TOVIKNS2::Platform::parseMemoryInformation(text, t, f, s, fs);
//
// The SMBIOS queries read through the process's retriever (SMBIOSReader.h):
// the first structure of each class is used. The memory query reads
// "/proc/meminfo" through the root seam; parseMemoryInformation is its pure
// parser: the "MemTotal:", "MemFree:", "SwapTotal:" and "SwapFree:" lines,
// each number times its unit ("kB" 1024, "mB" 1048576, "gB" 2^30, none 1)
// divided by 1024. A line missing leaves its output 0.
//
// Errors and thread-safety: as PublicHardware.h.
#pragma once

#include "base/String.h"
#include "base/Types.h"
#include "hardware/Export.h"
#include "hardware/HardwareRecords.h"

namespace TOVIKNS2
{
namespace Platform
{
HARDWARE_API enclosure_information get_enclosure_information();
HARDWARE_API computer_system_information get_system_information();
HARDWARE_API bios_array_t gather_bios_info();
[[nodiscard]] HARDWARE_API bool get_memory_information(base::UInt64& totalPhysical,
                                                       base::UInt64& freePhysical,
                                                       base::UInt64& totalSwap,
                                                       base::UInt64& freeSwap);

// parseMemoryInformation: the four figures of a meminfo text; false when
// none of the four lines is there.
[[nodiscard]] HARDWARE_API bool parseMemoryInformation(const base::String& meminfo,
                                                       base::UInt64& totalPhysical,
                                                       base::UInt64& freePhysical,
                                                       base::UInt64& totalSwap,
                                                       base::UInt64& freeSwap);
}  // namespace Platform
}  // namespace TOVIKNS2
