/*
 * Turns raw system facts into display names, lower-case keys and version texts, with special rules
 * for each system. getManipulator picks the object for an OS name, and its cleanupDetails rewrites
 * the record in place: the generic step first, then the system's own changes on top. A record
 * should pass through only once, because the raw values are overwritten: an architecture already
 * turned into "x86" would come out of a second pass as "Unknown(x86)".
 */
#include "software/detail/OSDetailsManipulator.h"

#include "base/Format.h"
#include "base/Logger.h"
#include "base/Secure.h"
#include "text/OrvaneTextOperations.h"
#include "text/RegularExpression.h"
#include "tovikcommon/Execute.h"

namespace TOVIKNS2
{
namespace detail
{
// A const at namespace scope is normally private to its source file. The extern declarations in
// the included header are what make these three visible to the other clean-ups.
const char* const UNKNOWN = "UNKNOWN";
// Matches "5" as well as "5.3.1", but leaves out a dot with no digit after it.
const char* const DOTTED_NUMBERS = "[0-9]+(\\.[0-9]+)*";
const char* const COMPONENT_NAME = "tovik.common";

namespace
{
// Accepts "macos" and "mac os". It is not anchored, so "mac os x" matches too; "darwin" does not.
const char* const MAC_PATTERN = "mac(([ ])|())os";

struct ArchRow
{
    const char* machine;
    const char* result;
};

// Compared as whole words without regard to case, so "AMD64" gives "x86-64". A machine name needs
// its own row here to be known.
const ArchRow ARCHITECTURES[] = {
    {"i386", "x86"},     {"i486", "x86"},        {"i586", "x86"},
    {"i686", "x86"},     {"i86pc", "x86"},       {"x86_64", "x86-64"},
    {"amd64", "x86-64"}, {"ia64", "Itanium"},    {"sun4u", "SPARC"},
    {"sun4v", "SPARC"},  {"powerpc", "PowerPC"}, {"power macintosh", "PowerPC"},
    {"power", "POWER"},  {"parisc", "PA-RISC"},  {"PA-RISC2.0", "PA-RISC 2.0"}};

bool isMacName(const base::String& name)
{
    return RegularExpression(base::String(MAC_PATTERN), RegularExpression::E_CASE_INSENSITIVE)
        .matches(name);
}
}  // namespace

// The display name. HP-UX and Mac names keep the caller's spelling, while a system not listed
// stays visible inside the text: "FreeBSD" gives "Unknown(FreeBSD)".
base::String cleanupOS(const base::String& name)
{
    if (name.equalsIgnoreCase("linux")) return "Linux";
    if (name.equalsIgnoreCase("sunos")) return "Solaris";
    if (name.equalsIgnoreCase("aix")) return "AIX";
    if (name.equalsIgnoreCase("HP-UX")) return name;
    if (name.equalsIgnoreCase("darwin")) return "Darwin";
    if (isMacName(name)) return name;
    return base::Format("Unknown(%1)", name);
}

// The key form, which has no "Unknown" case: "Mac OS X" gives "macos", "HP-UX" gives "hpux" and
// "FreeBSD" gives "freebsd". SunOS stays "sunos" here, although its display name is "Solaris".
base::String standardOSName(const base::String& name)
{
    if (isMacName(name)) return "macos";
    base::String lower = name;
    lower.toLowerCase();
    return lower == "hp-ux" ? base::String("hpux") : lower;
}

base::String cleanupArch(const base::String& machine)
{
    for (const ArchRow& row : ARCHITECTURES)
    {
        if (machine.equalsIgnoreCase(row.machine))
        {
            return row.result;
        }
    }
    return base::Format("Unknown(%1)", machine);
}

OSDetailsManipulator::~OSDetailsManipulator() = default;

bool OSDetailsManipulator::cleanupDetails(OSDetails& details)
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "getOSDetails: generic cleanupDetails() called.");
    // The display name must be taken before osType is replaced by its key: cleanupOS knows "HP-UX"
    // but would answer "Unknown(hpux)" for the key.
    details.prettyOSType = cleanupOS(details.osType);
    details.distributionName = details.prettyOSType;
    details.osType = standardOSName(details.osType);
    details.architecture = cleanupArch(details.architecture);
    BASE_LOG_DEBUG(logger, "getOSDetails: generic cleanupDetails() done.");
    return true;
}

OSDetailsManipulatorRef OSDetailsManipulator::getManipulator(const base::String& osName)
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "getOSDetails: getManipulator() called.");
    base::String lower = osName;
    lower.toLowerCase();
    BASE_LOG_DEBUG(logger, base::Format("getOSDetails: lowerOS=%1", lower));
    if (lower == "linux") return OSDetailsManipulatorRef(new LinuxDetailsManipulator);
    if (lower == "aix") return OSDetailsManipulatorRef(new AIXDetailsManipulator);
    if (lower == "hp-ux" || lower == "hpux")
        return OSDetailsManipulatorRef(new HPUXDetailsManipulator);
    if (lower == "sunos") return OSDetailsManipulatorRef(new SunOSDetailsManipulator);
    // The pattern is in lower case and so is the name by now, so no case option is needed. Names
    // that match nothing get the generic clean-up.
    if (RegularExpression(base::String(MAC_PATTERN)).matches(lower))
        return OSDetailsManipulatorRef(new MacOSDetailsManipulator);
    return OSDetailsManipulatorRef(new OSDetailsManipulator);
}

bool MacOSDetailsManipulator::cleanupDetails(OSDetails& details)
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "getOSDetails: MacOSDetailsManipulator::cleanupDetails() called");
    OSDetailsManipulator::cleanupDetails(details);
    details.osVendor = "Apple";
    details.osType = "macos";
    details.prettyOSType = "Mac OS X";
    details.updateRevision = base::String();
    // Both numbers come from this one text, so it is copied before distributionVersion is
    // overwritten. "10.4.11 Darwin Version 8.11.1" gives version "10.4.11" and kernel "8.11.1".
    // The "^" keeps the kernel number from being taken as the system version when the text does
    // not start with a number.
    const base::String version = details.distributionVersion;
    const RegularExpression dotted{base::String(DOTTED_NUMBERS)};
    details.distributionVersion =
        RegularExpression(base::String("^") + DOTTED_NUMBERS).matching_substring(version);
    // Empty when the marker is absent: nothing follows it.
    details.kernelVersion = dotted.matching_substring(substringAfter(version, "Darwin Version"));
    BASE_LOG_DEBUG(logger, "getOSDetails: MacOSDetailsManipulator::cleanupDetails() done");
    return true;
}

bool SunOSDetailsManipulator::cleanupDetails(OSDetails& details)
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "getOSDetails: SunOSDetailsManipulator::cleanupDetails() called");
    OSDetailsManipulator::cleanupDetails(details);
    details.osVendor = "Sun";
    details.updateRevision = base::String();
    // Solaris is known by the part after "5.": "5.10" gives "10". Other versions stay as they are.
    if (details.distributionVersion.startsWith("5."))
    {
        details.distributionVersion = details.distributionVersion.substring(2);
    }
    BASE_LOG_DEBUG(logger, "getOSDetails: SunOSDetailsManipulator::cleanupDetails() done");
    return true;
}

bool AIXDetailsManipulator::cleanupDetails(OSDetails& details)
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "getOSDetails: AIXDetailsManipulator::cleanupDetails() called");
    OSDetailsManipulator::cleanupDetails(details);
    details.osVendor = "IBM";
    base::String output;
    // When the command fails, updateRevision keeps its earlier value and the clean-up still
    // returns true.
    if (executeUnprivilegedB("/usr/bin/oslevel -r", output, "AIX details: ", "", nullptr, 60,
                             base::Secure::minimalEnvironment()))
    {
        BASE_LOG_DEBUG(logger,
                       base::Format("getOSDetails: The os level is reported as %1", output));
        // The level follows the dash, and one leading zero is dropped: "5300-04" gives "4", while
        // "5300-10" keeps "10".
        base::String level = substringAfter(output, '-');
        level.trim();
        if (level.startsWith('0'))
        {
            level = level.substring(1);
        }
        details.updateRevision = base::String("Maintenance Level ") + level;
    }
    BASE_LOG_DEBUG(logger, "getOSDetails: AIXDetailsManipulator::cleanupDetails() done");
    return true;
}

bool HPUXDetailsManipulator::cleanupDetails(OSDetails& details)
{
    static const char* const RELEASES[][2] = {{"B.11.11", "11i v1"},
                                              {"B.11.20", "11i v1.5"},
                                              {"B.11.22", "11i v1.6"},
                                              {"B.11.23", "11i v2"},
                                              {"B.11.31", "11i v3"}};
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "getOSDetails: HPUXDetailsManipulator::cleanupDetails() called");
    OSDetailsManipulator::cleanupDetails(details);
    details.osVendor = "HP";
    details.updateRevision = base::String();
    for (const auto& row : RELEASES)
    {
        // The whole text must be equal, so a release that is not in the table keeps its raw form,
        // such as "B.11.00".
        if (details.distributionVersion == row[0])
        {
            details.distributionVersion = row[1];
            break;
        }
    }
    BASE_LOG_DEBUG(logger, "getOSDetails: HPUXDetailsManipulator::cleanupDetails() done");
    return true;
}
}  // namespace detail
}  // namespace TOVIKNS2
