// The drive type each kind of mount gets: the image mounters and the
// container roots are no logical disks, a FUSE client of a "host:path"
// source is a network drive; every name of the rule walked.
#include <gtest/gtest.h>

#include "hardware/PublicHardware.h"
#include "hardware/StorageMounts.h"

TEST(MountKinds, EachImageMounterContainerRootAndRemoteFuseSourceHasItsDriveType)
{
    namespace P = TOVIKNS2::Platform;
    using LD = TOVIKNS2::logical_disk_information;
    struct Case
    {
        const char* type;
        const char* device;
        const char* mountPoint;
        LD::DriveTypes drive;
    } cases[] = {
        {"squashfs", "/dev/loop3", "/snap/core/1", LD::UNKNOWN_DRIVE},
        {"fuse.snapfuse", "snapfuse", "/snap/core/2", LD::UNKNOWN_DRIVE},
        {"fuse.squashfuse", "squashfuse", "/snap/core/3", LD::UNKNOWN_DRIVE},
        {"FUSE.SQUASHFUSE", "squashfuse", "/snap/core/4", LD::UNKNOWN_DRIVE},
        {"squashfuse", "squashfuse", "/snap/core/5", LD::UNKNOWN_DRIVE},
        {"overlay", "overlay", "/var/lib/docker/overlay2/x/merged", LD::UNKNOWN_DRIVE},
        {"fuse.fuse-overlayfs", "fuse-overlayfs", "/home/u/.local/c", LD::UNKNOWN_DRIVE},
        {"overlay", "overlay", "/", LD::LOCAL_DISK},
        {"ext4", "/dev/sda1", "/data", LD::LOCAL_DISK},
        {"fuse.sshfs", "user@host:/srv", "/mnt/ssh", LD::NETWORK_DRIVE},
        {"fuse.mystery", "host:/export", "/mnt/m", LD::NETWORK_DRIVE},
        {"fuse.mystery", "/dev/sdb1", "/mnt/n", LD::LOCAL_DISK},
    };
    base::Array<P::MTabEntry> entries;
    for (const Case& c : cases)
        entries.push_back(P::MTabEntry{c.device, c.mountPoint, c.type, "rw"});
    const base::Array<P::MountKind> kinds = P::classify_mounts(entries);
    ASSERT_EQ(kinds.size(), entries.size());
    for (std::size_t i = 0; i < kinds.size(); ++i)
    {
        SCOPED_TRACE(std::string(cases[i].type) + " " + cases[i].device);
        EXPECT_EQ(kinds[i].driveType, cases[i].drive);
    }
}
