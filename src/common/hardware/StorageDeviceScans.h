// StorageDeviceScans.h - the SCSI, tape and IDE device scans (the Linux side
// of PublicHardware.h's find_scsi_disks, find_all_tape_drives and
// find_ide_disks).
//
//   for (const TOVIKNS2::disk_information& d : TOVIKNS2::Platform::find_scsi_disks()) { ... }
//
// Sources, read anew on every call through the root seam: "/sys/block" (the
// disks the older listings do not give, find_block_disks), "/proc/scsi/scsi"
// (as root), the device nodes "/dev/sd[a-z]", "/dev/st<n>", "/dev/nst<n>",
// "/dev/sg<n>" (n 0 to 127) and "/dev/qft0" to "/dev/qft3" (DeviceProbes.h),
// and the folder tree "/proc/ide".
//
// The SCSI listing: an entry of three lines, "Host: scsi0 Channel: 00 Id: 00
// Lun: 00", "Vendor: ... Model: ... Rev: ...", "Type: ... ANSI SCSI
// revision: ..."; the texts are trimmed. A line with host, channel, id and
// lun starts a record; the lines after it fill it. Types: "Direct-Access"
// (a disk, or a CD-ROM drive when the node answers as one), "Sequential-
// Access" (a tape when its node is an "st" node), "CD-ROM", "Processor"
// (case ignored).
//
// Errors: every function logs to "tovik.common" at debug level (the IDE probe
// logs nodes it cannot open at error level) and returns what it found;
// nothing throws but std::bad_alloc. Thread-safety: no state; any thread.
#pragma once

#include "base/Array.h"
#include "base/String.h"
#include "base/Types.h"
#include "hardware/Export.h"
#include "hardware/HardwareRecords.h"

namespace TOVIKNS2
{
namespace Platform
{
// find_scsi_disks: one record per device entry of "/proc/scsi/scsi", in
// order: device_file (empty when no node answers with its address),
// manufacturer, model, revision, removable, access_type, device_type. A
// direct-access device that is no CD-ROM drive is removable when the
// kernel flags its disk so ("/sys/bus/scsi/devices/<H:C:T:L>/block/<name>/
// removable" is 1: USB sticks, card readers).
HARDWARE_API base::Array<disk_information> find_scsi_disks();

// parseSCSIListing: the same from the listing's lines.
HARDWARE_API base::Array<disk_information> parseSCSIListing(const base::StringArray& lines);

// get_scsi_device: the first candidate node (sd a-z, st, nst, sg 0-127)
// whose SCSI address is (bus, port, id, lun); empty when none is.
HARDWARE_API base::String get_scsi_device(base::UInt32 bus, base::UInt16 port, base::UInt16 id,
                                          base::UInt16 lun);

// find_scsi_disk_devices: the device_file of every find_scsi_disks record.
HARDWARE_API base::StringArray find_scsi_disk_devices();

// find_all_tape_drives: the SCSI records of device_type 2, then the
// floppy-tape nodes "/dev/qft0".."/dev/qft3" that answer the tape request.
HARDWARE_API base::Array<disk_information> find_all_tape_drives();

// find_ide_disk_devices: "/dev/<name>" for every folder <name> inside the
// "/proc/ide/ide*" controller folders, in listing order.
HARDWARE_API base::StringArray find_ide_disk_devices();

// find_ide_disks: the records of identify_ide_device for those nodes that
// open.
HARDWARE_API base::Array<disk_information> find_ide_disks();

// find_block_disks: the disks of "/sys/block" (through the root seam) that
// the SCSI and IDE scans do not list (by node, and SCSI devices also by the
// address their "device" link names, "0:0:0:0"): virtio ("vda"), NVMe ("nvme0n1"), Xen
// and MMC disks, and SCSI disks of kernels without "/proc/scsi/scsi". One
// record per entry with a "device" link (loop, RAM and device-mapper devices
// have none; "sr" and "st" devices are left to the SCSI scan), in name
// order, from block_disk_information.
HARDWARE_API base::Array<disk_information> find_block_disks();

// block_node_of: the block device node of a SCSI generic node ("/dev/sg1"
// gives "/dev/sr0", the node a disc is mounted from and read through): the
// block device sysfs links to the generic node
// ("/sys/class/scsi_generic/sg1/device/block/sr0"), else the "/dev/sr<n>"
// (n 0 to 127) with the same SCSI address. Any other node, and a generic
// node without a block device, as given.
HARDWARE_API base::String block_node_of(const base::String& deviceFile);

// block_disk_information: the record of "/sys/block/<name>": device_file
// "/dev/<name>", fixed disk (device_type 3, access_type 1), removable from
// "removable", size in bytes from "size" (512-byte units), partitions (the
// entries with a "partition" file), manufacturer "device/vendor" (a number,
// as virtio gives, named from the PCI id table), model "device/model" (else
// "device/name"), revision "device/rev" (else "device/firmware_rev"), serial
// "serial" (else "device/serial"); a maker or model still missing comes from
// the PCI function of the device (pci_names_of_sysfs_device). Missing files
// leave their fields empty or 0.
HARDWARE_API disk_information block_disk_information(const base::String& name);
}  // namespace Platform
}  // namespace TOVIKNS2
