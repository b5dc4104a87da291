/*
 * Supplies the case-insensitive comparisons and the lower-case form by handing views of the stored
 * text to the detail helpers; the spelling itself is not changed.
 */
#include "wbem/CIMName.h"

#include <ostream>

#include "wbem/detail/Text.h"

namespace wbem
{

CIMName::CIMName(const char* name) : m_name(name) {}
CIMName::CIMName(const String& name) : m_name(name) {}

String CIMName::toLowerCase() const { return String(detail::lower(m_name.view())); }
bool CIMName::isNull() const { return m_name.empty(); }
bool CIMName::sameLengthEquals(const CIMName& other) const
{
    // equals checks lengths first, so "Name" (4) against "Names" (5) is false without reaching
    // this call.
    return detail::iequals(m_name.view(), other.m_name.view());
}
int CIMName::compare(const CIMName& other) const
{
    return detail::icompare(m_name.view(), other.m_name.view());
}

std::ostream& operator<<(std::ostream& os, const CIMName& name) { return os << name.toString(); }

}  // namespace wbem
