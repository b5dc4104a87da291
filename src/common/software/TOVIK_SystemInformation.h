// TOVIK_SystemInformation.h - host facts of the running system.
//
//   String os, release, version, arch;
//   if (TOVIKNS2::getSystemInfo(os, release, version, arch)) { ... }
//   TOVIKNS2::get_sms_arch_text();     // "X86-based PC (64-Bit)"
//   TOVIKNS2::getOSType();             // 36 on Linux
//   TOVIKNS2::getPlatformID();         // linux x86-64 "" (Ubuntu Version 22.04 Kernel 5.15.0)
//
// The uname facts come through the uname seam (TOVIK_MockUname.h), so a test
// can present any system. getSystemInfo corrects them per system name: AIX
// (arch "POWER", version "<version>.<release>", release empty), HP-UX (arch
// "parisc" unless "ia64", release and version exchanged), Darwin (the product
// name, version and build of "/usr/bin/sw_vers" when it names a product),
// SunOS (release and version exchanged; "x86_64" on an i86pc whose
// "/usr/bin/isainfo -b" runs and prints a width beginning with "64").
// Nothing is cached: every call reads uname again and runs its commands again
// (each limited to 60 seconds, run unprivileged with the minimal environment).
//
// This header also brings the boot time and locale (BootTime.h,
// LocaleInformation.h), the console user (ConsoleUser.h) and the workgroup
// (Workgroup.h) functions.
//
// Logging: category "tovik.common.system". Errors: no function throws on a
// missing fact; each states its fallback ("Unknown", 0, false, the default
// DateTime). Thread-safety: no state; any thread may call.
#pragma once

#include "base/DateTime.h"
#include "base/String.h"
#include "base/Types.h"
#include "software/Export.h"

namespace TOVIKNS2
{
// getSystemInfo: true with system name, release, version and machine
// corrected as above; false, outputs untouched, when uname fails.
[[nodiscard]] SOFTWARE_API bool getSystemInfo(base::String& os, base::String& release,
                                              base::String& version, base::String& arch);

// get_sms_arch_text: the architecture text the site expects for the machine
// ("X86-based PC", "Itanium Server", ...); "Unknown" when the machine is not
// known or the facts cannot be read.
SOFTWARE_API base::String get_sms_arch_text();

// getOSType: the DMTF OSType code of the name (case ignored), 0 when unknown;
// without a name, the code of the current system name.
SOFTWARE_API base::UInt16 getOSType(const base::String& name);
SOFTWARE_API base::UInt16 getOSType();

// get_load_average: up to count (at most 3) load samples into samples; the
// number stored, 0 when none could be read.
SOFTWARE_API int get_load_average(double* samples, int count);

// get_os_install_date: the build date of the running kernel; the default
// DateTime when it is not known.
SOFTWARE_API base::DateTime get_os_install_date();

// getPlatformID: "<osType> <architecture> \"<vendor>\" (<distribution> Version
// <version>[ <update>][ Kernel <kernel>])" from getOSDetails.
SOFTWARE_API base::String getPlatformID();
}  // namespace TOVIKNS2

#include "software/BootTime.h"
#include "software/ConsoleUser.h"
#include "software/LocaleInformation.h"
#include "software/Workgroup.h"
