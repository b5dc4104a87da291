// KovoSMSInterface::poll, the provider's poll: from the start of the object
// manager, the unfinished runs of the software distribution that its records
// show are reported (reportUnfinishedRuns, distribution/SoftwareDistribution.h).
#include "KovoSMSInterface.h"
#include "client-common/KovoConfig.h"
#include "distribution/SoftwareDistribution.h"

namespace OrvaneKovo
{
wbem::Int32 KovoSMSInterface::poll(const wbem::ProviderEnvironmentIFCRef& env)
{
    loadConfigFile();
    return reportUnfinishedRuns(env->getCIMOMHandle());
}
}  // namespace OrvaneKovo
