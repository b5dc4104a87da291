// StorageMounts.h - the mount table, volume labels, logical disks and the
// volume name of a CD (the Linux side of PublicHardware.h's mount queries).
//
//   base::String where;
//   if (TOVIKNS2::Platform::mounted("/dev/sr0", where)) { ... where ... }
//   base::Array<TOVIKNS2::logical_disk_information> disks =
//       TOVIKNS2::Platform::get_all_logical_disks();
//
// Sources, each read anew on every call and placed through the root seam:
// "/etc/mtab" (read as the unprivileged user), "/bin/df --block-size 1 -T -P
// <mount point>..." (unprivileged; one run for every mount point, each line
// of its output given to the mount point it ends in), "/sbin/e2label <device>" and
// "/usr/bin/volname <device>" (as root). Arguments are handed to the tools as
// single argv elements; no shell is involved.
//
// The mount table format: six fields separated by single blanks or tabs; a
// character inside a field may be written as a backslash and three octal
// digits ("/mnt/my\040disk"). A line of any other field count is logged and
// skipped (two separators in a row make an empty field that counts).
//
// Errors: every function logs to "tovik.common" at debug level and returns
// what it found (empty arrays, false, empty texts); nothing throws but
// std::bad_alloc. Thread-safety: no state; any thread, at the same time.
#pragma once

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
struct HARDWARE_API MTabEntry
{
    base::String device;
    base::String mountPoint;
    base::String fsType;
    base::String flags;
    bool operator==(const MTabEntry&) const = default;
};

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
// GetDiskLabelAndSerial: the label of an ext2/ext3/ext4 ("/sbin/e2label") or
// iso9660 ("/usr/bin/volname") filesystem, the type compared ignoring case.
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

// get_all_logical_disks: one record per "/etc/mtab" entry, in table order:
// mount_point and device, drive type, description and name ("<mount point>
// (<type text>)") from GetDescriptionAndType, availability 3, block size 1,
// the label, and the size and free space that df prints for the mount point.
HARDWARE_API base::Array<logical_disk_information> get_all_logical_disks();

// applyDfSizes: the sizes of one df run into the record. Only two lines, of
// which the second has exactly seven words with decimal total (third) and
// available (fifth) columns, set number_of_blocks, size and free_space; a
// total that converts and an available column that does not leave the free
// space as it was. False when the lines gave nothing.
HARDWARE_API bool applyDfSizes(const base::StringArray& lines, logical_disk_information& disk);

// get_cd_volume_name: the first output line of "/usr/bin/volname <device>"
// with trailing white space removed; empty when the tool cannot run or
// prints nothing. Where volname is missing: the label "/sbin/blkid -p -o
// value -s LABEL <device>" prints (as root), else the volume identifier of
// the medium's ISO 9660 primary volume descriptor (read as root), trailing
// blanks removed; empty when neither gives one.
HARDWARE_API base::String get_cd_volume_name(const base::String& device);
}  // namespace Platform
}  // namespace TOVIKNS2
