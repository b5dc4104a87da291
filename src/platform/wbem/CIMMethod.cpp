/*
 * Builds and searches a method's parameter and qualifier lists and renders the declaration as MOF
 * text. Parameter lookups walk the list in stored order, and the in and out lists are filtered
 * copies, so changing one leaves the method as it was.
 */
#include "wbem/CIMMethod.h"

namespace wbem
{

CIMMethod::CIMMethod(const CIMName& name) : m_name(name) {}
CIMMethod::CIMMethod(const CIMName& name, const CIMDataType& returnType)
    : m_name(name), m_returnType(returnType)
{
}

void CIMMethod::addParameter(const CIMParameter& p) { m_parameters.push_back(p); }

CIMParameter CIMMethod::getParameter(const CIMName& name) const
{
    for (const CIMParameter& p : m_parameters)
        if (p.getName() == name) return p;
    return CIMParameter();
}

CIMParameterArray CIMMethod::getInParameters() const
{
    CIMParameterArray r;
    for (const CIMParameter& p : m_parameters)
        if (p.isIn()) r.push_back(p);
    return r;
}

CIMParameterArray CIMMethod::getOutParameters() const
{
    CIMParameterArray r;
    // isIn and isOut are tested separately, so a parameter for which both hold appears in both
    // lists.
    for (const CIMParameter& p : m_parameters)
        if (p.isOut()) r.push_back(p);
    return r;
}

CIMQualifier CIMMethod::getQualifier(const CIMName& name) const
{
    return findQualifier(m_qualifiers, name);
}
// The wbem:: prefix is needed because the member of the same name hides the two-argument free
// function here.
void CIMMethod::setQualifier(const CIMQualifier& q) { wbem::setQualifier(m_qualifiers, q); }

String CIMMethod::toMOF() const
{
    String s = qualifiersToMOF(m_qualifiers);
    // An unqualified method gets no leading space and starts with its return type.
    if (!s.empty()) s += " ";
    s += m_returnType.toMOF() + " " + m_name.toString() + "(";
    bool first = true;
    for (const CIMParameter& p : m_parameters)
    {
        if (!first) s += ", ";
        first = false;
        s += p.toMOF();
    }
    return s + ");";
}

bool operator==(const CIMMethod& a, const CIMMethod& b)
{
    // Origin class and the propagated flag are left out, so methods differing only in those
    // compare equal.
    return a.m_name == b.m_name && a.m_returnType == b.m_returnType &&
           a.m_parameters == b.m_parameters && a.m_qualifiers == b.m_qualifiers;
}

}  // namespace wbem
