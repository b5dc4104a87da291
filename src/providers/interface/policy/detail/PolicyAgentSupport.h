// PolicyAgentSupport.h - what the pieces of the machine-policy cycle
// (PolicyAgent.h) share: their logger and the prefix of their lines, the
// object path of an instance, and the PolicyID a PolicyLocation names.
//
//   BASE_LOG_DEBUG(logger(), msg("Deleting Policy Instance: " + pathOf(i, POLICY_NS).toString()));
//   failed.push_back(policyIDOfLocation(location.getText()));   // "" when it names none
//
// Used only by the sources of PolicyAgent.h; it is not part of the
// provider's interface.
// Errors: none of its own.
// Thread-safety: no state but the logger, made once on first use.
// Logging: "wex.policy", prefix "PolicyUpdate: ".
#pragma once

#include "base/Logger.h"
#include "base/String.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMObjectPath.h"

namespace OrvaneKovo::policyagent::detail
{
const base::Logger& logger();
// The text with the cycle's prefix before it.
base::String msg(const base::String& text);
// The object path of an instance, in the namespace given.
wbem::CIMObjectPath pathOf(const wbem::CIMInstance& instance, const char* ns = "");
// The PolicyID a PolicyLocation's URL names ("...?pid=<id>&..."), else "".
base::String policyIDOfLocation(const base::String& target);
}  // namespace OrvaneKovo::policyagent::detail
