// PollInterval.cpp - the poll interval's range rule.
#include "PollInterval.h"

#include "base/Format.h"
#include "tovikcommon/TovikConstants.h"

namespace TOVIKNS2
{
// Turns configuration text into a number of seconds; negative numbers and text that does not
// convert are logged, each at its own level, and both end at the shared fallback return.
base::Int32 pollIntervalSeconds(const base::String& value, const base::Logger& logger)
{
    const base::Int32 fallback =
        base::String(TovikConstants::DEFAULT_POLL_INTERVAL_SECONDS).toInt32();
    try
    {
        const base::Int32 seconds = value.toInt32();
        // Zero passes this test and is returned as it is: "0" gives 0, while "-5" is logged and
        // falls through to the default.
        if (seconds >= 0) return seconds;
        BASE_LOG_INFO(logger, base::Format("Process: Using default poll interval (%1 seconds) "
                                           "because config file value for polling interval is "
                                           "negative: %2",
                                           fallback, seconds));
    }
    catch (const base::StringConversionException& e)
    {
        BASE_LOG_DEBUG3(logger, base::Format("Using default poll interval (%1 seconds) because "
                                             "config file value for polling interval is bad: %2",
                                             TovikConstants::DEFAULT_POLL_INTERVAL_SECONDS, e));
    }
    // Reached after either log line, never after an accepted value.
    return fallback;
}
}  // namespace TOVIKNS2
