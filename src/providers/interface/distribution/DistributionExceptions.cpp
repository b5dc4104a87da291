// The errors of the software distribution action (DistributionExceptions.h).
#include "distribution/DistributionExceptions.h"

namespace OrvaneKovo
{
BASE_DEFINE_EXCEPTION(SWD);
BASE_DEFINE_EXCEPTION(SWDDownload);
}  // namespace OrvaneKovo
