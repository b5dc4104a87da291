// PollInterval.h - the process provider's poll interval from its
// configuration text.
//
//   Int32 s = TOVIKNS2::pollIntervalSeconds("30", logger);   // 30
//
// The text is a decimal number of seconds (white space around it allowed);
// 0 means no polling. A text that is no such number, or a negative number,
// gives the default DEFAULT_POLL_INTERVAL_SECONDS (60) and one log line on
// logger: the message "Using default poll interval (%1 seconds) because
// config file value for polling interval is bad: %2" at debug3 level for
// text that is no number, "... is negative: %2" at info level for a negative
// one. Throws nothing. Thread-safety: no state.
#pragma once

#include "base/Logger.h"
#include "base/String.h"
#include "base/Types.h"

namespace TOVIKNS2
{
[[nodiscard]] base::Int32 pollIntervalSeconds(const base::String& value,
                                              const base::Logger& logger);
}  // namespace TOVIKNS2
