// PartitionTypes.cpp - the partition and filesystem type tables.
#include "hardware/PartitionTypes.h"

#include <algorithm>
#include <iterator>

namespace TOVIKNS2
{
namespace
{
// Turns raw partition and filesystem identifiers into display text, and for two of the three kinds
// also into a classification. Each lookup runs over constant tables: MBR type bytes by binary
// search, GPT type GUIDs and filesystem names by a linear scan in which the first matching row
// wins. Filesystem names pass through two tables with a prefix rule for NFS versions between them,
// so the table a row sits in affects the result. Every lookup has a fallback for identifiers that
// are not listed, and none reports an error.
struct MbrType
{
    // The search key. It is an int like the argument of get_partition_type, so values outside a
    // byte can be looked up and simply find no row.
    int value;
    // Where several systems have used the same type value, the alternatives stand in one text,
    // separated by " | "; the value alone cannot tell them apart.
    const char* name;
};

// Sorted by value.
constexpr MbrType MBR_TYPES[] = {
    {0x00, "Empty"},
    {0x01, "12-bit FAT"},
    {0x02, "XENIX root file system"},
    {0x03, "XENIX /usr file system (obsolete)"},
    {0x04, "DOS 16-bit FAT <32MB"},
    {0x05, "DOS Extended"},
    {0x06, "DOS 16-bit FAT >=32MB"},
    {0x07, "OS/2 HPFS | Win NTFS | QNX Ver 2 | Adv UNIX"},
    {0x08, "AIX Boot | SplitDrive | OS/2 | Dell (Array) | Commodore DOS"},
    {0x09, "AIX data | Coherent"},
    {0x0A, "OS/2 Boot Manager | Coherent swap | OPUS"},
    {0x0B, "32-bit FAT"},
    {0x0C, "32-bit FAT (LBA)"},
    {0x0E, "16-bit FAT >= 32MB (LBA)"},
    {0x0F, "Microsoft Extended (LBA)"},
    {0x10, "OPUS | OS/2 2.0"},
    {0x11, "OS/2 (MOSS) Inactive Type 1 (12-bit FAT)"},
    {0x12, "Configuration/Diagnostics"},
    {0x14, "OS/2 (MOSS) Inactive Type 4 (16-bit FAT <32MB)"},
    {0x16, "OS/2 (MOSS) Inactive Type 6 (16-bit FAT >=32MB)"},
    {0x17, "OS/2 (MOSS) Inactive Type 7 (IFS)"},
    {0x18, "AST SmartSleep"},
    {0x1B, "OS/2 (MOSS) Inactive Type B (32-bit FAT)"},
    {0x1C, "OS/2 (MOSS) Inactive Type C (32-bit FAT [LBA])"},
    {0x1E, "Hidden 16-bit FAT >= 32MB (LBA)"},
    {0x21, "Microsoft"},
    {0x24, "NEC MS-DOS 3.x"},
    {0x26, "Microsoft"},
    {0x31, "Microsoft"},
    {0x33, "Microsoft"},
    {0x34, "Microsoft"},
    {0x35, "OS/2 Logical Volume Manager"},
    {0x36, "Microsoft"},
    {0x37, "OS/2 JFS Log"},
    {0x39, "Bell Labs Plan 9"},
    {0x3C, "Partition recovery"},
    {0x3D, "Hidden NetWare"},
    {0x40, "VENIX 80286 | Series/1 Disk"},
    {0x41, "Personal RISC Boot"},
    {0x42, "Secure File System | Windows 2000 dynamic extended"},
    {0x43, "Veritas"},
    {0x44, "GoBack"},
    {0x4D, "QNX"},
    {0x4E, "QNX"},
    {0x4F, "QNX"},
    {0x50, "Ontrack Disk Manager Read Only DOS"},
    {0x51, "Ontrack Disk Manager Read/Write DOS"},
    {0x52, "CPM | Microport System V/386"},
    {0x53, "Ontrack Disk Manager Write Only"},
    {0x54, "Ontrack Disk Manager 6.0 (DDO)"},
    {0x55, "Micro House EZ-Drive Non-DOS"},
    {0x56, "Golden Bow VFeature"},
    {0x57, "DrivePro"},
    {0x5C, "Priam EDisk"},
    {0x61, "Storage Dimensions SpeedStor"},
    {0x63, "UNIX - AT&T System V/386 | SCO UNIX | GNU Hurd"},
    {0x64, "Novell Netware 286 | SpeedStore"},
    {0x65, "Novell Netware 386 (3.xx and 4.xx)"},
    {0x66, "Novell NetWare"},
    {0x67, "Novell"},
    {0x68, "Novell"},
    {0x69, "Novell NetWare NSS"},
    {0x70, "DiskSecure Multi-Boot"},
    {0x71, "Microsoft"},
    {0x73, "Microsoft"},
    {0x74, "Microsoft"},
    {0x75, "IBM PC/IX"},
    {0x76, "Microsoft"},
    {0x77, "QNX POSIX"},
    {0x78, "QNX POSIX (Secondary)"},
    {0x79, "QNX POSIX (Secondary)"},
    {0x80, "Minix (<=1.4a) | Linux"},
    {0x81, "Minix (>=1.4b) | Linux/Minix"},
    {0x82, "Linux Swap | Prime"},
    {0x83, "Linux Native"},
    {0x84, "System Hibernation for APM"},
    {0x85, "Linux Extended"},
    {0x86, "Microsoft NTFS Volume Set"},
    {0x87, "HPFS FT mirror | Microsoft NTFS Stripe Set"},
    {0x8B, "Legacy Fault Tolerant FAT32"},
    {0x8C, "Legacy Fault Tolerant FAT32 (LBA)"},
    {0x8E, "Linux LVM"},
    {0x93, "Amoeba | Hidden Linux Native"},
    {0x94, "Amoeba bad block table"},
    {0x9F, "BSDI"},
    {0xA0, "Laptop Hibernation"},
    {0xA1, "Microsoft | Laptop Hibernation"},
    {0xA3, "Microsoft"},
    {0xA4, "Microsoft"},
    {0xA5, "BSD/386"},
    {0xA6, "OpenBSD"},
    {0xA7, "NextStep"},
    {0xA8, "Mac OS-X"},
    {0xA9, "NetBSD"},
    {0xAB, "Mac OS-X Boot"},
    {0xB4, "Microsoft"},
    {0xB6, "Microsoft"},
    {0xB7, "BSDI fs | Microsoft"},
    {0xB8, "BSDI Swap | Microsoft"},
    {0xBE, "Solaris 8 Boot"},
    {0xC1, "DR-DOS Secured 12-bit FAT"},
    {0xC4, "DR-DOS Secured Fat16 <32MB"},
    {0xC5, "DR-DOS Secured Extended"},
    {0xC6, "Microsoft | DR-DOS Secured Fat16 >=32MB"},
    {0xC7, "Syrinx | HPFS FT disabled mirror"},
    {0xC8, "DR-DOS Secured Fat32"},
    {0xCC, "DR-DOS Secured Fat32 (LBA)"},
    {0xD8, "CP/M 86"},
    {0xDB, "Digital Research CP/M | Concurrent DOS | OUTRIGGER"},
    {0xDE, "Dell Utility"},
    {0xE1, "SpeedStor 12-bit FAT Extended"},
    {0xE3, "DOS Read-Only | SpeedStor"},
    {0xE4, "SpeedStor 16-bit FAT Extended"},
    {0xE5, "Tandy DOS"},
    {0xE6, "Microsoft"},
    {0xEB, "BeOS File System"},
    {0xEE, "GPT"},
    {0xEF, "Intel"},
    {0xF0, "OS/2 Raw Data | Linux/PA-RISC Boot"},
    {0xF1, "Storage Dimensions SpeedStor"},
    {0xF2, "DOS 3.3+ Secondary"},
    {0xF3, "Microsoft"},
    {0xF4, "SpeedStor Large | Storage Dimensions"},
    {0xF6, "Microsoft"},
    {0xFB, "VMware File System"},
    {0xFC, "VMware Swap"},
    {0xFD, "Linux Raid Autodetect"},
    {0xFE, "LANstep | SpeedStor | IBM PS/2 IML"},
    {0xFF, "Bad Block Table"}};

// One GPT partition type: its GUID in text form, whether it counts as a data partition, and its
// display name.
struct GuidType
{
    // Written in upper case with dashes. The lookup compares whole strings, so a new row should
    // keep this form.
    const char* guid;
    // The opposite sense of what callers receive: get_gpt_partition_type hands out the negated
    // value as nonData.
    bool data;
    const char* name;
};

// Searched in order: a repeated GUID (the basic data type) finds its first row.
constexpr GuidType GPT_TYPES[] = {
    {"00000000-0000-0000-0000-000000000000", false, "Unused entry"},
    {"024DEE41-33E7-11D3-9D69-0008C781F39F", false, "MBR partition scheme"},
    {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", false, "EFI System partition"},
    {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", false, "Reserved partition"},
    {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", true, "Data partition (FAT or NTFS)"},
    {"5808C8AA-7E8F-42E0-85D2-E1E90434CFB3", true, "Dynamic Volume (LDM) metadata partition"},
    {"AF9B60A0-1431-4F62-BC68-3311714A69AD", true, "Dynamic Volume (LDM) data partition"},
    {"75894C1E-3AEB-11D3-B7C1-7B03A0000000", true, "Data partition"},
    {"E2A1E728-32E3-11D6-A682-7B03A0000000", true, "Service Partition"},
    {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", true, "Data partition"},
    {"A19D880F-05FC-4D3B-A006-743F0F84911E", true, "RAID partition"},
    {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", true, "Swap partition"},
    {"E6D6D379-F507-44C2-A23C-238F2A3DF928", true, "Logical Volume Manager (LVM) partition"},
    {"8DA63339-0007-60C0-C436-083AC8230908", false, "Reserved"},
    {"516E7CB4-6ECF-11D6-8FF8-00022D09712B", true, "Data partition"},
    {"516E7CB5-6ECF-11D6-8FF8-00022D09712B", true, "Swap partition"},
    {"516E7CB6-6ECF-11D6-8FF8-00022D09712B", true, "Unix File System (UFS) partition"},
    {"516E7CB8-6ECF-11D6-8FF8-00022D09712B", true, "Vinum Volume Manager partition"},
    {"48465300-0000-11AA-AA11-00306543ECAC", true, "Hierarchical File System (HFS+) partition"},
    {"6A82CB45-1DD2-11B2-99A6-080020736631", true, "Boot partition"},
    {"6A85CF4D-1DD2-11B2-99A6-080020736631", true, "Root partition"},
    {"6A87C46F-1DD2-11B2-99A6-080020736631", true, "Swap partition"},
    {"6A8B642B-1DD2-11B2-99A6-080020736631", true, "Backup partition"},
    {"6A898CC3-1DD2-11B2-99A6-080020736631", true, "/usr partition"},
    {"6A8EF2E9-1DD2-11B2-99A6-080020736631", true, "/var partition"},
    {"6A90BA39-1DD2-11B2-99A6-080020736631", true, "/home partition"},
    {"6A9283A5-1DD2-11B2-99A6-080020736631", false, "EFI_ALTSCTR"},
    {"6A945A3B-1DD2-11B2-99A6-080020736631", false, "Reserved partition"},
    {"6A9630D1-1DD2-11B2-99A6-080020736631", false, "Reserved partition"},
    {"6A980767-1DD2-11B2-99A6-080020736631", false, "Reserved partition"},
    {"6A96237F-1DD2-11B2-99A6-080020736631", false, "Reserved partition"},
    {"6A8D2AC7-1DD2-11B2-99A6-080020736631", false, "Reserved partition"},
};

using LD = logical_disk_information;

// One filesystem name with the drive type and the texts that GetDescriptionAndType derives from
// it. Both filesystem tables share this layout, so a row can move between them; only its order
// relative to the NFS prefix rule changes.
struct FileSystemType
{
    // Matched as a whole and without regard to case. FUSE filesystems therefore need their full
    // "fuse.<name>" form here; "fuse.sshfs" does not cover a plain "sshfs".
    const char* type;
    LD::DriveTypes drive;
    // Becomes the type text unchanged, and also the start of the description.
    const char* text;
    // Set for texts that do not already read as a filesystem. "UDF" becomes "UDF filesystem",
    // while "Journaling Filesystem" would otherwise repeat the word.
    bool suffix;  // " filesystem" follows the text in the description
};

// Before the "nfs<version>" rule.
constexpr FileSystemType FILE_SYSTEMS[] = {
    {"ext2", LD::LOCAL_DISK, "Extended Filesystem (ext2)", false},
    {"ext3", LD::LOCAL_DISK, "Journaling Extended Filesystem (ext3)", false},
    {"hfs", LD::LOCAL_DISK, "Hierarchical FileSystem (hfs)", false},
    {"jfs", LD::LOCAL_DISK, "Journaling Filesystem", false},
    {"jfs2", LD::LOCAL_DISK, "Enhanced Journaling Filesystem", false},
    {"reiserfs", LD::LOCAL_DISK, "Reiser Filesystem", false},
    {"ufs", LD::LOCAL_DISK, "Standard Unix", true},
    {"vxfs", LD::LOCAL_DISK, "Veritas File System (VxFS)", false},
    {"iso9660", LD::COMPACT_DISC, "ISO9660", true},
    {"udf", LD::COMPACT_DISC, "UDF", true},
    {"afs", LD::NETWORK_DRIVE, "Andrew Filesystem (afs)", false},
    // The automounter's trigger has no storage behind it: what it mounts
    // is an entry of its own at the same place.
    {"autofs", LD::UNKNOWN_DRIVE, "Auto-mounted (autofs)", false},
    {"nfsd", LD::UNKNOWN_DRIVE, "NFS Server Interface (nfsd)", false},
    {"cifs", LD::NETWORK_DRIVE, "Network Filesystem (cifs)", false},
    {"nfs", LD::NETWORK_DRIVE, "Network Filesystem (nfs)", false},
};
// After it.
constexpr FileSystemType LATER_FILE_SYSTEMS[] = {
    {"smbfs", LD::NETWORK_DRIVE, "Network Filesystem (smbfs)", false},
    {"devfs", LD::UNKNOWN_DRIVE, "Device Filesystem (devfs)", false},
    {"devpts", LD::UNKNOWN_DRIVE, "Virtual Terminal (devpts)", false},
    {"fd", LD::UNKNOWN_DRIVE, "Pseudo file descriptor", true},
    {"mntfs", LD::UNKNOWN_DRIVE, "Mount Table Ramdisk", false},
    {"proc", LD::UNKNOWN_DRIVE, "System Data (proc)", false},
    {"procfs", LD::UNKNOWN_DRIVE, "System Data (proc)", false},
    {"sysfs", LD::UNKNOWN_DRIVE, "System Interface (sysfs)", false},
    {"tmpfs", LD::RAM_DISK, "Dynamic Ramdisk", false},
    {"usbdevfs", LD::UNKNOWN_DRIVE, "USB Device Interface (usbdevfs)", false},
    // Current kernels' memory-backed filesystems.
    {"devtmpfs", LD::RAM_DISK, "Device Ramdisk (devtmpfs)", false},
    {"ramfs", LD::RAM_DISK, "Ramdisk (ramfs)", false},
    // Network filesystems of current systems.
    {"smb3", LD::NETWORK_DRIVE, "Network Filesystem (smb3)", false},
    {"ceph", LD::NETWORK_DRIVE, "Network Filesystem (ceph)", false},
    {"glusterfs", LD::NETWORK_DRIVE, "Network Filesystem (glusterfs)", false},
    {"lustre", LD::NETWORK_DRIVE, "Network Filesystem (lustre)", false},
    {"davfs", LD::NETWORK_DRIVE, "Network Filesystem (davfs)", false},
    {"ncpfs", LD::NETWORK_DRIVE, "Network Filesystem (ncpfs)", false},
    {"fuse.sshfs", LD::NETWORK_DRIVE, "Network Filesystem (sshfs)", false},
    {"fuse.glusterfs", LD::NETWORK_DRIVE, "Network Filesystem (glusterfs)", false},
    {"fuse.ceph-fuse", LD::NETWORK_DRIVE, "Network Filesystem (ceph)", false},
    {"fuse.s3fs", LD::NETWORK_DRIVE, "Network Filesystem (s3fs)", false},
    {"fuse.rclone", LD::NETWORK_DRIVE, "Network Filesystem (rclone)", false},
    {"fuse.gcsfuse", LD::NETWORK_DRIVE, "Network Filesystem (gcsfuse)", false},
    {"fuse.curlftpfs", LD::NETWORK_DRIVE, "Network Filesystem (curlftpfs)", false},
    {"fuse.smbnetfs", LD::NETWORK_DRIVE, "Network Filesystem (smbnetfs)", false},
    // Kernel and desktop interfaces with no storage behind them: no
    // logical disk.
    {"cgroup", LD::UNKNOWN_DRIVE, "Control Groups (cgroup)", false},
    {"cgroup2", LD::UNKNOWN_DRIVE, "Control Groups (cgroup2)", false},
    {"nsfs", LD::UNKNOWN_DRIVE, "Namespaces (nsfs)", false},
    {"bpf", LD::UNKNOWN_DRIVE, "BPF Objects (bpf)", false},
    {"tracefs", LD::UNKNOWN_DRIVE, "Kernel Tracing (tracefs)", false},
    {"debugfs", LD::UNKNOWN_DRIVE, "Kernel Debugging (debugfs)", false},
    {"securityfs", LD::UNKNOWN_DRIVE, "Security Modules (securityfs)", false},
    {"selinuxfs", LD::UNKNOWN_DRIVE, "SELinux (selinuxfs)", false},
    {"configfs", LD::UNKNOWN_DRIVE, "Kernel Configuration (configfs)", false},
    {"pstore", LD::UNKNOWN_DRIVE, "Persistent Kernel Log (pstore)", false},
    {"efivarfs", LD::UNKNOWN_DRIVE, "EFI Variables (efivarfs)", false},
    {"mqueue", LD::UNKNOWN_DRIVE, "Message Queues (mqueue)", false},
    {"hugetlbfs", LD::UNKNOWN_DRIVE, "Huge Pages (hugetlbfs)", false},
    {"fusectl", LD::UNKNOWN_DRIVE, "FUSE Control (fusectl)", false},
    {"binfmt_misc", LD::UNKNOWN_DRIVE, "Executable Formats (binfmt_misc)", false},
    {"rpc_pipefs", LD::UNKNOWN_DRIVE, "RPC Pipes (rpc_pipefs)", false},
    {"usbfs", LD::UNKNOWN_DRIVE, "USB Device Interface (usbfs)", false},
    {"rootfs", LD::UNKNOWN_DRIVE, "Initial Root (rootfs)", false},
    {"fuse.gvfsd-fuse", LD::UNKNOWN_DRIVE, "Desktop Virtual Filesystem (gvfs)", false},
    {"fuse.portal", LD::UNKNOWN_DRIVE, "Document Portal", true},
    {"fuse.lxcfs", LD::UNKNOWN_DRIVE, "Container System Data (lxcfs)", false},
};

// Taking the array by reference lets N be deduced, so one function serves both tables whatever
// their lengths. The result points into a constant table and stays valid after the call; it is
// null when no row matches.
template <std::size_t N>
const FileSystemType* findIn(const FileSystemType (&table)[N], const base::String& type)
{
    // A linear scan, so rows need no sorting, but of two rows with the same name only the first
    // could be found.
    for (const FileSystemType& row : table)
        if (type.equalsIgnoreCase(row.type)) return &row;
    return nullptr;
}
}  // namespace

// Gives the name for an MBR partition type value, or "Unknown" for a value in a gap of the table
// or outside its range.
base::String get_partition_type(int type)
{
    // lower_bound finds the first row whose value is not below type, which is correct only while
    // MBR_TYPES stays in ascending order. A row added out of order could hide itself or others
    // from the search.
    const MbrType* found =
        std::lower_bound(std::begin(MBR_TYPES), std::end(MBR_TYPES), type,
                         [](const MbrType& row, int v) { return row.value < v; });
    // The end test must come first, because the iterator may not be dereferenced there. For 0x0D
    // the search stops at the row 0x0E, the values differ and the result is "Unknown"; for 0x100
    // it stops at the end, with the same result. For 0x83 it finds "Linux Native".
    return found != std::end(MBR_TYPES) && found->value == type ? base::String(found->name)
                                                                : base::String("Unknown");
}

// Gives the name for a GPT type GUID and sets nonData on every path, so the caller need not
// initialise it.
base::String get_gpt_partition_type(const base::String& guid, bool& nonData)
{
    for (const GuidType& row : GPT_TYPES)
    {
        // Uses the string's own comparison, whereas the filesystem lookup asks for
        // equalsIgnoreCase explicitly.
        if (guid != row.guid) continue;
        nonData = !row.data;
        return row.name;
    }
    // An unlisted type is treated as possible data rather than ruled out, and the GUID is put in
    // the text so that it can still be identified.
    nonData = false;
    return "Unknown GUID: " + guid;
}

// Classifies a filesystem by name and returns its description, with the mount point added when
// there is one. Both outputs are set on every path. The order is fixed: first table, NFS prefix
// rule, second table, then a generic fallback.
base::String GetDescriptionAndType(const base::String& mountPoint, const base::String& fileSystem,
                                   base::String& typeText,
                                   logical_disk_information::DriveTypes& driveType)
{
    base::String description;
    // This table comes before the prefix rule because "nfsd" and plain "nfs" also begin with
    // "nfs". Found here, "nfsd" keeps its unknown drive type instead of becoming a network drive
    // with "Version d".
    const FileSystemType* row = findIn(FILE_SYSTEMS, fileSystem);
    // The length is checked before the prefix is cut out. Any other name beginning with "nfs" is
    // taken here, so a row of that kind in the second table would never be reached.
    if (row == nullptr && fileSystem.length() >= 3 &&
        fileSystem.substring(0, 3).equalsIgnoreCase("nfs"))
    {
        driveType = LD::NETWORK_DRIVE;
        // Whatever follows the three letters is used as the version: "nfs4" gives "Network
        // Filesystem (nfs) Version 4".
        typeText = "Network Filesystem (nfs) Version " + fileSystem.substring(3);
        description = typeText;
    }
    else
    {
        // Searched only when the first table had no match, so a row found there is not replaced.
        if (row == nullptr) row = findIn(LATER_FILE_SYSTEMS, fileSystem);
        if (row != nullptr)
        {
            driveType = row->drive;
            typeText = row->text;
            // Only the description gets the suffix; typeText keeps the bare text. For "ufs" they
            // are "Standard Unix filesystem" and "Standard Unix".
            description = row->suffix ? typeText + " filesystem" : typeText;
        }
        else
        {
            // Unlisted names count as local disks, which is how "ext4" and "xfs" are handled:
            // "ext4" gives the type "EXT4" and the description "EXT4 filesystem". A network or
            // virtual filesystem therefore needs a row of its own, or it would be classified as a
            // local disk too.
            driveType = LD::LOCAL_DISK;
            typeText = fileSystem;
            typeText.toUpperCase();
            description = typeText + " filesystem";
        }
    }
    // Applies to all the branches above and leaves typeText alone. "iso9660" at "/mnt" ends as
    // "ISO9660 filesystem mounted on /mnt"; with an empty mount point the description stops after
    // "filesystem".
    if (!mountPoint.empty()) description += " mounted on " + mountPoint;
    return description;
}
}  // namespace TOVIKNS2
