// CIMProperty.h - a property of a class or instance: name, type, value,
// qualifiers, origin class.
//
//   wbem::CIMProperty p("Name", wbem::CIMValue(wbem::String("x")));
//   p.getDataType().getType();   // STRING (taken from the value)
//   p.isKey();                   // false until a true "Key" qualifier is added
//   p.toMOF();                   // "Name = \"x\";"
//
// The type of a property made from a value is the value's type; setValue on a
// property without a type takes the value's type too. A default-made property
// is null (no name). Thread-safety: a value type. Nothing throws except
// allocation.
#pragma once

#include <iosfwd>
#include <memory>

#include "wbem/CIMDataType.h"
#include "wbem/CIMFwd.h"
#include "wbem/CIMName.h"
#include "wbem/CIMQualifier.h"
#include "wbem/CIMValue.h"
#include "wbem/Export.h"

namespace wbem
{

class WBEM_API CIMProperty
{
public:
    CIMProperty() = default;
    explicit CIMProperty(const CIMName& name);
    CIMProperty(const CIMName& name, const CIMValue& value);
    CIMProperty(const CIMName& name, const CIMDataType& type);

    [[nodiscard]] bool isNull() const { return m_name.isNull(); }
    const CIMName& getName() const { return m_name; }
    void setName(const CIMName& name) { m_name = name; }
    const CIMValue& getValue() const { return m_value; }
    // Sets the value; a property without a type takes the value's type.
    void setValue(const CIMValue& value);
    // True when the value is not null.
    [[nodiscard]] bool hasValue() const { return !m_value.isNull(); }
    const CIMDataType& getDataType() const { return m_type; }
    void setDataType(const CIMDataType& type) { m_type = type; }

    const CIMQualifierArray& getQualifiers() const { return m_qualifiers; }
    void setQualifiers(const CIMQualifierArray& qualifiers);
    // The qualifier named name or a null qualifier.
    CIMQualifier getQualifier(const CIMName& name) const;
    // Replaces the same-named qualifier or appends it.
    void setQualifier(const CIMQualifier& qualifier);
    bool removeQualifier(const CIMName& name);
    [[nodiscard]] bool hasTrueQualifier(const CIMName& name) const;
    // A key property carries a true "Key" qualifier.
    [[nodiscard]] bool isKey() const;
    // Adds or removes the "Key" qualifier.
    void setKey(bool key);

    const CIMName& getOriginClass() const;
    void setOriginClass(const CIMName& cls);
    [[nodiscard]] bool getPropagated() const { return m_origin && m_origin->propagated; }
    void setPropagated(bool propagated);

    // A copy without qualifiers and/or without origin class.
    CIMProperty clone(bool includeQualifiers, bool includeClassOrigin) const;

    // Instance form "Name = value;" (NULL for a null value).
    String toMOF() const;
    // Declaration form "[Key] string Name = \"x\";" as in a class.
    String toDeclarationMOF() const;
    String toString() const { return toMOF(); }

    // Name (case ignored), type and value.
    friend WBEM_API bool operator==(const CIMProperty& a, const CIMProperty& b);
    friend bool operator!=(const CIMProperty& a, const CIMProperty& b) { return !(a == b); }

private:
    CIMName m_name;
    CIMDataType m_type;
    CIMValue m_value;
    CIMQualifierArray m_qualifiers;
    // Where the property comes from: rarely known for an instance's
    // properties, so held apart and only when it is (never changed in place,
    // copies share it).
    struct Origin
    {
        CIMName originClass;
        bool propagated = false;
    };
    void setOrigin(const CIMName& cls, bool propagated);
    std::shared_ptr<const Origin> m_origin;
};

WBEM_API std::ostream& operator<<(std::ostream& os, const CIMProperty& p);

}  // namespace wbem
