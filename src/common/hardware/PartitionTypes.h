// PartitionTypes.h - names of MBR and GPT partition types and of mounted
// filesystem types.
//
//   TOVIKNS2::get_partition_type(0x83);            // "Linux Native"
//   bool reserved;
//   TOVIKNS2::get_gpt_partition_type("C12A7328-F81F-11D2-BA4B-00A0C93EC93B", reserved);
//                                                   // "EFI System partition", true
//   base::String text;
//   TOVIKNS2::logical_disk_information::DriveTypes type;
//   TOVIKNS2::GetDescriptionAndType("/home", "ext3", text, type);
//       // "Journaling Extended Filesystem (ext3) mounted on /home", type 3
//
// get_partition_type: the name of an MBR type byte; "Unknown" for any value
// without one (negative values and values above 255 included).
// get_gpt_partition_type: the name of a GPT type GUID given as upper-case
// 8-4-4-4-12 digits without braces, compared byte for byte; nonData is set
// true for the unused, scheme, EFI system and reserved types. An unknown
// GUID gives "Unknown GUID: <text>" and nonData false.
// GetDescriptionAndType: the description of a filesystem type (case
// ignored), with " mounted on <mount point>" when the mount point is not
// empty; typeText and driveType are always set. An unknown type gives its
// upper-case name with " filesystem" and a local disk. Network filesystems
// (NFS, CIFS, SMB, AFS, Ceph, GlusterFS, sshfs and the other FUSE network
// clients the table names) are network drives, tmpfs, devtmpfs and ramfs RAM
// disks, ISO 9660 and UDF compact discs; the kernel's and the desktop's
// interfaces that hold no storage (proc, sysfs, devpts, cgroup, nsfs, bpf,
// tracefs, efivarfs, the automounter's trigger and the like) UNKNOWN_DRIVE:
// no logical disk.
//
// Thread-safety: constant tables; any thread. Errors: none.
#pragma once

#include "base/String.h"
#include "hardware/Export.h"
#include "hardware/HardwareRecords.h"

namespace TOVIKNS2
{
HARDWARE_API base::String get_partition_type(int type);
HARDWARE_API base::String get_gpt_partition_type(const base::String& guid, bool& nonData);
HARDWARE_API base::String GetDescriptionAndType(const base::String& mountPoint,
                                                const base::String& fileSystem,
                                                base::String& typeText,
                                                logical_disk_information::DriveTypes& driveType);
}  // namespace TOVIKNS2
