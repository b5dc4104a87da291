// TovikConstants.h - name and value constants shared by the providers and
// libraries: CIM class and property names, the default program search path,
// the default poll interval and the names of this library's configuration
// items.
//
//   TOVIKNS2::setProperty(inst, TOVIKNS2::TovikConstants::PROP_Name, host);
//   String rpm = FileUtils::locateExecutable("rpm", TovikConstants::EXECUTABLE_DEFAULT_PATH);
//
// Every constant is a NUL-terminated text with static storage; each property
// constant holds exactly the property name written after "PROP_".
// Thread-safety: constants only.
#pragma once

#include "tovikcommon/Export.h"

namespace TOVIKNS2
{
struct TOVIKCOMMON_API TovikConstants
{
    // CIM classes.
    static constexpr const char* CLASS_TOVIK_ComputerSystem = "TOVIK_ComputerSystem";
    static constexpr const char* CLASS_TOVIK_OperatingSystem = "TOVIK_OperatingSystem";

    // CIM property names.
    static constexpr const char* PROP_CreationClassName = "CreationClassName";
    static constexpr const char* PROP_SystemCreationClassName = "SystemCreationClassName";
    static constexpr const char* PROP_SystemName = "SystemName";
    static constexpr const char* PROP_Name = "Name";
    static constexpr const char* PROP_CSCreationClassName = "CSCreationClassName";
    static constexpr const char* PROP_CSName = "CSName";
    static constexpr const char* PROP_OSCreationClassName = "OSCreationClassName";
    static constexpr const char* PROP_OSName = "OSName";

    // The ":"-separated folders searched for programs by callers that have no
    // search path of their own (FileUtils::locateExecutable).
    static constexpr const char* EXECUTABLE_DEFAULT_PATH =
        "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

    // Default poll interval of the process provider, a decimal number of
    // seconds as text.
    static constexpr const char* DEFAULT_POLL_INTERVAL_SECONDS = "60";

    // This library's configuration file (placed through base::fixedPath()).
    static constexpr const char* TOVIK_CONFIG_FILE = "/etc/opt/brindle/wexcm/tovikcommon.conf";

    // Configuration item names (getTovikConfigItem).
    // The process provider's poll interval in seconds.
    static constexpr const char* TOVIK_OPT_METERING_POLL_INTERVAL = "METERING_POLL_INTERVAL";
    // "1": on a Novell system the hardware library reads hwinfo, not SMBIOS.
    static constexpr const char* TOVIK_OPT_USE_HWINFO_ON_SUSE = "USE_HWINFO_ON_SUSE";
    // The user that unprivileged commands and reads run as when the process
    // is root; "nobody" when the item is not set.
    static constexpr const char* TOVIK_OPT_UNPRIVILEGED_USER = "UNPRIVILEGED_USER";
    static constexpr const char* DEFAULT_UNPRIVILEGED_USER = "nobody";
};
}  // namespace TOVIKNS2
