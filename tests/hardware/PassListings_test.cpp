// The listings of an inventory pass started early: which classes start
// which programs, and that the queries then read what those runs stored
// (the program runs once, the records are those of a pass without them).
#include "hardware/PassListings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DeviceHost.h"
#include "StorageHost.h"
#include "hardware/DiskPartitions.h"
#include "hardware/LinuxPCIDevices.h"
#include "software/PassCache.h"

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
        {{"Win32_DiskDrive", "TOVIK_DiskPartition"}, {PassListing::FDISK}},
        {{"win32_networkadapter"}, {PassListing::ADAPTER_PCI}},
        {{"Win32_SoundDevice", "Win32_USBController", "Win32_NetworkAdapter"},
         {PassListing::PCI_BASIC, PassListing::ADAPTER_PCI}},
        {{"Win32_BIOS", "Win32_ComputerSystem", "Win32_SCSIController"},
         {PassListing::HWINFO, PassListing::PCI_BASIC}},
        // The name after the first '_': a class without one is its own name.
        {{"DiskDrive", "A_B_DiskDrive", "Win32_DiskDrives"}, {PassListing::FDISK}},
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
