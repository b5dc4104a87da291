// DistributionEvents.h - the status messages of the software distribution
// action: each event a MOF instance sent to the site through the management
// point, with the properties the site does not take left out.
//
//   sendEvent(handle, mp, packageEventMOF("SoftDistDownloadStartedEvent", record),
//             "AdvertisementId ProgramName");
//
// Used only by the sources of the action (SoftwareDistribution.h and the
// headers it includes); it is not part of the provider's interface.
// Errors: sendEvent passes every failure to send to the caller; the failure
// events (sendFailureEvent and the three after it) pause one second first and
// log a failure to send, so that the history and the removal of the package's
// files still follow. Values are MOF-escaped.
// Thread-safety: no state; each call works on its arguments.
// Logging: "wex.softwareDistribution", prefix "SoftwareDistribution: ".
#pragma once

#include "base/String.h"
#include "client-common/MPParameters.h"
#include "client-common/SoftwareDistributionInformation.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo::distribution::detail
{
// Sends the instances of mof to the site, without the properties named in
// removed (a list separated by spaces).
void sendEvent(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp,
               const base::String& mof, const char* removed);
// An event of class cls with the package's name, id and version.
base::String packageEventMOF(const char* cls, const SoftwareDistributionInformation& r);
// The handlers' status events (see above).
void sendFailureEvent(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp,
                      const base::String& mof, const char* removed);
// SoftDistDownloadFailedEvent and SoftDistAdvertDownloadFailedEvent.
void sendDownloadFailed(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp,
                        const SoftwareDistributionInformation& record);
// SoftDistProgramErrorEvent with the program's exit code.
void sendProgramError(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp,
                      const SoftwareDistributionInformation& record, base::Int32 rc);
// SoftDistProgramCompletedSuccessfullyEvent.
void sendProgramCompleted(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp,
                          const SoftwareDistributionInformation& record);
}  // namespace OrvaneKovo::distribution::detail
