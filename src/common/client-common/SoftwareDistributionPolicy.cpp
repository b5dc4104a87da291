/*
 * Turns CCM_SoftwareDistribution policy instances into SoftwareDistributionInformation records. An
 * instance goes through getDistributionInfoForInstance, which rejects an expired one, sets the
 * valid period and then has readRecord fill in the rest: last run, properties, the policy ID of
 * the dependency and the schedule. The two list functions leave out disabled or unreadable
 * instances, and calculate dependencies only once the list is complete, because that step looks
 * from record to record. A single distribution is found by its three key properties instead. No
 * state but the logger lasts between calls.
 */
#include "client-common/SoftwareDistributionPolicy.h"

#include <deque>
#include <set>
#include <string>

#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/InventorySchedules.h"
#include "client-common/KovoSchedule.h"
#include "client-common/PolicyQuery.h"
#include "text/CIMPropertyHelpers.h"
#include "text/OrvaneXMLOperations.h"
#include "tovikcommon/KovoLibraryException.h"
#include "wbem/CIMException.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMValue.h"
#include "wbem/XMLNode.h"
#include "wbem/XMLParserDOM.h"

namespace OrvaneKovo
{
namespace
{
const char* const PREFIX = "SMSSchedule: ";
// Used only to build the object path; the queries below spell the class name out, so a change here
// has to be made there too.
const char* const CLASS = "CCM_SoftwareDistribution";
const char* const NS = "kovo/policy";

const base::Logger& logger()
{
    // Built on first use and then shared by all callers; the language makes the initialization of
    // a local static thread-safe.
    static const base::Logger l("wex.common");
    return l;
}

// The text of a key property; throws when the property is missing.
base::String required(const wbem::CIMInstance& instance, const char* name)
{
    const wbem::CIMValue v = instance.getPropertyValue(name);
    if (!v)
    {
        const std::string msg = std::string("The property ") + name + " is missing";
        BASE_THROW(TOVIKNS2::KovoLibraryException, msg);
    }
    return v.toString();
}

// Looks for the override element in the requirements XML. When the element is there its trimmed
// text decides, and any text but "true" (case ignored) gives false. When it is absent, or the XML
// cannot be parsed, the caller's current value is returned, so a malformed text costs a debug line
// and not the whole record.
bool overridesServiceWindows(const base::String& requirements, bool current)
{
    try
    {
        const wbem::XMLNode root = wbem::XMLParserDOM::parse(requirements);
        const wbem::XMLNode node =
            TOVIKNS2::XMLNodeSearch(root, "SWDReserved.OverrideServiceWindows");
        if (node)
        {
            base::String text = node.getText();
            text.trim();
            return text.equalsIgnoreCase("true");
        }
    }
    catch (const wbem::DOMException& e)
    {
        BASE_LOG_DEBUG2(logger(),
                        base::Format("%1Failed to parse package requirements: %2", PREFIX, e));
    }
    return current;
}

// The instance of the program this one depends on; null when none is found.
wbem::CIMInstance findDependency(const wbem::CIMOMHandleIFCRef& handle,
                                 const SoftwareDistributionInformation& info,
                                 const base::String& depPackage, const base::String& depProgram)
{
    wbem::CIMInstance dep;
    // An ordinary program looks for its dependency in two steps: first any advertisement's own
    // policy for that package and program, then the dependent policy under this record's
    // advertisement. A record that is itself a dependency goes straight to the second step.
    if (!info.usedAsDependency)
    {
        // Only PolicyID is selected because readRecord takes nothing else from the result. The IS
        // NULL test is needed since a comparison with a missing value does not match, and a policy
        // without PRG_DependentPolicy has to count as an ordinary one.
        const base::String query =
            "select PolicyID from CCM_SoftwareDistribution where "
            "PKG_PackageID = " +
            quoteWQLString(depPackage) + " and PRG_ProgramID = " + quoteWQLString(depProgram) +
            " and (PRG_DependentPolicy <> TRUE or PRG_DependentPolicy IS NULL)";
        BASE_LOG_DEBUG2(logger(), base::Format("%1Executing query: %2", PREFIX, query));
        const wbem::CIMInstanceArray found = handle->execQueryA(NS, query, "wql");
        if (!found.empty())
        {
            // Several advertisements may carry the same program; the first one returned is used,
            // and the query sets no order.
            return found[0];
        }
        BASE_LOG_DEBUG2(logger(), base::Format("%1Failed to retrieve original instance for "
                                               "dependent policy: PKG \"%2\" PRG \"%3\".  Will "
                                               "attempt to get the dependent policy for it.",
                                               PREFIX, depPackage, depProgram));
        // The result flag is not needed: on failure dep stays null, and the null instance tells
        // the caller that nothing was found.
        getSoftwareDistributionInstance(handle, info.advertisementID, depPackage, depProgram, dep,
                                        false);
        return dep;
    }
    if (!getSoftwareDistributionInstance(handle, info.advertisementID, depPackage, depProgram, dep,
                                         false))
    {
        BASE_LOG_DEBUG2(logger(), base::Format("%1Could not get additional dependencies (PKG "
                                               "\"%2\" PRG \"%3\") for a dependent distribution "
                                               "\"%4\"",
                                               PREFIX, depPackage, depProgram, info.policyID));
    }
    return dep;
}

// Fills info in place, so an exception on the way leaves it partly filled. The caller sets
// validPeriod beforehand; here it is only logged. The policy ID has to be read before the history
// and the schedule, which are both looked up by it.
void readRecord(const wbem::CIMOMHandleIFCRef& handle, const wbem::CIMInstance& instance,
                const base::DateTime& reference, SoftwareDistributionInformation& info)
{
    using TOVIKNS2::getProperty;
    // The three key properties are read first, so an instance that lacks one fails before any
    // history, dependency or schedule lookup is made. Missing values further down fall back to
    // defaults.
    info.advertisementID = required(instance, "ADV_AdvertisementID");
    info.packageID = required(instance, "PKG_PackageID");
    info.programID = required(instance, "PRG_ProgramID");
    info.policyID = getProperty(instance, "PolicyID", base::String());
    if (!info.policyID.empty())
    {
        base::DateTime when;
        base::Int32 result = -1;
        base::String message;
        // Without history the record keeps its defaults, a last run time that is not set and the
        // result -1, which shouldRunAgain takes as a program that never ran.
        if (getLastSchedulerItems(handle, info.policyID, when, result, message))
        {
            // A run recorded after the reference time means the clock was set
            // back since: it counts as a run at the reference time.
            const bool future = !when.isSpecial() && !reference.isSpecial() && reference < when;
            // With a reference of 10:00, a run recorded at 12:00 is stored as 10:00 and one at
            // 09:00 stays as it is. Special times are not compared and pass through unchanged. The
            // result is kept in either case.
            info.lastRunTime = future ? reference : when;
            info.lastResult = result;
        }
    }
    info.sourceVersion = getProperty(instance, "PKG_SourceVersion", base::String());
    info.packageVersion = getProperty(instance, "PKG_Version", base::String());
    info.packageName = getProperty(instance, "PKG_Name", base::String());
    info.programName = getProperty(instance, "PRG_ProgramName", base::String());
    info.requirements = getProperty(instance, "PRG_Requirements", base::String());
    info.commandLine = getProperty(instance, "PRG_CommandLine", base::String());
    info.hasFiles = getProperty(instance, "PKG_PSF_ContainsSourceFiles", false);
    info.dependenciesAlwaysRun = getProperty(instance, "PRG_ForceDependencyRun", false);
    info.usedAsDependency = getProperty(instance, "PRG_DependentPolicy", false);
    info.repeatType = getRepeatFromString(
        getProperty(instance, "ADV_RepeatRunBehavior", base::String("RerunNever")));
    // The property counts seconds; a policy without it gets 7200, which is two hours.
    info.maxDuration = base::Time::TimeDuration::seconds(
        getProperty(instance, "PRG_MaxDuration", base::UInt32(7200)));
    if (!info.requirements.empty())
    {
        info.ignoreServiceWindows =
            overridesServiceWindows(info.requirements, info.ignoreServiceWindows);
    }
    const base::String depProgram =
        getProperty(instance, "PRG_DependentProgramProgramID", base::String());
    const base::String depPackage =
        getProperty(instance, "PRG_DependentProgramPackageID", base::String());
    // Both halves are needed to identify the other program; with only one of them set the record
    // is treated as having no dependency.
    if (!depProgram.empty() && !depPackage.empty())
    {
        BASE_LOG_DEBUG2(logger(),
                        base::Format("%1Package \"%2\" (ADV \"%3\" PKG \"%4\" PRG \"%5\") has a "
                                     "requirement.  Need package data for PKG \"%6\" PRG \"%7\"",
                                     PREFIX, info.policyID, info.advertisementID, info.packageID,
                                     info.programID, depPackage, depProgram));
        const wbem::CIMInstance dep = findDependency(handle, info, depPackage, depProgram);
        if (dep)
        {
            // dependentPolicyID is the link that calculateDistributionDependencies and the fetch
            // queue follow. It stays empty when no instance was found or when the instance has no
            // PolicyID, and the record then looks like one without a dependency.
            info.dependentPolicyID = getProperty(dep, "PolicyID", base::String());
            BASE_LOG_DEBUG2(logger(), base::Format("%1Have information for dependency: ADV=\"%2\" "
                                                   "PKG=\"%3\" PRG=\"%4\" PolicyID=\"%5\"",
                                                   PREFIX, info.advertisementID, depPackage,
                                                   depProgram, info.dependentPolicyID));
        }
    }
    BASE_LOG_DEBUG2(logger(),
                    base::Format("%1Obtained SWD info: AdvID=\"%2\", PkgID=\"%3\", PrgID=\"%4\", "
                                 "MsgID=\"%5\", Duration=%6, ValidTime=%7, InstalledDate=%8, "
                                 "IgnoreWindows=%<9:!>",
                                 PREFIX, info.advertisementID, info.packageID, info.programID,
                                 info.policyID, info.maxDuration, info.validPeriod,
                                 info.lastRunTime.isNotADateTime() ? base::String("never")
                                                                   : info.lastRunTime.toString(),
                                 info.ignoreServiceWindows));
    // The test keeps shouldRunAgain and the formatting from running when this log level is off.
    // The call comes after the last run, last result and repeat rule are set, as its answer
    // depends on them.
    if (logger().isDebug2Enabled())
    {
        BASE_LOG_DEBUG2(logger(),
                        base::Format("%1DependentID=\"%2\", UsedAsDependency=%<3:!>, "
                                     "DependenciesAlwaysRun=%<4:!> RepeatType=%5 "
                                     "RunAgain=%<6:!>, HasFiles=%<7:!>, CommandLine=%8",
                                     PREFIX, info.dependentPolicyID, info.usedAsDependency,
                                     info.dependenciesAlwaysRun, static_cast<int>(info.repeatType),
                                     shouldRunAgain(info), info.hasFiles, info.commandLine));
    }
    info.schedule = getScheduleForID(handle, info.policyID, reference);
}

// A program is left out only when its policy says PRG_PRF_Disabled TRUE; a
// policy without the property lists it (the query form "PRG_PRF_Disabled<>
// TRUE" does not match a missing value, which dropped such programs).
bool programIsDisabled(const wbem::CIMInstance& instance)
{
    // The default false is what keeps a policy without the property in the list.
    const bool disabled = TOVIKNS2::getProperty(instance, "PRG_PRF_Disabled", false);
    if (disabled)
    {
        BASE_LOG_DEBUG2(logger(),
                        base::Format("%1Program %2 is disabled.  Not listing it.", PREFIX,
                                     TOVIKNS2::getProperty(instance, "PolicyID", base::String())));
    }
    return disabled;
}

}  // namespace

// Finds one instance by its three keys. The instance argument is assigned only on success, so
// after a false return it still holds what the caller passed in. Only CIMException is handled
// here; other exceptions pass through whatever shouldThrow says.
bool getSoftwareDistributionInstance(const wbem::CIMOMHandleIFCRef& handle,
                                     const base::String& advertisementID,
                                     const base::String& packageID, const base::String& programID,
                                     wbem::CIMInstance& instance, bool shouldThrow)
{
    wbem::CIMObjectPath path(CLASS, NS);
    path.setKeyValue("ADV_AdvertisementID", wbem::CIMValue(advertisementID));
    path.setKeyValue("PKG_PackageID", wbem::CIMValue(packageID));
    path.setKeyValue("PRG_ProgramID", wbem::CIMValue(programID));
    try
    {
        instance = getPolicyInstance(handle, path);
        return true;
    }
    catch (const wbem::CIMException& e)
    {
        const std::string msg =
            "Failed to get distribution policy instance " + path.toString().toStdString();
        if (shouldThrow)
        {
            // The CIM exception is attached as the cause, so the caller still sees the reason for
            // the failed lookup.
            BASE_THROW_SUBEX(TOVIKNS2::KovoLibraryException, msg, e);
        }
        BASE_LOG_DEBUG(logger(), base::Format("%1%2 Error=%3", PREFIX, msg, e));
    }
    return false;
}

base::String getPolicyIDForDistribution(const wbem::CIMOMHandleIFCRef& handle,
                                        const base::String& advertisementID,
                                        const base::String& packageID,
                                        const base::String& programID)
{
    wbem::CIMInstance instance;
    // With shouldThrow set, the call either fills the instance or does not return, so the result
    // needs no check. An instance without a PolicyID gives an empty string.
    getSoftwareDistributionInstance(handle, advertisementID, packageID, programID, instance, true);
    return TOVIKNS2::getProperty(instance, "PolicyID", base::String());
}

// Returns false with a text in error for an expired instance, and for a base::Exception raised
// while the record is read. In the second case info may be partly filled, so callers must not use
// it after a false return.
bool getDistributionInfoForInstance(const wbem::CIMOMHandleIFCRef& handle,
                                    const wbem::CIMInstance& instance, base::DateTime reference,
                                    SoftwareDistributionInformation& info, base::String& error)
{
    BASE_LOG_DEBUG2(logger(), base::Format("%1Obtaining distribution information for %2", PREFIX,
                                           instance.toString()));
    const base::DateTime expires =
        getTimeProperty(instance, "ADV_ExpirationTime", "ADV_ExpirationTimeIsGMT");
    const base::DateTime active =
        getTimeProperty(instance, "ADV_ActiveTime", "ADV_ActiveTimeIsGMT");
    // The test is strict: an expiry equal to the reference time is still accepted, and one a
    // second earlier is rejected. It runs before anything is read, so an expired instance costs no
    // history or schedule lookup and leaves info untouched.
    if (!expires.isNotADateTime() && expires < reference)
    {
        error = base::Format("Expiration time was passed at %1", expires);
        return false;
    }
    if (!active.isNotADateTime())
    {
        // An active time without an expiry gives a period that never ends. With neither time set,
        // both branches are passed over and validPeriod keeps its invalid default.
        info.validPeriod = base::Time::TimePeriod(
            active, expires.isNotADateTime() ? base::DateTime::getPosInfinity() : expires);
    }
    else if (!expires.isNotADateTime())
    {
        // No active time but an expiry: valid from ever until it expires, so
        // the planner's expiry test sees the end (an invalid period hid it).
        info.validPeriod = base::Time::TimePeriod(base::DateTime::getNegInfinity(), expires);
    }
    // Turning the exception into a text lets the list functions drop one bad instance and go on
    // with the others.
    try
    {
        readRecord(handle, instance, reference, info);
        return true;
    }
    catch (const base::Exception& e)
    {
        error =
            base::Format("Failed to obtain software distribution information for instance: %1", e);
    }
    return false;
}

SoftwareDistributionInformation getInfoForDistribution(const wbem::CIMOMHandleIFCRef& handle,
                                                       const base::String& advertisementID,
                                                       const base::String& packageID,
                                                       const base::String& programID,
                                                       const base::DateTime& reference)
{
    SoftwareDistributionInformation info;
    wbem::CIMInstance instance;
    // A failed lookup throws from inside this call; the test below handles an instance that was
    // found but has expired or could not be read.
    getSoftwareDistributionInstance(handle, advertisementID, packageID, programID, instance, true);
    base::String error;
    if (!getDistributionInfoForInstance(handle, instance, reference, info, error))
    {
        const base::String msg = base::Format(
            "Failed to obtain software distribution information for adv \"%1\" pkg "
            "\"%2\" prg \"%3\": %4",
            advertisementID, packageID, programID, error);
        // A caller that asks for one named distribution gets an exception where the list functions
        // would only log and go on.
        BASE_THROW(TOVIKNS2::KovoLibraryException, msg.c_str());
    }
    return info;
}

// Lists every enabled program that has not expired at the reference time. The query itself is not
// guarded: an exception from it ends the whole call, while trouble with a single record only drops
// that record.
base::Array<SoftwareDistributionInformation> getSoftwareDistributionInformation(
    const wbem::CIMOMHandleIFCRef& handle, const base::DateTime& reference)
{
    BASE_LOG_DEBUG(logger(), base::Format("%1Obtaining software distribution information for "
                                          "times after %2",
                                          PREFIX, reference));
    base::Array<SoftwareDistributionInformation> result;
    for (const wbem::CIMInstance& instance :
         handle->execQueryA(NS, "select * from CCM_SoftwareDistribution", "wql"))
    {
        if (programIsDisabled(instance))
        {
            // A program left out here is also missing as a dependency: a record that names its
            // policy ID cannot be calculated and stays that way.
            continue;
        }
        SoftwareDistributionInformation info;
        base::String error;
        if (!getDistributionInfoForInstance(handle, instance, reference, info, error))
        {
            BASE_LOG_DEBUG(logger(),
                           base::Format("%1Ignoring distribution instance: %2", PREFIX, error));
            continue;
        }
        // info is declared inside the loop, so each record starts from the defaults and nothing
        // carries over from the instance before.
        result.push_back(info);
    }
    // This has to wait until the loop is done, because a dependency may come later in the query
    // result than the program that needs it.
    calculateDistributionDependencies(result);
    return result;
}

// Fetches the given policies and, unless dependencies are ignored, whatever they depend on. The
// queue grows while it is worked through, so chains of any length are followed: for A that needs B
// that needs C, asking for A alone gives the records A, B, C in that order.
base::Array<SoftwareDistributionInformation> getSoftwareDistributionInformation(
    const wbem::CIMOMHandleIFCRef& handle, const base::StringArray& policyIDs,
    const base::DateTime& reference, SWDDependencyHandling handling)
{
    const bool follow = handling != SWDIgnoreDependencies;
    std::deque<base::String> queue(policyIDs.begin(), policyIDs.end());
    // Holds the IDs asked for and those added since, and is never emptied, so an ID stays known
    // after it has left the queue.
    std::set<base::String> queued(policyIDs.begin(), policyIDs.end());
    base::Array<SoftwareDistributionInformation> result;
    while (!queue.empty())
    {
        const base::String id = queue.front();
        queue.pop_front();
        const base::String query =
            "select * from CCM_SoftwareDistribution where PolicyID = " + quoteWQLString(id);
        for (const wbem::CIMInstance& instance : handle->execQueryA(NS, query, "wql"))
        {
            if (programIsDisabled(instance))
            {
                continue;
            }
            SoftwareDistributionInformation info;
            base::String error;
            if (!getDistributionInfoForInstance(handle, instance, reference, info, error))
            {
                BASE_LOG_DEBUG(logger(),
                               base::Format("%1Ignoring distribution instance: %2", PREFIX, error));
                continue;
            }
            // insert reports true only for an ID not seen before, which is what ends the loop on
            // circular dependencies: if A needs B and B needs A, B is added once and A is not
            // added again.
            if (follow && !info.dependentPolicyID.empty() &&
                queued.insert(info.dependentPolicyID).second)
            {
                BASE_LOG_DEBUG2(logger(), base::Format("%1Adding dependency to fetch queue: %2",
                                                       PREFIX, info.dependentPolicyID));
                queue.push_back(info.dependentPolicyID);
            }
            result.push_back(info);
        }
    }
    // With SWDIgnoreDependencies the records keep dependenciesCalculated false and a totalDuration
    // that is not set, so such a caller has to use maxDuration.
    if (follow)
    {
        calculateDistributionDependencies(result);
    }
    return result;
}
}  // namespace OrvaneKovo
