// The handlers of inventory, metering report and software distribution.
// Those actions are not part of this build: each handler gives its result
// instance its class and fails with an ErrorMessage that says so.
#include "KovoSMSInterface.h"
#include "base/Format.h"

namespace OrvaneKovo
{
namespace
{
base::Int32 notBuilt(wbem::CIMInstance& result, const char* resultClass, const char* action)
{
    result.setClassName(resultClass);
    result.setProperty(
        "ErrorMessage",
        wbem::CIMValue(base::Format("%1 is not available in this build", action).toString()));
    return 1;
}
}  // namespace

base::Int32 KovoSMSInterface::doSoftwareInventory(const base::String&, const base::String&,
                                                  wbem::CIMInstance& result,
                                                  const wbem::ProviderEnvironmentIFCRef&,
                                                  const MPParametersRef&)
{
    return notBuilt(result, "Orvane_SoftwareInventoryFinished", "Software inventory");
}

base::Int32 KovoSMSInterface::doSoftwareDistribution(const base::String&, const base::String&,
                                                     wbem::CIMInstance& result,
                                                     const wbem::ProviderEnvironmentIFCRef&,
                                                     const MPParametersRef&)
{
    return notBuilt(result, "Orvane_SoftwareDistributionFinished", "Software distribution");
}

}  // namespace OrvaneKovo
