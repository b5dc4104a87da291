// StorageDeviceScans.cpp - SCSI, tape and IDE device scans.
#include "hardware/StorageDeviceScans.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/BaseExceptions.h"
#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "hardware/DeviceProbes.h"
#include "hardware/LinuxPCIDevices.h"
#include "hardware/PCIDatabase.h"
#include "hardware/detail/StorageRun.h"
#include "text/RegularExpression.h"
#include "tovikcommon/FileUtils.h"

namespace TOVIKNS2
{
namespace Platform
{
using storage_detail::storageLogger;

namespace
{
void scsiLog(const base::String& text) { BASE_LOG_DEBUG(storageLogger(), "SCSI: " + text); }
void tapeLog(const base::String& text)
{
    BASE_LOG_DEBUG(storageLogger(), "Linux_TapeDrive: " + text);
}
void ideLog(const base::String& text) { BASE_LOG_DEBUG(storageLogger(), "IDE: " + text); }
void blockLog(const base::String& text) { BASE_LOG_DEBUG(storageLogger(), "BlockDisk: " + text); }

// The first line of a sysfs attribute, trimmed; empty when it is missing.
base::String sysfsText(const std::filesystem::path& file)
{
    // A failed open leaves the stream in a failed state, so getline fails too. A missing file and
    // an empty one therefore both give the empty string, which callers take as the cue to try
    // another attribute.
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line)) return base::String();
    base::String text(line.c_str());
    text.trim();
    return text;
}

// A vendor that sysfs gives as a number ("0x1af4", a virtio device's) named
// from the PCI id table; a text as it stands.
base::String vendorName(const base::String& vendor)
{
    // Looks up only "0x" plus four characters, the width of a 16-bit id, so the cast below cuts
    // nothing off: "0x1af4" loses its prefix and "1af4" is read in base 16.
    if (!vendor.startsWith("0x") || vendor.length() != 6) return vendor;
    try
    {
        const base::String name =
            PCIDatabase::findVendor(static_cast<base::UInt16>(vendor.substring(2).toUInt32(16)));
        // An id the table does not name stays as its number. block_disk_information tests for that
        // "0x" prefix to decide whether to ask for the PCI function's names instead.
        return name.empty() ? vendor : name;
    }
    catch (const base::StringConversionException&)
    {
        // Six characters that begin with "0x" need not be hexadecimal digits; such a text is kept
        // as it is.
        return vendor;
    }
}

// The patterns for the fields of a "/proc/scsi/scsi" listing, built once per parse and applied to
// every line. Each has one capture group, the field's value.
struct SCSIPatterns
{
    // Joins keyword, optional blanks, group and closing text. For the vendor this gives "Vendor:",
    // blanks, "(.*)", blanks, "Model:". The greedy group also takes the blanks that pad the value,
    // so the parser trims what it captures.
    static RegularExpression make(const char* keyword, const char* group, const char* after = "")
    {
        return RegularExpression(base::String(keyword) + "[ \t\v]*" + group + after);
    }
    RegularExpression host = make("Host:", "([A-Za-z0-9]+)");
    RegularExpression channel = make("Channel:", "([0-9]+)");
    RegularExpression id = make("Id:", "([0-9]+)");
    RegularExpression lun = make("Lun:", "([0-9]+)");
    // The value ends at the next keyword, since names may contain blanks themselves. A line with
    // "Vendor:" but no "Model:" after it does not match and yields no vendor.
    RegularExpression vendor = make("Vendor:", "(.*)", "[ \t\v]*Model:");
    RegularExpression model = make("Model:", "(.*)", "[ \t\v]*Rev:");
    RegularExpression rev = make("Rev:", "(.*)$");
    RegularExpression type = make("Type:", "(.*)", "[ \t\v]*ANSI[ \t]+SCSI[ \t]+revision:");
    RegularExpression scsiRev = make("ANSI[ \t]+SCSI[ \t]+revision:", "(.*)$");
};

// "/sys/bus/scsi/devices/<address>/block/<name>/removable" of the SCSI
// device at address ("0:0:0:0"): the kernel's removable-media flag of its
// disk. False when the device has no block device or the file is missing.
bool sysfsRemovable(const std::string& address)
{
    namespace fs = std::filesystem;
    // addressOfLine gives an empty address for a line it cannot read, and without this test the
    // path would name no device at all.
    if (address.empty()) return false;
    const fs::path block(
        base::fixedPath(base::String("/sys/bus/scsi/devices/") + address.c_str() + "/block")
            .c_str());
    // With an error code the iterator does not throw for a missing directory but starts at its
    // end, so the loop is skipped and the answer is false.
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(block, error))
    {
        if (sysfsText(entry.path() / "removable") == "1") return true;
    }
    return false;
}

// The "H:C:T:L" address of a listing's device line; empty when the line is
// none.
std::string addressOfLine(const base::String& line)
{
    // A blank in the format matches any run of white space and %u drops leading zeros, so "Host:
    // scsi2 Channel: 00 Id: 05 Lun: 00" becomes "2:0:5:0", the form sysfs uses for its folder
    // names. All four numbers must be read, or the line counts as no device line.
    unsigned host = 0, channel = 0, id = 0, lun = 0;
    if (std::sscanf(line.c_str(), " Host: scsi%u Channel: %u Id: %u Lun: %u", &host, &channel, &id,
                    &lun) != 4)
        return std::string();
    return std::to_string(host) + ":" + std::to_string(channel) + ":" + std::to_string(id) + ":" +
           std::to_string(lun);
}

// Turns the listing's type text into the record's codes. Set here are device_type 1 for a CD-ROM,
// 2 for a tape, 3 for a disk and 4 for a processor, and access_type 1 for direct, 2 for sequential
// and 0 for a processor. disk.device_file must be set beforehand, because the CD-ROM and tape
// tests depend on it. An unknown type is logged and changes nothing.
void applyType(const base::String& type, disk_information& disk, const std::string& address)
{
    scsiLog(base::Format("    Found type string \"%1\"", type));
    if (type.equalsIgnoreCase("Direct-Access"))
    {
        disk.access_type = 1;
        scsiLog("    Type: direct");
        scsiLog("    Checking to see if the CD flags can be checked.");
        // Only the success of the call matters, as proof that the node answers as a CD-ROM; the
        // flags themselves are not read.
        unsigned int flags = 0;
        if (get_cdrom_flags(disk.device_file, flags))
        {
            disk.device_type = 1;
            disk.removable = true;
            scsiLog("    Yes... It's a CDROM.");
        }
        else
        {
            // A USB stick or card reader is a direct-access device too: the
            // kernel's flag tells removable media from a fixed disk.
            disk.device_type = 3;
            disk.removable = sysfsRemovable(address);
            scsiLog(disk.removable ? "    Nope... It's a disk with removable media."
                                   : "    Nope... It's a fixed disk.");
        }
    }
    else if (type.equalsIgnoreCase("Sequential-Access"))
    {
        disk.access_type = 2;
        // Both tape families, "/dev/st0" and "/dev/nst0", contain "st". A sequential device found
        // only as "/dev/sg3", or with no node, keeps the device_type it had.
        if (disk.device_file.indexOf("st") != base::String::npos)
        {
            disk.device_type = 2;
            scsiLog("    Type: Sequential access: it's a tape drive");
        }
        else
        {
            scsiLog("    Type: Sequential access: type unknown");
        }
    }
    else if (type.equalsIgnoreCase("CD-ROM"))
    {
        disk.access_type = 1;
        disk.device_type = 1;
        disk.removable = true;
        scsiLog("    Type: CDROM Drive");
    }
    else if (type.equalsIgnoreCase("Processor"))
    {
        disk.access_type = 0;
        disk.device_type = 4;
        scsiLog("    Type: Processor on SCSI bus");
    }
    else
    {
        scsiLog(base::Format("    Type: Unknown type: %1", type));
    }
}
}  // namespace

// Works as a small state machine: a line with host, channel, id and lun starts a new record, and
// the vendor and type lines after it fill in the latest one. The order of the lines therefore
// carries meaning, and they must not be sorted or filtered before the call.
base::Array<disk_information> parseSCSIListing(const base::StringArray& lines)
{
    const SCSIPatterns p;
    base::Array<disk_information> result;
    // Kept outside the loop because the type line, which needs the address for the removable flag,
    // comes later than the device line that holds it.
    std::string address;  // of the last device line
    for (const base::String& line : lines)
    {
        scsiLog(base::Format("  Line: %1", line));
        // Every field is tried on every line. An empty text stands for a field the line does not
        // have, and the branches below rest on that.
        base::String bus = firstSubmatch(p.host, line);
        const base::String port = firstSubmatch(p.channel, line);
        const base::String id = firstSubmatch(p.id, line);
        const base::String lun = firstSubmatch(p.lun, line);
        const base::String vendor = firstSubmatch(p.vendor, line).trim();
        const base::String model = firstSubmatch(p.model, line).trim();
        const base::String rev = firstSubmatch(p.rev, line).trim();
        const base::String type = firstSubmatch(p.type, line).trim();
        const base::String scsiRev = firstSubmatch(p.scsiRev, line).trim();
        BASE_LOG_DEBUG2(
            storageLogger(),
            base::Format("SCSI: bus=\"%1\" port=\"%2\" id=\"%3\" lun=\"%4\" vendor=\"%5\" "
                         "model=\"%6\" revision=\"%7\" type=\"%8\" scsirev=\"%9\"",
                         bus, port, id, lun, vendor, model, rev, type, scsiRev));
        // The host pattern captures "scsi2"; the prefix has to go before the text can be converted
        // to the number 2.
        if (bus.startsWith("scsi"))
        {
            bus = bus.substring(4);
            scsiLog(base::Format("Changing bus to proper (numeric) bus \"%1\"", bus));
        }
        // The test is on the texts, not their values, so "00" counts as present. All four parts
        // are needed to address a device.
        if (!bus.empty() && !port.empty() && !id.empty() && !lun.empty())
        {
            disk_information disk;
            // Set anew for each device line, even to empty, so that a type line cannot use the
            // address of an earlier device.
            address = addressOfLine(line);
            try
            {
                const base::UInt32 busNumber = bus.toUInt32();
                const base::UInt16 idNumber = id.toUInt16();
                const base::UInt16 portNumber = port.toUInt16();
                const base::UInt16 lunNumber = lun.toUInt16();
                scsiLog(base::Format("    Correctly found bpil=%1,%2,%3,%4", busNumber, portNumber,
                                     idNumber, lunNumber));
                // Stays empty when no node answers with this address; the record is kept all the
                // same.
                disk.device_file = get_scsi_device(busNumber, portNumber, idNumber, lunNumber);
            }
            catch (const base::StringConversionException&)
            {
                scsiLog(
                    base::Format("    Could not convert BPIL (%1,%2,%3,%4)", bus, port, id, lun));
            }
            // Added even when the numbers did not convert. Otherwise the vendor and type lines
            // that follow would overwrite the record of the device before.
            result.push_back(disk);
        }
        else if (result.empty())
        {
            scsiLog("    No previous device line found.  Line ignored.");
        }
        else
        {
            disk_information& last = result.back();
            // Only fields found on this line are stored, so the type line does not wipe out the
            // vendor and model set from the line before it.
            if (!vendor.empty())
            {
                last.manufacturer = vendor;
                scsiLog(base::Format("    Setting manufacturer as \"%1\"", vendor));
            }
            if (!model.empty())
            {
                last.model = model;
                scsiLog(base::Format("    Setting model as \"%1\"", model));
            }
            if (!rev.empty())
            {
                last.revision = rev;
                scsiLog(base::Format("    Setting revision as \"%1\"", rev));
            }
            if (!type.empty()) applyType(type, last, address);
        }
        if (bus.empty() && port.empty() && id.empty() && lun.empty() && vendor.empty() &&
            model.empty() && rev.empty() && type.empty())
        {
            scsiLog("  Skipping line");
        }
    }
    return result;
}

base::Array<disk_information> find_scsi_disks()
{
    scsiLog("find_scsi_disks() called");
    const base::String path = "/proc/scsi/scsi";
    scsiLog(base::Format("Opening %1", path));
    base::StringArray lines;
    // Clearing the lines makes a failed read give an empty result instead of one built from
    // whatever was read before the failure.
    if (!FileUtils::readContentsPrivileged(path, lines)) lines.clear();
    scsiLog(base::Format("%1 has %2 lines:", path, lines.size()));
    base::Array<disk_information> result = parseSCSIListing(lines);
    scsiLog(base::Format("Found %1 scsi disks", result.size()));
    scsiLog("find_scsi_disks() done");
    return result;
}

// Searches backwards: it asks one device node after another for its address and returns the first
// that equals the wanted one. A miss costs 26 + 3 * 128 = 410 queries, and it gives an empty path.
base::String get_scsi_device(base::UInt32 bus, base::UInt16 port, base::UInt16 id, base::UInt16 lun)
{
    // The four outputs are compared only after the query has succeeded, so the zeros they start
    // with cannot pass for address 0,0,0,0.
    const auto matches = [&](const base::String& path)
    {
        base::UInt32 b = 0;
        base::UInt16 p = 0;
        base::UInt16 i = 0;
        base::UInt16 l = 0;
        return get_scsi_address(path, b, p, i, l) && b == bus && p == port && i == id && l == lun;
    };
    const auto found = [&](const base::String& path)
    {
        BASE_LOG_DEBUG2(storageLogger(),
                        base::Format("SCSI: get_scsi_device matched bpil(%1,%2,%3,%4) to device %5",
                                     bus, port, id, lun, path));
        return path;
    };
    for (char letter = 'a'; letter <= 'z'; ++letter)
    {
        const base::String path = base::String("/dev/sd") + base::String(letter);
        if (matches(path)) return found(path);
    }
    // The order decides the answer when several nodes share one address. The generic "/dev/sg"
    // nodes come last, so they are returned only for devices without a disk or tape node here,
    // such as a CD-ROM drive; block_node_of maps those on to a block device.
    for (const char* family : {"/dev/st", "/dev/nst", "/dev/sg"})
    {
        for (int n = 0; n < 128; ++n)
        {
            const base::String path = base::Format("%1%2", family, n);
            if (matches(path)) return found(path);
        }
    }
    BASE_LOG_DEBUG2(storageLogger(),
                    base::Format("SCSI: get_scsi_device failed to match bpil(%1,%2,%3,%4)", bus,
                                 port, id, lun));
    return base::String();
}

// Gives one entry per listed device in listing order, including an empty string for each device
// without a matching node.
base::StringArray find_scsi_disk_devices()
{
    scsiLog("find_scsi_disk_devices() called");
    base::StringArray result;
    for (const disk_information& disk : find_scsi_disks()) result.push_back(disk.device_file);
    scsiLog(base::Format("find_scsi_disk_devices() done -- Found %1 scsi devices.", result.size()));
    return result;
}

// Collects the tapes of the SCSI listing first and then those on floppy tape nodes, which that
// listing does not contain.
base::Array<disk_information> find_all_tape_drives()
{
    tapeLog("find_all_tape_drives() called");
    base::Array<disk_information> result;
    for (const disk_information& disk : find_scsi_disks())
    {
        // The code 2 comes from applyType, which gives it only to sequential devices with a tape
        // node.
        if (disk.device_type == 2) result.push_back(disk);
    }
    struct FloppyTapes
    {
        const char* pattern;
        int first;
        int count;
    };
    // Each row holds a path pattern, the first number and how many follow; this one covers
    // "/dev/qft0" to "/dev/qft3". The null pattern ends the loop, so new rows belong before it.
    static const FloppyTapes ftapes[] = {{"/dev/qft%1", 0, 4}, {nullptr, 0, 0}};
    for (const FloppyTapes* row = ftapes; row->pattern != nullptr; ++row)
    {
        for (int n = row->first; n < row->first + row->count; ++n)
        {
            const base::String path = base::Format(row->pattern, n);
            tapeLog(base::Format("Checking device file %1", path));
            disk_information disk;
            if (disk_functions::identify_tape_device(path, disk))
            {
                tapeLog(base::Format(
                    "  The identify_tape_device function found says device %1 is a tape", path));
                result.push_back(disk);
            }
        }
    }
    tapeLog(base::Format("Found %1 tape drives.", result.size()));
    return result;
}

// Walks two levels, "/proc/ide/ide0/hda": controller folders first, then the drive folders inside
// them. The drive folder's name is also the node's name, so "hda" becomes "/dev/hda". The drives
// are not opened here; find_ide_disks does the identifying.
base::StringArray find_ide_disk_devices()
{
    ideLog("find_ide_disks() called");
    const base::String procIde = "/proc/ide";
    base::StringArray result;
    if (!base::FileSystem::isDirectory(base::fixedPath(procIde)))
    {
        ideLog(base::Format("find_ide_disks() bailing -- No %1 directory.", procIde));
        return result;
    }
    base::StringArray entries;
    if (!base::FileSystem::getDirectoryContents(base::fixedPath(procIde), entries))
    {
        ideLog(base::Format("find_ide_disks() bailing -- Can't read the %1 directory.", procIde));
        return result;
    }
    ideLog(base::Format("Checking the contents of %1", procIde));
    for (const base::String& entry : entries)
    {
        ideLog(base::Format("  Found: %1", entry));
        // "/proc/ide" also holds entries named after the drives themselves, such as "hda". Taking
        // only the "ide" names keeps a drive from being found there as well as under its
        // controller.
        if (!entry.startsWith("ide"))
        {
            ideLog("  Ignoring file (not an IDE controller directory)");
            continue;
        }
        ideLog("  Looks like an IDE device structure");
        const base::String controller = procIde + "/" + entry;
        if (!base::FileSystem::isDirectory(base::fixedPath(controller)))
        {
            ideLog(base::Format("  Ignoring non-controller directory \"%1\"", controller));
            continue;
        }
        ideLog(base::Format("  \"%1\" is a directory... Checking it.", controller));
        base::StringArray devices;
        if (!base::FileSystem::getDirectoryContents(base::fixedPath(controller), devices))
        {
            ideLog(
                base::Format("  Can't enter controller directory \"%1\". Discarding.", controller));
            // One controller that cannot be listed is passed over, and the drives of the others
            // are still found.
            continue;
        }
        ideLog(base::Format("  Getting contents of \"%1\"", controller));
        for (const base::String& device : devices)
        {
            ideLog(base::Format("    Found entry: %1", device));
            // Both names are directories and would pass the test below, adding "/dev/." and
            // "/dev/.." to the result.
            if (device == "." || device == "..")
            {
                ideLog("    Skipping: '.' or '..'");
                continue;
            }
            // Drives are folders here, while the controller's own settings are plain files; the
            // kind of entry tells them apart.
            if (base::FileSystem::isDirectory(base::fixedPath(controller + "/" + device)))
            {
                ideLog(base::Format("    %1 should be an IDE device.  Adding to list.", device));
                result.push_back("/dev/" + device);
            }
            else
            {
                ideLog("    Skipping: file doesn't matter (not a directory)");
            }
        }
    }
    ideLog(base::Format("Found %1 ide disks", result.size()));
    ideLog("find_ide_disks() done");
    return result;
}

base::Array<disk_information> find_ide_disks()
{
    ideLog("find_ide_disks() called");
    base::Array<disk_information> result;
    for (const base::String& path : find_ide_disk_devices())
    {
        disk_information disk;
        // A path that identify_ide_device turns down is dropped, so the result can be shorter than
        // the list of paths.
        if (identify_ide_device(path, disk)) result.push_back(disk);
    }
    ideLog(base::Format("find_ide_disks() done -- Found %1 disks", result.size()));
    return result;
}
// Builds a record from sysfs alone, going from the most specific attribute to its substitutes.
// What no source supplies stays empty, so callers must expect blank names and a size of 0.
disk_information block_disk_information(const base::String& name)
{
    namespace fs = std::filesystem;
    // Two folders are read: the block folder has what concerns the disk (size, removable,
    // partitions), and its "device" link leads to the hardware behind it (vendor, model,
    // revision).
    const fs::path block(base::fixedPath("/sys/block/" + name).c_str());
    const fs::path device = block / "device";
    disk_information disk;
    disk.device_file = "/dev/" + name;
    // Direct access and disk, the same codes applyType gives a disk from the SCSI listing.
    disk.access_type = 1;
    disk.device_type = 3;
    disk.removable = sysfsText(block / "removable") == "1";
    // SCSI-like devices and MMC cards name their maker; NVMe controllers and
    // virtio devices name only themselves (their PCI function names both).
    disk.manufacturer = vendorName(sysfsText(device / "vendor"));
    disk.model = sysfsText(device / "model");
    // The substitutes cover kinds of device that use other attribute names: MMC cards have "name"
    // in place of "model", and NVMe controllers have "firmware_rev" in place of "rev".
    if (disk.model.empty()) disk.model = sysfsText(device / "name");
    disk.revision = sysfsText(device / "rev");
    if (disk.revision.empty()) disk.revision = sysfsText(device / "firmware_rev");
    // The serial number may sit on either side of the link: virtio disks have it in the block
    // folder, NVMe controllers and MMC cards in the device folder.
    disk.serial_number = sysfsText(block / "serial");
    if (disk.serial_number.empty()) disk.serial_number = sysfsText(device / "serial");
    // The PCI lookup is made only when a name is missing or the vendor is still a bare number that
    // vendorName could not resolve.
    if (disk.model.empty() || disk.manufacturer.empty() || disk.manufacturer.startsWith("0x"))
    {
        base::String maker;
        base::String model;
        if (pci_names_of_sysfs_device("/sys/block/" + name + "/device", maker, model))
        {
            // The PCI names only fill gaps. They describe the controller, so a model that the disk
            // reports itself is kept.
            if (disk.manufacturer.empty() || disk.manufacturer.startsWith("0x"))
                disk.manufacturer = maker;
            if (disk.model.empty()) disk.model = model;
        }
    }
    // A size of "2097152" gives 2097152 * 512 = 1073741824 bytes. A text that does not convert
    // leaves the size at 0 and the rest of the record intact.
    try
    {
        // Counted in 512-byte units whatever the device's sector size.
        disk.size = sysfsText(block / "size").toUInt64() * 512;
    }
    catch (const base::StringConversionException&)
    {
        disk.size = 0;
    }
    std::error_code error;
    // Each partition is a subfolder with a "partition" file in it, as in "sda/sda1/partition".
    // Other subfolders, such as "queue", have no such file and are not counted.
    for (const fs::directory_entry& entry : fs::directory_iterator(block, error))
    {
        if (fs::exists(entry.path() / "partition")) ++disk.partitions;
    }
    return disk;
}

// Finds the disks that the SCSI and IDE scans leave over, such as NVMe, virtio and MMC ones. Those
// two scans run first, and what they listed is excluded by node path and by SCSI address, so that
// a caller who joins all three results does not get a disk twice.
base::Array<disk_information> find_block_disks()
{
    namespace fs = std::filesystem;
    blockLog("find_block_disks() called");
    // Holds full node paths such as "/dev/sda". An empty path from the SCSI scan does no harm, as
    // the names compared with it later always begin with "/dev/".
    std::set<std::string> listed;
    for (const base::String& file : find_scsi_disk_devices()) listed.insert(file.c_str());
    // The SCSI scan's devices by address too: a disk it lists under another
    // node (its generic node, or none that answered) is still its own.
    std::set<std::string> addresses;
    base::StringArray scsiLines;
    // The listing is read once more because the device paths above do not carry the addresses. If
    // it cannot be read, only the path comparison remains.
    if (FileUtils::readContentsPrivileged("/proc/scsi/scsi", scsiLines))
    {
        for (const base::String& line : scsiLines)
        {
            const std::string address = addressOfLine(line);
            if (!address.empty()) addresses.insert(address);
        }
    }
    for (const base::String& file : find_ide_disk_devices()) listed.insert(file.c_str());
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(fs::path(base::fixedPath("/sys/block").c_str()), error))
    {
        names.push_back(entry.path().filename().string());
    }
    // A directory comes in no particular order; sorting makes the result repeatable. The order is
    // byte-wise, so "nvme10n1" precedes "nvme2n1".
    std::sort(names.begin(), names.end());
    base::Array<disk_information> result;
    for (const std::string& name : names)
    {
        // Loop, RAM and device-mapper devices have no device of their own;
        // CD-ROM drives and tapes are the SCSI scan's.
        const fs::path block(base::fixedPath(base::String("/sys/block/") + name.c_str()).c_str());
        // A call to rfind with position 0 can match only at the start, so these are prefix tests.
        if (!fs::exists(block / "device", error) || name.rfind("sr", 0) == 0 ||
            name.rfind("st", 0) == 0)
        {
            blockLog(base::Format("  Skipping %1: not a disk", name.c_str()));
            continue;
        }
        // The last part of the link's target names the device: "0:0:0:0" for a SCSI disk, in the
        // same form as addressOfLine gives, but "nvme0" for an NVMe disk, which matches no
        // address. If the link cannot be read the name is empty, and the check below ignores it.
        const std::string address = fs::read_symlink(block / "device", error).filename().string();
        if (listed.count("/dev/" + name) != 0 || (!address.empty() && addresses.count(address)))
        {
            blockLog(base::Format("  Skipping %1: listed by the SCSI or IDE scan", name.c_str()));
            continue;
        }
        result.push_back(block_disk_information(name.c_str()));
        blockLog(base::Format("  Found /dev/%1 (%2 bytes)", name.c_str(), result.back().size));
    }
    blockLog(base::Format("find_block_disks() done -- Found %1 disks", result.size()));
    return result;
}

// Maps a generic SCSI node to the block device of the same hardware, first through sysfs and then
// by comparing addresses. Any other path is returned unchanged, and so is a generic node for which
// neither way finds a block device, such as a tape drive's.
base::String block_node_of(const base::String& deviceFile)
{
    namespace fs = std::filesystem;
    if (!deviceFile.startsWith("/dev/sg")) return deviceFile;
    // The kernel links the generic node's device to its block device.
    const base::String name = deviceFile.substring(5);
    std::error_code error;
    // The folder is named after the node, "sg3" for "/dev/sg3", and the first entry in it is the
    // answer. If the folder is missing the loop does not run and the address search below takes
    // over.
    for (const fs::directory_entry& entry : fs::directory_iterator(
             fs::path(base::fixedPath("/sys/class/scsi_generic/" + name + "/device/block").c_str()),
             error))
    {
        return "/dev/" + base::String(entry.path().filename().string().c_str());
    }
    // Looks only among the "/dev/sr" nodes, the CD-ROM drives, which get_scsi_device does not try
    // and therefore reports by their generic node.
    base::UInt32 bus = 0;
    base::UInt16 port = 0, id = 0, lun = 0;
    if (!get_scsi_address(deviceFile, bus, port, id, lun)) return deviceFile;
    for (int n = 0; n < 128; ++n)
    {
        base::String path = base::Format("/dev/sr%1", n);
        base::UInt32 b = 0;
        base::UInt16 p = 0, i = 0, l = 0;
        if (get_scsi_address(path, b, p, i, l) && b == bus && p == port && i == id && l == lun)
            return path;
    }
    return deviceFile;
}
}  // namespace Platform
}  // namespace TOVIKNS2
