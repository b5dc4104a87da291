// reportUnfinishedRuns (SoftwareDistribution.h): the unfinished runs the
// run records show, reported as a call of their program would report them,
// each record then closed for the next call of the program to take.
#include "distribution/UnfinishedRuns.h"

#include <dirent.h>

#include <algorithm>
#include <set>
#include <string>

#include "base/Clock.h"
#include "base/Exec.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/ThreadCancelledException.h"
#include "client-common/DistributionRunRecord.h"
#include "client-common/OrvaneSMSStatusMessage.h"
#include "client-common/PolicyQuery.h"
#include "client-common/SoftwareDistributionPolicy.h"
#include "detail/ManagementPoint.h"
#include "distribution/DistributionEvents.h"
#include "distribution/DistributionLog.h"
#include "distribution/ProgramPolicy.h"
#include "distribution/RunRecord.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;
using base::StringArray;

namespace
{
using distribution::detail::debug;
using distribution::detail::getSingleDistribution;
using distribution::detail::logError;
using distribution::detail::programLimitSeconds;
using distribution::detail::sendDownloadFailed;
using distribution::detail::sendProgramCompleted;
using distribution::detail::sendProgramError;
using distribution::detail::swdLogger;

// The record of the program a run record's key names: its three ids, or
// (a record of an earlier version) its policy id; an empty policy id when
// the program is not in policy any more.
SoftwareDistributionInformation programOfRunRecord(const wbem::CIMOMHandleIFCRef& handle,
                                                   const String& key)
{
    const StringArray ids = key.tokenize("\n", false, true);
    try
    {
        if (ids.size() == 3)
        {
            return getInfoForDistribution(handle, ids[0], ids[1], ids[2], base::getClock().now());
        }
        return getSingleDistribution(handle, key);
    }
    catch (const base::ThreadCancelledException&)
    {
        throw;
    }
    catch (const base::Exception& e)
    {
        debug(Format("The program of the run record \"%1\" is not in policy: %2", key, e));
        return SoftwareDistributionInformation();
    }
}
String recordOf(const SoftwareDistributionInformation& record)
{
    return distributionRecordPath(
        true, distributionProgramKey(record.advertisementID, record.packageID, record.programID));
}

// A run cut in its "run" stage before its program's process was recorded:
// the command provider may not have sent the program's started event (the
// note beside the record says), and the run's end must not reach the site
// before its start. A note held but not sent goes out as written; a run
// cut before its note was written gets the event from its policy.
void sendStartIfUnsent(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp,
                       const SoftwareDistributionInformation& record,
                       const DistributionRunLine& line)
{
    const DistributionStartNote note = readDistributionStartNote(recordOf(record), line.startText);
    if (note.found && note.sent) return;
    const String mof =
        note.found && !note.mof.empty()
            ? note.mof
            : Format(
                  "instance of SoftDistProgramStartedEvent{  AdvertisementId=\"%1\";  "
                  "PackageName=\"%2\";  ProgramName=\"%3\";  CommandLine=\"%4\";  "
                  "UserContext=\"%5\";};",
                  escapeTextForMof(record.advertisementID), escapeTextForMof(record.packageName),
                  escapeTextForMof(record.programName), escapeTextForMof(record.commandLine),
                  "root")
                  .toString();
    debug("The run was cut before its program's start was reported: its start goes out first.");
    distribution::detail::sendEvent(handle, mp, mof, "PackageId PackageVersion");
}
}  // namespace

bool reportUnfinishedRun(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp,
                         const SoftwareDistributionInformation& record, RunRecord& run,
                         String& message, base::Int32& rc)
{
    rc = -1;
    const base::DateTime started = run.unfinishedStart();
    const DistributionRunLine& line = run.found();
    const String at = started.isNotADateTime() ? String("an unknown time") : started.toString();
    const base::DateTime when = started.isNotADateTime() ? base::getClock().now() : started;
    if (line.stageIs("ended"))
    {
        // It ended and reported itself; only its history may be missing.
        rc = line.result();
        base::DateTime written;
        base::Int32 last = -1;
        String lastMessage;
        if (!started.isNotADateTime() &&
            getLastSchedulerItems(handle, record.policyID, written, last, lastMessage) &&
            !written.isNotADateTime() && written.get() >= started.get())
        {
            debug("The unfinished run's history was written: it had ended.");
            return true;
        }
        message = Format(
                      "The run that started at %1 ended with result %2; its history is "
                      "written late",
                      at, rc)
                      .toString();
        debug(message);
    }
    else if (line.stageIs("exited"))
    {
        // The program ended while no object manager waited for it: its end
        // goes out now.
        rc = line.result();
        message = Format(
                      "The program of Adv: %1, Pkg: %2, Prg: %3 that started at %4 ended with "
                      "result %5 after the object manager that started it stopped",
                      record.advertisementID, record.packageID, record.programID, at, rc)
                      .toString();
        BASE_LOG_INFO(swdLogger(), distribution::detail::PREFIX + message);
        const String output = run.takeProgramOutput(base::Exec::Options().outputLimit);
        if (!output.empty()) debug("The program's output:\n" + output);
        if (rc == 0)
        {
            sendProgramCompleted(handle, mp, record);
        }
        else
        {
            sendProgramError(handle, mp, record, rc);
        }
    }
    else
    {
        message = Format(
                      "The run of Adv: %1, Pkg: %2, Prg: %3 that started at %4 did not reach its "
                      "end: the object manager stopped during its %5",
                      record.advertisementID, record.packageID, record.programID, at, line.stage)
                      .toString();
        logError(message);
        // Only a stage the site saw start gets its failure: a run cut before
        // its download's started event (or its program's) sends none.
        if (line.stageIs("download"))
        {
            sendDownloadFailed(handle, mp, record);
        }
        else if (!line.stageIs("start") && !line.stageIs("locate"))
        {
            if (line.stageIs("run") && line.pid == 0) sendStartIfUnsent(handle, mp, record, line);
            sendProgramError(handle, mp, record, -1);
        }
    }
    removeDistributionStartNote(recordOf(record));
    saveToSchedulerHistory(handle, record.policyID, when, rc, rc == 0 ? String() : message);
    SoftwareDistributionInformation after = record;
    after.lastRunTime = when;
    after.lastResult = rc;
    const bool again = shouldRunAgain(after);
    debug(Format("The program %1 by its rerun rule.", again ? "runs again" : "does not run again"));
    return again;
}

base::Int32 reportUnfinishedRuns(const wbem::CIMOMHandleIFCRef& handle)
{
    StringArray names;
    const String folder = base::fixedPath(RUN_RECORD_DIR);
    if (DIR* d = ::opendir(folder.c_str()))
    {
        while (const dirent* entry = ::readdir(d)) names.push_back(String(entry->d_name));
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    base::Int32 again = 0;
    for (const String& name : names)
    {
        bool isProgram = false;
        String key;
        if (!distributionRecordKey(folder, name, isProgram, key) || !isProgram) continue;
        try
        {
            RunRecord run(RunRecord::E_PROGRAM, key, RunRecord::E_TRY);
            if (!run.held() || !run.found().unfinished()) continue;  // a call's, or none
            const SoftwareDistributionInformation record = programOfRunRecord(handle, key);
            if (run.programRunning() && !run.endProgramPastLimit(programLimitSeconds(record)))
            {
                // Said once a program; polls are one at a time.
                static std::set<std::string> announced;
                if (announced.insert(name.c_str()).second)
                {
                    BASE_LOG_INFO(swdLogger(),
                                  distribution::detail::PREFIX +
                                      Format("The program %1 still runs (process group "
                                             "%2, started by an earlier object manager); "
                                             "its end is reported when it comes",
                                             run.name(), run.found().pid)
                                          .toString());
                }
                again = 2;
                continue;
            }
            const base::DateTime start = run.unfinishedStart();
            if (record.policyID.empty())
            {
                logError(
                    Format("The run record %1 holds an unfinished run (\"%2\") of a program "
                           "that is not in policy any more: it is closed unreported",
                           name, run.found().stage));
                run.end(-1, start);
                continue;
            }
            String message;
            base::Int32 rc = -1;
            (void)reportUnfinishedRun(handle, detail::getMPParameters(handle), record, run, message,
                                      rc);
            run.recovered(rc, start);
        }
        catch (const base::ThreadCancelledException&)
        {
            throw;
        }
        catch (const base::Exception& e)
        {
            logError(Format("The unfinished run of the run record %1 could not be reported: %2",
                            name, e));
        }
    }
    return again;
}
}  // namespace OrvaneKovo
