// SoftwareDistributionInformation.h - the record of one advertised program
// (one CCM_SoftwareDistribution policy instance with its last run, its
// schedule and its dependency), its rerun rule, and the two decisions made on
// such records: whether a program runs (again), and how long one run takes
// together with the programs it depends on.
//
//   SoftwareDistributionInformation r;                      // the defaults below
//   r.repeatType = getRepeatFromString("RerunIfFail");
//   if (OrvaneKovo::shouldRunAgain(r)) ...
//   OrvaneKovo::calculateDistributionDependencies(records);  // totalDuration, ...
//
// Records are values; copies share the schedule object (the planner writes
// the planned times into it). "Not set" times and durations are
// not-a-date-time.
// Dependencies: a program's totalDuration is its maxDuration plus the time of
// the dependency chain that has to run with it. A dependency that is not in
// the list, or a chain that comes back to a program already on it, cannot be
// met: the records on it stay uncalculated (an info line names each).
// Errors: none are thrown. Thread-safety: a list is its caller's.
// Logging: "wex.common", prefix "SMSSchedule: ".
#pragma once

#include "base/Array.h"
#include "base/DateTime.h"
#include "base/String.h"
#include "base/Time.h"
#include "base/TimeDuration.h"
#include "base/TimePeriod.h"
#include "base/Types.h"
#include "client-common/Export.h"
#include "client-common/KovoSchedule.h"

namespace OrvaneKovo
{
// The rerun rule of a program, as ADV_RepeatRunBehavior names it.
enum SoftwareDistributionRepeat : base::Int32
{
    RerunNever = 0,
    RerunAlways = 1,
    RerunIfFail = 2,
    RerunIfSuccess = 3
};

struct KOVO_API SoftwareDistributionInformation
{
    base::String policyID;         // PolicyID; also the id of its schedule and history
    base::String advertisementID;  // ADV_AdvertisementID
    base::String packageID;        // PKG_PackageID
    base::String programID;        // PRG_ProgramID
    base::String packageName;      // PKG_Name
    base::String programName;      // PRG_ProgramName
    base::String packageVersion;   // PKG_Version
    base::String sourceVersion;    // PKG_SourceVersion
    base::String requirements;     // PRG_Requirements (XML)
    bool dependenciesCalculated = false;
    base::String dependentPolicyID;  // the program that must run before this one
    bool dependencySatisfied = false;
    bool usedAsDependency = false;       // PRG_DependentPolicy
    bool dependenciesAlwaysRun = false;  // PRG_ForceDependencyRun
    base::Time::TimeDuration totalDuration{base::Time::E_NOT_A_DATE_TIME};
    bool ignoreServiceWindows = false;  // may run outside maintenance windows
    base::DateTime lastRunTime{base::Time::E_NOT_A_DATE_TIME};  // not set: never ran
    SoftwareDistributionRepeat repeatType = RerunNever;
    base::Int32 lastResult = -1;  // -1: no history
    base::String commandLine;     // PRG_CommandLine
    bool hasFiles = false;        // PKG_PSF_ContainsSourceFiles
    base::Time::TimeDuration maxDuration{base::Time::E_NOT_A_DATE_TIME};  // PRG_MaxDuration
    // [ADV_ActiveTime (-infinity when only an expiry is set), ADV_ExpirationTime
    // (+infinity when none)); invalid when neither is set.
    base::Time::TimePeriod validPeriod = base::Time::invalidTimePeriod();
    ScheduleInformationRef schedule;  // null: none
};

// getRepeatFromString: the rule the whole text names, case ignored, not
// trimmed; any other text is RerunNever.
KOVO_API SoftwareDistributionRepeat getRepeatFromString(const base::String& text);

// shouldRunAgain: true for a program that never ran, else by its rule and
// last result.
KOVO_API bool shouldRunAgain(const SoftwareDistributionInformation& info);

// calculateDistributionDependencies: fills dependenciesCalculated,
// dependencySatisfied and totalDuration of every record it can (a record
// whose policyID stands twice: the later one).
KOVO_API void calculateDistributionDependencies(
    base::Array<SoftwareDistributionInformation>& records);
}  // namespace OrvaneKovo
