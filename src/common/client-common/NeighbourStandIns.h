// NeighbourStandIns.h - STAND-IN, to be replaced: the least of the package
// locators' service that the metering report reads, until the real one is
// built.
//
//   findPackagesForFile, PackageInformation, PackageInfoRef,
//   PackageInfoCacheTypes       the package locators (libtovik_software)
//
// The functions keep the names and arguments of the real services, so the
// metering report only changes its include and using lines when they land.
// Until then findPackagesForFile answers no package, unless a lookup was
// installed with setPackageLookup.
// The lookup is for tests that need a package database; install it before
// the code under test runs and reset it (pass an empty function) afterwards. Threads: installing is
// not synchronised with calls. Errors: what an installed lookup throws passes to the caller.
#pragma once

#include <functional>

#include "base/Array.h"
#include "base/Reference.h"
#include "base/String.h"
#include "client-common/Export.h"

namespace OrvaneKovo
{
namespace StandIn
{
// The package cache mode: 1 uses the package cache.
enum PackageInfoCacheTypes
{
    E_NO_PACKAGE_CACHE = 0,
    E_USE_PACKAGE_CACHE = 1
};

// The fields of an installed package that the metering report reads.
struct PackageInformation
{
    base::String name;
    base::String vendor;  // the RPM packager, the DPKG maintainer
    base::String version;
    base::String summary;  // the RPM summary, the DPKG description
};
using PackageInfoRef = base::Reference<PackageInformation>;

KOVO_API base::Array<PackageInfoRef> findPackagesForFile(const base::String& path,
                                                         PackageInfoCacheTypes mode);

using PackageLookup =
    std::function<base::Array<PackageInfoRef>(const base::String&, PackageInfoCacheTypes)>;
KOVO_API void setPackageLookup(const PackageLookup& lookup);
}  // namespace StandIn
}  // namespace OrvaneKovo
