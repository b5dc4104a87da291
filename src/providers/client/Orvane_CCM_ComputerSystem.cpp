// Orvane_CCM_ComputerSystem.cpp - libwexsms_ccm_computer_system: the class
// Orvane_CCM_Computer_System, the domain or workgroup of this client.
#include "ClientInfoProvider.h"
#include "software/Workgroup.h"
#include "text/CIMPropertyHelpers.h"
#include "wbem/ProviderRegistration.h"

namespace OrvaneKovo
{

class Orvane_CCM_Computer_System : public ClientInfoProvider
{
public:
    Orvane_CCM_Computer_System()
        : ClientInfoProvider("Orvane_CCM_Computer_System", "CCM_Computer_System: ", "wex.discovery")
    {
    }

protected:
    void fill(const wbem::ProviderEnvironmentIFCRef& /*env*/, wbem::CIMInstance& inst,
              const base::Logger& /*log*/) override
    {
        TOVIKNS2::setProperty(inst, "Domain", TOVIKNS2::get_windows_domain_or_workgroup());
    }
};

}  // namespace OrvaneKovo

WBEM_PROVIDER_FACTORY(OrvaneKovo::Orvane_CCM_Computer_System, wexsms_ccm_computer_system)
