// DiskPartitions.cpp - partition names, partitions, disk size and geometry.
#include "hardware/DiskPartitions.h"

#include <algorithm>
#include <utility>

#include "base/BaseExceptions.h"
#include "base/Format.h"
#include "hardware/PartitionTypes.h"
#include "hardware/detail/StorageRun.h"
#include "software/PassCache.h"
#include "text/RegularExpression.h"
#include "text/TextConversions.h"
#include "tovikcommon/FileUtils.h"
#include "tovikcommon/Grep.h"

namespace TOVIKNS2
{
namespace Platform
{
using storage_detail::storageLogger;

namespace
{
// Lists the machine's partitions and works out sizes and geometry by reading the text of
// /proc/partitions, fdisk, df and /etc/mtab. Partition names come first; each name gives its disk,
// and the disk's fdisk listing, held in a cache shared by the partition and the drive queries,
// gives type, size and boot mark. Names without an underlying disk go through df instead, and mtab
// adds access and file system. Drive queries read the same listing and fall back to the kernel's
// own block count. The parsers take lines and fill a record, apart from the functions that run
// tools.
const char* const WHITE = " \t\n\r\v";

void partitionLog(const base::String& text)
{
    BASE_LOG_DEBUG(storageLogger(), "Partition: " + text);
}

void driveLog(const base::String& text) { BASE_LOG_DEBUG(storageLogger(), "DiskDrive: " + text); }

// The columns of a partition line. The old listing's header reads "Device
// Boot Start End Blocks Id System"; newer ones add a "Size" column before
// "Id" ("... Sectors Size Id Type"), and GPT listings have neither "Boot"
// nor "Id". The positions are those of the header, for a line with the boot
// mark when the header has a "Boot" column.
struct ListingColumns
{
    // The defaults fit the old header, counted from 0: Device 0, Boot 1, Start 2, End 3, Blocks 4,
    // Id 5, System 6. They apply when a listing has no header that columnsOf accepts.
    bool hasBoot = true;
    std::size_t start = 2;
    std::size_t end = 3;
    std::size_t id = 5;
    bool hasId = true;
    std::size_t system = 6;
};

// Takes the first line that starts with the word "Device" and names both Start and End. "Device
// Boot Start End Sectors Size Id Type" gives start 2, end 3, id 6, system 7; the GPT header
// "Device Start End Sectors Size Type" gives start 1, end 2, no id, system 5.
ListingColumns columnsOf(const base::StringArray& lines)
{
    ListingColumns c;
    for (const base::String& line : lines)
    {
        const base::StringArray words = line.tokenize(WHITE);
        if (words.size() < 4 || words[0] != "Device") continue;
        const auto at = [&words](const char* name)
        {
            const auto found = std::find(words.begin(), words.end(), base::String(name));
            return found == words.end() ? base::String::npos
                                        : static_cast<std::size_t>(found - words.begin());
        };
        const std::size_t start = at("Start");
        const std::size_t end = at("End");
        // Without both columns no size could be read, so such a line is passed over and the
        // defaults stay in force.
        if (start == base::String::npos || end == base::String::npos) continue;
        c.hasBoot = at("Boot") != base::String::npos;
        c.start = start;
        c.end = end;
        c.id = at("Id");
        // When there is no Id column, id holds npos; hasId must be checked before it is used as a
        // position.
        c.hasId = c.id != base::String::npos;
        std::size_t system = at("System");
        if (system == base::String::npos) system = at("Type");
        // Older headers call the type text "System", newer ones "Type". With neither, the position
        // lies past the header's last column.
        c.system = system == base::String::npos ? words.size() : system;
        break;
    }
    return c;
}

// The sector size of the listing: the word before "bytes" of its unit line,
// the third line of the older listings ("Units = sectors of 1 * 512 = 512
// bytes", ten words) or any line that begins with "Units" in the newer ones
// ("Units: sectors of 1 * 4096 = 4096 bytes"); empty when there is none.
base::String unitSizeText(const base::StringArray& lines)
{
    // The fixed position holds once blank lines are removed, so callers pass filtered lines.
    // Splitting "Units = sectors of 1 * 512 = 512 bytes" gives ten words, and word 8 is the size
    // after the second "=".
    if (lines.size() > 3)
    {
        const base::StringArray unit = lines[2].tokenize(WHITE);
        if (unit.size() == 10) return unit[8];
    }
    for (const base::String& line : lines)
    {
        if (!line.startsWith("Units")) continue;
        const base::StringArray words = line.tokenize(WHITE);
        // Checked from the end of the line because the number of words before it varies between
        // forms. "Units: sectors of 1 * 4096 = 4096 bytes" has nine words, ends in "= 4096 bytes"
        // and gives "4096".
        if (words.size() >= 3 && words[words.size() - 1] == "bytes" &&
            words[words.size() - 3] == "=")
            return words[words.size() - 2];
    }
    return base::String();
}

// The byte count of the disk line ("Disk /dev/sda: 80.0 GB, 80026361856
// bytes[, 156301488 sectors]"); 0 when the listing has none for the device.
base::UInt64 diskBytes(const base::StringArray& lines, const base::String& device)
{
    // The colon belongs to the prefix, so a search for /dev/sda doesn't stop at the line of
    // /dev/sdaa.
    const base::String prefix = "Disk " + device + ":";
    for (const base::String& line : lines)
    {
        if (!line.startsWith(prefix)) continue;
        const base::StringArray parts = line.substring(prefix.length()).tokenize(",");
        for (const base::String& part : parts)
        {
            const base::StringArray words = part.tokenize(WHITE);
            // Of the comma-separated parts "80.0 GB", "80026361856 bytes" and "156301488 sectors",
            // the unit word picks the exact byte count and not the rounded figure.
            if (words.size() != 2 || words[1] != "bytes") continue;
            try
            {
                return words[0].toUInt64();
            }
            catch (const base::StringConversionException&)
            {
                // An unreadable count is reported like a missing one, which sends callers to their
                // other sources.
                return 0;
            }
        }
    }
    return 0;
}

// The listing of "/sbin/fdisk -lu <disk>" (as root), run once for the
// queries of a pass: the drive's size and each of its partitions read the
// same listing. False when fdisk could not run (the lines are then what it
// printed).
bool fdiskListing(const base::String& disk, base::StringArray& lines)
{
    static PassCache<std::pair<bool, base::StringArray>> listings;
    // The disk path is the key, so callers must spell a disk the same way to share its listing.
    // The run's result is kept together with its lines because callers log what a failed run
    // printed.
    const std::pair<bool, base::StringArray> listing = listings.get(
        disk,
        [&disk]
        {
            base::StringArray output;
            const bool ran = storage_detail::runToolAnyExit(
                base::StringArray{"/sbin/fdisk", "-lu", disk}, true, "fdisk: ", output);
            return std::make_pair(ran, output);
        });
    lines = listing.second;
    return listing.first;
}

// Position of header column k in a line; a line without the boot mark has
// every column after it one place further left.
std::size_t columnIn(const ListingColumns& c, std::size_t k, bool bootable)
{
    // With a Boot column and start at 2, "/dev/sda1 * 2048 ..." has its start at word 2, but
    // "/dev/sda2 206848 ..." at word 1. The subtraction can't go below zero: column 0 is the
    // device name, and the columns asked for lie after it.
    return (c.hasBoot && !bootable) ? k - 1 : k;
}
}  // namespace

namespace partition_functions
{
// The result has three meanings that callers rely on: a disk name, the empty text for a partition
// with no single disk beneath it (md), and "unknown" for a name of no accepted family. A whole
// disk gives its own name back, which parsePartitionNames uses to tell disks from partitions.
base::String ExtractDisknameFromPartitionName(const base::String& partition)
{
    // Three characters cover the prefix and the disk's letter: "sda1" gives "sda", "hdc" gives
    // "hdc".
    if (partition.startsWith("sd") || partition.startsWith("hd")) return partition.substring(0, 3);
    if (partition.startsWith("md")) return base::String();
    if (partition.startsWith("lvm")) return partition.substring(0, 4);
    // The families of current machines: virtio and Xen disks ("vda1",
    // "xvdb2": the disk's letters, then the number), NVMe and MMC ("nvme0n1p2",
    // "mmcblk0p1": the disk, "p", the number).
    static const RegularExpression letters(base::String("^((xvd|vd)[a-z]+)[0-9]*$"));
    // The part with "p" and the number is optional and outside group 1, so "nvme0n1p2" and
    // "nvme0n1" both give "nvme0n1". The "n1" is part of the disk's name, not a partition number.
    static const RegularExpression numbered(
        base::String("^(nvme[0-9]+n[0-9]+|mmcblk[0-9]+)(p[0-9]+)?$"));
    for (const RegularExpression* form : {&letters, &numbered})
    {
        const base::StringArray groups = form->all_matching_substrings(partition);
        // Index 0 is the whole match and index 1 the disk's name, so at least two entries are
        // needed.
        if (groups.size() > 1 && !groups[1].empty()) return groups[1];
    }
    return "unknown";
}

// Expects the layout of /proc/partitions: a header line, then rows of major number, minor number,
// block count and name. The result is sorted and has no repeats.
base::StringArray parsePartitionNames(const base::StringArray& lines)
{
    base::StringArray result;
    if (lines.empty()) return result;
    partitionLog(base::Format("  Line (skipped): %1", lines[0]));
    for (std::size_t i = 1; i < lines.size(); ++i)
    {
        partitionLog(base::Format("  Line: %1", lines[i]));
        const base::StringArray tokens = lines[i].tokenize(WHITE);
        // This also drops the blank line that /proc/partitions has below its header, which splits
        // into no words.
        if (tokens.size() < 4)
        {
            partitionLog(
                base::Format("Parsing line had too few items (%1) empty=%2", tokens.size(), 0));
            continue;
        }
        const base::String& name = tokens[3];
        const base::String disk = ExtractDisknameFromPartitionName(name);
        if (disk == "unknown")
        {
            partitionLog(base::Format("  Partition type for \"%1\" is unknown", name));
            continue;
        }
        // "sda" yields "sda" and is dropped as a whole disk; "sda1" yields "sda" and is kept.
        // "md0" yields the empty text, which differs from its name, so md devices are kept as
        // partitions.
        if (disk != name) result.push_back(name);
    }
    std::vector<base::String> sorted(result.begin(), result.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const base::String& a, const base::String& b) { return a.compareTo(b) < 0; });
    // std::unique removes equal neighbours alone, so the sort has to come first.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return base::StringArray(sorted.begin(), sorted.end());
}

// An unreadable and an empty /proc/partitions are both logged as errors and give an empty list, so
// a caller can't tell them from a machine without partitions.
base::StringArray get_all_partition_names()
{
    const base::Logger& logger = storageLogger();
    partitionLog("get_all_partition_names() called");
    base::StringArray lines;
    base::StringArray result;
    if (!FileUtils::readContentsUnprivileged("/proc/partitions", lines))
    {
        BASE_LOG_ERROR(logger, "Partition: Cannot read /proc/partitions");
    }
    else
    {
        partitionLog("  Reading from /proc/partitions");
        if (lines.empty())
        {
            BASE_LOG_ERROR(logger, "Partition: Cannot read /proc/partitions (empty)");
        }
        else
        {
            result = parsePartitionNames(lines);
        }
    }
    partitionLog("get_all_partition_names() done");
    return result;
}
}  // namespace partition_functions

// Fills bootable, type and size from the listing's line for one partition; other fields stay as
// they were, and so do these three when no line matches. The search doesn't stop at a match, so a
// later line for the same device would overwrite an earlier one. A size of -1 stands for unknown.
void applyFdiskListing(const base::StringArray& rawLines, const base::String& partitionDevice,
                       disk_partition_information& partition)
{
    // unitSizeText looks at a fixed line number, so blank lines must go before it is called.
    const base::StringArray lines = storage_detail::withoutEmptyLines(rawLines);
    partitionLog(base::Format("  fdisk output contains %1 lines", lines.size()));
    base::String unitText = unitSizeText(lines);
    if (unitText.empty())
    {
        unitText = "512";
        partitionLog(
            base::Format("  No unit line in %1 lines of fdisk output: 512 assumed", lines.size()));
    }
    partitionLog(base::Format("  Block Size=%1", unitText));
    const ListingColumns columns = columnsOf(lines);
    for (const base::String& line : lines)
    {
        partitionLog(base::Format("  Checking line: %1", line));
        // A cheap first test that /dev/sda10 also passes when /dev/sda1 is wanted; the comparison
        // of the whole first word below settles it.
        if (!line.startsWith(partitionDevice))
        {
            partitionLog(base::Format("  Skipping line (doesn't begin with %1)", partitionDevice));
            continue;
        }
        const base::StringArray words = line.tokenize(WHITE);
        // Six is the length of an old-style line without a boot mark: device, start, end, blocks,
        // id and a one-word system.
        if (words.size() < 6 || words[0] != partitionDevice)
        {
            partitionLog(
                base::Format("  Line doesn't appear to match the device (size=%1, line[0]=%2)",
                             words.size(), words.empty() ? base::String() : words[0]));
            continue;
        }
        // Must be set before word is first called, because the lambda reads it to shift the
        // columns.
        partition.bootable = words[1] == "*";
        partitionLog(base::Format("  bootable=%1", partition.bootable));
        const auto word = [&](std::size_t k)
        {
            const std::size_t i = columnIn(columns, k, partition.bootable);
            // A short line gives the empty text instead of an access past its end. For a start or
            // end column that text then fails conversion and leads to size -1.
            return i < words.size() ? words[i] : base::String();
        };

        base::String typeName;
        if (columns.hasId)
        {
            const base::String idText = word(columns.id);
            try
            {
                // The Id column is hexadecimal: "83" is read as 131 before the lookup.
                typeName = get_partition_type(static_cast<int>(idText.toUInt32(16)));
                partitionLog(base::Format("  Estimated partition type=%1", typeName));
            }
            catch (const base::StringConversionException&)
            {
                partitionLog(base::Format(
                    "  Partition type from the hex number %1 could not be extracted", idText));
            }
        }
        // Reached without an Id column, with an unreadable id, or when the lookup gave no name.
        // The listing's own wording is then the type.
        if (typeName.empty())
        {
            base::String joined;
            // Type names can hold several words, and splitting broke them up. In the GPT line
            // "/dev/sda1 2048 1050623 1048576 512M EFI System" the type starts at word 5 and is
            // joined again to "EFI System".
            for (std::size_t i = columnIn(columns, columns.system, partition.bootable);
                 i < words.size(); ++i)
            {
                if (!joined.empty()) joined += " ";
                joined += words[i];
            }
            if (!joined.empty())
            {
                partitionLog(
                    base::Format("  fdisk returned a partition type string of \"%1\"", joined));
                typeName = joined;
            }
        }
        // With no text at all, the caller's value stays, "Unknown" when called from
        // get_all_partitions.
        if (!typeName.empty()) partition.type = typeName;

        const base::String startText = word(columns.start);
        const base::String endText = word(columns.end);
        try
        {
            // Start 2048, end 206847 and a unit of 512 give 204800 sectors, or 104857600 bytes.
            const base::UInt64 start = startText.toUInt64();
            const base::UInt64 end = endText.toUInt64();
            const base::UInt64 unitSize = unitText.toUInt64();
            // The values are unsigned, so this must be ruled out before the subtraction, which
            // would wrap round to a huge number.
            if (end < start)
            {
                partitionLog(
                    base::Format("  End sector %1 lies before start sector %2", end, start));
                partition.size = -1;
            }
            else
            {
                // The end sector belongs to the partition.
                partition.size = static_cast<base::Int64>((end - start + 1) * unitSize);
            }
        }
        catch (const base::StringConversionException&)
        {
            partitionLog(base::Format(
                "Failed to convert start (%1), end (%2), or blocksize (%3) to integers", startText,
                endText, unitText));
            partition.size = -1;
        }
    }
}

// Takes mtab lines that begin with the device path and uses the first whose first word equals it,
// since lines for /dev/sda10 also match a search for /dev/sda1. Without such a line, access and
// fileSystem keep the caller's values.
void applyMountLines(const base::StringArray& lines, const base::String& partitionDevice,
                     disk_partition_information& partition, base::String& fileSystem)
{
    if (lines.empty())
    {
        partitionLog(base::Format("  No /etc/mtab entry for %1.  Leaving access as unknown",
                                  partitionDevice));
        return;
    }
    partitionLog(base::Format("  mtab contains %1 matching lines.  Searching for a proper match",
                              lines.size()));
    base::StringArray words = lines[0].tokenize(WHITE);
    for (std::size_t i = 1; i < lines.size() && (words.empty() || words[0] != partitionDevice); ++i)
    {
        partitionLog(base::Format("  Checking line: %1", lines[i]));
        words = lines[i].tokenize(WHITE);
    }
    // The loop can also end by running out of lines, with words holding the last line tried, so
    // the match has to be tested again.
    if (words.empty() || words[0] != partitionDevice)
    {
        partitionLog("/etc/mtab had no identically matching mount_point");
        return;
    }
    // An mtab line has six fields: device, mount point, file system type, options, dump and pass.
    // The options are trusted as word 3 when all six are there.
    if (words.size() == 6)
    {
        const base::String& options = words[3];
        // "rw" must be looked for first. The search is for a substring, and "rw,errors=remount-ro"
        // holds "ro" as well; in the other order that writable mount would be marked read-only.
        if (options.indexOf("rw") != base::String::npos)
        {
            partition.access = 3;
            partitionLog("  Marking as read/write");
        }
        else if (options.indexOf("ro") != base::String::npos)
        {
            partition.access = 1;
            partitionLog("  Marking as read-only");
        }
        else
        {
            partitionLog(base::Format("  Could not find read/write status in mount options \"%1\"",
                                      options));
        }
    }
    else
    {
        partitionLog(
            base::Format("/etc/mtab had the wrong number of items (%1) on the line.  Expected 6.",
                         words.size()));
    }
    // A line too short to name its file system gives none.
    if (words.size() >= 3) fileSystem = words[2];
}

namespace
{
// Serves partitions whose disk name is empty, for which there is no disk listing to read. The
// partition keeps its defaults unless df prints exactly a header and one line with enough columns.
void readRaidSize(const base::String& partitionDevice, disk_partition_information& partition)
{
    base::Logger logger = storageLogger();
    // This text serves the log alone; the command that runs is built from the argument list below
    // and must be kept in step with it.
    const base::String commandText = "/bin/df --block-size 1 -T -P " + partitionDevice;
    base::StringArray lines;
    if (!storage_detail::runToolAnyExit(
            base::StringArray{"/bin/df", "--block-size", "1", "-T", "-P", partitionDevice}, false,
            "DiskPartition: ", lines))
    {
        partitionLog(base::Format("  \"%1\" returned error:", commandText));
        dump_to_log(lines, logger, "DiskPartition:   Error: ", true);
        return;
    }
    if (lines.empty()) return;
    partitionLog(base::Format("  df output contains %1 lines", lines.size()));
    // The -P option keeps each file system on a single line, so a line count other than two means
    // an answer of another shape.
    if (lines.size() != 2) return;
    const base::StringArray words = lines[1].tokenize(WHITE);
    partitionLog(base::Format("  line[0] (ignored): %1", lines[0]));
    partitionLog(base::Format("  line[1] (%1 tokens): %2", words.size(), lines[1]));
    if (words.size() < 6)
    {
        partitionLog(base::Format("  df output contained %1 columns instead of >=6", words.size()));
        return;
    }
    partition.type = "Raid";
    partitionLog(base::Format("  Multiple device partition: assuming type %1", partition.type));
    // With -T the type is column 1 and the size moves to column 2. A block size of 1 makes that
    // number bytes, so no scaling follows.
    partitionLog(base::Format("  This should be the partition size: %1", words[2]));
    try
    {
        partition.size = static_cast<base::Int64>(words[2].toUInt64());
    }
    catch (const base::StringConversionException&)
    {
        partitionLog(base::Format("  Couldn't convert %1 to a UInt64", words[2]));
        partition.size = -1;
    }
}

// Combines the disk's listing with the number at the end of the partition's name. An early return
// leaves the caller's defaults: size -1, type "Unknown", not primary.
void readPartitionTable(const base::String& name, const base::String& disk,
                        const base::String& diskDevice, const base::String& partitionDevice,
                        disk_partition_information& partition)
{
    base::Logger logger = storageLogger();
    const base::String commandText = "/sbin/fdisk -lu " + diskDevice;
    base::StringArray lines;
    if (!fdiskListing(diskDevice, lines))
    {
        partitionLog(base::Format("  \"%1\" returned error:", commandText));
        dump_to_log(lines, logger, "DiskPartition:   Error: ", true);
        return;
    }
    if (lines.empty()) return;
    applyFdiskListing(lines, partitionDevice, partition);
    try
    {
        // Cutting the disk's name off "sda3" leaves "3", a primary slot; "sda5" leaves 5, which in
        // an MBR table is a logical partition. If the rest is no number, the exception comes
        // before the assignment and the flag keeps its earlier value.
        const base::UInt32 number = name.substring(disk.length()).toUInt32();
        partition.primary_partition = number >= 1 && number <= 4;
        partitionLog(partition.primary_partition ? "  Partition is a primary partition"
                                                 : "  Partition is not primary");
    }
    catch (const base::StringConversionException&)
    {
        partitionLog(
            "  Assuming it is not a primary partition (failure to convert partition number)");
    }
}
}  // namespace

// Fetches each disk's listing ahead of use, so that later partition and drive queries find it in
// the cache. It returns nothing, and failures don't stop the loop.
void read_fdisk_listings()
{
    base::StringArray disks;
    for (const base::String& name : partition_functions::get_all_partition_names())
    {
        const base::String disk = partition_functions::ExtractDisknameFromPartitionName(name);
        // sda1 and sda2 share one disk and lead to one run. Empty names (md devices) have no
        // listing to fetch.
        if (disk.empty() || std::find(disks.begin(), disks.end(), disk) != disks.end()) continue;
        disks.push_back(disk);
        base::StringArray lines;
        (void)fdiskListing("/dev/" + disk, lines);
    }
}

// The single-disk form. The path must be the one later queries use, as it is the cache key; the
// lines themselves are dropped here.
void read_fdisk_listing(const base::String& deviceFile)
{
    base::StringArray lines;
    (void)fdiskListing(deviceFile, lines);
}

// Builds one record per name. The defaults are set first because each later step may leave its
// fields untouched, so a partition about which nothing could be learned still appears in the
// result, with size -1 and type "Unknown".
base::Array<disk_partition_information> get_all_partitions()
{
    partitionLog("get_all_partitions() called");
    base::Array<disk_partition_information> result;
    for (const base::String& name : partition_functions::get_all_partition_names())
    {
        disk_partition_information partition;
        partition.device_id = name;
        partition.access = 0;
        partition.bootable = false;
        partition.name = "Partition_" + name;
        partition.primary_partition = false;
        partition.size = -1;
        partition.type = "Unknown";
        const base::String disk = partition_functions::ExtractDisknameFromPartitionName(name);
        const base::String diskDevice = "/dev/" + disk;
        const base::String partitionDevice = "/dev/" + name;
        base::String fileSystem;
        partitionLog(base::Format("  Disk Partition=%1, Disk name=\"%2\"", name, disk));
        partitionLog(
            base::Format("  Disk Device=%1, Partition device=%2", diskDevice, partitionDevice));
        // An empty disk name would make diskDevice just "/dev/", so fdisk is used when there is a
        // name and df otherwise.
        if (!disk.empty())
        {
            partitionLog("  Valid disk name.  Use of fdisk is possible.");
            readPartitionTable(name, disk, diskDevice, partitionDevice, partition);
        }
        else
        {
            partitionLog("  Must check size using df, because the disk name is empty");
            readRaidSize(partitionDevice, partition);
        }
        // The path is escaped so that characters such as "." match themselves, and anchored so
        // that a device named later in a line doesn't count. It isn't closed at its end, which is
        // why applyMountLines compares whole words.
        const base::StringArray mtab =
            grep_unpriv("^" + RegularExpression::escapeRegexSpecialCharacters(partitionDevice),
                        "/etc/mtab", base::String(), 0, 5);
        applyMountLines(mtab, partitionDevice, partition, fileSystem);
        // Comes after all other steps because it uses the final type: "ext4" and "Linux" give
        // "ext4 Linux partition", and without a mount entry "Linux partition".
        partition.description = fileSystem.empty()
                                    ? partition.type + " partition"
                                    : fileSystem + " " + partition.type + " partition";
        result.push_back(partition);
    }
    partitionLog(base::Format("Found %1 total partitions.", result.size()));
    partitionLog("get_all_partitions() done");
    return result;
}

// The size has three sources, weakest first: the sum of the partitions, the geometry line, and the
// byte count of the disk line. The first is used when the second can't be read, and the third
// replaces either. The result is true in every case, even when the size stays 0.
bool sizeFromListing(const base::StringArray& rawLines, DiskDriveData& drive)
{
    const base::StringArray lines = storage_detail::withoutEmptyLines(rawLines);
    const base::String& device = drive.device_file;
    driveLog(base::Format("  Fdisk output contains %1 lines:", lines.size()));
    for (const base::String& line : lines) driveLog(base::Format("  line: %1", line));

    base::String blockText;
    base::UInt64 blockSize = 0;
    base::UInt64 sectors = 0;
    base::UInt64 cylinders = 0;
    base::UInt64 heads = 0;
    base::UInt64 total = 0;
    base::UInt32 count = 0;
    // Stays true until a whole geometry has been converted; it decides whether the partition loop
    // adds up sizes or merely counts lines.
    bool estimated = true;

    // The unit line gives the sector size of every listing that has one;
    // without it (and with enough lines for a geometry) 512 is assumed.
    blockText = unitSizeText(lines);
    if (lines.size() <= 3)
    {
        driveLog(base::Format("  No geometry: Expected more than %1 lines from fdisk.", 3));
    }
    else
    {
        if (blockText.empty())
        {
            blockText = "512";
            driveLog("  No unit line: 512 assumed as the blocksize");
        }
        driveLog(base::Format("  Using \"%1\" as the blocksize", blockText));
        // "255 heads, 63 sectors/track, 9729 cylinders, total 156301488 sectors" splits into nine
        // words, with heads at 0, sectors at 2 and cylinders at 4.
        const base::StringArray chs = lines[1].tokenize(WHITE);
        driveLog(base::Format("  chs line (%1 items)=%2", chs.size(), lines[1]));
        if (chs.size() == 9)
        {
            driveLog(base::Format("  chs=\"%1\",\"%2\",\"%3\"", chs[4], chs[0], chs[2]));
            try
            {
                blockSize = blockText.toUInt64();
                cylinders = chs[4].toUInt64();
                heads = chs[0].toUInt64();
                sectors = chs[2].toUInt64();
                // Set after all four conversions, so that an exception in one of them leaves the
                // estimate switched on.
                estimated = false;
                // 63 * 255 * 9729 * 512 is 80023749120 bytes, somewhat less than the 80026361856
                // such a disk's own line reports, as the part-filled last cylinder is missing.
                total = sectors * heads * cylinders * blockSize;
                driveLog(base::Format("  Conversion succeeded: chs=%1,%2,%3 bs=%4 total size=%5",
                                      cylinders, heads, sectors, blockSize, total));
            }
            catch (const base::StringConversionException&)
            {
                driveLog("  Couldn't convert one of: blocksize, cylinders, heads, or sectors");
            }
        }
        else
        {
            driveLog(base::Format(
                "  found wrong number of entries (%1) expected 9, size will be estimated",
                chs.size()));
        }
    }

    // The stretches of sectors already counted in an estimate. Kept as a
    // plain list: "shares a sector" is no ordering, so each new range is
    // tested against every held one.
    std::vector<std::pair<base::UInt64, base::UInt64>> held;
    for (std::size_t n = 0; n < lines.size(); ++n)
    {
        const base::String& line = lines[n];
        driveLog(base::Format("    Checking fdisk line #%1", n));
        // The disk's path is a prefix of its partitions' paths, so /dev/sda1 passes for /dev/sda.
        // The disk line itself starts with "Disk" and isn't counted.
        if (!line.startsWith(device))
        {
            driveLog(
                base::Format("    Skipping: line doesn't begin with the base device (%1)", device));
            continue;
        }
        driveLog("    Line should be a partition for the device.");
        const base::StringArray words = line.tokenize(WHITE);
        driveLog(base::Format("    Line contains %1 tokens", words.size()));
        if (words.size() < 6)
        {
            driveLog("    Skipping: expected >= 6 tokens.  Size will be wrong.");
            continue;
        }
        // Counted before the estimate test and the range checks, so the number of partitions
        // doesn't depend on where the size comes from.
        ++count;
        if (!estimated) continue;
        driveLog("    Disk size is being estimated.");
        const bool bootable = words[1] == "*";
        driveLog(bootable ? "      Partition bootable." : "      Partition NOT bootable.");
        // The boot mark takes a word of its own and moves start and end one place to the right.
        const base::String& startText = bootable ? words[2] : words[1];
        const base::String& endText = bootable ? words[3] : words[2];
        driveLog(base::Format("    start=\"%1\" end=\"%2\" blocksize=\"%3\"", startText, endText,
                              blockText));
        base::UInt64 start = 0;
        base::UInt64 end = 0;
        base::UInt64 lineBlock = 0;  // not the drive's block size, which only the geometry sets
        try
        {
            start = startText.toUInt64();
            end = endText.toUInt64();
            lineBlock = blockText.toUInt64();
        }
        catch (const base::StringConversionException&)
        {
            driveLog("    Couldn't convert one of: start, end, or blocksize. Size will be wrong.");
            continue;
        }
        driveLog(base::Format("    start=%1 end=%2 blocksize=%3", start, end, lineBlock));
        // Checked before the unsigned subtraction further down, which would otherwise wrap and
        // spoil the total.
        if (end < start)
        {
            driveLog(base::Format("    Skipping: end sector %1 lies before start sector %2", end,
                                  start));
            continue;
        }
        // Both ends are inclusive, so ranges that share one sector overlap. This keeps logical
        // partitions from counting twice: with an extended partition at 1000 to 9999 already held,
        // one at 1002 to 4999 adds nothing.
        const auto overlap =
            std::find_if(held.begin(), held.end(),
                         [&](const auto& r) { return start <= r.second && r.first <= end; });
        if (overlap != held.end())
        {
            driveLog(base::Format(
                "    Not increasing estimated disk becasuse included in start=%1 end=%2.",
                overlap->first, overlap->second));
            continue;
        }
        held.emplace_back(start, end);
        // The end sector belongs to the partition.
        total += (end - start + 1) * lineBlock;
        driveLog(base::Format("    Increasing estimated disk size to %1", total));
    }

    // The disk line's own byte count is the size wherever the listing has
    // one; the geometry (an underestimate: whole cylinders only) and the sum
    // of the partitions only where it has none.
    const base::UInt64 bytes = diskBytes(lines, device);
    // 0 means the line is missing or unreadable, and the total found so far then stands.
    if (bytes != 0)
    {
        driveLog(base::Format("  The disk line gives %1 bytes", bytes));
        total = bytes;
        estimated = false;
    }
    // Newer listings often have no geometry line, which leaves the block size at 0 here; the unit
    // line still supplies it. If that text is no number either, the size of a sector is reported
    // as 0.
    if (blockSize == 0 && !blockText.empty())
    {
        try
        {
            blockSize = blockText.toUInt64();
        }
        catch (const base::StringConversionException&)
        {
            driveLog(base::Format("  Unit size \"%1\" is no number", blockText));
        }
    }
    // The record is written here in one go, after the parsing, and device refers into it until
    // then. Geometry fields that weren't found are 0.
    drive.partitions = count;
    drive.size = total;
    drive.bytes_per_sector = blockSize;
    drive.sectors_per_track = sectors;
    drive.total_cylinders = cylinders;
    drive.total_heads = heads;
    driveLog(base::Format("  Found %1 partitions, and %2 the size as %3", count,
                          estimated ? "estimated" : "calculated", total));
    return true;
}

// Returns true when a listing was parsed. False doesn't mean that nothing was written: with an
// empty listing the size may still come from the kernel, whereas an empty device path or an fdisk
// that couldn't run leaves the record alone.
bool complete_size_information(DiskDriveData& drive)
{
    driveLog("complete_size_information() called");
    driveLog("Base disk device file is " + drive.device_file);
    if (drive.device_file.empty())
    {
        driveLog(base::Format("  No size information completed: Device file empty:  (id=%1)",
                              drive.device_id));
        driveLog("complete_size_information() done");
        return false;
    }
    driveLog(base::Format("Attempting to execute fdisk on %1", drive.device_file));
    base::StringArray lines;
    if (!fdiskListing(drive.device_file, lines))
    {
        return false;
    }
    // Tested on the filtered lines, so output of blank lines counts as empty too.
    if (storage_detail::withoutEmptyLines(lines).empty())
    {
        driveLog("  No size information completed: Fdisk output is empty");
        // fdisk could not read the disk (no right to open it, say): the
        // kernel still knows how large it is.
        drive.size = blockDeviceBytes(drive.device_file);
        drive.partitions = 0;
        drive.bytes_per_sector = 0;
        drive.sectors_per_track = 0;
        drive.total_cylinders = 0;
        drive.total_heads = 0;
        driveLog("complete_size_information() done");
        return false;
    }
    sizeFromListing(lines, drive);
    // Repeats the search sizeFromListing made, because that function doesn't report which source
    // it used. Without a disk line the size is a geometry or partition estimate, and the kernel's
    // figure is better than both.
    if (diskBytes(storage_detail::withoutEmptyLines(lines), drive.device_file) == 0)
    {
        const base::UInt64 bytes = blockDeviceBytes(drive.device_file);
        // 0 means the kernel's figure couldn't be had, so the estimate is kept.
        if (bytes != 0)
        {
            driveLog(base::Format("  No disk line: the block device holds %1 bytes", bytes));
            drive.size = bytes;
        }
    }
    driveLog("complete_size_information() done");
    return true;
}

// Reads the sector count the kernel publishes in sysfs, which needs no right to open the disk. A
// count of 156301488 gives 80026361856 bytes. 0 stands for any failure and also for a device that
// reports no sectors.
base::UInt64 blockDeviceBytes(const base::String& deviceFile)
{
    if (!deviceFile.startsWith("/dev/")) return 0;
    const base::String name = deviceFile.substring(5);
    // The name becomes one folder in a sysfs path, so it must be a single plain component. A path
    // such as /dev/mapper/data has a slash left after "/dev/" and gives 0.
    if (name.empty() || name.indexOf('/') != base::String::npos || name == "." || name == "..")
        return 0;
    base::StringArray lines;
    if (!FileUtils::readContentsUnprivileged("/sys/class/block/" + name + "/size", lines) ||
        lines.empty())
        return 0;
    try
    {
        // Counted in 512-byte units whatever the device's sector size.
        return base::String(lines[0]).trim().toUInt64() * 512;
    }
    catch (const base::StringConversionException&)
    {
        return 0;
    }
}
}  // namespace Platform
}  // namespace TOVIKNS2
