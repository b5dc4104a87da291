// DeviceProbes.h - what a storage device node says about itself through an
// ioctl: IDE identity and power state, CD-ROM capabilities, the tape drive
// type, the SCSI address.
//
//   unsigned int flags = 0;
//   if (TOVIKNS2::Platform::get_cdrom_flags("sr0", flags)) { ... a CD-ROM drive ... }
//   base::UInt32 bus; base::UInt16 port, id, lun;
//   TOVIKNS2::Platform::get_scsi_address("/dev/sda", bus, port, id, lun);
//
// Every probe opens the node read-only and non-blocking through the outside
// library's privileged opener (placed through the root seam), issues its
// request through callIoctl (TOVIK_MockIoctl.h, the test seam) and closes the
// node before it returns. identify_ide_device, get_cdrom_flags and
// identify_tape_device take a bare node name ("hdc" is "/dev/hdc") or a path;
// an empty name gives false at once. get_scsi_address takes the path as given.
//
// Requests: HDIO_GET_IDENTITY 0x030D, HDIO_DRIVE_CMD 0x031F (ATA CHECK POWER
// MODE 0xE5, then the older 0x98), CDROM_GET_CAPABILITY 0x5331, MTIOCGET
// 0x80306D02, SCSI_IOCTL_GET_IDLUN 0x5382.
//
// Errors: bool results; a node that cannot be opened changes no output. The
// IDE probe logs a failed open and a failed identity request at error level
// (prefix "identify_ide_device: "); get_cdrom_flags logs a failed open at
// debug level. errno is what the failed call left. Nothing throws but
// std::bad_alloc. Thread-safety: no state; any thread, the same node too.
#pragma once

#include "base/String.h"
#include "base/Types.h"
#include "hardware/Export.h"
#include "hardware/HardwareRecords.h"
#include "text/RegularExpression.h"

namespace TOVIKNS2
{
namespace Platform
{
// identify_ide_device: true when the node opened. The record is reset
// (device_file the path, texts empty, numbers 0, removable false), then: an
// answered identity request gives access_type 1, device_type 3, removable
// from word 0 bit 7 or word 82 bit 2, model the 40-byte model field up to its
// first NUL (untrimmed); power_state 1 when CHECK POWER MODE answers with
// sector count 0xFF, else 2 (also when both requests fail with EIO or a zero
// status or error byte), 0 otherwise; a node that answers as a CD-ROM drive
// is removable, access_type 1, device_type 1.
[[nodiscard]] HARDWARE_API bool identify_ide_device(const base::String& device,
                                                    disk_information& disk);

// get_cdrom_flags: true, flags the capability mask, when the node answers the
// CD-ROM capability request; false, flags untouched, otherwise.
[[nodiscard]] HARDWARE_API bool get_cdrom_flags(const base::String& device, unsigned int& flags);

// get_scsi_address: true with host number (bits 24-31 of the address word),
// channel (16-23), target id (0-7) and logical unit (8-15); false, outputs
// untouched, when the node cannot be opened or does not answer.
[[nodiscard]] HARDWARE_API bool get_scsi_address(const base::String& deviceFile, base::UInt32& bus,
                                                 base::UInt16& port, base::UInt16& targetId,
                                                 base::UInt16& logicalUnit);

// firstSubmatch: the first group's text of the pattern's first match in the
// text; the whole match when the pattern has no group or the group took no
// part; empty when the pattern does not match.
HARDWARE_API base::String firstSubmatch(const RegularExpression& pattern, const base::String& text);

namespace disk_functions
{
// identify_tape_device: true when the node answers the tape status request:
// device_file the path, device_type 2, model the drive type's name ("Unknown"
// when no table row holds it; a floppy tape, bit 23 of the type, is named by
// its vendor id). False, the record untouched, otherwise.
[[nodiscard]] HARDWARE_API bool identify_tape_device(const base::String& device,
                                                     disk_information& disk);

// tapeTypeName: the name identify_tape_device gives a drive type value.
HARDWARE_API base::String tapeTypeName(base::Int64 driveType);
}  // namespace disk_functions
}  // namespace Platform
}  // namespace TOVIKNS2
