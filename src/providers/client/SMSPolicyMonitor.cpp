// SMSPolicyMonitor.cpp - libwexsms_sms_policy_monitor: the export handler of
// class Orvane_SMSPolicyMonitor, which answers new or changed software
// distribution policy with an offer-received status event.
//
// The subscriptions installed with the system (schema/client-providers.mof)
// send it the CIM_InstCreation and CIM_InstModification indications of
// CCM_SoftwareDistribution in "kovo/policy" and "kovo/localpolicy". For each
// it exports a SoftDistProgramOfferReceivedEvent in "kovo/status", whence
// the status indication exporter sends it to the management point:
//   SiteCode (wexcm.site_code), ClientID, MachineName (the host name up to
//   its first "."), ThreadID, ProcessID, AdvertisementId, PackageName and
//   ProgramName (the policy's ADV_AdvertisementID, PKG_PackageID and
//   PRG_ProgramID, null kept), DateTime (now)
// with ProcessID as uint32 and DateTime as a datetime, as the status classes
// declare them. The monitor stores nothing.
//
// Errors: an indication without an embedded SourceInstance fails the call.
// Any other failure (no site code, a policy without one of the three
// properties, a state-store or export error) is logged at error level and
// the event dropped; the call succeeds. Deletions and other classes of
// source instance export nothing. Threads: no state.
#include <unistd.h>

#include "base/Exception.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/KovoConfig.h"
#include "client-common/KovoStateData.h"
#include "text/TextConversions.h"
#include "tovikcommon/HostInfo.h"
#include "wbem/CIMDateTime.h"
#include "wbem/CIMException.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMName.h"
#include "wbem/CIMValue.h"
#include "wbem/CppIndicationExportProviderIFC.h"
#include "wbem/ProviderRegistration.h"

namespace OrvaneKovo
{
namespace
{
using base::Format;
using base::String;

const char* const HANDLER_CLASS = "Orvane_SMSPolicyMonitor";
const char* const CATEGORY = "wex.SMSPolicyMonitor";
const char* const POLICY_CLASS = "CCM_SoftwareDistribution";
const char* const EVENT_CLASS = "SoftDistProgramOfferReceivedEvent";
const char* const LABEL = "SMSPolicyMonitor: ";

String line(const String& text) { return String(LABEL) + text; }

String shortHostName()
{
    const String host = TOVIKNS2::getMyHostname();
    const std::size_t dot = host.indexOf('.');
    return dot == String::npos ? host : host.substring(0, dot);
}

void processSoftwareDistribution(const wbem::ProviderEnvironmentIFCRef& env,
                                 const wbem::CIMName& indicationClass,
                                 const wbem::CIMInstance& policy)
{
    if (indicationClass != wbem::CIMName("CIM_InstCreation") &&
        indicationClass != wbem::CIMName("CIM_InstModification"))
    {
        return;
    }
    const base::Logger log = env->getLogger(CATEGORY);
    try
    {
        wbem::CIMInstance event(EVENT_CLASS);
        const String machine = shortHostName();
        // The site code first: without it no client id is made.
        const String site = getConfigItem("wexcm.site_code");
        const String client = getClientID(env->getCIMOMHandle(), E_CURRENT_CLIENT_ID);
        const base::UInt32 thread = TOVIKNS2::ThreadUtils::getThreadID();
        const auto process = static_cast<base::UInt32>(::getpid());
        event.setProperty("SiteCode", wbem::CIMValue(site));
        event.setProperty("ClientID", wbem::CIMValue(client));
        event.setProperty("MachineName", wbem::CIMValue(machine));
        event.setProperty("ThreadID", wbem::CIMValue(thread));
        event.setProperty("ProcessID", wbem::CIMValue(process));
        event.setProperty("AdvertisementId", policy.getPropertyT("ADV_AdvertisementID").getValue());
        event.setProperty("PackageName", policy.getPropertyT("PKG_PackageID").getValue());
        event.setProperty("ProgramName", policy.getPropertyT("PRG_ProgramID").getValue());
        event.setProperty("DateTime",
                          wbem::CIMValue(wbem::CIMDateTime(TOVIKNS2::getCurrentCIMDateTime())));
        env->getCIMOMHandle()->exportIndication(event, "kovo/status");
    }
    catch (const base::Exception& e)
    {
        BASE_LOG_ERROR(log, Format("Exception occurred during indication handling.\nError: %1", e));
    }
}
}  // namespace

class SMSPolicyMonitor : public wbem::CppIndicationExportProviderIFC
{
public:
    base::StringArray getHandlerClassNames() override { return {HANDLER_CLASS}; }

    void exportIndication(const wbem::ProviderEnvironmentIFCRef& env, const String& /*ns*/,
                          const wbem::CIMInstance& handler,
                          const wbem::CIMInstance& indication) override
    {
        const base::Logger log(CATEGORY);
        BASE_LOG_DEBUG(log, line(Format("SMSPolicyMonitor::exportIndication Handler %1, "
                                        "Indication %2",
                                        handler.toString(), indication.toString())));
        const wbem::CIMName indicationClass(indication.getClassName());
        wbem::CIMInstance policy;
        indication.getPropertyT("SourceInstance").getValue().get(policy);
        if (wbem::CIMName(policy.getClassName()) == wbem::CIMName(POLICY_CLASS))
        {
            processSoftwareDistribution(env, indicationClass, policy);
            return;
        }
        BASE_LOG_DEBUG(log, line(Format("Ignoring indication for unexpected policy class: %1",
                                        policy.toString())));
    }
};

}  // namespace OrvaneKovo

WBEM_PROVIDER_FACTORY(OrvaneKovo::SMSPolicyMonitor, wexsms_sms_policy_monitor)
