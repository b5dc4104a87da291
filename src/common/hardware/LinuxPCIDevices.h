// LinuxPCIDevices.h - the PCI functions of the computer from lspci, with
// their I/O port and memory ranges on request.
//
//   base::Array<TOVIKNS2::pci_information> all =
//       TOVIKNS2::Platform::get_pci_devices(TOVIKNS2::PCI_EXTENDED_INFORMATION);
//   for (const auto& f : all) { ... f.address, f.device_name, f.memory_ranges ... }
//
// get_pci_devices finds "lspci" on "/sbin:/usr/sbin:/bin" (through the host
// root), runs "<path> -mb" as root with the minimal environment and a 60 s
// limit, and makes one record per non-empty output line, in output order
// (parse_pci_listing). With PCI_EXTENDED_INFORMATION (any other value counts
// as basic) it also runs "<path> -v" and adds the ranges of each function's
// block (pci_functions::extend_pci_information). A run that started is read
// whatever its exit status; one that could not start reads nothing. Each
// listing is run once for the queries of a pass (PassCache.h) and shared.
//
// Line format of "-mb": the slot ("00:1f.3"; one or two hex digits for bus
// and device, anchored at the line start; a domain before it is kept,
// "0001:00:02.0", except domain 0, which gives the short form), then quoted class, vendor and
// device names, options such as "-r04" (revision) and "-p00", then the quoted subsystem vendor and
// subsystem names. Fields that are missing stay empty; texts are not trimmed.
// The revision is the text after a "-r" option that starts a word between
// the device name and the next quote, up to the next blank (none: empty).
//
// Ranges (extend_pci_information): a header line holds a slot
// ("00:19.0", found anywhere in the line, two hex digits each, with its
// domain as above); its block
// runs to the next header line. A record receives the block whose slot
// equals its address exactly (the first such record only). In the block,
// "ports at <hex>" (case ignored) gives an I/O port range, else
// "Memory at <hex>" a memory range; "[size=<n><unit>]" with unit K, M or G
// (optionally followed by B, any case) gives the length, none a range of one
// address. Start, length and end are 64-bit; a length that would pass the
// top of the address space ends the range there, a line of size 0 adds
// nothing.
//
// Logging: "tovik.common", prefix "PCI scan: ", debug level.
// Errors: nothing throws for bad or missing output (std::bad_alloc aside);
// the callers see only what the arrays hold.
// Thread-safety: no shared state; any thread, at the same time.
#pragma once

#include "base/Array.h"
#include "base/String.h"
#include "hardware/Export.h"
#include "hardware/HardwareRecords.h"

namespace TOVIKNS2
{
namespace Platform
{
HARDWARE_API base::Array<pci_information> get_pci_devices(PCIExtensionFlag flag);
// Runs one listing get_pci_devices reads (into the pass's cache) without
// reading it: "-mb" for PCI_BASIC_INFORMATION, "-v" for
// PCI_EXTENDED_INFORMATION. Started early, it is ready when asked for.
HARDWARE_API void read_pci_listing(PCIExtensionFlag flag);

// pci_names_of_sysfs_device: the names of the PCI function that is the sysfs
// device at devicePath ("/sys/class/net/eth0/device", "/sys/block/vda/device",
// through the root seam) or one of its parents (a virtio device's PCI
// function, an NVMe controller's): the vendor's name, the chip's maker as
// lspci names the function (else the subsystem vendor's), and the device's
// name from the PCI id table (PCIDatabase.h).
// False, outputs untouched, when no PCI function is found or the table names
// neither, and for a device behind a USB bus (a USB network adapter or
// disk): the PCI function above it is the USB host controller.
[[nodiscard]] HARDWARE_API bool pci_names_of_sysfs_device(const base::String& devicePath,
                                                          base::String& manufacturer,
                                                          base::String& model);

// parse_pci_listing: the records of the lines of "lspci -mb" (empty lines
// skipped).
HARDWARE_API base::Array<pci_information> parse_pci_listing(const base::StringArray& lines);

namespace pci_functions
{
// extend_pci_information: appends the ranges of the verbose listing's lines
// to the records; true when at least one range was added.
[[nodiscard]] HARDWARE_API bool extend_pci_information(base::Array<pci_information>& devices,
                                                       const base::StringArray& lines);
}  // namespace pci_functions
}  // namespace Platform
}  // namespace TOVIKNS2
