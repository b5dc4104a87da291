// LinuxSystemQueries.h - the Linux side of the system, chassis, BIOS and
// memory queries of PublicHardware.h.
//
//   TOVIKNS2::computer_system_information s = TOVIKNS2::Platform::get_system_information();
//   TOVIKNS2::Platform::parseMemoryInformation(lines, t, f, s, fs);
//
// The SMBIOS queries read through the process's retriever (SMBIOSReader.h),
// every structure of their class in table order:
//   get_system_information  description "Computer System"; manufacturer,
//       model ("<Product> - <Version>", or the product alone when either is
//       empty) and serial number, each trimmed, of the last System
//       structure. When the serial number is then empty or "unknown" (any
//       case), "/usr/sbin/hwinfo --bios" is run as root (60 s, the minimal
//       environment; its listing is shared by the calls of a pass,
//       PassCache.h) and its "System Info" section gives the serial number
//       (empty when it has none) and fills manufacturer and model where they
//       are still empty. On a system whose vendor is "Novell" exactly, the
//       library configuration item USE_HWINFO_ON_SUSE of exactly "1" skips
//       SMBIOS, so hwinfo gives everything (a missing item: "Cannot getting "
//       at debug level, SMBIOS read).
//   gather_bios_info  one record, of the first BIOS structure (later ones,
//       option ROMs, are not the system BIOS), over the record's defaults:
//       version "Version", manufacturer "Vendor", release date "Date", as
//       stored (a missing string is empty, not "unknown"), and the SMBIOS
//       BIOS version the version when there is one; one default record when
//       there is no BIOS structure.
//   get_enclosure_information  manufacturer, serial number and asset tag of
//       the first enclosure structure (the computer's own; later ones are
//       attached enclosures such as a docking station) as stored
//       (untrimmed), and one chassis type code per structure ("TypeNumber";
//       one that does not convert adds none).
// The memory query asks the ESX host first (VMwareESX.h), else reads
// "/proc/meminfo" as the unprivileged user: parseMemoryInformation takes,
// for "MemTotal:", "MemFree:", "SwapTotal:" and "SwapFree:" in this order,
// the first line holding the key, blanks or tabs, a number, blanks or tabs
// and a two-letter unit ("kB"; K, M, G, T or P with B, any case); each figure
// is number times unit divided by 1024, so KiB (a product past 64 bits ends
// at the largest value). False when a figure is missing or malformed: the
// figures before it are right, it and the later ones are 0. When the file
// cannot be read: false, outputs untouched, "Memory: Unable to open
// /proc/meminfo" at error level.
//
// Logging: "tovik.common", prefixes "ComputerSystem: ", "bios: ",
// "system_enclosure: ", "Memory: ". Errors: as PublicHardware.h; exceptions
// of the SMBIOS reader and of the command runner pass through.
// Thread-safety: no state of their own; any thread.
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
// read_hwinfo_listing: where SMBIOS gives no serial number, runs the hwinfo
// listing get_system_information then reads (into the pass's cache) without
// reading it; otherwise nothing.
HARDWARE_API void read_hwinfo_listing();
HARDWARE_API bios_array_t gather_bios_info();
[[nodiscard]] HARDWARE_API bool get_memory_information(base::UInt64& totalPhysical,
                                                       base::UInt64& freePhysical,
                                                       base::UInt64& totalSwap,
                                                       base::UInt64& freeSwap);

// parseMemoryInformation: the four figures of the lines of a meminfo file,
// in KiB: MemTotal, the free memory, SwapTotal, SwapFree. The free memory is
// MemAvailable where the file has it (the kernel's estimate of what can be
// had without swapping, page cache included), else MemFree.
[[nodiscard]] HARDWARE_API bool parseMemoryInformation(const base::StringArray& lines,
                                                       base::UInt64& totalPhysical,
                                                       base::UInt64& freePhysical,
                                                       base::UInt64& totalSwap,
                                                       base::UInt64& freeSwap);
}  // namespace Platform
}  // namespace TOVIKNS2
