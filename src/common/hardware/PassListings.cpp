// PassListings.cpp - the listings of an inventory pass started together
// (PassListings.h).
#include "hardware/PassListings.h"

#include <algorithm>
#include <chrono>

#include "hardware/DiskPartitions.h"
#include "hardware/LinuxNetworkInterface.h"
#include "hardware/LinuxPCIDevices.h"
#include "hardware/LinuxSystemQueries.h"
#include "hardware/StorageDeviceScans.h"
#include "software/LocaleInformation.h"
#include "software/Workgroup.h"

namespace TOVIKNS2
{
namespace
{
// Maps the classes of a pass to the listings their providers read, and runs each listing on a
// thread of its own. listingsFor looks the class names up in a constant table, the constructor
// starts one std::async task per listing found, and runPassListing makes the platform call. ready
// looks a class up the same way and polls the matching futures, while the destructor waits for
// them all. The tasks return nothing here: their futures tell only that a listing has ended.
struct PassClassListing
{
    const char* name;
    PassListing listing;
};

// A class that reads two listings has two rows, and a listing shared by several classes is
// repeated. Row order is start order within a class: DiskDrive gives FDISK, then
// FDISK_BLOCK_DISKS.
const PassClassListing PASS_CLASS_LISTINGS[] = {
    {"USBController", PassListing::PCI_BASIC},
    {"SoundDevice", PassListing::PCI_BASIC},
    {"SCSIController", PassListing::PCI_BASIC},
    {"NetworkAdapter", PassListing::ADAPTER_PCI},
    {"DiskDrive", PassListing::FDISK},
    {"DiskDrive", PassListing::FDISK_BLOCK_DISKS},
    {"DiskPartition", PassListing::FDISK},
    {"ComputerSystem", PassListing::HWINFO},
    {"BIOS", PassListing::HWINFO},
    {"ComputerSystem", PassListing::HOST_DOMAIN},
    {"OperatingSystem", PassListing::LOCALE},
};

void runPassListing(PassListing listing)
{
    switch (listing)
    {
        case PassListing::PCI_BASIC:
            Platform::read_pci_listing(PCI_BASIC_INFORMATION);
            break;
        case PassListing::ADAPTER_PCI:
            if (Platform::adapters_need_pci_listing())
            {
                // The basic listing gets a second thread while this one reads the extended
                // listing, so the two times overlap instead of adding up.
                std::future<void> basic = std::async(
                    std::launch::async, [] { Platform::read_pci_listing(PCI_BASIC_INFORMATION); });
                Platform::read_pci_listing(PCI_EXTENDED_INFORMATION);
                // wait, not get: an error in the basic listing is not rethrown here.
                basic.wait();
            }
            break;
        case PassListing::FDISK:
            Platform::read_fdisk_listings();
            break;
        case PassListing::FDISK_BLOCK_DISKS:
            for (const disk_information& disk : Platform::find_block_disks())
            {
                if (!disk.device_file.empty()) Platform::read_fdisk_listing(disk.device_file);
            }
            break;
        case PassListing::HWINFO:
            Platform::read_hwinfo_listing();
            break;
        case PassListing::HOST_DOMAIN:
            (void)get_windows_domain_or_workgroup();
            break;
        case PassListing::LOCALE:
        {
            base::String country, language, locale;
            (void)get_locale_information(country, language, locale);
            break;
        }
    }
}
}  // namespace

std::vector<PassListing> listingsFor(const base::StringArray& classNames)
{
    std::vector<PassListing> listings;
    for (const base::String& className : classNames)
    {
        // Only the first underscore cuts: "A_B_C" is looked up as "B_C".
        const std::size_t underscore = className.indexOf('_');
        const base::String name =
            underscore == base::String::npos ? className : className.substring(underscore + 1);
        for (const PassClassListing& known : PASS_CLASS_LISTINGS)
        {
            // The scan goes on after a match, as a class may have further rows.
            if (!name.equalsIgnoreCase(known.name)) continue;
            // USBController and SoundDevice both name PCI_BASIC, which must start once.
            if (std::find(listings.begin(), listings.end(), known.listing) == listings.end())
                listings.push_back(known.listing);
        }
    }
    return listings;
}

PassListings::PassListings(const base::StringArray& classNames)
{
    // If a later std::async throws, m_running is destroyed, and futures from std::async block
    // there until their tasks end.
    for (const PassListing listing : listingsFor(classNames))
    {
        // What a listing throws stays in its future, which is only waited
        // for: the provider meets the error itself.
        m_running.emplace_back(
            listing, std::async(std::launch::async, [listing] { runPassListing(listing); }));
    }
}

PassListings::~PassListings()
{
    for (auto& [listing, running] : m_running)
    {
        // get would rethrow a task's error out of the destructor and end the program.
        if (running.valid()) running.wait();
    }
}

bool PassListings::ready(const base::String& className) const
{
    const std::vector<PassListing> reads = listingsFor({className});
    for (const auto& [listing, running] : m_running)
    {
        if (std::find(reads.begin(), reads.end(), listing) == reads.end()) continue;
        // A zero timeout polls without blocking. A listing this object did not start is not looked
        // for, so it cannot hold the class back.
        if (running.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    }
    return true;
}
}  // namespace TOVIKNS2
