// TOVIK_ComputerSystem.cpp - libtovik_computer_system: the one
// TOVIK_ComputerSystem instance, the computer itself, keyed by its host
// name.
#include <ctime>

#include "HardwareProvider.h"
#include "base/Clock.h"
#include "hardware/PublicHardware.h"
#include "software/ConsoleUser.h"
#include "software/TOVIK_SystemInformation.h"
#include "software/Workgroup.h"
#include "wbem/ProviderRegistration.h"

namespace TOVIKNS2
{
namespace
{
// The offset of local time from UTC now, in minutes (east positive); 0 when
// the time cannot be converted.
base::Int16 timezone_offset()
{
    // The clock is read once and both conversions use that value, so the difference between them
    // is purely the offset and not time passing between two reads.
    const std::time_t now = base::getClock().now().get();
    std::tm utc{};
    std::tm local{};
    if (gmtime_r(&now, &utc) == nullptr || localtime_r(&now, &local) == nullptr) return 0;
    // Clock times alone are wrong when the two dates differ: 23:30 UTC and 01:00 local the next
    // day give -1350 here, and the day correction of 1440 brings that to 90.
    int offset = (local.tm_hour - utc.tm_hour) * 60 + (local.tm_min - utc.tm_min);
    const int days = local.tm_yday - utc.tm_yday;
    // A gap of more than one day in tm_yday means the two dates lie on either side of New Year.
    // With UTC on December 31 (364) and local time on January 1 (0), days is -364 although local
    // time is a day ahead, so 1440 is added; the opposite case subtracts it.
    offset += days < -1 ? 1440 : days > 1 ? -1440 : days * 1440;
    return base::Int16(offset);
}

class TOVIK_ComputerSystem : public HardwareProvider
{
public:
    TOVIK_ComputerSystem()
        : HardwareProvider(TovikConstants::CLASS_TOVIK_ComputerSystem,
                           "tovik.hardware.ComputerSystem",
                           {TovikConstants::PROP_Name, TovikConstants::PROP_CreationClassName})
    {
    }

private:
    // Builds its single instance without Enumeration::each, so no per-record guard applies: an
    // exception from any lookup here reaches doSimpleEnumInstances and fails the request instead
    // of skipping a record.
    void collect(Enumeration& e) const override
    {
        wbem::CIMInstance i = e.instance();
        setProperty(i, TovikConstants::PROP_Name, e.host());
        setProperty(i, TovikConstants::PROP_CreationClassName, e.cimClass().getName());
        // The system, domain and user lookups are needed only for a full request; a key-only one
        // gets by with the host name and the class name.
        if (e.all())
        {
            const computer_system_information cs = get_system_information();
            const base::String domain = get_windows_domain_or_workgroup();
            const base::String arch = get_sms_arch_text();
            const base::UInt32 processors = get_number_of_processors();
            // Nobody logged in: UserName null, not the text "unknown".
            const base::String user = get_console_user(E_CONSOLE_USER_OR_EMPTY);
            // No name at all and the two names listed count as a workgroup, which gives DomainRole
            // 0 below; any other name gives 1. The comparison is exact, so "workgroup" in lower
            // case would give 1.
            const bool workgroup = domain.empty() || domain == "MYGROUP" || domain == "WORKGROUP";
            setProperty(i, "CurrentTimeZone", timezone_offset());
            setProperty(i, "Description", cs.description);
            setIfNotEmpty(i, "Domain", domain);
            setProperty(i, "DomainRole", base::UInt16(workgroup ? 0 : 1));
            setIfNotEmpty(i, "Manufacturer", cs.manufacturer);
            setIfNotEmpty(i, "Model", cs.model);
            setProperty(i, "NumberOfProcessors", processors);
            setIfNotEmpty(i, "SerialNumber", cs.serial_number);
            setIfNotEmpty(i, "Roles", base::StringArray());
            setProperty(i, "Status", base::String("OK"));
            setProperty(i, "SystemType", arch);
            setIfNotEmpty(i, "UserName", user);
        }
        e.emit(i, "the system facts");
    }
};
}  // namespace
}  // namespace TOVIKNS2

WBEM_PROVIDER_FACTORY(TOVIKNS2::TOVIK_ComputerSystem, tovik_computer_system)
