// Orvane_CCM_ClientIdentificationInformation.cpp -
// libwexsms_ccm_client_identification_information: the class
// Orvane_CCM_Client_Identification, the client's hardware identifier. It is
// computed from the hardware once and kept in the client state store under
// "HardwareID"; every later call reports the stored text, even after the
// hardware changed.
#include "ClientInfoProvider.h"
#include "base/Export.h"
#include "client-common/KovoStateData.h"
#include "hardware/HardwareID.h"
#include "text/CIMPropertyHelpers.h"
#include "wbem/ProviderRegistration.h"

namespace OrvaneKovo
{

// getHardwareID: the stored hardware identifier, computed and stored first
// when there is none. A state-store read error other than not found passes
// to the caller; a store that setStateData drops still returns the computed
// text (the next call computes it again).
BASE_EXPORT_ATTRIBUTE base::String getHardwareID(const wbem::CIMOMHandleIFCRef& handle);

namespace
{
const char* const HARDWARE_ID_ITEM = "HardwareID";
const char* const LABEL = "getHardwareID: ";
}  // namespace

base::String getHardwareID(const wbem::CIMOMHandleIFCRef& handle)
{
    const base::Logger log("wex.discovery");
    base::String id;
    BASE_LOG_DEBUG(log, base::String(LABEL) + "getHardwareID() called");
    if (!getStateData(handle, HARDWARE_ID_ITEM, id))
    {
        BASE_LOG_DEBUG(log,
                       base::String(LABEL) + "HardwareID not found in repository, creating it");
        id = TOVIKNS2::getHardwareID();
        BASE_LOG_DEBUG(log, base::String(LABEL) + "getting HardwareID " + id);
        setStateData(handle, HARDWARE_ID_ITEM, id);
    }
    BASE_LOG_DEBUG(log, base::String(LABEL) + "Return HardwareID " + id);
    return id;
}

class Orvane_CCM_Client_Identification : public ClientInfoProvider
{
public:
    Orvane_CCM_Client_Identification()
        : ClientInfoProvider("Orvane_CCM_Client_Identification",
                             "CCM_Client_Identification: ", "wex.discovery")
    {
    }

protected:
    void fill(const wbem::ProviderEnvironmentIFCRef& env, wbem::CIMInstance& inst,
              const base::Logger& /*log*/) override
    {
        TOVIKNS2::setProperty(inst, "HardwareID1", getHardwareID(env->getCIMOMHandle()));
    }
};

}  // namespace OrvaneKovo

WBEM_PROVIDER_FACTORY(OrvaneKovo::Orvane_CCM_Client_Identification,
                      wexsms_ccm_client_identification_information)
