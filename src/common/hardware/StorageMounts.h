// StorageMounts.h - the mount table, volume labels, logical disks and the
// volume name of a CD (the Linux side of PublicHardware.h's mount queries).
//
//   base::String where;
//   if (TOVIKNS2::Platform::mounted("/dev/sr0", where)) { ... where ... }
//   base::Array<TOVIKNS2::logical_disk_information> disks =
//       TOVIKNS2::Platform::get_all_logical_disks();
//
// Sources, each read anew on every call and placed through the root seam:
// "/proc/self/mountinfo" for the logical disks, else "/etc/mtab" (both read
// as the unprivileged user; mounted reads "/etc/mtab"); the sizes of the
// logical disks from statvfs(2) of each mount point as the unprivileged user
// (the numbers "/bin/df --block-size 1 -T -P" prints), asked through
// FileSystemUsageScope's reader where one is installed (a captured machine's
// answers in the tests); an ext2/ext3/ext4 label from the device's
// superblock (as root, what "/sbin/e2label" prints); "/usr/bin/volname
// <device>" (as root). Arguments are handed to the tools as single argv
// elements; no shell is involved.
//
// The mount table format: six fields separated by single blanks or tabs; a
// character inside a field may be written as a backslash and three octal
// digits ("/mnt/my\040disk"). A line of any other field count is logged and
// skipped (two separators in a row make an empty field that counts).
//
// Errors: every function logs to "tovik.common" at debug level and returns
// what it found (empty arrays, false, empty texts); nothing throws but
// std::bad_alloc. Thread-safety: any thread, at the same time; the only
// state is the set of paths whose statvfs has not answered and the reader a
// FileSystemUsageScope installed (one mutex each).
#pragma once

#include <sys/statvfs.h>

#include <chrono>
#include <functional>
#include <utility>

#include "base/Array.h"
#include "base/String.h"
#include "hardware/Export.h"
#include "hardware/HardwareRecords.h"

namespace TOVIKNS2
{
namespace Platform
{
// One accepted mount table line: device and mount point with their escapes
// undone, the filesystem type and the mount options as read.
// From "/proc/self/mountinfo" an entry also holds the mount's id and its
// parent's, the filesystem's device number ("254:0") and the folder of the
// filesystem that is mounted ("/" for the whole of it, another path for a
// bind mount or a subvolume); from "/etc/mtab" these stay -1 and empty.
struct HARDWARE_API MTabEntry
{
    base::String device;
    base::String mountPoint;
    base::String fsType;
    base::String flags;
    base::Int64 id = -1;
    base::Int64 parentId = -1;
    base::String deviceNumber{};
    base::String root{};
    bool operator==(const MTabEntry&) const = default;
};

// parseMountInfoLines: one entry per line of the kernel's mountinfo format
// ("<id> <parent> <major:minor> <root> <mount point> <options> [optional
// fields...] - <type> <source> <super options>"), escapes undone as in the
// mount table; a line without the "-" separator or with too few fields is
// logged and skipped. flags holds the mount options.
HARDWARE_API base::Array<MTabEntry> parseMountInfoLines(const base::StringArray& lines);

// read_mount_table: the entries of "/proc/self/mountinfo"; those of
// "/etc/mtab" (parseMTab) where the kernel's table cannot be read.
HARDWARE_API base::Array<MTabEntry> read_mount_table();

// One mount table entry with what it is: the drive type, type text and
// description of GetDescriptionAndType refined by the entry's source (see
// classify_mounts), whether it is the mount in effect at its mount point
// and whether it repeats a filesystem listed before.
struct HARDWARE_API MountKind
{
    MTabEntry entry;
    logical_disk_information::DriveTypes driveType = logical_disk_information::UNKNOWN_DRIVE;
    base::String typeText;
    base::String description;
    bool inEffect = true;
    bool repeat = false;

    // A logical disk of its own: in effect, with storage behind it, not a
    // repeat.
    [[nodiscard]] bool isLogicalDisk() const
    {
        return inEffect && !repeat && driveType != logical_disk_information::UNKNOWN_DRIVE;
    }
    // A local filesystem to search: a logical disk of type LOCAL_DISK.
    [[nodiscard]] bool isLocal() const
    {
        return isLogicalDisk() && driveType == logical_disk_information::LOCAL_DISK;
    }
};

// classify_mounts: one MountKind per entry, in order. Beyond the type table:
// a squashfs on a loop device and the FUSE image mounters (snapfuse,
// squashfuse) are images of files that a filesystem listed elsewhere holds
// (the snaps) and an overlay anywhere but "/" is a container's root over a
// folder of another filesystem: neither is a logical disk (UNKNOWN_DRIVE).
// A FUSE type the table does not name whose source reads "host:path" is a
// network drive. An entry is not in effect when a later one is mounted
// over it at the same mount point (a later entry with the same mount
// point), so one entry at most is in effect at each. An entry repeats when an earlier
// logical disk has its device number and a root that holds its root (a
// bind mount of a folder already listed); only entries from mountinfo can
// repeat.
HARDWARE_API base::Array<MountKind> classify_mounts(const base::Array<MTabEntry>& entries);

// parseMTabLines: one entry per line of exactly six fields, in order.
HARDWARE_API base::Array<MTabEntry> parseMTabLines(const base::StringArray& lines);

// parseMTab: parseMTabLines of the file's lines; empty when it cannot be read.
HARDWARE_API base::Array<MTabEntry> parseMTab(const base::String& path);

// cleanMTabFileEntry: the text with each backslash escape replaced by its
// character. The up to three characters after a backslash are read as one
// octal number; a value of 1 or more becomes the character of its low eight
// bits (not decoded again), anything else (000, 400, non-octal text, a
// backslash at the end) turns the backslash alone into the text
// "(backslash)".
HARDWARE_API base::String cleanMTabFileEntry(const base::String& text);

// get_all_mounts: (device, mount point) of every entry of parseMTab(path).
HARDWARE_API base::Array<std::pair<base::String, base::String>> get_all_mounts(
    const base::String& path);

// mounted: true with mountPoint set to the first "/etc/mtab" entry whose
// device, after its symbolic links are followed, equals device exactly; false,
// mountPoint untouched, when none does (or the table cannot be read).
[[nodiscard]] HARDWARE_API bool mounted(const base::String& device, base::String& mountPoint);

namespace logical_disk_functions
{
// GetDiskLabelAndSerial: the label of an ext2/ext3/ext4 (the volume name of
// the device's superblock, which is what "/sbin/e2label" prints; empty where
// the device holds no superblock that can be read, as e2label prints no
// label then) or iso9660 ("/usr/bin/volname") filesystem, the type compared
// ignoring case.
// True for those types, with serial set empty and label set to the tool's
// first output line cut to at most 16 bytes (ext2, ext3, ext4) or 11 bytes
// (iso9660, then trimmed at both ends); the cut never splits a UTF-8
// character. Without volname (current systems ship none) an iso9660 label
// is the one get_cd_volume_name reads without it, cut the same way. The label is empty when the
// tool cannot run or prints nothing. False for every other type: no tool runs, both outputs
// untouched. The mount point is not consulted.
[[nodiscard]] HARDWARE_API bool GetDiskLabelAndSerial(const base::String& mountPoint,
                                                      const base::String& device,
                                                      const base::String& fsType,
                                                      base::String& label, base::String& serial);

// labelFromToolOutput: the label GetDiskLabelAndSerial takes from the output
// lines of the tool for fsType (one of the three types).
HARDWARE_API base::String labelFromToolOutput(const base::StringArray& lines,
                                              const base::String& fsType);
}  // namespace logical_disk_functions

// The longest the logical disks' statvfs calls may take together, as the
// df run they replace was bounded (a network or FUSE server that stops
// answering would hold the caller for good).
inline constexpr int FILESYSTEM_USAGE_LIMIT_SECONDS = 60;

// UsageReader: statvfs(2) of a path into usage; false with errno set when
// it gives nothing.
using UsageReader = std::function<bool(const base::String& path, struct statvfs& usage)>;

// FileSystemUsageScope: for its lifetime get_all_logical_disks asks reader
// for the usage of each mount point in place of statvfs(2) as the
// unprivileged user (the seam through which a captured machine answers).
// At its end statvfs answers again; a reader installed before the scope is
// not restored. A call already under way keeps the reader it began with.
class HARDWARE_API FileSystemUsageScope
{
public:
    explicit FileSystemUsageScope(UsageReader reader);
    ~FileSystemUsageScope();
    FileSystemUsageScope(const FileSystemUsageScope&) = delete;
    FileSystemUsageScope& operator=(const FileSystemUsageScope&) = delete;
};

// boundedFileSystemUsage: reader(path, usage) on a thread of its own, waited
// for until `until` (real time). When it has not answered by then, the
// thread is left to end by itself, false is returned with errno ETIMEDOUT,
// and until that thread has ended every later call for the same path
// returns the same at once without asking again (one waiting thread per
// server that does not answer, however often the disks are read). The
// calls are counted with the process's other reads of file systems
// (TOVIKNS2::StuckPaths): a place taken before each, given back when it
// answers in time; a call finding every place held by reads left waiting,
// or no thread to be had, gives false with errno EAGAIN. usage is written
// only on success.
HARDWARE_API bool boundedFileSystemUsage(const base::String& path, struct statvfs& usage,
                                         std::chrono::steady_clock::time_point until,
                                         const UsageReader& reader);

// get_all_logical_disks: one record per logical disk of
// classify_mounts(read_mount_table()), in table order: mount_point and
// device, drive type, description and name ("<mount point> (<type text>)"),
// availability 3, block size 1, the label, and the size, space in use and
// free space that df prints for the mount point (from statvfs, see the
// sources above; the calls are bounded by boundedFileSystemUsage to
// FILESYSTEM_USAGE_LIMIT_SECONDS together, each at least one second, and a
// disk whose filesystem does not answer in time has no sizes). A filesystem
// with no storage behind it, a mount hidden under another and a repeat of a
// filesystem already listed give no record.
HARDWARE_API base::Array<logical_disk_information> get_all_logical_disks();

// The readers of df's output (no query runs df for the logical disks: a
// captured machine's df answers reach the sizes through these and
// FileSystemUsageScope).
// applyDfSizes: the sizes of one df run into the record. Only two lines, of
// which the second is a data line (dfLineSizes), set number_of_blocks,
// size, used_space and free_space; a total that converts and a column after
// it that does not leave the rest as they were. False when the lines gave
// nothing.
HARDWARE_API bool applyDfSizes(const base::StringArray& lines, logical_disk_information& disk);

// dfLineSizes: the sizes of one df data line ("<device> <type> <total>
// <used> <available> <capacity> <mount point>") into the record. The line
// must end in a blank and the record's mount point, with at least six words
// before it (a device may hold blanks); a record without a mount point
// takes a line of exactly seven words. False when the line is not the
// record's or a number does not convert.
HARDWARE_API bool dfLineSizes(const base::String& line, logical_disk_information& disk);

// get_cd_volume_name: the first output line of "/usr/bin/volname <device>"
// with trailing white space removed; empty when the tool cannot run or
// prints nothing. Where volname is missing: the label "/sbin/blkid -p -o
// value -s LABEL <device>" prints (as root), else the volume identifier of
// the medium's ISO 9660 primary volume descriptor (read as root), trailing
// blanks removed; empty when neither gives one.
HARDWARE_API base::String get_cd_volume_name(const base::String& device);
}  // namespace Platform
}  // namespace TOVIKNS2
