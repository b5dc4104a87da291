// CIMObjectPath.h - the name of a CIM class or instance: host, namespace,
// class and key values.
//
//   wbem::CIMObjectPath p("CCM_Scheduler_ScheduledMessage", "kovo/policy");
//   p.setKeyValue("ScheduledMessageID", wbem::CIMValue(wbem::String("{1}")));
//   p.toString();   // kovo/policy:CCM_Scheduler_ScheduledMessage.ScheduledMessageID="{1}"
//   wbem::CIMObjectPath same = wbem::CIMObjectPath::parse(p.toString());  // == p
//   wbem::CIMObjectPath id("kovo/policy", instance);  // class + key properties of instance
//
// Canonical text: ["//" host "/"] [namespace ":"] class ["." key "=" value
// {"," key "=" value}], keys sorted by name ignoring case; strings, datetimes
// and references are double-quoted with '"' and '\' escaped by '\'; numbers
// in decimal; booleans TRUE/FALSE; null NULL.
//
// Equality and ordering ignore the case of namespace, class and key names and
// compare key values by their canonical text, so a parsed path equals the one
// it was written from whatever integer width the keys had. Ordering is a
// strict weak order usable in sorted containers.
//
// Errors: parse() throws CIMException(INVALID_PARAMETER) for a bad text; the
// rest never throws except allocation. Thread-safety: a value type.
#pragma once

#include <iosfwd>
#include <string>

#include "wbem/CIMFwd.h"
#include "wbem/CIMName.h"
#include "wbem/CIMProperty.h"
#include "wbem/CIMValue.h"
#include "wbem/Export.h"

namespace wbem
{

class WBEM_API CIMObjectPath
{
public:
    // The empty path (no class).
    CIMObjectPath() = default;
    CIMObjectPath(ECIMNULL) {}
    // A class path, or an instance path once keys are added.
    explicit CIMObjectPath(const CIMName& className, const String& nameSpace = String());
    CIMObjectPath(const char* className, const String& nameSpace = String());
    // The path of inst in nameSpace: its class name and its key properties.
    CIMObjectPath(const String& nameSpace, const CIMInstance& inst);
    CIMObjectPath(const CIMName& className, const CIMPropertyArray& keys);

    [[nodiscard]] bool isNull() const { return m_className.isNull(); }
    const String& getHost() const { return m_host; }
    void setHost(const String& host) { m_host = host; }
    const String& getNameSpace() const { return m_nameSpace; }
    void setNameSpace(const String& ns);
    String getClassName() const { return m_className.toString(); }
    void setClassName(const CIMName& name) { m_className = name; }

    // Key properties in the order they were set.
    const CIMPropertyArray& getKeys() const { return m_keys; }
    void setKeys(const CIMPropertyArray& keys);
    // Sets the keys from the key properties of inst.
    void setKeys(const CIMInstance& inst);
    // Replaces the same-named key's value or adds the key.
    CIMObjectPath& setKeyValue(const CIMName& name, const CIMValue& value);
    CIMObjectPath& addKey(const CIMName& name, const CIMValue& value)
    {
        return setKeyValue(name, value);
    }
    // The key named name (case ignored) or a null property / null value.
    CIMProperty getKey(const CIMName& name) const;
    CIMValue getKeyValue(const CIMName& name) const;
    [[nodiscard]] bool isClassPath() const { return m_keys.empty(); }
    [[nodiscard]] bool isInstancePath() const { return !m_keys.empty(); }

    // The canonical text form (see above).
    String toString() const;
    // The canonical text without host and namespace.
    String modelPath() const;
    // A text that two paths share exactly when they are equal (==): host,
    // namespace, class and key names lower-cased, keys in name order, values
    // in their canonical text. Made once, it stands for the path in a
    // container that would otherwise compare whole paths again and again.
    std::string identityText() const;
    // Parses the canonical text form (keys in any order, names in any case;
    // single or double quotes). Throws CIMException(INVALID_PARAMETER).
    static CIMObjectPath parse(const String& text);

    friend WBEM_API bool operator==(const CIMObjectPath& a, const CIMObjectPath& b);
    friend bool operator!=(const CIMObjectPath& a, const CIMObjectPath& b) { return !(a == b); }
    friend WBEM_API bool operator<(const CIMObjectPath& a, const CIMObjectPath& b);

private:
    String m_host;
    String m_nameSpace;
    CIMName m_className;
    CIMPropertyArray m_keys;
};

WBEM_API std::ostream& operator<<(std::ostream& os, const CIMObjectPath& path);

}  // namespace wbem
