/*
 * Compares, prints and looks up named method arguments; both lookups scan linearly, so the first
 * of several equal names wins.
 */
#include "wbem/CIMParamValue.h"

#include <ostream>

namespace wbem
{

String CIMParamValue::toString() const { return m_name.toString() + "=" + m_value.toString(); }

bool operator==(const CIMParamValue& a, const CIMParamValue& b)
{
    return a.m_name == b.m_name && a.m_value == b.m_value;
}

Int32 findParamValue(const CIMParamValueArray& params, const CIMName& name)
{
    for (std::size_t i = 0; i < params.size(); ++i)
        if (params[i].getCIMName() == name) return static_cast<Int32>(i);
    return -1;
}

CIMValue getParamValue(const CIMParamValueArray& params, const CIMName& name)
{
    const Int32 i = findParamValue(params, name);
    // The sign is tested before the cast, as -1 turned into size_t would index far past the end.
    return i < 0 ? CIMValue() : params[static_cast<std::size_t>(i)].getValue();
}

std::ostream& operator<<(std::ostream& os, const CIMParamValue& p) { return os << p.toString(); }

}  // namespace wbem
