// PassListings.h - the programs an inventory pass reads (lspci, fdisk,
// hwinfo, dnsdomainname, locale) started together when the pass begins, so
// that each class's provider finds its listing read instead of waiting for
// it in turn.
//
//   const TOVIKNS2::PassListings early(classNames);   // {"Win32_DiskDrive", ...}
//   ... enumerate the classes ...
//   // early's destructor waits for the listings still running
//
// Each listing runs on a thread of its own through the pass's cache
// (PassCache.h), exactly as its provider runs it: the same program, user,
// environment and time limit, stored under the same key. A provider that
// asks while the listing runs waits for it (PassCache makes a second caller
// of a key wait for the first) and then reads what it stored, so a failed
// or timed-out tool is logged and reported as before. Only the listings of
// the named classes run; a class is known by its name after the first '_'
// (any case: "Win32_DiskDrive" and "TOVIK_DiskDrive" alike):
//   USBController, SoundDevice, SCSIController  "lspci -mb"
//   NetworkAdapter                              "lspci -mb" and "lspci -v",
//                                               where an interface is named
//                                               from them (sysfs names no
//                                               PCI function for it and its
//                                               driver reports resources)
//   DiskDrive, DiskPartition                    "fdisk -lu" of each disk
//                                               with partitions
//   DiskDrive                                   "fdisk -lu" of each disk of
//                                               /sys/block the drives list
//                                               beside the SCSI and IDE ones
//                                               (virtio, NVMe, Xen, MMC)
//   ComputerSystem, BIOS                        "hwinfo --bios", where SMBIOS
//                                               gives no serial number
//   ComputerSystem                              the domain or workgroup (the
//                                               AD tool, Samba's files,
//                                               "dnsdomainname": Workgroup.h)
//   OperatingSystem                             "locale" (LocaleInformation.h)
// listingsFor gives the listings of a set of class names, in that order.
// ready(className) tells whether the listings that class reads have ended
// (true for a class that reads none), so that a caller can take the classes
// that would not wait first.
//
// Errors: whatever a listing throws is dropped (nothing is stored: its
// provider then runs it anew and meets the error itself); the constructor
// throws std::system_error when no thread could be started (the listings
// already started are waited for), std::bad_alloc.
// Thread-safety: one object belongs to its caller; listings of several
// objects at once share the cache.
#pragma once

#include <future>
#include <utility>
#include <vector>

#include "base/String.h"
#include "hardware/Export.h"

namespace TOVIKNS2
{
enum class PassListing
{
    PCI_BASIC,
    ADAPTER_PCI,
    FDISK,
    FDISK_BLOCK_DISKS,
    HWINFO,
    HOST_DOMAIN,
    LOCALE
};

// The listings the named classes read, each once.
HARDWARE_API std::vector<PassListing> listingsFor(const base::StringArray& classNames);

class HARDWARE_API PassListings
{
public:
    explicit PassListings(const base::StringArray& classNames);
    PassListings(const PassListings&) = delete;
    PassListings& operator=(const PassListings&) = delete;
    ~PassListings();

    // ready: no listing of the class (named as above) is still running.
    [[nodiscard]] bool ready(const base::String& className) const;

private:
    std::vector<std::pair<PassListing, std::future<void>>> m_running;
};
}  // namespace TOVIKNS2
