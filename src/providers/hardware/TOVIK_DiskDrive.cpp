// TOVIK_DiskDrive.cpp - libtovik_disk_drive: one TOVIK_DiskDrive per device
// of the IDE and SCSI scans that is not a CD-ROM drive, IDE first, then the
// disks only the kernel's block devices list (virtio, NVMe, Xen, MMC),
// numbered from 1. Properties that do not apply are left unset, never null.
#include "Drives.h"
#include "HardwareProvider.h"
#include "base/Format.h"
#include "hardware/PublicHardware.h"
#include "wbem/ProviderRegistration.h"

namespace TOVIKNS2
{
namespace
{
// Three finders, for IDE, SCSI and block-device disks, turn scan records into DiskDriveData
// entries. Each calls driveOf for the shared fields and then writes its own name and description
// around the device id, so the id has to be settled first. find_all_drives joins the three lists
// and numbers the result. collect then builds one instance per entry, keyed by that same device
// id. Work needed only for non-key properties, such as completing the sizes, is left until a full
// request asks for it.
base::String deviceIdOf(const disk_information& d)
{
    // An id supplied by the scan wins. Otherwise the device file serves without its five-character
    // "/dev/" prefix, so "/dev/sda" becomes "sda"; a path outside /dev is kept whole.
    if (!d.device_id.empty()) return d.device_id;
    return d.device_file.startsWith("/dev/") ? d.device_file.substring(5) : d.device_file;
}

// Fills what the finders share and leaves name and description to them. The scsi flag sets two
// things: the interface type and has_scsi_address, which later decides whether collect publishes
// the four SCSI address properties.
DiskDriveData driveOf(const disk_information& d, bool scsi)
{
    DiskDriveData r;
    r.has_scsi_address = scsi;
    r.size = d.size;
    r.partitions = d.partitions;
    r.device_id = deviceIdOf(d);
    r.device_file = d.device_file;
    r.interface_type = scsi ? "SCSI" : "IDE";
    r.manufacturer = d.manufacturer;
    r.model = d.model;
    r.availability = availabilityOf(d.power_state);
    // The removable flag matters only for type 3, where it picks between the two disk texts. Types
    // without a case become "Unknown", so media_type is never empty after this switch.
    switch (d.device_type)
    {
        case 2:
            r.media_type = "Tape Drive";
            break;
        case 3:
            r.media_type = d.removable ? "Removable media" : "Fixed Disk Drive";
            break;
        case 4:
            r.media_type = "Processor";
            break;
        default:
            r.media_type = "Unknown";
    }
    return r;
}

// The SCSI name and description of one scan record (the kind table).
void describeScsi(const disk_information& d, DiskDriveData& r)
{
    // A reference to the id that driveOf stored in r, so r must have been through driveOf before
    // this call.
    const base::String& id = r.device_id;
    // Remembers that the default case has already put d.description into the text, so that the
    // fallback further down does not append it a second time.
    bool tookText = false;
    switch (d.device_type)
    {
        case 2:
            r.name = "SCSI Tape Drive (" + id + ")";
            break;
        case 3:
            r.name = "SCSI Disk Drive (" + id + ")";
            r.description = d.manufacturer + " SCSI Drive";
            break;
        case 4:
            r.name = "SCSI Processor (" + id + ")";
            r.description = d.manufacturer + " SCSI Processor";
            break;
        default:
            r.name = "SCSI Device (" + id + ")";
            tookText = !d.description.empty();
            // The device's own description replaces the generic wording when there is one: maker
            // "Acme" with "Scanner" gives "Acme Scanner", and without a description "Acme SCSI
            // Device".
            r.description = tookText ? base::String(d.manufacturer + " " + d.description).rtrim()
                                     : d.manufacturer + " SCSI Device";
    }
    // The model takes precedence. The scan's description is added only when there is no model and
    // the default case has not used it yet.
    if (!d.model.empty())
        r.description += " model " + d.model;
    else if (!d.description.empty() && !tookText)
        r.description += " " + d.description;
    if (!d.serial_number.empty()) r.description += base::Format(" (Serial #%1)", d.serial_number);
    // With no manufacturer the text starts with the separating space, as in " SCSI Drive", which
    // is removed here once all parts are in place.
    r.description.ltrim();
}

base::Array<DiskDriveData> find_ide_drives()
{
    base::Array<DiskDriveData> drives;
    for (const disk_information& d : find_ide_disks())
    {
        // CD-ROM drives are dropped before any record is built, so they take up no index number in
        // find_all_drives.
        if (is_cdrom(d)) continue;
        DiskDriveData r = driveOf(d, false);
        r.description = d.manufacturer + " IDE Drive";
        if (!d.model.empty()) r.description += " model " + d.model;
        if (!d.serial_number.empty())
            r.description += base::Format("(Serial #: %1)", d.serial_number);
        // Removes the leading space that an empty manufacturer leaves in front of "IDE Drive".
        r.description.ltrim();
        r.name = "IDE Drive (" + r.device_id + ")";
        if (!d.name_suffix.empty()) r.name += " " + d.name_suffix;
        drives.push_back(r);
    }
    return drives;
}

base::Array<DiskDriveData> find_scsi_drives(const base::Logger& log)
{
    base::Array<DiskDriveData> drives;
    for (const disk_information& d : find_scsi_disks())
    {
        if (is_cdrom(d)) continue;
        DiskDriveData r = driveOf(d, true);
        // A failed address lookup is only logged; the drive stays in the list.
        if (!get_scsi_address(d.device_file, r.scsi_bus, r.scsi_port, r.scsi_target_id,
                              r.scsi_logical_unit))
            BASE_LOG_DEBUG(log, "DiskDrive:     Somehow we've got a disk that no longer maps");
        // describeScsi assigns the name outright, so the suffix has to be appended after it or it
        // would be lost.
        describeScsi(d, r);
        if (!d.name_suffix.empty()) r.name += " " + d.name_suffix;
        drives.push_back(r);
    }
    return drives;
}

// The disks of current machines that neither scan lists: named by their
// device, sized by the kernel.
base::Array<DiskDriveData> find_block_drives()
{
    base::Array<DiskDriveData> drives;
    for (const disk_information& d : find_block_disks())
    {
        // Passing false keeps has_scsi_address unset, so these disks get no SCSI address
        // properties even though the next line changes their interface type to "SCSI".
        DiskDriveData r = driveOf(d, false);
        r.interface_type = "SCSI";  // how the site reports virtio and NVMe disks
        // Trimmed before the model and serial number are added, since only an empty manufacturer
        // can leave a space at the front.
        r.description = base::String(d.manufacturer + " Disk Drive").ltrim();
        if (!d.model.empty()) r.description += " model " + d.model;
        if (!d.serial_number.empty())
            r.description += base::Format(" (Serial #%1)", d.serial_number);
        r.name = "Disk Drive (" + r.device_id + ")";
        drives.push_back(r);
    }
    return drives;
}

// The IDE drives, then the SCSI drives, then the block devices' disks,
// numbered from 1.
base::Array<DiskDriveData> find_all_drives(const base::Logger& log)
{
    // The order of these three calls fixes the numbering: it decides which drive gets which Index.
    base::Array<DiskDriveData> all = find_ide_drives();
    all.appendArray(find_scsi_drives(log));
    all.appendArray(find_block_drives());
    base::UInt32 index = 0;
    // Iterates by reference so that the numbers are stored in the list itself. Two IDE drives and
    // one SCSI drive get 1, 2 and 3; one more IDE drive would move the SCSI drive to 4, so an
    // index identifies a drive only within one scan.
    for (DiskDriveData& r : all) r.index = ++index;
    BASE_LOG_DEBUG(log, base::Format("DiskDrive: Found a total of %1 disk drives", all.size()));
    return all;
}

class TOVIK_DiskDrive : public HardwareProvider
{
public:
    TOVIK_DiskDrive() : HardwareProvider("TOVIK_DiskDrive", "tovik.hardware.DiskDrive", DEVICE_KEYS)
    {
    }

private:
    void collect(Enumeration& e) const override
    {
        // The record is taken by value, so whatever complete_size_information changes in it stays
        // in this copy.
        e.each(find_all_drives(e.log()), "the storage scans",
               [&](DiskDriveData r)
               {
                   wbem::CIMInstance i = e.device("DeviceID", r.device_id);
                   // A key-only request ends here, before the size step and the remaining
                   // properties.
                   if (!e.all()) return i;
                   // Has to run before Size is set from r below. A failure is logged and the
                   // instance still goes out with the values r holds.
                   if (!complete_size_information(r))
                       BASE_LOG_DEBUG(e.log(),
                                      "DiskDrive: enumInstances(): failed to complete size "
                                      "information");
                   // An availability of 0 is treated as not known and leaves the property unset.
                   if (r.availability != 0)
                       i.setProperty("Availability", wbem::CIMValue(r.availability));
                   i.setProperty("Description", wbem::CIMValue(r.description));
                   i.setProperty("Index", wbem::CIMValue(r.index));
                   i.setProperty("InterfaceType", wbem::CIMValue(r.interface_type));
                   if (!r.manufacturer.empty())
                       i.setProperty("Manufacturer", wbem::CIMValue(r.manufacturer));
                   if (!r.media_type.empty())
                       i.setProperty("MediaType", wbem::CIMValue(r.media_type));
                   i.setProperty("Model", wbem::CIMValue(r.model));
                   i.setProperty(TovikConstants::PROP_Name, wbem::CIMValue(r.name));
                   i.setProperty("Partitions", wbem::CIMValue(r.partitions));
                   if (!r.pnp_device_id.empty())
                       i.setProperty("PNPDeviceID", wbem::CIMValue(r.pnp_device_id));
                   // True only for drives from the SCSI scan, since find_scsi_drives alone passes
                   // true to driveOf.
                   if (r.has_scsi_address)
                   {
                       i.setProperty("SCSIBus", wbem::CIMValue(r.scsi_bus));
                       i.setProperty("SCSILogicalUnit", wbem::CIMValue(r.scsi_logical_unit));
                       i.setProperty("SCSIPort", wbem::CIMValue(r.scsi_port));
                       i.setProperty("SCSITargetID", wbem::CIMValue(r.scsi_target_id));
                   }
                   i.setProperty("Size", wbem::CIMValue(r.size));
                   return i;
               });
    }
};
}  // namespace
}  // namespace TOVIKNS2

// The class sits in an unnamed namespace, whose members can be named through TOVIKNS2 only within
// this source file, so this line has to stay in the same file as the class.
WBEM_PROVIDER_FACTORY(TOVIKNS2::TOVIK_DiskDrive, tovik_disk_drive)
