// SDUXPackageLocator.h - the locator of the HP-UX software distributor:
// installed products, products by name, the files of a product and the
// products that claim a file, from "swlist" (found on the default program
// path), run unprivileged. Records have the type "Depot".
//
//   TOVIKNS2::SDUXPackageLocator sd;
//   TOVIKNS2::PackageInfoArray owners = sd.getPackageInformation("/usr/bin/ls");
//
// The file listing of all products comes from one long swlist run (up to 900
// seconds) and is kept for 1800 seconds (base::getClock()) for the file-list
// and reverse-lookup calls; a failed run is tried again by the next call.
// Product names and file paths match the listing literally. A product name
// reaches swlist as one argument, the last, with no "--" before it: swlist's
// syntax (options, software selections, "@" target selections) has no
// end-of-options marker.
//
// Logging: "tovik.common", debug, "SDUXPackageLocator: ".
// Thread-safety: calls may overlap; one mutex guards the file listing and is
// held for the whole of its refresh.
#pragma once

#include <ctime>

#include "base/Mutex.h"
#include "software/PackageInformation.h"

namespace TOVIKNS2
{
// sduxTitleFromOutput: the text after the first occurrence of name in the
// title query's output, without leading white space (all of it when the
// name does not occur).
SOFTWARE_API base::String sduxTitleFromOutput(const base::String& name, const base::String& output);
// sduxProductFromLine: the record of one product line (name, revision,
// install date, size, vendor), without its title; null for fewer than two
// words.
SOFTWARE_API PackageInfoRef sduxProductFromLine(const base::String& line);

class SOFTWARE_API SDUXPackageLocator : public PackageLocatorIFC
{
public:
    SDUXPackageLocator();
    ~SDUXPackageLocator() override;

    // Refreshes the file listing when it is older than 1800 seconds or was
    // never fetched.
    void possiblyUpdatePackageCache() const;

protected:
    PackageInfoArray doLocatePackages() const override;
    PackageInfoArray doReversePackageLookup(const base::String& file) const override;
    PackageInfoArray doGetPackageByName(const base::String& name) const override;
    bool canDoReverseLookup() const override;
    bool doGetFilesForPackage(const PackageInfoRef& package,
                              base::StringArray& files) const override;
    base::String doGetName() const override;

private:
    struct FileListingCache
    {
        std::time_t timeOfLastUpdate = 0;
        std::time_t maximumAge = 1800;
        base::Mutex mutex;
        base::StringArray listing;
    };

    PackageInfoRef productFromLine(const base::String& line) const;
    PackageInfoArray queryProducts(const base::String& name) const;
    base::StringArray matchingListingLines(const base::String& pattern) const;

    base::String m_swlistPath;
    base::Reference<FileListingCache> m_cache;
};
}  // namespace TOVIKNS2
