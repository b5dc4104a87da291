// A program of the software distribution as policy gives it (ProgramPolicy.h).
#include "distribution/ProgramPolicy.h"

#include <climits>

#include "base/Clock.h"
#include "client-common/DistributionRunRecord.h"
#include "client-common/SoftwareDistributionPolicy.h"

namespace OrvaneKovo::distribution::detail
{
using base::String;
using base::StringArray;

SoftwareDistributionInformation getSingleDistribution(const wbem::CIMOMHandleIFCRef& handle,
                                                      const String& policyID)
{
    const base::Array<SoftwareDistributionInformation> found = getSoftwareDistributionInformation(
        handle, StringArray{policyID}, base::getClock().now(), SWDIgnoreDependencies);
    return found.empty() ? SoftwareDistributionInformation() : found[0];
}

// The program's time limit in seconds as the command provider runs it
// (PRG_MaxDuration; the default when it is absent or 0).
int programLimitSeconds(const SoftwareDistributionInformation& record)
{
    if (record.maxDuration.isNotADateTime()) return DEFAULT_PROGRAM_LIMIT;
    const base::Int64 seconds = record.maxDuration.totalSeconds();
    if (seconds <= 0) return DEFAULT_PROGRAM_LIMIT;
    return seconds > INT_MAX ? INT_MAX : static_cast<int>(seconds);
}
}  // namespace OrvaneKovo::distribution::detail
