// CIMQualifierType.h - a qualifier declaration: name, type, default value,
// the scopes it applies to and its default flavors.
//
//   wbem::CIMQualifierType key("Key");
//   key.setDataType(wbem::CIMDataType::BOOLEAN);
//   key.setDefaultValue(wbem::CIMValue(false));
//   key.addScope(wbem::CIMScope::PROPERTY);
//   key.toMOF();  // "Qualifier Key : boolean = false, Scope(property);\n"
//
// A default-made qualifier type is null. Thread-safety: a value type.
#pragma once

#include "wbem/CIMDataType.h"
#include "wbem/CIMFlavor.h"
#include "wbem/CIMFwd.h"
#include "wbem/CIMName.h"
#include "wbem/CIMScope.h"
#include "wbem/CIMValue.h"
#include "wbem/Export.h"

namespace wbem
{

class WBEM_API CIMQualifierType
{
public:
    CIMQualifierType() = default;
    explicit CIMQualifierType(const CIMName& name);

    [[nodiscard]] bool isNull() const { return m_name.isNull(); }
    const CIMName& getName() const { return m_name; }
    void setName(const CIMName& name) { m_name = name; }
    const CIMDataType& getDataType() const { return m_type; }
    void setDataType(const CIMDataType& type) { m_type = type; }
    const CIMValue& getDefaultValue() const { return m_default; }
    void setDefaultValue(const CIMValue& value) { m_default = value; }

    const CIMScopeArray& getScopes() const { return m_scopes; }
    void addScope(const CIMScope& scope);
    // True when scope, or ANY, is among the scopes.
    [[nodiscard]] bool hasScope(const CIMScope& scope) const;
    const CIMFlavorArray& getFlavors() const { return m_flavors; }
    void addFlavor(const CIMFlavor& flavor);
    [[nodiscard]] bool hasFlavor(CIMFlavor::Flavor flavor) const;

    String toMOF() const;
    String toString() const { return toMOF(); }

    friend WBEM_API bool operator==(const CIMQualifierType& a, const CIMQualifierType& b);
    friend bool operator!=(const CIMQualifierType& a, const CIMQualifierType& b)
    {
        return !(a == b);
    }

private:
    bool hasScopeExactly(const CIMScope& scope) const;
    CIMName m_name;
    CIMDataType m_type;
    CIMValue m_default;
    CIMScopeArray m_scopes;
    CIMFlavorArray m_flavors;
};

}  // namespace wbem
