#include "detail/ManagementPoint.h"

#include "KovoSMSInterface.h"
#include "base/Format.h"
#include "client-common/CertificateOperations.h"
#include "client-common/OrvaneMPMaintenance.h"
#include "client-common/OrvaneSMSStatusMessage.h"

namespace OrvaneKovo::SMSInterfaceMP
{
namespace
{
[[noreturn]] void notAvailable(const char* name)
{
    BASE_THROW(KovoSMSInterfaceException,
               base::Format("%1: not available in this build", name).toString());
}
}  // namespace

MPParametersRef getMPParameters(const wbem::CIMOMHandleIFCRef& handle)
{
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

base::String sendStateMessages(const wbem::CIMOMHandleIFCRef&, const MPParametersRef&,
                               const wbem::CIMInstanceArray&)
{
    notAvailable("sendStateMessage");
}
}  // namespace OrvaneKovo::SMSInterfaceMP
