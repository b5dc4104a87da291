// CIMName.h - the name of a CIM element (class, property, qualifier, method,
// parameter).
//
// CIM names compare without regard to ASCII letter case ("Name" == "NAME") and
// keep the spelling they were made with for output. A default-made name is
// the null (empty) name.
//
//   wbem::CIMName a("ScheduledMessageID");
//   bool same = (a == "scheduledmessageid");   // true
//
// Thread-safety: a value type; distinct objects may be used from distinct
// threads, one object is not guarded. Nothing here throws except allocation.
#pragma once

#include <iosfwd>

#include "base/String.h"
#include "wbem/CIMFwd.h"
#include "wbem/Export.h"

namespace wbem
{

class WBEM_API CIMName
{
public:
    // The null name.
    CIMName() = default;
    CIMName(const char* name);
    CIMName(const String& name);

    // The name as it was spelled.
    const String& toString() const { return m_name; }
    // The name in ASCII lower case (the comparison key).
    String toLowerCase() const;
    // True for the null (empty) name.
    [[nodiscard]] bool isNull() const;
    [[nodiscard]] bool empty() const { return isNull(); }

    // ASCII case-insensitive comparison (names of two lengths differ at once).
    [[nodiscard]] bool equals(const CIMName& other) const
    {
        return m_name.length() == other.m_name.length() && sameLengthEquals(other);
    }
    // <0, 0, >0 ignoring ASCII case.
    int compare(const CIMName& other) const;

    friend bool operator==(const CIMName& a, const CIMName& b) { return a.equals(b); }
    friend bool operator!=(const CIMName& a, const CIMName& b) { return !a.equals(b); }
    friend bool operator<(const CIMName& a, const CIMName& b) { return a.compare(b) < 0; }

private:
    // equals for a name of the same length.
    [[nodiscard]] bool sameLengthEquals(const CIMName& other) const;

    String m_name;
};

WBEM_API std::ostream& operator<<(std::ostream& os, const CIMName& name);

}  // namespace wbem
