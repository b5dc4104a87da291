// LinuxSystemQueries.cpp - system, chassis and BIOS from SMBIOS (and hwinfo);
// memory from the kernel's statistics or the ESX host.
#include "hardware/LinuxSystemQueries.h"

#include <future>
#include <limits>

#include "base/Format.h"
#include "base/Logger.h"
#include "base/Secure.h"
#include "hardware/HWInfoOutput.h"
#include "hardware/SMBIOSReader.h"
#include "hardware/VMwareESX.h"
#include "software/OSDetails.h"
#include "software/PassCache.h"
#include "text/OrvaneTextOperations.h"
#include "text/RegularExpression.h"
#include "tovikcommon/Execute.h"
#include "tovikcommon/FileUtils.h"
#include "tovikcommon/TovikConfig.h"

namespace TOVIKNS2
{
namespace Platform
{
namespace
{
constexpr int HWINFO_TIMEOUT_SECONDS = 60;

base::String property(const DMI::DMIEntry& e, const char* name)
{
    // An entry without the property gives an empty string, so callers cannot tell a missing value
    // from an empty one and treat both alike.
    const auto found = e.properties.find(name);
    return found == e.properties.end() ? base::String() : found->second;
}

base::String trimmed(const DMI::DMIEntry& e, const char* name)
{
    // Trimming matters to needsHwinfo: a serial number made of blanks becomes empty and sends the
    // query to hwinfo.
    base::String value = property(e, name);
    return value.trim();
}

base::String modelOf(base::String product, const base::String& version)
{
    // Product "A" and version "B" give "A - B". A product alone stands as it is, and a version
    // without a product is dropped: the model is then empty, which lets hwinfo fill it in when it
    // is consulted.
    if (!product.empty() && !version.empty()) product += " - " + version;
    return product;
}

// The configuration of a SUSE system may send the system query to hwinfo.
bool hwinfoOnly(const base::Logger& logger)
{
    OSDetails details;
    if (!getOSDetails(details) || details.osVendor != "Novell") return false;
    base::String value;
    // A configuration that throws on loading leaves value empty, so the answer is false and the
    // SMBIOS fields are used.
    try
    {
        loadTovikConfigFile();
        value = getTovikConfigItem("USE_HWINFO_ON_SUSE");
    }
    catch (const base::Exception&)
    {
        BASE_LOG_DEBUG(logger, "ComputerSystem: Cannot getting ");
    }
    return value == "1";
}
}  // namespace

namespace
{
// hwinfo probes the whole machine (udev, ACPI): its listing is shared by the
// queries of a pass.
base::StringArray hwinfoBiosListing()
{
    // Static, so that read_hwinfo_listing and get_system_information, which may ask from a second
    // thread, draw on the same cache; the command line serves as the key.
    static PassCache<base::StringArray> listing;
    return listing.get("/usr/sbin/hwinfo --bios",
                       []
                       {
                           // The result of the run is not looked at: whatever lines it left in
                           // output, none included, become the listing.
                           base::StringArray output;
                           (void)executePrivilegedA(
                               base::String("/usr/sbin/hwinfo --bios").tokenize(" \n\r\t\v"),
                               "root", output, "hwinfo runnning: ", "\n", base::String(), nullptr,
                               HWINFO_TIMEOUT_SECONDS, base::Secure::minimalEnvironment(), "");
                           return output;
                       });
}

bool needsHwinfo(const computer_system_information& system)
{
    return system.serial_number.empty() || system.serial_number.equalsIgnoreCase("unknown");
}
}  // namespace

void read_hwinfo_listing()
{
    // The serial number get_system_information takes: the last entry's.
    computer_system_information smbios;
    // Each entry overwrites the serial number of the one before, as the loop in
    // get_system_information does. The two have to agree, or hwinfo would run here for nothing or
    // not be ready there.
    for (const DMI::DMIEntry& e : DMI::GetDMIRetriever()->getClasses(DMI::DMI_SYSTEM))
        smbios.serial_number = trimmed(e, "Serial Number");
    // Run for its effect on the cache alone. The configuration is not consulted here, so a system
    // that has a serial number but is set to use hwinfo gets its listing only in
    // get_system_information.
    if (needsHwinfo(smbios)) (void)hwinfoBiosListing();
}

computer_system_information get_system_information()
{
    const base::Logger logger("tovik.common");
    computer_system_information system;
    system.description = "Computer System";
    BASE_LOG_DEBUG(logger, "ComputerSystem: get_system_information() called");
    const base::Array<DMI::DMIEntry> entries = DMI::GetDMIRetriever()->getClasses(DMI::DMI_SYSTEM);
    BASE_LOG_DEBUG(
        logger, base::Format("ComputerSystem: Return from DMI contains %1 items.", entries.size()));
    // Starts as a copy, so that the description survives the assignment of smbios to system
    // further down.
    computer_system_information smbios = system;
    // Each entry overwrites all three fields, with empty values too, so the last entry is the one
    // that stands.
    for (const DMI::DMIEntry& e : entries)
    {
        smbios.manufacturer = trimmed(e, "Manufacturer");
        smbios.serial_number = trimmed(e, "Serial Number");
        smbios.model = modelOf(trimmed(e, "Product"), trimmed(e, "Version"));
    }
    // Where SMBIOS gives no serial number hwinfo is needed whatever the
    // configuration says: it runs while the configuration is looked at.
    std::future<base::StringArray> early;
    // std::launch::async starts the run at once on another thread; a deferred launch would not
    // begin before get() and no time would be gained.
    if (needsHwinfo(smbios)) early = std::async(std::launch::async, hwinfoBiosListing);
    // When the configuration asks for hwinfo, system keeps its empty fields: the test below then
    // holds and all three come from hwinfo, even where SMBIOS had them.
    if (!hwinfoOnly(logger)) system = smbios;
    if (needsHwinfo(system))
    {
        // get() hands over the listing and passes on an exception from the other thread. Without
        // an early run, as when SMBIOS has a serial number but the configuration wants hwinfo, the
        // listing is fetched here.
        const base::StringArray lines = early.valid() ? early.get() : hwinfoBiosListing();
        const base::StringArray section = extractHWInfoSection(lines, "System Info");
        BASE_LOG_DEBUG(logger, base::Format("ComputerSystem: Extracting system information: \n%1",
                                            untokenize(section, "\n")));
        const auto value = [&](const char* key)
        { return get_value_from_hwinfo_output(key, section.begin(), section.end()); };
        // The serial number is replaced without a test, since it is known to be empty or "unknown"
        // here; manufacturer and model from SMBIOS are kept where present.
        system.serial_number = value("Serial:");
        if (system.manufacturer.empty()) system.manufacturer = value("Manufacturer:");
        if (system.model.empty()) system.model = modelOf(value("Product:"), value("Version:"));
    }
    if (early.valid()) early.wait();
    BASE_LOG_DEBUG(logger, "ComputerSystem: get_system_information() done");
    return system;
}

bios_array_t gather_bios_info()
{
    const base::Logger logger("tovik.common");
    BASE_LOG_DEBUG(logger, "bios: gather_bios_info() called");
    const base::Array<DMI::DMIEntry> entries = DMI::GetDMIRetriever()->getClasses(DMI::DMI_BIOS);
    BASE_LOG_DEBUG(logger,
                   base::Format("bios: Return from DMI contains %1 items.", entries.size()));
    bios_array_t result;
    // The first BIOS entry is the system's; further ones (option ROMs that
    // write one of their own) would share its name, the instance's key.
    for (const DMI::DMIEntry& e : entries)
    {
        bios_information bios;
        bios.version = property(e, "Version");
        bios.manufacturer = property(e, "Vendor");
        bios.release_date = property(e, "Date");
        // The version string of the BIOS entry is the SMBIOS BIOS version.
        if (!bios.version.empty()) bios.smbios_bios_version = bios.version;
        result.push_back(bios);
        break;
    }
    // The result holds exactly one record either way; a computer without a BIOS entry gets one
    // with its defaults.
    if (result.empty()) result.push_back(bios_information());
    BASE_LOG_DEBUG(logger, "bios: gather_bios_info() done");
    return result;
}

enclosure_information get_enclosure_information()
{
    const base::Logger logger("tovik.common");
    BASE_LOG_DEBUG(logger, "system_enclosure: called.");
    enclosure_information chassis;
    const base::Array<DMI::DMIEntry> entries =
        DMI::GetDMIRetriever()->getClasses(DMI::DMI_SYSTEM_ENCLOSURE);
    BASE_LOG_DEBUG(logger, base::Format("system_enclosure: Return from DMI contains %1 items.",
                                        entries.size()));
    // The first entry is the system's own chassis; later ones are attached
    // enclosures (a docking station): their types are added, their maker,
    // serial number and tag are not the computer's.
    bool first = true;
    for (const DMI::DMIEntry& e : entries)
    {
        if (first)
        {
            chassis.manufacturer = property(e, "Manufacturer");
            chassis.serial_number = property(e, "Serial Number");
            chassis.smbios_asset_tag = property(e, "Asset Tag Number");
            first = false;
        }
        // Set afresh for each entry, and pushed only if a number is found: TypeNumber 10 in the
        // first entry and 12 in the second give the list 10, 12, under the first one's maker.
        unsigned short code = 0;
        if (extract_numbers(property(e, "TypeNumber"), code, "Type number", ""))
            chassis.chassis_types.push_back(code);
    }
    BASE_LOG_DEBUG(logger, "system_enclosure: done.");
    return chassis;
}

bool parseMemoryInformation(const base::StringArray& lines, base::UInt64& totalPhysical,
                            base::UInt64& freePhysical, base::UInt64& totalSwap,
                            base::UInt64& freeSwap)
{
    const base::Logger logger("tovik.common");
    struct Key
    {
        const char* key;
        base::UInt64* out;
        const char* errorText;
        const char* debugLine;
    };
    // The order of the rows counts, because a failure carries over to the rows after it. Without
    // SwapTotal the two memory figures stand, SwapFree is 0 even if it is listed, and the function
    // returns false.
    const Key keys[] = {{"MemTotal:", &totalPhysical, "Total virtual memory", "  mem_total: %1"},
                        {"MemFree:", &freePhysical, "Free physical memory", "  mem_free: %1"},
                        {"SwapTotal:", &totalSwap, "Total swap space", "  swap_total: %1"},
                        {"SwapFree:", &freeSwap, "Free swap space", "  swap_free: %1"}};
    const base::String separator = "[ \t]*";
    const base::String unitPattern = "[KkMmGgTtPp][Bb]";
    const RegularExpression unit(unitPattern);
    base::String matched[4];
    for (std::size_t k = 0; k < 4; ++k)
    {
        const RegularExpression line(keys[k].key + separator + "[0-9]+" + separator + unitPattern);
        matched[k] = line.first_matching_substring(lines);
        BASE_LOG_DEBUG(logger,
                       base::Format(base::String("Memory: ") + keys[k].debugLine, matched[k]));
    }
    bool all = true;
    for (std::size_t k = 0; k < 4; ++k)
    {
        unsigned long number = 0;
        // The && stops at the first failure: extract_numbers is not called for the later rows and
        // their number stays 0.
        all = all && extract_numbers(matched[k], number, keys[k].errorText, "");
        // A figure that is missing, or comes after a missing one, is 0.
        const base::UInt64 factor = all ? get_unit_size(unit.matching_substring(matched[k])) : 0;
        constexpr base::UInt64 TOP = std::numeric_limits<base::UInt64>::max();
        // Compared by division, because number * factor could wrap; an overflow stands as the
        // largest value. The outputs are in units of 1024 bytes: 2048 with a factor of 1024 is
        // 2097152 bytes, and the shift by 10 gives 2048.
        const base::UInt64 bytes = factor != 0 && number > TOP / factor ? TOP : number * factor;
        *keys[k].out = bytes >> 10;
    }
    // The kernel's estimate of what can be had without swapping (free
    // memory and the page cache it can drop) stands for the free memory
    // where the kernel gives it (Linux 3.14 on): MemFree alone counts the
    // page cache as used.
    const RegularExpression availableLine("MemAvailable:" + separator + "[0-9]+" + separator +
                                          unitPattern);
    const base::String available = availableLine.first_matching_substring(lines);
    unsigned long availableNumber = 0;
    // Looked at only when the four figures were good. It replaces the free memory alone and does
    // not change the return value, so a kernel without the line is no failure.
    if (all && !available.empty() &&
        extract_numbers(available, availableNumber, "Available physical memory", ""))
    {
        const base::UInt64 factor = get_unit_size(unit.matching_substring(available));
        constexpr base::UInt64 TOP = std::numeric_limits<base::UInt64>::max();
        const base::UInt64 bytes =
            factor != 0 && availableNumber > TOP / factor ? TOP : availableNumber * factor;
        freePhysical = bytes >> 10;
        BASE_LOG_DEBUG(logger, base::Format("Memory:   mem_available: %1", available));
    }
    BASE_LOG_DEBUG(logger,
                   base::Format("Memory: Swap total: %1 Swap free: %2", totalSwap, freeSwap));
    BASE_LOG_DEBUG(logger, base::Format("Memory: Virtual total: %1 Physical free: %2",
                                        totalPhysical, freePhysical));
    return all;
}

bool get_memory_information(base::UInt64& totalPhysical, base::UInt64& freePhysical,
                            base::UInt64& totalSwap, base::UInt64& freeSwap)
{
    // The ESX host's figures win; /proc/meminfo is read only when there are none.
    if (getVMwareMemoryInformation(totalPhysical, freePhysical, totalSwap, freeSwap)) return true;
    const base::Logger logger("tovik.common");
    base::StringArray lines;
    // On this failure the outputs are not written here, so a caller has to look at the return
    // value before using them.
    if (!FileUtils::readContentsUnprivileged("/proc/meminfo", lines))
    {
        BASE_LOG_ERROR(logger, "Memory: Unable to open /proc/meminfo");
        return false;
    }
    BASE_LOG_DEBUG(logger,
                   base::Format("Memory:   /proc/meminfo contains %1 lines:", lines.size()));
    for (const base::String& line : lines) BASE_LOG_DEBUG(logger, "Memory:     Line: " + line);
    return parseMemoryInformation(lines, totalPhysical, freePhysical, totalSwap, freeSwap);
}
}  // namespace Platform
}  // namespace TOVIKNS2
