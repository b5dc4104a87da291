/*
 * Plans when assigned software distributions run next, given their schedules, the free maintenance
 * windows, their dependencies and their last runs. Both public overloads call plan(), which loads
 * the records and windows into one Plan and calls scheduleDistribution for each record that is not
 * a placeholder dependency. scheduleDistribution recurses through planDependency so that a
 * dependency gets its slot first, derives the earliest allowed start, and hands over to
 * fitIntoWindow or fitBetweenRuns. Those two change the shared windows and occupied lists, so a
 * program planned earlier limits the choice of those planned after it. An invalid TimePeriod means
 * "not planned" throughout.
 */
#include "client-common/DistributionSchedules.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "base/Format.h"
#include "base/Logger.h"
#include "base/Time.h"
#include "client-common/KovoSchedule.h"
#include "client-common/MaintenanceWindows.h"
#include "client-common/SoftwareDistributionPolicy.h"

namespace OrvaneKovo
{
namespace
{
const char* const PREFIX = "SMSSchedule: ";
using base::DateTime;
using base::Time::TimeDuration;
using base::Time::TimePeriod;

// The logger is a function-local static, so it is built on first use and does not depend on the
// initialization order of other static objects.
const base::Logger& logger()
{
    static const base::Logger l("wex.common");
    return l;
}

// The state of one planning run.
struct Plan
{
    // Points into the records array of plan(), which must not grow or be replaced while the Plan
    // is in use.
    std::map<base::String, SoftwareDistributionInformation*> map;
    // Holds successful placements only; an id that was refused is worked out again when it is
    // asked for again.
    std::map<base::String, TimePeriod> scheduled;
    std::vector<TimePeriod> windows;   // free window time, sorted, disjoint
    std::vector<TimePeriod> occupied;  // planned runs, sorted by start
    std::set<base::String> planning;   // ids on the current dependency chain
    // Fixed for the whole planning run, so that all programs are measured against the same moment.
    DateTime now;
};

// Gives log texts a readable word for a program without a last run.
base::String when(const DateTime& t)
{
    return t.isNotADateTime() ? base::String("never") : t.toString();
}

// The program's last run as of the plan's now: a run recorded later (the
// clock was set back since) counts as a run now.
DateTime lastRunAsOf(const SoftwareDistributionInformation& info, const Plan& plan)
{
    // A special value on either side is not compared; the last run is returned as it is, and
    // callers test it themselves.
    const DateTime& last = info.lastRunTime;
    return !last.isSpecial() && !plan.now.isSpecial() && plan.now < last ? plan.now : last;
}

// Inserts the run before the first one that does not start earlier, which keeps occupied sorted.
// With runs at 09:00 and 11:00, a new one at 10:00 goes between them. fitBetweenRuns stops at the
// first gap that fits and would miss collisions in an unsorted list.
void occupy(Plan& plan, const TimePeriod& run)
{
    const auto at = std::find_if(plan.occupied.begin(), plan.occupied.end(),
                                 [&](const TimePeriod& p) { return !startIsEarlier(p, run); });
    plan.occupied.insert(at, run);
}

// Declared ahead because it and planDependency call each other.
TimePeriod scheduleDistribution(const base::String& id, Plan& plan);

// The period of the dependency's run (nullopt: none that bounds the start),
// or false when the dependency prevents planning; `length` may grow.
bool planDependency(const base::String& id, const SoftwareDistributionInformation& info, Plan& plan,
                    TimeDuration& length, std::optional<TimePeriod>& dependencyRun)
{
    // Without a dependency neither length nor dependencyRun is touched, so the program is bounded
    // by its own dates alone.
    if (info.dependentPolicyID.empty())
    {
        return true;
    }
    const auto dep = plan.map.find(info.dependentPolicyID);
    if (dep == plan.map.end())
    {
        BASE_LOG_DEBUG(logger(), base::Format("%1Not scheduling package \"%2\": cannot find "
                                              "dependent package \"%3\"",
                                              PREFIX, id, info.dependentPolicyID));
        return false;
    }
    // A placeholder gets no slot of its own. The dependent program's slot is sized by
    // totalDuration instead of maxDuration, and dependencyRun stays empty, so the start is not
    // pushed back.
    if (dep->second->usedAsDependency)
    {
        BASE_LOG_DEBUG(logger(), base::Format("%1Dependent package \"%2\" is only used as a "
                                              "placeholder dependency.  Not scheduling it.",
                                              PREFIX, info.dependentPolicyID));
        length = info.totalDuration;
        return true;
    }
    BASE_LOG_DEBUG(logger(), base::Format("%1Dependent package \"%2\" needs to be checked or "
                                          "scheduled..",
                                          PREFIX, info.dependentPolicyID));
    // Stops endless recursion. If A needs B and B needs A, planning A puts A on the chain, B finds
    // it there and is refused; A then goes on only if B has a recorded last run.
    if (plan.planning.count(info.dependentPolicyID) != 0)
    {
        BASE_LOG_INFO(logger(), base::Format("%1Dependencies of package \"%2\" lead back to "
                                             "\"%3\".  Not scheduling it.",
                                             PREFIX, id, info.dependentPolicyID));
        return false;
    }
    // May place the dependency right now, taking window time before the dependent program looks
    // for its own slot. If it was placed before, the same run comes back.
    const TimePeriod run = scheduleDistribution(info.dependentPolicyID, plan);
    if (!run.isInvalid())
    {
        dependencyRun = run;
        return true;
    }
    // An invalid run can simply mean that the dependency is already done and not due again. It
    // blocks the dependent program only when it has never run either.
    if (dep->second->lastRunTime.isNotADateTime())
    {
        BASE_LOG_DEBUG(logger(), base::Format("%1Dependencies prevent scheduling for package "
                                              "with policy id \"%2\".  Dependency=\"%3\"",
                                              PREFIX, id, info.dependentPolicyID));
        return false;
    }
    // A past run satisfies the dependency. The one-second period puts its end just after that run:
    // a last run at 12:00:00 allows a start from 12:00:01. As the time is capped at now, this
    // bound is never later than one second after now.
    dependencyRun = TimePeriod(lastRunAsOf(*dep->second, plan), TimeDuration::seconds(1));
    return true;
}

// Takes the first free window that can hold the whole run at a time the schedule's generators
// give, then cuts the run out of that window. It does not consult occupied: placed runs are
// already removed from windows, here by slicing and in fitBetweenRuns by erasing.
TimePeriod fitIntoWindow(const base::String& id, const SoftwareDistributionInformation& info,
                         Plan& plan, const DateTime& earliest, const TimeDuration& length)
{
    for (auto w = plan.windows.begin(); w != plan.windows.end(); ++w)
    {
        const TimePeriod window = *w;
        // A cheap first test. It measures the whole window, not the part left after earliest, so a
        // window that passes can still fail the contains test below.
        if (window.end() <= earliest || window.length() < length)
        {
            BASE_LOG_DEBUG3(logger(),
                            base::Format("%1Skipping window: too early or too short: window=%2, "
                                         "earliest=%3, length=%4, requiredlength=%5 id=%6",
                                         PREFIX, window, earliest, window.length(), length, id));
            continue;
        }
        // Not before the earliest time, also when that lies inside the window.
        const DateTime from = std::max(window.start(), earliest);
        // The generators may give a time well after from, even beyond this window; the contains
        // test settles that.
        const DateTime start = getNextTime(info.schedule->generators, from);
        BASE_LOG_DEBUG3(logger(), base::Format("%1Next possible start time for \"%2\" after %3 is "
                                               "%4",
                                               PREFIX, id, from, start));
        // Ends the search instead of trying the next window: windows are sorted, so later ones
        // would only give later start times.
        if (!info.validPeriod.end().isNotADateTime() && !(start < info.validPeriod.end()))
        {
            BASE_LOG_DEBUG2(logger(),
                            base::Format("%1Earliest installation time for %2 would be after the "
                                         "package has expired.  Cannot schedule it.  window=%3, "
                                         "valid time=%4, trigger time=%5",
                                         PREFIX, id, window, info.validPeriod, start));
            return base::Time::invalidTimePeriod();
        }
        if (base::Time::isInfinite(start) || start.isNotADateTime())
        {
            continue;
        }
        const TimePeriod candidate(start, start + length);
        // The run must end inside the window too. In a window from 22:00 to 02:00, a one-hour run
        // triggered at 01:30 would end at 02:30, so the next window is tried.
        if (!window.contains(candidate))
        {
            continue;
        }
        occupy(plan, candidate);
        // The unused time before and after the run stays available. A run from 23:00 to 23:30 in a
        // window from 22:00 to 02:00 leaves 22:00 to 23:00 and 23:30 to 02:00.
        const TimePeriod first(window.start(), candidate.start());
        const TimePeriod second(candidate.end(), window.end());
        BASE_LOG_DEBUG3(logger(), base::Format("%1Window fits package requirements: %2  Slicing "
                                               "it up.  first=%3, second=%4",
                                               PREFIX, window, first, second));
        if (!second.isEmpty())
        {
            *w = second;
            if (!first.isEmpty())
            {
                // The earlier part goes in front of the later one, which keeps windows sorted.
                // Inserting or erasing in the vector invalidates w, so the loop must not continue
                // after this; the function returns below.
                plan.windows.insert(w, first);
            }
        }
        else if (!first.isEmpty())
        {
            *w = first;
        }
        else
        {
            plan.windows.erase(w);
        }
        BASE_LOG_DEBUG3(
            logger(), base::Format("%1Scheduling id %2 to be in window %3", PREFIX, id, candidate));
        plan.scheduled[id] = candidate;
        return candidate;
    }
    BASE_LOG_DEBUG(logger(), base::Format("%1Unable to find window in which to execute package "
                                          "for policy ID \"%2\"",
                                          PREFIX, id));
    return base::Time::invalidTimePeriod();
}

// Places a program that ignores service windows: it starts from the generators' first time at or
// after earliest and moves past planned runs until a gap is long enough. With a 30-minute run
// wanted at 10:00 and runs planned from 10:10 to 10:40 and from 11:00 to 11:20, the start moves to
// 10:40, then to 11:20. A moved start follows the end of the other run, not a generator time.
TimePeriod fitBetweenRuns(const base::String& id, const SoftwareDistributionInformation& info,
                          Plan& plan, const DateTime& earliest, const TimeDuration& length)
{
    DateTime start = getNextTime(info.schedule->generators, earliest);
    if (base::Time::isInfinite(start) || start.isNotADateTime())
    {
        BASE_LOG_DEBUG3(logger(), base::Format("%1Software distribution \"%2\" will never run.  It "
                                               "probably expired before it could be scheduled "
                                               "(earliest=%3)",
                                               PREFIX, id, earliest));
        return base::Time::invalidTimePeriod();
    }
    for (const TimePeriod& run : plan.occupied)
    {
        // A run that ends exactly at start does not collide, so runs may follow each other without
        // a gap.
        if (run.end() <= start)
        {
            continue;
        }
        // The runs are sorted by start, so if this one begins late enough, the later ones do too.
        if (start + length <= run.start())
        {
            break;
        }
        start = run.end();
    }
    // The same expiry test as inside windows.
    if (!info.validPeriod.end().isNotADateTime() && !(start < info.validPeriod.end()))
    {
        BASE_LOG_DEBUG2(logger(), base::Format("%1Earliest installation time for %2 would be after "
                                               "the package has expired.  Cannot schedule it.  "
                                               "valid time=%3, trigger time=%4",
                                               PREFIX, id, info.validPeriod, start));
        return base::Time::invalidTimePeriod();
    }
    const TimePeriod candidate(start, start + length);
    occupy(plan, candidate);
    plan.scheduled[id] = candidate;
    // Drops each window the run touches as a whole, with no slicing: a run from 23:00 to 23:30
    // removes a window from 22:00 to 02:00 entirely. fitIntoWindow relies on this, because it does
    // not check occupied itself.
    plan.windows.erase(std::remove_if(plan.windows.begin(), plan.windows.end(),
                                      [&](const TimePeriod& w) { return w.intersects(candidate); }),
                       plan.windows.end());
    return candidate;
}

// Returns the planned run of one policy id, placing it if needed, or an invalid period when it
// cannot or need not run. The checks that need no slot come first, so a refused program leaves
// windows and occupied as they were, though a dependency placed on its behalf keeps its slot.
TimePeriod scheduleDistribution(const base::String& id, Plan& plan)
{
    BASE_LOG_DEBUG2(logger(), base::Format("%1Getting a scheduled time for package with policy id "
                                           "\"%2\"",
                                           PREFIX, id));
    const auto entry = plan.map.find(id);
    if (entry == plan.map.end())
    {
        BASE_LOG_DEBUG(logger(), base::Format("%1Package \"%2\" not found in map.  Returning "
                                              "invalid schedule.",
                                              PREFIX, id));
        return base::Time::invalidTimePeriod();
    }
    if (entry->second == nullptr)
    {
        BASE_LOG_DEBUG(logger(),
                       base::Format("%1Not scheduling package \"%2\": Bad instance.", PREFIX, id));
        return base::Time::invalidTimePeriod();
    }
    const SoftwareDistributionInformation& info = *entry->second;
    if (!info.schedule)
    {
        BASE_LOG_DEBUG(logger(),
                       base::Format("%1Not scheduling package \"%2\": No schedule.", PREFIX, id));
        return base::Time::invalidTimePeriod();
    }
    if (info.usedAsDependency)
    {
        BASE_LOG_DEBUG(logger(), base::Format("%1Package \"%2\" is only used as a dependency.  Not "
                                              "scheduling.",
                                              PREFIX, id));
        return base::Time::invalidTimePeriod();
    }
    // A program with no last run skips this block. One that has run needs both the rerun rule's
    // consent and a generator to give the next time.
    if (!info.lastRunTime.isNotADateTime())
    {
        BASE_LOG_DEBUG2(logger(), base::Format("%1Package \"%2\" was distributed on %3 with "
                                               "results %4",
                                               PREFIX, id, info.lastRunTime, info.lastResult));
        if (!shouldRunAgain(info))
        {
            BASE_LOG_DEBUG2(logger(), base::Format("%1Scheduled distribution was already done.  "
                                                   "Not scheduling again.  ID=\"%2\"",
                                                   PREFIX, info.policyID));
            return base::Time::invalidTimePeriod();
        }
        if (info.schedule->generators.empty())
        {
            BASE_LOG_DEBUG(logger(), base::Format("%1Cannot schedule repeat for package with "
                                                  "policy id \"%2\".  No time generators found",
                                                  PREFIX, id));
            return base::Time::invalidTimePeriod();
        }
        BASE_LOG_DEBUG2(logger(),
                        base::Format("%1Package \"%2\" will be distributed again.", PREFIX, id));
    }
    // A dependency may have been placed before its own turn in plan(). Returning that run keeps it
    // from taking a second slot.
    const auto before = plan.scheduled.find(id);
    if (before != plan.scheduled.end())
    {
        BASE_LOG_DEBUG(logger(), base::Format("%1Package \"%2\" was prescheduled on %3", PREFIX, id,
                                              before->second));
        return before->second;
    }

    // The default slot length; planDependency replaces it for a placeholder dependency.
    TimeDuration length = info.maxDuration;
    std::optional<TimePeriod> dependencyRun;
    // The id is on the chain only while its dependency is being planned. If it stayed there, a
    // second program depending on it would be refused as a cycle.
    plan.planning.insert(id);
    const bool dependencyOK = planDependency(id, info, plan, length, dependencyRun);
    plan.planning.erase(id);
    if (!dependencyOK)
    {
        return base::Time::invalidTimePeriod();
    }
    if (length.isSpecial() || length.isNegative())
    {
        // A failed dependency calculation leaves no length: the program
        // cannot be given a slot, and an unbounded one must not enter
        // `occupied`, where it would push every later program to "never".
        BASE_LOG_DEBUG(logger(), base::Format("%1Not scheduling package \"%2\": its run time (%3) "
                                              "is unknown; its dependencies could not be "
                                              "calculated.",
                                              PREFIX, id, length));
        return base::Time::invalidTimePeriod();
    }

    // Becomes the latest of now, the start of the valid period, the end of the dependency's run
    // and one second after the program's own last run. With now at 10:00, a valid period from
    // 09:00 and a dependency ending at 10:45, it is 10:45.
    DateTime earliest = plan.now;
    const DateTime activeFrom = info.validPeriod.start();
    if (!activeFrom.isSpecial() && earliest < activeFrom)
    {
        earliest = activeFrom;
    }
    if (dependencyRun && earliest < dependencyRun->end())
    {
        earliest = dependencyRun->end();
    }
    // A program run again starts after its last run, not in the same second
    // (a run that counts as now would otherwise start again at once).
    const DateTime last = lastRunAsOf(info, plan);
    if (!last.isSpecial() && earliest < last + TimeDuration::seconds(1))
    {
        earliest = last + TimeDuration::seconds(1);
    }
    return info.ignoreServiceWindows ? fitBetweenRuns(id, info, plan, earliest, length)
                                     : fitIntoWindow(id, info, plan, earliest, length);
}

// Records are planned in the order they are delivered, so an earlier one has first choice of the
// windows, except that a dependency is placed ahead of the program that needs it.
base::Array<SoftwareDistributionInformation> plan(
    const wbem::CIMOMHandleIFCRef& handle,
    base::Array<SoftwareDistributionInformation>& nonSchedulable, const DateTime& now)
{
    base::Array<SoftwareDistributionInformation> records =
        getSoftwareDistributionInformation(handle, now);
    // The horizon limits programs bound to windows, which find no slot beyond it; fitBetweenRuns
    // does not look at this end.
    DateTime end = now;
    end.addYears(2);
    const base::Array<TimePeriod> windows =
        getMergedMaintenanceWindows(handle, 2000, now, end, E_CLIPPED_CURRENT_WINDOW);
    BASE_LOG_DEBUG2(logger(), base::Format("%1For two years of windows, we have %2 time periods",
                                           PREFIX, windows.size()));
    Plan state;
    state.now = now;
    state.windows.assign(windows.begin(), windows.end());
    nonSchedulable.clear();
    for (SoftwareDistributionInformation& r : records)
    {
        // The map is filled completely before planning starts, because a dependency may stand
        // later in records than the program that names it. If a policy id occurs twice, the last
        // record is the one found.
        state.map[r.policyID] = &r;
    }
    base::Array<SoftwareDistributionInformation> planned;
    for (SoftwareDistributionInformation& r : records)
    {
        // Placeholder dependencies appear in neither result: they are not planned, nor reported as
        // non-schedulable.
        if (r.usedAsDependency)
        {
            BASE_LOG_DEBUG3(logger(),
                            base::Format("%1Dependent package ID %2 (ADV %3, PKG %4, "
                                         "PRG %5) was last installed: %6",
                                         PREFIX, r.policyID, r.advertisementID, r.packageName,
                                         r.programName, when(r.lastRunTime)));
            continue;
        }
        const TimePeriod run = scheduleDistribution(r.policyID, state);
        if (!run.isInvalid())
        {
            // Stored before the record is copied into planned, so that the caller's copy carries
            // the id and both times. A valid run comes only from an entry whose schedule was found
            // set.
            r.schedule->id = r.policyID;
            r.schedule->lastTime = r.lastRunTime;
            r.schedule->nextTime = run.start();
            BASE_LOG_DEBUG3(
                logger(),
                base::Format("%1ID %2 (ADV %3, PKG %4, PRG %5) was last "
                             "installed on %6 and should next be installed "
                             "on %7",
                             PREFIX, r.schedule->id, r.advertisementID, r.packageName,
                             r.programName, when(r.schedule->lastTime), r.schedule->nextTime));
            planned.push_back(r);
        }
        else
        {
            BASE_LOG_DEBUG3(logger(), base::Format("%1ID \"%2\" (ADV \"%3\", PKG \"%4\", PRG "
                                                   "\"%5\") is non-schedulable",
                                                   PREFIX, r.policyID, r.advertisementID,
                                                   r.packageName, r.programName));
            // Covers programs that are already done as well as those refused or without a fitting
            // slot; the reason is only in the log.
            nonSchedulable.push_back(r);
        }
    }
    return planned;
}
}  // namespace

base::Array<SoftwareDistributionInformation> getSoftwareDistributionSchedules(
    const wbem::CIMOMHandleIFCRef& handle,
    base::Array<SoftwareDistributionInformation>& nonSchedulable, const base::DateTime& now)
{
    return plan(handle, nonSchedulable, now);
}

base::Array<SoftwareDistributionInformation> getSoftwareDistributionSchedules(
    const wbem::CIMOMHandleIFCRef& handle, base::StringArray& nonSchedulableIDs,
    const base::DateTime& now)
{
    // Uses the same planning as the other overload, then reduces the unplanned records to their
    // policy ids, in the same order. The caller's list is cleared only after planning has
    // returned.
    base::Array<SoftwareDistributionInformation> unplanned;
    base::Array<SoftwareDistributionInformation> planned = plan(handle, unplanned, now);
    nonSchedulableIDs.clear();
    for (const SoftwareDistributionInformation& r : unplanned)
    {
        nonSchedulableIDs.push_back(r.policyID);
    }
    return planned;
}
}  // namespace OrvaneKovo
