// SoftwareDistributionPolicy.h - reading advertised programs (CCM_SoftwareDistribution
// policy) into SoftwareDistributionInformation records.
//
//   Array<SoftwareDistributionInformation> all =
//       OrvaneKovo::getSoftwareDistributionInformation(h, now);    // enabled, not expired
//   SoftwareDistributionInformation one =
//       OrvaneKovo::getInfoForDistribution(h, adv, pkg, prg, now);  // KovoLibraryException
//
// A program is enabled unless its PRG_PRF_Disabled is TRUE (a policy
// without the property lists it). A program has expired once the reference
// time is later than its expiration time; its validPeriod runs from its
// active time, or from -infinity when it has none but expires, to its
// expiration time (+infinity when none). Its run-time limit is PRG_MaxDuration seconds as given
// (7200 when absent). The dependency named by PRG_DependentProgramPackageID /
// PRG_DependentProgramProgramID is found by a query with quoted values.
// Errors: a program that cannot be read or has expired is left out of the
// listings (debug line); getInfoForDistribution and getPolicyIDForDistribution
// throw TOVIKNS2::KovoLibraryException. A time text that cannot be parsed and
// a failing listing query pass to the caller.
// Thread-safety: no state; works on the caller's handle.
// Logging: "wex.common", prefix "SMSSchedule: ".
#pragma once

#include "base/Array.h"
#include "base/DateTime.h"
#include "base/String.h"
#include "base/StringArray.h"
#include "client-common/Export.h"
#include "client-common/SoftwareDistributionInformation.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo
{
enum SWDDependencyHandling
{
    SWDIgnoreDependencies = 0,  // the given programs alone
    SWDFetchDependencies = 1    // and everything they depend on, with dependency times
};

// getSoftwareDistributionInstance: the policy instance of the three ids;
// false (or KovoLibraryException "Failed to get distribution policy instance
// %1" with shouldThrow) when there is none.
KOVO_API bool getSoftwareDistributionInstance(const wbem::CIMOMHandleIFCRef& handle,
                                              const base::String& advertisementID,
                                              const base::String& packageID,
                                              const base::String& programID,
                                              wbem::CIMInstance& instance, bool shouldThrow);

// getPolicyIDForDistribution: the PolicyID of the three ids' instance.
KOVO_API base::String getPolicyIDForDistribution(const wbem::CIMOMHandleIFCRef& handle,
                                                 const base::String& advertisementID,
                                                 const base::String& packageID,
                                                 const base::String& programID);

// getDistributionInfoForInstance: fills info from the instance; false with
// error set when it expired at reference or cannot be read.
KOVO_API bool getDistributionInfoForInstance(const wbem::CIMOMHandleIFCRef& handle,
                                             const wbem::CIMInstance& instance,
                                             base::DateTime reference,
                                             SoftwareDistributionInformation& info,
                                             base::String& error);

// getInfoForDistribution: the record of the three ids.
KOVO_API SoftwareDistributionInformation getInfoForDistribution(
    const wbem::CIMOMHandleIFCRef& handle, const base::String& advertisementID,
    const base::String& packageID, const base::String& programID, const base::DateTime& reference);

// getSoftwareDistributionInformation: every enabled program that can be read
// and has not expired, with dependency times.
KOVO_API base::Array<SoftwareDistributionInformation> getSoftwareDistributionInformation(
    const wbem::CIMOMHandleIFCRef& handle, const base::DateTime& reference);

// getSoftwareDistributionInformation: the programs of the policy ids (each
// as often as given), then, with SWDFetchDependencies, each program they
// depend on once, in the order found, with dependency times.
KOVO_API base::Array<SoftwareDistributionInformation> getSoftwareDistributionInformation(
    const wbem::CIMOMHandleIFCRef& handle, const base::StringArray& policyIDs,
    const base::DateTime& reference, SWDDependencyHandling handling);
}  // namespace OrvaneKovo
