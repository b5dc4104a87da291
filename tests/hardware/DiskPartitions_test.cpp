// Partition names, disk partitions, disk size and geometry.
#include "hardware/DiskPartitions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "StorageHost.h"
#include "base/FileSystem.h"
#include "base/IntrusiveReference.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "hardware/PublicHardware.h"
#include "software/PassCache.h"

namespace
{
using base::String;
using base::StringArray;
using TOVIKNS2::disk_partition_information;
using TOVIKNS2::DiskDriveData;
namespace P = TOVIKNS2::Platform;
namespace PF = TOVIKNS2::Platform::partition_functions;

// The rule is worked out from the name alone, with no host behind it, so a new naming scheme needs
// its own row here.
TEST(PartitionNames, DiskOfAPartition)
{
    // A whole disk maps to itself. Names whose disk ends in a digit put a p before the partition
    // number, so nvme0n1p1 belongs to nvme0n1. Two answers mean that there is no disk: the empty
    // string for md devices and "unknown" for names that fit no family; callers have to tell them
    // apart.
    const struct
    {
        const char* partition;
        const char* disk;
    } cases[] = {{"sda1", "sda"},        {"sdb12", "sdb"},         {"sda", "sda"},
                 {"sdaa1", "sda"},       {"hdb12", "hdb"},         {"md127", ""},
                 {"lvm1a", "lvm1"},      {"nvme0n1p1", "nvme0n1"}, {"sd", "sd"},
                 {"vda1", "vda"},        {"vda", "vda"},           {"xvdb12", "xvdb"},
                 {"nvme0n1", "nvme0n1"}, {"mmcblk0p1", "mmcblk0"}, {"mmcblk0boot0", "unknown"},
                 {"nvme0", "unknown"},   {"vd1", "unknown"},       {"loop0", "unknown"},
                 {"zram0", "unknown"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.partition);
        EXPECT_EQ(PF::ExtractDisknameFromPartitionName(c.partition), String(c.disk));
    }
}

// Covers the parser on given lines first, then the reading of /proc/partitions with its two ways
// to fail.
TEST(PartitionNames, FromTheKernelTable)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    const base::LogAppenderScope scope(log);
    // Names sort as bytes and not by number, so sda10 comes before sda2 because '1' is less than
    // '2'. An md device counts as a partition although its name is that of a whole device.
    EXPECT_EQ(PF::parsePartitionNames(
                  StorageHost::lines(StorageHost::fixture("partitions-ide-scsi-raid.txt"))),
              (StringArray{"md0", "sda1", "sda10", "sda2"}))
        << "byte order, each name once, whole disks and unknown families left out";
    EXPECT_TRUE(log->hasMessage("Partition:   Partition type for \"sr0\" is unknown"));
    // A blank line splits into 0 items; it is logged and skipped and does not end the parsing.
    EXPECT_TRUE(log->hasMessage("Partition: Parsing line had too few items (0) empty=0"));
    EXPECT_TRUE(
        PF::parsePartitionNames(StorageHost::lines(StorageHost::fixture("partitions-virtio.txt")))
            .empty())
        << "captured: a virtio disk without partitions";
    EXPECT_EQ(PF::parsePartitionNames(
                  StorageHost::lines(StorageHost::fixture("partitions-current-families.txt"))),
              (StringArray{"mmcblk0p1", "nvme0n1p1", "nvme0n1p2", "vda1", "xvdb1"}))
        << "the partitions of NVMe, virtio, Xen and MMC disks; boot areas and loops left out";
    // The heading has four words like a real row and still gives no name. The second row lacks its
    // name, and the log reports its 3 items.
    EXPECT_TRUE(PF::parsePartitionNames({"major minor  #blocks  name", "8 1 104391"}).empty());
    EXPECT_TRUE(log->hasMessage("Partition: Parsing line had too few items (3) empty=0"));

    StorageHost host;
    // The new host has no /proc/partitions yet. This check has to come before the empty file is
    // written: its message is the beginning of the "(empty)" one, so afterwards it would match
    // either.
    EXPECT_TRUE(PF::get_all_partition_names().empty());
    EXPECT_TRUE(log->hasMessage("Partition: Cannot read /proc/partitions", base::E_ERROR_LEVEL));
    host.file("/proc/partitions", "");
    EXPECT_TRUE(PF::get_all_partition_names().empty());
    EXPECT_TRUE(
        log->hasMessage("Partition: Cannot read /proc/partitions (empty)", base::E_ERROR_LEVEL));
}

// The type every record starts with in these tests; a listing that gives no type must leave it at
// "Unknown".
disk_partition_information preset()
{
    disk_partition_information p;
    p.type = "Unknown";
    return p;
}

// Checks which line of a listing belongs to a device and how its columns turn into a type and a
// size.
TEST(DiskPartitions, FromTheFdiskListing)
{
    const StringArray chs = StorageHost::lines(StorageHost::fixture("fdisk-chs-80g.txt"));
    const StringArray dos = StorageHost::lines(StorageHost::fixture("fdisk-dos-extended.txt"));
    const StringArray gpt4k = StorageHost::lines(StorageHost::fixture("fdisk-gpt-4k.txt"));
    // Sizes come from sectors times the listing's unit. In the older listing they follow from
    // start and end, both included: 208844 - 63 + 1 = 208782 sectors, times 512 is 106896384
    // bytes. With 4096-byte units, 2048 sectors are 8388608 bytes.
    const struct
    {
        // A pointer to one of the arrays above, which therefore have to stay alive while the table
        // is used.
        const StringArray* listing;
        const char* device;
        bool bootable;
        const char* type;
        base::Int64 size;
        const char* why;
    } cases[] = {
        {&chs, "/dev/sda1", true, "Linux Native", 512LL * (208844 - 63 + 1),
         "boot mark; the end sector is counted"},
        {&chs, "/dev/sda2", false, "Linux LVM", 512LL * (156296384 - 208845 + 1),
         "no boot mark: columns one place left"},
        {&chs, "/dev/sda10", false, "Unknown", -1, "no line of that device"},
        {&dos, "/dev/sda1", true, "Linux Native", 20480LL * 512, "captured: the Size column"},
        {&dos, "/dev/sda2", false, "DOS Extended", 40960LL * 512, "captured extended"},
        {&dos, "/dev/sda5", false, "Linux Native", 8192LL * 512, "captured logical"},
        {&dos, "/dev/sda6", false, "Linux Swap | Prime", 8192LL * 512, "captured swap"},
        {&gpt4k, "/dev/sda1", false, "EFI System", 2048LL * 4096,
         "captured GPT of 4096-byte sectors: the unit line's size"},
        {&gpt4k, "/dev/sda2", false, "Linux filesystem", 13824LL * 4096, "captured GPT"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        // A new record per case keeps values of the previous device from passing as results of
        // this one.
        disk_partition_information p = preset();
        P::applyFdiskListing(*c.listing, c.device, p);
        EXPECT_EQ(p.bootable, c.bootable);
        EXPECT_EQ(p.type, String(c.type));
        EXPECT_EQ(p.size, c.size);
    }
}

// Holds the sector range at 10 to 19 in most cases and varies the words around it, so a wrong
// column shows up as a wrong size or type.
TEST(DiskPartitions, ListingLineEdges)
{
    // The unit is 4096 so that the size tells whether this line was read: 10 sectors give 40960
    // bytes, where an assumed 512 would give 5120.
    const StringArray head{"", "Disk /dev/sda: 80.0 GB, 80026361856 bytes",
                           "255 heads, 63 sectors/track, 9729 cylinders, total 156301488 sectors",
                           "Units = sectors of 1 * 4096 = 4096 bytes"};
    // Copies the heading for each case, so the cases do not add lines to one another.
    const auto listing = [&head](const char* line)
    {
        StringArray out = head;
        out.push_back(line);
        return out;
    };
    // Type and size fail independently: a bad or reversed end leaves the size at -1 but keeps the
    // type, and a missing type still leaves the size. The last listing has just two lines, so its
    // 10 sectors are counted at 512 bytes each, 5120 in all.
    const struct
    {
        StringArray lines;
        const char* type;
        base::Int64 size;
        const char* why;
    } cases[] = {
        {listing("/dev/sda1 * 10 19 40 83 Linux"), "Linux Native", 40960,
         "the unit line gives 4096"},
        {listing("/dev/sda1 10 19 40 zz Some System"), "Some System", 40960,
         "id not hexadecimal: the words after it"},
        {listing("/dev/sda1 * 10 19 40 zz"), "Unknown", 40960,
         "bootable line of six words: nothing after the id"},
        {listing("/dev/sda1 10 x 40 83 Linux"), "Linux Native", -1, "end not a number"},
        {listing("/dev/sda1 19 10 40 83 Linux"), "Linux Native", -1,
         "end before start: unknown, not a wrapped size"},
        {{"Units: sectors of 1 * 512 = 512 bytes", "/dev/sda1 10 19 40 83 Linux"},
         "Linux Native",
         5120,
         "three lines or fewer: unit 512"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        disk_partition_information p = preset();
        P::applyFdiskListing(c.lines, "/dev/sda1", p);
        EXPECT_EQ(p.type, String(c.type));
        EXPECT_EQ(p.size, c.size);
    }
}

// Checks the two things taken from a mount line, the access from its options and the file system
// from its third word.
TEST(DiskPartitions, AccessFromTheMountTable)
{
    // Access is 3 for rw, 1 for ro and 0 when neither is found. The first case holds both texts,
    // since "errors=remount-ro" contains "ro", so rw has to take precedence. The type needs fewer
    // words than the access does: a line of five words gives ext3 but access 0. Device names must
    // match in full, or sda10 would answer for sda1.
    const struct
    {
        StringArray lines;
        base::UInt32 access;
        const char* fileSystem;
        const char* why;
    } cases[] = {
        {{"/dev/sda1 /boot ext3 rw,errors=remount-ro 0 0"}, 3, "ext3", "rw wins"},
        {{"/dev/sda1 /boot ext3 ro 0 0"}, 1, "ext3", "read-only"},
        {{"/dev/sda1 /boot ext3 defaults 0 0"}, 0, "ext3", "neither"},
        {{"/dev/sda10 /x ext2 rw 0 0", "/dev/sda1 /boot ext3 ro 0 0"},
         1,
         "ext3",
         "the longer name is passed over"},
        {{"/dev/sda10 /x ext2 rw 0 0"}, 0, "", "no exact match"},
        {{"/dev/sda1 /boot ext3 rw 0"}, 0, "ext3", "five words: no access, but the type"},
        {{"/dev/sda1 /boot"}, 0, "", "too short for a type: no crash"},
        {{}, 0, "", "no line"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        disk_partition_information p = preset();
        String fileSystem;
        // The file system comes back beside the record; in the full query it shows up as the first
        // word of the description.
        P::applyMountLines(c.lines, "/dev/sda1", p, fileSystem);
        EXPECT_EQ(p.access, c.access);
        EXPECT_EQ(fileSystem, String(c.fileSystem));
    }
}

void expectPartition(const disk_partition_information& got, const disk_partition_information& want)
{
    // Names the record in the output, since the same comparison runs for several partitions of one
    // test.
    SCOPED_TRACE(want.device_id.toStdString());
    EXPECT_EQ(got.device_id, want.device_id);
    EXPECT_EQ(got.access, want.access);
    EXPECT_EQ(got.bootable, want.bootable);
    EXPECT_EQ(got.description, want.description);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.primary_partition, want.primary_partition);
    EXPECT_EQ(got.size, want.size);
    EXPECT_EQ(got.type, want.type);
}

// Spells out an expected record. The description is given in full and not put together from the
// type, so the tests also check how the query composes it.
disk_partition_information partition(const char* id, base::UInt32 access, bool bootable,
                                     const char* description, bool primary, base::Int64 size,
                                     const char* type)
{
    disk_partition_information p;
    p.device_id = id;
    p.access = access;
    p.bootable = bootable;
    p.description = description;
    // The name is the one derived field: for "sda1" it is "Partition_sda1".
    p.name = String("Partition_") + id;
    p.primary_partition = primary;
    p.size = size;
    p.type = type;
    return p;
}

// Runs the whole query: names from the kernel table, access and file system from mtab, type and
// size from fdisk, and for the md device from df.
TEST(DiskPartitions, EveryKernelPartitionGetsARecord)
{
    StorageHost host;
    // Seven rows give five records, because the whole disks sda and hdc are left out. The results
    // are checked in byte order of the names and not in the order of the rows.
    host.file("/proc/partitions",
              "major minor  #blocks  name\n\n   8  0 78150744 sda\n   8  1 104391 sda1\n"
              "   8  2 78043770 sda2\n   8  5 1000 sda5\n   9  0 976562500 md0\n"
              "  22  0 4194302 hdc\n  22  1 4194302 hdc1\n");
    host.file("/etc/mtab",
              "/dev/sda1 /boot ext3 rw 0 0\n/dev/md0 /srv ext3 rw 0 0\n"
              "/dev/hdc1 /media/x vfat ro 0 0\n");
    // One fdisk for every disk: the fixture prints the first disk's
    // listing; hdc is asked too and has no line of its own there.
    host.tool("/sbin/fdisk", StorageHost::fixture("fdisk-chs-80g.txt"));
    // The size here differs on purpose from the kernel's 976562500 blocks, so the check on md0
    // shows which of the two was used.
    host.tool("/bin/df",
              "Filesystem Type 1-blocks Used Available Capacity Mounted on\n"
              "/dev/md0 ext3 1000000000 400000000 600000000 40% /srv\n");

    const base::Array<disk_partition_information> all = TOVIKNS2::get_all_partitions();
    ASSERT_EQ(all.size(), 5U);
    // Mounted read-only, hence access 1. The listing has no line for hdc1, so its type stays
    // "Unknown" and its size -1, but the description still begins with the file system.
    expectPartition(all[0],
                    partition("hdc1", 1, false, "vfat Unknown partition", true, -1, "Unknown"));
    // The size is the 1-blocks column of df. An md device is typed "Raid" and is never primary
    // here.
    expectPartition(all[1],
                    partition("md0", 3, false, "ext3 Raid partition", false, 1000000000, "Raid"));
    expectPartition(all[2], partition("sda1", 3, true, "ext3 Linux Native partition", true,
                                      512LL * (208844 - 63 + 1), "Linux Native"));
    // Not in mtab, so the access is 0 and the description has no file system in front.
    expectPartition(all[3], partition("sda2", 0, false, "Linux LVM partition", true,
                                      512LL * (156296384 - 208845 + 1), "Linux LVM"));
    // Number 5 lies above the four primary slots, so it is not primary. The 1000 blocks in the
    // kernel table are not used in place of the missing size.
    expectPartition(all[4], partition("sda5", 0, false, "Unknown partition", false, -1, "Unknown"));
    // The recorded arguments, one on each line: df was asked about the md device and not about the
    // other partitions.
    EXPECT_EQ(host.argsOf("/bin/df"), "--block-size\n1\n-T\n-P\n/dev/md0\n");
}

// A tool that cannot run costs the record its fields but not its place in the result.
TEST(DiskPartitions, FailedToolsStillGiveRecords)
{
    StorageHost host;
    host.file("/proc/partitions", "major minor  #blocks  name\n 8 1 1 sda1\n 9 0 1 md0\n");
    // Written with the default mode 0644, so the file exists but has no execute permission.
    host.file("/sbin/fdisk", "not a program");
    host.file("/bin/df", "not a program");
    host.file("/etc/mtab", "/dev/sda1 / ext3 rw 0 0\n");
    const base::Array<disk_partition_information> all = P::get_all_partitions();
    ASSERT_EQ(all.size(), 2U);
    // Without an answer from df even the type stays "Unknown"; the md name alone does not make it
    // "Raid".
    expectPartition(all[0], partition("md0", 0, false, "Unknown partition", false, -1, "Unknown"));
    // Access and file system come from mtab and survive the loss of fdisk.
    expectPartition(all[1],
                    partition("sda1", 3, false, "ext3 Unknown partition", false, -1, "Unknown"));
}

// Checks the order of sources for a disk's size: the byte count in the disk line first, an
// estimate from the partition lines when that count is missing.
TEST(DiskSize, FromTheListing)
{
    const StringArray chs = StorageHost::lines(StorageHost::fixture("fdisk-chs-80g.txt"));
    // The same geometry without its "total ... sectors" part; such a line is not used, so heads,
    // cylinders and sectors per track stay 0.
    StringArray sixWordGeometry = chs;
    sixWordGeometry[2] = "255 heads, 63 sectors/track, 9729 cylinders";
    // Ends before "= 512 bytes", so the sector size in the result is the assumed one.
    StringArray eightWordUnit = chs;
    eightWordUnit[3] = "Units = sectors of 1 * 512";
    const StringArray dos = StorageHost::lines(StorageHost::fixture("fdisk-dos-extended.txt"));
    const StringArray gpt4k = StorageHost::lines(StorageHost::fixture("fdisk-gpt-4k.txt"));
    const StringArray noTable = StorageHost::lines(StorageHost::fixture("fdisk-no-table-1g.txt"));
    // Has no blank line at the top, so the disk, geometry and unit lines sit one place earlier
    // than in the chs listing and must still be found.
    const StringArray four{"Disk /dev/sda: 80.0 GB, 80026361856 bytes",
                           "255 heads, 63 sectors/track, 9729 cylinders, total 156301488 sectors",
                           "Units = sectors of 1 * 512 = 512 bytes", "Disk identifier: 0x1"};
    // Too short to hold a heading. The two sda lines are counted and the sdb line is not, and even
    // the sector size stays 0.
    const StringArray three{"/dev/sda1 * 1 10 5 83 Linux", "/dev/sda2 11 20 5 83 Linux",
                            "/dev/sdb1 11 20 5 83 Linux"};
    // The disk line has no byte count, which forces the estimate. Four of the five rows count as
    // partitions while 101 sectors enter the size, so a row can be counted without adding to it.
    const StringArray touching{"Disk /dev/sda: 1 MB",
                               "x",
                               "Units = sectors of 1 * 512 = 512 bytes",
                               "/dev/sda1 100 200 50 83 Linux",
                               "/dev/sda2 200 300 50 83 Linux",
                               "/dev/sda3 x 400 50 83 Linux",
                               "/dev/sda4 400 500 50",
                               "/dev/sda5 900 800 50 83 Linux"};
    // Changes the unit alone: the same 101 sectors now make 413696 bytes and not 51712.
    StringArray touching4k = touching;
    touching4k[2] = "Units: sectors of 1 * 4096 = 4096 bytes";
    // The first row shows why the geometry is not the size: 255 heads * 63 sectors * 9729
    // cylinders * 512 bytes is 80023749120, which is 2612736 bytes short of the disk line, because
    // a last incomplete cylinder is not counted.
    const struct
    {
        const StringArray* lines;
        base::UInt32 partitions;
        base::UInt64 size;
        base::UInt64 bytesPerSector;
        base::UInt64 sectors;
        base::UInt64 cylinders;
        base::UInt64 heads;
        const char* why;
    } cases[] = {
        {&chs, 2, 80026361856ULL, 512, 63, 9729, 255,
         "the disk line's bytes; the geometry (whole cylinders only) fills its own fields"},
        {&sixWordGeometry, 2, 80026361856ULL, 512, 0, 0, 0,
         "the disk line's bytes; no geometry; the unit line's sector size"},
        {&eightWordUnit, 2, 80026361856ULL, 512, 63, 9729, 255,
         "unit line of eight words: 512 assumed"},
        {&dos, 5, 67108864ULL, 512, 0, 0, 0, "captured: the disk line of the newer listing"},
        {&gpt4k, 2, 67108864ULL, 4096, 0, 0, 0,
         "captured: sectors of 4096 bytes; the disk line, not the partitions"},
        {&noTable, 0, 1073741824ULL, 512, 0, 0, 0,
         "captured: no partition table, the disk line all the same"},
        {&four, 0, 80026361856ULL, 512, 63, 9729, 255, "four lines, no partition"},
        {&three, 2, 0, 0, 0, 0, 0, "three lines: counted, no size"},
        {&touching, 4, 512ULL * 101, 512, 0, 0, 0,
         "no byte count: estimated; touching ranges share a sector; bad numbers and a reversed "
         "range add nothing"},
        {&touching4k, 4, 4096ULL * 101, 4096, 0, 0, 0,
         "an estimate counts sectors of the unit line's size"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        DiskDriveData drive;
        // Partition lines are counted by this name, so it has to be set before the listing is
        // applied.
        drive.device_file = "/dev/sda";
        // True even for the three-line listing that gives no size; callers cannot take the result
        // as proof of one.
        EXPECT_TRUE(P::sizeFromListing(*c.lines, drive));
        EXPECT_EQ(drive.partitions, c.partitions);
        EXPECT_EQ(drive.size, c.size);
        EXPECT_EQ(drive.bytes_per_sector, c.bytesPerSector);
        EXPECT_EQ(drive.sectors_per_track, c.sectors);
        EXPECT_EQ(drive.total_cylinders, c.cylinders);
        EXPECT_EQ(drive.total_heads, c.heads);
    }
}

// A 64 MiB disk image partitioned by the machine's sfdisk: a bootable
// primary, an extended partition with one logical partition, an LVM primary.
// Empty when the machine has no fdisk and sfdisk.
std::string partitionedImage(const StorageHost& host, const char* layoutText =
                                                          "label: dos\nstart=2048, size=20480, "
                                                          "type=83, bootable\nstart=22528, "
                                                          "size=40960, type=5\nstart=24576, "
                                                          "size=8192, type=83\nstart=63488, "
                                                          "size=67584, type=8e\n")
{
    if (!base::FileSystem::isExecutable("/sbin/fdisk") ||
        !base::FileSystem::isExecutable("/sbin/sfdisk"))
    {
        return std::string();
    }
    const std::string image = host.file("/images/disk", "");
    {
        // The inner block closes the stream, so the image has its full length before sfdisk opens
        // it.
        std::ofstream out(image, std::ios::binary | std::ios::trunc);
        // Writing one byte at the last offset gives the file its 67108864 bytes without writing
        // the ones before it.
        out.seekp(64 * 1024 * 1024 - 1);
        out.put('\0');
    }
    const std::string layout = host.file("/images/layout", layoutText);
    // The time limit keeps a hanging sfdisk from stalling the test run, and the quotes keep paths
    // with blanks in one piece.
    const std::string command =
        "timeout 30 /sbin/sfdisk -q '" + image + "' < '" + layout + "' > /dev/null 2>&1";
    // A failure of sfdisk, or running out of time, gives the same empty string as a missing tool,
    // so the callers skip and do not fail.
    return std::system(command.c_str()) == 0 ? image : std::string();
}

TEST(DiskSize, RunsFdiskOnAnImage)
{
    StorageHost host;  // no fixture fdisk: the machine's own runs
    const std::string image = partitionedImage(host);
    if (image.empty()) GTEST_SKIP() << "no fdisk and sfdisk on this machine";
    DiskDriveData drive;
    drive.device_file = String(image);
    ASSERT_TRUE(TOVIKNS2::complete_size_information(drive));
    // The extended partition and the logical one inside it are counted separately, beside the two
    // primaries.
    EXPECT_EQ(drive.partitions, 4U);
    // The primaries and the extended partition cover 20480 + 40960 + 67584 = 129024 sectors, which
    // is 63 MiB; a sum of partitions would miss the last 1 MiB.
    EXPECT_EQ(drive.size, 64ULL * 1024 * 1024) << "the image's bytes, not its partitions'";
    EXPECT_EQ(drive.bytes_per_sector, 512U);
    EXPECT_EQ(drive.total_heads, 0U) << "no geometry line in this fdisk's listing";
}

// Checks the parser against the listing format of the fdisk that is installed, where the fixtures
// hold fixed ones.
TEST(DiskPartitions, FromTheMachinesFdiskOnAnImage)
{
    StorageHost host;
    const std::string image = partitionedImage(host);
    if (image.empty()) GTEST_SKIP() << "no fdisk and sfdisk on this machine";
    // The fixture fdisk lists the image as the disk /dev/sda.
    host.script("/sbin/fdisk",
                "timeout 30 /sbin/fdisk -lu '" + image + "' | sed 's#" + image + "#/dev/sda#'\n");
    // The kernel counts blocks of 1024 bytes, so the 20480 sectors of sda1 appear as 10240. The
    // extended sda2 has a single block here, yet its expected size below is the full 40960 sectors
    // from fdisk.
    host.file("/proc/partitions",
              "major minor  #blocks  name\n 8 0 65536 sda\n 8 1 10240 sda1\n 8 2 1 sda2\n"
              " 8 3 33792 sda3\n 8 5 4096 sda5\n");
    host.file("/etc/mtab", "/dev/sda1 /boot ext2 rw 0 0\n");
    const base::Array<disk_partition_information> all = P::get_all_partitions();
    ASSERT_EQ(all.size(), 4U);
    expectPartition(all[0], partition("sda1", 3, true, "ext2 Linux Native partition", true,
                                      20480LL * 512, "Linux Native"));
    expectPartition(all[1], partition("sda2", 0, false, "DOS Extended partition", true,
                                      40960LL * 512, "DOS Extended"));
    expectPartition(all[2], partition("sda3", 0, false, "Linux LVM partition", true, 67584LL * 512,
                                      "Linux LVM"));
    // The logical partition is the one record of the four that is not primary.
    expectPartition(all[3], partition("sda5", 0, false, "Linux Native partition", false,
                                      8192LL * 512, "Linux Native"));
}

// Four primary partitions and no extended one, as the machine's sfdisk
// wrote them: each of 1 to 4 is primary (the truth: a DOS table holds four
// primary slots), each has the size and type sfdisk was given.
TEST(DiskPartitions, FourPrimaryPartitionsOnAnImage)
{
    StorageHost host;
    const std::string image =
        partitionedImage(host,
                         "label: dos\nstart=2048, size=10240, type=83\n"
                         "start=12288, size=8192, type=82\nstart=20480, size=16384, type=8e\n"
                         "start=36864, size=20480, type=83, bootable\n");
    if (image.empty()) GTEST_SKIP() << "no fdisk and sfdisk on this machine";
    host.script("/sbin/fdisk",
                "timeout 30 /sbin/fdisk -lu '" + image + "' | sed 's#" + image + "#/dev/sda#'\n");
    // The block counts are half of the sector counts in the layout, 10240 sectors being 5120
    // blocks.
    host.file("/proc/partitions",
              "major minor  #blocks  name\n 8 0 65536 sda\n 8 1 5120 sda1\n 8 2 4096 sda2\n"
              " 8 3 8192 sda3\n 8 4 10240 sda4\n");
    // With nothing mounted, all four records have access 0 and a description that starts with the
    // type.
    host.file("/etc/mtab", "");
    const base::Array<disk_partition_information> all = P::get_all_partitions();
    ASSERT_EQ(all.size(), 4U);
    expectPartition(all[0], partition("sda1", 0, false, "Linux Native partition", true,
                                      10240LL * 512, "Linux Native"));
    expectPartition(all[1], partition("sda2", 0, false, "Linux Swap | Prime partition", true,
                                      8192LL * 512, "Linux Swap | Prime"));
    expectPartition(all[2], partition("sda3", 0, false, "Linux LVM partition", true, 16384LL * 512,
                                      "Linux LVM"));
    // The highest number that is still primary, and the one partition marked bootable in this
    // layout.
    expectPartition(all[3], partition("sda4", 0, true, "Linux Native partition", true,
                                      20480LL * 512, "Linux Native"));
}

// Two kinds of failure have to be told apart: if no listing could be obtained the record is left
// alone, while an empty listing clears it.
TEST(DiskSize, FailuresLeaveOrClearTheRecord)
{
    DiskDriveData drive;
    // 7 is neither a cleared value nor a result of the listings used, so it shows which of the two
    // happened.
    drive.size = 7;
    drive.partitions = 7;
    drive.total_heads = 7;
    EXPECT_FALSE(P::complete_size_information(drive)) << "empty device file";
    EXPECT_EQ(drive.size, 7U);

    drive.device_file = "/dev/sda";
    {
        StorageHost host;
        // The last argument is the exit status. fdisk does run here, as the recorded arguments
        // show, but prints nothing.
        host.tool("/sbin/fdisk", "", 1);
        EXPECT_FALSE(P::complete_size_information(drive)) << "empty listing";
        EXPECT_EQ(drive.size, 0U);
        EXPECT_EQ(drive.partitions, 0U);
        EXPECT_EQ(drive.total_heads, 0U);
        EXPECT_EQ(host.argsOf("/sbin/fdisk"), "-lu\n/dev/sda\n");
    }
    {
        StorageHost host;
        host.tool("/sbin/fdisk", StorageHost::fixture("fdisk-chs-80g.txt"), 1);
        EXPECT_TRUE(P::complete_size_information(drive))
            << "a listing counts whatever fdisk's exit status";
        EXPECT_EQ(drive.size, 80026361856ULL);
    }
    {
        // A listing without a disk line: the block device's own size.
        StorageHost host;
        // The partition line alone would give an estimate of 2048 sectors, 1 MiB. The size
        // expected below is far larger, so the kernel's figure goes before the estimate.
        host.tool("/sbin/fdisk",
                  "\n255 heads, 63 sectors/track\nx\nUnits = sectors of 1 * 512 = "
                  "512 bytes\n/dev/sda1 2048 4095 1024 83 Linux\n");
        // 536870912 units of 512 bytes are 274877906944 bytes, or 256 GiB, a value too large for
        // 32 bits.
        host.file("/sys/class/block/sda/size", "536870912\n");
        EXPECT_TRUE(P::complete_size_information(drive));
        EXPECT_EQ(drive.size, 274877906944ULL) << "sysfs counts 512-byte units";
        // The name becomes part of a path below /sys/class/block, so one that contains a slash is
        // refused and gives 0.
        EXPECT_EQ(P::blockDeviceBytes("/dev/../sda"), 0U) << "only /dev/<name>";
        EXPECT_EQ(P::blockDeviceBytes("/dev/sdq"), 0U) << "no such device";
    }
    {
        StorageHost host;
        // The file has no execute permission, so there is no listing at all, and the 7 set below
        // must survive.
        host.file("/sbin/fdisk", "not a program");
        drive.size = 7;
        EXPECT_FALSE(P::complete_size_information(drive)) << "fdisk cannot run";
        EXPECT_EQ(drive.size, 7U);
    }
}

// One pass reads one fdisk listing per disk: the drive's size and each of
// its partitions share it; a new pass runs fdisk again.
TEST(DiskPartitions, OneFdiskRunPerDiskAndPass)
{
    StorageHost host;
    // Five partitions on sda and one on sdb: without sharing, fdisk would run once for each of the
    // six.
    host.file("/proc/partitions",
              "major minor  #blocks  name\n\n   8        0      65536 sda\n"
              "   8        1      10240 sda1\n   8        2          1 sda2\n"
              "   8        3      33792 sda3\n   8        5       4096 sda5\n"
              "   8        6       4096 sda6\n   8       16      65536 sdb\n"
              "   8       17      65536 sdb1\n");
    host.file("/etc/mtab", "");
    host.file("/listing", StorageHost::fixture("fdisk-dos-extended.txt"));
    // Logs its arguments as one line per run in a file next to itself, then prints the listing,
    // found relative to the script's own folder. Both disks get the same text, which does not
    // matter, as the runs are what is counted.
    host.script("/sbin/fdisk",
                "echo \"$*\" >> \"$0.runs\"\ncat \"$(dirname \"$0\")/../listing\"\n");
    // Reads the log anew at each call, so it can be compared before and after the caches are
    // cleared. A log that does not exist yet reads as an empty string.
    const auto runs = [&host]
    {
        std::ifstream in(host.root() + "/sbin/fdisk.runs");
        // The extra parentheses around the first iterator keep the line from being parsed as a
        // function declaration.
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text;
    };
    const base::Array<disk_partition_information> all = P::get_all_partitions();
    ASSERT_EQ(all.size(), 6U);
    EXPECT_EQ(all[0].size, 512LL * 20480) << "sda1 from the shared listing";
    // Index 4 is sda6: the five sda partitions come first and sdb1 is last.
    EXPECT_EQ(all[4].size, 512LL * 8192) << "sda6 from the shared listing";
    DiskDriveData drive;
    drive.device_file = "/dev/sda";
    // Comes after the partition query on purpose: it must find the listing of /dev/sda already
    // read in this pass.
    EXPECT_TRUE(P::complete_size_information(drive));
    EXPECT_EQ(drive.size, 67108864U);
    EXPECT_EQ(drive.partitions, 5U);
    // The log still holds two lines after the drive query, one per disk, in the order in which the
    // partitions were handled.
    EXPECT_EQ(runs(), "-lu /dev/sda\n-lu /dev/sdb\n") << "once per disk";

    // Dropping the cached listings is what starts a new pass; without this call the next query
    // would reuse the old one and the third line would be missing.
    TOVIKNS2::clearPassCaches();
    EXPECT_TRUE(P::complete_size_information(drive));
    EXPECT_EQ(runs(), "-lu /dev/sda\n-lu /dev/sdb\n-lu /dev/sda\n") << "a new pass";
}
}  // namespace
