// TOVIK_OperatingSystem.cpp - libtovik_operating_system: the one
// TOVIK_OperatingSystem instance, the running system: distribution texts,
// memory figures, boot time and device, install date, locale, platform
// identifier and load averages.
//
// Name is a key: it holds the distribution's full name text (the host name
// when that text is empty) for key-only and full requests alike, so a path
// from enumInstanceNames finds the instance again.
#include "HardwareProvider.h"
#include "base/Format.h"
#include "hardware/PublicHardware.h"
#include "software/BootTime.h"
#include "software/LocaleInformation.h"
#include "software/OSDetails.h"
#include "software/TOVIK_SystemInformation.h"
#include "tovikcommon/LanguageUtils.h"
#include "wbem/CIMDateTime.h"
#include "wbem/ProviderRegistration.h"

namespace TOVIKNS2
{
namespace
{
// The libraries answer the default DateTime (the epoch) for a date they do
// not know; that becomes null, not 1 January 1970.
wbem::CIMDateTime cimDate(const base::DateTime& t)
{
    // A time that is exactly the epoch cannot be told apart from the default and is therefore also
    // treated as unknown.
    return t.isNotADateTime() || t == base::DateTime() ? wbem::CIMDateTime() : wbem::CIMDateTime(t);
}

// Gives the share in use from free and total amounts of the same unit: 2 free of 8 gives (1 -
// 0.25) * 100 = 75. A total of 0, as on a machine without swap, gives 0 and avoids the division.
// free should not exceed total, or the result falls below zero.
base::Real32 usedPercent(base::UInt64 free, base::UInt64 total)
{
    return total == 0 ? 0.0F : base::Real32((1.0 - double(free) / double(total)) * 100.0);
}

// The locale step: "Locale" (hexadecimal language code), "CountryCode" and
// "OSLanguage", each null when unknown.
void setLocale(wbem::CIMInstance& i)
{
    // The texts start empty and the code starts at 0, which the setIfNotEmpty calls at the end
    // take as unknown, so a failed lookup needs no branch of its own.
    base::String country, language, lang, countryCode, locale;
    base::UInt32 languageCode = 0;
    if (get_locale_information(country, language, lang))
    {
        base::UInt32 code = 0;
        base::String unused;
        // The numeric country code is turned into text for the property. The third argument
        // receives a value that is not needed here.
        if (!country.empty() && LanguageUtils::getCountryCode(country, code, unused))
            countryCode = base::Format("%1", code);
        // Independent of the country lookup above: the language can be resolved even if no country
        // code was found.
        if (!language.empty() && LanguageUtils::getLanguageCode(country, language, languageCode))
        {
            char hex[16];
            // Pads to at least four hexadecimal digits, so 1033 becomes "0409". A 32-bit value
            // needs at most eight digits, which fits the buffer.
            std::snprintf(hex, sizeof hex, "%04x", languageCode);
            locale = hex;
        }
    }
    setIfNotEmpty(i, "Locale", locale);
    setIfNotEmpty(i, "CountryCode", countryCode);
    // The last argument names the value that counts as empty, here 0.
    setIfNotEmpty(i, "OSLanguage", languageCode, base::UInt32(0));
}

// collect works in two stages: it first reads the distribution details, because the Name key is
// built from them, and sets the four keys; only a full request goes on to memory, boot, locale and
// load figures.
class OrvaneOperatingSystem : public HardwareProvider
{
public:
    OrvaneOperatingSystem()
        : HardwareProvider("TOVIK_OperatingSystem", "tovik.prov.OperatingSystem",
                           {TovikConstants::PROP_CreationClassName, "CSCreationClassName", "CSName",
                            TovikConstants::PROP_Name})
    {
    }

private:
    void collect(Enumeration& e) const override
    {
        OSDetails d;
        (void)getOSDetails(d);
        // The acronym carries its own leading space and brackets, so an empty one leaves no trace
        // in the texts it is joined to: "Exemplar Linux" and "EL" give "Exemplar Linux (EL)".
        const base::String acronym = d.acronym.empty() ? base::String() : " (" + d.acronym + ")";
        base::String fullName = base::String(d.distributionName + acronym).trim();
        wbem::CIMInstance i = e.instance();
        setProperty(i, TovikConstants::PROP_CreationClassName, e.cimClass().getName());
        setProperty(i, "CSCreationClassName",
                    base::String(TovikConstants::CLASS_TOVIK_ComputerSystem));
        setProperty(i, "CSName", e.host());
        // Falls back to the host name so that this key is not left empty when no distribution name
        // could be read.
        setProperty(i, TovikConstants::PROP_Name, fullName.empty() ? e.host() : fullName);
        if (e.all())
        {
            // Start at zero because a failed read is only logged: the instance still goes out with
            // these figures, and usedPercent turns a zero total into 0 percent.
            base::UInt64 totalPhys = 0, freePhys = 0, totalSwap = 0, freeSwap = 0;
            if (!get_memory_information(totalPhys, freePhys, totalSwap, freeSwap))
                BASE_LOG_DEBUG(e.log(),
                               "OperatingSystem: Memory sizes are zero, because memory "
                               "information is not available.");
            setProperty(i, "OSType", getOSType());
            setProperty(i, "TotalVisibleMemorySize", totalPhys);
            setProperty(i, "FreePhysicalMemory", freePhys);
            setProperty(i, "TotalSwapSpaceSize", totalSwap);
            // Virtual memory is counted as physical memory plus swap, here and in the total and
            // percentage below.
            setProperty(i, "FreeVirtualMemory", freePhys + freeSwap);
            setProperty(i, "TotalVirtualMemorySize", totalPhys + totalSwap);
            setProperty(i, "PhysicalMemoryUsedPercentage", usedPercent(freePhys, totalPhys));
            // The sums are formed first, so the result is weighted by size: 2 of 8 free in memory
            // and 4 of 4 free in swap give 6 of 12 free, or 50 percent, not the mean of 75 and 0.
            setProperty(i, "VirtualMemoryUsedPercentage",
                        usedPercent(freePhys + freeSwap, totalPhys + totalSwap));
            setProperty(i, "SwapSpaceUsedPercentage", usedPercent(freeSwap, totalSwap));
            setIfNotEmpty(i, "LastBootUpTime", cimDate(get_last_boot_time()));
            setIfNotEmpty(i, "BootDevice", get_boot_device());
            setIfNotEmpty(i, "BuildNumber", d.kernelBuild);
            // Dropped when the distribution name already begins with it, so that Description does
            // not name the vendor twice. Manufacturer still gets the full vendor text.
            const base::String vendor =
                d.distributionName.startsWith(d.osVendor) ? base::String() : d.osVendor;
            setProperty(i, "PlatformID", getPlatformID());
            // The first two placeholders touch because the acronym brings its own space, giving
            // for example "Exemplar Linux (EL) 9 (x86_64)".
            setIfNotEmpty(i, "Caption",
                          base::String(base::Format("%1%2 %3 (%4)", d.distributionName, acronym,
                                                    d.distributionVersion, d.architecture))
                              .trim());
            // An empty vendor leaves a space at the front, which trim removes.
            setIfNotEmpty(i, "Description",
                          base::String(base::Format("%1 %2 %3 (%4)", vendor, d.distributionName,
                                                    d.distributionVersion, d.architecture))
                              .trim());
            setIfNotEmpty(i, "Manufacturer", d.osVendor);
            setIfNotEmpty(i, "InstallDate", cimDate(get_os_install_date()));
            setLocale(i);
            setProperty(i, "SystemDirectory", base::String("/"));
            setIfNotEmpty(i, "Version", d.distributionVersion);
            setIfNotEmpty(i, "CSDVersion", d.updateRevision);
            setIfNotEmpty(i, "OSArchitecture", d.architecture);
            setProperty(i, "WindowsDirectory", wbem::CIMValue(wbem::CIMNULL));
            double load[3] = {0, 0, 0};
            // n is taken as the number of averages filled in. Properties beyond it stay unset
            // instead of showing the initial zeros, and a result of zero or less sets none.
            const int n = get_load_average(load, 3);
            const char* names[3] = {"LoadAverage1", "LoadAverage5", "LoadAverage15"};
            // The second bound keeps the index inside both three-element arrays whatever n is.
            for (int k = 0; k < n && k < 3; ++k) setProperty(i, names[k], base::Real32(load[k]));
        }
        // Outside the block above, so a key-only request also gets the instance with its four
        // keys.
        e.emit(i, "the operating system details");
    }
};
}  // namespace
}  // namespace TOVIKNS2

WBEM_PROVIDER_FACTORY(TOVIKNS2::OrvaneOperatingSystem, tovik_operating_system)
