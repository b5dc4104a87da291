// CIMParamValue.h - a named value passed to or returned from a method call.
//
//   wbem::CIMParamValueArray in;
//   in.push_back(wbem::CIMParamValue("PolicyID", wbem::CIMValue(wbem::String("{1}"))));
//   wbem::getParamValue(in, "policyid").toString();     // "{1}" (case ignored)
//   wbem::getParamValue(in, "Missing").isNull();         // true
//
// Thread-safety: a value type. Nothing throws except allocation.
#pragma once

#include <iosfwd>

#include "wbem/CIMFwd.h"
#include "wbem/CIMName.h"
#include "wbem/CIMValue.h"
#include "wbem/Export.h"

namespace wbem
{

class WBEM_API CIMParamValue
{
public:
    CIMParamValue() = default;
    explicit CIMParamValue(const CIMName& name) : m_name(name) {}
    CIMParamValue(const CIMName& name, const CIMValue& value) : m_name(name), m_value(value) {}

    // The name as a text (as it was spelled).
    const String& getName() const { return m_name.toString(); }
    const CIMName& getCIMName() const { return m_name; }
    void setName(const CIMName& name) { m_name = name; }
    const CIMValue& getValue() const { return m_value; }
    void setValue(const CIMValue& value) { m_value = value; }
    [[nodiscard]] bool isNull() const { return m_name.isNull(); }

    // "Name=value"
    String toString() const;

    friend WBEM_API bool operator==(const CIMParamValue& a, const CIMParamValue& b);
    friend bool operator!=(const CIMParamValue& a, const CIMParamValue& b) { return !(a == b); }

private:
    CIMName m_name;
    CIMValue m_value;
};

// The value of the first parameter named name (case ignored); a null value
// when there is none.
WBEM_API CIMValue getParamValue(const CIMParamValueArray& params, const CIMName& name);
// The index of the first parameter named name (case ignored), or -1.
WBEM_API Int32 findParamValue(const CIMParamValueArray& params, const CIMName& name);

WBEM_API std::ostream& operator<<(std::ostream& os, const CIMParamValue& p);

}  // namespace wbem
