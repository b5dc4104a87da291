// KovoSMSInterface::doSoftwareDistribution: one advertised program from its
// trigger to the command provider, with its dependency, content location,
// listing, download and package hash (SoftwareDistribution.h), and the report
// of the runs that never ended.
#include "distribution/SoftwareDistribution.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "KovoSMSInterface.h"
#include "base/Clock.h"
#include "base/Exec.h"
#include "base/Format.h"
#include "base/ThreadCancelledException.h"
#include "base/ThreadImpl.h"
#include "client-common/DeployHandlerFactory.h"
#include "client-common/DistributionRunRecord.h"
#include "client-common/OrvaneMPOperations.h"
#include "client-common/OrvaneSMSStatusMessage.h"
#include "client-common/PolicyQuery.h"
#include "client-common/SoftwareDistributionPolicy.h"
#include "detail/ManagementPoint.h"
#include "distribution/ContentLocation.h"
#include "distribution/DistributionEvents.h"
#include "distribution/DistributionExceptions.h"
#include "distribution/DistributionLog.h"
#include "distribution/PackageCache.h"
#include "distribution/PackageDownload.h"
#include "distribution/ProgramPolicy.h"
#include "distribution/RunRecord.h"
#include "distribution/StepPause.h"
#include "text/OrvaneTextOperations.h"
#include "text/OrvaneXMLOperations.h"
#include "tovikcommon/FileOperations.h"
#include "tovikcommon/FileUtils.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMParamValue.h"
#include "wbem/CIMValue.h"
#include "wbem/CallerIdentity.h"
#include "wbem/XMLEscape.h"
#include "wbem/XMLParserDOM.h"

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
using distribution::detail::pauseBetweenSteps;
using distribution::detail::programLimitSeconds;
using distribution::detail::sendDownloadFailed;
using distribution::detail::sendEvent;
using distribution::detail::sendProgramCompleted;
using distribution::detail::sendProgramError;
using distribution::detail::swdLogger;
using distribution::detail::text;
}  // namespace

namespace
{
const char* const RESULT_CLASS = "Orvane_SoftwareDistributionFinished";
}  // namespace

// --- Trigger and result ----------------------------------------------------------

String buildDeploymentTrigger(const String& advertisementID, const String& packageID,
                              const String& programID)
{
    return Format(
               "<?xml version='1.0' ?><SoftwareDeploymentMessage MessageType='Execution'>"
               "<AdvertisementID>%1</AdvertisementID><PackageID>%2</PackageID>"
               "<ProgramID>%3</ProgramID></SoftwareDeploymentMessage>",
               wbem::XMLEscape(advertisementID), wbem::XMLEscape(packageID),
               wbem::XMLEscape(programID))
        .toString();
}

void addOutputItem(const String& value, const char* property, wbem::CIMInstance& result)
{
    StringArray items;
    const wbem::CIMValue v = result.getPropertyValue(property);
    if (!v.isNull())
    {
        v.get(items);
    }
    items.push_back(value);
    result.setProperty(property, wbem::CIMValue(items));
}

void setOutputData(const SoftwareDistributionInformation& record, wbem::CIMInstance& result)
{
    base::UInt32 n = 0;
    const wbem::CIMValue v = result.getPropertyValue("NumDistributed");
    if (!v.isNull())
    {
        v.get(n);
    }
    result.setProperty("NumDistributed", wbem::CIMValue(base::UInt32(n + 1)));
    addOutputItem(record.advertisementID, "Advertisement", result);
    addOutputItem(record.packageName, "Package", result);
    addOutputItem(record.programName, "Program", result);
    addOutputItem(record.packageVersion, "Version", result);
}

// --- The action ----------------------------------------------------------------------

namespace
{

// The calls of this object manager that run a program, by its key: a call
// of a program that another call runs joins that run (at most
// MAX_JOINED_CALLS at once of callers other than root) and takes its result,
// without waiting on the run's lock; one more is refused at once. Root's
// calls (the daemon's) are never refused for the calls others joined: the
// object manager bounds each other caller's distribution calls itself.
struct ProgramRun
{
    int joined = 0;      // the calls waiting for its end
    int rootJoined = 0;  // of them, root's
    bool done = false;
    // It ended before it began: its call's client gave up while it waited
    // for a guard. The calls that joined it try again.
    bool givenUp = false;
    base::Int32 rc = -1;
    String message;
};

struct ProgramRuns
{
    std::mutex mutex;
    std::condition_variable ended;
    std::map<std::string, std::shared_ptr<ProgramRun>> runs;
};

ProgramRuns& programRuns()
{
    // Lives as long as the plug-in's code: no call of it runs once the
    // plug-in is unloaded.
    static ProgramRuns runs;
    return runs;
}

// The run of a key, owned by the call that made it: its end (any path out
// of the call) wakes the calls that joined it.
class OwnedProgramRun
{
public:
    OwnedProgramRun(std::string key, std::shared_ptr<ProgramRun> run)
        : m_key(std::move(key)), m_run(std::move(run))
    {
    }
    OwnedProgramRun(const OwnedProgramRun&) = delete;
    OwnedProgramRun& operator=(const OwnedProgramRun&) = delete;
    ~OwnedProgramRun()
    {
        ProgramRuns& all = programRuns();
        {
            const std::lock_guard<std::mutex> lock(all.mutex);
            m_run->done = true;
            m_run->givenUp = m_givenUp;
            m_run->rc = m_rc;
            m_run->message = m_message;
            all.runs.erase(m_key);
        }
        all.ended.notify_all();
    }
    void result(base::Int32 rc, const String& message)
    {
        m_rc = rc;
        m_message = message;
    }
    // The call ends before its run began (its client gave up).
    void givenUp() { m_givenUp = true; }

private:
    std::string m_key;
    std::shared_ptr<ProgramRun> m_run;
    base::Int32 m_rc = -1;
    String m_message = "the run was stopped before its end";
    bool m_givenUp = false;
};

// One look for a run of the program: nothing (and owned left empty) when
// the run joined was given up before it began.
std::optional<base::Int32> joinRunningCallOnce(const SoftwareDistributionInformation& record,
                                               wbem::CIMInstance& result,
                                               std::optional<OwnedProgramRun>& owned)
{
    ProgramRuns& all = programRuns();
    const std::string key =
        distributionProgramKey(record.advertisementID, record.packageID, record.programID).c_str();
    std::unique_lock<std::mutex> lock(all.mutex);
    const auto found = all.runs.find(key);
    if (found == all.runs.end())
    {
        auto run = std::make_shared<ProgramRun>();
        all.runs.emplace(key, run);
        owned.emplace(key, run);
        return std::nullopt;
    }
    const std::shared_ptr<ProgramRun> run = found->second;
    const bool root = wbem::CallerIdentity::current().isRoot();
    if (!root && run->joined - run->rootJoined >= MAX_JOINED_CALLS)
    {
        const String message = Format(
            "The program Adv: %1, Pkg: %2, Prg: %3 is already running and %4 more calls wait "
            "for its end; this call is refused: call it again once the run has ended",
            record.advertisementID, record.packageID, record.programID,
            run->joined - run->rootJoined);
        lock.unlock();
        logError(message);
        result.setProperty("ErrorMessage", wbem::CIMValue(message));
        return base::Int32(-1);
    }
    ++run->joined;
    if (root) ++run->rootJoined;
    BASE_LOG_INFO(swdLogger(), String(distribution::detail::PREFIX) +
                                   Format("Another run of the program \"%1\" is in progress; "
                                          "waiting for its end (this call joins it)",
                                          record.advertisementID + "/" + record.packageID + "/" +
                                              record.programID)
                                       .toString());
    struct Leave
    {
        ProgramRun& run;
        std::unique_lock<std::mutex>& held;
        bool root;
        ~Leave()
        {
            if (!held.owns_lock()) held.lock();
            --run.joined;
            if (root) --run.rootJoined;
        }
    } leave{*run, lock, root};
    while (!run->done)
    {
        all.ended.wait_for(lock, std::chrono::milliseconds(200));
        if (run->done) break;
        lock.unlock();
        base::ThreadImpl::testCancel();  // a stop ends the wait
        throwIfGivenUp(
            Format("the run of the program \"%1\" it joined",
                   record.advertisementID + "/" + record.packageID + "/" + record.programID)
                .toString());
        lock.lock();
    }
    if (run->givenUp) return std::nullopt;  // that run never began: looked for again
    const base::Int32 rc = run->rc;
    const String message = run->message;
    lock.unlock();
    debug(Format("The run this call joined ended with result %1; it is not run again", rc));
    if (rc == 0)
    {
        setOutputData(record, result);
    }
    else
    {
        result.setProperty(
            "ErrorMessage",
            wbem::CIMValue(Format("Another run of this program was in progress; it failed with "
                                  "result %1: %2",
                                  rc, message)
                               .toString()));
    }
    return rc;
}

// A call of a program that another call of this object manager runs waits
// for that run's end and returns its result (nothing runs or is reported
// again); past MAX_JOINED_CALLS such calls it is refused at once. No other
// call runs it: owned becomes this call's run, and nothing is returned. A
// run whose call was given up before it began is joined no more: this call
// looks again (and may become the run's). Its own client's give-up ends
// the wait (SWDGivenUpException).
std::optional<base::Int32> joinRunningCall(const SoftwareDistributionInformation& record,
                                           wbem::CIMInstance& result,
                                           std::optional<OwnedProgramRun>& owned)
{
    for (;;)
    {
        std::optional<base::Int32> rc = joinRunningCallOnce(record, result, owned);
        if (rc || owned) return rc;
    }
}

SoftwareDistributionInformation getDistInfoFromTrigger(const wbem::CIMOMHandleIFCRef& handle,
                                                       const String& trigger)
{
    debug("Retrieving CCM SoftDist Instance.");
    const wbem::XMLNode root = wbem::XMLParserDOM::parse(trigger);
    root.mustElement("SoftwareDeploymentMessage");
    if (root.mustGetAttribute("MessageType") != "Execution")
    {
        BASE_THROW(SWDException,
                   Format("doSoftwareDistribution: Unknown xml in trigger message (%1). Expected "
                          "<SoftwareDeploymentMessage MessageType=\"Execution\">",
                          trigger));
    }
    try
    {
        const wbem::XMLNode adv = root.mustGetChild();
        adv.mustElement("AdvertisementID");
        const wbem::XMLNode pkg = adv.getNext();
        pkg.mustElement("PackageID");
        const wbem::XMLNode prg = pkg.getNext();
        prg.mustElement("ProgramID");
        debug(Format("Processing SD Adv, Pkg, For: (%1, %2, %3)", adv.getText(), pkg.getText(),
                     prg.getText()));
        return getInfoForDistribution(handle, adv.getText(), pkg.getText(), prg.getText(),
                                      base::getClock().now());
    }
    catch (const base::ThreadCancelledException&)
    {
        throw;
    }
    catch (const base::Exception& e)
    {
        throw SWDException(__FILE__, __LINE__,
                           "doSoftwareDistribution: Failed to get policy instance", -1, &e);
    }
}

void validateCommandAndHandler(const wbem::CIMOMHandleIFCRef& handle,
                               const SoftwareDistributionInformation& record,
                               DeployHandlerRef& handler, const MPParametersRef& mp)
{
    String error;
    if (!record.commandLine.empty())
    {
        handler = getDeployHandler(handle, record.commandLine, record.hasFiles);
        if (handler) return;
        error = Format(
                    "CommandLine does not contain a valid WEX deployment type, or is "
                    "unsupported (%1)",
                    record.commandLine)
                    .toString();
    }
    else
    {
        error = "CommandLine not supplied.";
    }
    pauseBetweenSteps();
    sendEvent(handle, mp,
              Format("instance of SoftDistErrorNoContent{  AdvertisementId=\"%1\";  "
                     "PackageName=\"%2\";  ProgramName=\"%3\";  PackageVersion=\"%4\";};",
                     escapeTextForMof(record.advertisementID), escapeTextForMof(record.packageName),
                     escapeTextForMof(record.programName), escapeTextForMof(record.packageVersion))
                  .toString(),
              "PackageId");
    BASE_THROW(SWDException, error);
}

// The key of a program's runs: its three ids (two programs of one policy are
// two programs).
String programKey(const SoftwareDistributionInformation& record)
{
    return distributionProgramKey(record.advertisementID, record.packageID, record.programID);
}

// The call waited for another run of the program, which has ended: its
// result (from the record it left, else from the policy's history) is this
// call's, and nothing runs again.
base::Int32 joinedRun(const wbem::CIMOMHandleIFCRef& handle,
                      const SoftwareDistributionInformation& record, const RunRecord& run,
                      wbem::CIMInstance& result)
{
    base::Int32 rc = -1;
    String message;
    const DistributionRunLine& line = run.found();
    if (line.stage.indexOf(':') != String::npos)
    {
        rc = line.result();
        message = "see that run's own status";
    }
    else
    {
        base::DateTime when;
        if (!getLastSchedulerItems(handle, record.policyID, when, rc, message))
        {
            rc = -1;
            message = "it left no history";
        }
    }
    debug(
        Format("Another run of Adv: %1, Pkg: %2, Prg: %3 ended while this call waited, with "
               "result %4; it is not run again",
               record.advertisementID, record.packageID, record.programID, rc));
    if (rc == 0)
    {
        setOutputData(record, result);
    }
    else
    {
        result.setProperty(
            "ErrorMessage",
            wbem::CIMValue(Format("Another run of this program was in progress; it failed with "
                                  "result %1: %2",
                                  rc, message)
                               .toString()));
    }
    return rc;
}

// The dependency a call of record would run first (none: an empty policy id).
SoftwareDistributionInformation dependencyToRun(const wbem::CIMOMHandleIFCRef& handle,
                                                const SoftwareDistributionInformation& record)
{
    if (record.dependentPolicyID.empty()) return SoftwareDistributionInformation();
    SoftwareDistributionInformation dep = getSingleDistribution(handle, record.dependentPolicyID);
    if (dep.policyID.empty()) return dep;
    if (!record.dependenciesAlwaysRun && !shouldRunAgain(dep))
        return SoftwareDistributionInformation();
    return dep;
}

// The chain of dependencies the call would follow, checked before any lock
// is taken: a chain that comes back to a program on it, or is longer than
// MAX_DEPENDENCY_DEPTH, is refused here, so that no call holds a program's
// lock while it waits for one that waits for it.
void checkDependencyChain(const wbem::CIMOMHandleIFCRef& handle,
                          const SoftwareDistributionInformation& record, const StringArray& chain)
{
    StringArray seen = chain;
    SoftwareDistributionInformation at = record;
    for (;;)
    {
        const SoftwareDistributionInformation dep = dependencyToRun(handle, at);
        if (dep.policyID.empty()) return;
        if (std::find(seen.begin(), seen.end(), dep.policyID) != seen.end())
        {
            BASE_THROW(
                SWDException,
                Format("Adv: %1, Pkg: %2, Prg: %3 depends on Adv: %4, Pkg: %5, Prg: %6, which is "
                       "already waiting in this run: the dependencies form a cycle.",
                       at.advertisementID, at.packageID, at.programID, dep.advertisementID,
                       dep.packageID, dep.programID));
        }
        if (seen.size() >= static_cast<std::size_t>(MAX_DEPENDENCY_DEPTH))
        {
            BASE_THROW(
                SWDException,
                Format("Adv: %1, Pkg: %2, Prg: %3: the chain of dependencies is longer than %4 "
                       "programs.",
                       record.advertisementID, record.packageID, record.programID,
                       MAX_DEPENDENCY_DEPTH));
        }
        seen.push_back(dep.policyID);
        at = dep;
    }
}
}  // namespace

base::Int32 KovoSMSInterface::doSoftwareDistribution(const String&, const String& trigger,
                                                     wbem::CIMInstance& result,
                                                     const wbem::ProviderEnvironmentIFCRef& env,
                                                     const MPParametersRef& mp)
{
    wbem::CIMOMHandleIFCRef handle = env->getCIMOMHandle();
    const SoftwareDistributionInformation record = getDistInfoFromTrigger(handle, trigger);
    StringArray chain{record.policyID};
    try
    {
        return softwareDistribution(handle, record, trigger, result, mp, chain);
    }
    catch (const SWDGivenUpException& e)
    {
        const String message =
            Format("The call of Adv: %1, Pkg: %2, Prg: %3 ended: %4", record.advertisementID,
                   record.packageID, record.programID, e.getMessage())
                .toString();
        BASE_LOG_INFO(swdLogger(), String(distribution::detail::PREFIX) + message);
        result.setProperty("ErrorMessage", wbem::CIMValue(message));
        return -1;
    }
}

void KovoSMSInterface::checkForDependencies(wbem::CIMOMHandleIFCRef& handle,
                                            const SoftwareDistributionInformation& record,
                                            wbem::CIMInstance& result, const MPParametersRef& mp,
                                            StringArray& chain)
{
    const SoftwareDistributionInformation dep = dependencyToRun(handle, record);
    if (dep.policyID.empty()) return;
    if (std::find(chain.begin(), chain.end(), dep.policyID) != chain.end())
    {
        BASE_THROW(
            SWDException,
            Format("Adv: %1, Pkg: %2, Prg: %3 depends on Adv: %4, Pkg: %5, Prg: %6, which is "
                   "already waiting in this run: the dependencies form a cycle.",
                   record.advertisementID, record.packageID, record.programID, dep.advertisementID,
                   dep.packageID, dep.programID));
    }
    if (chain.size() >= static_cast<std::size_t>(MAX_DEPENDENCY_DEPTH))
    {
        BASE_THROW(SWDException,
                   Format("Adv: %1, Pkg: %2, Prg: %3: the chain of dependencies is longer than %4 "
                          "programs.",
                          record.advertisementID, record.packageID, record.programID,
                          MAX_DEPENDENCY_DEPTH));
    }
    debug(Format("Found dependency (prg %1 pkg %2)", dep.programID, dep.packageID));
    sendEvent(
        handle, mp,
        Format("instance of SoftDistProgramWaitingForAnotherProgram{  AdvertisementId=\"%1\";  "
               "PackageName=\"%2\";  ProgramName=\"%3\";  BlockingPackageID=\"%4\";};",
               escapeTextForMof(record.advertisementID), escapeTextForMof(record.packageName),
               escapeTextForMof(record.programName), escapeTextForMof(dep.packageID))
            .toString(),
        "PackageId PackageVersion");
    const String trigger =
        buildDeploymentTrigger(dep.advertisementID, dep.packageID, dep.programID);
    debug("Invoking again for dependent package " + dep.policyID);
    chain.push_back(dep.policyID);
    const base::Int32 rc = softwareDistribution(handle, dep, trigger, result, mp, chain);
    chain.pop_back();
    debug(Format("Finished dependent package %1.  Result=%2", dep.policyID, rc));
    if (rc != 0)
    {
        BASE_THROW(SWDException,
                   Format("Adv: %1, Pkg: %2, Prg: %3 upon which Adv: %4, Pkg: %5, Prg: %6 was "
                          "dependent, failed.",
                          dep.advertisementID, dep.packageID, dep.programID, record.advertisementID,
                          record.packageID, record.programID));
    }
}

base::Int32 KovoSMSInterface::softwareDistribution(wbem::CIMOMHandleIFCRef& handle,
                                                   const SoftwareDistributionInformation& record,
                                                   const String& trigger, wbem::CIMInstance& result,
                                                   const MPParametersRef& mp, StringArray& chain)
{
    if (result.getClassName().empty())
    {
        shapeResult(handle, result, RESULT_CLASS);
    }
    const base::DateTime start = base::getClock().now();
    String errorText;
    base::Int32 rc = -1;
    // One run of the program at a time, one writer of its package folder.
    std::optional<OwnedProgramRun> owned;
    std::optional<RunRecord> run;
    std::optional<RunRecord> writer;
    // A call refused before its run (a cycle of dependencies) leaves no
    // history: it ran nothing.
    bool refusedBeforeRun = false;
    // The result of this call's run, for the calls that joined it.
    const auto finished = [&](base::Int32 value)
    {
        if (owned)
        {
            const wbem::CIMValue message = result.getPropertyValue("ErrorMessage");
            owned->result(value, message.isNull() ? errorText : message.toString());
        }
        return value;
    };
    try
    {
        // The package id names a folder: one path component or nothing.
        if (!record.packageID.empty() && !isValidPackageID(record.packageID))
        {
            BASE_THROW(SWDException,
                       Format("Invalid package ID \"%1\": it must be a single path component",
                              record.packageID));
        }
        // The chain is followed before the lock: a cycle waits for nobody.
        refusedBeforeRun = true;
        checkDependencyChain(handle, record, chain);
        refusedBeforeRun = false;
        {
            // A run of the program by another call of this object manager:
            // this call joins it.
            std::optional<base::Int32> joined = joinRunningCall(record, result, owned);
            if (joined) return *joined;
        }
        run.emplace(RunRecord::E_PROGRAM, programKey(record));
        // A program that outlived the object manager that started it: this
        // call waits for its end, which it then reports.
        (void)run->waitForProgram(programLimitSeconds(record));
        const DistributionRunLine found = run->found();
        if (found.stageIs("recovered"))
        {
            // A run that ended while nobody waited for it (reported at the
            // start of the object manager): this call's by the rerun rule.
            SoftwareDistributionInformation after = record;
            after.lastRunTime = found.start.isNotADateTime() ? base::getClock().now() : found.start;
            after.lastResult = found.result();
            if (!shouldRunAgain(after))
            {
                run->end(found.result(), found.start);
                return finished(joinedRun(handle, record, *run, result));
            }
        }
        else if (run->waited() && !found.unfinished())
        {
            return finished(joinedRun(handle, record, *run, result));
        }
        if (found.unfinished())
        {
            String message;
            base::Int32 last = -1;
            if (!reportUnfinishedRun(handle, mp, record, *run, message, last))
            {
                run->end(last, found.start);
                if (last == 0)
                {
                    setOutputData(record, result);
                }
                else
                {
                    result.setProperty("ErrorMessage", wbem::CIMValue(message));
                }
                return finished(last);
            }
        }
        // A call whose client went before its turn came (it waited for a
        // worker, or its guards were free) does not begin either.
        throwIfGivenUp(Format("its turn to run the program %1", run->name()).toString());
        run->begin("start", start);
        DeployHandlerRef handler;
        validateCommandAndHandler(handle, record, handler, mp);
        checkForDependencies(handle, record, result, mp, chain);
        StringArray localFiles;
        if (handler->withFiles())
        {
            if (record.packageID.empty())
            {
                BASE_THROW(SWDException,
                           "The program needs its package's files, but it names no package ID");
            }
            writer.emplace(RunRecord::E_PACKAGE, record.packageID);
            // A program of the package that outlived the object manager that
            // started it still works in the folder: it is its run's until it
            // ends.
            RunRecord::waitForPackageRuns(record.packageID, programKey(record));
            throwIfGivenUp(Format("the folder of the package \"%1\"", record.packageID).toString());
            // The folder is this run's alone: what an earlier run left in it
            // is no part of this package.
            recursiveDeleteFiles(packageCacheFolder(record.packageID), true);
            run->begin("locate", start);
            const MPParametersRef content = detail::getMPParameters(handle);
            const String url = makePackageLocationRequest(handle, record, content);
            debug("Software distribution deployment type requires files to be downloaded.");
            pauseBetweenSteps();
            // Its first step is the started event.
            run->begin("download", start);
            downloadFiles(handle, record, url, localFiles, content);
        }
        else
        {
            debug("Software distribution deployment type requires no files.");
        }
        run->begin("run", start);
        pauseBetweenSteps();
        wbem::CIMParamValueArray out;
        wbem::CIMValue rv;
        try
        {
            rv = handle->invokeMethod(
                "kovo", wbem::CIMObjectPath("Orvane_SoftwareDistribution", "kovo"),
                "RunSoftwareDistCommand",
                {wbem::CIMParamValue("PolicyID", wbem::CIMValue(record.policyID)),
                 wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(trigger)),
                 wbem::CIMParamValue("LocalFilePaths", wbem::CIMValue(localFiles))},
                out);
        }
        catch (const base::Exception&)
        {
            // A stop felt in the nested call is the stop's, not a failure
            // of the program: the record keeps what the program left (its
            // end, when it had one), for the next object manager to report.
            base::ThreadImpl::testCancel();
            throw;
        }
        base::Int32 code = -1;
        bool isInt = false;
        try
        {
            rv.get(code);
            isInt = !rv.isNull();
        }
        catch (const base::Exception&)
        {
            isInt = false;
        }
        if (isInt && code == 0)
        {
            // The program's success has gone out: a stop from here on must
            // not report it again.
            try
            {
                run->begin("ended:0", start);
            }
            catch (const SWDException& e)
            {
                logError(text(e));  // the run succeeded all the same
            }
            rc = 0;
            pauseBetweenSteps();
            setOutputData(record, result);
        }
        else
        {
            rc = isInt ? code : -1;
            const wbem::CIMValue message = wbem::getParamValue(out, "ErrorMessage");
            const String m =
                message.isNull()
                    ? String("An unknown error was returned from RunSoftwareDistCommand")
                    : message.toString();
            BASE_THROW_ERR(SWDException, m, rc);
        }
    }
    catch (const base::ThreadCancelledException&)
    {
        throw;
    }
    catch (const SWDGivenUpException&)
    {
        // Its client went while it waited for a guard, before its run or
        // download began: nothing of it stays (its record as it was found,
        // the package folder untouched, no status or history), and the
        // calls that joined it look again.
        if (run) run->putBack();
        if (owned) owned->givenUp();
        throw;
    }
    catch (const SWDDownloadException& e)
    {
        rc = -1;
        errorText = Format(
                        "Download of Advert: %1, Package: %2, Program: %3, Version: %4 "
                        "failed.\nError: %5",
                        record.advertisementID, record.packageID, record.programID,
                        record.packageVersion, e)
                        .toString();
        logError(errorText);
        result.setProperty("ErrorMessage", wbem::CIMValue(text(e)));
        sendDownloadFailed(handle, mp, record);
    }
    catch (const base::Exception& e)
    {
        if (refusedBeforeRun)
        {
            logError(Format("Advert: %1, Package: %2, Program: %3 is refused before it runs: %4",
                            record.advertisementID, record.packageName, record.programName,
                            e.getMessage()));
            result.setProperty("ErrorMessage", wbem::CIMValue(text(e)));
            sendProgramError(handle, mp, record, e.getErrorCode());
            return e.getErrorCode();
        }
        rc = e.getErrorCode();
        errorText = Format(
                        "Deployment of Advert: %1, Package: %2, Program: %3, Version: %4 "
                        "failed.\nError: %5",
                        record.advertisementID, record.packageName, record.programName,
                        record.packageVersion, e)
                        .toString();
        logError(errorText);
        result.setProperty("ErrorMessage", wbem::CIMValue(text(e)));
        sendProgramError(handle, mp, record, rc);
    }
    catch (...)
    {
        rc = -1;
        errorText = Format(
                        "Unknown error deploying Advert: %1, Package: %2, Program: %3, Version: "
                        "%4.",
                        record.advertisementID, record.packageName, record.programName,
                        record.packageVersion)
                        .toString();
        logError(errorText);
        result.setProperty("ErrorMessage", wbem::CIMValue(errorText));
        sendProgramError(handle, mp, record, -1);
    }
    // The run has ended and every status of it has gone out: a record that
    // stays from here on (its history could not be written) is finished by
    // the next call of the program, without another status.
    bool historyWritten = true;
    if (run)
    {
        try
        {
            run->begin(Format("ended:%1", rc), start);
        }
        catch (const SWDException& e)
        {
            logError(text(e));
        }
    }
    try
    {
        saveToSchedulerHistory(handle, record.policyID, start, rc, errorText);
    }
    catch (const base::ThreadCancelledException&)
    {
        throw;
    }
    catch (const base::Exception& e)
    {
        // The run's own failure stays its result, named first; a full disk
        // that stops the history must not hide it.
        historyWritten = false;
        const String message = "The run's history could not be written: " + text(e);
        logError(message);
        const wbem::CIMValue before = result.getPropertyValue("ErrorMessage");
        const String shown = before.isNull() ? String() : before.toString();
        result.setProperty("ErrorMessage",
                           wbem::CIMValue(shown.empty() ? message : shown + "\n" + message));
    }
    // Only the folder's writer removes it: a run refused before its download
    // wrote nothing there, and another run may be using it.
    if (writer)
    {
        debug("Removing files from cache...");
        recursiveDeleteFiles(packageCacheFolder(record.packageID), true);
        writer.reset();
    }
    if (run && historyWritten) run->end(rc, start);
    return finished(rc);
}

}  // namespace OrvaneKovo
