// SysfsPCIFunctions.cpp - PCI functions from "/sys/bus/pci/devices".
#include "hardware/detail/SysfsPCIFunctions.h"

#include <algorithm>
#include <limits>

#include "base/BaseExceptions.h"
#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "hardware/PCIDatabase.h"
#include "tovikcommon/FileUtils.h"

namespace TOVIKNS2
{
namespace Platform
{
namespace
{
constexpr const char* TREE = "/sys/bus/pci/devices";

// The number in a sysfs id file ("0x8086\n"); false when there is none.
bool readId(const base::String& file, base::UInt16& id)
{
    base::String text;
    if (!FileUtils::readContentsUnprivileged(file, text)) return false;
    try
    {
        // The file ends in a newline, so the text is trimmed before it is converted; "0x8086"
        // gives 32902.
        id = text.trim().toUInt16(16);
        return true;
    }
    catch (const base::StringConversionException&)
    {
        return false;
    }
}

// The ranges of a "resource" file: "start end flags" per line, hexadecimal.
void readRanges(const base::String& file, pci_information& pci)
{
    using Bound = decltype(pci_information::range::start);
    base::StringArray lines;
    if (!FileUtils::readContentsUnprivileged(file, lines)) return;
    for (const base::String& line : lines)
    {
        const base::StringArray words = line.tokenize(" \t");
        if (words.size() != 3) continue;
        // The try block sits inside the loop: a line with a word that is no number is dropped and
        // the following lines are still read.
        try
        {
            const base::UInt64 start = words[0].toUInt64(16);
            const base::UInt64 end = words[1].toUInt64(16);
            const base::UInt64 flags = words[2].toUInt64(16);
            // An unused slot is all zeros, hence the test for end 0. The limit is checked before
            // the casts to Bound below, which would cut off high bits; as start is not above end
            // by then, testing end covers both.
            if (end == 0 || end < start || end > std::numeric_limits<Bound>::max()) continue;
            const pci_information::range r{Bound(start), Bound(end)};
            // Flags 0x40200 have bit 0x200 set and go to the memory ranges, 0x40101 has bit 0x100
            // and goes to the I/O ranges. A range with neither bit is dropped.
            if ((flags & 0x100) != 0) pci.io_ranges.push_back(r);
            if ((flags & 0x200) != 0) pci.memory_ranges.push_back(r);
        }
        catch (const base::StringConversionException&)
        {
        }
    }
}
}  // namespace

base::Array<pci_information> sysfsPCIFunctionsWithRanges()
{
    base::Array<pci_information> result;
    base::StringArray names;
    if (!base::FileSystem::getDirectoryContents(base::fixedPath(TREE), names)) return result;
    // A directory listing has no promised order. The parts of a name such as "0000:00:1f.2" are
    // zero-padded, so sorting as text sorts by address.
    std::sort(names.begin(), names.end());
    for (const base::String& name : names)
    {
        if (name == "." || name == "..") continue;
        const base::String dir = base::String(TREE) + "/" + name;
        pci_information pci;
        // "0000:00:1f.2" becomes "00:1f.2"; a name in another domain keeps its prefix, so the two
        // cannot be confused.
        pci.address = name.startsWith("0000:") ? name.substring(5) : name;
        base::UInt16 vendor = 0;
        base::UInt16 device = 0;
        base::UInt16 subsystemVendor = 0;
        // A device id has meaning only together with its vendor, so it is not looked up when the
        // vendor is unreadable.
        if (readId(dir + "/vendor", vendor))
        {
            pci.manufacturer = PCIDatabase::findVendor(vendor);
            if (readId(dir + "/device", device))
                pci.device_name = PCIDatabase::findDevice(vendor, device);
        }
        if (readId(dir + "/subsystem_vendor", subsystemVendor))
            pci.subsystem_manufacturer = PCIDatabase::findVendor(subsystemVendor);
        readRanges(dir + "/resource", pci);
        result.push_back(pci);
    }
    return result;
}
}  // namespace Platform
}  // namespace TOVIKNS2
