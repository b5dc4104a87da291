// DiskPartitions.h - partition names, disk partitions, and the size and
// geometry of a disk drive (the Linux side of PublicHardware.h's partition
// and disk size queries).
//
//   base::Array<TOVIKNS2::disk_partition_information> parts =
//       TOVIKNS2::Platform::get_all_partitions();
//   TOVIKNS2::DiskDriveData drive;  drive.device_file = "/dev/sda";
//   TOVIKNS2::Platform::complete_size_information(drive);
//
// Sources, through the root seam: "/proc/partitions" (the partition names),
// "/sbin/fdisk -lu <disk>" as root (the partition table listing in sectors;
// run once per disk for the queries of a pass, PassCache.h, and shared by
// the drive and its partitions), "/bin/df --block-size 1 -T -P <device>" (the
// size of a software RAID device), "/etc/mtab" (access and file system); the
// rest is read anew on every call.
// Empty lines of the fdisk listing are left out before its lines are
// counted: the geometry line is the second line, the unit line the third.
//
// Sizes: the unit is the sector size of the listing's unit line ("Units =
// sectors of 1 * 512 = 512 bytes" as the third line of older listings, or
// "Units: sectors of 1 * 4096 = 4096 bytes" anywhere in newer ones), else 512.
// A partition is (end - start + 1) sectors of the unit size (the end sector
// is part of it); an end before the start gives an unknown size (-1) or adds
// nothing to an estimate. A disk is the byte count of its disk line ("Disk
// /dev/sda: 80.0 GB, 80026361856 bytes"); without one, a disk whose geometry
// line is complete is cylinders x heads x sectors x unit; otherwise its size
// is estimated as the sum of its partitions, each stretch of sectors counted
// once: a partition that shares a sector with one counted before (a logical
// partition inside its extended partition) adds nothing. The geometry fields
// come from the geometry line only; bytes_per_sector is the unit.
//
// Errors: every function logs to "tovik.common" at debug level and returns
// what it found; nothing throws but std::bad_alloc. Thread-safety: no state
// but the pass's fdisk listings (PassCache.h); any thread, at the same time.
#pragma once

#include "base/Array.h"
#include "base/String.h"
#include "base/Types.h"
#include "hardware/Export.h"
#include "hardware/HardwareRecords.h"

namespace TOVIKNS2
{
namespace Platform
{
namespace partition_functions
{
// get_all_partition_names: the partition names of "/proc/partitions" (fourth
// column, "sda1"), sorted byte-wise, each once; whole disks and names of
// unknown families are left out, software RAID devices ("md0") stay. Empty
// when the file cannot be read (logged at error level).
HARDWARE_API base::StringArray get_all_partition_names();

// parsePartitionNames: the same from the file's lines (the first line is the
// column header and is skipped).
HARDWARE_API base::StringArray parsePartitionNames(const base::StringArray& lines);

// ExtractDisknameFromPartitionName: the disk of a partition name: the first
// three characters for "sd" and "hd" names, the first four for "lvm" names,
// empty for "md" names; the letters for "vd" and "xvd" names ("vda1": "vda"),
// the part before "p<n>" for "nvme<n>n<n>" and "mmcblk<n>" names
// ("nvme0n1p2": "nvme0n1"; a whole disk gives its own name); "unknown" for
// any other name.
HARDWARE_API base::String ExtractDisknameFromPartitionName(const base::String& partition);
}  // namespace partition_functions

// get_all_partitions: one record per partition name, in name order: device
// id and name ("Partition_sda1"), then boot flag, type, size and primary flag
// from the disk's fdisk listing (or type "Raid" and size from df for a RAID
// device), then access (3 "rw", 1 "ro", 0 unknown) and file system from the
// mount table; description "[<file system> ]<type> partition".
HARDWARE_API base::Array<disk_partition_information> get_all_partitions();

// read_fdisk_listings: runs the fdisk listing of every disk that
// get_all_partitions reads (into the pass's cache), each once, without
// reading it: started early, the listings are ready for the partitions and
// the drives.
HARDWARE_API void read_fdisk_listings();

// read_fdisk_listing: the same for one disk's device file ("/dev/vda"), the
// listing complete_size_information reads for a drive.
HARDWARE_API void read_fdisk_listing(const base::String& deviceFile);

// applyFdiskListing: what the fdisk listing of the partition's disk gives the
// record (bootable, type, size); the lines as the runner returned them.
HARDWARE_API void applyFdiskListing(const base::StringArray& lines,
                                    const base::String& partitionDevice,
                                    disk_partition_information& partition);

// applyMountLines: access and file system from the mount table lines that
// begin with the partition device; the first whose first word is exactly the
// device counts. fileSystem is untouched when none does or the line is short.
HARDWARE_API void applyMountLines(const base::StringArray& lines,
                                  const base::String& partitionDevice,
                                  disk_partition_information& partition, base::String& fileSystem);

// complete_size_information: partitions, size and the four geometry fields
// of the drive from "/sbin/fdisk -lu <device_file>". False, the record
// unchanged, when device_file is empty or fdisk cannot run; false with the six
// fields 0 when the listing is empty; true otherwise.
[[nodiscard]] HARDWARE_API bool complete_size_information(DiskDriveData& drive);

// sizeFromListing: what complete_size_information makes of a listing (the
// lines as the runner returned them, not empty). Always true.
// complete_size_information then takes the block device's own size
// (blockDeviceBytes) where the listing has no disk line with a byte count.
HARDWARE_API bool sizeFromListing(const base::StringArray& lines, DiskDriveData& drive);

// blockDeviceBytes: the size in bytes of the block device "/dev/<name>" from
// "/sys/class/block/<name>/size" (through the root seam; the kernel counts
// it in 512-byte units); 0 when the file is missing or the path is not of
// that form.
HARDWARE_API base::UInt64 blockDeviceBytes(const base::String& deviceFile);
}  // namespace Platform
}  // namespace TOVIKNS2
