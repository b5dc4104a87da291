/*
 * Turns the colon-separated output of the AIX tools lslpp and instfix into package records. A
 * lookup builds an argument vector, has run() execute it, and gives the lines to a parser for
 * filesets or one for fixes; a parser returns a null record for a line to be left out. Lookups by
 * name, or of everything, join filesets and fixes, while a lookup by file asks lslpp for the
 * owners and then queries each by name. An empty tool path means that tool's queries give nothing
 * and start no program.
 */
#include "software/LPPPackageLocator.h"

#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"
#include "base/Secure.h"
#include "text/OrvaneTextOperations.h"
#include "text/RegularExpression.h"
#include "tovikcommon/Execute.h"
#include "tovikcommon/FileUtils.h"
#include "tovikcommon/TovikConstants.h"

namespace TOVIKNS2
{
namespace
{
base::LazyGlobal<base::String, const char*> COMPONENT_NAME =
    BASE_LAZY_GLOBAL_INIT("tovik.lib.LPPPackageLocator");

const char* const LPP_LABEL = "LPP Inventory: ";
const char* const APAR_LABEL = "APAR Query: ";
const int TIMEOUT_SECONDS = 60;
// A listing line with fewer fields is rejected whole, although the highest index read from it is
// 7.
const std::size_t LISTING_FIELDS = 14;
const std::size_t HISTORY_FIELDS = 8;

base::String message(const base::String& text) { return "LPPPackageLocator: " + text; }

// The parsers pick columns by fixed position, so a change in how this splits would shift the
// values they read.
base::StringArray fields(const base::String& line) { return line.tokenize(":", false, true); }

bool run(const base::StringArray& argv, const char* label, base::StringArray& lines)
{
    // The limit holds for one run. A full listing runs lslpp twice and instfix once, so it may
    // wait up to 3 x 60 = 180 seconds.
    return executeUnprivilegedA(argv, lines, label, "\n", "", nullptr, TIMEOUT_SECONDS,
                                base::Secure::minimalEnvironment());
}

// argv with the pattern, when there is one, as one argument after "--".
base::StringArray withPattern(base::StringArray argv, const base::String& pattern)
{
    if (!pattern.empty())
    {
        // Ends the options, so that a pattern beginning with "-" is taken as a name. An empty
        // pattern adds no argument at all, which asks for every fileset.
        argv.push_back("--");
        argv.push_back(pattern);
    }
    return argv;
}
}  // namespace

PackageInfoRef lppFilesetFromLines(const base::String& listingLine,
                                   const base::StringArray& historyLines)
{
    base::Logger logger(COMPONENT_NAME);
    const base::StringArray listing = fields(listingLine);
    if (listing.size() < LISTING_FIELDS)
    {
        return PackageInfoRef();
    }
    const base::String& name = listing[1];
    // The history line of the fileset itself: its field 1 is the name.
    base::StringArray history;
    // The first line with exactly this name wins, so of several history entries the date comes
    // from the one printed first.
    for (const base::String& line : historyLines)
    {
        const base::StringArray pieces = fields(line);
        if (pieces.size() > 1 && pieces[1] == name)
        {
            history = pieces;
            break;
        }
    }
    // Padding makes history[6] readable below. A fileset with no history line gets eight empty
    // fields, and so an empty install date instead of being dropped.
    while (history.size() < HISTORY_FIELDS)
    {
        history.push_back(base::String());
    }
    BASE_LOG_DEBUG3(logger, message("    Tokenized data: " + untokenize(history, ", ")));
    PackageInfoRef package(new PackageInformation);
    package->name = name;
    package->packageType = "LPP";
    package->version = listing[2];
    package->identifier = base::Format("%1-%2-lpp", name, listing[2]).toString();
    package->description = base::String(listing[7]).trim();
    package->installDate = base::String(history[6]).trim();
    return package;
}

// Reads the keyword, version and status from fields 0, 3 and 4. "K1:a:b:7.1:=" gives the name
// "K1", the version "7.1" and the description "APAR K1 (Correct level)". Each line stands alone,
// so a keyword on several lines gives several records.
PackageInfoRef lppFixFromLine(const base::String& line)
{
    base::Logger logger(COMPONENT_NAME);
    const base::StringArray pieces = fields(line);
    if (pieces.size() < 5)
    {
        BASE_LOG_DEBUG(logger, message("  Ignoring: Not enough fields (probably not installed)."));
        return PackageInfoRef();
    }
    const base::String keyword = base::String(pieces[0]).trim();
    const base::String status = base::String(pieces[4]).trim();
    base::String statusText;
    if (status == "<")
    {
        statusText = "(Down level)";
    }
    else if (status == "=")
    {
        statusText = "(Correct level)";
    }
    else if (status == "+")
    {
        statusText = "(Superseded)";
    }
    else if (status == "!" || status == "?")
    {
        // These two statuses leave the fix out of the result, without a log entry.
        return PackageInfoRef();
    }
    else
    {
        // An unknown status still gives a record. Its status text stays empty, and the rtrim()
        // below removes the blank left after the keyword.
        BASE_LOG_DEBUG(logger,
                       message(base::Format("Unknown APAR status: \"%1\"", status).toString()));
    }
    PackageInfoRef package(new PackageInformation);
    package->name = keyword;
    package->packageType = "APAR";
    package->version = base::String(pieces[3]).trim();
    package->identifier = keyword;
    package->description = ("APAR " + keyword + " " + statusText).rtrim();
    return package;
}

// Both paths are looked up here once, so a tool installed later is found only by a new locator.
LPPPackageLocator::LPPPackageLocator()
    : m_lslppPath(FileUtils::locateExecutable("lslpp", TovikConstants::EXECUTABLE_DEFAULT_PATH)),
      m_instfixPath(FileUtils::locateExecutable("instfix", TovikConstants::EXECUTABLE_DEFAULT_PATH))
{
}

LPPPackageLocator::~LPPPackageLocator() = default;

PackageInfoArray LPPPackageLocator::locatePackage(const base::String& pattern) const
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, message("locatePackage() called"));
    PackageInfoArray result;
    base::StringArray listing;
    base::StringArray history;
    // The history run starts only after the listing run succeeded. If either fails the result is
    // empty, not a list of records without dates.
    if (!m_lslppPath.empty() &&
        run(withPattern(base::StringArray{m_lslppPath, "-Lcq"}, pattern), LPP_LABEL, listing) &&
        run(withPattern(base::StringArray{m_lslppPath, "-hcq"}, pattern), LPP_LABEL, history))
    {
        BASE_LOG_DEBUG(logger, message(base::Format("LPP Query (%1) returned %2 lines:", pattern,
                                                    listing.size())
                                           .toString()));
        for (const base::String& line : listing)
        {
            BASE_LOG_DEBUG(logger, message("  Line: " + line));
            const PackageInfoRef package = lppFilesetFromLines(line, history);
            if (package)
            {
                result.push_back(package);
            }
        }
    }
    BASE_LOG_DEBUG(logger, message("locatePackage() done"));
    return result;
}

PackageInfoArray LPPPackageLocator::locateAPARs(const base::String& pattern) const
{
    base::Logger logger(COMPONENT_NAME);
    PackageInfoArray result;
    if (m_instfixPath.empty())
    {
        return result;
    }
    base::StringArray argv{m_instfixPath, "-c", "-i"};
    if (!pattern.empty())
    {
        // Here the pattern is the value of "-k", so it needs no "--" before it.
        argv.push_back("-k");
        argv.push_back(pattern);
    }
    base::StringArray lines;
    if (!run(argv, APAR_LABEL, lines))
    {
        return result;
    }
    // A "#" line with five or more fields could otherwise pass the parser as a fix of unknown
    // status.
    const RegularExpression comment(base::String("^#.*$"), 0);
    for (const base::String& line : comment.non_matching_lines(lines))
    {
        BASE_LOG_DEBUG(logger, message("  Parsing apar line: " + line));
        const PackageInfoRef package = lppFixFromLine(line);
        if (package)
        {
            result.push_back(package);
        }
    }
    return result;
}

// Filesets come first, then fixes. Each half stands alone, so a missing or failing tool leaves the
// other's records in place.
PackageInfoArray LPPPackageLocator::doLocatePackages() const
{
    PackageInfoArray result = locatePackage(base::String());
    for (const PackageInfoRef& fix : locateAPARs(base::String()))
    {
        result.push_back(fix);
    }
    return result;
}

PackageInfoArray LPPPackageLocator::doGetPackageByName(const base::String& name) const
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, message("doGetPackageByName() called"));
    BASE_LOG_DEBUG(
        logger,
        message(
            base::Format("  Attempting to get package information for \"%1\"", name).toString()));
    PackageInfoArray result;
    // Both helpers take an empty pattern as a request for everything, so an empty name must stop
    // here to find nothing.
    if (!name.empty())
    {
        result = locatePackage(name);
        for (const PackageInfoRef& fix : locateAPARs(name))
        {
            result.push_back(fix);
        }
    }
    BASE_LOG_DEBUG(
        logger,
        message(
            base::Format("doGetPackageByName() located %1 packages.", result.size()).toString()));
    return result;
}

// Each owner line costs two more lslpp runs through locatePackage(): three lines make 1 + 2 x 3 =
// 7 runs. A fileset named on two lines is added twice.
PackageInfoArray LPPPackageLocator::doReversePackageLookup(const base::String& file) const
{
    base::Logger logger(COMPONENT_NAME);
    PackageInfoArray result;
    if (m_lslppPath.empty())
    {
        BASE_LOG_DEBUG(logger, message("LPP is not available."));
        return result;
    }
    BASE_LOG_DEBUG(
        logger,
        message(base::Format("Attempting to locate packages claiming \"%1\"", file).toString()));
    base::StringArray lines;
    if (run(base::StringArray{m_lslppPath, "-wq", "--", file}, LPP_LABEL, lines))
    {
        for (const base::String& line : lines)
        {
            const base::StringArray columns = line.tokenize();
            if (columns.size() < 2)
            {
                BASE_LOG_DEBUG(logger,
                               message("Unexpected lpp output (not enough columns): " + line));
                continue;
            }
            BASE_LOG_DEBUG(
                logger,
                message(base::Format("Package %1 claims to own the file.", columns[1]).toString()));
            for (const PackageInfoRef& package : locatePackage(columns[1]))
            {
                result.push_back(package);
            }
        }
    }
    BASE_LOG_DEBUG(
        logger,
        message(base::Format("Found %1 packages claiming %2", result.size(), file).toString()));
    return result;
}

// Depends on lslpp alone, as fixes are not looked up by file.
bool LPPPackageLocator::canDoReverseLookup() const { return !m_lslppPath.empty(); }

// Replaces the content of files only on success; on false the caller's list is untouched. A run
// that prints no usable line still returns true, with an empty list.
bool LPPPackageLocator::doGetFilesForPackage(const PackageInfoRef& package,
                                             base::StringArray& files) const
{
    if (m_lslppPath.empty() || !package)
    {
        return false;
    }
    base::StringArray lines;
    if (!run(base::StringArray{m_lslppPath, "-fcq", "--", package->name}, LPP_LABEL, lines))
    {
        return false;
    }
    base::StringArray collected;
    for (const base::String& line : lines)
    {
        const base::StringArray pieces = fields(line);
        // The path is the third field, so "a:b:/usr/x" gives "/usr/x"; shorter lines are skipped.
        if (pieces.size() >= 3)
        {
            collected.push_back(pieces[2]);
        }
    }
    files = collected;
    return true;
}

base::String LPPPackageLocator::doGetName() const { return "LPP"; }
}  // namespace TOVIKNS2
