// TOVIK_CDROMDrive.cpp - libtovik_cdrom_drive: one TOVIK_CDROMDrive per
// CD-ROM drive of the IDE and SCSI scans (the records the disk drive
// provider leaves out), IDE first, with mount point and volume name.
#include "Drives.h"
#include "HardwareProvider.h"
#include "base/Format.h"
#include "hardware/PublicHardware.h"
#include "wbem/ProviderRegistration.h"

namespace TOVIKNS2
{
namespace
{
// Finds the CD-ROM drives among the scanned disks and serves one instance for each.
// find_all_cdroms walks the IDE scan and then the SCSI scan, and fill_disk_data rejects other
// disks and completes the record of each drive. collect then maps the finished records to
// properties, so the devices are read before the first instance is built.
const char* const PREFIX = "CDROMDrive: ";

// fill_disk_data: false when the record is no CD-ROM drive.
bool fill_disk_data(const disk_information& d, DiskDriveData& r, bool scsi, const base::Logger& log)
{
    // Tested before anything is written to r or the drive's volume and mount are looked up, so
    // other disks cost no more than this check.
    if (!is_cdrom(d)) return false;
    r.manufacturer = d.manufacturer;
    r.model = d.model;
    r.media_type = "CD-ROM";
    // DeviceID stays the node the scan found (a SCSI drive's generic node);
    // the disc is mounted from and read through its block node.
    r.device_file = r.device_id = d.device_file;
    const base::String block = block_node_of(d.device_file);
    r.volume_name = get_cd_volume_name(block);
    r.availability = availabilityOf(d.power_state);
    // Cleared when the block node is not mounted, so that the description below and the Drive
    // property cannot pick up leftover text.
    if (!mounted(block, r.drive)) r.drive = base::String();
    r.has_scsi_address = scsi;
    r.description = scsi ? "SCSI CDROM Drive" : "IDE CDROM Drive";
    if (scsi)
    {
        BASE_LOG_DEBUG(log,
                       base::String(PREFIX) + "  Attempting to re-retrieve thte scsi address.");
        if (!get_scsi_address(d.device_file, r.scsi_bus, r.scsi_port, r.scsi_target_id,
                              r.scsi_logical_unit))
            BASE_LOG_DEBUG(log,
                           base::String(PREFIX) + "  Somehow we've got a disk that no longer maps");
    }
    // The suffixes are added in a fixed order and only when known, for example "SCSI CDROM Drive
    // model X mounted on /mnt/cdrom".
    if (!r.model.empty()) r.description += " model " + r.model;
    if (!r.drive.empty()) r.description += " mounted on " + r.drive;
    return true;
}

base::Array<DiskDriveData> find_all_cdroms(const base::Logger& log)
{
    base::Array<DiskDriveData> all;
    // The flag picks the scan and also tells fill_disk_data which kind of drive it has; false
    // comes first, which puts IDE drives ahead of SCSI ones.
    for (bool scsi : {false, true})
    {
        for (const disk_information& d : scsi ? find_scsi_disks() : find_ide_disks())
        {
            // A fresh record for each disk keeps values of the previous drive from carrying over.
            DiskDriveData r;
            if (fill_disk_data(d, r, scsi, log)) all.push_back(r);
        }
    }
    BASE_LOG_DEBUG(log, base::Format("%1%2 total CDROM Drives found.", PREFIX, all.size()));
    return all;
}

class TOVIK_CDROMDrive : public HardwareProvider
{
public:
    TOVIK_CDROMDrive()
        : HardwareProvider("TOVIK_CDROMDrive", "tovik.hardware.CDROMDrive", DEVICE_KEYS)
    {
    }

private:
    void collect(Enumeration& e) const override
    {
        // Scanning and reading the drives happens before each takes over, also for key-only
        // requests. An exception there fails the whole enumeration; only the building of instances
        // below is guarded per record.
        e.each(find_all_cdroms(e.log()), "the storage scans",
               [&](const DiskDriveData& r)
               {
                   wbem::CIMInstance i = e.device("DeviceID", r.device_id);
                   if (!e.all()) return i;
                   // Zero is the value treated as empty here; availabilityOf gives 3, 15 or 2, so
                   // a scanned drive always has a code to serve.
                   setIfNotEmpty(i, "Availability", r.availability, base::UInt16(0));
                   setIfNotEmpty(i, "Description", r.description);
                   setIfNotEmpty(i, "Drive", r.drive);
                   setIfNotEmpty(i, "Manufacturer", r.manufacturer);
                   setIfNotEmpty(i, "MediaType", r.media_type);
                   if (r.has_scsi_address)
                   {
                       // Saturates instead of wrapping: a bus number of 70000 would be served as
                       // 65535, not as 4464.
                       setProperty(i, "SCSIBus", fitted<base::UInt16>(r.scsi_bus));
                       setProperty(i, "SCSILogicalUnit", r.scsi_logical_unit);
                       setProperty(i, "SCSIPort", r.scsi_port);
                       setProperty(i, "SCSITargetID", r.scsi_target_id);
                   }
                   setIfNotEmpty(i, "VolumeName", r.volume_name);
                   setProperty(i, TovikConstants::PROP_Name, base::String("CD-ROM Drive"));
                   return i;
               });
    }
};
}  // namespace
}  // namespace TOVIKNS2

WBEM_PROVIDER_FACTORY(TOVIKNS2::TOVIK_CDROMDrive, tovik_cdrom_drive)
