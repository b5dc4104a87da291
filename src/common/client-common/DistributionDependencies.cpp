/*
 * Works out how long each distribution may take once the distributions it depends on are counted
 * in, and separately decides whether a program is due to run again. The public
 * calculateDistributionDependencies indexes the caller's records by policy id, then the recursive
 * overload follows each record's chain to its end and fills in durations on the way back. The
 * records themselves carry the shared state: dependenciesCalculated marks a finished one, so a
 * dependency common to several chains is computed once. shouldRunAgain looks only at a record's
 * own last run, result and repeat type, not at its dependencies.
 */
#include <map>
#include <set>

#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/SoftwareDistributionInformation.h"

namespace OrvaneKovo
{
namespace
{
const char* const PREFIX = "SMSSchedule: ";

const base::Logger& logger()
{
    static const base::Logger l("wex.common");
    return l;
}

// Policy id to a record of the caller's list (which outlives the map).
using DistributionMap = std::map<base::String, SoftwareDistributionInformation*>;

// Depth first along the chain; `onChain` holds the ids above this one, so a
// chain that comes back to one of them ends as a dependency that cannot be met.
bool calculateDistributionDependencies(const base::String& id, const DistributionMap& map,
                                       std::set<base::String>& onChain)
{
    // True means that this record's totalDuration is ready for the caller to add. On false, the
    // record's duration and flags stay as they were.
    const auto it = map.find(id);
    if (it == map.end())
    {
        BASE_LOG_DEBUG(logger(), base::Format("%1Cannot calculate dependencies for non-existent "
                                              "distribution.  ID=\"%2\"",
                                              PREFIX, id));
        return false;
    }
    SoftwareDistributionInformation& info = *it->second;
    // A record that arrives with this flag already set keeps its old totals, even if its
    // dependency has changed since. Failures are not remembered: a broken chain is walked again
    // from each record that leads into it.
    if (info.dependenciesCalculated)
    {
        BASE_LOG_DEBUG2(logger(), base::Format("%1Dependencies have already been calculated for "
                                               "distribution ID \"%2\"",
                                               PREFIX, id));
        return true;
    }
    if (info.dependentPolicyID.empty())
    {
        BASE_LOG_DEBUG2(
            logger(), base::Format("%1Distribution rule \"%2\" has no dependencies.", PREFIX, id));
        info.totalDuration = info.maxDuration;
        info.dependencySatisfied = true;
        info.dependenciesCalculated = true;
        return true;
    }
    BASE_LOG_DEBUG2(logger(), base::Format("%1Distribution entry \"%2\" depends on \"%3\".  "
                                           "Calculating dependent times for it.",
                                           PREFIX, id, info.dependentPolicyID));
    // Without this test a cycle would recurse without end. With A depending on B and B on A,
    // starting at A puts A in the set, and B then finds its dependency there; B fails and so does
    // A. A record depending on itself is caught one level down, after its id has been inserted.
    if (onChain.count(info.dependentPolicyID) != 0)
    {
        BASE_LOG_INFO(logger(), base::Format("%1Found a cycle of software distribution "
                                             "dependencies.  ID=\"%2\", Dependent ID=\"%3\"",
                                             PREFIX, id, info.dependentPolicyID));
        return false;
    }
    onChain.insert(id);
    const bool met = calculateDistributionDependencies(info.dependentPolicyID, map, onChain);
    onChain.erase(id);
    if (!met)
    {
        BASE_LOG_INFO(logger(), base::Format("%1Found software distribution dependency that "
                                             "cannot be met.  ID=\"%2\", Dependent ID=\"%3\"",
                                             PREFIX, id, info.dependentPolicyID));
        return false;
    }
    // The lookup cannot fail, because the recursion returned true only after finding this id, and
    // the dependency's totalDuration is set by then.
    const SoftwareDistributionInformation& dependency = *map.at(info.dependentPolicyID);
    // Keeps its default value in the two branches that leave the dependency's time out.
    base::Time::TimeDuration dependentTime;
    // Tested first, so the dependency's time is counted even when it has run before. The total is
    // used rather than maxDuration, to bring in the dependency's own chain as well.
    if (info.dependenciesAlwaysRun)
    {
        dependentTime = dependency.totalDuration;
        BASE_LOG_DEBUG2(logger(),
                        base::Format("%1Distribution rule for \"%2\" needs to always run "
                                     "dependencies.  Including dependent times.  MaxDuration=%3, "
                                     "DependentTime=%4",
                                     PREFIX, id, info.maxDuration, dependentTime));
    }
    else if (!dependency.lastRunTime.isNotADateTime())
    {
        info.dependencySatisfied = true;
        BASE_LOG_DEBUG2(logger(), base::Format("%1Distribution rule for \"%2\" has already had "
                                               "its dependency installed.",
                                               PREFIX, id));
    }
    else if (dependency.schedule && !dependency.schedule->generators.empty())
    {
        BASE_LOG_DEBUG2(logger(),
                        base::Format("%1Not including dependent time of \"%2\" for \"%3\"", PREFIX,
                                     info.dependentPolicyID, id));
    }
    else
    {
        dependentTime = dependency.totalDuration;
        BASE_LOG_DEBUG2(logger(), base::Format("%1Dependency \"%2\" will never install by itself.  "
                                               "Including dependent time: %3",
                                               PREFIX, dependency.policyID, dependentTime));
    }
    // For example, with no runs and no schedules, C of 10 minutes, B of 20 depending on C and A of
    // 5 depending on B give totals of 10, 30 and 35.
    info.totalDuration = info.maxDuration + dependentTime;
    info.dependenciesCalculated = true;
    return true;
}
}  // namespace

// Case is ignored, and unrecognised or empty text falls back to RerunNever, so a misspelt value
// does not cause repeated runs.
SoftwareDistributionRepeat getRepeatFromString(const base::String& text)
{
    if (text.equalsIgnoreCase("RerunAlways"))
    {
        return RerunAlways;
    }
    if (text.equalsIgnoreCase("RerunIfFail"))
    {
        return RerunIfFail;
    }
    if (text.equalsIgnoreCase("RerunIfSuccess"))
    {
        return RerunIfSuccess;
    }
    return RerunNever;
}

bool shouldRunAgain(const SoftwareDistributionInformation& info)
{
    BASE_LOG_DEBUG(logger(),
                   base::Format("%1Checking if adv %2 pkg %3 prg %4 should run (or run "
                                "again)",
                                PREFIX, info.advertisementID, info.packageID, info.programID));
    // Comes before the repeat type, so a program with no recorded run is due even under
    // RerunNever.
    if (info.lastRunTime.isNotADateTime())
    {
        BASE_LOG_DEBUG(logger(), base::Format("%1No valid install time for \"%2\".  It should be "
                                              "installed.",
                                              PREFIX, info.policyID));
        return true;
    }
    switch (info.repeatType)
    {
        case RerunAlways:
            BASE_LOG_DEBUG(logger(), base::Format("%1Schedule for \"%2\" says to always rerun.",
                                                  PREFIX, info.policyID));
            return true;
        case RerunIfFail:
            BASE_LOG_DEBUG(logger(), base::Format("%1Schedule for \"%2\" says to rerun if failed.  "
                                                  "Last was failure=%3",
                                                  PREFIX, info.policyID, info.lastResult != 0));
            return info.lastResult != 0;
        case RerunIfSuccess:
            BASE_LOG_DEBUG(logger(), base::Format("%1Schedule for \"%2\" says to rerun if "
                                                  "successful.  Last was successful=%3",
                                                  PREFIX, info.policyID, info.lastResult == 0));
            return info.lastResult == 0;
        case RerunNever:
            BASE_LOG_DEBUG(logger(), base::Format("%1Schedule for \"%2\" says to never rerun.",
                                                  PREFIX, info.policyID));
            return false;
    }
    // Reached only if repeatType holds none of the four values handled above.
    return false;
}

// The map points into the records, so the array must not grow or shrink while the calculation
// runs.
void calculateDistributionDependencies(base::Array<SoftwareDistributionInformation>& records)
{
    BASE_LOG_DEBUG(logger(), base::Format("%1Calculating distribution dependencies for %2 "
                                          "distribution rules",
                                          PREFIX, records.size()));
    DistributionMap map;
    for (SoftwareDistributionInformation& r : records)
    {
        // When two records share a policy id the later one wins; the earlier is not calculated and
        // keeps the values it came with.
        map[r.policyID] = &r;
    }
    // The order of the walk does not affect the totals, because each record has its dependency
    // calculated first. A failure is logged and the remaining records are still processed.
    for (const auto& entry : map)
    {
        std::set<base::String> onChain;
        if (!calculateDistributionDependencies(entry.first, map, onChain))
        {
            BASE_LOG_DEBUG(logger(), base::Format("%1Could not calculate distribution "
                                                  "dependencies for %2",
                                                  PREFIX, entry.first));
        }
    }
    // Covers failed records too; their logged total is whatever they held on entry.
    for (const SoftwareDistributionInformation& r : records)
    {
        BASE_LOG_DEBUG(logger(), base::Format("%1SWD ID \"%2\" has max time %3 and total dependent "
                                              "time %4",
                                              PREFIX, r.policyID, r.maxDuration, r.totalDuration));
    }
}
}  // namespace OrvaneKovo
