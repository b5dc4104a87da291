/*
 * Builds depot package records and file lists from the text that swlist prints. Product queries
 * take two steps: one run lists name, revision, date, size and vendor, then a further run for each
 * product fetches its title. File lists and owner lookups instead search a cached listing of all
 * files, which possiblyUpdatePackageCache has to refresh before matchingListingLines reads it.
 * Owners found there go back through the product query to become full records. When swlist was not
 * found at construction, the lookups run nothing and come back empty.
 */
#include "software/SDUXPackageLocator.h"

#include <algorithm>

#include "base/Clock.h"
#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"
#include "base/Secure.h"
#include "text/OrvaneTextOperations.h"
#include "text/RegularExpression.h"
#include "text/TextConversions.h"
#include "tovikcommon/Execute.h"
#include "tovikcommon/FileUtils.h"
#include "tovikcommon/TovikConstants.h"

namespace TOVIKNS2
{
namespace
{
base::LazyGlobal<base::String, const char*> COMPONENT_NAME = BASE_LAZY_GLOBAL_INIT("tovik.common");

const char* const INVENTORY_LABEL = "SDUXInventory: ";
const char* const LISTING_LABEL = "locateFilesForPackage: Updating cache: ";
// Bounds one swlist run, not a whole operation: a listing of many products makes one run for each
// title and may take many times this long.
const int QUERY_TIMEOUT_SECONDS = 60;
const int LISTING_TIMEOUT_SECONDS = 900;

base::String message(const base::String& text) { return "SDUXPackageLocator: " + text; }

// The collected error text is dropped here, so callers learn of a failure only through the false
// result.
bool executeWithTimeout(const base::StringArray& argv, base::StringArray& lines, const char* label,
                        int seconds)
{
    base::String errors;
    return executeUnprivilegedA(argv, lines, errors, label, "\n", "", nullptr, seconds,
                                base::Secure::minimalEnvironment());
}

// swlist writes its headings as lines that begin with "#". Only a "#" in the first column counts,
// so an indented one is kept as data.
base::StringArray removeCommentLines(const base::StringArray& lines)
{
    const RegularExpression comment(base::String("^#"), 0);
    return comment.non_matching_lines(lines);
}

std::time_t now() { return base::getClock().now().get(); }

// std::unique drops only neighbouring duplicates, so the sort has to come first. As a result
// callers get their items in sorted order, not in that of the listing.
void sortUnique(base::StringArray& items)
{
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
}
}  // namespace

base::String sduxTitleFromOutput(const base::String& name, const base::String& output)
{
    // Only the first occurrence is cut away, so a title that repeats the name stays whole: for the
    // name "Foo", "  Foo  Foo Tools" gives "Foo Tools".
    const std::size_t found = output.indexOf(name);
    base::String title =
        found == base::String::npos ? output : output.substring(found + name.length());
    return title.ltrim();
}

PackageInfoRef sduxProductFromLine(const base::String& line)
{
    // The words are taken by position, so their order must match the "-a" options of the queries
    // in queryProducts and doReversePackageLookup. "Foo B.11 2005 1234 VND" gives version "B.11",
    // date "2005", size "1234" and vendor "VND". Date, size and vendor may be missing at the end
    // of the line and are then empty.
    const base::StringArray tokens = line.tokenize(" \t");
    if (tokens.size() < 2)
    {
        return PackageInfoRef();
    }
    PackageInfoRef package(new PackageInformation);
    package->name = base::String(tokens[0]).trim();
    package->packageType = "Depot";
    package->version = tokens[1];
    package->installDate = tokens.size() > 2 ? tokens[2] : base::String();
    package->installedSize = tokens.size() > 3 ? tokens[3] : base::String();
    package->vendor = tokens.size() > 4 ? tokens[4] : base::String();
    package->identifier = package->name + package->version;
    return package;
}

// The path is looked up once and not again, so a swlist installed later is seen only by a new
// locator. The cache sits behind a reference so that const methods can refresh it.
SDUXPackageLocator::SDUXPackageLocator()
    : m_swlistPath(FileUtils::locateExecutable("swlist", TovikConstants::EXECUTABLE_DEFAULT_PATH)),
      m_cache(new FileListingCache)
{
}

SDUXPackageLocator::~SDUXPackageLocator() = default;

// Parses the line and then runs swlist again for the title. A failed title query leaves the
// description empty but still returns the record; only a line that is too short gives null.
PackageInfoRef SDUXPackageLocator::productFromLine(const base::String& line) const
{
    base::Logger logger(COMPONENT_NAME);
    PackageInfoRef package = sduxProductFromLine(line);
    if (!package)
    {
        BASE_LOG_DEBUG(logger, message("Not a vaild line (too short): " + line));
        return package;
    }
    base::StringArray lines;
    if (executeWithTimeout(
            base::StringArray{m_swlistPath, "-l", "product", "-a", "title", package->name}, lines,
            INVENTORY_LABEL, QUERY_TIMEOUT_SECONDS))
    {
        package->description =
            sduxTitleFromOutput(package->name, untokenize(removeCommentLines(lines), "\n"));
    }
    return package;
}

PackageInfoArray SDUXPackageLocator::queryProducts(const base::String& name) const
{
    PackageInfoArray result;
    base::StringArray argv{m_swlistPath,   "-l", "product", "-a", "revision",  "-a",
                           "install_date", "-a", "size",    "-a", "vendor_tag"};
    // Without a name swlist lists every product, so a caller that means one product has to rule
    // out the empty name itself.
    if (!name.empty())
    {
        argv.push_back(name);
    }
    base::StringArray lines;
    if (!executeWithTimeout(argv, lines, INVENTORY_LABEL, QUERY_TIMEOUT_SECONDS))
    {
        return result;
    }
    // A line that cannot be parsed is skipped, and the remaining products are still returned.
    for (const base::String& line : removeCommentLines(lines))
    {
        const PackageInfoRef package = productFromLine(line);
        if (package)
        {
            result.push_back(package);
        }
    }
    return result;
}

PackageInfoArray SDUXPackageLocator::doLocatePackages() const
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, message("doLocatePackages() called"));
    PackageInfoArray result;
    if (m_swlistPath.empty())
    {
        BASE_LOG_DEBUG(logger, message("swlist is not installed"));
    }
    else
    {
        result = queryProducts(base::String());
    }
    BASE_LOG_DEBUG(logger, message("doLocatePackages() done"));
    return result;
}

PackageInfoArray SDUXPackageLocator::doGetPackageByName(const base::String& name) const
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, message("doGetPackageByName() called"));
    BASE_LOG_DEBUG(
        logger,
        message(
            base::Format("  Attempting to get package information for \"%1\"", name).toString()));
    PackageInfoArray result;
    // An empty name must stop here, because queryProducts would take it as a request for all
    // products.
    if (!name.empty())
    {
        if (m_swlistPath.empty())
        {
            BASE_LOG_DEBUG(logger, message("swlist is not installed"));
        }
        else
        {
            result = queryProducts(name);
        }
    }
    BASE_LOG_DEBUG(
        logger,
        message(
            base::Format("doGetPackageByName() located %1 packages.", result.size()).toString()));
    return result;
}

void SDUXPackageLocator::possiblyUpdatePackageCache() const
{
    if (m_swlistPath.empty())
    {
        return;
    }
    base::Logger logger(COMPONENT_NAME);
    FileListingCache& cache = *m_cache;
    // The age is checked under the lock, so a caller that waited while another refreshed the
    // listing finds the new time and does not start a second run.
    base::MutexLock lock(cache.mutex);
    const std::time_t started = now();
    // Zero means never fetched. The limit itself still counts as fresh: a listing stamped 1000 is
    // used up to 2800 and renewed from 2801 on.
    if (cache.timeOfLastUpdate != 0 && started - cache.timeOfLastUpdate <= cache.maximumAge)
    {
        return;
    }
    BASE_LOG_DEBUG(logger, message("Cache has expired for swlist file listing.  Renewing."));
    cache.listing.clear();
    if (executeWithTimeout(base::StringArray{m_swlistPath, "-a", "none", "-l", "file"},
                           cache.listing, LISTING_LABEL, LISTING_TIMEOUT_SECONDS))
    {
        BASE_LOG_DEBUG(logger, message("File listing retrieved.  Removing garbage"));
        cache.listing = removeCommentLines(cache.listing);
        // Set only after a successful run, so a failure leaves the old, expired or zero time in
        // place and the next call tries again. Taking the time anew, not reusing started, keeps a
        // long run from using up part of the listing's lifetime.
        cache.timeOfLastUpdate = now();
        BASE_LOG_DEBUG(logger, message(base::Format("Cache update complete (%1 seconds)",
                                                    cache.timeOfLastUpdate - started)
                                           .toString()));
    }
}

// Searches the listing as it is, without refreshing it, so callers call possiblyUpdatePackageCache
// first. That call has released the mutex by then, so it is taken again here.
base::StringArray SDUXPackageLocator::matchingListingLines(const base::String& pattern) const
{
    const RegularExpression expression(pattern, 0);
    base::StringArray lines;
    {
        // Held only for the search, since a refresh in another thread clears and refills the
        // listing. The matches are the method's own array and are logged after the lock is
        // released.
        base::MutexLock lock(m_cache->mutex);
        lines = expression.all_matching_lines(m_cache->listing);
    }
    base::Logger logger(COMPONENT_NAME);
    dump_to_log(lines, logger, "File lines: ", true);
    return lines;
}

bool SDUXPackageLocator::doGetFilesForPackage(const PackageInfoRef& package,
                                              base::StringArray& files) const
{
    base::Logger logger(COMPONENT_NAME);
    // A null package leaves files untouched, whereas from the search on its old content is
    // replaced, even when nothing matches.
    if (!package)
    {
        return false;
    }
    BASE_LOG_DEBUG(logger, message("Getting files for package " + package->name));
    possiblyUpdatePackageCache();
    // The product's own lines: its name taken literally, then its filesets.
    const base::StringArray lines = matchingListingLines(
        "^[ \t]*" + RegularExpression::escapeRegexSpecialCharacters(package->name, 0) +
        "((\\..+)|())*[ \t]*[:]");
    files.clear();
    for (const base::String& line : lines)
    {
        // Cuts at the first colon, so a path that has a colon of its own stays whole: "Foo.RUN:
        // /opt/a:b" gives "/opt/a:b".
        base::String path = line.substring(line.indexOf(':') + 1);
        files.push_back(path.trim());
    }
    sortUnique(files);
    BASE_LOG_DEBUG(
        logger,
        message(
            base::Format("Found %1 files for package %2", files.size(), package->name).toString()));
    return !files.empty();
}

PackageInfoArray SDUXPackageLocator::doReversePackageLookup(const base::String& file) const
{
    base::Logger logger(COMPONENT_NAME);
    PackageInfoArray result;
    if (m_swlistPath.empty())
    {
        return result;
    }
    BASE_LOG_DEBUG(logger, message("Checking for file " + file));
    possiblyUpdatePackageCache();
    // Anchored at both ends of the path, so a search for "/usr/bin/ls" does not take
    // "/usr/bin/lsof" or "/opt/usr/bin/ls".
    const base::StringArray lines = matchingListingLines(
        ":[ \t]*" + RegularExpression::escapeRegexSpecialCharacters(file, 0) + "[ \t]*$");
    base::StringArray products;
    for (const base::String& line : lines)
    {
        // Reduces the line to the product: "Foo.RUN: /opt/foo/a" becomes "Foo.RUN" and then "Foo",
        // the part before the first dot.
        base::String product = line.substring(0, line.indexOf(':'));
        const std::size_t dot = product.indexOf('.');
        if (dot != base::String::npos)
        {
            product = product.substring(0, dot);
        }
        products.push_back(product.trim());
    }
    // Several filesets of one product may list the same file. Without this the product would be
    // queried and returned once for each of them.
    sortUnique(products);
    for (const base::String& product : products)
    {
        BASE_LOG_DEBUG(logger,
                       message(base::Format("getPackageDetails(%1) called", product).toString()));
        base::StringArray details;
        // A product whose query fails is left out, and the loop goes on with the others.
        if (executeWithTimeout(
                base::StringArray{m_swlistPath, "-l", "product", "-a", "revision", "-a",
                                  "install_date", "-a", "size", "-a", "vendor_tag", product},
                details, INVENTORY_LABEL, QUERY_TIMEOUT_SECONDS))
        {
            const PackageInfoRef package =
                productFromLine(untokenize(removeCommentLines(details), "\n"));
            if (package)
            {
                result.push_back(package);
            }
        }
        BASE_LOG_DEBUG(logger,
                       message(base::Format("getPackageDetails(%1) done", product).toString()));
    }
    BASE_LOG_DEBUG(
        logger,
        message(base::Format("found %1 packages claiming the file.", result.size()).toString()));
    BASE_LOG_DEBUG(logger,
                   message(base::Format("doReversePackageLookup(%1) done", file).toString()));
    return result;
}

// True even where swlist is missing; the lookup then returns an empty array.
bool SDUXPackageLocator::canDoReverseLookup() const { return true; }

base::String SDUXPackageLocator::doGetName() const { return "HP-Depot"; }
}  // namespace TOVIKNS2
