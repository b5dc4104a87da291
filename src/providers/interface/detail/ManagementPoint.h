// ManagementPoint.h - the calls of the central provider into the client
// library's management point layer, in one place.
//
// Each function forwards to the client library's function of the same name
// (parameters, the proxy's security mode, the client's self-signed
// certificate, status and state messages, certificate maintenance), so the
// handlers name one small set of calls and their error modes in one place.
//
// Errors: as the library functions state them (see each line).
// Thread-safety: as the library functions; nothing here keeps state.
#pragma once

#include "base/String.h"
#include "base/StringArray.h"
#include "client-common/MPParameters.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo::detail
{
// The parameters of the configured management point (probes it); throws
// when it cannot be determined or reached.
MPParametersRef getMPParameters(const wbem::CIMOMHandleIFCRef& handle);
// The proxy reports native mode; false otherwise and on failure.
[[nodiscard]] bool isNativeModeProxy(const MPParametersRef& mp);
// A ClientSelfSignedCert instance exists; false on a CIM error.
[[nodiscard]] bool haveSelfSignedCert(const wbem::CIMOMHandleIFCRef& handle);
// Deletes every ClientSelfSignedCert instance; false on a CIM error.
bool deleteSelfSignedCert(const wbem::CIMOMHandleIFCRef& handle);
// Sends one XML status message; DOMException when it is not XML.
void sendSMSStatusMessage(const base::String& message, const wbem::CIMOMHandleIFCRef& handle,
                          const MPParametersRef& mp, const base::StringArray& leaveOut);
// Sends every instance of a MOF text; MOFCompilerException when it is not
// MOF or declares none.
void sendSMSStatusMessageFromMOF(const base::String& mof, const wbem::CIMOMHandleIFCRef& handle,
                                 const base::String& ns, const MPParametersRef& mp,
                                 const base::StringArray& leaveOut);
// One certificate maintenance cycle; throws on every failure, also for a
// cycle that ended without a key or certificate to check.
void doCertificateMaintenance(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp);
// The stored CCM_StateMessage instances, in order, sent in one state
// message report signed with the client's stored key; returns the reply
// text once the management point accepted the report (a refused post
// throws).
base::String sendStateMessages(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp,
                               const wbem::CIMInstanceArray& messages);
}  // namespace OrvaneKovo::detail
