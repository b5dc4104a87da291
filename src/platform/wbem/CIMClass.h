// CIMClass.h - a CIM class definition: name, superclass, qualifiers,
// properties (with types, defaults and key marks) and methods.
//
//   wbem::CIMClass cls("Orvane_KovoData");
//   wbem::CIMProperty name("Name", wbem::CIMDataType::STRING);
//   name.setKey(true);
//   cls.addProperty(name);
//   cls.addProperty(wbem::CIMProperty("Value", wbem::CIMDataType::STRING));
//   wbem::CIMInstance inst = cls.newInstance();   // both properties, null values
//
// A default-made class is null (isNull()); CIMClass(CIMNULL) says so
// explicitly. Copies are cheap (the contents are shared and copied on the
// first change). Thread-safety: distinct objects may be used from distinct
// threads; one object is not guarded. Nothing throws except allocation.
#pragma once

#include <iosfwd>
#include <memory>

#include "wbem/CIMFwd.h"
#include "wbem/CIMMethod.h"
#include "wbem/CIMName.h"
#include "wbem/CIMProperty.h"
#include "wbem/CIMQualifier.h"
#include "wbem/Export.h"

namespace wbem
{

class WBEM_API CIMClass
{
public:
    // The null class.
    CIMClass() = default;
    CIMClass(ECIMNULL) {}
    explicit CIMClass(const CIMName& name);

    [[nodiscard]] bool isNull() const { return !m_impl; }
    explicit operator bool() const { return !isNull(); }

    String getName() const;
    void setName(const CIMName& name);
    // The superclass name ("" for a root class).
    String getSuperClass() const;
    void setSuperClass(const CIMName& name);

    CIMQualifierArray getQualifiers() const;
    void setQualifiers(const CIMQualifierArray& q);
    CIMQualifier getQualifier(const CIMName& name) const;
    void setQualifier(const CIMQualifier& q);
    [[nodiscard]] bool hasTrueQualifier(const CIMName& name) const;
    [[nodiscard]] bool isAssociation() const { return hasTrueQualifier("Association"); }
    [[nodiscard]] bool isIndication() const { return hasTrueQualifier("Indication"); }

    // Properties in declaration order.
    CIMPropertyArray getAllProperties() const;
    void setProperties(const CIMPropertyArray& props);
    // The property named name (case ignored) or a null property.
    CIMProperty getProperty(const CIMName& name) const;
    // Replaces the same-named property or appends p.
    void addProperty(const CIMProperty& p);
    // addProperty for each of more in turn, in time linear in both lists
    // (names found through a map: a class of many properties).
    void addProperties(const CIMPropertyArray& more);
    bool removeProperty(const CIMName& name);
    // The key properties, in declaration order.
    CIMPropertyArray getKeys() const;
    [[nodiscard]] bool isKeyed() const;

    CIMMethodArray getAllMethods() const;
    void setMethods(const CIMMethodArray& methods);
    CIMMethod getMethod(const CIMName& name) const;
    void addMethod(const CIMMethod& m);

    // An instance of this class carrying every property with its declared type,
    // its default value (null when none) and its qualifiers (so key marks are
    // kept); a null instance for a null class.
    CIMInstance newInstance() const;

    // "[Q] class Name : Super\n{\n\tstring P;\n};\n"
    String toMOF() const;
    String toString() const { return toMOF(); }

    // Name, superclass, qualifiers, properties and methods.
    friend WBEM_API bool operator==(const CIMClass& a, const CIMClass& b);
    friend bool operator!=(const CIMClass& a, const CIMClass& b) { return !(a == b); }

    struct Impl;

private:
    Impl& mut();
    std::shared_ptr<Impl> m_impl;
};

WBEM_API std::ostream& operator<<(std::ostream& os, const CIMClass& cls);

}  // namespace wbem
