// The WMI-XML conversion of policy actions and the MOF clean-up of policy
// bodies. The condition evaluation of the same utilities is in
// PolicyConditions.cpp.
#include "policy/PolicyUtils.h"

#include "base/Format.h"
#include "base/Logger.h"
#include "text/OrvaneTextOperations.h"
#include "text/TextConversions.h"
#include "wbem/CIMValue.h"
#include "wbem/XMLPrettyPrint.h"

namespace OrvaneKovo
{
BASE_DEFINE_EXCEPTION(Policy);

namespace
{
const char* const PREFIX = "PolicyUtils: ";

const base::Logger& logger()
{
    // Built on the first call and kept, so the logger does not depend on the order in which static
    // objects of other sources are constructed.
    static const base::Logger l("wex.policy");
    return l;
}

// LEVEL is pasted onto BASE_LOG_, so it must be a literal level name such as DEBUG3, not a
// variable.
#define POLICY_LOG(LEVEL, TEXT) BASE_LOG_##LEVEL(logger(), base::String(PREFIX) + (TEXT))

// The null test comes first so that a missing element gets a message of its own. Callers run this
// before they read attributes or text, which keeps a wrong element from being read as an empty
// one.
void requireNodeType(const wbem::XMLNode& node, const base::String& name)
{
    if (node.isNull())
    {
        BASE_THROW(PolicyException,
                   base::Format("Found NULL node instead of \"%1\" node", name).toString());
    }
    if (node.getName() != name)
    {
        BASE_THROW(PolicyException, base::Format("Node is not an \"%1\" node: %2", name,
                                                 wbem::XMLPrettyPrint(node.toString()))
                                        .toString());
    }
}

// A property without a "value" child arrives here as a null node and throws; it does not turn into
// an empty string.
base::String getPropertyValue(const wbem::XMLNode& node)
{
    requireNodeType(node, "value");
    base::String text = node.getText();
    return text.trim();
}

// Takes the first element and follows its siblings. A null start gives an empty array, so an array
// property may have no values where a scalar one may not. One sibling with another name fails the
// whole list.
base::StringArray getAllPropertyValues(const wbem::XMLNode& first)
{
    base::StringArray values;
    for (wbem::XMLNode n = first; !n.isNull(); n = n.getNext())
    {
        values.push_back(getPropertyValue(n));
    }
    return values;
}

// One text that does not convert throws out of the loop, so no shortened array is returned.
template <typename T>
base::Array<T> convertArray(const base::StringArray& texts, int radix)
{
    base::Array<T> numbers;
    numbers.reserve(texts.size());
    for (const base::String& t : texts)
    {
        numbers.push_back(TOVIKNS2::string_to_number<T>(t, radix));
    }
    return numbers;
}

// The codes are compared as text. Scalar types read the first "value" and ignore its siblings: the
// values " a " and "b" give {"a", "b"} under "8200" but "a" under "8".
wbem::CIMValue makeValue(const base::String& type, const wbem::XMLNode& first)
{
    if (type == "11")
    {
        return wbem::CIMValue(getPropertyValue(first).toBool());
    }
    if (type == "19")
    {
        return wbem::CIMValue(getPropertyValue(first).toUInt64(10));
    }
    if (type == "8200")
    {
        return wbem::CIMValue(getAllPropertyValues(first));
    }
    if (type == "8195")
    {
        return wbem::CIMValue(convertArray<long>(getAllPropertyValues(first), 10));
    }
    // "8" and every other code, or none: the text.
    return wbem::CIMValue(getPropertyValue(first));
}

// Changes the instance in place. The log line names the property and its type but leaves out the
// value.
void addInstanceProperties(wbem::CIMInstance& instance, const wbem::XMLNode& first)
{
    POLICY_LOG(DEBUG3,
               base::Format("Adding properties to instance of \"%1\"", instance.getClassName()));
    for (wbem::XMLNode n = first; !n.isNull(); n = n.getNext())
    {
        requireNodeType(n, "property");
        const base::String name = n.getAttribute("name");
        const base::String type = n.getAttribute("type");
        POLICY_LOG(DEBUG3, base::Format("Adding property \"%1\" of type \"%2\"", name, type));
        instance.setProperty(name, makeValue(type, n.getChild()));
    }
}

// The properties of the XML go in first and the extra ones after them, and this order lets the
// extra ones win: with PolicyID "A" in the XML and "B" in extra, the instance ends with "B".
wbem::CIMInstance convertWMIXMLToInstance(const wbem::XMLNode& node, const PropertyArray& extra)
{
    POLICY_LOG(DEBUG3, base::Format("Converting node to single instance (%1 bytes)",
                                    node.toString().length()));
    requireNodeType(node, "instance");
    wbem::CIMInstance instance(node.getAttribute("class"));
    POLICY_LOG(DEBUG3, base::Format("Found instance of \"%1\"", instance.getClassName()));
    addInstanceProperties(instance, node.getChild());
    for (const wbem::CIMProperty& p : extra)
    {
        POLICY_LOG(DEBUG3, base::Format("Adding extra property \"%1\" with value: %2", p.getName(),
                                        p.getValue().toString()));
        instance.setProperty(p.getName(), p.getValue());
    }
    return instance;
}
}  // namespace

namespace PolicyUtils
{
wbem::CIMInstanceArray convertWMIXMLToInstances(const wbem::XMLNode& policyAction,
                                                const PropertyArray& extraProperties)
{
    // Sizes only: policy values may be credentials.
    POLICY_LOG(DEBUG3, base::Format("Converting node to instances (%1 bytes)",
                                    policyAction.toString().length()));
    requireNodeType(policyAction, "PolicyAction");
    wbem::CIMInstanceArray instances;
    // Every child must be an "instance"; another element throws and the instances gathered so far
    // are dropped. Without children the result is empty.
    for (wbem::XMLNode n = policyAction.getChild(); !n.isNull(); n = n.getNext())
    {
        instances.push_back(convertWMIXMLToInstance(n, extraProperties));
    }
    return instances;
}

base::String convertWMIXMLToMOF(const wbem::XMLNode& policyAction,
                                const PropertyArray& extraProperties)
{
    base::String mof;
    for (const wbem::CIMInstance& i : convertWMIXMLToInstances(policyAction, extraProperties))
    {
        // The newline precedes each instance, so the text is empty, without a stray newline, when
        // there are no instances.
        mof += "\n";
        mof += i.toMOF();
    }
    if (mof.indexOf('\r') != base::String::npos)
    {
        // One carriage return becomes two characters, a backslash and an r; line feeds stay as
        // they are.
        mof = TOVIKNS2::search_replace(mof, "\r", "\\r");
    }
    return mof;
}
}  // namespace PolicyUtils

base::String removeInvalidMOF(const base::String& mof)
{
    const std::size_t configuration = mof.indexOf("// Configuration.mof");
    if (configuration != base::String::npos)
    {
        POLICY_LOG(DEBUG, base::Format("Found // Configuration.mof at index %1", configuration));
        return mof.substring(0, configuration);
    }
    const std::size_t pragma = mof.indexOf("#pragma namespace");
    if (pragma != base::String::npos)
    {
        POLICY_LOG(DEBUG, base::Format("Found #pragma namespace at index %1", pragma));
        return mof.substring(0, pragma);
    }
    return mof;
}
}  // namespace OrvaneKovo
