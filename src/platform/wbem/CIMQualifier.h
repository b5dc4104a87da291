// CIMQualifier.h - a qualifier applied to a class, property, method or
// parameter: a name, a value and its flavors.
//
//   wbem::CIMQualifier key("Key", wbem::CIMValue(true));
//   key.toMOF();     // "Key"   (a true boolean qualifier is written bare)
//
// A default-made qualifier is null (isNull()). Thread-safety: a value type.
// Nothing throws except allocation.
#pragma once

#include "wbem/CIMFlavor.h"
#include "wbem/CIMFwd.h"
#include "wbem/CIMName.h"
#include "wbem/CIMValue.h"
#include "wbem/Export.h"

namespace wbem
{

class WBEM_API CIMQualifier
{
public:
    CIMQualifier() = default;
    explicit CIMQualifier(const CIMName& name);
    CIMQualifier(const CIMName& name, const CIMValue& value);

    [[nodiscard]] bool isNull() const { return m_name.isNull(); }
    const CIMName& getName() const { return m_name; }
    void setName(const CIMName& name) { m_name = name; }
    const CIMValue& getValue() const { return m_value; }
    void setValue(const CIMValue& value) { m_value = value; }
    // True when the value is the boolean true.
    [[nodiscard]] bool isTrue() const;

    const CIMFlavorArray& getFlavors() const { return m_flavors; }
    void addFlavor(const CIMFlavor& flavor);
    [[nodiscard]] bool hasFlavor(CIMFlavor::Flavor flavor) const;
    void setFlavors(const CIMFlavorArray& flavors) { m_flavors = flavors; }
    // Whether the qualifier reaches a subclass (not Restricted).
    [[nodiscard]] bool propagates() const { return !hasFlavor(CIMFlavor::RESTRICTED); }
    // Set on a qualifier inherited from a superclass.
    [[nodiscard]] bool getPropagated() const { return m_propagated; }
    void setPropagated(bool propagated) { m_propagated = propagated; }

    // MOF: "Name" for a true boolean, "Name(false)", "Name(\"text\")",
    // "Name{\"a\", \"b\"}" for arrays.
    String toMOF() const;
    String toString() const { return toMOF(); }

    // Name (case ignored) and value.
    friend WBEM_API bool operator==(const CIMQualifier& a, const CIMQualifier& b);
    friend bool operator!=(const CIMQualifier& a, const CIMQualifier& b) { return !(a == b); }

private:
    CIMName m_name;
    CIMValue m_value;
    CIMFlavorArray m_flavors;
    bool m_propagated = false;
};

// The qualifier named name of qualifiers, or a null qualifier.
WBEM_API CIMQualifier findQualifier(const CIMQualifierArray& qualifiers, const CIMName& name);
// Replaces the same-named qualifier or appends q.
WBEM_API void setQualifier(CIMQualifierArray& qualifiers, const CIMQualifier& q);
// setQualifier for each of more in turn, in time linear in both lists (a
// qualifier list of a MOF text may be long).
WBEM_API void setQualifiers(CIMQualifierArray& qualifiers, const CIMQualifierArray& more);
// Removes the qualifier named name; true when one was removed.
WBEM_API bool removeQualifier(CIMQualifierArray& qualifiers, const CIMName& name);
// "[A, B(1)]" or "" for no qualifiers.
WBEM_API String qualifiersToMOF(const CIMQualifierArray& qualifiers);

}  // namespace wbem
