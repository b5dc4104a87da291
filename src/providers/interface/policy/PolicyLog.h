// PolicyLog.h - the log of the machine-policy cycle (PolicyAgent.h), which
// its pieces share: their logger and the prefix of their lines.
//
//   BASE_LOG_DEBUG(logger(), msg("Deleting Policy Instance: " + path.toString()));
//
// Used only by the sources of PolicyAgent.h; it is not part of the
// provider's interface.
// Errors: none of its own.
// Thread-safety: no state but the logger, made once on first use.
// Logging: "wex.policy", prefix "PolicyUpdate: ".
#pragma once

#include "base/Logger.h"
#include "base/String.h"

namespace OrvaneKovo::policyagent::detail
{
const base::Logger& logger();
// The text with the cycle's prefix before it.
base::String msg(const base::String& text);
}  // namespace OrvaneKovo::policyagent::detail
