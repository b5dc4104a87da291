// PublicHardware.h - the hardware queries that the providers and the
// hardware identifier call.
//
//   TOVIKNS2::computer_system_information s = TOVIKNS2::get_system_information();
//   base::UInt64 total = 0, free = 0, swap = 0, freeSwap = 0;
//   if (TOVIKNS2::get_memory_information(total, free, swap, freeSwap)) { ... }
//
// Each function hands its call unchanged to the function of the same name in
// TOVIKNS2::Platform, where the Linux detection lives (LinuxSystemQueries.h
// and its neighbours); nothing is added here: no logging, locking, caching or
// conversion. Results are those of HardwareRecords.h.
//
// Errors: what cannot be read gives empty texts and arrays or false, as each
// function says; nothing throws but std::bad_alloc. Thread-safety: any
// thread, at the same time; the platform side guards its own state.
#pragma once

#include "base/Array.h"
#include "base/Map.h"
#include "base/String.h"
#include "base/Types.h"
#include "hardware/Export.h"
#include "hardware/HardwareRecords.h"
#include "hardware/LinuxParallelPorts.h"

namespace TOVIKNS2
{
// get_enclosure_information: the chassis from the SMBIOS System Enclosure
// structures ("Manufacturer", "Serial Number" as stored, "Asset Tag Number"
// of the last, one type code per structure); empty texts where the tables
// have nothing.
HARDWARE_API enclosure_information get_enclosure_information();

// get_system_information: the SMBIOS System structure's maker, product,
// version and serial number (empty where missing), hwinfo's where SMBIOS
// has no serial number; description "Computer System".
HARDWARE_API computer_system_information get_system_information();

// gather_bios_info: one BIOS record per SMBIOS BIOS structure ("Vendor",
// "Version", "Date"); one default record when the tables have none.
HARDWARE_API bios_array_t gather_bios_info();

// get_memory_information: total and free physical memory and swap in
// kibibytes from "/proc/meminfo" (the host's memory on a VMware ESX
// console); false when a figure is missing, and, outputs unwritten, when
// the file cannot be read (logged at error level). LinuxSystemQueries.h.
[[nodiscard]] HARDWARE_API bool get_memory_information(base::UInt64& totalPhysical,
                                                       base::UInt64& freePhysical,
                                                       base::UInt64& totalSwap,
                                                       base::UInt64& freeSwap);

// The X server configuration is read by the providers themselves: these give
// empty arrays on Linux.
HARDWARE_API base::Array<pointing_device_information> get_all_pointing_devices();
HARDWARE_API base::Array<keyboard_information> get_all_keyboards();
HARDWARE_API base::Array<video_properties> get_all_monitors();
HARDWARE_API base::Array<video_properties> get_all_video_controllers();

// get_dhcp_server_map: interface name to the address of the DHCP server that
// granted its lease, from the DHCP client's lease files (DHCPServerMap.h);
// empty when there are none.
HARDWARE_API base::Map<base::String, base::String> get_dhcp_server_map();

// cleanup_pointing_device_information: corrects names, button counts and
// status from "/etc/sysconfig/mouse", or appends the mouse only it names;
// false, devices unchanged, without a usable file (LinuxPointingDevices.h).
HARDWARE_API bool cleanup_pointing_device_information(
    base::Array<pointing_device_information>& devices);

// get_all_processors: one record per logical processor of "/proc/cpuinfo";
// get_number_of_processors: their count (the host's on a VMware ESX
// console). LinuxProcessors.h.
HARDWARE_API base::Array<processor_information> get_all_processors();
HARDWARE_API base::UInt32 get_number_of_processors();

// get_pci_devices: the PCI functions from lspci, with their ranges for
// PCI_EXTENDED_INFORMATION (LinuxPCIDevices.h).
HARDWARE_API base::Array<pci_information> get_pci_devices(PCIExtensionFlag flag);

// get_all_modems: the modems that answer on the serial ports (LinuxModems.h).
HARDWARE_API base::Array<modem_information> get_all_modems();

// find_all_parallel_ports / get_parallel_port_capabilities: the ports under
// "/proc/sys/dev/parport" and a port's modes (LinuxParallelPorts.h).
HARDWARE_API base::StringArray find_all_parallel_ports();
HARDWARE_API parallel_port_capabilities get_parallel_port_capabilities(const base::String& port);

// Storage (StorageMounts.h, DiskPartitions.h, DeviceProbes.h,
// StorageControllers.h, StorageDeviceScans.h say what each finds).
// get_boot_device: the GRUB boot device, "(hd0,0)"; empty when none is found.
HARDWARE_API base::String get_boot_device();
// get_all_ide_controllers: the active, then the inactive IDE channels.
HARDWARE_API base::Array<DiskControllerInfo> get_all_ide_controllers();
// get_all_scsi_controllers: the SCSI host adapters, named from the PCI list.
HARDWARE_API base::Array<DiskControllerInfo> get_all_scsi_controllers();
// get_all_partitions: one record per partition the kernel lists.
HARDWARE_API base::Array<disk_partition_information> get_all_partitions();
// get_all_logical_disks: one record per mounted filesystem.
HARDWARE_API base::Array<logical_disk_information> get_all_logical_disks();
// get_cd_volume_name: the volume name of the medium; empty when none.
HARDWARE_API base::String get_cd_volume_name(const base::String& device);
// get_scsi_address: false, outputs untouched, when the node does not answer.
[[nodiscard]] HARDWARE_API bool get_scsi_address(const base::String& deviceFile, base::UInt32& bus,
                                                 base::UInt16& port, base::UInt16& targetId,
                                                 base::UInt16& logicalUnit);
// find_scsi_disks / find_ide_disks / find_all_tape_drives: the devices found.
HARDWARE_API base::Array<disk_information> find_scsi_disks();
HARDWARE_API base::Array<disk_information> find_ide_disks();
HARDWARE_API base::Array<disk_information> find_all_tape_drives();
// find_block_disks: the disks of /sys/block the two scans above do not list
// (virtio, NVMe, Xen, MMC; SCSI disks where /proc/scsi/scsi is missing).
HARDWARE_API base::Array<disk_information> find_block_disks();
// block_node_of: the block node of a SCSI generic node ("/dev/sg1" gives
// "/dev/sr0"); other nodes as given.
HARDWARE_API base::String block_node_of(const base::String& deviceFile);
// get_cdrom_flags: true, flags set, when the device answers as a CD-ROM drive.
[[nodiscard]] HARDWARE_API bool get_cdrom_flags(const base::String& device, unsigned int& flags);
// mounted: true, mountPoint set, when the device is mounted.
[[nodiscard]] HARDWARE_API bool mounted(const base::String& device, base::String& mountPoint);
// complete_size_information: size, partitions and geometry of the drive;
// false when its device file is empty, fdisk cannot run or lists nothing.
[[nodiscard]] HARDWARE_API bool complete_size_information(DiskDriveData& drive);
}  // namespace TOVIKNS2
