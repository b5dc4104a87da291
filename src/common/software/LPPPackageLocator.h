// LPPPackageLocator.h - the locator of AIX: installed filesets (lslpp,
// records of type "LPP") and installed fixes (instfix, type "APAR"), both
// found on the default program path and run unprivileged.
//
//   TOVIKNS2::LPPPackageLocator lpp;
//   TOVIKNS2::PackageInfoArray all = lpp.locatePackages();   // filesets, then fixes
//
// Reverse lookups are answered only when lslpp exists; fixes are reported
// whenever instfix exists. A fileset's install date comes from the history
// line that names exactly that fileset. A file path, a name or a pattern
// reaches the tool as one argument after "--", never as several words or an
// option. Lines too short for their format are passed over.
//
// Logging: "tovik.lib.LPPPackageLocator", debug, "LPPPackageLocator: ".
// Thread-safety: state is set by the constructor only; calls may overlap.
#pragma once

#include "software/PackageInformation.h"

namespace TOVIKNS2
{
// lppFilesetFromLines: the record of one "lslpp -Lcq" line, dated from the
// "lslpp -hcq" lines; null for a line of fewer than 14 fields.
SOFTWARE_API PackageInfoRef lppFilesetFromLines(const base::String& listingLine,
                                                const base::StringArray& historyLines);
// lppFixFromLine: the record of one "instfix -c -i" line; null for a line of
// fewer than 5 fields, a fix not installed ("!") or unknown ("?").
SOFTWARE_API PackageInfoRef lppFixFromLine(const base::String& line);

class SOFTWARE_API LPPPackageLocator : public PackageLocatorIFC
{
public:
    LPPPackageLocator();
    ~LPPPackageLocator() override;

    // The filesets of a pattern (empty: all).
    PackageInfoArray locatePackage(const base::String& pattern) const;
    // The installed fixes of a keyword (empty: all).
    PackageInfoArray locateAPARs(const base::String& pattern) const;

protected:
    PackageInfoArray doLocatePackages() const override;
    PackageInfoArray doReversePackageLookup(const base::String& file) const override;
    PackageInfoArray doGetPackageByName(const base::String& name) const override;
    bool canDoReverseLookup() const override;
    bool doGetFilesForPackage(const PackageInfoRef& package,
                              base::StringArray& files) const override;
    base::String doGetName() const override;

private:
    base::String m_lslppPath;
    base::String m_instfixPath;
};
}  // namespace TOVIKNS2
