// MacOSPackageHelpers.h - what the three Mac OS X locators share: the
// recursive search for bundles, receipts and programs, the reading of a
// bundle's or receipt's property list and of the package utility's property
// list into records, a package's file list, and the text rules of a record.
//
//   TOVIKNS2::MacOS::RecursiveMatchCondition apps(".*\\.app$", "^$",
//                                                 TOVIKNS2::MacOS::E_IS_DIRECTORY);
//   base::StringArray paths = TOVIKNS2::MacOS::recursiveLocateFiles("/Applications", apps);
//   TOVIKNS2::PackageInfoArray records;
//   TOVIKNS2::MacOS::getPackageInfoArrayByLocations(paths, records);
//
// Property lists of bundles and receipts are printed by the product's own
// program "/opt/brindle/tovik/bin/propdump" (one path argument, an XML
// property list on standard output). It runs as the unprivileged user: the
// paths come from directory walks and the Spotlight index, and a parser run
// as root must not be fed files that users control.
//
// Expressions are extended and case-insensitive; an expression "matches" a
// text when its first match is not empty, so "^$" as exclusion excludes
// nothing. A directory walk follows a link only when the common library
// accepts it for recursion; it is depth first, each reported entry before
// what is found below it.
//
// Errors: a missing or unreadable directory, a failing program or a property
// list that is not one give empty results, null records or false, with debug
// messages ("tovik.common.software"); one bad item never hides the others.
// An exception of the common library's file functions passes to the caller.
// Thread-safety: no state; any thread.
#pragma once

#include <functional>

#include "base/String.h"
#include "software/PackageInformation.h"
#include "text/RegularExpression.h"

namespace TOVIKNS2
{
namespace MacOS
{
// Bit flags of RecursiveMatchCondition.
enum FileRequirements
{
    E_NO_REQUIREMENT = 0,
    E_IS_DIRECTORY = 1,     // the entry is a directory
    E_IS_EXECUTABLE = 2,    // owner-executable and not a directory
    E_DESCEND_ON_MATCH = 4  // search below a matched entry too
};

class SOFTWARE_API RecursiveMatchCondition
{
public:
    // Throws RegularExpressionException for a pattern that does not compile.
    RecursiveMatchCondition(const base::String& nameExpression,
                            const base::String& exclusionExpression, int requirements);

    // The entry test: the name matches, the path is not excluded, and the
    // entry (links followed) meets the requirements.
    [[nodiscard]] bool matches(const base::String& path, const base::String& name) const;
    // The same with the path's last component as the name.
    [[nodiscard]] bool matches(const base::String& path) const;
    // True when the exclusion expression matches the path.
    [[nodiscard]] bool nomatch(const base::String& path) const;
    [[nodiscard]] bool descendOnMatch() const { return (m_requirements & E_DESCEND_ON_MATCH) != 0; }

private:
    int m_requirements;
    RegularExpression m_name;
    RegularExpression m_exclusion;
};

using PackageLocatorFunc = std::function<PackageInfoArray()>;

// recursiveLocateFiles: the full paths below base that the rule matches;
// empty when base is not a directory or cannot be listed.
SOFTWARE_API base::StringArray recursiveLocateFiles(const base::String& base,
                                                    const RecursiveMatchCondition& rule);

// trimPackageName: the name without a final ".app" or ".pkg" (case counts).
SOFTWARE_API base::String trimPackageName(const base::String& name);
// buildShortDescription: description, or "<name> <version>" trimmed when it
// is empty.
SOFTWARE_API base::String buildShortDescription(const PackageInfoRef& package,
                                                const base::String& description);
// buildProductID: "<id or name> <version>", trimmed.
SOFTWARE_API base::String buildProductID(const PackageInfoRef& package, const base::String& id);
// manufacturerFromPkgID: the second piece of a "com." id, first letter in
// capitals ("com.example.editor" -> "Example"); empty for any other id.
SOFTWARE_API base::String manufacturerFromPkgID(const base::String& id);
// languageCodeFromDevelopmentRegion: the decimal language code of a region
// ("en_GB", "de", "German"); "" for an empty region, "0" when unknown.
SOFTWARE_API base::String languageCodeFromDevelopmentRegion(const base::String& region);

// getPackageDetails: the record of a bundle or receipt (or program) from its
// property list; null when propdump fails, prints nothing or prints no
// property list. extraProperties "PackageDirectory" holds the path.
SOFTWARE_API PackageInfoRef getPackageDetails(const base::String& path);
// getPackageInfoArrayByLocations: appends the record of each path that has one.
SOFTWARE_API void getPackageInfoArrayByLocations(const base::StringArray& paths,
                                                 PackageInfoArray& packages);
// parsePkgutilPkgInfoPlistOutput: the record of "pkgutil --pkg-info-plist"
// output; null for empty output, output that is not a property list, or an
// "install-time" that is not a decimal number.
SOFTWARE_API PackageInfoRef parsePkgutilPkgInfoPlistOutput(const base::String& output);

// getFilesForPackage: the plain files of the package's bill of materials
// ("<PackageDirectory>/Contents/Archive.bom" through lsbom) that exist, or,
// without one, every entry below the package directory. False when the list
// is empty or the record has no "PackageDirectory".
[[nodiscard]] SOFTWARE_API bool getFilesForPackage(const PackageInfoRef& package,
                                                   base::StringArray& files);
// getPackageByName: the records of the listing named exactly name; nothing
// (and no listing) for an empty name.
SOFTWARE_API PackageInfoArray getPackageByName(const base::String& name,
                                               const PackageLocatorFunc& listing);
}  // namespace MacOS
}  // namespace TOVIKNS2
