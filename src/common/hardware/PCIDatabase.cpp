// PCIDatabase.cpp - PCI names from the system's id list, and class codes.
#include "hardware/PCIDatabase.h"

#include <algorithm>
#include <exception>
#include <tuple>

#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/Logger.h"

namespace TOVIKNS2
{
namespace PCIDatabase
{
namespace
{
const base::Logger& pciLogger()
{
    static const base::Logger logger("tovik.common.pci");
    return logger;
}

// The lookup lists, each sorted by keyLess when parsePciIds returns. Vendor rows carry device 0,
// so one row type and one ordering serve both lists.
struct Tables
{
    std::vector<PciRow> vendors;
    std::vector<PciRow> devices;
};

const Tables& tables()
{
    // Filled on the first lookup and constant afterwards, so the references that findVendor and
    // findDevice take to its vectors stay valid.
    static const Tables loaded = []
    {
        Tables t;
        // The order is a preference: the first path that can be read and parsed ends the loop,
        // even if it yields no rows. The lists of the two paths are never merged.
        for (const char* path : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"})
        {
            try
            {
                parsePciIds(base::FileSystem::getFileContents(base::fixedPath(path)), t.vendors,
                            t.devices);
                return t;
            }
            catch (const std::exception& e)
            {
                // The exception stops here so that the loop can go on to the next path.
                BASE_LOG_DEBUG2(pciLogger(),
                                base::Format("PCIDatabase: cannot read %1: %2", path, e.what()));
            }
        }
        // Reached only when both paths threw. The result is kept for the life of the process, so a
        // list installed later is not picked up.
        return t;
    }();
    return loaded;
}

// Orders rows by vendor and then by device, so 0x1000/0xFFFF comes before 0x1001/0x0000. The texts
// are left out, which makes rows with the same ids equal and lets a search key have empty texts.
bool keyLess(const PciRow& a, const PciRow& b)
{
    return std::tie(a.vendor, a.device) < std::tie(b.vendor, b.device);
}

// hex4: the four hex digits at the start of line, or -1.
int hex4(std::string_view line)
{
    if (line.size() < 4) return -1;
    int v = 0;
    for (std::size_t i = 0; i < 4; ++i)
    {
        const char c = line[i];
        // Stays -1 unless one of the three ranges below matches, so a single character that is not
        // a hex digit rejects the whole id.
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return -1;
        // "8086" runs through 8, 128 and 2056 to 32902, which is 0x8086. Four digits reach at most
        // 0xFFFF, so the casts to UInt16 in parsePciIds lose nothing.
        v = v * 16 + d;
    }
    return v;
}

// One combination of the three class codes with the words for each level. An empty interfaceText
// makes findDeviceClass leave that part out of the name.
struct ClassRow
{
    base::UInt8 base;
    base::UInt8 sub;
    base::UInt8 interface;
    const char* classText;
    const char* subText;
    const char* interfaceText;
};

// Rows of one base class must stand together, and within them the rows of one subclass, because
// findDeviceClass stops walking as soon as the code it follows changes. Put a new row inside its
// group, not at the end.
constexpr ClassRow CLASSES[] = {
    {0x00, 0x00, 0x00, "Pre-2.0 PCI Specification Device", "Non-VGA", ""},
    {0x00, 0x01, 0x00, "Pre-2.0 PCI Specification Device", "VGA Compatible", ""},
    {0x01, 0x00, 0x00, "Mass Storage Controller", "SCSI", ""},
    {0x01, 0x01, 0x00, "Mass Storage Controller", "IDE", ""},
    {0x01, 0x02, 0x00, "Mass Storage Controller", "Floppy", ""},
    {0x01, 0x03, 0x00, "Mass Storage Controller", "IPI", ""},
    {0x01, 0x04, 0x00, "Mass Storage Controller", "RAID", ""},
    {0x01, 0x80, 0x00, "Mass Storage Controller", "Other", ""},
    {0x02, 0x00, 0x00, "Network Controller", "Ethernet", ""},
    {0x02, 0x01, 0x00, "Network Controller", "Token Ring", ""},
    {0x02, 0x02, 0x00, "Network Controller", "FDDI", ""},
    {0x02, 0x03, 0x00, "Network Controller", "ATM", ""},
    {0x02, 0x80, 0x00, "Network Controller", "Other", ""},
    {0x03, 0x00, 0x00, "Display Controller", "PC Compatible", "VGA"},
    {0x03, 0x00, 0x01, "Display Controller", "PC Compatible", "8514"},
    {0x03, 0x01, 0x00, "Display Controller", "XGA", ""},
    {0x03, 0x80, 0x00, "Display Controller", "Other", ""},
    {0x04, 0x00, 0x00, "Multimedia Device", "Video", ""},
    {0x04, 0x01, 0x00, "Multimedia Device", "Audio", ""},
    {0x04, 0x80, 0x00, "Multimedia Device", "Other", ""},
    {0x05, 0x00, 0x00, "Memory Controller", "RAM", ""},
    {0x05, 0x01, 0x00, "Memory Controller", "Flash", ""},
    {0x05, 0x80, 0x00, "Memory Controller", "Other", ""},
    {0x06, 0x00, 0x00, "Bridge Device", "Host/PCI", ""},
    {0x06, 0x01, 0x00, "Bridge Device", "PCI/ISA", ""},
    {0x06, 0x02, 0x00, "Bridge Device", "PCI/EISA", ""},
    {0x06, 0x03, 0x00, "Bridge Device", "PCI/Micro Channel", ""},
    {0x06, 0x04, 0x00, "Bridge Device", "PCI/PCI", ""},
    {0x06, 0x05, 0x00, "Bridge Device", "PCI/PCMCIA", ""},
    {0x06, 0x06, 0x00, "Bridge Device", "PCI/NuBus", ""},
    {0x06, 0x07, 0x00, "Bridge Device", "PCI/CardBus", ""},
    {0x06, 0x80, 0x00, "Bridge Device", "Other", ""},
    {0x07, 0x00, 0x00, "Simple Communications Controller", "Serial", "Generic XT Compatible"},
    {0x07, 0x00, 0x01, "Simple Communications Controller", "Serial", "16450 Compatible"},
    {0x07, 0x00, 0x02, "Simple Communications Controller", "Serial", "16550 Compatible"},
    {0x07, 0x01, 0x00, "Simple Communications Controller", "Parallel", "Standard"},
    {0x07, 0x01, 0x00, "Simple Communications Controller", "Parallel", "Bidirectional"},
    {0x07, 0x01, 0x01, "Simple Communications Controller", "Parallel", "ECP 1.X Compliant"},
    {0x07, 0x80, 0x02, "Simple Communications Controller", "Other", ""},
    {0x08, 0x00, 0x00, "Base Systems Peripheral", "PIC (Programmable Interrupt Controller)",
     "Generic 8259"},
    {0x08, 0x00, 0x01, "Base Systems Peripheral", "PIC (Programmable Interrupt Controller)", "ISA"},
    {0x08, 0x00, 0x02, "Base Systems Peripheral", "PIC (Programmable Interrupt Controller)", "PCI"},
    {0x08, 0x01, 0x00, "Base Systems Peripheral", "DMA (Direct Memory Access)", "Generic 8259"},
    {0x08, 0x01, 0x01, "Base Systems Peripheral", "DMA (Direct Memory Access)", "ISA"},
    {0x08, 0x01, 0x02, "Base Systems Peripheral", "DMA (Direct Memory Access)", "EISA"},
    {0x08, 0x02, 0x00, "Base Systems Peripheral", "System Timer", "Generic 8259"},
    {0x08, 0x02, 0x01, "Base Systems Peripheral", "System Timer", "ISA"},
    {0x08, 0x02, 0x02, "Base Systems Peripheral", "System Timer", "EISA"},
    {0x08, 0x03, 0x00, "Base Systems Peripheral", "RTC (Real Time Clock)", "Generic"},
    {0x08, 0x03, 0x01, "Base Systems Peripheral", "RTC (Real Time Clock)", "ISA"},
    {0x08, 0x80, 0x00, "Base Systems Peripheral", "Other", ""},
    {0x09, 0x00, 0x00, "Input Device", "Keyboard", ""},
    {0x09, 0x01, 0x00, "Input Device", "Digitizer (Pen)", ""},
    {0x09, 0x02, 0x00, "Input Device", "Mouse", ""},
    {0x09, 0x80, 0x00, "Input Device", "Other", ""},
    {0x0A, 0x00, 0x00, "Docking Station", "Generic", ""},
    {0x0A, 0x80, 0x00, "Docking Station", "Other", ""},
    {0x0B, 0x00, 0x00, "Processor", "i386", ""},
    {0x0B, 0x01, 0x00, "Processor", "i486", ""},
    {0x0B, 0x02, 0x00, "Processor", "Pentium", ""},
    {0x0B, 0x10, 0x00, "Processor", "Alpha", ""},
    {0x0B, 0x20, 0x00, "Processor", "Power PC", ""},
    {0x0B, 0x80, 0x00, "Processor", "Co-processor", ""},
    {0x0C, 0x00, 0x00, "Serial Bus Controller", "Firewire (IEEE 1394)", ""},
    {0x0C, 0x01, 0x00, "Serial Bus Controller", "ACCESS.bus", ""},
    {0x0C, 0x02, 0x00, "Serial Bus Controller", "SSA (Serial Storage Archetecture)", ""},
    {0x0C, 0x03, 0x00, "Serial Bus Controller", "USB (Universal Serial Bus)", ""},
    {0x0C, 0x04, 0x00, "Serial Bus Controller", "Fibre Channel", ""},
    {0xFF, 0x00, 0x00, "Unknown", "Device Does Not Fit In Class Codes", "UDF"},
};
}  // namespace

// Goes through the text once, remembering the vendor line last seen and giving its id to the
// device lines below it. Rows are appended to whatever the vectors already hold, and the whole
// vectors are sorted at the end.
void parsePciIds(const base::String& text, std::vector<PciRow>& vendors,
                 std::vector<PciRow>& devices)
{
    std::string_view rest = text.view();
    // The vendor in force, or -1 for none. Device lines met while it is -1 are dropped.
    int vendor = -1;
    while (!rest.empty())
    {
        const std::size_t eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        // A last line without a newline has already been taken whole, so rest becomes empty and
        // the loop ends.
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        // Done before the empty test so that a blank line ending in CR LF is skipped as well.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        const bool device = line[0] == '\t';
        // Skipped before the id is read, so the vendor stays in force for the device lines that
        // follow.
        if (device && line.size() > 1 && line[1] == '\t') continue;  // a subsystem
        const std::string_view body = device ? line.substr(1) : line;
        const int id = hex4(body);
        // A usable body is four hex digits, a space, one more character and then the name, as in
        // "1234  Name". The size test must come before body[4] is read and also keeps substr(6) in
        // range. A malformed device line is dropped alone and leaves the vendor as it is.
        if (id < 0 || body.size() < 6 || body[4] != ' ')
        {
            // The class section ("C 02  Network controller") and anything
            // else: no vendor for the device lines that follow.
            if (!device) vendor = -1;
            continue;
        }
        base::String name(body.substr(6));
        name.trim();
        if (!device)
        {
            vendor = id;
            // Device 0 matches the key that findVendor searches with. The short text stays empty
            // because only one name is taken from the line.
            vendors.push_back({static_cast<base::UInt16>(id), 0, base::String(), std::move(name)});
        }
        else if (vendor >= 0)
            devices.push_back({static_cast<base::UInt16>(vendor), static_cast<base::UInt16>(id),
                               base::String(), std::move(name)});
    }
    // The sort is stable, so of several rows with the same ids the one that came first stays
    // first, and it is the one lower_bound finds.
    std::stable_sort(vendors.begin(), vendors.end(), keyLess);
    std::stable_sort(devices.begin(), devices.end(), keyLess);
}

// Looks the vendor up by binary search. On a miss it returns false and leaves both outputs as the
// caller passed them.
bool findVendor(base::UInt16 vendor, base::String& shortName, base::String& fullName)
{
    BASE_LOG_DEBUG2(pciLogger(), base::Format("PCIDatabase: Looking up vendor id %<1:x!>", vendor));
    const std::vector<PciRow>& rows = tables().vendors;
    const PciRow key{vendor, 0, {}, {}};
    const auto found = std::lower_bound(rows.begin(), rows.end(), key, keyLess);
    // lower_bound gives the first row not below the key, which can be the end or a higher vendor.
    // The end test has to come before the row is read.
    if (found != rows.end() && found->vendor == vendor)
    {
        shortName = found->shortText;
        fullName = found->text;
        BASE_LOG_DEBUG2(
            pciLogger(),
            base::Format("PCIDatabase: Found vendor short name \"%1\" and full name \"%2\"",
                         shortName, fullName));
        return true;
    }
    BASE_LOG_DEBUG2(
        pciLogger(),
        base::Format("PCIDatabase: Failed to find vendor %<1:x!> in the PCI vendor table.",
                     vendor));
    return false;
}

base::String findVendor(base::UInt16 vendor)
{
    base::String shortName;
    base::String fullName;
    (void)findVendor(vendor, shortName, fullName);
    // The result of the search can be ignored because both names start empty and stay so on a
    // miss, which makes an unknown vendor an empty text.
    return fullName.empty() ? shortName : fullName;
}

// Needs both ids to match and, like findVendor, changes the outputs only when it returns true.
bool findDevice(base::UInt16 vendor, base::UInt16 device, base::String& chip,
                base::String& description)
{
    BASE_LOG_DEBUG2(
        pciLogger(),
        base::Format("PCIDatabase: Looking up vendor %<1:x!>, device %<2:x!>", vendor, device));
    const std::vector<PciRow>& rows = tables().devices;
    const PciRow key{vendor, device, {}, {}};
    const auto found = std::lower_bound(rows.begin(), rows.end(), key, keyLess);
    // With devices 0x0003 and 0x0008 listed for a vendor, a search for 0x0005 lands on 0x0008, so
    // the device must be compared as well as the vendor.
    if (found != rows.end() && found->vendor == vendor && found->device == device)
    {
        chip = found->shortText;
        description = found->text;
        BASE_LOG_DEBUG2(pciLogger(),
                        base::Format("PCIDatabase: Found chip \"%1\" and description \"%2\"", chip,
                                     description));
        return true;
    }
    BASE_LOG_DEBUG2(
        pciLogger(),
        base::Format("PCIDatabase: Failed to find vendor %<1:x!>, device %<2:x!> in the "
                     "PCI database",
                     vendor, device));
    return false;
}

base::String findDevice(base::UInt16 vendor, base::UInt16 device)
{
    base::String chip;
    base::String description;
    (void)findDevice(vendor, device, chip, description);
    // A description "Adapter" with the chip "X1" gives "Adapter (X1)". With only one of them that
    // text stands alone, and a miss gives an empty text.
    if (!description.empty() && !chip.empty()) return base::Format("%1 (%2)", description, chip);
    return description.empty() ? chip : description;
}

// Narrows the table from class to subclass to interface and keeps the words of each level that
// matched. The codes 0x07, 0x00, 0x02 give "Serial 16550 Compatible Simple Communications
// Controller".
base::String findDeviceClass(base::UInt8 baseClass, base::UInt8 subclass, base::UInt8 interface)
{
    const ClassRow* const end = std::end(CLASSES);
    const ClassRow* row = std::find_if(std::begin(CLASSES), end,
                                       [&](const ClassRow& r) { return r.base == baseClass; });
    // Only an unknown base class gives an empty text; an unknown subclass or interface still gets
    // the name of the class.
    if (row == end) return base::String();
    const base::String classText = row->classText;
    base::String subText;
    base::String interfaceText;
    for (; row != end && row->base == baseClass; ++row)
    {
        if (row->sub != subclass) continue;
        // Taken before the interface is searched for, so 0x03, 0x00, 0x05 still gives "PC
        // Compatible Display Controller" although no row has interface 0x05.
        subText = row->subText;
        for (; row != end && row->base == baseClass && row->sub == subclass; ++row)
        {
            if (row->interface != interface) continue;
            interfaceText = row->interfaceText;
            break;
        }
        // The inner loop moves the same row pointer and may leave it at end, so the outer loop
        // must not advance it again.
        break;
    }
    base::String result =
        interfaceText.empty()
            ? base::String(base::Format("%1 %2", subText, classText))
            : base::String(base::Format("%1 %2 %3", subText, interfaceText, classText));
    // Without a subclass text the result starts with the blank of the format, as in " Network
    // Controller" for class 0x02 with an unlisted subclass.
    result.trim();
    return result;
}
}  // namespace PCIDatabase
}  // namespace TOVIKNS2
