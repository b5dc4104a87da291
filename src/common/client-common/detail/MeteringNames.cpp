/*
 * Holds the single definitions of the metering names, logger and mutex; the last two are
 * function-local statics, built once on first call, even when several threads make it together.
 */
#include "client-common/detail/MeteringNames.h"

namespace OrvaneKovo
{
base::LazyGlobal<base::String, const char*> KOVO_NS = "kovo";

namespace SoftwareMetering
{
base::LazyGlobal<base::String, const char*> CLASS_CCM_HistoricalMeteredData =
    "CCM_HistoricalMeteredData";

namespace detail
{
const base::Logger& logger()
{
    static const base::Logger meteringLogger("wex.common.software.metering");
    return meteringLogger;
}

std::mutex& meteringSubscriptionUpdateGuard()
{
    static std::mutex guard;
    return guard;
}
}  // namespace detail
}  // namespace SoftwareMetering
}  // namespace OrvaneKovo
