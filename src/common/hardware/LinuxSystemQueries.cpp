// LinuxSystemQueries.cpp - system, chassis and BIOS from SMBIOS; memory from
// the kernel's statistics.
#include "hardware/LinuxSystemQueries.h"

#include <exception>

#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "base/Logger.h"
#include "hardware/SMBIOSReader.h"

namespace TOVIKNS2
{
namespace Platform
{
namespace
{
// The first structure of the class; a default entry when there is none.
DMI::DMIEntry firstOf(DMI::DMIClass c)
{
    const base::Array<DMI::DMIEntry> all = DMI::GetDMIRetriever()->getClasses(c);
    return all.empty() ? DMI::DMIEntry() : all.at(0);
}

base::String property(const DMI::DMIEntry& e, const char* name)
{
    const auto found = e.properties.find(name);
    return found == e.properties.end() ? base::String() : found->second;
}

base::UInt64 unitOf(const base::String& unit)
{
    if (unit.equalsIgnoreCase("kB")) return 1024ULL;
    if (unit.equalsIgnoreCase("mB")) return 1024ULL * 1024ULL;
    if (unit.equalsIgnoreCase("gB")) return 1024ULL * 1024ULL * 1024ULL;
    return 1;
}
}  // namespace

enclosure_information get_enclosure_information()
{
    const DMI::DMIEntry e = firstOf(DMI::DMI_SYSTEM_ENCLOSURE);
    enclosure_information chassis;
    chassis.manufacturer = property(e, "Manufacturer");
    chassis.serial_number = property(e, "Serial Number");
    chassis.smbios_asset_tag = property(e, "Asset Tag Number");
    const base::String type = property(e, "TypeNumber");
    if (!type.empty()) chassis.chassis_types.push_back(type.toUInt16());
    return chassis;
}

computer_system_information get_system_information()
{
    const DMI::DMIEntry e = firstOf(DMI::DMI_SYSTEM);
    computer_system_information system;
    system.manufacturer = property(e, "Manufacturer");
    system.model = property(e, "Product");
    system.description = "Computer System";
    system.serial_number = property(e, "Serial Number");
    return system;
}

bios_array_t gather_bios_info()
{
    const DMI::DMIEntry e = firstOf(DMI::DMI_BIOS);
    bios_information bios;
    const base::String vendor = property(e, "Vendor");
    const base::String version = property(e, "Version");
    if (!vendor.empty()) bios.manufacturer = vendor;
    if (!version.empty())
    {
        bios.version = version;
        bios.smbios_bios_version = version;
    }
    bios.release_date = property(e, "Date");
    bios_array_t result;
    result.push_back(bios);
    return result;
}

bool parseMemoryInformation(const base::String& meminfo, base::UInt64& totalPhysical,
                            base::UInt64& freePhysical, base::UInt64& totalSwap,
                            base::UInt64& freeSwap)
{
    struct Wanted
    {
        const char* key;
        base::UInt64* out;
    };
    const Wanted wanted[] = {{"MemTotal:", &totalPhysical},
                             {"MemFree:", &freePhysical},
                             {"SwapTotal:", &totalSwap},
                             {"SwapFree:", &freeSwap}};
    base::UInt64 values[4] = {};
    bool any = false;
    for (const base::String& line : meminfo.tokenize("\n"))
    {
        const base::StringArray words = line.tokenize(" \t");
        if (words.size() < 2) continue;
        for (std::size_t i = 0; i < 4; ++i)
        {
            if (words.at(0) != wanted[i].key) continue;
            try
            {
                const base::UInt64 unit = words.size() > 2 ? unitOf(words.at(2)) : 1;
                values[i] = words.at(1).toUInt64() * unit / 1024;
                any = true;
            }
            catch (const std::exception&)
            {
                // A figure that is not a number counts as missing.
            }
        }
    }
    if (!any) return false;
    for (std::size_t i = 0; i < 4; ++i) *wanted[i].out = values[i];
    return true;
}

bool get_memory_information(base::UInt64& totalPhysical, base::UInt64& freePhysical,
                            base::UInt64& totalSwap, base::UInt64& freeSwap)
{
    base::String text;
    try
    {
        text = base::FileSystem::getFileContents(base::fixedPath("/proc/meminfo"));
    }
    catch (const std::exception&)
    {
        const base::Logger logger("tovik.common");
        BASE_LOG_ERROR(logger, "Unable to open /proc/meminfo");
        return false;
    }
    return parseMemoryInformation(text, totalPhysical, freePhysical, totalSwap, freeSwap);
}
}  // namespace Platform
}  // namespace TOVIKNS2
