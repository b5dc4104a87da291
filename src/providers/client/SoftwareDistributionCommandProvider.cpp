// SoftwareDistributionCommandProvider.cpp - liborvane_kovo_softwaredistribution: the method
// RunSoftwareDistCommand of Orvane_SoftwareDistribution, which checks and
// runs a downloaded program as root (SoftwareDistributionRun.h).
#include "SoftwareDistributionRun.h"
#include "base/Logger.h"
#include "client-common/MPParameters.h"
#include "wbem/CIMException.h"
#include "wbem/CppMethodProviderIFC.h"
#include "wbem/ProviderRegistration.h"

namespace OrvaneKovo
{

// Offers the method RunSoftwareDistCommand to the object manager and passes the work on to
// runSoftwareDistCommand. The caller is checked before the management point parameters are read
// and before the method name is looked at, so that order must stay. The object holds no data
// between calls. A failed run comes back as a return value, while an unknown method name ends in
// METHOD_NOT_FOUND.
class SoftwareDistribution : public wbem::CppMethodProviderIFC
{
public:
    void getMethodProviderInfo(wbem::MethodProviderInfo& info) override
    {
        info.addInstrumentedClass("Orvane_SoftwareDistribution");
    }

    wbem::CIMValue invokeMethod(const wbem::ProviderEnvironmentIFCRef& env,
                                const wbem::String& /*ns*/, const wbem::CIMObjectPath& /*path*/,
                                const wbem::String& methodName, const wbem::CIMParamValueArray& in,
                                wbem::CIMParamValueArray& out) override
    {
        const base::Logger log("wex.softwareDistribution");
        const base::Logger status("wex.WexClientStatus");
        BASE_LOG_DEBUG(log,
                       "SoftwareDistribution: InvokeMethod called for SMS method " + methodName);
        BASE_LOG_INFO(status, "Invoking " + methodName);
        checkDistributionCaller(env->getCaller());
        const MPParametersRef mp = getMPParameters(env->getCIMOMHandle());
        if (methodName.equalsIgnoreCase("RunSoftwareDistCommand"))
        {
            // A non-zero rc is an ordinary result here: the reason is already in the ErrorMessage
            // entry of out, and "finished" is logged for failed runs as well.
            const wbem::Int32 rc = runSoftwareDistCommand(env, in, out, mp);
            BASE_LOG_INFO(status, "Invocation of " + methodName + " finished");
            return wbem::CIMValue(rc);
        }
        BASE_LOG_INFO(status, "Method " + methodName + " not found");
        WBEM_THROWCIMMSG(wbem::CIMException::METHOD_NOT_FOUND,
                         wbem::String("Cannot find method: ") + methodName);
    }
};

}  // namespace OrvaneKovo

WBEM_PROVIDER_FACTORY(OrvaneKovo::SoftwareDistribution, orvane_kovo_softwaredistribution)
