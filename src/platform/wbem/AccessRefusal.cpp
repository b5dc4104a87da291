#include "wbem/AccessRefusal.h"

#include <chrono>
#include <string>

#include "base/Clock.h"
#include "base/Logger.h"
#include "wbem/CIMException.h"
#include "wbem/LogRateLimiter.h"

namespace wbem
{
void logAccessRefusal(const CallerIdentity& who, const base::String& line)
{
    static const base::Logger logger("cimom.access");
    static LogRateLimiter limit(2, 5, std::chrono::seconds(1));
    const std::size_t kind = who.channel == CallerIdentity::Channel::tcp ? 1 : 0;
    std::size_t dropped = 0;
    if (!limit.admit(kind, base::getClock().monotonic(), dropped)) return;
    if (dropped > 0)
        BASE_LOG_ERROR(logger, std::to_string(dropped) + " more refusals of callers on the " +
                                   (kind == 1 ? "TCP port" : "unix socket") +
                                   " not logged (at most 5 lines a second)");
    BASE_LOG_ERROR(logger, line);
}

void refuseCaller(const CallerIdentity& who, const base::String& line, const base::String& message)
{
    logAccessRefusal(who, line);
    WBEM_THROWCIMMSG(CIMException::ACCESS_DENIED, message);
}
}  // namespace wbem
