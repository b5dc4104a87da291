// DistributionEvents.cpp - the status messages of the software distribution
// action (DistributionEvents.h).
#include "distribution/DistributionEvents.h"

#include "base/Format.h"
#include "base/ThreadCancelledException.h"
#include "client-common/OrvaneSMSStatusMessage.h"
#include "detail/ManagementPoint.h"
#include "distribution/DistributionLog.h"
#include "distribution/StepPause.h"

namespace OrvaneKovo::distribution::detail
{
using base::Format;
using base::String;

namespace
{
const char* const STATUS_NS = "kovo/status";

// The fallback is chosen on the raw value, before it is escaped: an empty packageName goes out as
// "unknown_package", while a value of one blank is not empty and is sent unchanged.
String orDefault(const String& value, const char* fallback)
{
    return value.empty() ? String(fallback) : value;
}
}  // namespace

// removed is split into separate property names, so "AdvertisementId ProgramName" leaves out two
// properties. No exception is caught here: callers that must carry on after a failed send go
// through sendFailureEvent instead.
void sendEvent(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp, const String& mof,
               const char* removed)
{
    debug("Sending status message from instance: " + mof);
    OrvaneKovo::detail::sendSMSStatusMessageFromMOF(mof, handle, STATUS_NS, mp,
                                                    String(removed).tokenize());
}

// cls goes into the text unescaped, so it has to be a plain class name. The record's values are
// escaped because a bare quote in a package name would end the MOF string early and spoil the
// instance.
String packageEventMOF(const char* cls, const SoftwareDistributionInformation& r)
{
    return Format(
               "instance of %1{  PackageName=\"%2\";  PackageID=\"%3\";  PackageVersion=\"%4\";};",
               cls, escapeTextForMof(r.packageName), escapeTextForMof(r.packageID),
               escapeTextForMof(r.packageVersion))
        .toString();
}

// The handlers' status events: a failure to send one is logged, so that the
// history and the removal of the package's files still follow.
void sendFailureEvent(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp,
                      const String& mof, const char* removed)
{
    try
    {
        // The pause lies inside the try as well, so an exception derived from base::Exception that
        // it raises is logged like a failed send, and the event is then skipped.
        pauseBetweenSteps();
        sendEvent(handle, mp, mof, removed);
    }
    catch (const base::ThreadCancelledException&)
    {
        // Cancellation has to reach the thread's owner. It is caught ahead of the general handler
        // so that it cannot end up as a mere log line.
        throw;
    }
    catch (const base::Exception& e)
    {
        logError("Failed to send the status message of the failure: " + text(e));
    }
}

// The two events go out through separate calls, so a failure to send the first is logged and the
// second is still tried.
void sendDownloadFailed(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp,
                        const SoftwareDistributionInformation& record)
{
    sendFailureEvent(
        handle, mp,
        Format("instance of SoftDistDownloadFailedEvent{  PackageName=\"%1\";  "
               "ProgramName=\"%2\";  PackageVersion=\"%3\";};",
               escapeTextForMof(record.packageName), escapeTextForMof(record.programName),
               escapeTextForMof(record.packageVersion))
            .toString(),
        "AdvertisementId ProgramName PackageId");
    sendFailureEvent(
        handle, mp,
        Format("instance of SoftDistAdvertDownloadFailedEvent{  PackageName=\"%1\";  "
               "PackageVersion=\"%2\";  AdvertisementId=\"%3\";};",
               escapeTextForMof(record.packageName), escapeTextForMof(record.packageVersion),
               escapeTextForMof(record.advertisementID))
            .toString(),
        "ProgramName PackageId");
}

// rc is written as quoted text, so an exit code of 3 becomes ExitCode="3". Empty names are
// replaced by the "unknown_" words; sendProgramCompleted has no such fallback and sends them
// empty.
void sendProgramError(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp,
                      const SoftwareDistributionInformation& record, base::Int32 rc)
{
    sendFailureEvent(
        handle, mp,
        Format("instance of SoftDistProgramErrorEvent{  AdvertisementId=\"%1\";  "
               "PackageName=\"%2\";  ProgramName=\"%3\";  ExitCode=\"%4\";  UserContext=\"%5\";};",
               escapeTextForMof(orDefault(record.advertisementID, "unknown_advertisement")),
               escapeTextForMof(orDefault(record.packageName, "unknown_package")),
               escapeTextForMof(orDefault(record.programName, "unknown_program")), rc, "root")
            .toString(),
        "PackageId PackageVersion");
}

void sendProgramCompleted(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp,
                          const SoftwareDistributionInformation& record)
{
    sendFailureEvent(
        handle, mp,
        Format("instance of SoftDistProgramCompletedSuccessfullyEvent{  AdvertisementId=\"%1\";  "
               "PackageName=\"%2\";  ProgramName=\"%3\";  UserContext=\"%4\";};",
               escapeTextForMof(record.advertisementID), escapeTextForMof(record.packageName),
               escapeTextForMof(record.programName), "root")
            .toString(),
        "PackageId PackageVersion");
}
}  // namespace OrvaneKovo::distribution::detail
