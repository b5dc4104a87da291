/*
 * Collects the parts of a qualifier declaration and writes them as one MOF statement. Scopes and
 * flavors are kept in the order they were added, without repeats or invalid entries, and toMOF
 * lists them in that order.
 */
#include "wbem/CIMQualifierType.h"

namespace wbem
{

CIMQualifierType::CIMQualifierType(const CIMName& name) : m_name(name) {}

void CIMQualifierType::addScope(const CIMScope& scope)
{
    // The exact test is used, not hasScope: after ANY a narrower scope is still recorded and
    // printed.
    if (scope.isValid() && !hasScopeExactly(scope)) m_scopes.push_back(scope);
}

bool CIMQualifierType::hasScopeExactly(const CIMScope& scope) const
{
    for (const CIMScope& s : m_scopes)
        if (s == scope) return true;
    return false;
}

bool CIMQualifierType::hasScope(const CIMScope& scope) const
{
    // ANY stands for whichever scope is asked about, so hasScope(METHOD) is true for a declaration
    // that lists just ANY.
    return hasScopeExactly(scope) || hasScopeExactly(CIMScope(CIMScope::ANY));
}

void CIMQualifierType::addFlavor(const CIMFlavor& flavor)
{
    if (flavor.isValid() && !hasFlavor(flavor.getFlavor())) m_flavors.push_back(flavor);
}

bool CIMQualifierType::hasFlavor(CIMFlavor::Flavor flavor) const
{
    for (const CIMFlavor& f : m_flavors)
        if (f.getFlavor() == flavor) return true;
    return false;
}

String CIMQualifierType::toMOF() const
{
    String s = "Qualifier " + m_name.toString() + " : " + m_type.toMOF();
    // An array of fixed size 4 gets "[4]"; a size that is not above zero gives "[]".
    if (m_type.isArray())
        s += m_type.getSize() > 0 ? "[" + String(static_cast<Int32>(m_type.getSize())) + "]"
                                  : String("[]");
    // The default value, the scopes and the flavors are optional: each clause brings its own
    // leading separator, so leaving one out needs no change to its neighbours.
    if (!m_default.isNull()) s += " = " + m_default.toMOF();
    if (!m_scopes.empty())
    {
        s += ", Scope(";
        bool first = true;
        for (const CIMScope& sc : m_scopes)
        {
            if (!first) s += ", ";
            first = false;
            s += sc.toMOF();
        }
        s += ")";
    }
    if (!m_flavors.empty())
    {
        s += ", Flavor(";
        bool first = true;
        for (const CIMFlavor& f : m_flavors)
        {
            if (!first) s += ", ";
            first = false;
            s += f.toMOF();
        }
        s += ")";
    }
    return s + ";\n";
}

bool operator==(const CIMQualifierType& a, const CIMQualifierType& b)
{
    return a.m_name == b.m_name && a.m_type == b.m_type && a.m_default == b.m_default &&
           a.m_scopes == b.m_scopes && a.m_flavors == b.m_flavors;
}

}  // namespace wbem
