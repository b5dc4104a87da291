// SysfsPCIFunctions.h - the PCI functions of the kernel's device tree with
// their resource ranges, for the network interface's adapter names.
//
//   base::Array<TOVIKNS2::pci_information> all = TOVIKNS2::Platform::sysfsPCIFunctionsWithRanges();
//
// Reads "/sys/bus/pci/devices" through the root seam: one record per entry,
// in ascending address order, with address (the entry's name without the
// "0000:" domain), manufacturer and device_name (PCIDatabase.h from "vendor"
// and "device"), subsystem_manufacturer (from "subsystem_vendor") and the
// I/O and memory ranges of "resource" (flags 0x100 and 0x200; empty slots and
// ranges that do not fit the record's range type left out). An unreadable
// tree gives an empty array; an entry whose ids cannot be read keeps empty
// names. Nothing is thrown but std::bad_alloc; any thread.
//
// This stands in for the PCI device list with resources until that list is
// built; it is to be replaced by it, not kept beside it.
#pragma once

#include "base/Array.h"
#include "hardware/HardwareRecords.h"

namespace TOVIKNS2
{
namespace Platform
{
base::Array<pci_information> sysfsPCIFunctionsWithRanges();
}  // namespace Platform
}  // namespace TOVIKNS2
