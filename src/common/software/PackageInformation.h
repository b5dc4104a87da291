// PackageInformation.h - the installed-package record and the locator
// interface that every package system (RPM, DPKG, Solaris, AIX, HP-UX, Mac OS
// X) is reached through.
//
//   TOVIKNS2::DPKGPackageLocator dpkg;
//   for (const TOVIKNS2::PackageInfoRef& p : dpkg.locatePackages()) { ... p->name ... }
//   TOVIKNS2::PackageInfoArray owners = dpkg.getPackageInformation("/bin/ls");
//
// A locator creates each record, fills it and hands it out in a counted
// reference; from then on the record is only read, so one record may be
// shared by several results and threads. A null PackageInfoRef stands for
// no package.
//
// The public operations of PackageLocatorIFC forward to the hooks unchanged.
// Error mode: a missing package tool or a failed command gives an empty
// result or false; see each locator.
// Thread-safety: a locator may serve several threads at once; records are
// read-only once returned.
#pragma once

#include "base/Array.h"
#include "base/Reference.h"
#include "base/SortedVectorMap.h"
#include "base/String.h"
#include "software/Export.h"

namespace TOVIKNS2
{
struct SOFTWARE_API PackageInformation
{
    base::String name;  // as the package system knows it
    base::String
        packageType;  // "RPM", "DPKG", "PKG", "LPP", "APAR", "Depot", "MacOS"; may be empty
    base::String vendor;
    base::String version;
    base::String architecture;
    base::String language;  // Mac locators only
    base::String installedSize;
    base::String reserved1;
    base::String installDate;  // as the package tool prints it
    base::String description;
    base::String reserved2;
    base::StringArray requiredPatches;  // Solaris patches only
    base::StringArray patchedPackages;  // Solaris patches only
    base::String group;
    base::String identifier;
    base::SortedVectorMap<base::String, base::String> extraProperties;
};

using PackageInfoRef = base::Reference<PackageInformation>;
using PackageInfoArray = base::Array<PackageInfoRef>;

class SOFTWARE_API PackageLocatorIFC
{
public:
    PackageLocatorIFC() = default;
    PackageLocatorIFC(const PackageLocatorIFC&) = delete;
    PackageLocatorIFC& operator=(const PackageLocatorIFC&) = delete;
    virtual ~PackageLocatorIFC();

    // Every installed package; empty when the package tool is absent.
    PackageInfoArray locatePackages() const { return doLocatePackages(); }
    // The packages that own the file; empty when none.
    PackageInfoArray getPackageInformation(const base::String& file) const
    {
        return doReversePackageLookup(file);
    }
    // The owners of each of the files, in their order: entry i is what
    // getPackageInformation(files[i]) gives. A package system that can be
    // asked about many files at once is asked once (or once per bounded
    // slice of the list), not once per file.
    base::Array<PackageInfoArray> getPackagesForFiles(const base::StringArray& files) const
    {
        return doReversePackageLookups(files);
    }
    // The installed package (or packages) of that name.
    PackageInfoArray getPackageByName(const base::String& name) const
    {
        return doGetPackageByName(name);
    }
    // True when getPackageInformation is supported by this package system.
    bool reverseLookupPossible() const { return canDoReverseLookup(); }
    // True when the package's file list was obtained into files.
    bool getFilesForPackage(const PackageInfoRef& package, base::StringArray& files) const
    {
        return doGetFilesForPackage(package, files);
    }
    // The fixed name of the package system.
    base::String name() const { return doGetName(); }

protected:
    virtual PackageInfoArray doLocatePackages() const = 0;
    virtual PackageInfoArray doReversePackageLookup(const base::String& file) const = 0;
    // The default asks doReversePackageLookup file by file; a stop request
    // of the calling thread (base::ThreadImpl::testCancel) ends it between
    // two files.
    virtual base::Array<PackageInfoArray> doReversePackageLookups(
        const base::StringArray& files) const;
    virtual PackageInfoArray doGetPackageByName(const base::String& name) const = 0;
    virtual bool canDoReverseLookup() const = 0;
    virtual bool doGetFilesForPackage(const PackageInfoRef& package,
                                      base::StringArray& files) const = 0;
    virtual base::String doGetName() const = 0;
};

using PackageLocatorRef = base::Reference<PackageLocatorIFC>;
using PackageLocatorArray = base::Array<PackageLocatorRef>;
}  // namespace TOVIKNS2
