/*
 * Turns the maintenance window instances of the policy into time periods and joins those that
 * overlap or touch. Each instance's schedule string becomes a generator, from which the occurrence
 * under way at the reference time and the later ones up to a horizon are taken. The periods of all
 * windows are collected one window after another and are neither sorted nor disjoint until the
 * merge has run. A failure in one window is logged and costs only that window, while a failed
 * query yields an empty list.
 */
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

// Compares the calendar fields, not the instants: two instants an hour apart can show the same
// fields when the clocks go back.
bool sameWallClockTime(const base::DateTime& a, const base::DateTime& b)
{
    return a.getYear() == b.getYear() && a.getMonth() == b.getMonth() && a.getDay() == b.getDay() &&
           a.getHour() == b.getHour() && a.getMinute() == b.getMinute() &&
           a.getSecond() == b.getSecond();
}

// The occurrences of g that start at or after reference and before end (at
// most count): one for a generator that does not repeat, else one for every
// entry. Stepping from entry to entry, not from the end of an occurrence, keeps
// the occurrences of a window longer than its recurrence (the merge joins
// them), and the walk stops at the horizon, so a one-time window still open
// there gives one period, not `count` of them.
base::Array<TimePeriod> occurrencesBefore(const IncrementalTimeGenerator& g,
                                          const base::DateTime& reference,
                                          const base::DateTime& end, std::size_t count)
{
    base::Array<TimePeriod> result;
    const base::Time::TimeDuration length = g.getOccurrenceLength();
    // An occurrence is cut at the end of the schedule's validity but not at the horizon, so a
    // period that starts just before the horizon may reach past it.
    const base::DateTime validEnd = g.getValidPeriod().end();
    base::DateTime previous = base::DateTime::getNADT();
    // Ends at whichever comes first: enough periods, a special date in place of a further entry,
    // or an entry at or after the horizon. An infinite horizon is tested separately and sets no
    // limit, so count is then the bound for a schedule that repeats without end.
    for (base::DateTime t = g.snapToNextGeneratorEntry(reference);
         result.size() < count && !t.isSpecial() && (base::Time::isInfinite(end) || t < end);
         t = g.nextAfter(t))
    {
        // The second time a wall-clock time comes round (the hour the clocks
        // go back) is the same occurrence again, not a new one.
        if (!result.empty() && result.back().contains(t) && sameWallClockTime(previous, t))
        {
            // The loop step still runs and moves on to the next entry; previous keeps the first of
            // the two times, and the skipped one does not use up count.
            continue;
        }
        const base::DateTime stop = t + length;
        result.push_back(TimePeriod(t, validEnd < stop ? validEnd : stop));
        previous = t;
        if (!g.repeats())
        {
            break;
        }
    }
    return result;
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
    // A null generator leaves the result as it was, so the window adds nothing and no error is
    // raised.
    const IncrementalTimeGeneratorRef g = createGeneratorFromString(
        schedules, 0, base::Time::TimeDuration(), E_ONESHOT_VALID_FOR_DURATION);
    if (!g)
    {
        return;
    }
    const auto first = g->periodIteratorAt(reference);
    BASE_LOG_DEBUG3(logger(), base::Format("%1begin=%2, end=%3", PREFIX, *first, end));
    const base::Array<TimePeriod> future = occurrencesBefore(*g, reference, end, count);

    // The occurrence under way, if there is one, started before the reference time, so it is
    // looked for one step back and accepted only if it contains that time. The future list holds
    // only starts at or after the reference time, so the two do not overlap in content. The
    // current window does not count towards count: a window can give count + 1 periods.
    const TimePeriod before = g->nextBefore(*first);
    if (!before.start().isNotADateTime() && before.contains(reference))
    {
        BASE_LOG_DEBUG3(logger(), base::Format("%1Adding current window %2, since it includes "
                                               "the reference time %3",
                                               PREFIX, before, reference));
        TimePeriod current = before;
        if (usage != E_WHOLE_CURRENT_WINDOW)
        {
            // A window from 02:00 to 04:00 with a reference time of 03:00 becomes 03:00 to 04:00;
            // with E_WHOLE_CURRENT_WINDOW it stays 02:00 to 04:00.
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

// The order for std::sort, which needs a strict comparison: with <= two equal starts would each
// come before the other, and the sort would be undefined.
bool startIsEarlier(const TimePeriod& a, const TimePeriod& b) { return a.start() < b.start(); }

// The count and the horizon apply to each window by itself, so the total grows with the number of
// windows.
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
        // The caller gets the same empty array as when the policy has no windows; only the log
        // line tells the two cases apart.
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

// Sorts a copy by start, then sweeps once. Since starts only ascend, a period can meet only the
// last merged one, and all earlier ones are final. 1-3, 7-8 and 3-5 become 1-5 and 7-8. An empty
// input gives an empty result.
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
        // With <= a period that starts exactly where the last one ends is joined as well; < would
        // leave touching periods apart.
        if (p.start() <= last.end())
        {
            // The joined period has to cover both: sorting is by start only, so p may end before
            // last does, as 2-3 does inside 1-6. Taking the end of p would shorten the window. It
            // is built before the assignment because last refers into merged, and the log line
            // still shows the old value.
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

// The merge runs after count has been applied to each window, so the number of periods returned
// can be smaller or larger than count.
base::Array<TimePeriod> getMergedMaintenanceWindows(const wbem::CIMOMHandleIFCRef& handle,
                                                    std::size_t count,
                                                    const base::DateTime& reference,
                                                    const base::DateTime& end,
                                                    MaintenanceWindowUsage usage)
{
    return mergeTimePeriods(getMaintenanceWindows(handle, count, reference, end, usage));
}
}  // namespace OrvaneKovo
