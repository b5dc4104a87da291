// The storage, memory, boot time, operating system and processor classes on
// a current machine: the development machine's captured kernel files (its
// mount table with a blank, a bind mount and an overlay added, df, meminfo,
// btime, cpuinfo, release files) with a laptop's mounts, an NVMe disk and a
// USB stick that /proc/scsi/scsi lists (tests/fixtures/storage/README).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FixtureMachine.h"
#include "StorageHost.h"
#include "WholeInstances.h"
#include "base/FileSystem.h"
#include "cimom/CIMOMEngine.h"
#include "hardware/TOVIK_MockIoctl.h"
#include "support/RunCommand.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "tovikcommon/HostInfo.h"
#include "wbem/MOF.h"

namespace
{
// Runs the hardware providers in an in-process CIM engine on a simulated machine and compares what
// they serve with expected MOF texts, key lists and property values. The suite's set-up writes the
// machine's files, tool outputs and ioctl answers once, then stores the schema and loads the
// plug-ins; the fixture's tests send requests through the shared engine and change nothing, so
// their order does not matter. A last test outside the fixture builds its own engine on the real
// machine and holds the logical disks against df.
const wbem::String NS("root/cimv2");
using hardware_providers_test::expectWholeInstances;
using hardware_providers_test::fixtureText;
using hardware_providers_test::WholeInstance;

// The members are static, so one machine and one engine serve the whole suite, and a test that
// altered a fixture file would change what later tests see. The ioctl answers reach the host
// through pathOf, so host is built first and deleted last.
class CurrentMachine : public ::testing::Test
{
protected:
    // GoogleTest calls this once before the suite's first test. The simulated machine is complete
    // before the engine exists, and the schema is stored before the plug-ins are loaded.
    static void SetUpTestSuite()
    {
        host = new StorageHost;
        const StorageHost& h = *host;
        h.file("/proc/self/mountinfo", fixtureText("storage/mountinfo-current.txt"));
        host->usage(fixtureText("storage/df-current.txt"));
        h.file("/proc/meminfo", fixtureText("proc/meminfo-current"));
        h.file("/proc/stat", fixtureText("proc/stat-current"));
        h.file("/proc/cpuinfo", fixtureText("proc/cpuinfo-xeon-vm"));
        h.file("/etc/os-release", fixtureText("release/os-release.debian12"));
        h.file("/etc/debian_version", fixtureText("release/debian_version.debian12"));
        // The disks: the virtio disk, an NVMe disk and a USB stick.
        h.file("/sys/block/vda/size", "536870912\n");
        h.file("/sys/block/vda/removable", "0\n");
        h.file("/sys/devices/pci0000:00/0000:00:02.0/virtio1/vendor", "0x1af4\n");
        // The link is relative, as in sysfs: from /sys/block/vda, "../.." is /sys of the simulated
        // machine. An absolute target would lead out of the machine root into the real /sys.
        h.symlink("/sys/block/vda/device", "../../devices/pci0000:00/0000:00:02.0/virtio1");
        const std::string nvme = "/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
        // Model and serial keep the trailing blanks that fill NVMe's fixed widths of 40 and 20
        // characters, so a reader of these files has to trim them.
        h.file(nvme + "/model", "Samsung SSD 980 PRO 1TB                 \n");
        h.file(nvme + "/serial", "S5GXNX0T123456A     \n");
        // sysfs counts a disk's size in sectors of 512 bytes whatever the disk's own block size
        // is: 1953525168 * 512 = 1000204886016 bytes, the 1 TB of the model name.
        h.file("/sys/block/nvme0n1/size", "1953525168\n");
        h.file("/sys/block/nvme0n1/removable", "0\n");
        for (const char* part : {"nvme0n1p1", "nvme0n1p2"})
            h.file(std::string("/sys/block/nvme0n1/") + part + "/partition", "1\n");
        h.symlink("/sys/block/nvme0n1/device",
                  "../../devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0");
        // The last component is the SCSI address host:channel:target:lun. Host 6 has to agree with
        // the "scsi6" entry of /proc/scsi/scsi and with the address ioctl below, or the stick's
        // two descriptions would not meet.
        const std::string usb =
            "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0";
        h.file(usb + "/vendor", "SanDisk \n");
        h.file(usb + "/model", "Cruzer Blade    \n");
        h.file(usb + "/block/sda/removable", "1\n");
        h.file("/sys/block/sda/size", "31227904\n");
        h.file("/sys/block/sda/removable", "1\n");
        h.file("/sys/block/sda/sda1/partition", "1\n");
        // substr(4) cuts the leading "/sys", so the target becomes "../../devices/pci0000:00/...".
        // The next link sits one directory deeper, in /sys/bus/scsi/devices, and therefore climbs
        // three levels.
        h.symlink("/sys/block/sda/device", "../.." + usb.substr(4));
        h.symlink("/sys/bus/scsi/devices/6:0:0:0", "../../.." + usb.substr(4));
        // A SATA DVD drive (found as its generic node, linked to its block
        // node) with a disc mounted, and the USB stick.
        h.file("/proc/scsi/scsi",
               "Attached devices:\nHost: scsi1 Channel: 00 Id: 00 Lun: 00\n"
               "  Vendor: HL-DT-ST Model: DVDRAM GUD0N     Rev: PF02\n"
               "  Type:   CD-ROM                           ANSI  SCSI revision: 05\n"
               "Host: scsi6 Channel: 00 Id: 00 Lun: 00\n"
               "  Vendor: SanDisk  Model: Cruzer Blade     Rev: 1.00\n"
               "  Type:   Direct-Access                    ANSI  SCSI revision: 06\n");
        // Empty regular files take the place of the device nodes. They only have to open; the
        // ioctl mocks below recognise them by path and give the answers.
        h.file("/dev/sda", "");
        h.file("/dev/sg1", "");
        // This directory is the bridge from the generic node to the block node: sg1 has sr0 below
        // device/block. The mount table names /dev/sr0 only, so the disc's mount point can be
        // found for /dev/sg1 only by way of it.
        h.file("/sys/class/scsi_generic/sg1/device/block/sr0/removable", "1\n");
        h.file("/etc/mtab", "/dev/sr0 /media/user/DISC iso9660 ro,nosuid,nodev 0 0\n");
        h.tool("/sbin/blkid", "DISC\n");
        // The nodes answer with their SCSI addresses (hosts 1 and 6).
        idlun = new TOVIKNS2::MockIoctlScope(
            0x5382,
            [](int* err, int fd, int, void* arg)
            {
                const std::string path = pathOf(fd);
                // 6 and 1 are the host numbers of /proc/scsi/scsi. 0 marks a node this mock does
                // not know, so a device on SCSI host 0 would need another marker.
                const std::uint32_t host = path == "/dev/sda" ? 6 : path == "/dev/sg1" ? 1 : 0;
                if (host == 0)
                {
                    *err = EINVAL;
                    return -1;
                }
                // The host number goes into the top byte and the lower three stay 0: host 6 gives
                // 0x06000000. The expected instance of sda shows the result, SCSIBus 6 with port,
                // target and logical unit 0.
                static_cast<std::uint32_t*>(arg)[0] = host << 24;
                return 0;
            });
        cd = new TOVIKNS2::MockIoctlScope(0x5331,
                                          [](int* err, int fd, int, void*)
                                          {
                                              // One node alone answers this request. For the
                                              // others the call fails with ENOTTY, the error of a
                                              // device that does not know an ioctl, so /dev/sda
                                              // does not pass for a CD-ROM drive.
                                              if (pathOf(fd) == "/dev/sg1") return 0x7f;
                                              *err = ENOTTY;
                                              return -1;
                                          });

        wbem::CIMOMEngine::Options opt;
        opt.providerDir = testsupport::testPath("HARDWARE_PLUGIN_DIR");
        engine = wbem::CIMOMEngineRef(new wbem::CIMOMEngine(opt));
        engine->createNameSpace(NS);
        const base::String src(testsupport::testPath("WEXCM_SOURCE_DIR") + "/schema/");
        // The order of the two files matters: the classes of the second use the qualifiers that
        // the first declares.
        for (const char* mof : {"cim/qualifiers.mof", "hardware-inventory.mof"})
            wbem::MOF::storeMOF(base::FileSystem::getFileContents(src + mof),
                                wbem::CIMOMHandleIFCRef(engine.getPtr()), NS, mof);
        engine->loadProviders();
    }
    // The engine stops first, while the files and ioctl answers its providers use still exist. The
    // mocks go next, because their lambdas call pathOf, which dereferences host; deleting host
    // before them would leave them a dangling pointer.
    static void TearDownTestSuite()
    {
        engine->shutdown();
        engine = wbem::CIMOMEngineRef();
        delete cd;
        delete idlun;
        delete host;
    }

    static StorageHost* host;
    static TOVIKNS2::MockIoctlScope* idlun;
    static TOVIKNS2::MockIoctlScope* cd;
    static wbem::CIMOMEngineRef engine;

    // The machine path of an open descriptor.
    static std::string pathOf(int fd)
    {
        char buffer[4096] = {};
        // readlink writes no terminating zero and returns the length, so the string is built from
        // n. On failure n is -1 and the path is empty, which the mocks treat as an unknown node.
        const ssize_t n =
            ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, sizeof buffer - 1);
        const std::string path(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
        // Cuts the machine root by its length, so "<root>/dev/sda" becomes "/dev/sda". The min
        // keeps the start within the string: substr throws for a start beyond the end, and a path
        // shorter than the root gives "" instead.
        return path.substr(std::min(path.size(), host->root().size()));
    }
};
StorageHost* CurrentMachine::host = nullptr;
TOVIKNS2::MockIoctlScope* CurrentMachine::idlun = nullptr;
TOVIKNS2::MockIoctlScope* CurrentMachine::cd = nullptr;
wbem::CIMOMEngineRef CurrentMachine::engine;

TEST_F(CurrentMachine, WholeInstances)
{
    // BlockSize is 1, so NumberOfBlocks repeats Size in bytes. For "/" the size is not the base of
    // the percentage: 34.69411 % with 67098718208 bytes available means about 35.6 thousand
    // million used, far less than size minus available. For /mnt/remote both reckonings agree,
    // 549755813888 of 1099511627776 being 50 %.
    const std::vector<WholeInstance> cases = {
        {"TOVIK_LogicalDisk", "DeviceID", "/mnt/my disk",
         "a mount point with a blank has its sizes (regression: 0, its df line was matched by "
         "its last word)",
         R"mof(instance of TOVIK_LogicalDisk
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_LogicalDisk";
	DeviceID = "/mnt/my disk";
	Availability = 3;
	BlockSize = 1;
	NumberOfBlocks = 67108864;
	Compressed = false;
	Description = "Dynamic Ramdisk mounted on /mnt/my disk";
	DriveType = 6;
	FileSystem = "tmpfs";
	Size = 67108864;
	FreeSpace = 67108864;
	UsedPercentage = 0.0;
	Name = "/mnt/my disk (Dynamic Ramdisk)";
	VolumeName = NULL;
	VolumeSerialNumber = NULL;
};)mof"},
        {"TOVIK_LogicalDisk", "DeviceID", "/",
         "used as df reckons it: used / (used + available), 34.69 (df: 35 %; regression: 75.2, "
         "the blocks reserved for root counted as used)",
         R"mof(instance of TOVIK_LogicalDisk
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_LogicalDisk";
	DeviceID = "/";
	Availability = 3;
	BlockSize = 1;
	NumberOfBlocks = 270553174016;
	Compressed = false;
	Description = "EXT4 filesystem mounted on /";
	DriveType = 3;
	FileSystem = "ext4";
	Size = 270553174016;
	FreeSpace = 67098718208;
	UsedPercentage = 34.69411;
	Name = "/ (EXT4)";
	VolumeName = NULL;
	VolumeSerialNumber = NULL;
};)mof"},
        {"TOVIK_LogicalDisk", "DeviceID", "/mnt/remote",
         "an sshfs mount is a network drive (regression: a local disk)",
         R"mof(instance of TOVIK_LogicalDisk
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_LogicalDisk";
	DeviceID = "/mnt/remote";
	Availability = 3;
	BlockSize = 1;
	NumberOfBlocks = 1099511627776;
	Compressed = false;
	Description = "Network Filesystem (sshfs) mounted on /mnt/remote";
	DriveType = 4;
	FileSystem = "fuse.sshfs";
	Size = 1099511627776;
	FreeSpace = 549755813888;
	UsedPercentage = 50.0;
	Name = "/mnt/remote (Network Filesystem (sshfs))";
	VolumeName = NULL;
	VolumeSerialNumber = NULL;
};)mof"},
        {"TOVIK_DiskDrive", "DeviceID", "sda",
         "a USB stick is removable media (regression: a fixed disk drive)",
         R"mof(instance of TOVIK_DiskDrive
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_DiskDrive";
	DeviceID = "sda";
	Availability = 2;
	Description = "SanDisk SCSI Drive model Cruzer Blade";
	Index = 1;
	InterfaceType = "SCSI";
	Manufacturer = "SanDisk";
	MediaType = "Removable media";
	Model = "Cruzer Blade";
	Name = "SCSI Disk Drive (sda)";
	Partitions = 0;
	PNPDeviceID = NULL;
	SCSIBus = 6;
	SCSILogicalUnit = 0;
	SCSIPort = 0;
	SCSITargetID = 0;
	Size = 0;
};)mof"},
        {"TOVIK_CDROMDrive", "DeviceID", "/dev/sg1",
         "the disc's mount point and name through the block node sr0 (regression: both null); "
         "the key stays the generic node",
         R"mof(instance of TOVIK_CDROMDrive
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_CDROMDrive";
	DeviceID = "/dev/sg1";
	Availability = 2;
	Description = "SCSI CDROM Drive model DVDRAM GUD0N mounted on /media/user/DISC";
	Drive = "/media/user/DISC";
	Manufacturer = "HL-DT-ST";
	MediaType = "CD-ROM";
	SCSIBus = 1;
	SCSILogicalUnit = 0;
	SCSIPort = 0;
	SCSITargetID = 0;
	VolumeName = "DISC";
	Name = "CD-ROM Drive";
};)mof"},
    };
    expectWholeInstances(engine, cases);
}

TEST_F(CurrentMachine, LogicalDisksAreTheFilesystemsWithStorageOnce)
{
    // A vector rather than a set, so the comparison also covers the order of the disks and shows a
    // mount that is served twice.
    std::vector<std::string> ids;
    for (const wbem::CIMObjectPath& p : engine->enumInstanceNamesA(NS, "TOVIK_LogicalDisk"))
        ids.push_back(p.getKeyValue("DeviceID").toString().c_str());
    EXPECT_EQ(ids,
              (std::vector<std::string>{"/", "/mnt/sandboxing/model_tools_env/v1/python",
                                        "/sys/fs/cgroup", "/dev", "/dev/shm", "/mnt/my disk",
                                        "/boot/efi", "/home", "/media/user/STICK", "/mnt/remote"}))
        << "no cgroup, proc, sysfs, devpts, efivarfs, bpf, tracefs, nsfs or portal mounts, no "
           "snaps, no container overlay, no bind-mount repeats, /dev/shm once";
    std::vector<std::string> disks;
    for (const wbem::CIMObjectPath& p : engine->enumInstanceNamesA(NS, "TOVIK_DiskDrive"))
        disks.push_back(p.getKeyValue("DeviceID").toString().c_str());
    // The stick found by the SCSI scan comes before the two disks of the block scan. The DVD drive
    // is in /proc/scsi/scsi too, but it is served by its own class and must not appear here.
    EXPECT_EQ(disks, (std::vector<std::string>{"sda", "nvme0n1", "vda"}))
        << "the stick once: the block scan leaves it to the SCSI scan";
}

// The operating system, computer system and memory: MemAvailable as what is
// free, the kernel's boot time, the point release, no user when nobody is
// logged in.
TEST_F(CurrentMachine, SystemValues)
{
    const wbem::CIMInstanceArray os = engine->enumInstancesA(NS, "TOVIK_OperatingSystem");
    ASSERT_EQ(os.size(), 1U);
    // The used percentage follows from MemAvailable: 24682120 - 17856608 = 6825512, and 6825512 /
    // 24682120 = 27.65367 %. The boot time is btime in UTC: 1797381808 seconds end 2608 seconds
    // after a midnight, which is 00:43:28, and "+000" is the offset from UTC in minutes.
    const struct
    {
        const char* property;
        const char* value;
        const char* why;
    } cases[] = {
        {"FreePhysicalMemory", "17856608",
         "MemAvailable (regression: MemFree, 15607108, the page cache counted as used)"},
        {"PhysicalMemoryUsedPercentage", "27.65367",
         "free shows 6825496 of 24682120 used: 27.65 %"},
        {"LastBootUpTime", "20261216004328.000000+000",
         "btime 1797381808 of /proc/stat (regression: now minus uptime's minutes)"},
        {"Version", "12.11", "debian_version's point release (regression: \"12\")"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(std::string(os[0].getPropertyValue(c.property).toString().c_str()), c.value);
    }
    // The texts of the release files (NAME, debian_version) and of this
    // machine's kernel (uname; the architecture as the site writes it,
    // "x86-64" for uname's "x86_64").
    const auto uname = [](const char* option)
    {
        // The fixture replaces files and tools but not the running kernel, so the expected texts
        // are taken from uname on the machine that runs the test.
        std::string out = testsupport::runOutput(std::string("uname ") + option);
        out = out.substr(0, out.find('\n'));
        // The architecture alone is rewritten; an underscore in the kernel's release or version
        // text has to stay as uname prints it.
        if (std::string(option) == "-m") std::replace(out.begin(), out.end(), '_', '-');
        return out;
    };
    const std::string arch = uname("-m");
    const struct
    {
        const char* property;
        std::string value;
        const char* truth;
    } texts[] = {
        {"Name", "Debian GNU/Linux", "NAME of os-release"},
        {"Caption", "Debian GNU/Linux 12.11 (" + arch + ")", "NAME, debian_version, uname -m"},
        {"Description", "Debian GNU/Linux 12.11 (" + arch + ")", "the same, no other vendor"},
        {"OSArchitecture", arch, "uname -m"},
        {"BuildNumber", uname("-v"), "uname -v"},
        {"SystemDirectory", "/", "always"},
    };
    for (const auto& c : texts)
    {
        SCOPED_TRACE(std::string(c.property) + ": " + c.truth);
        EXPECT_EQ(std::string(os[0].getPropertyValue(c.property).toString().c_str()), c.value);
    }
    EXPECT_NE(std::string(os[0].getPropertyValue("PlatformID").toString().c_str())
                  .find("Version 12.11 Kernel " + uname("-r")),
              std::string::npos)
        << "the release and uname -r";
    const wbem::CIMInstanceArray cs = engine->enumInstancesA(NS, "TOVIK_ComputerSystem");
    ASSERT_EQ(cs.size(), 1U);
    EXPECT_TRUE(cs[0].getPropertyValue("UserName").isNull())
        << "nobody logged in: null (regression: the text \"unknown\")";
    // Available virtual memory is MemAvailable plus SwapFree. Here it equals MemAvailable alone,
    // so swap adds nothing on this machine; the other hardware test file covers the sum with swap
    // in use.
    const wbem::CIMInstanceArray memory =
        engine->enumInstancesA(NS, "TOVIK_LogicalMemoryConfiguration");
    ASSERT_EQ(memory.size(), 1U);
    EXPECT_EQ(memory[0].getPropertyValue("AvailableVirtualMemory").toString(), "17856608");
}

TEST_F(CurrentMachine, NoTwoInstancesShareAPath)
{
    for (const char* cls :
         {"TOVIK_LogicalDisk", "TOVIK_DiskDrive", "TOVIK_CDROMDrive", "TOVIK_DiskPartition",
          "TOVIK_Processor", "TOVIK_TapeDrive", "TOVIK_IDEController"})
    {
        SCOPED_TRACE(cls);
        // A multiset keeps equal paths side by side, where a set would hide the very duplicates
        // looked for. A class without instances passes, since there is nothing to compare.
        std::multiset<std::string> paths;
        for (const wbem::CIMObjectPath& p : engine->enumInstanceNamesA(NS, cls))
            paths.insert(p.toString().c_str());
        for (const std::string& p : paths) EXPECT_EQ(paths.count(p), 1U) << p;
    }
}

// This machine's own file systems through the provider, against df: the
// size as df prints it, and the free space df's "Avail" (what users can
// have; regression: the free blocks, the ones reserved for root included).
// The free space changes by itself while the machine writes: it is compared
// with df's answers just before and after, 64 MiB either way. Where a file
// system reserves nothing, Avail and the free blocks agree and the check
// cannot tell them apart; UsedPercentage follows the same moving figures
// and is not compared.
TEST(ThisMachine, LogicalDisksAgainstDf)
{
    // An empty system root keeps a configuration file installed on the real machine out of the
    // test. It is declared before the variable that points to it, so the directory is removed only
    // after the variable is restored.
    const testsupport::TempDir system("hw-this-machine", 0755);
    const testsupport::ScopedEnv systemRoot("WEXCM_ROOT", system.path().c_str());
    // No machine root is set, so the providers read the real files and run the real tools.
    const testsupport::ScopedEnv machineRoot("WEXCM_HOST_ROOT", nullptr);
    wbem::CIMOMEngine::Options opt;
    opt.providerDir = testsupport::testPath("HARDWARE_PLUGIN_DIR");
    const wbem::CIMOMEngineRef engine(new wbem::CIMOMEngine(opt));
    engine->createNameSpace(NS);
    const base::String src(testsupport::testPath("WEXCM_SOURCE_DIR") + "/schema/");
    for (const char* mof : {"cim/qualifiers.mof", "hardware-inventory.mof"})
        wbem::MOF::storeMOF(base::FileSystem::getFileContents(src + mof),
                            wbem::CIMOMHandleIFCRef(engine.getPtr()), NS, mof);
    engine->loadProviders();
    // "size avail" of each mount point df knows, by mount point.
    const auto df = []
    {
        // Floating-point values let the slack be subtracted from a small free space without
        // wrapping, as an unsigned integer would below 0.
        std::map<std::string, std::pair<long double, long double>> out;
        std::istringstream lines(
            testsupport::runOutput("df -B1 --output=size,avail,target 2>/dev/null | tail -n +2"));
        long double size = 0, avail = 0;
        std::string target;
        // Two numbers are read by white space and the rest of the line is the mount point, so one
        // with a blank such as "/mnt/my disk" stays whole. std::ws drops the blanks between the
        // number and the path.
        while (lines >> size >> avail && std::getline(lines >> std::ws, target))
            out[target] = {size, avail};
        return out;
    };
    const auto before = df();
    // The request lies between two runs of df, so that the free space it reports can be bounded by
    // what df saw on either side.
    const wbem::CIMInstanceArray disks = engine->enumInstancesA(NS, "TOVIK_LogicalDisk");
    const auto after = df();
    engine->shutdown();
    // Counts the disks that were really compared. Without the final check on it, the test would
    // pass when no mount point matched at all.
    std::size_t compared = 0;
    for (const wbem::CIMInstance& d : disks)
    {
        const std::string at = d.getPropertyValue("DeviceID").toString().c_str();
        // A mount point missing from either run of df was mounted or unmounted meanwhile, or is
        // one df does not list; there is nothing to hold it against.
        if (!before.count(at) || !after.count(at)) continue;
        SCOPED_TRACE(at);
        ++compared;
        const long double slack = 64.0L * 1024 * 1024;
        const auto [size, availBefore] = before.at(at);
        const long double availAfter = after.at(at).second;
        // The size must match exactly, digit for digit. The cast to an integer is needed because
        // to_string of a long double would add six decimals.
        EXPECT_EQ(std::string(d.getPropertyValue("Size").toString().c_str()),
                  std::to_string(static_cast<unsigned long long>(size)))
            << "df's size";
        const long double free = std::stold(d.getPropertyValue("FreeSpace").toString().c_str());
        // The bounds are the smaller answer less 64 MiB and the larger answer plus 64 MiB, so it
        // does not matter whether space was used or freed during the request.
        EXPECT_GE(free, std::min(availBefore, availAfter) - slack) << "df's Avail";
        EXPECT_LE(free, std::max(availBefore, availAfter) + slack) << "df's Avail";
    }
    EXPECT_GT(compared, 0U) << "df lists none of the logical disks";
}
}  // namespace
