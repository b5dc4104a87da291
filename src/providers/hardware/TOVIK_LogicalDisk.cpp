// TOVIK_LogicalDisk.cpp - libtovik_logical_disk: one TOVIK_LogicalDisk per
// mounted filesystem with storage behind it (the one in effect at each mount
// point), keyed by its mount point, with its drive type, file system, sizes
// and the share of space in use.
#include "HardwareProvider.h"
#include "base/Format.h"
#include "hardware/PublicHardware.h"
#include "wbem/ProviderRegistration.h"

namespace TOVIKNS2
{
namespace
{
class TOVIK_LogicalDisk : public HardwareProvider
{
public:
    TOVIK_LogicalDisk()
        : HardwareProvider("TOVIK_LogicalDisk", "tovik.prov.LogicalDisk", DEVICE_KEYS)
    {
    }

private:
    void collect(Enumeration& e) const override
    {
        BASE_LOG_DEBUG(e.log(), "LogicalDisk: Finding logical disks.");
        e.each(get_all_logical_disks(), "the mount table",
               [&](const logical_disk_information& d)
               {
                   wbem::CIMInstance i =
                       e.device("DeviceID", d.mount_point.empty() ? d.device : d.mount_point);
                   if (!e.all()) return i;
                   // As df reckons it: space in use against the space users can
                   // have, so blocks reserved for root count as neither.
                   base::Real32 used = 0;
                   const double usable = double(d.used_space) + double(d.free_space);
                   if (usable != 0) used = base::Real32(double(d.used_space) / usable * 100.0);
                   setProperty(i, "Availability", d.availability);
                   setProperty(i, "BlockSize", d.block_size);
                   setProperty(i, "NumberOfBlocks", d.number_of_blocks);
                   setProperty(i, "Compressed", d.compressed);
                   setProperty(i, "Description", d.description);
                   // The library types every mount entry (3 for file systems its table
                   // does not name); 0 would only come from a record it did not type.
                   setProperty(i, "DriveType", base::UInt32(d.drive_type));
                   setProperty(i, "FileSystem", d.file_system);
                   setProperty(i, "Size", d.size);
                   setProperty(i, "FreeSpace", d.free_space);
                   setProperty(i, "UsedPercentage", used);
                   setProperty(i, TovikConstants::PROP_Name, d.name);
                   setIfNotEmpty(i, "VolumeName", d.volume_name);
                   setIfNotEmpty(i, "VolumeSerialNumber", d.volume_serial_number);
                   return i;
               });
    }
};
}  // namespace
}  // namespace TOVIKNS2

WBEM_PROVIDER_FACTORY(TOVIKNS2::TOVIK_LogicalDisk, tovik_logical_disk)
