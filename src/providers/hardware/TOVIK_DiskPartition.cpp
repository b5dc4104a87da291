// TOVIK_DiskPartition.cpp - libtovik_disk_partition: one TOVIK_DiskPartition
// per partition of /proc/partitions, with its access mode, flags, size and
// type.
#include "HardwareProvider.h"
#include "hardware/PublicHardware.h"
#include "wbem/ProviderRegistration.h"

namespace TOVIKNS2
{
namespace
{
// Turns each record of the partition list into one instance keyed by its device id. Key-only
// requests stop after the key; full requests copy the record's fields, adjusting those whose type
// or range differs from the property's.
class TOVIK_DiskPartition : public HardwareProvider
{
public:
    TOVIK_DiskPartition()
        : HardwareProvider("TOVIK_DiskPartition", "tovik.hardware.DiskPartition", DEVICE_KEYS)
    {
    }

private:
    void collect(Enumeration& e) const override
    {
        e.each(get_all_partitions(), "/proc/partitions",
               [&](const disk_partition_information& p)
               {
                   wbem::CIMInstance i = e.device("DeviceID", p.device_id);
                   if (!e.all()) return i;
                   // fitted brings the library's value into the 16 bits of the property instead of
                   // relying on a plain cast.
                   setProperty(i, "Access", fitted<base::UInt16>(p.access));
                   setProperty(i, "Bootable", p.bootable);
                   // Set explicitly to null, as the record supplies no value for it here.
                   i.setProperty("BootPartition", wbem::CIMValue(wbem::CIMNULL));
                   setProperty(i, "Description", p.description);
                   setProperty(i, TovikConstants::PROP_Name, p.name);
                   setProperty(i, "PrimaryPartition", p.primary_partition);
                   // A negative size means there is no usable figure, and Size stays unset. The
                   // test must come before the cast, because -1 converted to an unsigned 64-bit
                   // number would read as 18446744073709551615 bytes.
                   if (p.size >= 0) setProperty(i, "Size", base::UInt64(p.size));
                   setProperty(i, "Type", p.type);
                   return i;
               });
    }
};
}  // namespace
}  // namespace TOVIKNS2

WBEM_PROVIDER_FACTORY(TOVIKNS2::TOVIK_DiskPartition, tovik_disk_partition)
