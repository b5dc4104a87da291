// OrvaneSystem.cpp - libwexsms_orvane_system: the class Orvane_System, this
// client's system identity (host name up to its first dot, domain, client
// id, local time, role and architecture text).
#include "ClientInfoProvider.h"
#include "base/SocketAddress.h"
#include "client-common/KovoStateData.h"
#include "software/TOVIK_SystemInformation.h"
#include "software/Workgroup.h"
#include "text/CIMPropertyHelpers.h"
#include "text/TextConversions.h"
#include "wbem/ProviderRegistration.h"

namespace OrvaneKovo
{

// Reports this machine's identity as one instance, with its values gathered anew on each
// enumeration. It replaces the base class's enumeration with the same sequence of steps, except
// that the logger comes from the provider environment instead of being built from the category
// alone. That logger is passed on to fill, which collects the host, domain and client ID and sets
// them on the instance.
class OrvaneSystem : public ClientInfoProvider
{
public:
    OrvaneSystem() : ClientInfoProvider("Orvane_System", "System: ", "wex.hardware.System") {}

    void doSimpleEnumInstances(const wbem::ProviderEnvironmentIFCRef& env,
                               const wbem::String& /*ns*/, const wbem::CIMClass& cimClass,
                               wbem::CIMInstanceResultHandlerIFC& result,
                               EPropertiesFlag /*propertiesFlag*/) override
    {
        const base::Logger log = env->getLogger(category());
        BASE_LOG_DEBUG(log, base::String(label()) + "doSimpleEnumInstances() called");
        wbem::CIMInstance inst = cimClass.newInstance();
        // Must come before handle: an exception thrown here skips both the hand-over and the
        // "done" line, so a half-filled instance is not delivered.
        fill(env, inst, log);
        result.handle(inst);
        BASE_LOG_DEBUG(log, base::String(label()) + "doSimpleEnumInstances() done");
    }

protected:
    void fill(const wbem::ProviderEnvironmentIFCRef& env, wbem::CIMInstance& inst,
              const base::Logger& log) override
    {
        // Taken from the instance itself, so it follows the class definition the caller passed.
        TOVIKNS2::setProperty(inst, "CreationClassName", inst.getClassName());
        base::String host = base::SocketAddress::getAnyLocalHost(0).getName();
        const std::size_t dot = host.indexOf('.');
        if (dot != base::String::npos)
        {
            // Keeps the part before the first dot: "node7.example.org" gives dot = 5 and "node7".
            // A name without a dot stays whole.
            host = host.substring(0, dot);
        }
        // Looked up separately; the part cut off the host name is not used as the domain.
        const base::String domain = TOVIKNS2::get_windows_domain_or_workgroup();
        BASE_LOG_DEBUG(log, base::String(label()) + "Setting properties");
        TOVIKNS2::setProperty(inst, "Name", host);
        TOVIKNS2::setProperty(inst, "Domain", domain);
        TOVIKNS2::setProperty(inst, "SMSID",
                              getClientID(env->getCIMOMHandle(), E_CURRENT_CLIENT_ID));
        TOVIKNS2::setProperty(inst, "LocalDateTime", TOVIKNS2::getCurrentCIMDateTime());
        // A fixed text, the same on every machine.
        TOVIKNS2::setProperty(inst, "SystemRole", base::String("Server"));
        TOVIKNS2::setProperty(inst, "SystemType", TOVIKNS2::get_sms_arch_text());
    }
};

}  // namespace OrvaneKovo

WBEM_PROVIDER_FACTORY(OrvaneKovo::OrvaneSystem, wexsms_orvane_system)
