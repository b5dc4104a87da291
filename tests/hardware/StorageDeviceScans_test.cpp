// The SCSI, tape and IDE device scans, on a fixture machine whose device
// nodes answer scripted ioctls.
#include "hardware/StorageDeviceScans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "ScsiMachine.h"
#include "StorageHost.h"
#include "base/IntrusiveReference.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "hardware/PCIDatabase.h"
#include "hardware/PublicHardware.h"
#include "hardware/TOVIK_MockIoctl.h"

namespace
{
using base::String;
using base::StringArray;
using hardware_test::ScsiMachine;
using TOVIKNS2::disk_information;
using TOVIKNS2::MockIoctlScope;
namespace P = TOVIKNS2::Platform;

// Each number is the request a MockIoctlScope takes first, so a scope in the IDE test answers that
// one ioctl and its callback stands in for the kernel.
constexpr int IDENTITY = 0x030D;
constexpr int DRIVE_CMD = 0x031F;
constexpr int CD_CAPABILITY = 0x5331;

// Fills only the fields that expectDevices compares, in the order the expectations list them.
// Size, partitions, serial number and power state keep their defaults, and expectDevices does not
// look at them, so a test that cares about them has to check them itself.
disk_information device(const char* file, const char* maker, const char* model, const char* rev,
                        bool removable, base::UInt32 access, base::UInt32 type)
{
    disk_information d;
    d.device_file = file;
    d.manufacturer = maker;
    d.model = model;
    d.revision = rev;
    d.removable = removable;
    d.access_type = access;
    d.device_type = type;
    return d;
}

// Compares the records by position, so the order of a scan's result is part of what is tested.
void expectDevices(const base::Array<disk_information>& got,
                   const std::vector<disk_information>& want)
{
    // The count must be checked fatally before the loop, since got[i] would otherwise read past
    // the end of a short result. A failed ASSERT leaves this helper only; the calling test goes
    // on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
    {
        SCOPED_TRACE(i);
        // The scans checked here have to leave device_id empty, which is why the expected record
        // has no value for it.
        EXPECT_EQ(got[i].device_id, "");
        EXPECT_EQ(got[i].device_file, want[i].device_file);
        EXPECT_EQ(got[i].manufacturer, want[i].manufacturer);
        EXPECT_EQ(got[i].model, want[i].model);
        EXPECT_EQ(got[i].revision, want[i].revision);
        EXPECT_EQ(got[i].removable, want[i].removable);
        EXPECT_EQ(got[i].access_type, want[i].access_type);
        EXPECT_EQ(got[i].device_type, want[i].device_type);
    }
}

// Runs the whole path from the listing file to the finished records. Each listed address is looked
// up among the nodes registered below, and the make, model and type come from the listing's text.
TEST(SCSIScan, TheKernelListing)
{
    ScsiMachine m;
    // sda and sg0 share the address 0,0,0,0 and the result has to name sda, so a generic node
    // serves only where no other node has the address, as for the CD-ROM drive at 1,0,0,0.
    m.node("/dev/sda", 0, 0, 0, 0);
    m.node("/dev/sg0", 0, 0, 0, 0);  // the generic node of the same disk
    m.node("/dev/sg1", 1, 0, 0, 0);  // the CD-ROM drive has only a generic node
    // nst0 is registered before st0 at the same address, yet st0 is expected: the order in which
    // the scan tries names decides, not the order of registration.
    m.node("/dev/nst0", 2, 1, 5, 0);
    m.node("/dev/st0", 2, 1, 5, 0);
    m.node("/dev/sg3", 2, 1, 6, 0);
    m.host().file("/proc/scsi/scsi", StorageHost::fixture("scsi-two-hosts.txt"));
    expectDevices(TOVIKNS2::find_scsi_disks(),
                  {device("/dev/sda", "ATA", "ST380011A", "3.06", false, 1, 3),
                   device("/dev/sg1", "HL-DT-ST", "DVDRAM GSA-4163B", "A105", true, 1, 1),
                   device("/dev/st0", "HP", "C5683A", "C305", false, 2, 2),
                   device("/dev/sg3", "HP", "C1557A", "U812", false, 0, 4)});
    // The list of device files alone has to agree with the full scan, in the same order.
    EXPECT_EQ(P::find_scsi_disk_devices(),
              (StringArray{"/dev/sda", "/dev/sg1", "/dev/st0", "/dev/sg3"}));
}

// Passes the lines straight to the parser, without a listing file. The nodes still matter, because
// the parser looks up a device file for each host line while it builds the records.
TEST(SCSIScan, LineEdges)
{
    ScsiMachine m;
    m.node("/dev/sdb", 0, 0, 1, 0);
    m.node("/dev/sg5", 3, 0, 0, 0);
    // Makes sdb answer as a CD-ROM drive, which outweighs the listed type: a direct-access entry
    // becomes removable with access 1 and type 1, where the entry without a node stays fixed with
    // type 3.
    m.cdrom("/dev/sdb");
    // In the longest case the first vendor line precedes every host line and is dropped. The first
    // record stays empty, and the second takes A, B and C. Then AA replaces A, the model stays B
    // although that line, which has no Rev:, says BB, and D replaces C while the empty vendor
    // changes nothing. The tape case differs from a tape with an st node: through sg5 it gets
    // access 2 but type 0, not 2.
    const struct
    {
        StringArray lines;
        std::vector<disk_information> want;
        const char* why;
    } cases[] = {
        {{"Host: scsi0 Channel: 00 Id: 01 Lun: 00", "  Vendor: TEAC  Model: CD-224E  Rev: 1.0A",
          "  Type:   direct-access   ANSI  SCSI revision: 02"},
         {device("/dev/sdb", "TEAC", "CD-224E", "1.0A", true, 1, 1)},
         "a direct-access node that answers as a CD-ROM; the type in lower case"},
        {{"Host: scsi9 Channel: 00 Id: 00 Lun: 00",
          "  Type:   Direct-Access   ANSI SCSI revision: 2"},
         {device("", "", "", "", false, 1, 3)},
         "no node: a fixed disk without a device file"},
        {{"Host: scsi3 Channel: 00 Id: 00 Lun: 00",
          "  Type:   Sequential-Access   ANSI SCSI revision: 2"},
         {device("/dev/sg5", "", "", "", false, 2, 0)},
         "a tape found only as a generic node"},
        {{"Host: ctrl Channel: 00 Id: 00 Lun: 00", "  Type:   CD-ROM   ANSI SCSI revision: 2"},
         {device("", "", "", "", true, 1, 1)},
         "a host that is no number; a CD-ROM anyway"},
        {{"Host: scsi Channel: 00 Id: 00 Lun: 00"}, {}, "host scsi alone: no record"},
        {{"Host: scsi0 Channel: 00 Id: 00"}, {}, "no lun: no record"},
        {{"Host: scsi0 Channel: 00 Id: 99999 Lun: 00"},
         {device("", "", "", "", false, 0, 0)},
         "an id beyond 16 bits"},
        {{"  Vendor: X Model: Y Rev: Z", "Host: scsi9 Channel: 00 Id: 00 Lun: 00",
          "Host: scsi9 Channel: 00 Id: 00 Lun: 01", "  Vendor: A  Model: B  Rev: C",
          "  Vendor: AA Model: BB", "  Vendor:  Model: Rev: D",
          "  Type:   Scanner   ANSI SCSI revision: 2"},
         {device("", "", "", "", false, 0, 0), device("", "AA", "B", "D", false, 0, 0)},
         "values fill the last record; a later vendor replaces, an empty one keeps; unknown type"},
        {{}, {}, "an empty listing"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        // An empty expectation is a real check here: a host line without a usable number after
        // scsi, or without a lun, must create no record at all, whereas an id beyond 16 bits still
        // creates a blank one.
        expectDevices(P::parseSCSIListing(c.lines), c.want);
    }
}

// Asks for device files by address, without any listing. The result is the first candidate name
// whose node answers with all four parts of the address, or an empty string.
TEST(SCSIScan, FirstCandidateWins)
{
    ScsiMachine m;
    // sg127 and sg128 stand on both sides of the end of the candidate range, so a change to that
    // range shows up in one of the two checks.
    m.node("/dev/sg127", 4, 0, 0, 0);
    m.node("/dev/sg128", 5, 0, 0, 0);
    // Both nodes have the address 6,0,0,0; nst3 has to win, because the tape names are tried
    // before the generic ones.
    m.node("/dev/nst3", 6, 0, 0, 0);
    m.node("/dev/sg2", 6, 0, 0, 0);
    m.node("/dev/sdz", 7, 1, 2, 3);
    EXPECT_EQ(P::get_scsi_device(4, 0, 0, 0), "/dev/sg127");
    EXPECT_EQ(P::get_scsi_device(5, 0, 0, 0), "") << "sg128 is not a candidate";
    EXPECT_EQ(P::get_scsi_device(6, 0, 0, 0), "/dev/nst3");
    EXPECT_EQ(P::get_scsi_device(7, 1, 2, 3), "/dev/sdz");
    EXPECT_EQ(P::get_scsi_device(7, 1, 2, 4), "") << "three of four parts match";
}

// Joins two sources: the tapes of the SCSI listing come first, then the floppy tape nodes that
// answer a probe. The other devices in the listing must not show up.
TEST(TapeScan, SCSITapesThenFloppyTapes)
{
    ScsiMachine m;
    m.node("/dev/st0", 2, 1, 5, 0);
    m.host().file("/proc/scsi/scsi", StorageHost::fixture("scsi-two-hosts.txt"));
    // The answer of qft1 is turned into the model name Iomega 3200, while manufacturer and
    // revision stay empty and the access type stays 0. qft4 would add a third record if the scan
    // reached it.
    m.tape("/dev/qft1", 0x800000 | 0x8882);
    m.tape("/dev/qft4", 0x72);  // never probed
    expectDevices(TOVIKNS2::find_all_tape_drives(),
                  {device("/dev/st0", "HP", "C5683A", "C305", false, 2, 2),
                   device("/dev/qft1", "", "Iomega 3200", "", false, 0, 2)});

    // A machine with neither a listing nor tape nodes gives an empty result, not an error.
    ScsiMachine none;
    EXPECT_TRUE(P::find_all_tape_drives().empty());
}

// Checks the scan in two steps: first which names it takes from the folders below /proc/ide, then
// which of those become disks once their nodes are opened and asked for their identity.
TEST(IDEScan, ControllerFolders)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    // The appender has to be in place before the scans run, since the message about hdb is looked
    // up in it at the end.
    const base::LogAppenderScope scope(log);
    StorageHost host;
    EXPECT_TRUE(TOVIKNS2::find_ide_disks().empty()) << "no /proc/ide";
    // Only folders inside an ide folder with a number count. The files channel and model, the hda
    // folder directly below /proc/ide, the upper-case IDE9, the plain file ide2 and the empty ide3
    // must add nothing, which leaves hda, hdb and hdc.
    host.folder("/proc/ide/ide0/hda");
    host.folder("/proc/ide/ide0/hdb");
    host.file("/proc/ide/ide0/channel", "0\n");
    host.file("/proc/ide/ide0/model", "x\n");
    host.folder("/proc/ide/ide1/hdc");
    host.folder("/proc/ide/hda");
    host.folder("/proc/ide/drivers");
    host.folder("/proc/ide/IDE9/hdz");
    host.file("/proc/ide/ide2", "");
    host.folder("/proc/ide/ide3");
    StringArray devices = P::find_ide_disk_devices();
    // A folder is read in no fixed order, so the names are sorted before they are compared with an
    // ordered list.
    std::sort(devices.begin(), devices.end(),
              [](const String& a, const String& b) { return a.compareTo(b) < 0; });
    EXPECT_EQ(devices, (StringArray{"/dev/hda", "/dev/hdb", "/dev/hdc"}));

    // hda and hdc get a node but hdb does not, so the disk scan has to drop a name that the device
    // listing above still gives.
    host.file("/dev/hda", "");
    host.file("/dev/hdc", "");
    // Writes the five letters at byte 54 of the caller's buffer, where the scan reads the model
    // from; the bytes around them are left as the caller set them up.
    const MockIoctlScope identity(IDENTITY,
                                  [](int*, int, int, void* arg)
                                  {
                                      std::memcpy(static_cast<char*>(arg) + 54, "MODEL", 5);
                                      return 0;
                                  });
    // The third byte of the buffer carries the answer about power; 0xFF has to come out as
    // power_state 1.
    const MockIoctlScope power(DRIVE_CMD,
                               [](int*, int, int, void* arg)
                               {
                                   static_cast<unsigned char*>(arg)[2] = 0xFF;
                                   return 0;
                               });
    // The callback reports failure through its err pointer together with -1. A disk that refuses
    // this request has to keep type 3.
    const MockIoctlScope cd(CD_CAPABILITY,
                            [](int* err, int, int, void*)
                            {
                                *err = ENOTTY;
                                return -1;
                            });
    // All three scopes must still be alive here, as the scan sends its ioctls during this call.
    const base::Array<disk_information> disks = P::find_ide_disks();
    ASSERT_EQ(disks.size(), 2U) << "hdb has no node";
    // A missing node costs only its own record: the scan logs an error and goes on to hdc.
    EXPECT_TRUE(
        log->hasMessage("identify_ide_device: Cannot open file \"/dev/hdb\"", base::E_ERROR_LEVEL));
    for (const disk_information& d : disks)
    {
        EXPECT_EQ(d.model, "MODEL");
        EXPECT_EQ(d.device_type, 3U);
        EXPECT_EQ(d.power_state, 1U);
    }
}
}  // namespace

namespace
{
// The block devices of a current machine as sysfs lays them out: a virtio
// disk with a partition (its device a virtio device below the PCI function),
// an NVMe namespace (its device the controller), a removable USB stick seen
// through SCSI on a kernel without /proc/scsi/scsi, a loop device and a
// CD-ROM drive.
void currentBlockDevices(const StorageHost& host)
{
    // The real folders are built below /sys/devices, and each entry in /sys/block points to its
    // own through a relative device link. From /sys/block/vda, two steps up lead to /sys, so the
    // links stay inside the fixture root.
    const std::string pci = "/sys/devices/pci0000:00/";
    host.file(pci + "0000:00:02.0/vendor", "0x1af4\n");
    host.file(pci + "0000:00:02.0/device", "0x1042\n");
    host.file(pci + "0000:00:02.0/subsystem_vendor", "0x1af4\n");
    // The virtio folder has a vendor but no device number. That number is one level up, at the PCI
    // function, so the reader has to climb from the link's target to name the model.
    host.file(pci + "0000:00:02.0/virtio1/vendor", "0x1af4\n");
    // Sizes are given in sectors of 512 bytes: 536870912 * 512 = 274877906944 bytes, the 256 GiB
    // the test expects.
    host.file("/sys/block/vda/size", "536870912\n");
    host.file("/sys/block/vda/removable", "0\n");
    host.file("/sys/block/vda/vda1/partition", "1\n");
    host.file("/sys/block/vda/vda1/size", "536868864\n");
    host.symlink("/sys/block/vda/device", "../../devices/pci0000:00/0000:00:02.0/virtio1");

    host.file(pci + "0000:00:1d.0/0000:3d:00.0/nvme/nvme0/model",
              "Samsung SSD 980 PRO 1TB                 \n");
    // Model and serial number are padded with blanks and end in a newline; the test expects both
    // without them.
    host.file(pci + "0000:00:1d.0/0000:3d:00.0/nvme/nvme0/serial", "S5GXNX0T123456A     \n");
    host.file(pci + "0000:00:1d.0/0000:3d:00.0/nvme/nvme0/firmware_rev", "5B2QGXA7\n");
    host.file("/sys/block/nvme0n1/size", "1953525168\n");
    host.file("/sys/block/nvme0n1/removable", "0\n");
    // These partitions have no size file, so it is the partition file in a subfolder that makes it
    // count.
    for (const char* part : {"nvme0n1p1", "nvme0n1p2"})
        host.file(std::string("/sys/block/nvme0n1/") + part + "/partition", "1\n");
    host.symlink("/sys/block/nvme0n1/device",
                 "../../devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0");

    // The last part of the path, 6:0:0:0, is the SCSI address. The later tests list the same stick
    // as scsi6, channel 0, id 0, lun 0, and the block scan must see that the two are one device.
    const std::string usb = pci + "0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0";
    host.file(usb + "/vendor", "SanDisk \n");
    host.file(usb + "/model", "Cruzer Blade    \n");
    host.file(usb + "/rev", "1.00\n");
    host.file("/sys/block/sdb/size", "60063744\n");
    host.file("/sys/block/sdb/removable", "1\n");
    host.symlink(
        "/sys/block/sdb/device",
        "../../devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0");

    // These two entries must stay out of the block scan's result, each for the reason given in the
    // test below.
    host.file("/sys/block/loop0/size", "0\n");
    host.file("/sys/block/sr0/size", "2097151\n");
    host.symlink("/sys/block/sr0/device", "../../devices/pci0000:00/0000:00:1f.2");
}

TEST(BlockDisks, DisksTheOlderListingsDoNotGive)
{
    // The PCI id table is the system's, loaded once per process (before the
    // root moves).
    const bool pciNames = !TOVIKNS2::PCIDatabase::findDevice(0x1af4, 0x1042).empty();
    const StorageHost host;
    currentBlockDevices(host);
    const base::Array<disk_information> disks = TOVIKNS2::find_block_disks();
    // The records come in the order of their names, nvme0n1, sdb, vda, and not in the order the
    // fixture made them; the indexes below depend on that.
    ASSERT_EQ(disks.size(), 3U) << "loop0 has no device; sr0 is the SCSI scan's";

    EXPECT_EQ(disks[0].device_file, "/dev/nvme0n1");
    // 1953525168 sectors make 1000204886016 bytes. The factor is unsigned long long, so the
    // product is computed in 64 bits.
    EXPECT_EQ(disks[0].size, 1953525168ULL * 512);
    EXPECT_EQ(disks[0].model, "Samsung SSD 980 PRO 1TB");
    EXPECT_EQ(disks[0].serial_number, "S5GXNX0T123456A");
    EXPECT_EQ(disks[0].revision, "5B2QGXA7");
    EXPECT_EQ(disks[0].partitions, 2U);
    EXPECT_EQ(disks[0].device_type, 3U);
    EXPECT_FALSE(disks[0].removable);

    EXPECT_EQ(disks[1].device_file, "/dev/sdb") << "no /proc/scsi/scsi lists it";
    EXPECT_EQ(disks[1].manufacturer, "SanDisk");
    EXPECT_EQ(disks[1].model, "Cruzer Blade");
    EXPECT_EQ(disks[1].revision, "1.00");
    EXPECT_TRUE(disks[1].removable);
    EXPECT_EQ(disks[1].size, 60063744ULL * 512);

    EXPECT_EQ(disks[2].device_file, "/dev/vda");
    EXPECT_EQ(disks[2].size, 274877906944ULL) << "256 GiB, as lsblk -b gives it";
    EXPECT_EQ(disks[2].partitions, 1U);
    EXPECT_EQ(disks[2].serial_number, "");
    // The names come from the PCI table of the machine that runs the test. Where it does not know
    // the device, these two checks are left out and the rest still holds.
    if (pciNames)
    {
        EXPECT_EQ(disks[2].manufacturer, "Red Hat, Inc.") << "virtio's vendor number, named";
        EXPECT_EQ(disks[2].model, "Virtio 1.0 block device") << "the PCI function's name";
    }
}

// The same block devices as in the test before, but now a listing names the stick, so the block
// scan gives two disks instead of three.
TEST(BlockDisks, TheSCSIListingKeepsItsDisks)
{
    ScsiMachine machine;
    currentBlockDevices(machine.host());
    machine.host().file("/proc/scsi/scsi",
                        "Attached devices:\nHost: scsi6 Channel: 00 Id: 00 Lun: 00\n"
                        "  Vendor: SanDisk  Model: Cruzer Blade     Rev: 1.00\n"
                        "  Type:   Direct-Access                    ANSI  SCSI revision: 06\n");
    // The node answers with the address of the listing's host line, which lets the SCSI scan give
    // the record its device file.
    machine.node("/dev/sdb", 6, 0, 0, 0);
    const base::Array<disk_information> scsi = TOVIKNS2::find_scsi_disks();
    ASSERT_EQ(scsi.size(), 1U);
    ASSERT_EQ(scsi[0].device_file, "/dev/sdb");
    const base::Array<disk_information> disks = TOVIKNS2::find_block_disks();
    ASSERT_EQ(disks.size(), 2U) << "sdb is the SCSI listing's";
    EXPECT_EQ(disks[0].device_file, "/dev/nvme0n1");
    EXPECT_EQ(disks[1].device_file, "/dev/vda");
}
// Regression: a USB stick that /proc/scsi/scsi lists was a fixed disk
// (the kernel's removable flag was not read), and listed twice when its
// sd node did not answer with its address (a card reader without a card
// opens no node): once by the SCSI scan, once by the block scan.
TEST(BlockDisks, AUSBStickIsRemovableAndListedOnce)
{
    // Kept without the leading /sys so that it can serve both as a path below /sys and as the end
    // of a relative link.
    const std::string usb =
        "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0";
    const char* const listing =
        "Attached devices:\nHost: scsi6 Channel: 00 Id: 00 Lun: 00\n"
        "  Vendor: SanDisk  Model: Cruzer Blade     Rev: 1.00\n"
        "  Type:   Direct-Access                    ANSI  SCSI revision: 06\n";
    // The machine is built anew in each pass, so that the node of the first pass cannot answer in
    // the second.
    for (const bool answers : {true, false})
    {
        SCOPED_TRACE(answers ? "the node answers" : "no node answers");
        ScsiMachine machine;
        currentBlockDevices(machine.host());
        machine.host().file("/sys" + usb + "/block/sdb/removable", "1\n");
        // From /sys/bus/scsi/devices three steps up lead to /sys, and the path continues from
        // there. The link's name is the address, which gives a way to the removable flag even when
        // no node answers.
        machine.host().symlink("/sys/bus/scsi/devices/6:0:0:0", "../../.." + usb);
        machine.host().file("/proc/scsi/scsi", listing);
        if (answers) machine.node("/dev/sdb", 6, 0, 0, 0);
        const base::Array<disk_information> scsi = TOVIKNS2::find_scsi_disks();
        ASSERT_EQ(scsi.size(), 1U);
        EXPECT_EQ(scsi[0].device_file, answers ? "/dev/sdb" : "");
        EXPECT_EQ(scsi[0].device_type, 3U);
        EXPECT_TRUE(scsi[0].removable) << "sysfs says removable";
        const base::Array<disk_information> disks = TOVIKNS2::find_block_disks();
        // In the second pass the SCSI record has no device file to compare with sdb, so only the
        // address 6:0:0:0 can show that both are the same stick.
        ASSERT_EQ(disks.size(), 2U) << "sdb is the SCSI listing's, by its address";
        EXPECT_EQ(disks[0].device_file, "/dev/nvme0n1");
        EXPECT_EQ(disks[1].device_file, "/dev/vda");
    }
}

// Regression: a SATA or SCSI CD-ROM drive is found as its generic node
// (/dev/sg1), which is never mounted, so its drive letter and volume name
// were always empty. The disc is read through its block node.
TEST(SCSIScan, BlockNodeOfAGenericNode)
{
    ScsiMachine machine;
    // The name of the folder below block is the answer; the file in it serves to create the path.
    machine.host().file("/sys/class/scsi_generic/sg4/device/block/sr1/removable", "1\n");
    EXPECT_EQ(P::block_node_of("/dev/sg4"), "/dev/sr1") << "from sysfs";
    machine.node("/dev/sg1", 1, 0, 0, 0);
    // sr0 comes first by name but has id 1, so the search may not stop at the first sr node: all
    // parts of the address have to match, as they do for sr2.
    machine.node("/dev/sr0", 1, 0, 1, 0);
    machine.node("/dev/sr2", 1, 0, 0, 0);
    EXPECT_EQ(P::block_node_of("/dev/sg1"), "/dev/sr2") << "the sr node with its address";
    EXPECT_EQ(P::block_node_of("/dev/sg9"), "/dev/sg9") << "no address: as given";
    // A name that is not a generic node is returned as it is.
    EXPECT_EQ(P::block_node_of("/dev/hdc"), "/dev/hdc");
}
}  // namespace
