// DistributionSchedules.h - the distribution planner: when each advertised
// program runs next.
//
//   Array<SoftwareDistributionInformation> unplanned;
//   Array<SoftwareDistributionInformation> planned =
//       OrvaneKovo::getSoftwareDistributionSchedules(h, unplanned, now);
//   for (const auto& p : planned) if (shouldRunAgain(p)) queue(p.schedule);  // nextTime
//
// Each program gets one run of its required length (its maxDuration, or its
// totalDuration when its dependency is only a placeholder), starting at a time
// of its own schedule that is not before now, its active time or the end of
// its dependency's run, that is after its own last run, and before its
// expiration time. A last run recorded later than now (the clock was set
// back since) counts as a run now. A program bound to
// maintenance windows runs inside one of the windows of the next two years; one
// that may ignore the windows runs in the first free gap between planned runs.
// Planned runs never overlap. Programs are planned in policy order; a program
// is planned at most once. A dependency chain that comes back on itself
// leaves the programs on it unplanned, and so does a required length that is
// not known (a failed dependency calculation): such a program takes no slot,
// so the programs after it are planned as if it were not there.
// Errors: what the policy and window readers throw passes to the caller (the
// out-array is then unchanged); every other reason leaves the program in the
// out-array, with a log line.
// Thread-safety: no state between calls; the planned records share their
// schedule objects with the caller's copies.
// Logging: "wex.common", prefix "SMSSchedule: ".
#pragma once

#include "base/Array.h"
#include "base/DateTime.h"
#include "base/StringArray.h"
#include "client-common/Export.h"
#include "client-common/SoftwareDistributionInformation.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo
{
// getSoftwareDistributionSchedules: the planned programs (schedule id,
// lastTime and nextTime written); the others in nonSchedulable.
KOVO_API base::Array<SoftwareDistributionInformation> getSoftwareDistributionSchedules(
    const wbem::CIMOMHandleIFCRef& handle,
    base::Array<SoftwareDistributionInformation>& nonSchedulable, const base::DateTime& now);

// The same, with the policy ids of the programs that could not be planned.
KOVO_API base::Array<SoftwareDistributionInformation> getSoftwareDistributionSchedules(
    const wbem::CIMOMHandleIFCRef& handle, base::StringArray& nonSchedulableIDs,
    const base::DateTime& now);
}  // namespace OrvaneKovo
