// PolicyLog.cpp - the log lines the pieces of the policy cycle share
// (PolicyLog.h).
#include "policy/PolicyLog.h"

namespace OrvaneKovo::policyagent::detail
{
namespace
{
const char* const PREFIX = "PolicyUpdate: ";
}  // namespace

const base::Logger& logger()
{
    static const base::Logger instance("wex.policy");
    return instance;
}

base::String msg(const base::String& text) { return base::String(PREFIX) + text; }

}  // namespace OrvaneKovo::policyagent::detail
