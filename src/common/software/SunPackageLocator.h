// SunPackageLocator.h - the locator of Solaris: installed packages (pkginfo,
// records of type "PKG"), installed patches (patchadd -p, run as root;
// records without a type, listed after the packages), and a package's files
// and the owners of a file (pkgchk). Tools are found on the default program
// path; only patchadd runs as root.
//
//   TOVIKNS2::SunPackageLocator sun;
//   TOVIKNS2::PackageInfoArray owners = sun.getPackageInformation("/usr/bin/ls");
//
// A file path or package name reaches its tool as one argument (a name after
// "--"), never as several words or an option. An odd line (a patch line of
// fewer than two words, a size line of blanks only) is passed over; the rest
// of the listing stands.
//
// Logging: "tovik.common", debug (failed listings at error level),
// "SunPackageLocator: ". Thread-safety: state is set by the constructor only.
#pragma once

#include "base/Map.h"
#include "software/PackageInformation.h"

namespace TOVIKNS2
{
// The entries of pkginfo -l output: the texts ended by an empty line.
SOFTWARE_API base::StringArray sunPackageEntries(const base::String& output);
// The record of one entry; null when it has no PKGINST.
SOFTWARE_API PackageInfoRef sunPackageFromEntry(const base::String& entry);
// The record of one patchadd -p line; null for a line of fewer than two words.
SOFTWARE_API PackageInfoRef sunPatchFromLine(const base::String& line);
// The owners a pkgchk -l -p output names.
SOFTWARE_API base::StringArray sunOwnersFromOutput(const base::StringArray& lines);

class SOFTWARE_API SunPackageLocator : public PackageLocatorIFC
{
public:
    SunPackageLocator();
    ~SunPackageLocator() override;

    // Every installed patch.
    PackageInfoArray gatherPatches() const;

protected:
    PackageInfoArray doLocatePackages() const override;
    PackageInfoArray doReversePackageLookup(const base::String& file) const override;
    PackageInfoArray doGetPackageByName(const base::String& name) const override;
    bool canDoReverseLookup() const override;
    bool doGetFilesForPackage(const PackageInfoRef& package,
                              base::StringArray& files) const override;
    base::String doGetName() const override;

private:
    void appendPackages(const base::StringArray& argv, PackageInfoArray& result) const;

    base::String m_pkginfoPath;
    base::String m_patchaddPath;
    base::String m_pkgchkPath;
};
}  // namespace TOVIKNS2
