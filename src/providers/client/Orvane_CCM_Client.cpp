// Orvane_CCM_Client.cpp - libwexsms_ccm_client: the class Orvane_CCM_Client,
// the client record (the change date in the site's layout, local time; no
// previous client id).
#include "ClientInfoProvider.h"
#include "base/Clock.h"
#include "client-common/KovoStateData.h"
#include "text/CIMPropertyHelpers.h"
#include "wbem/ProviderRegistration.h"

namespace OrvaneKovo
{

class Orvane_CCM_Client : public ClientInfoProvider
{
public:
    Orvane_CCM_Client() : ClientInfoProvider("Orvane_CCM_Client", "CCM_Client: ", "wex.discovery")
    {
    }

protected:
    void fill(const wbem::ProviderEnvironmentIFCRef& /*env*/, wbem::CIMInstance& inst,
              const base::Logger& /*log*/) override
    {
        TOVIKNS2::setProperty(inst, "ClientIdChangeDate",
                              formatAsSMSChangeDate(base::getClock().now()));
        TOVIKNS2::setProperty(inst, "PreviousClientId", base::String());
    }
};

}  // namespace OrvaneKovo

WBEM_PROVIDER_FACTORY(OrvaneKovo::Orvane_CCM_Client, wexsms_ccm_client)
