// MaintenanceWindows.h - the maintenance windows of the policy
// (CCM_ServiceWindow instances) as time periods, and merging of periods.
//
//   Array<TimePeriod> windows = OrvaneKovo::getMergedMaintenanceWindows(
//       h, 2000, now, twoYearsLater, OrvaneKovo::E_CLIPPED_CURRENT_WINDOW);
//   // sorted by start, disjoint, not touching
//
// Per window: the occurrence under way at the reference time (whole, or from
// the reference time on when clipped), then up to `count` occurrences that
// start at or after the reference time and before the end time: one for a
// one-time window, one per recurrence otherwise, also when a window lasts
// longer than its recurrence (the occurrences then overlap). Windows of
// every type count alike; only the first 16 characters (one token) of
// "Schedules" are read.
// Errors: a window whose schedule cannot be read is left out with an error
// line; the other windows still count. A window whose token has no
// recurrence the client knows is left out silently.
// Thread-safety: no state; works on the caller's handle.
// Logging: "wex.common", prefix "SMSSchedule: ".
#pragma once

#include <cstddef>

#include "base/Array.h"
#include "base/DateTime.h"
#include "base/TimePeriod.h"
#include "client-common/Export.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo
{
enum MaintenanceWindowUsage
{
    E_WHOLE_CURRENT_WINDOW = 0,   // the current window with its own start
    E_CLIPPED_CURRENT_WINDOW = 1  // the current window from the reference time on
};

// getMaintenanceWindows: every window's periods, window after window (not
// merged).
KOVO_API base::Array<base::Time::TimePeriod> getMaintenanceWindows(
    const wbem::CIMOMHandleIFCRef& handle, std::size_t count, const base::DateTime& reference,
    const base::DateTime& end, MaintenanceWindowUsage usage);

// getMergedMaintenanceWindows: mergeTimePeriods of getMaintenanceWindows.
KOVO_API base::Array<base::Time::TimePeriod> getMergedMaintenanceWindows(
    const wbem::CIMOMHandleIFCRef& handle, std::size_t count, const base::DateTime& reference,
    const base::DateTime& end, MaintenanceWindowUsage usage);

// mergeTimePeriods: the periods sorted by start, overlapping and touching
// ones joined.
KOVO_API base::Array<base::Time::TimePeriod> mergeTimePeriods(
    const base::Array<base::Time::TimePeriod>& periods);

// startIsEarlier: a starts strictly before b.
KOVO_API bool startIsEarlier(const base::Time::TimePeriod& a, const base::Time::TimePeriod& b);
}  // namespace OrvaneKovo
