// HardwareRecords.h - the value records that describe the computer's hardware.
//
//   TOVIKNS2::pci_information pci;
//   pci.address = "00:1f.2";
//   base::UInt32 bus = 0, device = 0, function = 0;
//   if (pci.extract_address(bus, device, function)) { ... 0, 31, 2 ... }
//
// One record type per kind of device. The Linux detection code fills them,
// the public hardware functions (PublicHardware.h) return them, the hardware
// providers publish their fields. This header is the one definition of these
// types: fields, types and initial values.
//
// Every record is a plain structure with public fields. Default construction
// gives the initial values noted beside the fields (texts and arrays empty,
// numbers 0 and flags false unless noted). Records marked "no defaults of its
// own" initialise their numbers to 0 here too, so that no field is ever read
// uninitialised; the function that produces one sets every value it returns.
// Copies share nothing but array storage under copy-on-write (Array.h): a
// change to an array of a copy leaves the original unchanged.
//
// Thread-safety: plain values; one record needs locking only when one thread
// changes it. Errors: extract_address returns false and logs; nothing throws
// but std::bad_alloc.
#pragma once

#include "base/Array.h"
#include "base/String.h"
#include "base/Types.h"
#include "hardware/Export.h"
#include "wbem/CIMDateTime.h"

namespace TOVIKNS2
{
// One processor of the system's processor list.
struct HARDWARE_API processor_information
{
    base::UInt32 current_clock_speed = 0;  // MHz; "CurrentClockSpeed"
    base::String device_id;                // "cpu%02d" on Linux; "DeviceID"
    base::UInt16 family = 0;               // CIM processor family code; "Family"
    base::String manufacturer;             // maker's display name; "Manufacturer"
    base::UInt32 max_clock_speed = 0;      // MHz; "MaxClockSpeed"
    base::String name;                     // "Name" and "Description"
    base::String processor_id;             // "ProcessorID" (null when empty)
    base::UInt16 processor_type = 0;       // 3 central processor; "ProcessorType" (null when 0)
    base::UInt16 revision = 0;             // the stepping; "Revision"
    base::String status;                   // "Status"
    base::String version;                  // "model %d, stepping %d"; "Version"
    base::String vendor_id;                // CPUID vendor text; not published
    base::UInt16 cpu_family = 0;           // CPUID family; not published
    base::UInt16 cpu_model = 0;            // CPUID model; not published
    base::UInt16 address_width = 0;        // bits of the running system's addresses; 0 unknown
};

// One device found by the disk, CD-ROM and tape scans (the raw scan result).
struct HARDWARE_API disk_information
{
    base::String device_id;      // empty from the Linux scans
    base::String device_file;    // "/dev/..." node
    base::String name_suffix;    // appended after a blank to the drive's name
    base::String manufacturer;   // SCSI "Vendor:"; empty for IDE
    base::String model;          // SCSI "Model:", IDE model, tape type name
    base::String revision;       // SCSI "Rev:"; empty for IDE
    base::String serial_number;  // empty from the Linux scans
    bool removable = false;
    base::UInt32 power_state = 0;  // 0 unknown, 1 active, 2 standby
    base::UInt32 access_type = 0;  // 1 random, 2 sequential, 0 otherwise
    base::UInt32 device_type = 0;  // 0 unknown, 1 CD-ROM, 2 tape, 3 fixed disk, 4 processor
    base::String description;
    base::UInt32 partitions = 0;
    base::UInt64 size = 0;  // bytes
};

// One disk or CD-ROM drive as the disk-drive and CD-ROM providers publish it.
// When complete_size_information cannot complete the size it sets size,
// partitions, bytes_per_sector, sectors_per_track, total_cylinders and
// total_heads to 0.
struct HARDWARE_API DiskDriveData
{
    base::UInt16 availability = 0;  // "Availability", published when not 0
    base::String description;
    base::String device_id;
    base::UInt32 index = 0;
    base::String interface_type;  // "SCSI", ...
    base::String manufacturer;
    base::String media_type;  // "Fixed Disk Drive", "Removable media", "CD-ROM"
    base::String model;
    base::String name;
    base::UInt32 partitions = 0;
    base::String pnp_device_id;  // published when not empty
    base::UInt32 scsi_bus = 0;
    base::UInt16 scsi_logical_unit = 0;
    base::UInt16 scsi_port = 0;
    base::UInt16 scsi_target_id = 0;
    base::UInt64 size = 0;
    base::String volume_name;
    base::UInt64 bytes_per_sector = 0;
    base::UInt64 sectors_per_track = 0;
    base::UInt64 total_cylinders = 0;
    base::UInt64 total_heads = 0;
    bool has_scsi_address = false;  // the four SCSI fields hold a valid address
    base::String device_file;
    base::String drive;  // mount point of the medium; "Drive"
};

// One IDE or SCSI controller (no defaults of its own).
struct HARDWARE_API DiskControllerInfo
{
    base::UInt32 availability = 0;  // published as the UInt16 "Availability"
    base::String description;
    base::String device_id;
    base::String driver_name;
    base::String hardware_version;
    base::UInt32 index = 0;
    base::String manufacturer;
    base::String name;
    base::String status;  // "Stopped" for an inactive IDE controller
};

// The system BIOS.
struct HARDWARE_API bios_information
{
    base::String name = "System BIOS";
    base::String version = "unknown";
    base::UInt16 target_operating_system = 36;  // Linux
    base::UInt16 software_element_state = 3;    // running
    base::String software_element_id = "Default System BIOS";
    base::String build_number;
    base::String description;
    base::String manufacturer = "unknown";
    base::String release_date;  // as SMBIOS gives it; not published
    base::String serial_number = "unknown";
    base::String smbios_bios_version = "unknown";
};
using bios_array_t = base::Array<bios_information>;

// One mounted filesystem.
struct HARDWARE_API logical_disk_information
{
    // The CIM drive type codes the system sets.
    enum DriveTypes
    {
        UNKNOWN_DRIVE = 0,
        LOCAL_DISK = 3,
        NETWORK_DRIVE = 4,
        COMPACT_DISC = 5,
        RAM_DISK = 6
    };

    base::String mount_point;  // "DeviceID" when not empty
    base::String device;       // the device id when mount_point is empty
    DriveTypes drive_type = UNKNOWN_DRIVE;
    base::UInt16 availability = 2;
    base::UInt64 block_size = 1;
    base::UInt64 number_of_blocks = 0;
    base::UInt64 free_space = 0;  // bytes
    base::UInt64 size = 0;        // bytes
    bool compressed = false;
    base::String description;
    base::String file_system;
    base::String name;  // "<mount point> (<type text>)"
    base::String volume_name;
    base::String volume_serial_number;
    base::UInt64 used_space = 0;  // bytes in use (df's "Used": reserved blocks not counted)
};

// One disk partition (no defaults of its own; the partition scan starts each
// record with access 0, both flags false and size -1).
struct HARDWARE_API disk_partition_information
{
    base::String device_id;
    base::UInt32 access = 0;  // 0 unknown, 1 read-only, 3 read and write
    bool bootable = false;
    base::String description;
    base::String name;
    bool primary_partition = false;
    base::Int64 size = -1;  // bytes; negative when unknown ("Size" not published)
    base::String type;
};

// What get_pci_devices gathers: the machine-readable listing only, or the
// I/O port and memory ranges of the verbose listing as well.
enum PCIExtensionFlag
{
    PCI_BASIC_INFORMATION = 0,
    PCI_EXTENDED_INFORMATION = 1
};

// One PCI function as the PCI listing reports it.
struct HARDWARE_API pci_information
{
    // One resource range, both ends inclusive. 64-bit: memory windows above
    // 4 GiB are common ("Memory at 4000000000 (64-bit, ...)").
    struct range
    {
        base::UInt64 start = 0;
        base::UInt64 end = 0;
        bool operator==(const range&) const = default;
    };

    base::String address;  // bus:device.function in hex, "00:1f.2"
    base::String device_class;
    base::String manufacturer;
    base::String device_name;
    base::String subsystem_manufacturer;
    base::String subsystem_name;
    base::String revision;
    base::Array<range> io_ranges;
    base::Array<range> memory_ranges;

    bool operator==(const pci_information&) const = default;

    // extract_address: true with bus, device and function converted from the
    // hexadecimal parts of address ("0a:00.0" gives 10, 0, 0). False when the
    // address is empty, has no ":" or no "." after it: all three outputs
    // unchanged. A part that is not hexadecimal ends the conversion there:
    // the parts before it are stored, the rest unchanged. Logs to
    // "tovik.common" at debug level; never throws.
    [[nodiscard]] bool extract_address(base::UInt32& bus, base::UInt32& device,
                                       base::UInt32& function) const;
};

// One modem found on a serial port.
struct HARDWARE_API modem_information
{
    base::UInt16 answer_mode = 1;  // 3 no auto-answer, 5 auto-answer
    base::String name;
    base::String model;
    base::String device_id;
    base::String reserved;  // nothing fills or reads it
    base::String device_type = "Unknown";
    base::UInt32 index = 0;
    base::UInt32 max_baud_rate_to_phone = 0;
    base::UInt32 max_baud_rate_to_serial_port = 0;
    base::Array<base::UInt8> properties;
    base::String status = "Unknown";  // the modem scan sets "OK"
    base::String string_format = "ASCII string format";
    base::String voice_switch_feature;
};

// The system chassis (no defaults of its own).
struct HARDWARE_API enclosure_information
{
    base::String manufacturer;      // SMBIOS "Manufacturer"
    base::String model;             // empty on Linux
    base::String serial_number;     // SMBIOS "Serial Number"
    base::String smbios_asset_tag;  // SMBIOS "Asset Tag Number"
    base::String reserved;          // nothing fills or reads it
    base::Array<base::UInt16> chassis_types;
};

// The computer system as the firmware describes it (the system query builds
// it with description "Computer System").
struct HARDWARE_API computer_system_information
{
    base::String manufacturer;
    base::String model;
    base::String description;
    base::String serial_number;
};

// One keyboard from the X server configuration.
struct HARDWARE_API keyboard_information
{
    base::String description;
    base::String device_id;  // the identifier, or "Keyboard%1"
    base::String layout;     // "XkbLayout"
    base::String name;
    base::String model;  // "XkbModel"; not published
};

// One pointing device from the X server configuration.
struct HARDWARE_API pointing_device_information
{
    base::String device_id;
    base::String hardware_type;  // "PS/2", "USB", ...
    base::String name;           // "Name" and "Description"
    base::UInt8 number_of_buttons = 0;
    base::String status;
    base::String device_file;
    base::String protocol;
};

// One video controller (first group) or one monitor (second group).
struct HARDWARE_API video_properties
{
    base::String device_id;
    base::String description;
    base::String name;
    base::String adapter_compatibility;
    base::String adapter_dac_type;
    base::UInt32 adapter_ram = 0;
    base::UInt32 current_bits_per_pixel = 0;
    base::UInt32 current_horizontal_resolution = 0;
    base::UInt32 current_vertical_resolution = 0;
    base::UInt32 current_number_of_rows = 0;
    base::UInt32 current_number_of_columns = 0;
    base::UInt32 current_refresh_rate = 0;
    base::UInt16 current_scan_mode = 2;  // unknown
    wbem::CIMDateTime driver_date;
    base::String driver_version;
    base::String installed_display_drivers;
    base::UInt16 number_of_color_planes = 0;
    base::UInt32 standard_version = 0;
    base::UInt16 video_mode = 0;
    base::String video_mode_description;
    base::String video_processor;

    base::UInt32 pixels_per_x_logical_inch = 0;
    base::UInt32 pixels_per_y_logical_inch = 0;
    base::UInt32 screen_width = 0;
    base::UInt32 screen_height = 0;
    base::String monitor_manufacturer;
    base::String monitor_type;
    base::String monitor_name;
    base::String monitor_description;
    base::String monitor_device_id;
    base::UInt32 display_type = 0;  // published as the UInt16 "DisplayType"
};

// One entry of the kernel's I/O port table (used inside the library).
struct HARDWARE_API ioport_device
{
    // One port range, both ends inclusive.
    struct ioport_range
    {
        base::UInt32 begin = 0;
        base::UInt32 end = 0;
        bool operator==(const ioport_range&) const = default;
    };

    base::String name;
    base::String parent_name;  // empty for a top-level entry
    base::Array<ioport_range> ranges;
    base::StringArray nested_devices;
};
}  // namespace TOVIKNS2
