/*
 * Passes management point calls on to the client library, leaving arguments, results and
 * exceptions as they are in the plain forwards. Two calls do more: certificate maintenance turns a
 * false result into an exception, and state messages are first converted from CIM instances, then
 * sent with keys reached through the same handle. Nothing is kept between calls, so each call
 * brings what it needs.
 */
#include "detail/ManagementPoint.h"

#include "client-common/CertificateOperations.h"
#include "client-common/MessageKeys.h"
#include "client-common/OrvaneMPMaintenance.h"
#include "client-common/OrvaneSMSStatusMessage.h"
#include "client-common/SMSStateMessage.h"
#include "detail/KovoSMSInterfaceException.h"

namespace OrvaneKovo::detail
{
MPParametersRef getMPParameters(const wbem::CIMOMHandleIFCRef& handle)
{
    // The qualified name matters: inside detail the bare name finds this wrapper first, not the
    // library's function. The same holds for the forwards below.
    return OrvaneKovo::getMPParameters(handle);
}

bool isNativeModeProxy(const MPParametersRef& mp) { return OrvaneKovo::isNativeModeProxy(mp); }

bool haveSelfSignedCert(const wbem::CIMOMHandleIFCRef& handle)
{
    return OrvaneKovo::haveSelfSignedCert(handle);
}

bool deleteSelfSignedCert(const wbem::CIMOMHandleIFCRef& handle)
{
    return OrvaneKovo::deleteSelfSignedCert(handle);
}

void sendSMSStatusMessage(const base::String& message, const wbem::CIMOMHandleIFCRef& handle,
                          const MPParametersRef& mp, const base::StringArray& leaveOut)
{
    OrvaneKovo::sendSMSStatusMessage(message, handle, mp, leaveOut);
}

void sendSMSStatusMessageFromMOF(const base::String& mof, const wbem::CIMOMHandleIFCRef& handle,
                                 const base::String& ns, const MPParametersRef& mp,
                                 const base::StringArray& leaveOut)
{
    OrvaneKovo::sendSMSStatusMessageFromMOF(mof, handle, ns, mp, leaveOut);
}

void doCertificateMaintenance(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp)
{
    // The library reports a cycle that ended early, renewing nothing, as
    // false: for the caller that is a failed maintenance.
    if (!OrvaneKovo::doCertificateMaintenance(handle, mp))
    {
        BASE_THROW(KovoSMSInterfaceException,
                   "the management point's replies held no key or certificate to check");
    }
}

base::String sendStateMessages(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp,
                               const wbem::CIMInstanceArray& messages)
{
    StateMessageDataArray data;
    data.reserve(messages.size());
    for (const wbem::CIMInstance& m : messages)
    {
        data.push_back(getDataFromStateInstance(m));
    }
    // Must stay alive until the send returns. An empty messages is not cut short here: it reaches
    // sendStateMessage as an empty array.
    RepositoryMessageKeys keys(handle);
    return sendStateMessage(handle, mp, data, keys);
}
}  // namespace OrvaneKovo::detail
