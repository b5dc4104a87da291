/*
 * Reports the software installed on a Mac, merged from up to three locators. The package search
 * and the Spotlight search run only when their configuration keys are "true", while the pkgutil
 * search always runs. Each list is sorted and then merged with compare_packages, which serves both
 * as sort order and as test for sameness, so a package found by several locators is not repeated
 * for each. The merged entries are then turned into instances and passed to the result handler one
 * by one.
 */
#include "BundleInventory.h"

#include <algorithm>
#include <iterator>

#include "base/Exception.h"
#include "base/Format.h"
#include "client-common/KovoConfig.h"
#include "detail/InventoryCommon.h"
#include "software/MacOSAppLocator.h"
#include "software/MacOSPackageLocator.h"
#include "software/MacOSPkgutilPkgLocator.h"
#include "text/CIMPropertyHelpers.h"
#include "text/TextConversions.h"
#include "wbem/CIMClass.h"
#include "wbem/ResultHandlerIFC.h"

namespace OrvaneKovo
{
namespace
{
const char* const PREFIX = "BundleInventory: ";

base::String message(const base::String& text) { return PREFIX + text; }

// The key is exactly "true"; a missing key or an unreadable configuration is off.
bool enabled(const char* key)
{
    try
    {
        return getConfigItem(key) == "true";
    }
    catch (const base::Exception&)
    {
        return false;
    }
}

// Takes its argument by value and sorts that copy, so the caller's array keeps its order.
TOVIKNS2::PackageInfoArray sorted(TOVIKNS2::PackageInfoArray packages)
{
    std::sort(packages.begin(), packages.end(), BundleInventory::compare_packages());
    return packages;
}

// Both arrays must already be sorted by compare_packages, as std::set_union requires. Where each
// holds the same package once, the result has it once, and it is the entry of first that is kept.
TOVIKNS2::PackageInfoArray merged(const TOVIKNS2::PackageInfoArray& first,
                                  const TOVIKNS2::PackageInfoArray& second)
{
    TOVIKNS2::PackageInfoArray result;
    std::set_union(first.begin(), first.end(), second.begin(), second.end(),
                   std::back_inserter(result), BundleInventory::compare_packages());
    return result;
}
}  // namespace

// Orders by identifier, then version, then vendor. Two packages are the same when neither sorts
// before the other, so a difference in name, architecture or type alone does not keep them apart,
// while a different vendor does.
bool BundleInventory::compare_packages::operator()(const TOVIKNS2::PackageInfoRef& a,
                                                   const TOVIKNS2::PackageInfoRef& b) const
{
    if (!a || !b)
    {
        return false;
    }
    // A later field is consulted only when the earlier ones tie.
    if (const int c = a->identifier.compareTo(b->identifier); c != 0)
    {
        return c < 0;
    }
    if (const int c = a->version.compareTo(b->version); c != 0)
    {
        return c < 0;
    }
    return a->vendor.compareTo(b->vendor) < 0;
}

BundleInventory::BundleInventory() = default;

BundleInventory::~BundleInventory() = default;

// Gathers and merges everything before the first instance is handed out. Exceptions from the
// locators are not caught here, so one of them ends the call with nothing delivered.
void BundleInventory::doSimpleEnumInstances(const wbem::ProviderEnvironmentIFCRef&,
                                            const base::String&, const wbem::CIMClass& cimClass,
                                            wbem::CIMInstanceResultHandlerIFC& result,
                                            EPropertiesFlag propertiesFlag)
{
    const base::Logger logger = installed::logger("BundleInventory");
    BASE_LOG_DEBUG(logger, message("doSimpleEnumInstances() called"));
    // Stays empty when the search is turned off, and the merge below then simply adds nothing from
    // it.
    TOVIKNS2::PackageInfoArray receipts;
    if (enabled("wexcm.osx.use_packages_search"))
    {
        BASE_LOG_DEBUG(logger, message("Using MacOSPackageLocator to retrieve packages."));
        receipts = TOVIKNS2::MacOSPackageLocator().locatePackages();
        BASE_LOG_DEBUG(logger, message(base::Format("Total packages retrieved by "
                                                    "MacOSPackageLocator - %1",
                                                    receipts.size())
                                           .toString()));
    }
    else
    {
        BASE_LOG_DEBUG(logger, message("Packages search is turned off, skip it."));
    }
    TOVIKNS2::PackageInfoArray applications;
    if (enabled("wexcm.osx.use_spotlight_search"))
    {
        BASE_LOG_DEBUG(logger, message("Using MacOSAppLocator to retrieve packages."));
        applications = TOVIKNS2::MacOSAppLocator().locatePackages();
        BASE_LOG_DEBUG(logger, message(base::Format("Total packages retrieved by MacOSAppLocator "
                                                    "- %1",
                                                    applications.size())
                                           .toString()));
    }
    else
    {
        BASE_LOG_DEBUG(logger, message("Spotlight search is turned off, skip it."));
    }
    BASE_LOG_DEBUG(logger, message("Using MacOSPkgutilPkgLocator to retrieve packages."));
    // Has no switch, so this source is used even when both others are off.
    const TOVIKNS2::PackageInfoArray pkgutil = TOVIKNS2::MacOSPkgutilPkgLocator().locatePackages();
    BASE_LOG_DEBUG(logger, message(base::Format("Total packages retrieved by "
                                                "MacOSPkgutilPkgLocator - %1",
                                                pkgutil.size())
                                       .toString()));
    BASE_LOG_DEBUG(logger, message("Removing duplicated packages."));
    // The nesting sets the precedence: receipts, then applications, then pkgutil. If receipts and
    // pkgutil both hold the same identifier, version and vendor, the name, install date and size
    // reported are those of the receipt.
    const TOVIKNS2::PackageInfoArray packages =
        merged(merged(sorted(receipts), sorted(applications)), sorted(pkgutil));
    BASE_LOG_DEBUG(logger,
                   message(base::Format("Total unique packages - %1", packages.size()).toString()));

    for (const TOVIKNS2::PackageInfoRef& p : packages)
    {
        // The reference must be tested before any member is read through it. The total logged
        // above still counts such entries.
        if (!p)
        {
            continue;
        }
        BASE_LOG_DEBUG(logger, message(base::Format("Found package: %1 version %2 of type %3",
                                                    p->name, p->version, p->packageType)
                                           .toString()));
        wbem::CIMInstance instance = cimClass.newInstance();
        // Keys are set for every request, ahead of the test for the remaining properties.
        installed::setKeys(instance, p->name, p->version, installed::OS_MACOS);
        if (propertiesFlag == E_ALL_PROPERTIES)
        {
            using TOVIKNS2::setIfNotEmpty;
            TOVIKNS2::setProperty(instance, "DisplayName", p->name);
            setIfNotEmpty(instance, "Publisher", p->vendor);
            setIfNotEmpty(instance, "Architecture", p->architecture);
            // Properties the package record is not used for are set to null explicitly, here and
            // further down.
            installed::setNull(instance, {"MD5sum", "Section", "SerialNumber", "BuildNumber"});
            // Formed from the name, not looked up on disk, and done for packages of all three
            // sources: "Notes" gives "Notes.app".
            TOVIKNS2::setProperty(instance, "FileName", p->name + ".app");
            setIfNotEmpty(instance, "ProdID", p->identifier);
            setIfNotEmpty(instance, "InstallDate", p->installDate);
            // The size is held as text and read as decimal; text that is not a number becomes 0
            // instead of ending the enumeration with an exception.
            setIfNotEmpty(instance, "Installed_Size",
                          base::UInt32(TOVIKNS2::string_to_number_nothrow<unsigned int>(
                              p->installedSize, 0U, 10)));
            setIfNotEmpty(instance, "Description", p->description);
            installed::setNull(instance, {"Provides", "Depends", "Conflicts", "Replaces",
                                          "Recommends", "Priority", "State"});
            TOVIKNS2::setProperty(instance, "Status", base::String("Installed"));
        }
        result.handle(instance);
    }
    BASE_LOG_DEBUG(logger, message("doSimpleEnumInstances() done"));
}
}  // namespace OrvaneKovo
