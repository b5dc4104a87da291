// The mount table, volume labels, logical disks and CD volume names.
#include "hardware/StorageMounts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "StorageHost.h"
#include "base/FileSystem.h"
#include "base/IntrusiveReference.h"
#include "base/LogAppender.h"
#include "base/Process.h"
#include "base/Secure.h"
#include "base/TestLogAppender.h"
#include "hardware/PublicHardware.h"
#include "support/ScopedEnv.h"
#include "tovikcommon/Execute.h"

namespace
{
using base::String;
using base::StringArray;
using TOVIKNS2::logical_disk_information;
using TOVIKNS2::Platform::MTabEntry;
namespace P = TOVIKNS2::Platform;

// A device that holds an ext superblock (magic at 56, the volume name at
// 120, 1024 bytes into the device) whose name is the given bytes.
std::string extDevice(const std::string& name, bool magic = true)
{
    // The device is 4096 zero bytes with the superblock at 1024, so the magic is at bytes 1080 and
    // 1081 and the name starts at 1144. A name shorter than its field is followed by zeros, which
    // end it.
    std::string device(4096, '\0');
    if (magic)
    {
        // The magic is the 16-bit number 0xEF53 with its low byte first. Without it a reader has
        // to ignore the name, however well formed it is.
        device[1024 + 56] = '\x53';
        device[1024 + 57] = '\xef';
    }
    // Replaces as many bytes as it writes, so the device keeps its length. A name of more than 16
    // bytes runs on into the bytes after the field, which is how a test sees whether the reader
    // stops at 16.
    device.replace(1024 + 120, name.size(), name);
    return device;
}

// An escape is a backslash and octal digits: \040 is 32, a blank. The text is read once from left
// to right, so \134040 gives a backslash followed by a plain 040. A backslash that starts no
// usable escape is written out as the word (backslash).
TEST(MountTable, CleansOctalEscapes)
{
    const struct
    {
        const char* in;
        const char* out;
        const char* why;
    } cases[] = {
        {"/mnt/my\\040disk", "/mnt/my disk", "a blank"},
        {"a\\134b", "a\\b", "a decoded backslash is not decoded again"},
        {"a\\134040", "a\\040", "nor what follows it"},
        {"x\\", "x(backslash)", "a backslash at the end"},
        {"\\9ab", "(backslash)9ab", "not octal"},
        {"\\000", "(backslash)000", "the value 0"},
        {"\\400", "(backslash)400", "no NUL from the low eight bits of 256"},
        {"\\777", "\xff", "higher values keep their low eight bits"},
        {"a\\12", "a\n", "two digits at the end"},
        {"\\011tab\\011", "\ttab\t", "two escapes"},
        {"plain", "plain", "nothing to do"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(P::cleanMTabFileEntry(c.in), String(c.out));
    }
}

// The fields are split at single blanks or tabs. Two blanks in a row therefore make an empty field
// and raise the count to 7, and the line is refused, not read with its fields shifted.
TEST(MountTable, AcceptsSixFieldLinesOnly)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    const base::LogAppenderScope scope(log);
    const StringArray lines{"/dev/sda1 /mnt/my\\040disk ext3 rw 0 0",
                            "/dev/sda2\t/home\text3\trw,noatime\t0\t2",
                            "/dev/sda3  /two-blanks ext3 rw 0 0", "/dev/sda4 /five ext3 rw 0", ""};
    const base::Array<MTabEntry> entries = P::parseMTabLines(lines);
    ASSERT_EQ(entries.size(), 2U);
    // The escaped blank does not split the mount point, because the octal codes are decoded after
    // the line has been cut into fields. The last two numbers of the line are not kept.
    EXPECT_EQ(entries[0], (MTabEntry{"/dev/sda1", "/mnt/my disk", "ext3", "rw"}));
    EXPECT_EQ(entries[1], (MTabEntry{"/dev/sda2", "/home", "ext3", "rw,noatime"}));
    // Each refused line leaves a message with its own count, the empty line included, while the
    // lines around it are still used.
    EXPECT_TRUE(log->hasMessage("MountPoint:   Ignoring: mtab line has 7 entries, expected 6"));
    EXPECT_TRUE(log->hasMessage("MountPoint:   Ignoring: mtab line has 5 entries, expected 6"));
    EXPECT_TRUE(log->hasMessage("MountPoint:   Ignoring: mtab line has 0 entries, expected 6"));
}

// The links are followed on one side only: the table's /dev/cdrom is resolved to /dev/hdc and
// compared with the device as the caller wrote it. A caller who has a link must resolve it first.
TEST(MountTable, MountedFollowsTheTablesLinks)
{
    StorageHost host;
    host.file("/dev/hdc", "");
    host.symlink("/dev/cdrom", "/dev/hdc");
    host.file("/etc/mtab",
              "/dev/cdrom /media/cdrom iso9660 ro 0 0\n/dev/sdb1 /a ext3 rw 0 0\n"
              "/dev/sdb1 /b ext3 rw 0 0\n");
    // A marker value, so that a failed lookup that clears or changes the caller's string is
    // noticed.
    String where = "unchanged";
    ASSERT_TRUE(TOVIKNS2::mounted("/dev/hdc", where));
    EXPECT_EQ(where, "/media/cdrom");
    ASSERT_TRUE(P::mounted("/dev/sdb1", where));
    EXPECT_EQ(where, "/a") << "the first of two lines";
    where = "unchanged";
    EXPECT_FALSE(P::mounted("/dev/cdrom", where)) << "the given device is not resolved";
    EXPECT_FALSE(P::mounted("/dev/sdc", where));
    EXPECT_EQ(where, "unchanged");

    // A new StorageHost sets the host root to its own empty folder, so from here on the lookups
    // find no mount table although the first machine still exists.
    StorageHost empty;
    EXPECT_FALSE(P::mounted("/dev/hdc", where)) << "no mount table";
    EXPECT_EQ(where, "unchanged");
}

// The type decides how the tool's first line is treated. Ext names are cut to 16 bytes and keep
// their blanks; ISO names are cut to 11 bytes and then trimmed. The type is matched without regard
// to case.
TEST(VolumeLabel, FromTheToolsFirstLine)
{
    using TOVIKNS2::Platform::logical_disk_functions::labelFromToolOutput;
    // Two cases trace the cut at 16 bytes. daten and five 2-byte letters are 15 bytes, so the x
    // still fits and the y goes. With fifteen letters before a 2-byte one, bytes 16 and 17 belong
    // together, so the result ends at 15. For the ISO name, the first 11 bytes are two blanks, AB
    // CD and four blanks, which trim to AB CD.
    const struct
    {
        StringArray lines;
        const char* type;
        const char* label;
        const char* why;
    } cases[] = {
        {{"ABCDEFGHIJKLMNOPQR"}, "ext3", "ABCDEFGHIJKLMNOP", "ext labels hold 16 bytes"},
        {{"  home  ", "second"}, "ext2", "  home  ", "ext labels keep their blanks"},
        {{"daten\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4xy"},
         "ext3",
         "daten\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4x",
         "16 bytes, whole characters"},
        {{"abcdefghijklmno\xc3\xa4x"},
         "ext3",
         "abcdefghijklmno",
         "the cut would split the 2-byte character at bytes 16 and 17"},
        {{"CDROM                           "}, "ISO9660", "CDROM", "padded ISO name trimmed"},
        {{"ABCDEFGHIJKLMNOPQRST"}, "iso9660", "ABCDEFGHIJK", "ISO names cut to 11 bytes"},
        {{"  AB CD     XYZ"}, "iso9660", "AB CD", "cut first, then trimmed"},
        {{}, "ext3", "", "no output"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(labelFromToolOutput(c.lines, c.type), String(c.label));
    }
}

// The return value says whether the type has a label at all, not whether one was found. When it is
// false, label and serial number stay as the caller set them.
TEST(VolumeLabel, ReadForItsTypesOnly)
{
    using TOVIKNS2::Platform::logical_disk_functions::GetDiskLabelAndSerial;
    StorageHost host;
    // The device used for the refused types does hold a readable ext label, so a false result can
    // come only from the type.
    host.file("/dev/sda1", extDevice("rootfs"));
    host.file("/dev/my disk", extDevice("rootfs"));
    host.file("/dev/vda1", extDevice("rootfs"));
    host.tool("/usr/bin/volname", "");
    String label = "keep";
    String serial = "keep";
    for (const char* type : {"xfs", "vfat", "udf", "nfs", "tmpfs", "proc"})
    {
        SCOPED_TRACE(type);
        EXPECT_FALSE(GetDiskLabelAndSerial("/", "/dev/sda1", type, label, serial));
        EXPECT_EQ(label, "keep");
        EXPECT_EQ(serial, "keep");
    }
    // The fixture tool starts with an empty argument file, so empty text here proves that it was
    // not run.
    EXPECT_EQ(host.argsOf("/usr/bin/volname"), "") << "no tool ran";

    // The type in capitals is accepted, the blank in the device name does no harm, and the mount
    // point plays no part in the lookup.
    ASSERT_TRUE(GetDiskLabelAndSerial("/ignored", "/dev/my disk", "EXT3", label, serial));
    EXPECT_EQ(label, "rootfs");
    // The serial number is emptied on success, so the caller's old value does not survive.
    EXPECT_EQ(serial, "");

    ASSERT_TRUE(GetDiskLabelAndSerial("/", "/dev/sr0", "iso9660", label, serial));
    EXPECT_EQ(label, "") << "the tool printed nothing";
    // The device reaches the tool as its only argument.
    EXPECT_EQ(host.argsOf("/usr/bin/volname"), "/dev/sr0\n");

    ASSERT_TRUE(GetDiskLabelAndSerial("/", "/dev/vda1", "ext4", label, serial));
    EXPECT_EQ(label, "rootfs") << "ext4 has its label too";

    // Resets the label to a marker: sdb1 does not exist, and the empty label below has to come
    // from this call and not from one before.
    label = "keep";
    ASSERT_TRUE(GetDiskLabelAndSerial("/", "/dev/sdb1", "ext2", label, serial))
        << "the type has a label, even when its device cannot be read";
    EXPECT_EQ(label, "");
}

// Takes output of exactly two lines, the titles and one data line of seven words. Anything else
// leaves the sizes at zero.
TEST(LogicalDisks, SizesFromDfOutput)
{
    const StringArray header{"Filesystem Type 1-blocks Used Available Capacity Mounted on"};
    // Puts one data line below the titles. It holds the header by reference and copies it on each
    // call, so the cases do not affect one another.
    const auto with = [&header](const char* data)
    {
        StringArray out = header;
        out.push_back(data);
        return out;
    };
    // The numbers are taken in turn. If the available space is no number, the total of 512 read
    // before it stays and free is 0; if the total is no number, nothing is taken, not even the
    // valid 128 behind it.
    const struct
    {
        StringArray lines;
        base::UInt64 blocks;
        base::UInt64 size;
        base::UInt64 free;
        const char* why;
    } cases[] = {
        {StorageHost::lines(StorageHost::fixture("df-root-ext4.txt")), 270553174016ULL,
         270553174016ULL, 71769038848ULL, "captured root filesystem"},
        {StorageHost::lines(StorageHost::fixture("df-proc.txt")), 0, 0, 0, "captured proc: zeros"},
        {with("/dev/sda1 ext3 512 384 128 75% /data"), 512, 512, 128, "the Part's example"},
        {with("/dev/sda1 ext3 512 384 - 75% /data"), 512, 512, 0,
         "available not a number: blocks and size stay"},
        {with("/dev/sda1 ext3 - 384 128 75% /data"), 0, 0, 0, "total not a number"},
        {with("/dev/sda1 ext3 512 384 128 75% /my disk"), 0, 0, 0, "eight words"},
        {header, 0, 0, 0, "one line"},
        {{"a", "b", "c"}, 0, 0, 0, "three lines"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        logical_disk_information disk;
        P::applyDfSizes(c.lines, disk);
        // The block size is 1 in every case, even when no sizes were read, so size and number of
        // blocks are the same number.
        EXPECT_EQ(disk.block_size, 1U);
        EXPECT_EQ(disk.number_of_blocks, c.blocks);
        EXPECT_EQ(disk.size, c.size);
        EXPECT_EQ(disk.free_space, c.free);
    }
}

// Follows one mount table through the whole listing: the entries are filtered, sized through the
// usage seam and labelled from the superblock or by volname, and the records come out in the
// table's order.
TEST(LogicalDisks, OneRecordPerMountTableEntry)
{
    StorageHost host;
    host.file("/etc/mtab",
              "/dev/sda1 / ext3 rw 0 0\n"
              "proc /proc proc rw 0 0\n"
              "/dev/sdb1 /data xfs rw 0 0\n"
              "/dev/sr0 /media/cd\\040rom iso9660 ro 0 0\n");
    // This answer has a line for / only, so the requests for the other two mount points fail and
    // their sizes stay zero.
    host.usage(StorageHost::fixture("df-root-ext4.txt"));
    host.file("/dev/sda1", extDevice("root"));
    host.tool("/usr/bin/volname", "MY_CD                           \n");

    const base::Array<logical_disk_information> disks = TOVIKNS2::get_all_logical_disks();
    ASSERT_EQ(disks.size(), 3U) << "proc holds no storage: no logical disk";

    // The expected record starts from the defaults. Block size, compressed and serial number are
    // not set here, so their checks below say that the listing leaves the defaults alone.
    logical_disk_information root;
    root.mount_point = "/";
    root.device = "/dev/sda1";
    root.drive_type = logical_disk_information::LOCAL_DISK;
    root.availability = 3;
    root.number_of_blocks = 270553174016ULL;
    root.size = 270553174016ULL;
    root.free_space = 71769038848ULL;
    // Used and free are taken separately and do not add up to the size: 30976241664 + 71769038848
    // = 102745280512, far below 270553174016. Working out one from the other two would give a
    // wrong number.
    root.used_space = 30976241664ULL;
    root.description = "Journaling Extended Filesystem (ext3) mounted on /";
    root.file_system = "ext3";
    root.name = "/ (Journaling Extended Filesystem (ext3))";
    root.volume_name = "root";
    const logical_disk_information& got = disks[0];
    EXPECT_EQ(got.mount_point, root.mount_point);
    EXPECT_EQ(got.device, root.device);
    EXPECT_EQ(got.drive_type, root.drive_type);
    EXPECT_EQ(got.availability, root.availability);
    EXPECT_EQ(got.block_size, root.block_size);
    EXPECT_EQ(got.number_of_blocks, root.number_of_blocks);
    EXPECT_EQ(got.size, root.size);
    EXPECT_EQ(got.free_space, root.free_space);
    EXPECT_EQ(got.used_space, root.used_space);
    EXPECT_EQ(got.compressed, root.compressed);
    EXPECT_EQ(got.description, root.description);
    EXPECT_EQ(got.file_system, root.file_system);
    EXPECT_EQ(got.name, root.name);
    EXPECT_EQ(got.volume_name, root.volume_name);
    EXPECT_EQ(got.volume_serial_number, root.volume_serial_number);

    // ext3 has a descriptive name of its own, while XFS appears simply as its type in capitals;
    // name and description are both built from that text.
    EXPECT_EQ(disks[1].name, "/data (XFS)");
    EXPECT_EQ(disks[1].description, "XFS filesystem mounted on /data");
    EXPECT_EQ(disks[1].drive_type, logical_disk_information::LOCAL_DISK);
    EXPECT_EQ(disks[2].mount_point, "/media/cd rom");
    EXPECT_EQ(disks[2].drive_type, logical_disk_information::COMPACT_DISC);
    // The volname output is padded to 32 characters, and the label is shown without the blanks.
    EXPECT_EQ(disks[2].volume_name, "MY_CD");
    // Compares the order as well, so the mount points have to be asked in the table's order. proc
    // is missing because it is dropped before any size is asked for.
    EXPECT_EQ(host.usageAsked(), (std::vector<std::string>{"/", "/data", "/media/cd rom"}))
        << "every mount point asked once, whole";
    EXPECT_EQ(disks[1].size, 0U) << "df printed no line for /data";
}

// Sizes belong to a mount point and not to a device: / and /srv are both on /dev/vda, but only /
// has a line in this df output, and /srv must not borrow its numbers.
TEST(LogicalDisks, EachMountPointTakesItsDfLine)
{
    StorageHost host;
    host.file("/etc/mtab",
              "/dev/vda / ext4 rw 0 0\n"
              "proc /proc proc rw 0 0\n"
              "tmpfs /dev/shm tmpfs rw 0 0\n"
              "/dev/vdb1 /nonexistent ext4 rw 0 0\n"
              "/dev/vda /srv ext4 rw 0 0\n");
    host.usage(StorageHost::fixture("df-several.txt"));
    const base::Array<logical_disk_information> disks = P::get_all_logical_disks();
    ASSERT_EQ(disks.size(), 4U) << "no record for proc";
    struct Row
    {
        base::UInt64 size;
        base::UInt64 free;
        const char* why;
    } const rows[] = {{270553174016ULL, 71225942016ULL, "the root's line"},
                      {25274494976ULL, 25274494976ULL, "tmpfs"},
                      {0, 0, "no line for a mount point df could not reach"},
                      {0, 0, "no line for a mount point df was not asked about"}};
    // The rows are in the order of the records, with proc left out. The fatal check of the count
    // above keeps both indexes in range.
    for (std::size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(rows[i].why);
        EXPECT_EQ(disks[i].size, rows[i].size);
        EXPECT_EQ(disks[i].free_space, rows[i].free);
    }
    EXPECT_EQ(host.usageAsked(),
              (std::vector<std::string>{"/", "/dev/shm", "/nonexistent", "/srv"}));
}

// A filesystem that gives no sizes is still reported, with zeros. Dropping it would hide a mounted
// disk from the caller.
TEST(LogicalDisks, KeepsTheEntryWhoseFilesystemGivesNoSizes)
{
    StorageHost host;
    host.file("/etc/mtab", "/dev/sda1 /gone ext4 rw 0 0\n");
    // Only the line of titles, which the fixture skips, so the request for /gone fails with
    // ENOENT.
    host.usage("Filesystem Type 1-blocks Used Available Capacity Mounted on\n");
    const base::Array<logical_disk_information> disks = P::get_all_logical_disks();
    ASSERT_EQ(disks.size(), 1U);
    EXPECT_EQ(disks[0].size, 0U);
    EXPECT_EQ(disks[0].availability, 3);
    EXPECT_EQ(disks[0].name, "/gone (EXT4)");

    // Without any mount table the result is empty.
    StorageHost none;
    EXPECT_TRUE(P::get_all_logical_disks().empty());
}

// This name is neither cut to 11 bytes nor trimmed on the left, unlike the label of an iso9660
// logical disk. Callers that need the whole volume name must come here.
TEST(CDVolumeName, FirstLineRightTrimmed)
{
    // One appender collects the messages of every case, so the checks after the loop look for what
    // single cases left behind.
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    const base::LogAppenderScope scope(log);
    const struct
    {
        const char* output;
        const char* name;
        const char* why;
    } cases[] = {
        {"ABCDEFGH                        \n", "ABCDEFGH", "padding removed"},
        {"  LEADING\n", "  LEADING", "leading blanks stay"},
        {"A_VOLUME_NAME_LONGER_THAN_ELEVEN\nsecond\nthird\n", "A_VOLUME_NAME_LONGER_THAN_ELEVEN",
         "not cut; extra lines only logged"},
        {"      \n", "", "blanks only"},
        {"", "", "no output"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        StorageHost host;
        host.tool("/usr/bin/volname", c.output);
        EXPECT_EQ(TOVIKNS2::get_cd_volume_name("/dev/my cd"), String(c.name));
        // The tool writes its arguments one a line, so this single line shows that the blank did
        // not split the device name in two.
        EXPECT_EQ(host.argsOf("/usr/bin/volname"), "/dev/my cd\n");
    }
    EXPECT_TRUE(log->hasMessage("CD Volname:     Volname had extra line: third"));
    EXPECT_TRUE(log->hasMessage("CD Volname:     Volname had no output!"));

    StorageHost noTool;
    // The file is written with mode 0644 and so cannot be executed. The failed run has to end in
    // an empty name and a message, with no error passed to the caller.
    noTool.file("/usr/bin/volname", "not a program");
    EXPECT_EQ(P::get_cd_volume_name("/dev/sr0"), "");
    EXPECT_TRUE(log->hasMessage(
        "CD Volname:     Execution of \"/usr/bin/volname /dev/sr0\" failed (no media?)"));
}
// A CD image as mkisofs lays out its start: sixteen system sectors, then the
// primary volume descriptor (ECMA-119: type 1, "CD001", version 1, the
// system identifier and the volume identifier, each padded with blanks).
std::string isoImage(const std::string& volumeId)
{
    // Seventeen sectors of 2048 bytes are the least that holds the descriptor, which starts at 16
    // * 2048 = 32768. The image has no files, as only the volume name is read.
    std::string image(std::size_t{17} * 2048, '\0');
    const std::size_t pvd = std::size_t{16} * 2048;
    image[pvd] = 1;
    image.replace(pvd + 1, 5, "CD001");
    image[pvd + 6] = 1;
    // Both identifiers are exactly 32 bytes: LINUX is 5 letters and 27 blanks. The volume name
    // follows at 8 + 32 = 40.
    image.replace(pvd + 8, 32, std::string("LINUX").append(27, ' '));
    std::string id = volumeId;
    // Pads a short name with blanks and cuts a longer one, so the replacement below covers exactly
    // the field.
    id.resize(32, ' ');
    image.replace(pvd + 40, 32, id);
    return image;
}

// Neither machine has volname, so the name has to come from one of the other two sources.
TEST(CDVolumeName, WithoutVolnameFromBlkidOrTheVolumeDescriptor)
{
    using TOVIKNS2::Platform::logical_disk_functions::GetDiskLabelAndSerial;
    {
        // blkid (the machine's own) reads the medium.
        StorageHost host;
        host.file("/dev/sr0", isoImage("Debian 12.2.0 amd64 n"));
        // The loop leaves the last argument, the device, in last. The script then runs the real
        // blkid on that path with the host root in front, because the bare /dev/sr0 would be the
        // drive of the machine running the test.
        host.script("/sbin/blkid", "for last; do :; done\nexec /sbin/blkid -p -o value -s LABEL '" +
                                       host.root() + "'\"$last\"\n");
        EXPECT_EQ(P::get_cd_volume_name("/dev/sr0"), "Debian 12.2.0 amd64 n");
        String label;
        String serial;
        ASSERT_TRUE(GetDiskLabelAndSerial("/media/cdrom", "/dev/sr0", "iso9660", label, serial));
        // The first 11 bytes of the name are Debian 12.2; the same medium gives its whole name
        // through get_cd_volume_name just above.
        EXPECT_EQ(label, "Debian 12.2") << "an iso9660 label is cut as volname's was";
    }
    {
        // No blkid either: the primary volume descriptor.
        StorageHost host;
        host.file("/dev/sr0", isoImage("MY_DISC"));
        EXPECT_EQ(P::get_cd_volume_name("/dev/sr0"), "MY_DISC");
        // As long as a valid image but without CD001 at the descriptor, so the length alone must
        // not be enough to accept it.
        host.file("/dev/sr1", std::string(std::size_t{17} * 2048, 'x'));
        EXPECT_EQ(P::get_cd_volume_name("/dev/sr1"), "") << "no ISO 9660 medium";
        // sr9 has no file at all; a failed open gives the same empty name as a medium of another
        // kind.
        EXPECT_EQ(P::get_cd_volume_name("/dev/sr9"), "") << "no medium at all";
    }
}
}  // namespace

// A current machine's mount table: the mount in effect at each mount point
// once, only filesystems with storage behind them, network FUSE mounts as
// network drives, no snap images, container overlays or bind-mount repeats,
// and the sizes of every mount point, blanks and all. Regression: every
// mount table line was a logical disk (cgroup, nsfs, bpf, squashfs typed as
// local disks, /dev/shm twice, fuse.sshfs local) and "/mnt/my disk" got no
// sizes, its df line being matched by its last word.
TEST(LogicalDisks, CurrentMachineGivesOneRecordPerFilesystemWithStorage)
{
    // The only mount table on this machine is mountinfo, so the records can come from nowhere
    // else.
    StorageHost host;
    host.file("/proc/self/mountinfo", StorageHost::fixture("mountinfo-current.txt"));
    host.usage(StorageHost::fixture("df-current.txt"));
    using LD = logical_disk_information;
    // Listed in the order of the result, which the loop compares by index. On /boot/efi used and
    // free add up to the size, 6369280 + 529436672 = 535805952, but on /home they make
    // 932221865984 of 982141468672, so the three numbers are checked apart.
    const struct
    {
        const char* mountPoint;
        const char* device;
        LD::DriveTypes type;
        base::UInt64 size;
        base::UInt64 used;
        base::UInt64 free;
        const char* name;
    } expected[] = {
        {"/", "/dev/vda", LD::LOCAL_DISK, 270553174016ULL, 35646562304ULL, 67098718208ULL,
         "/ (EXT4)"},
        {"/mnt/sandboxing/model_tools_env/v1/python", "model_tools_unavailable", LD::RAM_DISK, 4096,
         0, 4096, "/mnt/sandboxing/model_tools_env/v1/python (Dynamic Ramdisk)"},
        {"/sys/fs/cgroup", "tmpfs", LD::RAM_DISK, 12637245440ULL, 0, 12637245440ULL,
         "/sys/fs/cgroup (Dynamic Ramdisk)"},
        {"/dev", "devtmpfs", LD::RAM_DISK, 12628140032ULL, 0, 12628140032ULL,
         "/dev (Device Ramdisk (devtmpfs))"},
        {"/dev/shm", "tmpfs", LD::RAM_DISK, 25274490880ULL, 0, 25274490880ULL,
         "/dev/shm (Dynamic Ramdisk)"},
        {"/mnt/my disk", "tmpfs", LD::RAM_DISK, 67108864, 0, 67108864,
         "/mnt/my disk (Dynamic Ramdisk)"},
        {"/boot/efi", "/dev/nvme0n1p1", LD::LOCAL_DISK, 535805952, 6369280, 529436672,
         "/boot/efi (VFAT)"},
        {"/home", "/dev/nvme0n1p2", LD::LOCAL_DISK, 982141468672ULL, 412345671680ULL,
         519876194304ULL, "/home (EXT4)"},
        {"/media/user/STICK", "/dev/sda1", LD::LOCAL_DISK, 15989469184ULL, 4270587904ULL,
         11718881280ULL, "/media/user/STICK (VFAT)"},
        {"/mnt/remote", "user@fileserver:/srv/share", LD::NETWORK_DRIVE, 1099511627776ULL,
         549755813888ULL, 549755813888ULL, "/mnt/remote (Network Filesystem (sshfs))"},
    };
    const base::Array<logical_disk_information> disks = P::get_all_logical_disks();
    // Has to be fatal, since a longer result would read past the end of the expected table.
    ASSERT_EQ(disks.size(), std::size(expected));
    for (std::size_t i = 0; i < disks.size(); ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE(e.mountPoint);
        EXPECT_EQ(disks[i].mount_point, e.mountPoint);
        EXPECT_EQ(disks[i].device, e.device);
        EXPECT_EQ(disks[i].drive_type, e.type);
        EXPECT_EQ(disks[i].size, e.size);
        EXPECT_EQ(disks[i].number_of_blocks, e.size);
        EXPECT_EQ(disks[i].used_space, e.used);
        EXPECT_EQ(disks[i].free_space, e.free);
        EXPECT_EQ(disks[i].name, e.name);
    }
}

// The file search walks what isLocal says: local filesystems, each once.
// Regression: a recursive rule above the mount points walked the sshfs
// mount, the cgroup mounts and a bind mount of / again.
TEST(LogicalDisks, OnlyLocalFilesystemsAreSearched)
{
    StorageHost host;
    host.file("/proc/self/mountinfo", StorageHost::fixture("mountinfo-current.txt"));
    StringArray local;
    StringArray hidden;
    // The whole table is classified in one call because an entry cannot be judged alone: whether
    // it is in effect depends on what else is mounted at the same place.
    for (const P::MountKind& kind : P::classify_mounts(P::read_mount_table()))
    {
        if (kind.isLocal()) local.push_back(kind.entry.mountPoint);
        // The type is put before the mount point because the point alone is ambiguous: /boot/efi
        // is in both lists, once as the hidden autofs entry and once as the local filesystem on
        // top of it.
        if (!kind.inEffect) hidden.push_back(kind.entry.fsType + " " + kind.entry.mountPoint);
    }
    EXPECT_EQ(local, (StringArray{"/", "/boot/efi", "/home", "/media/user/STICK"}));
    EXPECT_EQ(hidden, (StringArray{"tmpfs /dev/shm", "devpts /dev/pts", "autofs /boot/efi"}))
        << "what is mounted over is not in effect";

    // In the first line everything between the options and the lone dash is skipped, and type and
    // device are read after it. The second line ends at the dash, the third has none.
    const base::Array<MTabEntry> entries = P::parseMountInfoLines(
        {"84 47 259:2 /user/data /srv/da\\040ta rw,relatime shared:31 - ext4 /dev/nvme0n1p2 rw",
         "85 47 0:50 / /x rw - ", "garbage"});
    ASSERT_EQ(entries.size(), 1U) << "lines without a filesystem part are skipped";
    // The options are those of the mount, rw,relatime, not the rw at the end of the line. The two
    // ids, the device number and the folder within the filesystem are kept as well, and the octal
    // blank is decoded.
    EXPECT_EQ(entries[0], (MTabEntry{"/dev/nvme0n1p2", "/srv/da ta", "ext4", "rw,relatime", 84, 47,
                                     "259:2", "/user/data"}));
}

// The caller sets the mount point first, and the line is accepted only if everything after the
// percentage equals it. That is how a name with blanks can be matched although the line is split
// at blanks elsewhere.
TEST(LogicalDisks, DfLineOfAMountPointWithBlanks)
{
    logical_disk_information disk;
    disk.mount_point = "/mnt/my disk";
    ASSERT_TRUE(P::dfLineSizes("tmpfs tmpfs 67108864 1024 67107840 1% /mnt/my disk", disk));
    EXPECT_EQ(disk.size, 67108864U);
    EXPECT_EQ(disk.used_space, 1024U);
    EXPECT_EQ(disk.free_space, 67107840U);
    // The line ends in the word /b but belongs to /a /b. Comparing only the last word would give
    // one filesystem the sizes of another.
    disk.mount_point = "/b";
    EXPECT_FALSE(P::dfLineSizes("tmpfs tmpfs 1 1 1 1% /a /b", disk)) << "the line of \"/a /b\"";
    disk.mount_point = "/disk";
    EXPECT_FALSE(P::dfLineSizes("tmpfs tmpfs 67108864 0 67108864 0% /mnt/my disk", disk));
}

namespace
{
// The label is the superblock's, as e2label prints it; a device without one
// that can be read has none, and no tool runs.
TEST(VolumeLabel, ExtLabelFromTheSuperblock)
{
    using TOVIKNS2::Platform::logical_disk_functions::GetDiskLabelAndSerial;
    // The device of 1100 bytes reaches past the magic at 1080 but ends before the name at 1144, so
    // a reader must not assume that the name is there. An empty string means that the loop writes
    // no device.
    const struct
    {
        std::string device;  // empty: no such file
        const char* label;
        const char* why;
    } cases[] = {
        {extDevice("root"), "root", "the name up to its NUL"},
        {extDevice("abcdefghijklmnop"), "abcdefghijklmnop", "all 16 bytes, no NUL"},
        {extDevice("abcdefghijklmnopqrst"), "abcdefghijklmnop", "never more than 16"},
        {extDevice(""), "", "no label"},
        {extDevice("two\nlines"), "two", "the first line, as the tool prints it"},
        {extDevice("caf\xc3\xa9"), "caf\xc3\xa9", "bytes as they are"},
        {extDevice("root", false), "", "no ext magic"},
        {std::string(1100, '\0'), "", "too short for a superblock"},
        {std::string(), "", "no device"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        StorageHost host;
        // This tool would print a different label, so a reader that fell back to it would fail on
        // the label as well as on the recorded arguments.
        host.tool("/sbin/e2label", "from the tool\n");
        if (!c.device.empty()) host.file("/dev/vdb1", c.device);
        String label = "keep";
        String serial = "keep";
        // The result is true in every case, the missing device included, and both markers have to
        // be replaced.
        ASSERT_TRUE(GetDiskLabelAndSerial("/", "/dev/vdb1", "ext4", label, serial));
        EXPECT_EQ(label, String(c.label));
        EXPECT_EQ(serial, "");
        EXPECT_EQ(host.argsOf("/sbin/e2label"), "") << "the superblock alone";
    }
}

// The label of a filesystem that the machine's mke2fs made is the one its
// e2label prints.
TEST(VolumeLabel, ExtSuperblockLabelIsWhatE2labelPrints)
{
    if (!base::FileSystem::isExecutable("/sbin/mke2fs") ||
        !base::FileSystem::isExecutable("/sbin/e2label"))
        GTEST_SKIP() << "no mke2fs and e2label on this machine";
    using TOVIKNS2::Platform::logical_disk_functions::GetDiskLabelAndSerial;
    // One short name, one that fills all 16 bytes and so has no zero behind it, and one with a
    // blank, which is why the command below quotes it.
    for (const char* name : {"data", "sixteen-bytes-ab", "with blank"})
    {
        SCOPED_TRACE(name);
        StorageHost host;  // no fixture e2label: only the superblock can give the label
        // The file starts empty, and mke2fs makes it 8M long. Its returned path is the real one on
        // this machine, which the tools need because they know nothing of the host root.
        const std::string image = host.file("/dev/vdc", "");
        // The -F lets mke2fs work on a plain file, and the timeout keeps a hanging tool from
        // blocking the test run.
        const std::string make = std::string("timeout 30 /sbin/mke2fs -q -F -t ext4 -L '") + name +
                                 "' '" + image + "' 8M > /dev/null 2>&1";
        ASSERT_EQ(std::system(make.c_str()), 0);
        const std::string print = "timeout 30 /sbin/e2label '" + image + "'";
        FILE* pipe = ::popen(print.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        // A label has at most 16 bytes, so the line and its newline fit easily into 64.
        char line[64] = {};
        // The outcome is stored and checked only after the pipe is closed, since a failed ASSERT
        // leaves the test at once and would skip the close.
        const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
        ::pclose(pipe);
        ASSERT_TRUE(read);
        std::string printed(line);
        if (!printed.empty() && printed.back() == '\n') printed.pop_back();
        String label;
        String serial;
        ASSERT_TRUE(GetDiskLabelAndSerial("/", "/dev/vdc", "ext4", label, serial));
        // Two checks, because the first alone would also pass if the reader and e2label both gave
        // an empty label.
        EXPECT_EQ(label, String(printed));
        EXPECT_EQ(label, String(name));
    }
}

// On the machine itself (no host root) the sizes come from statvfs and are
// the ones df prints for the same mount points. Only the totals are
// compared: space in use changes while other programs write.
TEST(LogicalDisks, OnTheMachineTheSizesAreDfs)
{
    // Unsets the variable for the length of the test, so that the paths below mean the machine
    // itself.
    const testsupport::ScopedEnv noRoot("WEXCM_HOST_ROOT", nullptr);
    const base::Array<logical_disk_information> disks = P::get_all_logical_disks();
    if (disks.empty() || !base::FileSystem::isExecutable("/bin/df"))
        GTEST_SKIP() << "no logical disk or no df on this machine";
    // One df run covers all the mount points. The options give sizes in bytes and one line for
    // each filesystem with its type, the form dfLineSizes reads.
    base::StringArray argv{"/bin/df", "--block-size", "1", "-T", "-P"};
    for (const logical_disk_information& disk : disks) argv.push_back(disk.mount_point);
    base::StringArray lines;
    // The exit status is taken but not checked, as df can fail for one mount point and still print
    // good lines for the others.
    base::Process::Status status;
    (void)TOVIKNS2::executeUnprivilegedA(argv, lines, "df: ", "\n", String(), &status, 60,
                                         base::Secure::minimalEnvironment());
    // Counts the disks that were really compared. Without it the test would pass when df printed
    // nothing, since each disk without a line is skipped.
    std::size_t compared = 0;
    for (const logical_disk_information& disk : disks)
    {
        SCOPED_TRACE(disk.mount_point.c_str());
        logical_disk_information fromDf;
        fromDf.mount_point = disk.mount_point;
        bool sized = false;
        // Starts behind the titles and stops at the first line that belongs to this mount point,
        // so the order of df's lines does not matter.
        for (std::size_t i = 1; i < lines.size() && !sized; ++i)
            sized = P::dfLineSizes(lines[i], fromDf);
        if (!sized) continue;  // gone meanwhile, or df cannot reach it
        EXPECT_EQ(disk.size, fromDf.size);
        EXPECT_EQ(disk.number_of_blocks, fromDf.number_of_blocks);
        EXPECT_EQ(disk.block_size, 1U);
        // Used space changes between the two readings, so it is only held against the disk's own
        // size, a limit that other programs' writes do not break.
        EXPECT_LE(disk.used_space, disk.size);
        ++compared;
    }
    EXPECT_GT(compared, 0U) << "df printed a line for none of the logical disks";
}
}  // namespace
