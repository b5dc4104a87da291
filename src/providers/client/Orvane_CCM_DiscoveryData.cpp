// Orvane_CCM_DiscoveryData.cpp - libwexsms_ccm_discovery_data: the class
// Orvane_CCM_Discovery_Data, the platform identification text.
#include "ClientInfoProvider.h"
#include "software/TOVIK_SystemInformation.h"
#include "text/CIMPropertyHelpers.h"
#include "wbem/ProviderRegistration.h"

namespace OrvaneKovo
{

// Answers the platform identification query with a single property: fill stores the text of
// TOVIKNS2::getPlatformID() as PlatformID in the instance it is handed. Neither the environment
// nor the logger is used, and the class adds no state of its own to ClientInfoProvider.
class Orvane_CCM_Discovery_Data : public ClientInfoProvider
{
public:
    Orvane_CCM_Discovery_Data()
        : ClientInfoProvider("Orvane_CCM_Discovery_Data", "CCM_Discovery_Data: ", "wex.discovery")
    {
    }

protected:
    void fill(const wbem::ProviderEnvironmentIFCRef& /*env*/, wbem::CIMInstance& inst,
              const base::Logger& /*log*/) override
    {
        TOVIKNS2::setProperty(inst, "PlatformID", TOVIKNS2::getPlatformID());
    }
};

}  // namespace OrvaneKovo

WBEM_PROVIDER_FACTORY(OrvaneKovo::Orvane_CCM_Discovery_Data, wexsms_ccm_discovery_data)
