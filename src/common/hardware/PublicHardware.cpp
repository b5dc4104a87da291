// PublicHardware.cpp - the public queries, each handed to the platform side.
#include "hardware/PublicHardware.h"

#include "hardware/DHCPServerMap.h"
#include "hardware/DeviceProbes.h"
#include "hardware/DiskPartitions.h"
#include "hardware/LinuxModems.h"
#include "hardware/LinuxPCIDevices.h"
#include "hardware/LinuxParallelPorts.h"
#include "hardware/LinuxPointingDevices.h"
#include "hardware/LinuxProcessors.h"
#include "hardware/LinuxSystemQueries.h"
#include "hardware/StorageControllers.h"
#include "hardware/StorageDeviceScans.h"
#include "hardware/StorageMounts.h"

namespace TOVIKNS2
{
// Forwards each public hardware query to the function of the same name in the nested Platform
// namespace and returns what it gives. Records, arrays and texts come back by value; other results
// are written through the caller's references, with a bool beside them. No function here calls
// another or keeps state. The Platform:: qualifier is essential: without it a call would find the
// wrapper itself and recurse without end.
enclosure_information get_enclosure_information() { return Platform::get_enclosure_information(); }
computer_system_information get_system_information() { return Platform::get_system_information(); }
bios_array_t gather_bios_info() { return Platform::gather_bios_info(); }
// The four outputs share one type and are told apart by position alone: swapping two of them, here
// or at a call, still compiles.
bool get_memory_information(base::UInt64& totalPhysical, base::UInt64& freePhysical,
                            base::UInt64& totalSwap, base::UInt64& freeSwap)
{
    return Platform::get_memory_information(totalPhysical, freePhysical, totalSwap, freeSwap);
}
base::Array<pointing_device_information> get_all_pointing_devices()
{
    return Platform::get_all_pointing_devices();
}
base::Array<keyboard_information> get_all_keyboards() { return Platform::get_all_keyboards(); }
base::Array<video_properties> get_all_monitors() { return Platform::get_all_monitors(); }
base::Array<video_properties> get_all_video_controllers()
{
    return Platform::get_all_video_controllers();
}
// The caller's own array is edited in place; the bool tells whether it was changed from a usable
// file.
bool cleanup_pointing_device_information(base::Array<pointing_device_information>& devices)
{
    return Platform::cleanup_pointing_device_information(devices);
}
base::Array<processor_information> get_all_processors() { return Platform::get_all_processors(); }
base::UInt32 get_number_of_processors() { return Platform::get_number_of_processors(); }
// The flag is passed on untested. PassListings.cpp uses its values, such as PCI_BASIC_INFORMATION,
// to read the same kind of listing early.
base::Array<pci_information> get_pci_devices(PCIExtensionFlag flag)
{
    return Platform::get_pci_devices(flag);
}
base::Array<modem_information> get_all_modems() { return Platform::get_all_modems(); }
base::StringArray find_all_parallel_ports() { return Platform::find_all_parallel_ports(); }
parallel_port_capabilities get_parallel_port_capabilities(const base::String& port)
{
    return Platform::get_parallel_port_capabilities(port);
}
base::String get_boot_device() { return Platform::get_boot_device(); }
base::Array<DiskControllerInfo> get_all_ide_controllers()
{
    return Platform::get_all_ide_controllers();
}
base::Array<DiskControllerInfo> get_all_scsi_controllers()
{
    return Platform::get_all_scsi_controllers();
}
base::Array<disk_partition_information> get_all_partitions()
{
    return Platform::get_all_partitions();
}
base::Array<logical_disk_information> get_all_logical_disks()
{
    return Platform::get_all_logical_disks();
}
base::String get_cd_volume_name(const base::String& device)
{
    return Platform::get_cd_volume_name(device);
}
// bus is 32 bits wide and the other three are 16, and a reference does not convert, so callers
// need variables of exactly these types. port, targetId and logicalUnit can still be swapped
// unnoticed.
bool get_scsi_address(const base::String& deviceFile, base::UInt32& bus, base::UInt16& port,
                      base::UInt16& targetId, base::UInt16& logicalUnit)
{
    return Platform::get_scsi_address(deviceFile, bus, port, targetId, logicalUnit);
}
base::Array<disk_information> find_scsi_disks() { return Platform::find_scsi_disks(); }
base::Array<disk_information> find_ide_disks() { return Platform::find_ide_disks(); }
base::Array<disk_information> find_all_tape_drives() { return Platform::find_all_tape_drives(); }
// PassListings.cpp calls the Platform function directly, so anything added to this wrapper would
// not reach the early fdisk listings.
base::Array<disk_information> find_block_disks() { return Platform::find_block_disks(); }
base::String block_node_of(const base::String& deviceFile)
{
    return Platform::block_node_of(deviceFile);
}
bool get_cdrom_flags(const base::String& device, unsigned int& flags)
{
    return Platform::get_cdrom_flags(device, flags);
}
// mountPoint has a meaning only when the result is true, so the bool must be passed on with it.
bool mounted(const base::String& device, base::String& mountPoint)
{
    return Platform::mounted(device, mountPoint);
}
// drive is input and output at once: its device file must be set before the call, which fills in
// the sizes.
bool complete_size_information(DiskDriveData& drive)
{
    return Platform::complete_size_information(drive);
}
// Keys and values are texts and pass through unparsed; a caller that needs a numeric address
// converts it itself.
base::Map<base::String, base::String> get_dhcp_server_map()
{
    return Platform::get_dhcp_server_map();
}
}  // namespace TOVIKNS2
