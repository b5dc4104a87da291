// OrvaneCommonLinux.h - the Linux back-ends of the system information
// functions (namespace TOVIKNS2::Platform).
//
// The public functions (TOVIK_ProcessInfo.h, TOVIK_SystemInformation.h)
// forward here; callers use those. Each back-end reads the machine through
// the common library's file and command functions, so every fixed path and
// program ("/proc", "/var/run/utmp", "/bin/dnsdomainname")
// goes through the one root seam and tests run them on fixture trees.
//
// Logging: category "tovik.common". Errors: as the public function of each.
// Thread-safety: no shared state.
#pragma once

#include "base/Array.h"
#include "base/DateTime.h"
#include "base/String.h"
#include "software/ConsoleUser.h"
#include "software/Export.h"
#include "software/TOVIK_ProcessInfo.h"

namespace TOVIKNS2
{
namespace Platform
{
// The processes of "/proc" (Proc::readProcessTable) with the kernel's state
// letters R, S, I (idle, as sleeping), D, T and Z.
SOFTWARE_API base::Array<ProcessInformation> getProcesses(PSExtractionCost cost);
SOFTWARE_API ProcessInformation getInfoForProcess(int pid, PSExtractionCost cost);
SOFTWARE_API base::Array<ProcessInformation> getInfoForProcesses(const base::Array<int>& pids,
                                                                 PSExtractionCost cost);

// The build date of the running kernel (its uname version text); the default
// DateTime when the text holds no date.
SOFTWARE_API base::DateTime get_os_install_date();

// parse_locale_output with the same outputs.
[[nodiscard]] SOFTWARE_API bool get_locale_information(base::String& country,
                                                       base::String& language,
                                                       base::String& locale);

// get_console_user_from_utmp over "/var/run/utmp", read through
// TOVIKNS2::boundedCall under "/var/run": throws base::FileSystemException
// naming it when it does not answer.
SOFTWARE_API base::String get_console_user(ConsoleLoginTypes type);

// The Samba workgroup, else the first line of "/bin/dnsdomainname", else empty.
SOFTWARE_API base::String get_windows_domain_or_workgroup();
}  // namespace Platform
}  // namespace TOVIKNS2
