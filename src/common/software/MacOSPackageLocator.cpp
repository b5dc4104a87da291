/*
 * Runs a fixed table of directory searches, reads each path found into a package record and joins
 * the records in table order. Lookup by name filters that full listing, so a query for one name
 * costs every walk again. File lists come from the shared helpers, and reverse lookup is declined.
 */
#include "software/MacOSPackageLocator.h"

#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"
#include "software/MacOSPackageHelpers.h"

namespace TOVIKNS2
{
namespace
{
base::LazyGlobal<base::String, const char*> COMPONENT_NAME =
    BASE_LAZY_GLOBAL_INIT("tovik.common.software.osx");

struct Search
{
    const char* base;
    const char* name;
    const char* exclusion;
    int requirements;
    const char* message;
};

// The exclusion "^$" only ever matches empty text, which does not count as a match, so the first
// three rows exclude nothing. No row sets E_DESCEND_ON_MATCH, so "/Applications/A.app" is reported
// but "/Applications/A.app/Contents/B.app" is not searched for.
const Search SEARCHES[] = {
    {"/Library/Receipts", ".*\\.pkg$", "^$", MacOS::E_IS_DIRECTORY,
     "Checking for package receipts in /Library/Receipts"},
    {"/Applications", ".*\\.app$", "^$", MacOS::E_IS_DIRECTORY,
     "Checking for .app folders in /Applications"},
    {"/System/Library", ".*\\.app$", "^$", MacOS::E_IS_DIRECTORY,
     "Checking for .app folders in /System/Library"},
    {"/Applications", ".*", ".*\\.app$", MacOS::E_IS_EXECUTABLE,
     "Checking for non-app executables in /Applications"},
};

// The result can be shorter than the list of paths found, since a path without a readable property
// list adds no record.
PackageInfoArray getPackages(const base::String& base, const MacOS::RecursiveMatchCondition& rule)
{
    const base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "MacOSPackageLocator: Recursively locating files in " + base);
    PackageInfoArray packages;
    MacOS::getPackageInfoArrayByLocations(MacOS::recursiveLocateFiles(base, rule), packages);
    return packages;
}
}  // namespace

MacOSPackageLocator::~MacOSPackageLocator() = default;

PackageInfoArray MacOSPackageLocator::doLocatePackages() const
{
    const base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "MacOSPackageLocator: doLocatePackages() called");
    PackageInfoArray result;
    for (const Search& search : SEARCHES)
    {
        BASE_LOG_DEBUG(logger, base::String("MacOSPackageLocator: ") + search.message);
        result.appendArray(getPackages(
            search.base,
            MacOS::RecursiveMatchCondition(search.name, search.exclusion, search.requirements)));
    }
    BASE_LOG_DEBUG(logger, "MacOSPackageLocator: doLocatePackages() done");
    return result;
}

PackageInfoArray MacOSPackageLocator::doReversePackageLookup(const base::String&) const
{
    return PackageInfoArray();
}

PackageInfoArray MacOSPackageLocator::doGetPackageByName(const base::String& name) const
{
    // The lambda holds this, so it must not be called after the locator is gone.
    return MacOS::getPackageByName(name, [this] { return doLocatePackages(); });
}

bool MacOSPackageLocator::canDoReverseLookup() const { return false; }

bool MacOSPackageLocator::doGetFilesForPackage(const PackageInfoRef& package,
                                               base::StringArray& files) const
{
    return MacOS::getFilesForPackage(package, files);
}

base::String MacOSPackageLocator::doGetName() const { return "MacOSX"; }
}  // namespace TOVIKNS2
