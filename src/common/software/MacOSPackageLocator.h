// MacOSPackageLocator.h - the Mac OS X locator "MacOSX": package receipts
// ("/Library/Receipts/*.pkg"), application bundles ("*.app" below
// "/Applications" and "/System/Library", not inside another bundle) and the
// other owner-executable files below "/Applications", each read into a record
// from its property list (MacOSPackageHelpers.h).
//
//   TOVIKNS2::MacOSPackageLocator receipts;
//   TOVIKNS2::PackageInfoArray all = receipts.locatePackages();
//
// It answers no reverse lookup (the package cache lists it instead). On a
// host without these folders every operation is empty and nothing is run.
// Logging: "tovik.common.software.osx", debug, "MacOSPackageLocator: ".
// Errors: exceptions of the common library's file functions pass to the
// caller. Thread-safety: no state; calls may overlap.
#pragma once

#include "software/PackageInformation.h"

namespace TOVIKNS2
{
class SOFTWARE_API MacOSPackageLocator : public PackageLocatorIFC
{
public:
    MacOSPackageLocator() = default;
    ~MacOSPackageLocator() override;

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
