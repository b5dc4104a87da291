/*
 * Answers package queries by file path through one shared function object, which the setter
 * replaces; while it is empty, a query gets an empty array.
 */
#include "client-common/NeighbourStandIns.h"

namespace OrvaneKovo
{
namespace StandIn
{
namespace
{
PackageLookup& packageLookup()
{
    // Built on first use, whichever caller comes first.
    static PackageLookup lookup;
    return lookup;
}
}  // namespace

base::Array<PackageInfoRef> findPackagesForFile(const base::String& path,
                                                PackageInfoCacheTypes mode)
{
    const PackageLookup& lookup = packageLookup();
    return lookup ? lookup(path, mode) : base::Array<PackageInfoRef>();
}

void setPackageLookup(const PackageLookup& lookup) { packageLookup() = lookup; }
}  // namespace StandIn
}  // namespace OrvaneKovo
