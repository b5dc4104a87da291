// PolicyPaths.h - the paths the pieces of the machine-policy cycle
// (PolicyAgent.h) share: the object path of a policy instance, and the
// PolicyID a PolicyLocation's URL names.
//
//   const wbem::CIMObjectPath path = pathOf(old, POLICY_NS);
//   failed.push_back(policyIDOfLocation(location.getText()));   // "" when it names none
//
// Used only by the sources of PolicyAgent.h; it is not part of the
// provider's interface.
// Errors: none but std::bad_alloc. Thread-safety: no state.
#pragma once

#include "base/String.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMObjectPath.h"

namespace OrvaneKovo::policyagent::detail
{
// The object path of an instance, in the namespace given.
wbem::CIMObjectPath pathOf(const wbem::CIMInstance& instance, const char* ns = "");
// The PolicyID a PolicyLocation's URL names ("...?pid=<id>&..."), else "".
base::String policyIDOfLocation(const base::String& target);
}  // namespace OrvaneKovo::policyagent::detail
