// CIMMethod.h - a method declared by a CIM class: name, return type,
// parameters, qualifiers, origin class.
//
//   wbem::CIMMethod m("goOutToLunch", wbem::CIMDataType::STRING);
//   m.addParameter(wbem::CIMParameter("Minutes", wbem::CIMDataType::STRING));
//   m.getOutParameters();    // parameters declared OUT, in order
//
// A default-made method is null. Thread-safety: a value type.
#pragma once

#include "wbem/CIMDataType.h"
#include "wbem/CIMFwd.h"
#include "wbem/CIMName.h"
#include "wbem/CIMParameter.h"
#include "wbem/CIMQualifier.h"
#include "wbem/Export.h"

namespace wbem
{

class WBEM_API CIMMethod
{
public:
    CIMMethod() = default;
    explicit CIMMethod(const CIMName& name);
    CIMMethod(const CIMName& name, const CIMDataType& returnType);

    [[nodiscard]] bool isNull() const { return m_name.isNull(); }
    const CIMName& getName() const { return m_name; }
    void setName(const CIMName& name) { m_name = name; }
    const CIMDataType& getReturnType() const { return m_returnType; }
    void setReturnType(const CIMDataType& type) { m_returnType = type; }

    const CIMParameterArray& getParameters() const { return m_parameters; }
    void setParameters(const CIMParameterArray& p) { m_parameters = p; }
    void addParameter(const CIMParameter& p);
    // The parameter named name (case ignored) or a null parameter.
    CIMParameter getParameter(const CIMName& name) const;
    CIMParameterArray getInParameters() const;
    CIMParameterArray getOutParameters() const;

    const CIMQualifierArray& getQualifiers() const { return m_qualifiers; }
    void setQualifiers(const CIMQualifierArray& q) { m_qualifiers = q; }
    CIMQualifier getQualifier(const CIMName& name) const;
    void setQualifier(const CIMQualifier& qualifier);

    const CIMName& getOriginClass() const { return m_originClass; }
    void setOriginClass(const CIMName& cls) { m_originClass = cls; }
    [[nodiscard]] bool getPropagated() const { return m_propagated; }
    void setPropagated(bool propagated) { m_propagated = propagated; }

    // "[Static] uint32 Name([IN] string A, [OUT] string B);"
    String toMOF() const;

    friend WBEM_API bool operator==(const CIMMethod& a, const CIMMethod& b);
    friend bool operator!=(const CIMMethod& a, const CIMMethod& b) { return !(a == b); }

private:
    CIMName m_name;
    CIMDataType m_returnType;
    CIMParameterArray m_parameters;
    CIMQualifierArray m_qualifiers;
    CIMName m_originClass;
    bool m_propagated = false;
};

}  // namespace wbem
