// StorageControllers.h - the kernel's I/O port map, the IDE and SCSI
// controllers and the boot device (the Linux side of PublicHardware.h's
// controller and boot device queries).
//
//   base::Array<TOVIKNS2::DiskControllerInfo> ide =
//       TOVIKNS2::Platform::get_all_ide_controllers();
//   base::String boot = TOVIKNS2::Platform::get_boot_device();   // "(hd0,0)"
//
// Sources, read anew on every call through the root seam: "/proc/ioports",
// "/proc/ide", "/proc/scsi" (one folder per driver, one file per host
// adapter), the PCI listing, "/boot/grub/grub.conf" and
// "/boot/grub/menu.lst" (as root).
//
// Errors: every function logs to "tovik.common" (debug, a few error lines
// named below) and returns what it found; nothing throws but std::bad_alloc.
// Thread-safety: no state; any thread, at the same time.
#pragma once

#include <functional>

#include "base/Array.h"
#include "base/String.h"
#include "hardware/Export.h"
#include "hardware/HardwareRecords.h"

namespace TOVIKNS2
{
namespace Platform
{
// find_ioport_devices: one record per distinct name of "/proc/ioports",
// sorted by name byte-wise, with one range per line of that name. A line
// indented by two blanks or more belongs to the latest top-level record
// (its parent_name; listed in that record's nested_devices when first seen
// there). Lines that do not split into range and name at one ":", whose range
// has no "-" or whose range is 0-0 are left out. Empty when the file cannot
// be read. The file is read with the caller's privilege (the kernel shows
// the ranges as zeros to an unprivileged reader).
HARDWARE_API base::Array<ioport_device> find_ioport_devices();

// parseIOPorts: the same from the file's lines.
HARDWARE_API base::Array<ioport_device> parseIOPorts(const base::StringArray& lines);

// get_all_ide_controllers: the "/proc/ide" entries named "ide..." (status
// "OK", availability 3), then the I/O port records named "ide..." not among
// them (status "Stopped", availability 20). Description "IDE Controller",
// with " on <parent>" when the port map lists the channel under a parent, and
// the parent's first word as manufacturer when it has three words or more.
// Empty when "/proc/ide" is missing or cannot be listed.
HARDWARE_API base::Array<DiskControllerInfo> get_all_ide_controllers();

// The PCI functions the SCSI controller query matches host adapters with.
using PCIListFunction = std::function<base::Array<pci_information>()>;

// get_all_scsi_controllers: one record per readable host file of the driver
// folders of "/proc/scsi" (the folder "sg" gives none), in listing order:
// device id "SCSIController<file>", driver name the folder, index the file's
// number (else the records so far plus 32), availability 2, status "OK". A
// host file that names a PCI bus and device ("PCI bus 0", "device 16",
// optionally "function 1") takes class, maker (subsystem maker first), name
// and revision from the first PCI function at that address; otherwise
// "Unknown SCSI Controller", "Unknown manufacturer", hardware version
// "Unknown". pciList is called when the first such file is met, and again at
// the next one while it gave nothing. An unreadable host file is logged at
// error level, and so is "no controllers added" when all failed.
HARDWARE_API base::Array<DiskControllerInfo> get_all_scsi_controllers(
    const PCIListFunction& pciList);

// get_all_scsi_controllers: the same with the PCI functions of the machine's
// PCI listing (get_pci_devices, LinuxPCIDevices.h, without ranges).
HARDWARE_API base::Array<DiskControllerInfo> get_all_scsi_controllers();

// get_boot_device: the second word of the root line ("root (hd0,0)") that the
// "default N" line selects in the first GRUB file that gives one; empty when
// none does. N counts the boot entries ("title" lines) after the default
// line, so an entry without a root line (one that boots with rootnoverify)
// still counts.
HARDWARE_API base::String get_boot_device();

// bootDeviceFromLines: the same for the lines of one file; empty when it
// gives none.
HARDWARE_API base::String bootDeviceFromLines(const base::StringArray& lines);
}  // namespace Platform
}  // namespace TOVIKNS2
