// Orvane_CCM_ClientSecurityInformation.cpp -
// libwexsms_ccm_client_security_information: the class
// CCM_ClientSecurityInformation, the public half of the client's signing key
// as the hexadecimal text of a public-key blob. The first enumeration on a
// client without a stored certificate makes and stores one; a stored one that
// does not load fails the call and stays (CertificateOperations.h).
#include "ClientInfoProvider.h"
#include "client-common/CertificateOperations.h"
#include "text/CIMPropertyHelpers.h"
#include "wbem/ProviderRegistration.h"

namespace OrvaneKovo
{

class Orvane_CCM_Client_Security : public ClientInfoProvider
{
public:
    Orvane_CCM_Client_Security()
        : ClientInfoProvider("CCM_ClientSecurityInformation",
                             "CCM_Client_Security: ", "wex.discovery")
    {
    }

protected:
    void fill(const wbem::ProviderEnvironmentIFCRef& env, wbem::CIMInstance& inst,
              const base::Logger& log) override
    {
        const base::String key =
            getClientCertificateBlob(env->getCIMOMHandle(), OrvaneCertificate::SignatureKeyBlob);
        BASE_LOG_DEBUG(log,
                       base::String(label()) + "Setting the encoded signing public key to " + key);
        TOVIKNS2::setProperty(inst, "EncodedSigningPublicKey", key);
    }
};

}  // namespace OrvaneKovo

WBEM_PROVIDER_FACTORY(OrvaneKovo::Orvane_CCM_Client_Security,
                      wexsms_ccm_client_security_information)
