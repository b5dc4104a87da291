/*
 * Supplies the fallback for locators that do not look up many files in one go.
 */
#include "software/PackageInformation.h"

#include "base/ThreadImpl.h"

namespace TOVIKNS2
{
PackageLocatorIFC::~PackageLocatorIFC() = default;

base::Array<PackageInfoArray> PackageLocatorIFC::doReversePackageLookups(
    const base::StringArray& files) const
{
    base::Array<PackageInfoArray> owners;
    owners.reserve(files.size());
    for (const base::String& file : files)
    {
        base::ThreadImpl::testCancel();
        // An unowned file still adds its empty array, keeping entry i for files[i].
        owners.push_back(doReversePackageLookup(file));
    }
    return owners;
}
}  // namespace TOVIKNS2
