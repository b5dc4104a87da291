/*
 * Finds out which Linux distribution the machine runs and writes its vendor, name, version and
 * update level into an OSDetails record. cleanupDetails runs the generic clean-up, moves the
 * kernel facts into their own fields, then tries one probe after another until one answers true.
 * The probes read release files or ask rpm, and share small helpers that cut version numbers out
 * of text. A probe that answers false may already have written some fields, so the probes after it
 * assign the vendor again when they succeed. The order of the probes is therefore part of the
 * result.
 */
#include <cctype>

#include "base/FileSystem.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/Process.h"
#include "base/Secure.h"
#include "software/RPMPackageLocator.h"
#include "software/detail/OSDetailsManipulator.h"
#include "software/detail/RootSeam.h"
#include "text/OrvaneTextOperations.h"
#include "text/RegularExpression.h"
#include "tovikcommon/Execute.h"
#include "tovikcommon/FileUtils.h"

namespace TOVIKNS2
{
namespace detail
{
namespace
{
// Splits a command text into its argument words, so no single argument of such a command may
// contain a blank.
const char* const WHITE_SPACE = " \n\r\t\v";

// Gives the whole matched text, not a group of the pattern. The result is empty when nothing
// matches, and the callers take that as "not stated".
base::String firstMatch(
    const char* pattern, const base::String& text,
    RegularExpression::CompilationOptions options = RegularExpression::E_EXTENDED)
{
    return RegularExpression(base::String(pattern), options).matching_substring(text);
}

base::String firstMatch(
    const base::String& pattern, const base::String& text,
    RegularExpression::CompilationOptions options = RegularExpression::E_EXTENDED)
{
    return RegularExpression(pattern, options).matching_substring(text);
}

// Takes the first number anywhere in the text: "CentOS release 5.3 (Final)" gives "5.3", and a
// text without digits gives an empty string.
base::String dottedNumber(const base::String& text) { return firstMatch(DOTTED_NUMBERS, text); }

// The package query: true with the "|"-separated elements of its output.
bool queryPackage(const base::StringArray& argv, const base::String& label,
                  base::StringArray& elements)
{
    // True needs exit status 0. As rpm -q exits with another status for a package that is not
    // installed, false also means "not this package", and the caller can move on to its next
    // candidate.
    return executeUnprivilegedA(argv, elements, label, "|", "", nullptr, 60,
                                base::Secure::minimalEnvironment());
}

// VMware ESX: its release package, "VMware-esx" or else "vmware-release",
// asked in one rpm run (rpm prints one line per package, in the order given:
// the format's, or "package <name> is not installed").
bool getVMWareDetails(OSDetails& details)
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "getOSDetails: getVMWareDetails() called");
    if (!rpmDatabaseExists())
    {
        BASE_LOG_DEBUG(logger, "getOSDetails: no RPM database, so no VMware release package");
        return false;
    }
    // The doubled backslash leaves the two characters "\n" for rpm, which turns them into a line
    // end itself. Without it the answers for two installed packages would run together on one
    // line.
    const base::StringArray argv{
        "/bin/rpm", "-q", "--qf", "%{SUMMARY}|%{VERSION}\\n", "VMware-esx", "vmware-release"};
    base::StringArray lines;
    // The result of the call is dropped on purpose: rpm reports failure as soon as one of the two
    // packages is missing, while the line of the other one is still good. Only the lines decide.
    base::Process::Status status;
    (void)executeUnprivilegedA(argv, lines, "vmware_query:", "\n", "", &status, 60,
                               base::Secure::minimalEnvironment());
    bool found = false;
    for (const base::String& line : lines)
    {
        // The wording has to match rpm's message exactly, because any other non-empty line counts
        // as a package's answer and ends the loop.
        if (line.startsWith("package ") && line.endsWith(" is not installed")) continue;
        if (line.empty()) continue;
        const base::StringArray output = line.tokenize("|", false, true);
        if (output.size() == 2)
        {
            // The two parts are the SUMMARY and VERSION of the query format. They are copied
            // before trimming because output is const and trim changes its string.
            details.osVendor = "VMware";
            details.distributionName = base::String(output[0]).trim();
            details.distributionVersion = base::String(output[1]).trim();
            found = true;
        }
        else
        {
            BASE_LOG_DEBUG(logger, "getOSDetails: Unexpected output from RPM:");
            dump_to_log(output, logger, "getOSDetails: RPM output: ", true);
        }
        // An answer of the wrong shape ends the loop as well; found then stays false and the next
        // probe gets its turn.
        break;  // the first installed package answers
    }
    BASE_LOG_DEBUG(logger, "getOSDetails: getVMWareDetails() done");
    return found;
}

// The Red Hat Enterprise release text into details; false when it names
// neither enterprise nor advanced (osVendor is set all the same).
bool redHatDetailsFromRelease(const base::String& text, OSDetails& details)
{
    base::Logger logger(COMPONENT_NAME);
    details.osVendor = "Red Hat";
    if (!RegularExpression(base::String("(enterprise|advanced)"),
                           RegularExpression::E_CASE_INSENSITIVE)
             .matches(text))
    {
        return false;
    }
    // Matching "release " together with the number keeps other numbers in the text out: "Red Hat
    // Enterprise Linux AS release 4 (Nahant Update 5)" gives "release 4" and then "4".
    details.distributionVersion = dottedNumber(firstMatch(
        base::String("release ") + DOTTED_NUMBERS, text, RegularExpression::E_CASE_INSENSITIVE));
    // The short edition codes (ES, AS, WS, with or without a leading P) are looked for first and
    // in capitals only; the written-out words count only when no code is present. "Client" is
    // reported as "Desktop", so both spellings give one name.
    base::String type = firstMatch("P?[EAW]S", text);
    if (type.empty())
    {
        type = firstMatch("Server|Desktop|Client", text);
        if (type == "Client")
        {
            type = "Desktop";
        }
    }
    BASE_LOG_DEBUG(logger, base::Format("getOSDetails: Detected red hat type: %1", type));
    if (!type.empty())
    {
        details.distributionName = base::Format("Red Hat Enterprise Linux %1", type);
    }
    const base::String update = firstMatch(base::String("update ") + DOTTED_NUMBERS, text,
                                           RegularExpression::E_CASE_INSENSITIVE);
    if (!update.empty())
    {
        const int major = string_to_number_nothrow<int>(details.distributionVersion, 0, 10);
        const base::String minorText = dottedNumber(update);
        const int minor = string_to_number_nothrow<int>(minorText, -1, 10);
        // Up to 3 Update 8 and 4 Update 4 the update stays a separate text; later ones become part
        // of the version. So "4" with "Update 4" keeps version "4" and revision "Update 4", while
        // "4" with "Update 5" becomes version "4.5" and leaves updateRevision alone.
        if (major <= 2 || (major == 3 && minor <= 8) || (major == 4 && minor <= 4))
        {
            details.updateRevision = base::String("Update ") + minorText;
        }
        else
        {
            details.distributionVersion += '.';
            details.distributionVersion += minorText;
        }
    }
    return true;
}

// A readable file is not enough: its text must also name the enterprise or advanced product.
// CentOS and Fedora keep their own text in the same file, and they fall through to the later
// probes.
bool getRedHatDetails(OSDetails& details)
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "getOSDetails: getRedHatDetails() called");
    base::String text;
    const bool found = FileUtils::readContentsUnprivileged("/etc/redhat-release", text) &&
                       redHatDetailsFromRelease(text, details);
    BASE_LOG_DEBUG(logger, "getOSDetails: getRedHatDetails() done");
    return found;
}

bool getCentOSDetails(OSDetails& details)
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "getOSDetails: getCentOSDetails() called");
    base::String text;
    if (!FileUtils::readContentsUnprivileged("/etc/redhat-release", text))
    {
        BASE_LOG_DEBUG3(logger,
                        "getOSDetails: getCentOSDetails() could not read /etc/redhat-release");
        return false;
    }
    if (!RegularExpression(base::String("CentOS"), RegularExpression::E_CASE_INSENSITIVE)
             .matches(text))
    {
        BASE_LOG_DEBUG3(logger,
                        "getOSDetails: getCentOSDetails() did not find \"CentOS\" in "
                        "/etc/redhat-release");
        return false;
    }
    details.osVendor = "CentOS";
    details.distributionName = "CentOS";
    BASE_LOG_DEBUG(logger, base::Format("getOSDetails: Detected %1 in /etc/redhat-release",
                                        details.distributionName));
    details.distributionVersion = dottedNumber(text);
    if (details.distributionVersion.empty())
    {
        BASE_LOG_DEBUG(
            logger, "getOSDetails: getCentOSDetails() failed to determine the version of CentOS");
        return false;
    }
    BASE_LOG_DEBUG(logger, "getOSDetails: getCentOSDetails() succeeded");
    return true;
}

// "Patchlevel n" or "Update n" from a SUSE release text; empty when none.
base::String suseUpdateFromRelease(const base::String& text)
{
    base::String part = firstMatch(base::String("(update|patchlevel) = ") + DOTTED_NUMBERS, text,
                                   RegularExpression::E_CASE_INSENSITIVE);
    // The match ignores case, so the text is lowered before the two prefixes are compared.
    // "PATCHLEVEL = 3" becomes "patchlevel = 3" and gives "Patchlevel 3".
    part.toLowerCase();
    if (part.startsWith("patchlevel"))
    {
        return base::Format("Patchlevel %1", dottedNumber(part));
    }
    if (part.startsWith("update"))
    {
        return base::Format("Update %1", dottedNumber(part));
    }
    return base::String();
}

// A row counts when its release file exists and its package is installed; the first such row wins.
// The file test comes first, so rpm is not started for a row whose file is missing.
bool getSUSEDetails(OSDetails& details)
{
    struct Row
    {
        const char* releaseFile;
        const char* package;
        const char* name;
        const char* vendor;
        const char* acronym;
    };
    // Four of the rows share one release file, so it is the package that tells these products
    // apart.
    static const Row ROWS[] = {
        {"/etc/SuSE-release", "slos-release", "SUSE Linux Standard Server", "Novell", "SLSS"},
        {"/etc/SuSE-release", "sles-release", "SUSE Linux Enterprise Server", "Novell", "SLES"},
        {"/etc/SuSE-release", "suse-release", "SUSE Linux", "Novell", ""},
        {"/etc/novell-release", "sld-release", "Novell Linux Desktop", "Novell", "NLD"},
        {"/etc/SuSE-release", "sled-release", "SUSE Linux Enterprise Desktop", "Novell", "SLED"}};
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "getOSDetails: getSUSEDetails() called");
    bool found = false;
    for (const Row& row : ROWS)
    {
        BASE_LOG_DEBUG3(logger, base::Format("getOSDetails: Looking for file %1", row.releaseFile));
        if (!base::FileSystem::exists(hostPath(row.releaseFile)))
        {
            continue;
        }
        // Format turns "%%" into a plain "%", which rpm needs for its tags. The text is then split
        // at blanks into an argument array, so the "|" reaches rpm as an ordinary character and
        // later separates the two values.
        const base::String command =
            base::Format("/bin/rpm -q --qf %%{VERSION}|%%{DISTRIBUTION} %1", row.package);
        BASE_LOG_DEBUG3(logger, base::Format("getOSDetails: Looking for rpm \"%1\"", row.package));
        base::StringArray output;
        if (!queryPackage(command.tokenize(WHITE_SPACE),
                          base::Format("Query for %1: ", row.releaseFile), output))
        {
            continue;
        }
        details.distributionName = row.name;
        // The first element is VERSION. A query that succeeds without output leaves the version
        // empty instead of indexing an empty array.
        details.distributionVersion =
            output.empty() ? base::String() : base::String(output[0]).trim();
        details.acronym = row.acronym;
        details.osVendor = row.vendor;
        BASE_LOG_DEBUG3(logger, base::Format("getOSDetails: Reading %1 to find update or "
                                             "patchlevel",
                                             row.releaseFile));
        base::String text;
        // The product is already recognised here. An unreadable file or one without a patch level
        // costs only the update text, not the result.
        if (FileUtils::readContentsUnprivileged(row.releaseFile, text))
        {
            BASE_LOG_DEBUG3(logger, base::Format("getOSDetails: File contains: %1", text));
            const base::String update = suseUpdateFromRelease(text);
            if (update.empty())
            {
                BASE_LOG_DEBUG3(logger, "getOSDetails: No update information located");
            }
            else
            {
                details.updateRevision = update;
                BASE_LOG_DEBUG3(logger, base::Format("getOSDetails: Found update version: %1\n",
                                                     details.updateRevision));
            }
        }
        found = true;
        break;
    }
    BASE_LOG_DEBUG(logger, "getOSDetails: getSUSEDetails() done");
    return found;
}

// The value after the first "=" of the first line matching pattern, trimmed.
base::String lsbValue(const char* pattern, const base::StringArray& lines)
{
    // The patterns passed in run to the end of the line, so the match holds the whole assignment:
    // "DISTRIB_ID=Ubuntu" gives "Ubuntu". Quotes around a value are kept.
    base::String value = substringAfter(
        RegularExpression(base::String(pattern)).first_matching_substring(lines), '=');
    return value.trim();
}

// Declared ahead of its definition because withPointRelease below calls it.
base::String osReleaseValue(const char* key, const base::StringArray& lines);

// The leading number of text ("24.04.1 LTS" gives "24.04.1"): digits and
// dots.
base::String leadingDottedNumber(const base::String& text)
{
    std::size_t end = 0;
    // isdigit is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the cast.
    while (end < text.length() &&
           (std::isdigit(static_cast<unsigned char>(text[end])) != 0 || text[end] == '.'))
        ++end;
    // Dots at the end belong to the sentence, not the number: "12." gives "12".
    base::String number = text.substring(0, end);
    while (number.endsWith(".")) number = number.substring(0, number.length() - 1);
    return number;
}

// The point release of version where the system names one: the text given
// (lsb-release's description without its first word, "22.04.3 LTS"),
// os-release's VERSION ("24.04.1 LTS (Noble Numbat)" for "24.04"), else, on
// Debian, "/etc/debian_version" ("12.11" for "12"). Each counts only when
// it begins with the version and a dot; else the version as it stands.
base::String withPointRelease(const base::String& version, const base::String& given = "")
{
    // Systems without a version number keep an empty one. With an empty version the prefix tested
    // below would be a lone dot, which says nothing about a match.
    if (version.empty()) return version;
    base::String fromGiven = leadingDottedNumber(given);
    // The dot in the prefix stops a false extension: "1" is not lengthened to "12.11", but "22.04"
    // is to "22.04.3".
    if (fromGiven.startsWith(version + ".")) return fromGiven;
    base::StringArray lines;
    if (FileUtils::readContentsUnprivileged("/etc/os-release", lines) ||
        FileUtils::readContentsUnprivileged("/usr/lib/os-release", lines))
    {
        base::String longer = leadingDottedNumber(osReleaseValue("VERSION", lines));
        if (longer.startsWith(version + ".")) return longer;
    }
    base::StringArray debian;
    if (FileUtils::readContentsUnprivileged("/etc/debian_version", debian) && !debian.empty())
    {
        base::String text = debian[0];
        text.trim();
        base::String longer = leadingDottedNumber(text);
        // The whole first line must be a number. Names such as "trixie/sid" are refused, and so is
        // a number with more text behind it.
        if (longer == text && longer.startsWith(version + ".")) return longer;
    }
    return version;
}

// Answers for Ubuntu alone; a different DISTRIB_ID is left to the os-release probe, even when the
// file is complete.
bool getLSBDetails(OSDetails& details)
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "getOSDetails: getLSBDetails() called");
    base::StringArray lines;
    bool found = false;
    if (FileUtils::readContentsUnprivileged("/etc/lsb-release", lines))
    {
        const base::String id = lsbValue("^DISTRIB_ID[ \t]*=.*$", lines);
        const base::String release = lsbValue("^DISTRIB_RELEASE[ \t]*=.*$", lines);
        if (id.equalsIgnoreCase("Ubuntu"))
        {
            details.osVendor = base::String();
            details.distributionName = id;
            base::String description = lsbValue("^DISTRIB_DESCRIPTION[ \t]*=.*$", lines);
            // Dropping the first word also drops the opening quote: "\"Ubuntu 22.04.3 LTS\""
            // leaves "22.04.3 LTS\"", whose leading number is "22.04.3".
            description = description.substring(description.indexOf(' ') + 1);
            details.distributionVersion = withPointRelease(release, description);
            found = true;
        }
    }
    BASE_LOG_DEBUG(logger, "getOSDetails: getLSBDetails() done");
    return found;
}
// One value of an os-release file: the text after "KEY=", its quotes (double
// or single) removed and its backslash escapes resolved.
base::String osReleaseValue(const char* key, const base::StringArray& lines)
{
    // With the "=" in the prefix, "VERSION" does not match a VERSION_ID line, nor "ID" an ID_LIKE
    // line. The first line with the key answers.
    const base::String prefix = base::String(key) + "=";
    for (const base::String& raw : lines)
    {
        base::String line = raw;
        line.trim();
        if (!line.startsWith(prefix)) continue;
        base::String value = line.substring(prefix.length());
        if (value.empty() || (value[0] != '"' && value[0] != '\'')) return value;
        const char quote = value[0];
        base::String out;
        for (std::size_t i = 1; i < value.length() && value[i] != quote; ++i)
        {
            // A backslash escapes only inside double quotes; in single quotes it is an ordinary
            // character. Stepping over it here also keeps an escaped quote from ending the value,
            // and a backslash at the very end is kept.
            if (value[i] == '\\' && quote == '"' && i + 1 < value.length()) ++i;
            out += value[i];
        }
        return out;
    }
    return base::String();
}

// The distributions named only by os-release (Debian, Fedora, Arch, Alpine
// and the others): NAME (PRETTY_NAME, then ID where it is missing) and
// VERSION_ID, with no vendor, as for Ubuntu. "/usr/lib/os-release" stands in
// where "/etc/os-release" is missing.
bool getOSReleaseDetails(OSDetails& details)
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "getOSDetails: getOSReleaseDetails() called");
    base::StringArray lines;
    bool found = false;
    if (FileUtils::readContentsUnprivileged("/etc/os-release", lines) ||
        FileUtils::readContentsUnprivileged("/usr/lib/os-release", lines))
    {
        base::String name = osReleaseValue("NAME", lines);
        if (name.empty()) name = osReleaseValue("PRETTY_NAME", lines);
        if (name.empty()) name = osReleaseValue("ID", lines);
        if (!name.empty())
        {
            // The vendor is cleared explicitly because the Red Hat probe sets "Red Hat" even when
            // it fails, as it does on Fedora.
            details.osVendor = base::String();
            details.distributionName = name;
            details.distributionVersion = withPointRelease(osReleaseValue("VERSION_ID", lines));
            found = true;
        }
    }
    BASE_LOG_DEBUG(logger, "getOSDetails: getOSReleaseDetails() done");
    return found;
}
}  // namespace

bool LinuxDetailsManipulator::cleanupDetails(OSDetails& details)
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "getOSDetails: LinuxDetailsManipulator::cleanupDetails() called");
    OSDetailsManipulator::cleanupDetails(details);
    // On entry updateRevision and distributionVersion hold the kernel's facts. They must move
    // before the probes run, since the probes write their own results into these two fields and a
    // later swap would carry those into the kernel fields.
    details.kernelVersion.swap(details.updateRevision);
    details.kernelBuild.swap(details.distributionVersion);
    // Evaluation stops at the first probe that succeeds. The os-release probe accepts nearly every
    // current distribution, so it has to stay last; placed earlier it would hide the more specific
    // ones.
    const bool found = getVMWareDetails(details) || getRedHatDetails(details) ||
                       getCentOSDetails(details) || getSUSEDetails(details) ||
                       getLSBDetails(details) || getOSReleaseDetails(details);
    BASE_LOG_DEBUG(logger, "getOSDetails: LinuxDetailsManipulator::cleanupDetails() done");
    return found;
}
}  // namespace detail
}  // namespace TOVIKNS2
