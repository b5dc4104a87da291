// MacOSPkgutilPkgLocator.h - the Mac OS X locator "MacOSX-pkgutil": the
// packages the system's package utility "/usr/sbin/pkgutil" knows, run as the
// unprivileged user: ids from "--pkgs", each record from "--pkg-info-plist
// <id>" (MacOSPackageHelpers.h), files from "--files <id>", owners of a file
// from the "pkgid:" lines of "--file-info <path>".
//
//   TOVIKNS2::MacOSPkgutilPkgLocator pkgutil;
//   TOVIKNS2::PackageInfoArray owners = pkgutil.getPackageInformation("/usr/bin/tool");
//
// The constructor looks for the tool, once: without it every operation logs
// one message and is empty (false for the file list); it still says it can do
// reverse lookups. A package whose
// property list cannot be read, and a "pkgid:" line without an id, are
// skipped; the rest of the listing or lookup goes on. Arguments reach the tool
// as single argument-vector elements, an id or path right after the command
// option it belongs to: the tool's syntax has no end-of-options marker, so no
// "--" goes before them.
// Logging: "tovik.common.software.osx-pkgutil", debug, "MacOSPkgutilPkgLocator: ".
// Thread-safety: state is set by the constructor only; calls may overlap.
#pragma once

#include "software/PackageInformation.h"

namespace TOVIKNS2
{
class SOFTWARE_API MacOSPkgutilPkgLocator : public PackageLocatorIFC
{
public:
    MacOSPkgutilPkgLocator();
    ~MacOSPkgutilPkgLocator() override;

protected:
    PackageInfoArray doLocatePackages() const override;
    PackageInfoArray doReversePackageLookup(const base::String& file) const override;
    PackageInfoArray doGetPackageByName(const base::String& name) const override;
    bool canDoReverseLookup() const override;
    bool doGetFilesForPackage(const PackageInfoRef& package,
                              base::StringArray& files) const override;
    base::String doGetName() const override;

private:
    // Whether the tool exists; logs message (filled with the tool's path and
    // argument) when it does not.
    bool toolExists(const char* message, const base::String& argument = base::String()) const;

    bool m_toolExists;
};
}  // namespace TOVIKNS2
