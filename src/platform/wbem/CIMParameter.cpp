/*
 * Answers direction questions about a method parameter from its qualifiers and writes its MOF
 * declaration, using the shared qualifier helpers for lookup and replacement.
 */
#include "wbem/CIMParameter.h"

namespace wbem
{

CIMParameter::CIMParameter(const CIMName& name) : m_name(name) {}
CIMParameter::CIMParameter(const CIMName& name, const CIMDataType& type)
    : m_name(name), m_type(type)
{
}

CIMQualifier CIMParameter::getQualifier(const CIMName& name) const
{
    return findQualifier(m_qualifiers, name);
}
void CIMParameter::setQualifier(const CIMQualifier& q) { wbem::setQualifier(m_qualifiers, q); }

bool CIMParameter::hasTrueQualifier(const CIMName& name) const
{
    return findQualifier(m_qualifiers, name).isTrue();
}

bool CIMParameter::isIn() const
{
    if (hasTrueQualifier("IN")) return true;
    // IN is the default only when the qualifier is absent: an explicit false IN gives false even
    // without OUT. A parameter with both true is in and out.
    return findQualifier(m_qualifiers, "IN").isNull() && !hasTrueQualifier("OUT");
}

bool CIMParameter::isOut() const { return hasTrueQualifier("OUT"); }

String CIMParameter::toMOF() const
{
    String s = qualifiersToMOF(m_qualifiers);
    if (!s.empty()) s += " ";
    s += m_type.toMOF() + " " + m_name.toString();
    // The brackets follow the name; size 4 gives [4], and size 0 gives [] for an unbounded array.
    if (m_type.isArray())
        s += m_type.getSize() > 0 ? "[" + String(static_cast<Int32>(m_type.getSize())) + "]"
                                  : String("[]");
    return s;
}

bool operator==(const CIMParameter& a, const CIMParameter& b)
{
    return a.m_name == b.m_name && a.m_type == b.m_type && a.m_qualifiers == b.m_qualifiers;
}

}  // namespace wbem
