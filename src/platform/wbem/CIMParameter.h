// CIMParameter.h - a declared parameter of a CIM method: name, type,
// qualifiers ("IN", "OUT").
//
//   wbem::CIMParameter p("ErrorMessage", wbem::CIMDataType::STRING);
//   p.setQualifier(wbem::CIMQualifier("OUT", wbem::CIMValue(true)));
//   p.isOut();   // true
//
// A parameter without an IN or OUT qualifier counts as IN. Thread-safety: a
// value type.
#pragma once

#include "wbem/CIMDataType.h"
#include "wbem/CIMFwd.h"
#include "wbem/CIMName.h"
#include "wbem/CIMQualifier.h"
#include "wbem/Export.h"

namespace wbem
{

class WBEM_API CIMParameter
{
public:
    CIMParameter() = default;
    explicit CIMParameter(const CIMName& name);
    CIMParameter(const CIMName& name, const CIMDataType& type);

    [[nodiscard]] bool isNull() const { return m_name.isNull(); }
    const CIMName& getName() const { return m_name; }
    void setName(const CIMName& name) { m_name = name; }
    const CIMDataType& getDataType() const { return m_type; }
    void setDataType(const CIMDataType& type) { m_type = type; }
    const CIMQualifierArray& getQualifiers() const { return m_qualifiers; }
    void setQualifiers(const CIMQualifierArray& q) { m_qualifiers = q; }
    CIMQualifier getQualifier(const CIMName& name) const;
    void setQualifier(const CIMQualifier& qualifier);
    [[nodiscard]] bool hasTrueQualifier(const CIMName& name) const;
    // IN: a true IN qualifier, or neither IN nor OUT. OUT: a true OUT qualifier.
    [[nodiscard]] bool isIn() const;
    [[nodiscard]] bool isOut() const;

    // "[IN] string Name"
    String toMOF() const;

    friend WBEM_API bool operator==(const CIMParameter& a, const CIMParameter& b);
    friend bool operator!=(const CIMParameter& a, const CIMParameter& b) { return !(a == b); }

private:
    CIMName m_name;
    CIMDataType m_type;
    CIMQualifierArray m_qualifiers;
};

}  // namespace wbem
