// StorageControllers.cpp - I/O port map, IDE and SCSI controllers, boot device.
#include "hardware/StorageControllers.h"

#include <cstdio>
#include <map>
#include <set>

#include "base/BaseExceptions.h"
#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "hardware/LinuxPCIDevices.h"
#include "hardware/detail/StorageRun.h"
#include "text/RegularExpression.h"
#include "text/TextConversions.h"
#include "tovikcommon/FileUtils.h"

namespace TOVIKNS2
{
namespace Platform
{
using storage_detail::storageLogger;

namespace
{
// Separators for cutting text into words. As the line ends are among them, one left on a line does
// not become part of its last word.
const char* const WHITE = " \n\r\t\v";

void ioLog(const base::String& text) { BASE_LOG_DEBUG(storageLogger(), "IOPORT: " + text); }
void ideLog(const base::String& text) { BASE_LOG_DEBUG(storageLogger(), "IDEController: " + text); }
void scsiLog(const base::String& text)
{
    BASE_LOG_DEBUG(storageLogger(), "SCSIController: " + text);
}
void bootLog(const base::String& text) { BASE_LOG_DEBUG(storageLogger(), "boot device: " + text); }

// Lists a folder of the machine; false when it is no folder or unreadable.
bool listFolder(const base::String& path, base::StringArray& names)
{
    return base::FileSystem::getDirectoryContents(base::fixedPath(path), names);
}

bool isFolder(const base::String& path)
{
    return base::FileSystem::isDirectory(base::fixedPath(path));
}

// Description and manufacturer from the parent device of an IDE channel.
void describeParent(const base::String& parent, DiskControllerInfo& controller)
{
    // An empty parent means that the port range was not nested under another device, and the
    // controller then keeps its plain description.
    if (parent.empty()) return;
    controller.description += " on " + parent;
    const base::StringArray words = parent.tokenize(WHITE);
    // The first word is taken as the maker only when at least three words are there: "Maker Chip
    // IDE" gives "Maker", while a two-word name such as "PCI device" leaves the manufacturer
    // unset.
    if (words.size() > 2) controller.manufacturer = words[0];
}

// Builds the fields that active and inactive channels have in common; the parent's details are
// added afterwards by describeParent. The id is the channel's name, such as "ide0".
DiskControllerInfo ideController(const base::String& id, bool active)
{
    DiskControllerInfo c;
    c.availability = active ? 3 : 20;
    c.description = "IDE Controller";
    c.device_id = id;
    c.name = "IDE Controller";
    c.status = active ? "OK" : "Stopped";
    return c;
}
}  // namespace

base::Array<ioport_device> parseIOPorts(const base::StringArray& lines)
{
    // Keyed by name, because one device may hold several ranges on separate lines. Elements of a
    // std::map stay in place when others are inserted, and the parent pointer relies on that.
    std::map<base::String, ioport_device> byName;
    ioport_device* parent = nullptr;
    for (const base::String& line : lines)
    {
        ioLog(base::Format("  Line: %1", line));
        const base::StringArray tokens = line.tokenize(":");
        // A usable line has the range before the colon and the name behind it. A name that itself
        // contains a colon gives more than two tokens, and its line is skipped.
        if (tokens.size() != 2)
        {
            ioLog(base::Format("    Skipping! Expected 2 tokens, found %1!", tokens.size()));
            continue;
        }
        const base::String& rangeField = tokens[0];
        base::String name = tokens[1];
        name.trim();
        // Nested ranges are indented by two spaces per level. Only whether there is an indent
        // matters here, so a device two levels down is also assigned to the last parent taken, not
        // to the indented line above it.
        const bool indented = rangeField.startsWith("  ");
        base::UInt32 begin = 0;
        base::UInt32 end = 0;
        const base::StringArray pieces = rangeField.tokenize("-");
        if (pieces.size() == 2)
        {
            try
            {
                // The bounds are hexadecimal without a prefix: "01f0-01f7" becomes 496 and 503.
                // The indent in front of the first and the blank before the colon are trimmed off
                // before the conversion.
                begin = base::String(pieces[0]).ltrim().toUInt32(16);
                end = base::String(pieces[1]).rtrim().toUInt32(16);
                ioLog(base::Format("    Range begin=%1, range end=%2", begin, end));
            }
            catch (const base::StringConversionException&)
            {
                ioLog("  Error while converting range to integers");
            }
        }
        else
        {
            ioLog(base::Format("  Could not find port range in \"%1\"", rangeField));
        }
        // Covers several cases at once: no range found, a first bound that could not be converted,
        // and the zeros the kernel shows to an unprivileged reader. Such a line is neither
        // recorded nor taken as a parent.
        if (begin == 0 && end == 0) continue;

        const auto known = byName.find(name);
        if (known != byName.end())
        {
            ioport_device& record = known->second;
            record.ranges.push_back(ioport_device::ioport_range{begin, end});
            ioLog(base::Format("    \"%1\" now has %2 ranges", name, record.ranges.size()));
            if (indented && parent != nullptr)
            {
                record.parent_name = parent->name;
            }
            else if (!indented)
            {
                // A repeated top-level device becomes the current parent again, so that the
                // indented lines below this second range belong to it and not to the device listed
                // before.
                parent = &record;
            }
            continue;
        }
        ioport_device record;
        record.name = name;
        record.ranges.push_back(ioport_device::ioport_range{begin, end});
        ioport_device& entered = byName.emplace(name, record).first->second;
        // An indented line that comes before any parent takes the other branch: it is entered as a
        // full device and becomes the parent of the lines after it.
        if (indented && parent != nullptr)
        {
            entered.parent_name = parent->name;
            parent->nested_devices.push_back(name);
            ioLog(
                base::Format("    \"%1\" added as sub-device (parent=\"%2\")", name, parent->name));
        }
        else
        {
            ioLog(base::Format("    \"%1\" added as full device", name));
            parent = &entered;
        }
    }
    ioLog(base::Format("  All %1 devices:", byName.size()));
    base::Array<ioport_device> result;
    // The result comes in the order of the names, not of the file; within one device the ranges
    // keep the order of their lines.
    for (const auto& [name, record] : byName)
    {
        base::String text = base::Format("    \"%1\" (%2 ranges)", name, record.ranges.size());
        if (!record.parent_name.empty())
        {
            text += base::Format(" (parent_device=\"%1\")", record.parent_name);
        }
        ioLog(text);
        result.push_back(record);
    }
    return result;
}

base::Array<ioport_device> find_ioport_devices()
{
    ioLog("find_ioport_devices() called");
    const base::String path = "/proc/ioports";
    base::StringArray lines;
    base::Array<ioport_device> result;
    // Read with the caller's privilege: to an unprivileged reader the kernel
    // shows every range as zeros.
    if (!FileUtils::readContentsPrivileged(path, lines))
    {
        ioLog(base::Format("  Bailing: Cannot read from \"%1\"", path));
    }
    else
    {
        ioLog(base::Format("  Read %1 lines from \"%2\":", lines.size(), path));
        result = parseIOPorts(lines);
    }
    // A file that cannot be read gives an empty result, the same as one without usable lines; only
    // the log tells them apart.
    ioLog(base::Format("Found %1 ioport devices", result.size()));
    ioLog("find_ioport_devices() done");
    return result;
}

base::Array<DiskControllerInfo> get_all_ide_controllers()
{
    ideLog("get_all_ide_controllers() called");
    base::Array<DiskControllerInfo> result;
    const base::String procIde = "/proc/ide";
    base::StringArray entries;
    // Without /proc/ide nothing is reported, not even inactive channels: the function returns
    // before it looks at the port map.
    if (!isFolder(procIde))
    {
        ideLog("  Provider did not find /proc/ide");
        ideLog("get_all_ide_controllers() done");
        return result;
    }
    if (!listFolder(procIde, entries))
    {
        ideLog("  Provider could not open directory /proc/ide");
        ideLog("get_all_ide_controllers() done");
        return result;
    }
    const base::Array<ioport_device> ports = find_ioport_devices();
    // Names entered by the first pass, against which the second pass checks the port map. The
    // order of the passes matters, since a channel in /proc/ide must be known as active before the
    // ports are searched.
    std::set<base::String> reported;
    ideLog("  Searching for active controllers");
    for (const base::String& entry : entries)
    {
        if (!entry.startsWith("ide")) continue;
        reported.insert(entry);
        DiskControllerInfo c = ideController(entry, true);
        for (const ioport_device& port : ports)
        {
            // The port map is used here only to find the parent device. An active channel without
            // a matching port is still reported, just without a parent in its description.
            if (port.name.equalsIgnoreCase(entry))
            {
                describeParent(port.parent_name, c);
                break;
            }
        }
        ideLog(base::Format("    Adding controller %1", c.device_id));
        result.push_back(c);
    }
    ideLog("  Searching for inactive controllers");
    int inactive = 0;
    for (const ioport_device& port : ports)
    {
        if (!port.name.startsWith("ide")) continue;
        // insert reports false when the name is already in the set. As parseIOPorts gives each
        // name once, that means the channel was found in /proc/ide; other names are entered and
        // listed as inactive.
        if (!reported.insert(port.name).second)
        {
            ideLog(base::Format("    Controller %1 is active, skipping.", port.name));
            continue;
        }
        DiskControllerInfo c = ideController(port.name, false);
        describeParent(port.parent_name, c);
        ideLog(base::Format("    Adding inactive controller %1.", c.device_id));
        result.push_back(c);
        ++inactive;
    }
    ideLog(base::Format("  Found %1 total controllers (%2 inactive)", result.size(), inactive));
    ideLog("get_all_ide_controllers() done");
    return result;
}

namespace
{
// Patterns for finding a PCI location in the free text of a driver's host file. The first three
// cut out a phrase such as "PCI Bus: 0", and the last then takes the digits from it.
struct HostFileMatchers
{
    // The empty alternatives make the colon and the first digit optional, so that both "PCI Bus:
    // 0" and "PCI Bus 12" match. At most two digits are taken, and case is ignored.
    RegularExpression bus{base::String("PCI Bus((:)|()) (([0-9])|())[0-9]"),
                          RegularExpression::E_CASE_INSENSITIVE};
    RegularExpression device{base::String("device((:)|()) (([0-9])|())[0-9]"),
                             RegularExpression::E_CASE_INSENSITIVE};
    RegularExpression function{base::String("function [0-9]"),
                               RegularExpression::E_CASE_INSENSITIVE};
    RegularExpression number{base::String("([0-9]+)"), RegularExpression::E_EXTENDED};
};

DiskControllerInfo scsiController(const base::String& driver, const base::String& file,
                                  const base::StringArray& lines, std::size_t recordsSoFar,
                                  const PCIListFunction& pciList, base::Array<pci_information>& pci)
{
    const HostFileMatchers m;
    const base::String busText = m.bus.first_matching_substring(lines);
    const base::String devText = m.device.first_matching_substring(lines);
    const base::String funText = m.function.first_matching_substring(lines);
    scsiLog(base::Format("    Bus=\"%1\" dev=\"%2\" fun=\"%3\"", busText, devText, funText));
    base::String description = "Unknown SCSI Controller";
    base::String manufacturer = "Unknown manufacturer";
    base::String name = "Unknown SCSI Controller";
    base::String revision = "Unknown";
    // Bus and device are both needed to name a slot, while the function number may be missing.
    // Without them the controller is still reported, with the "Unknown" texts set above.
    if (busText.empty() || devText.empty())
    {
        scsiLog("    May not be a PCI device, listing as unknown");
    }
    else
    {
        // The list belongs to the caller and is passed in again for each host file, so it is
        // fetched when a PCI controller first needs it and then reused. An empty list counts as
        // not fetched, and an unset function gives an empty list.
        if (pci.empty()) pci = pciList ? pciList() : base::Array<pci_information>();
        base::String slot;
        char buffer[32];
        try
        {
            const base::UInt32 bus = m.number.matching_substring(busText).toUInt32();
            const base::UInt32 dev = m.number.matching_substring(devText).toUInt32();
            // The host file is read as decimal, but the addresses compared below are written in
            // hexadecimal: bus 0 and device 31 give "00:1f".
            std::snprintf(buffer, sizeof buffer, "%02x:%02x", bus, dev);
            slot = buffer;
        }
        catch (const base::StringConversionException&)
        {
            scsiLog("    Unable to convert bus or dev to an integer");
        }
        if (!funText.empty())
        {
            try
            {
                const base::UInt32 fun = m.number.matching_substring(funText).toUInt32();
                // Extends the slot to one function: "00:1f" with function 1 becomes "00:1f.1". The
                // buffer can be reused because slot already holds its own copy of the first part.
                std::snprintf(buffer, sizeof buffer, ".%1x", fun);
                slot += buffer;
            }
            catch (const base::StringConversionException&)
            {
                scsiLog("    Unable to convert the function number to an integer (ignoring)");
            }
        }
        if (!slot.empty())
        {
            for (const pci_information& function : pci)
            {
                // Compared as a prefix, so a slot without a function number matches the first
                // listed function of that device. When nothing matches, the "Unknown" texts
                // remain.
                if (!function.address.startsWith(slot)) continue;
                description = function.device_class;
                // The chip's maker, as lspci names the function.
                manufacturer = function.manufacturer.empty() ? function.subsystem_manufacturer
                                                             : function.manufacturer;
                name = function.device_name;
                if (!function.revision.empty()) revision = function.revision;
                break;
            }
        }
    }
    DiskControllerInfo c;
    // A fallback for a file whose name is no number, replaced below when the name converts. A file
    // "0" gets index 0; a file with another name, found after two records, gets 2 + 32 = 34.
    c.index = static_cast<base::UInt32>(recordsSoFar + 32);
    try
    {
        c.index = file.toUInt32();
        scsiLog(base::Format("    Setting the index as %1", c.index));
    }
    catch (const base::StringConversionException&)
    {
        scsiLog(base::Format("    Unable to set the index from \"%1\", using %2 instead", file,
                             c.index));
    }
    // Made from the file name and not from the index, so the id is the same whether or not the
    // name could be converted.
    c.device_id = "SCSIController" + file;
    scsiLog(base::Format("    Assigning unique device name %1", c.device_id));
    scsiLog(base::Format("    Manufacturer=\"%1\" name=\"%2\" revision=\"%3\" description=\"%4\"",
                         manufacturer, name, revision, description));
    c.availability = 2;
    c.description = description;
    c.driver_name = driver;
    c.hardware_version = revision;
    c.manufacturer = manufacturer;
    c.name = name;
    c.status = "OK";
    return c;
}
}  // namespace

base::Array<DiskControllerInfo> get_all_scsi_controllers(const PCIListFunction& pciList)
{
    const base::Logger& logger = storageLogger();
    scsiLog("get_all_scsi_controllers() called");
    const base::String procScsi = "/proc/scsi";
    base::Array<DiskControllerInfo> result;
    base::Array<pci_information> pci;
    // Shared by the returns of this function. It captures result by reference, so the count logged
    // is the one at the moment of returning, and it hands back a copy.
    const auto done = [&]()
    {
        scsiLog(base::Format("get_all_scsi_controllers() returning. %1 controllers added",
                             result.size()));
        return result;
    };
    if (!isFolder(procScsi))
    {
        scsiLog(base::Format("%1 was not found", procScsi));
        return done();
    }
    base::StringArray drivers;
    if (!listFolder(procScsi, drivers))
    {
        BASE_LOG_ERROR(logger,
                       base::Format("SCSIController: Could not open directory %1", procScsi));
        return done();
    }
    scsiLog(base::Format("Contents of %1 were retrieved successfully.", procScsi));
    // Counts only host files that could not be read; driver folders that could not be listed are
    // logged and skipped without being counted.
    int unreadable = 0;
    base::String lastError;
    for (const base::String& driver : drivers)
    {
        scsiLog(base::Format("scsi_dir_listing: %1", driver));
        if (driver == "." || driver == "..")
        {
            scsiLog("Skipping: '.' or '..'");
            continue;
        }
        // The entries of "sg" do not stand for a controller of their own. They are still read and
        // logged below, but no record is made from them.
        const bool generic = driver == "sg";
        const base::String driverPath = procScsi + "/" + driver;
        scsiLog(base::Format("Checking driver \"%1\"", driver));
        if (!isFolder(driverPath))
        {
            scsiLog(base::Format("Skipping: non-directory %1 (not a driver)", driverPath));
            continue;
        }
        scsiLog(base::Format("Checking contents of %1:", driverPath));
        base::StringArray files;
        if (!listFolder(driverPath, files))
        {
            scsiLog(base::Format("Skipping: Could not retrieve contents of driver directory %1",
                                 driverPath));
            continue;
        }
        for (const base::String& file : files)
        {
            scsiLog(base::Format("  driver_dir_listing: %1", file));
            if (file == "." || file == "..")
            {
                scsiLog("  Skipping: '.' or '..'");
                continue;
            }
            const base::String filePath = driverPath + "/" + file;
            scsiLog(base::Format("    Trying to open %1", filePath));
            base::StringArray lines;
            if (!FileUtils::readContentsUnprivileged(filePath, lines))
            {
                lastError = "can't read from " + filePath;
                BASE_LOG_ERROR(logger, "SCSIController: " + lastError);
                ++unreadable;
                continue;
            }
            scsiLog(base::Format("    File contains %1 lines:", lines.size()));
            for (const base::String& line : lines) scsiLog(base::Format("      Line: %1", line));
            if (generic) continue;
            // The size passed in is the number of records before this one, since the argument is
            // evaluated before push_back adds the new record. The pci array is handed on so that
            // later files can use the list already fetched.
            result.push_back(scsiController(driver, file, lines, result.size(), pciList, pci));
            scsiLog(base::Format("    Entered as controller #%1", result.size()));
        }
        scsiLog(base::Format("  Done with %1", driver));
    }
    scsiLog(base::Format("Done with %1", procScsi));
    // Each unreadable file has been logged already. This summary appears only when there is no
    // result at all, and it names the last failure as the likely reason.
    if (unreadable > 0 && result.empty())
    {
        BASE_LOG_ERROR(logger, base::Format("SCSIController: no controllers added.  Last error=%1",
                                            lastError));
    }
    return done();
}

base::Array<DiskControllerInfo> get_all_scsi_controllers()
{
    // Passes the listing as a function, so that the PCI devices are read only if some host file
    // names a bus and a device.
    return get_all_scsi_controllers([]() { return get_pci_devices(PCI_BASIC_INFORMATION); });
}

base::String bootDeviceFromLines(const base::StringArray& lines)
{
    const RegularExpression rootPattern(base::String("root[ \t]*\\(hd[0-9]+,[0-9]+\\)"));
    const RegularExpression defaultPattern(base::String("default[ \t]*[0-9]+"));
    const auto deviceOf = [&rootPattern](const base::String& line)
    {
        const base::StringArray words = line.tokenize(WHITE);
        // In "root (hd0,0)" the device is the second word, with or without an indent in front,
        // because leading blanks do not produce a word.
        if (words.size() >= 2) return words[1];
        // "root(hd0,0)": the device is the parenthesised part of the match.
        const base::String match = rootPattern.matching_substring(line);
        return match.substring(match.indexOf('('));
    };
    const auto isTitle = [](const base::String& line)
    {
        const base::StringArray words = line.tokenize(WHITE);
        return !words.empty() && words[0] == "title";
    };
    // Found in a pass of its own, because it decides how the main loop counts: by title lines when
    // there are some, otherwise by root lines. The choice must be settled before the first root
    // line is met.
    bool hasTitles = false;
    for (const base::String& line : lines)
    {
        if (!line.startsWith('#') && isTitle(line)) hasTitles = true;
    }

    int skip = 0;
    int entry = -1;  // the boot entry (title) the lines belong to, counted from 0
    for (const base::String& line : lines)
    {
        bootLog(base::Format("  Line: %1", line));
        if (line.startsWith('#')) continue;
        if (defaultPattern.matches(line))
        {
            // The number applies to the lines after this one, as the loop goes through the file
            // once. Until a default line is met skip is 0, which selects the first entry.
            if (!extract_numbers(defaultPattern.matching_substring(line), skip,
                                 "Failed to extract default entry", base::String()))
            {
                bootLog("  Default entry number not converted; keeping the count.");
            }
            bootLog(base::Format("Found \"default\" line.  Skipping %1 entries.", skip));
            continue;
        }
        if (hasTitles)
        {
            // The default number names a boot entry: count the entries, so that
            // one without a root line (rootnoverify) still counts.
            if (isTitle(line)) ++entry;
            // Root lines before the first title belong to no entry and are passed over. With
            // "default 1", a first title holding only a rootnoverify line and a second with "root
            // (hd0,2)", entry reaches 1 at the second title and "(hd0,2)" is taken.
            if (entry < 0 || !rootPattern.matches(line)) continue;
            if (entry != skip)
            {
                bootLog("Skipping line...");
                continue;
            }
        }
        else
        {
            if (!rootPattern.matches(line)) continue;
            // Without titles each root line stands for one entry. With "default 1" the first one
            // lowers skip to 0 and the second one is used.
            if (skip > 0)
            {
                bootLog("Skipping line...");
                --skip;
                continue;
            }
        }
        base::String device = deviceOf(line);
        bootLog(base::Format("  Using this line for the boot device: %1", device));
        return device;
    }
    // Reached when no root line was selected, for instance when the default entry has none;
    // get_boot_device takes the empty text as a sign to try its next file.
    return base::String();
}

base::String get_boot_device()
{
    bootLog("get_boot_device() called");
    // The order matters: the first file that yields a device decides, and menu.lst is read only
    // when grub.conf is unreadable or names no usable device.
    for (const base::String& file :
         base::String("/boot/grub/grub.conf:/boot/grub/menu.lst").tokenize(":"))
    {
        base::StringArray lines;
        if (!FileUtils::readContentsPrivileged(file, lines))
        {
            bootLog(base::Format("  Failed to read from %1", file));
            continue;
        }
        bootLog(base::Format("  %1 contains %2 lines:", file, lines.size()));
        base::String device = bootDeviceFromLines(lines);
        if (!device.empty())
        {
            bootLog("get_boot_device() done");
            return device;
        }
    }
    bootLog("get_boot_device() done (no useful data)");
    return base::String();
}
}  // namespace Platform
}  // namespace TOVIKNS2
