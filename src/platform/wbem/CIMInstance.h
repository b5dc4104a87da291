// CIMInstance.h - a CIM instance: a class name and its properties in order.
//
//   wbem::CIMInstance inst("CCM_StateMessage");
//   inst.setProperty("MessageSent", wbem::CIMValue(false));    // adds
//   inst.setProperty("MessageSent", wbem::CIMValue(true));     // replaces the value
//   inst.propertyHasValue("messagesent");                      // true (case ignored)
//   inst.getPropertyValue("Absent").isNull();                  // true
//   inst.getPropertyT("Absent");                               // throws NO_SUCH_PROPERTY
//
// Null and empty: CIMInstance() and CIMInstance(CIMNULL) are the null instance
// (isNull(), "no instance data"); CIMInstance(className) with no properties
// is an empty, non-null instance. Every operation other than isNull, the
// comparisons, toString and toMOF treats a null instance as empty; a change
// (setProperty, setClassName, ...) makes it non-null.
//
// Key properties are those carrying a true "Key" qualifier, as
// CIMClass::newInstance and syncWithClass copy them from the class;
// setProperty keeps a property's qualifiers and replaces only its value.
//
// Copies are cheap (contents shared, copied on the first change): a copy is
// an independent value. Thread-safety: distinct objects may be used from
// distinct threads; one object is not guarded. Errors: only getPropertyT
// throws (CIMException NO_SUCH_PROPERTY); the rest return null/empty.
#pragma once

#include <iosfwd>
#include <memory>

#include "wbem/CIMFwd.h"
#include "wbem/CIMName.h"
#include "wbem/CIMProperty.h"
#include "wbem/CIMQualifier.h"
#include "wbem/CIMValue.h"
#include "wbem/Export.h"

namespace wbem
{

class WBEM_API CIMInstance
{
public:
    // The null instance.
    CIMInstance() = default;
    CIMInstance(ECIMNULL) {}
    // An empty instance of className.
    explicit CIMInstance(const CIMName& className);
    explicit CIMInstance(const char* className);
    explicit CIMInstance(const String& className);

    [[nodiscard]] bool isNull() const { return !m_impl; }
    explicit operator bool() const { return !isNull(); }

    String getClassName() const;
    void setClassName(const CIMName& name);

    // Properties in the order they were added.
    CIMPropertyArray getProperties() const;
    void setProperties(const CIMPropertyArray& props);
    UInt32 getPropertyCount() const;
    // The property named name (case ignored) or a null property.
    CIMProperty getProperty(const CIMName& name) const;
    // The same, throwing CIMException(NO_SUCH_PROPERTY) when absent.
    CIMProperty getPropertyT(const CIMName& name) const;
    // The property's value; null when absent.
    CIMValue getPropertyValue(const CIMName& name) const;
    // Present and not null.
    [[nodiscard]] bool propertyHasValue(const CIMName& name) const;
    [[nodiscard]] bool hasProperty(const CIMName& name) const;

    // Sets the value of the property named name, keeping its qualifiers and
    // adding it at the end when missing. A property whose declared type differs
    // from the value's keeps the value as given (typing is the repository's
    // job). Returns *this.
    CIMInstance& setProperty(const CIMName& name, const CIMValue& value);
    // Replaces the same-named property (at its place) or appends p.
    CIMInstance& setProperty(const CIMProperty& p);
    // Same as setProperty(name, value).
    CIMInstance& updatePropertyValue(const CIMName& name, const CIMValue& value);
    // Removes the property named name; no effect when absent.
    CIMInstance& removeProperty(const CIMName& name);

    // The key properties (true "Key" qualifier), in order.
    CIMPropertyArray getKeyValuePairs() const;

    CIMQualifierArray getQualifiers() const;
    void setQualifiers(const CIMQualifierArray& q);
    CIMQualifier getQualifier(const CIMName& name) const;
    void setQualifier(const CIMQualifier& q);

    // Makes the instance follow cls: the class name, every class property (a
    // missing one added with its default), the declared types and the key
    // marks; properties the class does not declare are removed; values are kept
    // (cast to the declared type where they convert). With includeQualifiers the
    // class's property qualifiers replace the instance's; without, only the Key
    // qualifier is kept. A null class leaves the instance unchanged.
    void syncWithClass(const CIMClass& cls, bool includeQualifiers = true);

    // A copy with only the listed properties (when propertyList is given),
    // without qualifiers unless includeQualifiers, without origin classes unless
    // includeClassOrigin. Key properties are kept with their Key qualifier in
    // any case, so the copy still names the same instance.
    CIMInstance clone(bool includeQualifiers, bool includeClassOrigin,
                      const StringArray* propertyList = nullptr) const;

    // True when both hold the same set of property names (case ignored) with
    // equal values, whatever the order; class names and qualifiers are not
    // compared.
    [[nodiscard]] bool propertiesAreEqualTo(const CIMInstance& other) const;

    // "instance of Class\n{\n\tName = \"x\";\n};\n" ("(null instance)" for null).
    String toMOF() const;
    String toString() const { return toMOF(); }

    // Class name (case ignored) and properties in order.
    friend WBEM_API bool operator==(const CIMInstance& a, const CIMInstance& b);
    friend bool operator!=(const CIMInstance& a, const CIMInstance& b) { return !(a == b); }

    struct Impl;

private:
    Impl& mut();
    std::shared_ptr<Impl> m_impl;
};

WBEM_API std::ostream& operator<<(std::ostream& os, const CIMInstance& inst);

}  // namespace wbem
