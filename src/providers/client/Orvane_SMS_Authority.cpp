// Orvane_SMS_Authority.cpp - libwexsms_sms_authority: the class
// Orvane_SMS_Authority, the site this client is assigned to ("SMS:" and the
// configured wexcm.site_code; a missing key fails the enumeration with
// "Unable to get config item wexcm.site_code").
#include "ClientInfoProvider.h"
#include "client-common/KovoConfig.h"
#include "text/CIMPropertyHelpers.h"
#include "wbem/ProviderRegistration.h"

namespace OrvaneKovo
{

class Orvane_SMS_Authority : public ClientInfoProvider
{
public:
    Orvane_SMS_Authority()
        : ClientInfoProvider("Orvane_SMS_Authority", "SMS_Authority: ", "wex.discovery")
    {
    }

protected:
    void fill(const wbem::ProviderEnvironmentIFCRef& /*env*/, wbem::CIMInstance& inst,
              const base::Logger& /*log*/) override
    {
        TOVIKNS2::setProperty(inst, "Name",
                              base::String("SMS:") + getConfigItem("wexcm.site_code"));
    }
};

}  // namespace OrvaneKovo

WBEM_PROVIDER_FACTORY(OrvaneKovo::Orvane_SMS_Authority, wexsms_sms_authority)
