/*
 * Builds package and patch records from the text that the Solaris package tools print. The free
 * functions only parse text and run nothing; the class runs the tools and hands them the output.
 * The constructor looks up the tool paths once, and a path left empty is later taken as a missing
 * tool that contributes nothing. Full listing, lookup by name and lookup by file all reach pkginfo
 * through appendPackages, which adds to the caller's array. Patches come from gatherPatches and
 * take part in the first two only.
 */
#include "software/SunPackageLocator.h"

#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"
#include "base/Secure.h"
#include "text/RegularExpression.h"
#include "tovikcommon/Execute.h"
#include "tovikcommon/FileUtils.h"
#include "tovikcommon/Grep.h"
#include "tovikcommon/TovikConstants.h"

namespace TOVIKNS2
{
namespace
{
base::LazyGlobal<base::String, const char*> COMPONENT_NAME = BASE_LAZY_GLOBAL_INIT("tovik.common");

const char* const LABEL = "SunPackageLocator: ";
// Passed to the three execute calls below. The listing of a package's files goes through
// command_grep_unprivA and does not use it.
const int TIMEOUT_SECONDS = 600;

base::String message(const base::String& text) { return LABEL + text; }

// Cuts at the first colon only, so a value with colons of its own survives: "INSTDATE: Jan 05 2010
// 10:30" gives "Jan 05 2010 10:30". A line without a colon comes back whole, trimmed.
base::String valueAfterColon(const base::String& line)
{
    const std::size_t colon = line.indexOf(':');
    base::String value = colon == base::String::npos ? line : line.substring(colon + 1);
    return value.trim();
}

// The list after start (up to end, when end follows it), split at commas.
base::StringArray patchValues(const base::String& text, const base::String& start,
                              const base::String& end)
{
    const std::size_t from = text.indexOf(start);
    if (from == base::String::npos)
    {
        return base::StringArray();
    }
    // With start "Requires:" and the text "Requires: A,B Incompatibles:", begin is 9 and to is 14,
    // so the five characters " A,B " are cut out, trimmed and split into "A" and "B".
    const std::size_t begin = from + start.length();
    std::size_t to = end.empty() ? base::String::npos : text.indexOf(end);
    // An end label that stands before the list does not bound it, so the list then runs to the end
    // of the text. Without this test the unsigned to - begin would wrap around.
    if (to != base::String::npos && to < begin)
    {
        to = base::String::npos;
    }
    base::String segment =
        text.substring(begin, to == base::String::npos ? base::String::npos : to - begin);
    return segment.trim().tokenize(",");
}
}  // namespace

// A text that no empty line follows is not returned: for "x\n\ny" the result holds "x" alone.
base::StringArray sunPackageEntries(const base::String& output)
{
    base::StringArray entries;
    std::size_t position = 0;
    for (std::size_t found = output.indexOf("\n\n"); found != base::String::npos;
         found = output.indexOf("\n\n", position))
    {
        entries.push_back(output.substring(position, found - position));
        // Steps over both newlines, so that the next entry starts with its own first character.
        position = found + 2;
    }
    return entries;
}

// Collects the "KEY: value" lines of the entry in a map, stops at FILES, then fills the record
// from the map. The order of the lines before FILES does not matter.
PackageInfoRef sunPackageFromEntry(const base::String& entry)
{
    const base::StringArray lines = entry.tokenize("\n");
    base::Map<base::String, base::String> values;
    for (base::String line : lines)
    {
        // The keys are indented in the listing. Untrimmed, they would match neither the
        // comparisons here nor the lookups below.
        line.trim();
        const std::size_t colon = line.indexOf(':');
        const base::String key = colon == base::String::npos ? line : line.substring(0, colon);
        base::String value;
        if (key == "FILES")
        {
            // The installed size starts the entry's last line.
            const base::StringArray words = lines[lines.size() - 1].tokenize(" ");
            // Lines exist here, since the loop is running over them, so size() - 1 is a valid
            // index. A last line of "500 blocks used (approx)" gives "500".
            value = words.empty() ? base::String() : words[0];
        }
        else
        {
            value = valueAfterColon(line);
            if (key == "VERSION")
            {
                // Drops the revision suffix: "11.11,REV=2009.11.11" becomes "11.11", and the
                // identifier built below carries the short form too.
                const std::size_t rev = value.indexOf(",REV=");
                if (rev != base::String::npos)
                {
                    value = value.substring(0, rev);
                }
            }
        }
        // insert keeps the value already present, so the first of several lines with the same key
        // wins.
        values.insert({key, value});
        // The lines after FILES are counts without a key, and the size has already been taken from
        // the last of them.
        if (key == "FILES")
        {
            break;
        }
    }
    // This test uses find and comes first because values[...] below adds an empty text for a
    // missing key. Fields the entry lacks therefore come out empty in the record, while a missing
    // PKGINST rejects the entry.
    if (values.find("PKGINST") == values.end())
    {
        return PackageInfoRef();
    }
    PackageInfoRef package(new PackageInformation);
    package->name = values["PKGINST"];
    package->packageType = "PKG";
    package->vendor = values["VENDOR"];
    package->version = values["VERSION"];
    package->architecture = values["ARCH"];
    // A size that is not a number is recorded as 0 and does not cost the caller the rest of the
    // record.
    base::UInt32 size = 0;
    try
    {
        size = values["FILES"].toUInt32();
    }
    catch (const base::StringConversionException&)
    {
        size = 0;
    }
    package->installedSize = base::String(size);
    package->installDate = values["INSTDATE"];
    package->description = values["DESC"];
    package->group = values["CATEGORY"];
    package->identifier =
        base::Format("%1-%2-%3", package->name, package->version, package->architecture).toString();
    if (!values["EMAIL"].empty())
    {
        package->extraProperties["Maintainer"] = values["EMAIL"];
    }
    if (!values["STATUS"].empty())
    {
        package->extraProperties["Status"] = values["STATUS"];
    }
    return package;
}

// The second word names the patch. "Patch: 120011-14 Obsoletes: Requires: Incompatibles: Packages:
// SUNWcsu" gives the name "120011-14", the identifier "120011-14-sparc" and the patched package
// "SUNWcsu". The package type is not set here.
PackageInfoRef sunPatchFromLine(const base::String& line)
{
    const base::StringArray words = line.tokenize(" ");
    if (words.size() < 2)
    {
        return PackageInfoRef();
    }
    PackageInfoRef patch(new PackageInformation);
    patch->name = words[1];
    patch->identifier = words[1] + "-sparc";
    patch->vendor = "Sun Microsystems, Inc";
    patch->requiredPatches = patchValues(line, "Requires:", "Incompatibles:");
    // The empty end label lets the package list run to the end of the line.
    patch->patchedPackages = patchValues(line, "Packages:", base::String());
    return patch;
}

base::StringArray sunOwnersFromOutput(const base::StringArray& lines)
{
    const RegularExpression referenced(base::String("Referenced by.*packages:"),
                                       RegularExpression::E_CASE_INSENSITIVE);
    const RegularExpression status(base::String("Current status:"),
                                   RegularExpression::E_CASE_INSENSITIVE);
    const base::Array<base::UInt64> starts = referenced.find_matching_line_numbers(lines);
    const base::Array<base::UInt64> ends = status.find_matching_line_numbers(lines);
    if (starts.empty())
    {
        return base::StringArray();
    }
    const base::UInt64 start = starts[0];
    // Status lines ahead of the heading are passed over. If none follows it, the list has no known
    // end and no owners are reported.
    for (const base::UInt64 end : ends)
    {
        if (end > start)
        {
            base::String names;
            for (base::UInt64 i = start + 1; i < end; ++i)
            {
                // The blank keeps the last name of one line apart from the first name of the next.
                names += " " + lines[static_cast<std::size_t>(i)];
            }
            return names.tokenize();
        }
    }
    return base::StringArray();
}

// The paths stay fixed for the life of the object, so a tool installed later is seen only by a new
// locator.
SunPackageLocator::SunPackageLocator()
    : m_pkginfoPath(
          FileUtils::locateExecutable("pkginfo", TovikConstants::EXECUTABLE_DEFAULT_PATH)),
      m_patchaddPath(
          FileUtils::locateExecutable("patchadd", TovikConstants::EXECUTABLE_DEFAULT_PATH)),
      m_pkgchkPath(FileUtils::locateExecutable("pkgchk", TovikConstants::EXECUTABLE_DEFAULT_PATH))
{
}

SunPackageLocator::~SunPackageLocator() = default;

// Runs the given pkginfo command and appends a record for each entry that names a package. It does
// not clear result, because doReversePackageLookup calls it once per owner with the same array. A
// failed run is logged and leaves result as it was.
void SunPackageLocator::appendPackages(const base::StringArray& argv,
                                       PackageInfoArray& result) const
{
    base::Logger logger(COMPONENT_NAME);
    // Callers build argv from m_pkginfoPath without testing it, so this check has to come before
    // the command is run.
    if (m_pkginfoPath.empty())
    {
        BASE_LOG_DEBUG(logger, message("Sun Package System (pkginfo) not present."));
        return;
    }
    base::String output;
    if (!executeUnprivileged(argv, output, LABEL, "", nullptr, TIMEOUT_SECONDS,
                             base::Secure::minimalEnvironment()))
    {
        BASE_LOG_ERROR(
            logger,
            message(base::Format("%1 failed.  Error: %2", m_pkginfoPath, output).toString()));
        return;
    }
    for (const base::String& entry : sunPackageEntries(output))
    {
        BASE_LOG_DEBUG3(logger, message("Found Package Data: " + entry));
        const PackageInfoRef package = sunPackageFromEntry(entry);
        // Entries without PKGINST give a null record. Keeping those out of result lets callers use
        // its elements without a null test.
        if (package)
        {
            result.push_back(package);
            BASE_LOG_DEBUG(logger, message("Created instance: = " + package->name));
        }
    }
}

// A missing patchadd and a failed run both give an empty array, so callers can still return the
// packages they found.
PackageInfoArray SunPackageLocator::gatherPatches() const
{
    base::Logger logger(COMPONENT_NAME);
    PackageInfoArray result;
    if (m_patchaddPath.empty())
    {
        BASE_LOG_DEBUG(logger, message("Sun Patch System (patchadd) not present."));
        return result;
    }
    base::String output;
    // On failure output is not parsed; it only goes into the log message as the error text.
    if (!executePrivileged(base::StringArray{m_patchaddPath, "-p"}, "root", output, LABEL, "",
                           nullptr, TIMEOUT_SECONDS, base::Secure::minimalEnvironment(), ""))
    {
        BASE_LOG_ERROR(
            logger,
            message(base::Format("%1 -p failed.  Error: %2", m_patchaddPath, output).toString()));
        return result;
    }
    for (const base::String& line : output.tokenize("\n"))
    {
        if (line.isSpaces())
        {
            continue;
        }
        BASE_LOG_DEBUG3(logger, message("Found Patch Data: " + line));
        const PackageInfoRef patch = sunPatchFromLine(line);
        if (!patch)
        {
            BASE_LOG_DEBUG(logger, message("Skipping a patch line of one word: " + line));
            continue;
        }
        result.push_back(patch);
        BASE_LOG_DEBUG(logger, message("Created instance: = " + patch->name));
    }
    return result;
}

// Packages come first and patches after them. Either listing may fail without affecting the other.
PackageInfoArray SunPackageLocator::doLocatePackages() const
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, message("doLocatePackages() called"));
    PackageInfoArray result;
    appendPackages(base::StringArray{m_pkginfoPath, "-l"}, result);
    for (const PackageInfoRef& patch : gatherPatches())
    {
        result.push_back(patch);
    }
    BASE_LOG_DEBUG(logger, message("doLocatePackages() done"));
    return result;
}

// The name goes to pkginfo for packages and is compared with each installed patch, so the result
// can hold both kinds. Each call lists all patches again, as nothing is cached.
PackageInfoArray SunPackageLocator::doGetPackageByName(const base::String& name) const
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, message("doGetPackageByName() called"));
    BASE_LOG_DEBUG(
        logger,
        message(
            base::Format("  Attempting to get package information for \"%1\"", name).toString()));
    PackageInfoArray result;
    // An empty name is not handed to pkginfo, so no package is reported for it.
    if (!name.empty())
    {
        appendPackages(base::StringArray{m_pkginfoPath, "-l", "--", name}, result);
    }
    for (const PackageInfoRef& patch : gatherPatches())
    {
        // The comparison is exact and includes the patch revision: "120011-14" is found, "120011"
        // is not.
        if (patch->name == name)
        {
            BASE_LOG_DEBUG(logger, message("Located a patch with the proper name."));
            result.push_back(patch);
        }
    }
    BASE_LOG_DEBUG(
        logger,
        message(
            base::Format("doGetPackageByName() located %1 packages.", result.size()).toString()));
    return result;
}

// Works in two steps: pkgchk names the owners of the file, then pkginfo is run once for each owner
// to get its full record. A file shared by three packages costs four commands. If pkgchk is
// missing or fails, the result is empty.
PackageInfoArray SunPackageLocator::doReversePackageLookup(const base::String& file) const
{
    base::Logger logger(COMPONENT_NAME);
    PackageInfoArray result;
    if (m_pkgchkPath.empty())
    {
        return result;
    }
    BASE_LOG_DEBUG(logger,
                   message(base::Format("Finding packages that own \"%1\"", file).toString()));
    base::StringArray lines;
    // The path is the value of -p, one argument: never an option of its own.
    if (executeUnprivilegedA(base::StringArray{m_pkgchkPath, "-l", "-p", file}, lines, LABEL, "\n",
                             "", nullptr, TIMEOUT_SECONDS, base::Secure::minimalEnvironment()))
    {
        for (const base::String& owner : sunOwnersFromOutput(lines))
        {
            BASE_LOG_DEBUG(
                logger,
                message(base::Format("File \"%1\" is claimed by %2", file, owner).toString()));
            appendPackages(base::StringArray{m_pkginfoPath, "-l", "--", owner}, result);
        }
    }
    BASE_LOG_DEBUG(
        logger,
        message(base::Format("Found %1 packages that own \"%2\"", result.size(), file).toString()));
    return result;
}

// The answer does not depend on whether pkgchk was found. Without it, doReversePackageLookup
// returns an empty array.
bool SunPackageLocator::canDoReverseLookup() const { return true; }

// Returns true only when at least one file was found. In every other case files keeps its former
// content, because the paths are gathered in a local array first.
bool SunPackageLocator::doGetFilesForPackage(const PackageInfoRef& package,
                                             base::StringArray& files) const
{
    base::Logger logger(COMPONENT_NAME);
    if (m_pkgchkPath.empty() || !package)
    {
        return false;
    }
    const base::StringArray lines = command_grep_unprivA(
        "^Pathname:.*$", base::StringArray{m_pkgchkPath, "-l", "--", package->name}, 10,
        base::String(), 0, base::E_DEBUG_LEVEL);
    // Matches from the first slash to the end of the line, so "Pathname: /usr/bin/ls" gives
    // "/usr/bin/ls" and blanks inside a path are kept.
    const RegularExpression path(base::String("(/.*)+"), 0);
    base::StringArray found;
    for (const base::String& line : lines)
    {
        found.push_back(path.matching_substring(line));
    }
    if (found.empty())
    {
        BASE_LOG_DEBUG(logger, message("Could not locate any files for package " + package->name));
        return false;
    }
    files = found;
    BASE_LOG_DEBUG(
        logger,
        message(
            base::Format("Found %1 files for package %2", files.size(), package->name).toString()));
    return true;
}

base::String SunPackageLocator::doGetName() const { return "SunPKG"; }
}  // namespace TOVIKNS2
