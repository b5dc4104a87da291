// BundleInventory.h - the software of Mac OS X from the package locators:
// package receipts and bundles (when "wexcm.osx.use_packages_search" is
// "true"), applications that Spotlight finds (when
// "wexcm.osx.use_spotlight_search" is "true") and the packages pkgutil knows
// (always), merged into one list without duplicates (same product
// identifier, version and vendor; the receipts' record wins, then
// Spotlight's) in ascending order of those three, one instance each.
//
// A key missing from the configuration counts as "not true". Every instance
// carries the five keys (SoftwareElementID "1", TargetOperatingSystem 2).
// The provider holds this inventory but does not query it on Linux.
// Logging: "wex.hardware.AddRemovePrograms.BundleInventory", "BundleInventory: ".
// Thread-safety: everything the object holds is set when it is built; an
// enumeration changes nothing in it, so calls may overlap.
#pragma once

#include "Inventory.h"
#include "software/PackageInformation.h"

namespace OrvaneKovo
{
class BundleInventory : public Inventory
{
public:
    BundleInventory();
    ~BundleInventory() override;

    // The order of the merge: by product identifier, then version, then vendor
    // (byte order); a null reference orders before nothing.
    struct compare_packages
    {
        bool operator()(const TOVIKNS2::PackageInfoRef& a, const TOVIKNS2::PackageInfoRef& b) const;
    };

    void doSimpleEnumInstances(const wbem::ProviderEnvironmentIFCRef& env, const base::String& ns,
                               const wbem::CIMClass& cimClass,
                               wbem::CIMInstanceResultHandlerIFC& result,
                               EPropertiesFlag propertiesFlag) override;
};
}  // namespace OrvaneKovo
