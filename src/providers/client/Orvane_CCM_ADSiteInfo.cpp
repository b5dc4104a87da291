// Orvane_CCM_ADSiteInfo.cpp - libwexsms_ccm_ad_site_info: the class
// Orvane_CCM_AD_Site_Info, this client's Active Directory site ("" when the
// AD tool is missing or fails).
#include "ClientInfoProvider.h"
#include "software/OrvaneGlentUtils.h"
#include "text/CIMPropertyHelpers.h"
#include "wbem/ProviderRegistration.h"

namespace OrvaneKovo
{

class Orvane_CCM_AD_Site_Info : public ClientInfoProvider
{
public:
    Orvane_CCM_AD_Site_Info()
        : ClientInfoProvider("Orvane_CCM_AD_Site_Info", "CCM_AD_Site_Info: ", "wex.discovery")
    {
    }

protected:
    void fill(const wbem::ProviderEnvironmentIFCRef& /*env*/, wbem::CIMInstance& inst,
              const base::Logger& log) override
    {
        base::String site;
        (void)TOVIKNS2::get_glent_ADSiteName(site);  // a failure leaves site empty
        BASE_LOG_DEBUG(log, base::String(label()) + "Got glent ADSiteName: " + site + " .");
        TOVIKNS2::setProperty(inst, "ADSiteName", site);
    }
};

}  // namespace OrvaneKovo

WBEM_PROVIDER_FACTORY(OrvaneKovo::Orvane_CCM_AD_Site_Info, wexsms_ccm_ad_site_info)
