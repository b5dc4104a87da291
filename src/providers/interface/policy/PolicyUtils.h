// PolicyUtils.h - the policy utilities of the central provider: WMI-XML
// policy actions to CIM instances and MOF, the cut of policy MOF before the
// part the local compiler must not see, and the evaluation of policy
// conditions.
//
//   wbem::CIMPropertyArray extra{wbem::CIMProperty("PolicyID", wbem::CIMValue(id))};
//   String mof = OrvaneKovo::PolicyUtils::convertWMIXMLToMOF(action, extra);
//   mof = OrvaneKovo::removeInvalidMOF(mof);
//   if (OrvaneKovo::PolicyUtils::process_Condition_Of_Policy(condition, handle)) ...
//
// WMI-XML: "PolicyAction" holds "instance" elements (attribute "class"),
// each "property" elements (attributes "name" and "type", a Windows variant
// type code) with "value" children: 8 string, 11 boolean, 19 uint64, 8200
// string array, 8195 sint64 array, anything else (or no type) string.
// Values are trimmed. An extra property replaces an XML one of the same name.
//
// Conditions: a "Condition" element evaluates its first "Operator" child,
// else its first "Expression" child; operators AND, OR, XOR (first two
// operands), NOT (first operand); an "Expression" of type "continuous" or
// "until-true" and language "WQL" holds "@<namespace>\n<query>" and is true
// when the query, its namespace and class mapped onto the local ones
// (ProviderMapping.h), returns an instance. AND and OR stop at the deciding
// operand. Operators nested deeper than MAX_CONDITION_DEPTH evaluate false
// (logged at error level), so site input cannot exhaust the stack.
//
// Errors: the conversions throw PolicyException for a missing or misnamed
// element and base::StringConversionException for a value that does not
// convert. Condition evaluation throws nothing for malformed conditions
// (they are false); a CIMException of an expression's query makes that
// expression false; other exceptions (a null handle among them) pass. An
// inner operation given an element that is not its own throws
// base::AssertionException.
// Thread-safety: reentrant; nothing is shared but the log category.
// Logging: "wex.policy", prefix "PolicyUtils: ", debug level.
#pragma once

#include "base/Exception.h"
#include "base/String.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMOMHandleIFC.h"
#include "wbem/CIMProperty.h"
#include "wbem/XMLNode.h"

namespace OrvaneKovo
{
// The exception of the policy utilities.
BASE_DECLARE_EXCEPTION(Policy);

using PropertyArray = wbem::CIMPropertyArray;

// removeInvalidMOF: the text before the first "// Configuration.mof"; when
// that is absent, before the first "#pragma namespace"; else the text.
base::String removeInvalidMOF(const base::String& mof);

namespace PolicyUtils
{
// The operator nesting evaluated; deeper operators are false.
inline constexpr int MAX_CONDITION_DEPTH = 32;

// convertWMIXMLToInstances: one instance per "instance" child, in order.
wbem::CIMInstanceArray convertWMIXMLToInstances(const wbem::XMLNode& policyAction,
                                                const PropertyArray& extraProperties);
// convertWMIXMLToMOF: a newline and the MOF of each instance; carriage
// returns written as backslash and "r".
base::String convertWMIXMLToMOF(const wbem::XMLNode& policyAction,
                                const PropertyArray& extraProperties);

// The value of a Condition element.
bool process_Condition_Of_Policy(const wbem::XMLNode& condition,
                                 const wbem::CIMOMHandleIFCRef& handle);
// An operand: an Operator or an Expression element; any other is false.
// depth counts the Operator elements above it.
bool process_Condition_Child_Node(const wbem::XMLNode& node, const wbem::CIMOMHandleIFCRef& handle,
                                  int depth = 0);
bool process_Condition_Operator_Node(const wbem::XMLNode& node,
                                     const wbem::CIMOMHandleIFCRef& handle, int depth = 0);
bool process_Condition_Expression_Node(const wbem::XMLNode& node,
                                       const wbem::CIMOMHandleIFCRef& handle);
bool evaluate_AND(const wbem::XMLNode& node, const wbem::CIMOMHandleIFCRef& handle, int depth = 0);
bool evaluate_OR(const wbem::XMLNode& node, const wbem::CIMOMHandleIFCRef& handle, int depth = 0);
bool evaluate_XOR(const wbem::XMLNode& node, const wbem::CIMOMHandleIFCRef& handle, int depth = 0);
bool evaluate_NOT(const wbem::XMLNode& node, const wbem::CIMOMHandleIFCRef& handle, int depth = 0);

// getNS: the trimmed text between the first '@' and the next line feed;
// "kovo/provider" when there is none.
base::String getNS(const base::String& expression);
// extractQuery: the text from the first "select" (any case) to the end;
// empty when there is none.
base::String extractQuery(const base::String& expression);
}  // namespace PolicyUtils
}  // namespace OrvaneKovo
