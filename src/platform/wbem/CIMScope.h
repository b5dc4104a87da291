// CIMScope.h - a scope a qualifier type may be applied to.
//
//   wbem::CIMScope s(wbem::CIMScope::PROPERTY);
//   s.toMOF();    // "property"
//
// Thread-safety: a value type. Nothing throws.
#pragma once

#include "wbem/CIMFwd.h"
#include "wbem/Export.h"

namespace wbem
{

class WBEM_API CIMScope
{
public:
    enum Scope
    {
        BAD = 0,
        SCHEMA = 1,
        CLASS = 2,
        ASSOCIATION = 3,
        INDICATION = 4,
        PROPERTY = 5,
        REFERENCE = 6,
        METHOD = 7,
        PARAMETER = 8,
        QUALIFIER = 9,
        ANY = 10
    };
    CIMScope() = default;
    CIMScope(Scope s) : m_scope(s) {}
    Scope getScope() const { return m_scope; }
    [[nodiscard]] bool isValid() const { return m_scope != BAD; }
    // "schema", "class", "association", "indication", "property", "reference",
    // "method", "parameter", "qualifier", "any"; "" for BAD.
    String toMOF() const;
    String toString() const { return toMOF(); }
    // The scope named by its MOF word (case ignored), BAD otherwise.
    static CIMScope fromMOF(const String& word);
    friend bool operator==(const CIMScope& a, const CIMScope& b) { return a.m_scope == b.m_scope; }
    friend bool operator!=(const CIMScope& a, const CIMScope& b) { return a.m_scope != b.m_scope; }

private:
    Scope m_scope = BAD;
};

}  // namespace wbem
