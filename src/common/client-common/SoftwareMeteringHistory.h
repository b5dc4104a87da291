// SoftwareMeteringHistory.h - the history of metered process runs: one
// CCM_HistoricalMeteredData instance per run in "kovo/SoftwareMeteringAgent".
//
// The metering collector records each run:
//   saveStartTime(handle, uuid, indicationTime, sourceInstance);   // Status 1
//   saveStopTime(handle, uuid, indicationTime, sourceInstance);    // Status 0
// The metering report lists, caps, marks, reports and only then deletes:
//   CIMInstanceArray runs = getHistoricalMeteringInstances(handle);
//   limitHistoryForReport(handle, runs);          // the site's per-report cap
//   CIMObjectPathArray done = markFinishedProcesses(runs);
//   ... populateProductData(handle, runs, map), post the report ...
//   if (posted) deleteFinishedProcesses(handle, done);
// so a report that fails to reach the site loses no run: the runs stay in
// the repository and the next report lists them again.
//
// A run is finished when its Status is 0, or when it is 1 and its process
// is gone (or it has no Process): markFinishedProcesses then sets Status 0
// and EndTime (the report time, from the base library's clock) in the array
// element only. A running run whose process has no Handle, or still runs, is
// left as it is. Status values other than 0 and 1 (absent reads as 2) are
// left alone. Whether a process runs is read from /proc (see
// detail/ProcessProbe.h): a pid of 0 or less, or a non-numeric Handle, counts
// as ended; a pid reused by a later process counts as ended too, told by the
// start ticks the process instance carries (StartTicks; a run stored without
// them counts as running while its pid exists).
//
// Errors: the object manager's wbem::CIMException passes to the caller, except
// that saveStopTime treats NOT_FOUND (a run a report already closed) as normal
// and deleteFinishedProcesses skips runs already gone (NOT_FOUND). A failure
// in deleteFinishedProcesses ends it; the runs already deleted stay deleted.
// Threads: no state; the repository serialises the instance operations.
// Logging: "wex.common.software.metering" (prefix "SoftwareMetering: "); the
// two info lines of saveStartTime and saveStopTime go to
// "wex.status.SoftwareMetering".
#pragma once

#include <map>

#include "base/DateTime.h"
#include "base/String.h"
#include "base/Types.h"
#include "client-common/Export.h"
#include "wbem/CIMFwd.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo
{
namespace SoftwareMetering
{
// Creates the run's history instance: MeteredDataID, StartTime, Status 1
// and the process instance embedded as Process.
KOVO_API void saveStartTime(const wbem::CIMOMHandleIFCRef& handle, const base::String& id,
                            const base::DateTime& startTime, const wbem::CIMInstance& process);

// Sets EndTime and Status 0 of the run (only those properties change); a
// missing run is logged at debug level and is not an error.
KOVO_API void saveStopTime(const wbem::CIMOMHandleIFCRef& handle, const base::String& id,
                           const base::DateTime& endTime, const wbem::CIMInstance& process);

// Every history instance, in the order the object manager returns them.
KOVO_API wbem::CIMInstanceArray getHistoricalMeteringInstances(
    const wbem::CIMOMHandleIFCRef& handle);

// reconcileRunningRuns: what the collector does once after it is loaded (an
// object manager restart forgets which process belongs to which run). Of the
// stored runs with Status 1 and a process Handle: those whose process still
// runs (same pid and start ticks, see detail/ProcessProbe.h), and the one of
// `ending` (the process of the deletion indication being handled, or a null
// instance), are returned as pid -> MeteredDataID to be adopted; the others
// ended while nothing watched them and are closed now (saveStopTime with
// `now`, the moment their end became known). Other runs are left alone.
// Errors: as saveStopTime and getHistoricalMeteringInstances.
KOVO_API std::map<base::Int64, base::String> reconcileRunningRuns(
    const wbem::CIMOMHandleIFCRef& handle, const base::DateTime& now,
    const wbem::CIMInstance& ending);

// Keeps at most MaximumUsageInstancesPerReport runs in runs (the first
// CCM_SoftwareMeteringClientConfig of "kovo/policy"; none, null or 0 is no
// limit): finished runs first (Status 0, or a run whose process has ended
// unseen), then the oldest by StartTime; the rest stay in the repository for
// a later report. Returns the number left out. Call markFinishedProcesses on
// the runs it kept.
KOVO_API base::UInt32 limitHistoryForReport(const wbem::CIMOMHandleIFCRef& handle,
                                            wbem::CIMInstanceArray& runs);

// Marks the runs that ended unseen as finished in the array (nothing is
// removed from it) and returns the paths of every finished run: the runs the
// report may delete once it was delivered.
KOVO_API wbem::CIMObjectPathArray markFinishedProcesses(wbem::CIMInstanceArray& runs);

// Deletes the given runs from the repository; call it only after the report
// that listed them was delivered.
KOVO_API void deleteFinishedProcesses(const wbem::CIMOMHandleIFCRef& handle,
                                      const wbem::CIMObjectPathArray& finished);

}  // namespace SoftwareMetering
}  // namespace OrvaneKovo
