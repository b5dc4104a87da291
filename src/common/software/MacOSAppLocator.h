// MacOSAppLocator.h - the Mac OS X locator "MacOSX-App": the applications the
// Spotlight index knows ("/usr/bin/mdfind" with the query
// "kMDItemKind == 'Applic*'", run as root), each read into a record from its
// property list (MacOSPackageHelpers.h).
//
//   TOVIKNS2::MacOSAppLocator apps;
//   TOVIKNS2::PackageInfoArray all = apps.locatePackages();
//
// It answers no reverse lookup and removes no duplicates. Without the search
// tool every operation is empty and nothing is run.
// Logging: "tovik.common.software.osx-app", debug, "MacOSAppLocator: ".
// Thread-safety: no state; calls may overlap.
#pragma once

#include "software/PackageInformation.h"

namespace TOVIKNS2
{
class SOFTWARE_API MacOSAppLocator : public PackageLocatorIFC
{
public:
    MacOSAppLocator() = default;
    ~MacOSAppLocator() override;

protected:
    PackageInfoArray doLocatePackages() const override;
    PackageInfoArray doReversePackageLookup(const base::String& file) const override;
    PackageInfoArray doGetPackageByName(const base::String& name) const override;
    bool canDoReverseLookup() const override;
    bool doGetFilesForPackage(const PackageInfoRef& package,
                              base::StringArray& files) const override;
    base::String doGetName() const override;
};
}  // namespace TOVIKNS2
