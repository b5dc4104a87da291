// TOVIK_LogicalMemoryConfiguration.cpp -
// libtovik_logical_memory_configuration: the one
// TOVIK_LogicalMemoryConfiguration instance, "Memory Configuration", with
// physical, swap and virtual memory in kilobytes. The sums are formed in 64
// bits and every amount saturates at the largest uint32 (4 TiB less 1 KiB),
// never wrapping.
#include "HardwareProvider.h"
#include "base/Format.h"
#include "hardware/PublicHardware.h"
#include "wbem/ProviderRegistration.h"

namespace TOVIKNS2
{
namespace
{
class TOVIK_LogicalMemoryConfiguration : public HardwareProvider
{
public:
    TOVIK_LogicalMemoryConfiguration()
        : HardwareProvider("TOVIK_LogicalMemoryConfiguration",
                           "tovik.hardware.LogicalMemoryConfiguration", {TovikConstants::PROP_Name})
    {
    }

private:
    void collect(Enumeration& e) const override
    {
        base::UInt64 totalPhys = 0, freePhys = 0, totalSwap = 0, freeSwap = 0;
        if (!get_memory_information(totalPhys, freePhys, totalSwap, freeSwap))
        {
            BASE_LOG_DEBUG(e.log(),
                           "MemoryConfiguration: Not creating instance, because memory "
                           "information was not available.");
            return;
        }
        wbem::CIMInstance i = e.instance();
        setProperty(i, TovikConstants::PROP_Name, base::String("Memory Configuration"));
        setProperty(i, "AvailableVirtualMemory", fitted<base::UInt32>(freeSwap + freePhys));
        setProperty(i, "TotalPageFileSpace", fitted<base::UInt32>(totalSwap));
        setProperty(i, "TotalPhysicalMemory", fitted<base::UInt32>(totalPhys));
        setProperty(i, "TotalVirtualMemory", fitted<base::UInt32>(totalSwap + totalPhys));
        e.emit(i, "/proc/meminfo");
    }
};
}  // namespace
}  // namespace TOVIKNS2

WBEM_PROVIDER_FACTORY(TOVIKNS2::TOVIK_LogicalMemoryConfiguration,
                      tovik_logical_memory_configuration)
