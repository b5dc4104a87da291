#include "client-common/NeighbourStandIns.h"

#include "base/Logger.h"

namespace OrvaneKovo
{
namespace StandIn
{
namespace
{
PackageLookup& packageLookup()
{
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

PackageInfoCacheTypes getPackageCacheTypeFromConfigFile()
{
    const base::Logger logger("wex.common");
    BASE_LOG_DEBUG(logger,
                   "Not enabling the package cache.  Could not obtain config file option: "
                   "the client configuration is not available");
    return E_NO_PACKAGE_CACHE;
}

void setPackageLookup(const PackageLookup& lookup) { packageLookup() = lookup; }
}  // namespace StandIn
}  // namespace OrvaneKovo
