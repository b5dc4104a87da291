// PolicyPaths.cpp - the object paths and location ids the pieces of the
// policy cycle share (PolicyPaths.h).
#include "policy/PolicyPaths.h"

#include "base/StringArray.h"

namespace OrvaneKovo::policyagent::detail
{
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
