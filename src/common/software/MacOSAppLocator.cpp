/*
 * Lists applications by asking the Spotlight tool for their paths and letting the MacOS helper
 * functions turn each path into a record. A lookup by name runs the same full listing and filters
 * it, so it costs as much as listing everything. The files of a package are found from the
 * directory that the helpers stored in its record, not from a new query.
 */
#include "software/MacOSAppLocator.h"

#include "base/FileSystem.h"
#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"
#include "base/Secure.h"
#include "software/MacOSPackageHelpers.h"
#include "software/detail/RootSeam.h"
#include "tovikcommon/Execute.h"

namespace TOVIKNS2
{
namespace
{
base::LazyGlobal<base::String, const char*> COMPONENT_NAME =
    BASE_LAZY_GLOBAL_INIT("tovik.common.software.osx-app");

const char* const MDFIND = "/usr/bin/mdfind";
// The query is handed over as one element of the argument list, so its spaces and inner quotes
// reach the tool unchanged.
const char* const QUERY = "kMDItemKind == 'Applic*'";
}  // namespace

MacOSAppLocator::~MacOSAppLocator() = default;

PackageInfoArray MacOSAppLocator::doLocatePackages() const
{
    const base::Logger logger(COMPONENT_NAME);
    PackageInfoArray result;
    if (!base::FileSystem::exists(detail::hostPath(MDFIND)))
    {
        BASE_LOG_DEBUG(logger, base::Format("MacOSAppLocator: %1 does not exist.  Cannot locate "
                                            "applications using a spotlight query",
                                            MDFIND));
        return result;
    }
    BASE_LOG_DEBUG(logger, base::Format("MacOSAppLocator: doLocatePackages() called. Using "
                                        "Spotlight query '%1' to locate applications.",
                                        QUERY));
    base::StringArray paths;
    // When the run fails, any paths already collected are ignored and the result stays empty.
    if (executePrivilegedA({MDFIND, QUERY}, "root", paths, "MacOSAppLocator: ", "\n", "", nullptr,
                           60, base::Secure::minimalEnvironment(), ""))
    {
        MacOS::getPackageInfoArrayByLocations(paths, result);
    }
    return result;
}

PackageInfoArray MacOSAppLocator::doReversePackageLookup(const base::String&) const
{
    return PackageInfoArray();
}

PackageInfoArray MacOSAppLocator::doGetPackageByName(const base::String& name) const
{
    // The lambda borrows this object and is called only before getPackageByName returns. For an
    // empty name it is not called, so no query is run.
    return MacOS::getPackageByName(name, [this] { return doLocatePackages(); });
}

bool MacOSAppLocator::canDoReverseLookup() const { return false; }

bool MacOSAppLocator::doGetFilesForPackage(const PackageInfoRef& package,
                                           base::StringArray& files) const
{
    return MacOS::getFilesForPackage(package, files);
}

base::String MacOSAppLocator::doGetName() const { return "MacOSX-App"; }
}  // namespace TOVIKNS2
