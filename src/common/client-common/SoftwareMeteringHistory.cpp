/*
 * Writes metered program runs to the repository as they start and stop, and prepares the stored
 * runs for a report. The collector's side changes stored instances: reconcileRunningRuns finds
 * runs whose process is gone and closes them through saveStopTime. The report's side works on an
 * array in memory until deleteFinishedProcesses removes the delivered runs. Both sides judge a
 * process by the Handle and StartTicks embedded in the run. The cap has to come before the
 * marking: markFinishedProcesses returns paths for the runs it is given, so a run cut afterwards
 * would be deleted without having been reported.
 */
#include "client-common/SoftwareMeteringHistory.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "base/Format.h"
#include "client-common/detail/MeteringNames.h"
#include "client-common/detail/Now.h"
#include "client-common/detail/ProcessProbe.h"
#include "text/CIMPropertyHelpers.h"
#include "text/TextConversions.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMException.h"
#include "wbem/CIMObjectPath.h"

namespace OrvaneKovo
{
namespace SoftwareMetering
{
using base::DateTime;
using base::Format;
using base::String;
using base::UInt32;
using TOVIKNS2::getProperty;
using TOVIKNS2::setProperty;
using namespace detail;

namespace
{
// Fetches the class on each call, with inherited properties and qualifiers, so the new instance is
// built from the full class definition. A failing fetch throws before anything is written.
wbem::CIMInstance newHistoryInstance(const wbem::CIMOMHandleIFCRef& handle)
{
    const wbem::CIMClass cls = handle->getClass(
        METERING_NS, CLASS_CCM_HistoricalMeteredData.get(), wbem::WBEMFlags::E_NOT_LOCAL_ONLY,
        wbem::WBEMFlags::E_INCLUDE_QUALIFIERS, wbem::WBEMFlags::E_INCLUDE_CLASS_ORIGIN);
    return cls.newInstance();
}

// Serves the log lines alone, so a null process gives an empty text and does not disturb the
// saving of a run.
String processHandle(const wbem::CIMInstance& process)
{
    if (!process)
    {
        return String();
    }
    return getProperty(process, PROP_Handle, String());
}

// An absent or non-numeric Handle gives -1, which no real process has. The instance must not be
// null; the callers here test that first.
int pidOf(const wbem::CIMInstance& process)
{
    return TOVIKNS2::string_to_number_nothrow<int>(getProperty(process, PROP_Handle, String()), -1,
                                                   10);
}

// The start ticks the process instance carries; 0 (unknown) in runs stored
// before the process class had them.
base::UInt64 startTicksOf(const wbem::CIMInstance& process)
{
    return getProperty(process, PROP_StartTicks, base::UInt64(0));
}

// Whether a run with Status 1 (running when last seen) has ended unseen: its
// process instance is missing, or its process is no longer the one that
// started then.
bool endedUnseen(const wbem::CIMInstance& run)
{
    const wbem::CIMInstance process =
        getProperty(run, PROP_Process, wbem::CIMInstance(wbem::CIMNULL));
    if (!process)
    {
        return true;
    }
    // Without a Handle there is nothing to look up, so the run counts as not ended. Passed on, it
    // would become pid -1, which reads as ended, and a run of unknown state would be closed.
    if (!process.propertyHasValue(PROP_Handle))
    {
        return false;
    }
    return !processStillRunning(pidOf(process), startTicksOf(process));
}

// A finished run: Status 0, or Status 1 and ended unseen.
bool runIsFinished(const wbem::CIMInstance& run)
{
    // The default 2 keeps a run without Status out of both tests, so it ranks as unfinished and
    // its process is not probed.
    const UInt32 status = getProperty(run, PROP_Status, UInt32(2));
    return status == 0 || (status == 1 && endedUnseen(run));
}
}  // namespace

void saveStartTime(const wbem::CIMOMHandleIFCRef& handle, const String& id,
                   const DateTime& startTime, const wbem::CIMInstance& process)
{
    wbem::CIMInstance inst = newHistoryInstance(handle);
    setProperty(inst, PROP_MeteredDataID, id);
    setProperty(inst, PROP_StartTime, startTime);
    setProperty(inst, PROP_Status, UInt32(1));
    // Later checks read Handle and StartTicks from this embedded copy, since the live process
    // instance may be gone by then.
    setProperty(inst, PROP_Process, process);
    handle->createInstance(METERING_NS, inst);
    const base::Logger status(STATUS_COMPONENT_NAME);
    BASE_LOG_INFO(
        status, Format("Saved StartTime for process %1 as %2", processHandle(process), startTime));
}

void saveStopTime(const wbem::CIMOMHandleIFCRef& handle, const String& id, const DateTime& endTime,
                  const wbem::CIMInstance& process)
{
    wbem::CIMInstance inst = newHistoryInstance(handle);
    setProperty(inst, PROP_MeteredDataID, id);
    setProperty(inst, PROP_EndTime, endTime);
    setProperty(inst, PROP_Status, UInt32(0));
    // The new instance holds just these values. Naming them keeps the stored StartTime and
    // Process, which are not set here, from being overwritten with nothing.
    const base::StringArray properties{PROP_MeteredDataID, PROP_EndTime, PROP_Status};
    try
    {
        handle->modifyInstance(METERING_NS, inst, wbem::WBEMFlags::E_INCLUDE_QUALIFIERS,
                               &properties);
    }
    catch (const wbem::CIMException& e)
    {
        if (e.getErrNo() != wbem::CIMException::NOT_FOUND)
        {
            throw;
        }
        BASE_LOG_DEBUG(logger(), text("Failed to modify the historical data, error = NOT_FOUND, "
                                      "someone else deleted it."));
    }
    // Reached after NOT_FOUND too, so this line tells that the end was handled, not that an
    // instance was changed. The process parameter is used for this text alone.
    const base::Logger status(STATUS_COMPONENT_NAME);
    BASE_LOG_INFO(status,
                  Format("Saved EndTime for process %1 as %2", processHandle(process), endTime));
}

wbem::CIMInstanceArray getHistoricalMeteringInstances(const wbem::CIMOMHandleIFCRef& handle)
{
    return handle->enumInstancesA(METERING_NS, CLASS_CCM_HistoricalMeteredData.get(),
                                  wbem::WBEMFlags::E_DEEP, wbem::WBEMFlags::E_NOT_LOCAL_ONLY,
                                  wbem::WBEMFlags::E_EXCLUDE_QUALIFIERS,
                                  wbem::WBEMFlags::E_EXCLUDE_CLASS_ORIGIN);
}

std::map<base::Int64, String> reconcileRunningRuns(const wbem::CIMOMHandleIFCRef& handle,
                                                   const DateTime& now,
                                                   const wbem::CIMInstance& ending)
{
    std::map<base::Int64, String> adopted;
    // With no ending process the pid is -1, the same value an unreadable Handle gives; the test
    // pid > 0 below keeps the two from matching.
    const int endingPid = ending ? pidOf(ending) : -1;
    const base::UInt64 endingTicks = ending ? startTicksOf(ending) : 0;
    for (const wbem::CIMInstance& run : getHistoricalMeteringInstances(handle))
    {
        const wbem::CIMInstance process =
            getProperty(run, PROP_Process, wbem::CIMInstance(wbem::CIMNULL));
        if (getProperty(run, PROP_Status, UInt32(2)) != 1 || !process ||
            !process.propertyHasValue(PROP_Handle))
        {
            continue;  // finished, unknown or without a process: the report's to judge
        }
        const String id = getProperty(run, PROP_MeteredDataID, String());
        const int pid = pidOf(process);
        const base::UInt64 ticks = startTicksOf(process);
        // The pid alone may have been reused. With stored ticks 900 and ending ticks 1500, pid
        // 4711 is a later process, so this run is not the ending one. Stored ticks of 0 are
        // unknown, and then the pid decides.
        const bool isEnding = pid > 0 && pid == endingPid && (ticks == 0 || ticks == endingTicks);
        if (isEnding || processStillRunning(pid, ticks))
        {
            BASE_LOG_DEBUG(logger(), text(Format("Adopting the running metered run %1 of "
                                                 "process %2",
                                                 id, pid)));
            // The ending run is handed back open although its process may be gone already, so that
            // the caller can close it with the time of its indication instead of now. If two runs
            // share a pid, the later one in the listing replaces the earlier.
            adopted[pid] = id;
            continue;
        }
        BASE_LOG_INFO(logger(), text(Format("The metered run %1 of process %2 ended while it was "
                                            "not watched; its end is recorded as %3",
                                            id, pid, now)));
        // Changing the stored run here does not disturb the loop, which walks an array fetched
        // beforehand.
        saveStopTime(handle, id, now, process);
    }
    return adopted;
}

UInt32 limitHistoryForReport(const wbem::CIMOMHandleIFCRef& handle, wbem::CIMInstanceArray& runs)
{
    const wbem::CIMInstanceArray configs = handle->enumInstancesA(
        POLICY_NS, CLASS_CCM_SoftwareMeteringClientConfig, wbem::WBEMFlags::E_DEEP,
        wbem::WBEMFlags::E_NOT_LOCAL_ONLY, wbem::WBEMFlags::E_EXCLUDE_QUALIFIERS,
        wbem::WBEMFlags::E_EXCLUDE_CLASS_ORIGIN);
    const UInt32 limit =
        configs.empty() ? 0
                        : getProperty(configs[0], PROP_MaximumUsageInstancesPerReport, UInt32(0));
    // An array that fits is returned untouched, in the object manager's order; sorting happens
    // only when something must be left out.
    if (limit == 0 || runs.size() <= limit)
    {
        return 0;
    }
    // Finished runs first, so that processes still running cannot fill every
    // report while a finished run is never reported (nor deleted); then the
    // oldest first, a run without StartTime first (the epoch).
    std::vector<std::pair<bool, wbem::CIMInstance>> ranked;
    ranked.reserve(runs.size());
    for (const wbem::CIMInstance& run : runs)
    {
        // The flag is false for a finished run, and false sorts first. It is worked out once per
        // run before sorting: a process ending during the sort would otherwise change the answer
        // between comparisons and break the ordering that stable_sort requires.
        ranked.emplace_back(!runIsFinished(run), run);
    }
    // Example with a limit of 2: A still runs since 08:00, B finished and began at 10:00, C
    // finished and began at 09:00. The order becomes C, B, A, so C and B are kept and A waits.
    // Equal runs keep their listed order.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b)
                     {
                         if (a.first != b.first)
                         {
                             return !a.first;
                         }
                         return getProperty(a.second, PROP_StartTime, DateTime()) <
                                getProperty(b.second, PROP_StartTime, DateTime());
                     });
    for (std::size_t i = 0; i < ranked.size(); ++i)
    {
        runs[i] = ranked[i].second;
    }
    // Must be taken before resize, which cuts the size down to the limit.
    const UInt32 leftOut = static_cast<UInt32>(runs.size()) - limit;
    runs.resize(limit);
    BASE_LOG_DEBUG(logger(), text(Format("Report limit of %1 usage instances reached: %2 runs "
                                         "are left for a later report.",
                                         limit, leftOut)));
    return leftOut;
}

wbem::CIMObjectPathArray markFinishedProcesses(wbem::CIMInstanceArray& runs)
{
    // Read once, so that all runs closed in this pass share one end time.
    const DateTime reportTime = OrvaneKovo::detail::currentTime();
    BASE_LOG_DEBUG(logger(), text(Format("Examining %1 historical instances for terminated "
                                         "processes.",
                                         runs.size())));
    wbem::CIMObjectPathArray finished;
    for (wbem::CIMInstance& run : runs)
    {
        const UInt32 status = getProperty(run, PROP_Status, UInt32(2));
        if (status == 0)
        {
            finished.push_back(wbem::CIMObjectPath(METERING_NS, run));
            continue;
        }
        if (status != 1)
        {
            BASE_LOG_DEBUG(logger(), text(Format("Have unknown status for process %1", run)));
            continue;
        }
        // Processes are probed anew here, so a run that limitHistoryForReport ranked as running
        // can still be found ended.
        if (endedUnseen(run))
        {
            BASE_LOG_DEBUG(logger(),
                           text(Format("Process is no longer running (or the run has no process "
                                       "instance).  Flagging for deletion: %1",
                                       run)));
            // Changes the array element, not the repository. If the report is not delivered, the
            // stored run still has Status 1 and is judged again next time, with a new end time.
            setProperty(run, PROP_Status, UInt32(0));
            setProperty(run, PROP_EndTime, reportTime);
            finished.push_back(wbem::CIMObjectPath(METERING_NS, run));
        }
    }
    return finished;
}

void deleteFinishedProcesses(const wbem::CIMOMHandleIFCRef& handle,
                             const wbem::CIMObjectPathArray& finished)
{
    for (const wbem::CIMObjectPath& path : finished)
    {
        BASE_LOG_DEBUG(logger(), text(Format("Deleting instance %1", path)));
        try
        {
            handle->deleteInstance(METERING_NS, path);
        }
        catch (const wbem::CIMException& e)
        {
            // A run that is already gone is the wanted result, so the loop goes on. Any other
            // error leaves the remaining paths undeleted, and the next report lists those runs
            // again.
            if (e.getErrNo() != wbem::CIMException::NOT_FOUND)
            {
                throw;
            }
            BASE_LOG_DEBUG(logger(), text(Format("Instance %1 is already gone", path)));
        }
    }
}

}  // namespace SoftwareMetering
}  // namespace OrvaneKovo
