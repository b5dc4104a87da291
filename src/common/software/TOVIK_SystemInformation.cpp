/*
 * Describes the host: name, release, version and machine type of the operating system, and the
 * codes and texts looked up from them. getSystemInfo starts from callUname and rewrites the values
 * for systems whose uname fields need it; get_sms_arch_text and getOSType() then search fixed
 * tables for its answers, so the names it writes have to match table rows. It keeps no result
 * between calls, and on Darwin and on x86 SunOS each call starts external commands. getPlatformID
 * goes another way and formats what getOSDetails fills in.
 */
#include "software/TOVIK_SystemInformation.h"

#include <cstdlib>

#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"
#include "base/Secure.h"
#include "software/OSDetails.h"
#include "software/OrvaneCommonLinux.h"
#include "software/TOVIK_MockUname.h"
#include "software/detail/CommandRan.h"
#include "text/OrvaneTextOperations.h"
#include "tovikcommon/Execute.h"
#include "tovikcommon/Grep.h"
#include "tovikcommon/HostInfo.h"

namespace TOVIKNS2
{
namespace
{
base::LazyGlobal<base::String, const char*> COMPONENT_NAME =
    BASE_LAZY_GLOBAL_INIT("tovik.common.system");

struct OSTypeRow
{
    base::UInt16 code;
    const char* name;
};

// Several names may share one code, as the three rows with code 2 do, so a code is not a row
// index. The search ends at the row with the null name, which must stay last. Code 0 is both
// "Unknown" and the answer for a name that is not listed.
const OSTypeRow mappings[] = {{0, "Unknown"},
                              {1, "Other"},
                              {2, "MACOS"},
                              {2, "Mac OS X"},
                              {2, "Mac OS X Server"},
                              {3, "ATTUNIX"},
                              {4, "DGUX"},
                              {5, "DECNT"},
                              {6, "Digital Unix"},
                              {7, "OpenVMS"},
                              {8, "HPUX"},
                              {8, "HP-UX"},
                              {9, "AIX"},
                              {10, "MVS"},
                              {11, "OS400"},
                              {12, "OS/2"},
                              {13, "JavaVM"},
                              {14, "MSDOS"},
                              {15, "WIN3x"},
                              {16, "WIN95"},
                              {17, "WIN98"},
                              {18, "WINNT"},
                              {19, "WINCE"},
                              {20, "NCR3000"},
                              {21, "NetWare"},
                              {22, "OSF"},
                              {23, "DC/OS"},
                              {24, "Reliant UNIX"},
                              {25, "SCO UnixWare"},
                              {26, "SCO OpenServer"},
                              {27, "Sequent"},
                              {28, "IRIX"},
                              {29, "Solaris"},
                              {30, "SunOS"},
                              {31, "U6000"},
                              {32, "ASERIES"},
                              {33, "TandemNSK"},
                              {34, "TandemNT"},
                              {35, "BS2000"},
                              {36, "LINUX"},
                              {36, "GNU/LINUX"},
                              {37, "Lynx"},
                              {38, "XENIX"},
                              {39, "VM/ESA"},
                              {40, "Interactive UNIX"},
                              {41, "BSDUNIX"},
                              {42, "FreeBSD"},
                              {43, "NetBSD"},
                              {44, "GNU Hurd"},
                              {45, "OS9"},
                              {46, "MACH Kernel"},
                              {47, "Inferno"},
                              {48, "QNX"},
                              {49, "EPOC"},
                              {50, "IxWorks"},
                              {51, "VxWorks"},
                              {52, "MiNT"},
                              {53, "BeOS"},
                              {54, "HP MPE"},
                              {55, "NextStep"},
                              {56, "PalmPilot"},
                              {57, "Rhapsody"},
                              {58, "Windows 2000"},
                              {59, "Dedicated"},
                              {61, "VSE"},
                              {62, "TPF"},
                              {0, nullptr}};

struct ArchRow
{
    const char* machine;
    const char* text;
};

// Compared without regard to case. "parisc" and "POWER" are also the values that getSystemInfo
// sets itself on HP-UX and AIX; changing a spelling in one place only would turn the answer into
// "Unknown".
const ArchRow ARCH_TEXTS[] = {{"i386", "X86-based PC"},
                              {"i486", "X86-based PC"},
                              {"i586", "X86-based PC"},
                              {"i686", "X86-based PC"},
                              {"i86pc", "X86-based PC"},
                              {"x86_64", "X86-based PC (64-Bit)"},
                              {"ia64", "Itanium Server"},
                              {"sun4u", "Sun SPARC"},
                              {"sun4v", "Sun SPARC"},
                              {"powerpc", "Power PC"},
                              {"power macintosh", "Power Macintosh"},
                              {"parisc", "PA-RISC"},
                              {"PA-RISC2.0", "PA-RISC 2.0"},
                              {"POWER", "IBM Power Series"}};

// All output lines of a command, joined by new lines; empty when it fails.
base::String commandOutput(const char* commandText)
{
    return untokenize(command_grep_unpriv("^.*$", commandText, 10, "", 0, 5), "\n");
}
}  // namespace

// Works on local strings and assigns the four results at the very end, so on false the caller's
// strings are unchanged. A system without a branch below, such as Linux, gets the uname values as
// they are.
bool getSystemInfo(base::String& os, base::String& release, base::String& version,
                   base::String& arch)
{
    base::String sysname, rel, ver, machine;
    if (!callUname(sysname, rel, ver, machine))
    {
        return false;
    }
    // sysname keeps the uname name for the comparisons and the version texts; only the Darwin
    // branch reports a different name.
    base::String newOS = sysname;
    if (sysname == "AIX")
    {
        // AIX splits its version over two uname fields: version 7 and release 2 give "7.2", which
        // leaves nothing for the release. The machine field there is an id of the single machine
        // and not an architecture, so a fixed word replaces it.
        machine = "POWER";
        ver = base::Format("%1.%2", ver, rel);
        rel = base::String();
    }
    else if (sysname == "HP-UX")
    {
        // Every HP-UX machine that is not Itanium is PA-RISC, whatever model text uname gives.
        if (machine != "ia64")
        {
            machine = "parisc";
        }
        // uname has the number of the system, such as B.11.31, in its release field; the swap
        // reports it as the version and the other field as the release.
        rel.swap(ver);
    }
    else if (sysname == "Darwin")
    {
        const base::String productName = commandOutput("/usr/bin/sw_vers -productName");
        const base::String productVersion = commandOutput("/usr/bin/sw_vers -productVersion");
        const base::String buildVersion = commandOutput("/usr/bin/sw_vers -buildVersion");
        // Without a product name all uname values stay, including the name "Darwin".
        if (!productName.empty())
        {
            newOS = productName;
            // Must come before rel is overwritten below, as it still needs the kernel release.
            // Product version 10.15.7 and release 19.6.0 give "10.15.7 (Darwin Version 19.6.0)";
            // without a product version the text is "Darwin Version 19.6.0".
            ver = productVersion.empty() ? base::String(base::Format("%1 Version %2", sysname, rel))
                                         : base::String(base::Format("%1 (%2 Version %3)",
                                                                     productVersion, sysname, rel));
            rel = buildVersion;
        }
    }
    else if (sysname == "SunOS")
    {
        // As on HP-UX, the number such as 5.10 is in the release field of uname and is reported as
        // the version.
        rel.swap(ver);
        // uname says i86pc for both 32-bit and 64-bit x86 kernels, so isainfo is asked for the
        // width in bits. If it cannot be run or prints something other than 64, the machine stays
        // i86pc, which the table lists as a plain "X86-based PC".
        if (machine.equalsIgnoreCase("i86pc"))
        {
            base::String width;
            base::Process::Status status;
            const bool exitedZero = executeUnprivileged(
                base::String("/usr/bin/isainfo -b").tokenize(" \t\n\r\v"), width, "Get bus width",
                "", &status, 60, base::Secure::minimalEnvironment());
            if (detail::commandRan(exitedZero, status) && width.startsWith("64"))
            {
                machine = "x86_64";
            }
        }
    }
    os = newOS;
    release = rel;
    version = ver;
    arch = machine;
    return true;
}

// Returns "Unknown" both when the system information is unavailable and when no row fits; only the
// debug log tells the two apart.
base::String get_sms_arch_text()
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "ComputerSystem: get_sms_arch_text() called");
    base::String os, release, version, arch;
    if (!getSystemInfo(os, release, version, arch))
    {
        BASE_LOG_DEBUG(logger, "ComputerSystem:   Unable to get system info");
        return "Unknown";
    }
    BASE_LOG_DEBUG(logger, base::Format("ComputerSystem:   System reported arch=%1", arch));
    for (const ArchRow& row : ARCH_TEXTS)
    {
        if (arch.equalsIgnoreCase(row.machine))
        {
            BASE_LOG_DEBUG(logger,
                           base::Format("ComputerSystem:   Found matching SMS arch: %1", row.text));
            return row.text;
        }
    }
    BASE_LOG_DEBUG(logger,
                   base::Format("ComputerSystem:   Unable to find SMS arch for \"%1\"", arch));
    return "Unknown";
}

// The first row that matches without regard to case wins, so "Linux" finds "LINUX" and gives 36,
// and "macOS" finds "MACOS" and gives 2.
base::UInt16 getOSType(const base::String& name)
{
    for (const OSTypeRow* row = mappings; row->name != nullptr; ++row)
    {
        if (name.equalsIgnoreCase(row->name))
        {
            return row->code;
        }
    }
    return 0;
}

base::UInt16 getOSType()
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "OSType: OSType: get_os_type() called");
    base::String os, release, version, arch;
    if (!getSystemInfo(os, release, version, arch))
    {
        BASE_LOG_DEBUG(logger, "OSType: OSType:   system info unavailable");
        // The failed call left os empty. This name has a row with code 0, so the failure takes the
        // same path as a normal lookup.
        os = "Unknown";
    }
    else
    {
        BASE_LOG_DEBUG(logger, base::Format("OSType: OSType:   system info: os name \"%1\", "
                                            "release \"%2\", version \"%3\", arch \"%4\"",
                                            os, release, version, arch));
    }
    const base::UInt16 code = getOSType(os);
    BASE_LOG_DEBUG(logger, base::Format("OSType: OSType: get_os_type() returning %1", code));
    return code;
}

// samples must have room for count values. The result is how many were stored, which can be fewer
// than count since the system offers at most three averages; a failure (-1) becomes 0, so a caller
// can use the result directly as a loop limit.
int get_load_average(double* samples, int count)
{
    const int stored = ::getloadavg(samples, count);
    return stored < 0 ? 0 : stored;
}

base::DateTime get_os_install_date() { return Platform::get_os_install_date(); }

// The result of getOSDetails is dropped, so an id is built in any case from whatever details
// holds. For type Linux, architecture x86_64, vendor V, distribution D, version 9, update 3 and
// kernel 5.1 it is: Linux x86_64 "V" (D Version 9 3 Kernel 5.1).
base::String getPlatformID()
{
    base::Logger logger(COMPONENT_NAME);
    OSDetails details;
    (void)getOSDetails(details);
    const base::String vendor = base::Format("\"%1\"", details.osVendor);
    // Carries its own leading blank, because the format below puts it directly after the version;
    // an empty kernel version then leaves no stray blank before the bracket.
    const base::String kernel =
        details.kernelVersion.empty()
            ? base::String()
            : base::String(base::Format(" Kernel %1", details.kernelVersion));
    base::String version = details.distributionVersion;
    if (!details.updateRevision.empty())
    {
        version += ' ';
        version += details.updateRevision;
    }
    base::String id =
        base::Format("%1 %2 %3 (%4 Version %5%6)", details.osType, details.architecture, vendor,
                     details.distributionName, version, kernel);
    BASE_LOG_DEBUG3(logger, base::Format("Formatted platform ID as: %1", id));
    return id;
}
}  // namespace TOVIKNS2
