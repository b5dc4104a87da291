// OSDetails.h - the description of the running operating system.
//
//   TOVIKNS2::OSDetails d;
//   if (TOVIKNS2::getOSDetails(d)) { ... d.distributionName, d.distributionVersion ... }
//
// getOSDetails starts from the system facts of getSystemInfo (uname with its
// per-system corrections), normalises the names and the architecture, and
// recognises the product: Mac OS X, Solaris, AIX ("/usr/bin/oslevel -r" for
// the maintenance level), HP-UX, and on Linux the distribution, tried in this
// order: VMware ESX (rpm packages "VMware-esx", else "vmware-release", asked
// in one rpm run), Red Hat Enterprise ("/etc/redhat-release"), CentOS (the
// same file), SUSE and Novell ("/etc/SuSE-release", "/etc/novell-release"
// with their rpm release packages), Ubuntu ("/etc/lsb-release"), and the
// distributions that only os-release names ("/etc/os-release", else
// "/usr/lib/os-release": NAME, else PRETTY_NAME, else ID as the name,
// VERSION_ID as the version, no vendor; Debian, Fedora, Arch, Alpine...).
// The first that recognises its distribution wins. Files are read and rpm
// is run unprivileged (60 seconds, the minimal environment), all through the
// root seam. What the probes found for one set of system facts under one
// root is kept for the queries of a pass (PassCache.h; clearPassCaches
// forgets it).
//
// Result: true once the facts were read and the clean-up succeeded; on Linux
// false when no distribution was recognised (the record then holds the
// generic values: names "Linux", kernel fields, empty version). False with
// every field at its default when uname fails. A probe that fails after it
// wrote a field leaves it ("Red Hat" as vendor of an unrecognised
// "/etc/redhat-release"); a later probe overwrites what it sets.
//
// Logging: category "tovik.common", prefix "getOSDetails: ".
// Errors: bool; nothing of its own is thrown. Thread-safety: any thread; the
// kept details are guarded.
#pragma once

#include "base/String.h"
#include "software/Export.h"

namespace TOVIKNS2
{
struct SOFTWARE_API OSDetails
{
    // osType, architecture, osVendor, distributionName and
    // distributionVersion "UNKNOWN"; the other five empty.
    OSDetails();

    base::String osType;               // "linux", "sunos", "aix", "hpux", "macos", ...
    base::String prettyOSType;         // "Linux", "Solaris", ..., "Unknown(<name>)"
    base::String architecture;         // "x86", "x86-64", "SPARC", ..., "Unknown(<machine>)"
    base::String osVendor;             // "Red Hat", "Novell", "Apple", ...; empty for Ubuntu
    base::String distributionName;     // product name; the display name when none is known
    base::String distributionVersion;  // distribution or OS version
    base::String updateRevision;       // "Update n", "Patchlevel n", "Maintenance Level n"
    base::String kernelVersion;        // kernel release (Linux) or Darwin version
    base::String acronym;              // short product code (SUSE family)
    base::String kernelBuild;          // the kernel's version text (Linux)
};

// getOSDetails: resets details and fills it as described above.
[[nodiscard]] SOFTWARE_API bool getOSDetails(OSDetails& details);
}  // namespace TOVIKNS2
