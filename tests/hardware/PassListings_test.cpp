// The listings of an inventory pass started early: which classes start
// which programs, and that the queries then read what those runs stored
// (the program runs once, the records are those of a pass without them).
#include "hardware/PassListings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DeviceHost.h"
#include "StorageHost.h"
#include "hardware/DiskPartitions.h"
#include "hardware/LinuxPCIDevices.h"
#include "hardware/PublicHardware.h"
#include "software/LocaleInformation.h"
#include "software/PassCache.h"
#include "software/Workgroup.h"

namespace
{
using TOVIKNS2::PassListing;

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string partitionsText(const base::Array<TOVIKNS2::disk_partition_information>& all)
{
    std::ostringstream text;
    for (const auto& p : all)
    {
        text << p.device_id << '|' << p.access << '|' << p.bootable << '|' << p.description << '|'
             << p.name << '|' << p.primary_partition << '|' << p.size << '|' << p.type << '\n';
    }
    return text.str();
}

TEST(PassListings, ClassesNameTheirListings)
{
    struct Case
    {
        base::StringArray classes;
        std::vector<PassListing> listings;
    };
    const Case cases[] = {
        {{}, {}},
        {{"Win32_Processor", "Win32_Process", "Win32_NetworkAdapterConfiguration", ""}, {}},
        {{"Win32_DiskDrive", "TOVIK_DiskPartition"},
         {PassListing::FDISK, PassListing::FDISK_BLOCK_DISKS}},
        {{"TOVIK_DiskPartition"}, {PassListing::FDISK}},
        {{"Win32_OperatingSystem"}, {PassListing::LOCALE}},
        {{"win32_networkadapter"}, {PassListing::ADAPTER_PCI}},
        {{"Win32_SoundDevice", "Win32_USBController", "Win32_NetworkAdapter"},
         {PassListing::PCI_BASIC, PassListing::ADAPTER_PCI}},
        {{"Win32_BIOS", "Win32_ComputerSystem", "Win32_SCSIController"},
         {PassListing::HWINFO, PassListing::HOST_DOMAIN, PassListing::PCI_BASIC}},
        // The name after the first '_': a class without one is its own name.
        {{"DiskDrive", "A_B_DiskDrive", "Win32_DiskDrives"},
         {PassListing::FDISK, PassListing::FDISK_BLOCK_DISKS}},
    };
    for (const Case& c : cases)
    {
        std::string trace;
        for (const base::String& name : c.classes) trace += std::string(name.c_str()) + ' ';
        SCOPED_TRACE(trace);
        EXPECT_EQ(TOVIKNS2::listingsFor(c.classes), c.listings);
    }
}

// fdisk that counts its runs: the same records with the listing run early,
// and the partitions read the early run (fdisk ran once for the disk).
TEST(PassListings, PartitionsReadTheEarlyFdiskListing)
{
    StorageHost host;
    host.file("/proc/partitions",
              "major minor  #blocks  name\n\n   8  0 78150744 sda\n   8  1 104391 sda1\n"
              "   8  2 78043770 sda2\n");
    host.file("/etc/mtab", "/dev/sda1 /boot ext3 rw 0 0\n");
    host.file("/sbin/fdisk.out", StorageHost::fixture("fdisk-chs-80g.txt"));
    host.script("/sbin/fdisk", "echo \"$*\" >> \"$0.runs\"\ncat \"$0.out\"\n");
    const std::string runs = host.root() + "/sbin/fdisk.runs";

    const std::string without = partitionsText(TOVIKNS2::Platform::get_all_partitions());
    EXPECT_EQ(fileText(runs), "-lu /dev/sda\n");
    ASSERT_NE(without.find("Linux Native partition"), std::string::npos) << without;

    TOVIKNS2::clearPassCaches();
    {
        const TOVIKNS2::PassListings early({"Win32_DiskPartition", "Win32_DiskDrive"});
    }
    EXPECT_EQ(fileText(runs), "-lu /dev/sda\n-lu /dev/sda\n") << "one early run";
    EXPECT_EQ(partitionsText(TOVIKNS2::Platform::get_all_partitions()), without);
    EXPECT_EQ(fileText(runs), "-lu /dev/sda\n-lu /dev/sda\n") << "read from the early run";
}

// A virtio disk without partitions: the drive's size is read from the
// early fdisk listing of the disk /sys/block lists (fdisk ran once for it).
TEST(PassListings, DrivesReadTheEarlyFdiskListingOfABlockDisk)
{
    StorageHost host;
    host.file("/proc/partitions", "major minor  #blocks  name\n\n 254 0 1048576 vda\n");
    host.file("/sys/devices/pci0000:00/0000:00:02.0/virtio1/vendor", "0x1af4\n");
    host.file("/sys/block/vda/size", "2097152\n");
    host.file("/sys/block/vda/removable", "0\n");
    host.symlink("/sys/block/vda/device", "../../devices/pci0000:00/0000:00:02.0/virtio1");
    host.file("/sbin/fdisk.out",
              "Disk /dev/vda: 1 GiB, 1073741824 bytes, 2097152 sectors\n"
              "Units: sectors of 1 * 512 = 512 bytes\n");
    host.script("/sbin/fdisk", "echo \"$*\" >> \"$0.runs\"\ncat \"$0.out\"\n");
    const std::string runs = host.root() + "/sbin/fdisk.runs";
    const auto sizeOf = []
    {
        TOVIKNS2::DiskDriveData drive;
        drive.device_file = "/dev/vda";
        EXPECT_TRUE(TOVIKNS2::complete_size_information(drive));
        return drive.size;
    };

    const base::UInt64 without = sizeOf();
    EXPECT_EQ(without, 1073741824U);
    TOVIKNS2::clearPassCaches();
    {
        const TOVIKNS2::PassListings early({"Win32_DiskDrive"});
    }
    EXPECT_EQ(fileText(runs), "-lu /dev/vda\n-lu /dev/vda\n") << "one early run";
    EXPECT_EQ(sizeOf(), without);
    EXPECT_EQ(fileText(runs), "-lu /dev/vda\n-lu /dev/vda\n") << "read from the early run";

    TOVIKNS2::clearPassCaches();
    {
        const TOVIKNS2::PassListings early({"Win32_DiskPartition"});
    }
    EXPECT_EQ(fileText(runs), "-lu /dev/vda\n-lu /dev/vda\n")
        << "the partitions read no disk without partitions";
}

// The computer system's domain and the operating system's locale: each
// program runs once, early, and the queries give what it printed.
TEST(PassListings, HostFactsReadTheEarlyRuns)
{
    const hardware_test::DeviceHost host;
    const std::string domainRuns = host.file("/dnsdomainname.runs", "", 0666);
    const std::string localeRuns = host.file("/locale.runs", "", 0666);
    host.command("/bin/dnsdomainname", "echo run >> '" + domainRuns + "'\necho example.org\n");
    host.command("/usr/bin/locale",
                 "echo run >> '" + localeRuns + "'\necho LANG=de_DE.UTF-8\necho LC_ALL=\n");
    TOVIKNS2::clearPassCaches();
    {
        const TOVIKNS2::PassListings early({"Win32_ComputerSystem", "Win32_OperatingSystem"});
    }
    EXPECT_EQ(fileText(domainRuns), "run\n");
    EXPECT_EQ(fileText(localeRuns), "run\n");
    EXPECT_EQ(TOVIKNS2::get_windows_domain_or_workgroup(), "example.org");
    base::String country, language, locale;
    ASSERT_TRUE(TOVIKNS2::get_locale_information(country, language, locale));
    EXPECT_EQ(country + "|" + language + "|" + locale, "DE|de|de_DE.UTF-8");
    EXPECT_EQ(fileText(domainRuns), "run\n") << "read from the early run";
    EXPECT_EQ(fileText(localeRuns), "run\n") << "read from the early run";
}

// While the locale program waits for its input, the operating system is not
// ready and the classes that read no running listing are; the query then
// waits for that run and gives what it printed.
TEST(PassListings, AClassIsReadyWhenItsListingsHaveEnded)
{
    const hardware_test::DeviceHost host;
    const std::string gate = host.root() + "/gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(gate.c_str(), 0666), 0);
    host.command("/usr/bin/locale", "read line < '" + gate + "'\necho LANG=$line\n");
    TOVIKNS2::clearPassCaches();
    const TOVIKNS2::PassListings early({"Win32_OperatingSystem", "Win32_Processor"});
    EXPECT_FALSE(early.ready("Win32_OperatingSystem"));
    EXPECT_TRUE(early.ready("Win32_Processor")) << "reads no listing";
    EXPECT_TRUE(early.ready("Win32_BIOS")) << "its listing was not started";
    {
        std::ofstream open(gate);  // waits for the program to open its end
        open << "pt_BR.UTF-8\n";
    }
    base::String country, language, locale;
    ASSERT_TRUE(TOVIKNS2::get_locale_information(country, language, locale));
    EXPECT_EQ(country + "|" + language + "|" + locale, "BR|pt|pt_BR.UTF-8");
}

// A failed fdisk started early is met by the partitions as before.
TEST(PassListings, AFailedEarlyFdiskGivesTheSameRecords)
{
    StorageHost host;
    host.file("/proc/partitions", "major minor  #blocks  name\n 8 1 1 sda1\n");
    host.file("/sbin/fdisk", "not a program");
    host.file("/etc/mtab", "/dev/sda1 / ext3 rw 0 0\n");
    const std::string without = partitionsText(TOVIKNS2::Platform::get_all_partitions());
    TOVIKNS2::clearPassCaches();
    {
        const TOVIKNS2::PassListings early({"Win32_DiskPartition"});
    }
    EXPECT_EQ(partitionsText(TOVIKNS2::Platform::get_all_partitions()), without);
    EXPECT_NE(without.find("sda1|3|0|ext3 Unknown partition|"), std::string::npos) << without;
}

// lspci as the machine has it, counting its runs by option ("-mb", "-v"
// a line each run).
std::string countedLspci(const hardware_test::DeviceHost& host)
{
    const std::string runs = host.root() + "/lspci.runs";
    host.command("/usr/sbin/lspci",
                 "echo \"$1\" >> '" + runs + "'\ncase \"$1\" in\n-mb) cat '" +
                     hardware_test::fixturePath("lspci/virtio-mb.out") + "' ;;\n-v) cat '" +
                     hardware_test::fixturePath("lspci/virtio-v.out") + "' ;;\nesac\n");
    return runs;
}

// The controllers' basic query reads the early "-mb" listing.
TEST(PassListings, PCIQueryReadsTheEarlyListing)
{
    const hardware_test::DeviceHost host;
    const std::string runs = countedLspci(host);
    const auto without = TOVIKNS2::Platform::get_pci_devices(TOVIKNS2::PCI_BASIC_INFORMATION);
    ASSERT_EQ(without.size(), 6U);
    TOVIKNS2::clearPassCaches();
    {
        const TOVIKNS2::PassListings early({"Win32_SoundDevice", "Win32_SCSIController"});
    }
    EXPECT_EQ(fileText(runs), "-mb\n-mb\n") << "one early run";
    EXPECT_EQ(TOVIKNS2::Platform::get_pci_devices(TOVIKNS2::PCI_BASIC_INFORMATION), without);
    EXPECT_EQ(fileText(runs), "-mb\n-mb\n") << "read from the early run";
}

// The adapters' listings run early only where an interface is named from
// them: "lo" (no PCI function, its driver reports no resources) needs none;
// an interface the kernel does not know (its resources unknown) needs both.
TEST(PassListings, AdaptersListingsOnlyWhereAnInterfaceNeedsThem)
{
    const hardware_test::DeviceHost host;
    const std::string runs = countedLspci(host);
    host.file("/sys/class/net/lo/type", "772\n");
    {
        const TOVIKNS2::PassListings early({"Win32_NetworkAdapter"});
    }
    EXPECT_EQ(fileText(runs), "");

    host.file("/sys/class/net/nosuch9/type", "1\n");
    {
        const TOVIKNS2::PassListings early({"Win32_NetworkAdapter"});
    }
    const std::string early = fileText(runs);
    EXPECT_TRUE(early == "-mb\n-v\n" || early == "-v\n-mb\n") << early;
    const auto extended = TOVIKNS2::Platform::get_pci_devices(TOVIKNS2::PCI_EXTENDED_INFORMATION);
    ASSERT_EQ(extended.size(), 6U);
    EXPECT_EQ(extended[1].memory_ranges.size(), 1U);
    EXPECT_EQ(fileText(runs), early) << "read from the early runs";
}
}  // namespace
