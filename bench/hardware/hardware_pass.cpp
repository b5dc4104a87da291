// hardware_pass: one full pass of the public hardware and system queries, as
// a hardware inventory makes it, for timing as a whole process against
// "lshw -xml". With a query name it runs that query alone (for timing against
// the query's own tool); with "-v" it prints each query's time to stderr.
//
//   hardware_pass                 the whole pass
//   hardware_pass -v              the whole pass, each query timed
//   hardware_pass processors      one query: system bios enclosure memory
//                                 processors pci partitions logical-disks disks
//                                 controllers network os platform packages x11
//                                 (the four X classes: video controllers,
//                                 monitors, pointing devices, keyboards)
//   hardware_pass -j              the whole pass with every query on its own
//                                 thread, as the object manager's worker pool
//                                 calls the providers
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "hardware/NetworkInterface.h"
#include "hardware/OrvaneCommonX.h"
#include "hardware/PublicHardware.h"
#include "software/DPKGPackageLocator.h"
#include "software/OSDetails.h"
#include "software/TOVIK_SystemInformation.h"

namespace
{
std::atomic<std::size_t> g_sink{0};

void networkPass()
{
    const auto e = TOVIKNS2::network_enumerator::create_network_enumerator();
    for (const auto& i : e->getAllInterfaces())
    {
        g_sink += i->name().length() + i->mac_address().length();
        g_sink += i->ipv4_address().size() + i->ipv4_subnet_masks().size();
        g_sink += i->ipv4_gateways().size() + i->ipv6_address().size();
        g_sink += i->ipv6_subnet_masks().size() + i->ipv6_gateways().size();
        g_sink += i->link_description().length() + i->manufacturer().length();
        g_sink += i->model().length() + i->index() + (i->is_up() ? 1 : 0);
    }
}

void diskPass()
{
    for (const auto& list :
         {TOVIKNS2::find_scsi_disks(), TOVIKNS2::find_ide_disks(), TOVIKNS2::find_block_disks()})
    {
        for (const TOVIKNS2::disk_information& d : list)
        {
            TOVIKNS2::DiskDriveData drive;
            drive.device_file = d.device_file;
            g_sink += TOVIKNS2::complete_size_information(drive) ? drive.size : 0;
            base::String mountPoint;
            g_sink += TOVIKNS2::mounted(d.device_file, mountPoint) ? 1 : 0;
        }
    }
    g_sink += TOVIKNS2::find_all_tape_drives().size();
}

const std::vector<std::pair<const char*, std::function<void()>>>& queries()
{
    static const std::vector<std::pair<const char*, std::function<void()>>> all = {
        {"system", [] { g_sink += TOVIKNS2::get_system_information().model.length(); }},
        {"bios", [] { g_sink += TOVIKNS2::gather_bios_info().size(); }},
        {"enclosure",
         [] { g_sink += TOVIKNS2::get_enclosure_information().manufacturer.length(); }},
        {"memory",
         []
         {
             base::UInt64 t = 0, f = 0, s = 0, fs = 0;
             g_sink += TOVIKNS2::get_memory_information(t, f, s, fs) ? t : 0;
         }},
        {"processors",
         []
         {
             g_sink += TOVIKNS2::get_all_processors().size();
             g_sink += TOVIKNS2::get_number_of_processors();
         }},
        {"pci",
         [] { g_sink += TOVIKNS2::get_pci_devices(TOVIKNS2::PCI_EXTENDED_INFORMATION).size(); }},
        {"partitions", [] { g_sink += TOVIKNS2::get_all_partitions().size(); }},
        {"logical-disks", [] { g_sink += TOVIKNS2::get_all_logical_disks().size(); }},
        {"disks", diskPass},
        {"controllers",
         []
         {
             g_sink += TOVIKNS2::get_all_ide_controllers().size();
             g_sink += TOVIKNS2::get_all_scsi_controllers().size();
         }},
        {"ports",
         []
         {
             g_sink += TOVIKNS2::find_all_parallel_ports().size();
             g_sink += TOVIKNS2::get_boot_device().length();
         }},
        {"network", networkPass},
        {"os",
         []
         {
             TOVIKNS2::OSDetails d;
             g_sink += TOVIKNS2::getOSDetails(d) ? d.distributionName.length() : 0;
         }},
        {"platform", [] { g_sink += TOVIKNS2::getPlatformID().length(); }},
        {"packages", [] { g_sink += TOVIKNS2::DPKGPackageLocator().locatePackages().size(); }},
        {"x11",
         []
         {
             g_sink += TOVIKNS2::find_x11_controllers(true, base::String()).size();
             g_sink += TOVIKNS2::find_x11_controllers(true, base::String()).size();
             g_sink += TOVIKNS2::get_x11_pointing_devices().size();
             g_sink += TOVIKNS2::get_x11_keyboards().size();
         }},
    };
    return all;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "-j") == 0)
    {
        std::vector<std::future<void>> running;
        for (const auto& query : queries())
            running.push_back(std::async(std::launch::async, query.second));
        for (std::future<void>& done : running) done.get();
        std::printf("%zu\n", g_sink.load());
        return 0;
    }
    const bool verbose = argc == 2 && std::strcmp(argv[1], "-v") == 0;
    const char* only = (argc == 2 && !verbose) ? argv[1] : nullptr;
    bool ran = false;
    for (const auto& [name, run] : queries())
    {
        if (only != nullptr && std::strcmp(only, name) != 0) continue;
        const auto start = std::chrono::steady_clock::now();
        run();
        ran = true;
        if (verbose)
        {
            const std::chrono::duration<double, std::milli> took =
                std::chrono::steady_clock::now() - start;
            std::fprintf(stderr, "%-14s %8.1f ms\n", name, took.count());
        }
    }
    if (!ran)
    {
        std::fprintf(stderr, "hardware_pass: unknown query \"%s\"\n", only);
        return 2;
    }
    std::printf("%zu\n", g_sink.load());
    return 0;
}
