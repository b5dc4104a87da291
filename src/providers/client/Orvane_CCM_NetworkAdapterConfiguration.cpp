// Orvane_CCM_NetworkAdapterConfiguration.cpp -
// libwexsms_ccm_network_adapter_configuration: the class
// Orvane_CCM_Network_Adapter_Config, one instance per network interface that
// is up and not loopback, in the order the network enumerator lists them,
// keyed by the interface's index, each with the IPv4 subnet of every address
// of the interface, alias addresses included (IPv4Subnet.h). The site asks
// for IPSubnet alone: the key only tells the instances apart here. No
// enumerator fails the call with "Network could not be examined.".
#include "ClientInfoProvider.h"
#include "base/Format.h"
#include "client-common/IPv4Subnet.h"
#include "hardware/NetworkInterface.h"
#include "text/CIMPropertyHelpers.h"
#include "tovikcommon/KovoLibraryException.h"
#include "wbem/ProviderRegistration.h"

namespace OrvaneKovo
{

class Orvane_CCM_Network_Adapter_Config : public ClientInfoProvider
{
public:
    Orvane_CCM_Network_Adapter_Config()
        : ClientInfoProvider("Orvane_CCM_Network_Adapter_Config",
                             "CCM_Network_Adapter_Config: ", "wex.discovery")
    {
    }

    void doSimpleEnumInstances(const wbem::ProviderEnvironmentIFCRef& /*env*/,
                               const wbem::String& /*ns*/, const wbem::CIMClass& cimClass,
                               wbem::CIMInstanceResultHandlerIFC& result,
                               EPropertiesFlag /*propertiesFlag*/) override
    {
        const base::Logger log(category());
        const base::String lbl(label());
        BASE_LOG_DEBUG(log, lbl + "doSimpleEnumInstances called.");
        const TOVIKNS2::network_enumerator_ref network =
            TOVIKNS2::network_enumerator::create_network_enumerator();
        if (!network)
        {
            BASE_THROW_ERR(TOVIKNS2::KovoLibraryException, "Network could not be examined.", -1);
        }
        for (const auto& nic : network->getAllInterfaces())
        {
            if (!nic->is_up() || nic->is_loopback())
            {
                continue;
            }
            const base::StringArray addresses = nic->ipv4_address();
            const base::StringArray masks = nic->ipv4_subnet_masks();
            std::size_t pairs = addresses.size();
            if (addresses.size() > masks.size())
            {
                BASE_LOG_DEBUG(log, lbl + base::Format("Discovery: There are only %1 subnets, and "
                                                       "we have %2 ip addresses.  Skipping some IP "
                                                       "addresses",
                                                       masks.size(), addresses.size()));
                pairs = masks.size();
            }
            base::StringArray subnets;
            for (std::size_t i = 0; i < pairs; ++i)
            {
                subnets.push_back(ipv4SubnetOf(addresses[i], masks[i]));
            }
            BASE_LOG_DEBUG(log,
                           lbl + base::Format("Creating instance with %1 subnets", subnets.size()));
            wbem::CIMInstance inst = cimClass.newInstance();
            TOVIKNS2::setProperty(inst, "Index", nic->index());
            TOVIKNS2::setProperty(inst, "IPSubnet", subnets);
            result.handle(inst);
        }
        BASE_LOG_DEBUG(log, lbl + "doSimpleEnumInstances done.");
    }

protected:
    void fill(const wbem::ProviderEnvironmentIFCRef& /*env*/, wbem::CIMInstance& /*inst*/,
              const base::Logger& /*log*/) override
    {
    }
};

}  // namespace OrvaneKovo

WBEM_PROVIDER_FACTORY(OrvaneKovo::Orvane_CCM_Network_Adapter_Config,
                      wexsms_ccm_network_adapter_configuration)
