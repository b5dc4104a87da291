#include "client-common/MaintenanceWindows.h"

#include <algorithm>
#include <vector>

#include "base/Format.h"
#include "base/Logger.h"
#include "base/Time.h"
#include "client-common/KovoSchedule.h"
#include "client-common/PolicyQuery.h"
#include "client-common/SMS_ScheduleToken.h"
#include "text/CIMPropertyHelpers.h"

namespace OrvaneKovo
{
namespace
{
const char* const PREFIX = "SMSSchedule: ";
using base::Time::TimePeriod;

const base::Logger& logger()
{
    static const base::Logger l("wex.common");
    return l;
}

// The periods of one window: its current one, then its future ones.
void addWindow(const wbem::CIMInstance& instance, std::size_t count,
               const base::DateTime& reference, const base::DateTime& end,
               MaintenanceWindowUsage usage, base::Array<TimePeriod>& result)
{
    BASE_LOG_DEBUG2(logger(), base::Format("%1Examining maintenance window instance: %2", PREFIX,
                                           instance.toString()));
    const base::String schedules = TOVIKNS2::getProperty(instance, "Schedules", base::String());
    const base::String id = TOVIKNS2::getProperty(instance, "ServiceWindowID", base::String());
    const IncrementalTimeGeneratorRef g = createGeneratorFromString(
        schedules, 0, base::Time::TimeDuration(), E_ONESHOT_VALID_FOR_DURATION);
    if (!g)
    {
        return;
    }
    const auto last = base::Time::isInfinite(end) ? g->endPeriod() : g->periodIteratorAt(end);
    const auto first = g->periodIteratorAt(reference);
    BASE_LOG_DEBUG3(logger(), base::Format("%1begin=%2, end=%3", PREFIX, *first, *last));
    const base::Array<TimePeriod> future = getFirstN(first, last, count);

    const TimePeriod before = g->nextBefore(*first);
    if (!before.start().isNotADateTime() && before.contains(reference))
    {
        BASE_LOG_DEBUG3(logger(), base::Format("%1Adding current window %2, since it includes "
                                               "the reference time %3",
                                               PREFIX, before, reference));
        TimePeriod current = before;
        if (usage != E_WHOLE_CURRENT_WINDOW)
        {
            current = TimePeriod(std::max(before.start(), reference), before.end());
            BASE_LOG_DEBUG3(logger(), base::Format("%1Clipping window at reference time, "
                                                   "resulting in %2",
                                                   PREFIX, current));
        }
        result.push_back(current);
    }
    else
    {
        BASE_LOG_DEBUG3(logger(), base::Format("%1Previous window %2 is before the reference "
                                               "time %3",
                                               PREFIX, before, reference));
    }
    BASE_LOG_DEBUG2(logger(),
                    base::Format("%1Generated %2 future times for schedule %3, id=%4: %5", PREFIX,
                                 future.size(), schedules, id, g->getDescription()));
    for (const TimePeriod& p : future)
    {
        result.push_back(p);
    }
}
}  // namespace

bool startIsEarlier(const TimePeriod& a, const TimePeriod& b) { return a.start() < b.start(); }

base::Array<TimePeriod> getMaintenanceWindows(const wbem::CIMOMHandleIFCRef& handle,
                                              std::size_t count, const base::DateTime& reference,
                                              const base::DateTime& end,
                                              MaintenanceWindowUsage usage)
{
    base::Array<TimePeriod> result;
    BASE_LOG_DEBUG(logger(), base::String(PREFIX) + "Gathering maintenance windows");
    wbem::CIMInstanceArray instances;
    try
    {
        instances = queryPolicyInstances(
            handle, "select ServiceWindowID,ServiceWindowType,Schedules from CCM_ServiceWindow",
            false);
    }
    catch (const base::Exception& e)
    {
        BASE_LOG_ERROR(logger(),
                       base::Format("%1Failed to obtain maintenance windows. Error=%2", PREFIX, e));
        return base::Array<TimePeriod>();
    }
    for (const wbem::CIMInstance& instance : instances)
    {
        // One window that cannot be read costs only that window.
        base::Array<TimePeriod> periods;
        try
        {
            addWindow(instance, count, reference, end, usage, periods);
        }
        catch (const base::Exception& e)
        {
            BASE_LOG_ERROR(logger(), base::Format("%1Failed to obtain maintenance window %2; "
                                                  "leaving it out. Error=%3",
                                                  PREFIX, instance.toString(), e));
            continue;
        }
        for (const TimePeriod& p : periods)
        {
            result.push_back(p);
        }
    }
    return result;
}

base::Array<TimePeriod> mergeTimePeriods(const base::Array<TimePeriod>& periods)
{
    BASE_LOG_DEBUG2(logger(), base::Format("%1Merging %2 time periods", PREFIX, periods.size()));
    std::vector<TimePeriod> sorted(periods.begin(), periods.end());
    std::sort(sorted.begin(), sorted.end(), startIsEarlier);
    std::vector<TimePeriod> merged;
    merged.reserve(sorted.size());
    for (const TimePeriod& p : sorted)
    {
        if (merged.empty())
        {
            BASE_LOG_DEBUG3(logger(), base::Format("%1First period=%2", PREFIX, p));
            merged.push_back(p);
            continue;
        }
        BASE_LOG_DEBUG3(logger(), base::Format("%1Checking time period %2", PREFIX, p));
        TimePeriod& last = merged.back();
        if (p.start() <= last.end())
        {
            const TimePeriod joined = base::Time::span(last, p);
            BASE_LOG_DEBUG3(logger(), base::Format("%1Merging periods %2 and %3 --> %4", PREFIX,
                                                   last, p, joined));
            last = joined;
        }
        else
        {
            merged.push_back(p);
        }
    }
    BASE_LOG_DEBUG2(logger(), base::Format("%1Merge caused %2 time periods to collapse into %3 "
                                           "time periods.",
                                           PREFIX, periods.size(), merged.size()));
    base::Array<TimePeriod> result;
    result.reserve(merged.size());
    for (const TimePeriod& p : merged)
    {
        result.push_back(p);
    }
    return result;
}

base::Array<TimePeriod> getMergedMaintenanceWindows(const wbem::CIMOMHandleIFCRef& handle,
                                                    std::size_t count,
                                                    const base::DateTime& reference,
                                                    const base::DateTime& end,
                                                    MaintenanceWindowUsage usage)
{
    return mergeTimePeriods(getMaintenanceWindows(handle, count, reference, end, usage));
}
}  // namespace OrvaneKovo
