// InventorySchedules.h - the schedules of the client actions that the site
// assigned through scheduled-message policy, with their next run time and
// whether a repeated occurrence was missed since the last run.
//
//   Array<ScheduleInformationRef> all =
//       OrvaneKovo::getInventorySchedules(h, StringArray(), now);   // every known action
//   for (const auto& s : all) if (s->missedEvent || s->lastTime.isNotADateTime()) runNow(s);
//   Array<DateTime> next = OrvaneKovo::getTimesForSchedule(s, 1, now);
//
// Only ids that the action table maps to a method get a schedule. Missed:
// the first occurrence after the whole second of the last run lies before the
// reference time (a run on an occurrence's own second does not hide the
// occurrences after it). The next run time is the first occurrence at or
// after the reference time and after that second of the last run, so a last
// run that counts as the reference time (it was recorded later: the clock
// was set back) is not due again at once. Listing every schedule gives one record per id; an
// id in both policy namespaces takes the local policy's instance.
// Errors: a schedule that cannot be read by id is logged (debug) and left
// out; a schedule whose triggers the decoders refuse is logged at error
// level with its id and left out, in the listing and by id alike, so one bad
// scheduled message never costs the others. Errors of the query itself pass
// to the caller. getTimesForSchedule needs a non-null record.
// Thread-safety: no state; works on the caller's handle.
// Logging: "wex.common", prefix "SMSSchedule: ".
#pragma once

#include <cstddef>

#include "base/Array.h"
#include "base/DateTime.h"
#include "base/StringArray.h"
#include "client-common/Export.h"
#include "client-common/KovoSchedule.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo
{
// getInventorySchedules: the schedules of the ids given (in their order, no
// query), or, for an empty list, of every scheduled message in the policy.
KOVO_API base::Array<ScheduleInformationRef> getInventorySchedules(
    const wbem::CIMOMHandleIFCRef& handle, const base::StringArray& ids,
    const base::DateTime& reference);

// getInventorySchedule: the schedule of one id; null when none was built.
KOVO_API ScheduleInformationRef getInventorySchedule(const wbem::CIMOMHandleIFCRef& handle,
                                                     const base::String& id,
                                                     const base::DateTime& reference);

// getScheduleForID: the schedule of any scheduled message by id (the action
// table is not asked), without its next time; null when it cannot be read.
KOVO_API ScheduleInformationRef getScheduleForID(const wbem::CIMOMHandleIFCRef& handle,
                                                 const base::String& id,
                                                 const base::DateTime& reference);

// getTimesForSchedule: the count earliest times at or after reference of
// the schedule's generators, ascending (equal times of different generators
// are all kept).
KOVO_API base::Array<base::DateTime> getTimesForSchedule(const ScheduleInformationRef& schedule,
                                                         std::size_t count,
                                                         const base::DateTime& reference);
}  // namespace OrvaneKovo
