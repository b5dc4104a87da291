// The log of the software distribution action (DistributionLog.h).
#include "distribution/DistributionLog.h"

#include "base/Format.h"

namespace OrvaneKovo::distribution::detail
{
using base::Format;
using base::String;

const base::Logger& swdLogger()
{
    // A function-local static is built on the first call, and the language makes that construction
    // safe between threads, so code running during static initialization can log too.
    static const base::Logger log("wex.softwareDistribution");
    return log;
}

void debug(const String& text) { BASE_LOG_DEBUG(swdLogger(), PREFIX + text); }
void logError(const String& text) { BASE_LOG_ERROR(swdLogger(), PREFIX + text); }

String text(const base::Exception& e) { return Format("%1", e).toString(); }
}  // namespace OrvaneKovo::distribution::detail
