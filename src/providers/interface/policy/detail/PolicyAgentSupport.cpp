// PolicyAgentSupport.cpp - the log lines, object paths and location ids the
// pieces of the policy cycle share (PolicyAgentSupport.h).
#include "policy/detail/PolicyAgentSupport.h"

#include "base/StringArray.h"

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

wbem::CIMObjectPath pathOf(const wbem::CIMInstance& instance, const char* ns)
{
    return wbem::CIMObjectPath(ns, instance);
}

base::String policyIDOfLocation(const base::String& target)
{
    const std::size_t q = target.indexOf('?');
    if (q == base::String::npos)
    {
        return base::String();
    }
    for (const base::String& pair : target.substring(q + 1).tokenize("&"))
    {
        if (pair.startsWith("pid="))
        {
            return pair.substring(4);
        }
    }
    return base::String();
}
}  // namespace OrvaneKovo::policyagent::detail
