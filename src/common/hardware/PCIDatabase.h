// PCIDatabase.h - names of PCI vendors, devices and class codes.
//
//   TOVIKNS2::PCIDatabase::findVendor(0x8086);             // "Intel Corporation"
//   TOVIKNS2::PCIDatabase::findDevice(0x8086, 0x100e);     // "82540EM Gigabit Ethernet Controller"
//   TOVIKNS2::PCIDatabase::findDeviceClass(0x02, 0x00, 0x00);  // "Ethernet Network Controller"
//
// Vendors and devices come from the system's PCI id list ("pci.ids", read
// through the root seam from "/usr/share/misc/pci.ids", else
// "/usr/share/hwdata/pci.ids"), loaded once per process on the first lookup
// of its kind and searched by binary search. That list gives one name per
// vendor and per device: it is the full name and the description; the short
// name and the chip stay empty. parsePciIds is the pure parser (vendor lines
// "vvvv  name", device lines "\tdddd  name"; the class section and every
// other line are skipped). The class code table is built in.
//
// findVendor (long form): true with both names when the vendor is listed;
// false, outputs untouched, otherwise. The short form gives the full name,
// else the short name, else the empty text.
// findDevice (long form): the same for (vendor, device). The short form
// gives "<description> (<chip>)", or whichever of the two is not empty.
// findDeviceClass: "<subclass> <interface> <class>" or "<subclass> <class>"
// when the interface has no name, trimmed; a subclass not listed leaves
// only the class; a base class not listed gives the empty text.
//
// Logging: "tovik.common.pci" at debug2, prefix "PCIDatabase: ". Errors: a
// list that cannot be read counts as empty (logged); nothing throws but
// std::bad_alloc. Thread-safety: any thread; each table is built once.
#pragma once

#include <vector>

#include "base/String.h"
#include "base/Types.h"
#include "hardware/Export.h"

namespace TOVIKNS2
{
namespace PCIDatabase
{
[[nodiscard]] HARDWARE_API bool findVendor(base::UInt16 vendor, base::String& shortName,
                                           base::String& fullName);
HARDWARE_API base::String findVendor(base::UInt16 vendor);
[[nodiscard]] HARDWARE_API bool findDevice(base::UInt16 vendor, base::UInt16 device,
                                           base::String& chip, base::String& description);
HARDWARE_API base::String findDevice(base::UInt16 vendor, base::UInt16 device);
HARDWARE_API base::String findDeviceClass(base::UInt8 baseClass, base::UInt8 subclass,
                                          base::UInt8 interface);

// One vendor or device of the list: vendor id, device id (0 for a vendor),
// short name or chip, full name or description.
struct PciRow
{
    base::UInt16 vendor = 0;
    base::UInt16 device = 0;
    base::String shortText;
    base::String text;
    bool operator==(const PciRow&) const = default;
};

// parsePciIds: the vendors and the devices of a pci.ids text, each sorted by
// key (equal keys in file order).
HARDWARE_API void parsePciIds(const base::String& text, std::vector<PciRow>& vendors,
                              std::vector<PciRow>& devices);
}  // namespace PCIDatabase
}  // namespace TOVIKNS2
