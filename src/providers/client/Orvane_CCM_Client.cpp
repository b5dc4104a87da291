// Orvane_CCM_Client.cpp - libwexsms_ccm_client: the class Orvane_CCM_Client,
// the client record: the date the client ID last changed, in the site's
// layout (local time), and no previous client id.
//
// The change date is kept in the state store as "ClientIdChangeDate", the
// client ID it belongs to, "|" and the date. An enumeration that finds the
// stored client ID other than the one the date belongs to (a new ID, a
// reset, or no date kept yet) records the current time for it; one that
// finds them matching reports the kept date. Without a stored client ID the
// current time is reported and nothing is kept. A date that cannot be kept
// is logged; the enumeration still reports it.
#include "ClientInfoProvider.h"
#include "base/Clock.h"
#include "base/Format.h"
#include "client-common/KovoStateData.h"
#include "text/CIMPropertyHelpers.h"
#include "wbem/CIMException.h"
#include "wbem/ProviderRegistration.h"

namespace OrvaneKovo
{
namespace
{
constexpr const char* CHANGE_DATE_ITEM = "ClientIdChangeDate";
}

class Orvane_CCM_Client : public ClientInfoProvider
{
public:
    Orvane_CCM_Client() : ClientInfoProvider("Orvane_CCM_Client", "CCM_Client: ", "wex.discovery")
    {
    }

protected:
    void fill(const wbem::ProviderEnvironmentIFCRef& env, wbem::CIMInstance& inst,
              const base::Logger& log) override
    {
        const wbem::CIMOMHandleIFCRef handle = env->getCIMOMHandle();
        base::String date = formatAsSMSChangeDate(base::getClock().now());
        base::String id;
        if (getStateData(handle, CLIENT_ID, id))
        {
            const base::String mark = id + "|";
            base::String kept;
            if (getStateData(handle, CHANGE_DATE_ITEM, kept) && kept.startsWith(mark) &&
                kept.length() > mark.length())
            {
                date = kept.substring(mark.length());
            }
            else
            {
                try
                {
                    setStateData(handle, CHANGE_DATE_ITEM, mark + date);
                }
                catch (const wbem::CIMException& e)
                {
                    BASE_LOG_ERROR(log, base::Format("%1Cannot keep the client ID's change "
                                                     "date: %2",
                                                     label(), e.getMessage()));
                }
            }
        }
        TOVIKNS2::setProperty(inst, "ClientIdChangeDate", date);
        TOVIKNS2::setProperty(inst, "PreviousClientId", base::String());
    }
};

}  // namespace OrvaneKovo

WBEM_PROVIDER_FACTORY(OrvaneKovo::Orvane_CCM_Client, wexsms_ccm_client)
