/*
 * Holds a property's value, type and qualifiers together with an optional origin record. The
 * record exists only when a class or the propagated flag is set, and copies share it, so a change
 * goes through setOrigin(), which swaps in a new record and leaves other copies untouched.
 */
#include "wbem/CIMProperty.h"

#include <ostream>

#include "wbem/detail/Qualifiers.h"

namespace wbem
{

CIMProperty::CIMProperty(const CIMName& name) : m_name(name) {}

CIMProperty::CIMProperty(const CIMName& name, const CIMValue& value)
    : m_name(name), m_type(value.getCIMDataType()), m_value(value)
{
}

CIMProperty::CIMProperty(const CIMName& name, const CIMDataType& type) : m_name(name), m_type(type)
{
}

void CIMProperty::setValue(const CIMValue& value)
{
    m_value = value;
    // A type already declared stays, even when the new value has a different one.
    if (m_type.isNull()) m_type = value.getCIMDataType();
}

CIMQualifier CIMProperty::getQualifier(const CIMName& name) const
{
    return findQualifier(m_qualifiers, name);
}
void CIMProperty::setQualifier(const CIMQualifier& q) { wbem::setQualifier(m_qualifiers, q); }
bool CIMProperty::removeQualifier(const CIMName& name)
{
    return wbem::removeQualifier(m_qualifiers, name);
}

bool CIMProperty::hasTrueQualifier(const CIMName& name) const
{
    // Tests the qualifier in place instead of fetching a copy through getQualifier(); the first
    // match decides.
    for (const CIMQualifier& q : m_qualifiers)
        if (q.getName() == name) return q.isTrue();
    return false;
}

bool CIMProperty::isKey() const
{
    static const CIMName key("Key");
    return hasTrueQualifier(key);
}

const CIMName& CIMProperty::getOriginClass() const
{
    // Gives the returned reference something lasting to refer to when there is no origin record.
    static const CIMName none;
    return m_origin ? m_origin->originClass : none;
}

// cls may refer into the current record, as when setPropagated() calls this, so the new record is
// built before the old one is released.
void CIMProperty::setOrigin(const CIMName& cls, bool propagated)
{
    if (cls.isNull() && !propagated)
        m_origin.reset();
    else
        m_origin = std::make_shared<const Origin>(Origin{cls, propagated});
}

// Each of these two setters passes on the other half of the record, which would otherwise be lost.
void CIMProperty::setOriginClass(const CIMName& cls) { setOrigin(cls, getPropagated()); }
void CIMProperty::setPropagated(bool propagated) { setOrigin(getOriginClass(), propagated); }

void CIMProperty::setQualifiers(const CIMQualifierArray& qualifiers)
{
    m_qualifiers = qualifiers;
    detail::shareCommon(m_qualifiers);
}

void CIMProperty::setKey(bool key)
{
    if (key)
        setQualifier(CIMQualifier("Key", CIMValue(true)));
    else
        removeQualifier("Key");
}

CIMProperty CIMProperty::clone(bool includeQualifiers, bool includeClassOrigin) const
{
    // Made from the parts kept, not copied whole and then cut.
    CIMProperty p(m_name, m_type);
    p.m_value = m_value;
    if (includeQualifiers) p.m_qualifiers = m_qualifiers;
    if (includeClassOrigin || !m_origin)
    {
        // With no record to strip, or when the origin is wanted, sharing the pointer is enough.
        p.m_origin = m_origin;
    }
    else if (m_origin->propagated)
    {
        // Propagated without a class: one record shared by every such copy.
        static const auto* const propagatedOnly = new std::shared_ptr<const Origin>(
            std::make_shared<const Origin>(Origin{CIMName(), true}));
        p.m_origin = *propagatedOnly;
    }
    return p;
}

String CIMProperty::toMOF() const { return m_name.toString() + " = " + m_value.toMOF() + ";"; }

String CIMProperty::toDeclarationMOF() const
{
    String s = qualifiersToMOF(m_qualifiers);
    if (!s.empty()) s += " ";
    s += m_type.toMOF() + " " + m_name.toString();
    if (m_type.isArray())
        s += m_type.getSize() > 0 ? "[" + String(static_cast<Int32>(m_type.getSize())) + "]"
                                  : String("[]");
    // A null value means no default, so the "= value" part is left out; toMOF() always writes it.
    if (!m_value.isNull()) s += " = " + m_value.toMOF();
    return s + ";";
}

// Qualifiers and origin do not count, so a property equals its clone() made without them.
bool operator==(const CIMProperty& a, const CIMProperty& b)
{
    return a.m_name == b.m_name && a.m_type == b.m_type && a.m_value == b.m_value;
}

std::ostream& operator<<(std::ostream& os, const CIMProperty& p) { return os << p.toMOF(); }

}  // namespace wbem
