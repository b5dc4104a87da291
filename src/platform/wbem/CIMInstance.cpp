/*
 * Implements a CIM instance as a handle to a shared body that is copied on write. Reads go through
 * WBEM_INST_IMPL(), which substitutes an empty body for a null instance; changes go through mut(),
 * which first gives the handle a body of its own. Properties are found by a linear search by name.
 * On top of this, syncWithClass() reshapes an instance to its class, clone() strips what a client
 * did not ask for, and writeMOF() produces the text form, calling itself for embedded instances.
 */
#include "wbem/CIMInstance.h"

#include <ostream>
#include <utility>

#include "wbem/CIMClass.h"
#include "wbem/CIMException.h"
#include "wbem/detail/Qualifiers.h"
#include "wbem/detail/Text.h"
#include "wbem/detail/ValueImpl.h"

namespace wbem
{

// A handle without an Impl is the null instance. That differs from one with an empty Impl:
// operator== and toMOF() tell them apart, while the getters treat them alike.
struct CIMInstance::Impl
{
    CIMName className;
    CIMPropertyArray properties;
    CIMQualifierArray qualifiers;
};

namespace
{

// One shared body for reading null instances; it is const because a change would show up in all of
// them.
const CIMInstance::Impl& emptyImpl()
{
    static const CIMInstance::Impl e;
    return e;
}

// Index of the property named name, or -1.
long indexOf(const CIMPropertyArray& props, const CIMName& name)
{
    // If a name occurs twice, the first property wins, here and in everything built on this
    // search.
    for (std::size_t i = 0; i < props.size(); ++i)
        if (props[i].getName() == name) return static_cast<long>(i);
    return -1;
}

bool listedIn(const StringArray& list, const CIMName& name)
{
    for (const String& n : list)
        if (detail::iequals(name.toString().view(), n.view())) return true;
    return false;
}

// Whether clone(includeQualifiers, includeClassOrigin, propertyList) would
// give the instance as it is: what it would take away is not there (a
// provider that built its instances in the shape asked for).
bool cloneChangesNothing(const CIMInstance::Impl& impl, bool includeQualifiers,
                         bool includeClassOrigin, const StringArray* propertyList)
{
    if (!includeQualifiers && !impl.qualifiers.empty()) return false;
    for (const CIMProperty& p : impl.properties)
    {
        if (!includeClassOrigin && !p.getOriginClass().isNull()) return false;
        // With qualifiers kept and no list, only the origin class could be removed, and that was
        // tested above.
        if (includeQualifiers && !propertyList) continue;
        const CIMQualifierArray& q = p.getQualifiers();
        // Asks whether the array is the shared Key-only one, without comparing contents. An equal
        // array stored separately fails the test, which only sends clone() down its full copying
        // path; the result is the same.
        const bool key = q.sharesWith(detail::keyOnlyQualifiers());
        if (!includeQualifiers && !key && !q.empty()) return false;
        // clone() keeps keys even when they are not listed, so only an unlisted property that is
        // not a key rules out the shortcut.
        if (propertyList && !key && !p.isKey() && !listedIn(*propertyList, p.getName()))
            return false;
    }
    return true;
}

// Writes no semicolon after the closing brace, so the text also serves as a property value: the
// loop adds ";" after a nested instance, and toMOF() adds it after the outermost one. Each nesting
// level indents by one more tab.
void writeMOF(std::string& out, const CIMInstance& inst, const std::string& indent)
{
    out += "instance of ";
    out += inst.getClassName().toStdString();
    out += "\n" + indent + "{\n";
    const CIMPropertyArray props = inst.getProperties();
    for (const CIMProperty& p : props)
    {
        out += indent + "\t" + p.getName().toString().toStdString() + " = ";
        const CIMValue& v = p.getValue();
        if (v.getType() == CIMDataType::EMBEDDEDINSTANCE && !v.isArray())
        {
            CIMInstance e;
            v.get(e);
            writeMOF(out, e, indent + "\t");
        }
        else
        {
            out += v.toMOF().toStdString();
        }
        out += ";\n";
    }
    out += indent + "}";
}

}  // namespace

namespace detail
{
std::string instanceMOFValue(const CIMInstance& inst)
{
    std::string s;
    writeMOF(s, inst, "");
    return s;
}
}  // namespace detail

// For reading only. A reference obtained this way belongs to the current body, so it must not be
// relied on after a call to mut(), which may replace that body.
#define WBEM_INST_IMPL() (m_impl ? *m_impl : emptyImpl())

CIMInstance::CIMInstance(const CIMName& className) : m_impl(std::make_shared<Impl>())
{
    m_impl->className = className;
}
CIMInstance::CIMInstance(const char* className) : CIMInstance(CIMName(className)) {}
CIMInstance::CIMInstance(const String& className) : CIMInstance(CIMName(className)) {}

// Every change must go through here. If b is a copy of a, the count is 2, so changing b first
// copies the body and a keeps its values; with a count of 1 the body is changed in place. Calling
// it on a null instance makes that instance non-null, with an empty class name.
CIMInstance::Impl& CIMInstance::mut()
{
    if (!m_impl)
        m_impl = std::make_shared<Impl>();
    else if (m_impl.use_count() > 1)
        m_impl = std::make_shared<Impl>(*m_impl);
    return *m_impl;
}

String CIMInstance::getClassName() const { return WBEM_INST_IMPL().className.toString(); }
void CIMInstance::setClassName(const CIMName& name) { mut().className = name; }

CIMPropertyArray CIMInstance::getProperties() const { return WBEM_INST_IMPL().properties; }
void CIMInstance::setProperties(const CIMPropertyArray& props) { mut().properties = props; }
UInt32 CIMInstance::getPropertyCount() const
{
    return static_cast<UInt32>(WBEM_INST_IMPL().properties.size());
}

CIMProperty CIMInstance::getProperty(const CIMName& name) const
{
    const CIMPropertyArray& props = WBEM_INST_IMPL().properties;
    const long i = indexOf(props, name);
    return i < 0 ? CIMProperty() : props[static_cast<std::size_t>(i)];
}

CIMProperty CIMInstance::getPropertyT(const CIMName& name) const
{
    const CIMPropertyArray& props = WBEM_INST_IMPL().properties;
    const long i = indexOf(props, name);
    if (i < 0)
        WBEM_THROWCIMMSG(
            CIMException::NO_SUCH_PROPERTY,
            "Property " + name.toString() + " not found in an instance of " + getClassName());
    return props[static_cast<std::size_t>(i)];
}

CIMValue CIMInstance::getPropertyValue(const CIMName& name) const
{
    const CIMPropertyArray& props = WBEM_INST_IMPL().properties;
    const long i = indexOf(props, name);
    // A missing property and one holding null look the same to the caller, so propertyHasValue()
    // is false for both; hasProperty() tells them apart.
    return i < 0 ? CIMValue() : props[static_cast<std::size_t>(i)].getValue();
}

bool CIMInstance::propertyHasValue(const CIMName& name) const
{
    return !getPropertyValue(name).isNull();
}
bool CIMInstance::hasProperty(const CIMName& name) const
{
    return indexOf(WBEM_INST_IMPL().properties, name) >= 0;
}

CIMInstance& CIMInstance::setProperty(const CIMName& name, const CIMValue& value)
{
    CIMPropertyArray& props = mut().properties;
    const long i = indexOf(props, name);
    if (i < 0)
    {
        props.push_back(CIMProperty(name, value));
        return *this;
    }
    CIMProperty& p = props[static_cast<std::size_t>(i)];
    p.setValue(value);
    // An existing property keeps its qualifiers, but its type follows a non-null value: a uint32
    // property given a string becomes a string property. A null value leaves the declared type
    // alone.
    if (!value.isNull() && p.getDataType().getType() != value.getType())
        p.setDataType(value.getCIMDataType());
    return *this;
}

// Replaces the whole property, qualifiers and type included, where the overload taking a name and
// a value updates the existing one.
CIMInstance& CIMInstance::setProperty(const CIMProperty& prop)
{
    CIMPropertyArray& props = mut().properties;
    const long i = indexOf(props, prop.getName());
    if (i < 0)
        props.push_back(prop);
    else
        props[static_cast<std::size_t>(i)] = prop;
    return *this;
}

CIMInstance& CIMInstance::updatePropertyValue(const CIMName& name, const CIMValue& value)
{
    return setProperty(name, value);
}

CIMInstance& CIMInstance::removeProperty(const CIMName& name)
{
    // Checked before mut(), so removing an absent name neither copies a shared body nor turns a
    // null instance into an empty one.
    if (indexOf(WBEM_INST_IMPL().properties, name) < 0) return *this;
    CIMPropertyArray& props = mut().properties;
    props.remove(static_cast<std::size_t>(indexOf(props, name)));
    return *this;
}

CIMPropertyArray CIMInstance::getKeyValuePairs() const
{
    CIMPropertyArray keys;
    for (const CIMProperty& p : WBEM_INST_IMPL().properties)
        if (p.isKey()) keys.push_back(p);
    return keys;
}

CIMQualifierArray CIMInstance::getQualifiers() const { return WBEM_INST_IMPL().qualifiers; }
void CIMInstance::setQualifiers(const CIMQualifierArray& q) { mut().qualifiers = q; }
CIMQualifier CIMInstance::getQualifier(const CIMName& name) const
{
    return findQualifier(WBEM_INST_IMPL().qualifiers, name);
}
// The wbem:: is needed: inside the class the member's name hides the free function.
void CIMInstance::setQualifier(const CIMQualifier& q) { wbem::setQualifier(mut().qualifiers, q); }

// Afterwards the instance has the properties of the class, in the class's order. Those the class
// does not declare are dropped, and those the instance lacked come from the declaration along with
// its value. The body is written only after the loop, so an exception thrown there leaves the
// instance as it was.
void CIMInstance::syncWithClass(const CIMClass& cls, bool includeQualifiers)
{
    if (cls.isNull()) return;
    const CIMPropertyArray mine = WBEM_INST_IMPL().properties;
    CIMPropertyArray synced;
    for (const CIMProperty& declared : cls.getAllProperties())
    {
        CIMProperty p = declared;
        const long i = indexOf(mine, declared.getName());
        if (i >= 0)
        {
            const CIMProperty& have = mine[static_cast<std::size_t>(i)];
            CIMValue v = have.getValue();
            try
            {
                v = v.castTo(declared.getDataType());
            }
            catch (const ValueCastException&)
            {
                // Keep the value as it is; the repository reports the mismatch.
            }
            p.setValue(v);
            // Reached with differing types when the cast failed; the type then follows the value
            // that was kept, so the property stays consistent in itself.
            if (!v.isNull() && v.getType() != declared.getDataType().getType())
                p.setDataType(v.getCIMDataType());
            if (!includeQualifiers)
            {
                CIMQualifierArray q = have.getQualifiers();
                // The class decides what is a key. Removing the instance's own Key first avoids a
                // duplicate and drops one the class does not declare.
                removeQualifier(q, "Key");
                if (declared.isKey()) q.push_back(CIMQualifier("Key", CIMValue(true)));
                p.setQualifiers(q);
            }
        }
        else if (!includeQualifiers)
        {
            CIMQualifierArray q;
            if (declared.isKey()) q.push_back(CIMQualifier("Key", CIMValue(true)));
            p.setQualifiers(q);
        }
        synced.push_back(p);
    }
    Impl& impl = mut();
    impl.className = CIMName(cls.getName());
    impl.properties = synced;
}

// A null propertyList keeps every property, while an empty list keeps only the keys. For a list of
// "Name" and a key "Id", the copy has both.
CIMInstance CIMInstance::clone(bool includeQualifiers, bool includeClassOrigin,
                               const StringArray* propertyList) const
{
    if (!m_impl) return CIMInstance();
    if (cloneChangesNothing(*m_impl, includeQualifiers, includeClassOrigin, propertyList))
        return *this;  // shared, as a copy of it would be the same
    CIMInstance r(*this);
    // r shares this body until mut() separates them, so the loop below can still read the original
    // through m_impl while impl belongs to the copy.
    Impl& impl = r.mut();
    CIMPropertyArray props;
    props.reserve(m_impl->properties.size());
    static const CIMName keyName("Key");
    // Read through const: a non-const walk would give this (shared) body a
    // copy of its own properties.
    for (const CIMProperty& p : std::as_const(m_impl->properties))
    {
        const bool key = p.hasTrueQualifier(keyName);
        if (propertyList && !key)
        {
            bool listed = false;
            // Compared in place: a CIMName made of each entry would copy it.
            for (const String& n : *propertyList)
                if (detail::iequals(p.getName().toString().view(), n.view()))
                {
                    listed = true;
                    break;
                }
            if (!listed) continue;
        }
        CIMProperty c = p.clone(includeQualifiers, includeClassOrigin);
        // The one shared array of the Key qualifier alone: what setKey(true)
        // would make, without allocating it for every key of every copy.
        if (key && !includeQualifiers) c.setQualifiers(detail::keyOnlyQualifiers());
        props.push_back(std::move(c));
    }
    impl.properties = props;
    if (!includeQualifiers) impl.qualifiers = CIMQualifierArray();
    return r;
}

// Class name and qualifiers play no part. With unique names, equal sizes and a match for each
// property of a are enough, whatever the order. A null instance equals one without properties.
bool CIMInstance::propertiesAreEqualTo(const CIMInstance& other) const
{
    const CIMPropertyArray& a = WBEM_INST_IMPL().properties;
    const CIMPropertyArray& b = other.m_impl ? other.m_impl->properties : emptyImpl().properties;
    if (a.size() != b.size()) return false;
    for (const CIMProperty& p : a)
    {
        const long i = indexOf(b, p.getName());
        if (i < 0 || !(b[static_cast<std::size_t>(i)].getValue() == p.getValue())) return false;
    }
    return true;
}

String CIMInstance::toMOF() const
{
    if (!m_impl) return "(null instance)";
    std::string s;
    writeMOF(s, *this, "");
    s += ";\n";
    return String(std::move(s));
}

bool operator==(const CIMInstance& a, const CIMInstance& b)
{
    // Covers two null instances as well as copies that still share a body, without comparing any
    // property. The next line makes null differ from every instance that has a body, even an empty
    // one.
    if (a.m_impl == b.m_impl) return true;
    if (!a.m_impl || !b.m_impl) return false;
    return a.m_impl->className == b.m_impl->className &&
           a.m_impl->properties == b.m_impl->properties;
}

std::ostream& operator<<(std::ostream& os, const CIMInstance& inst) { return os << inst.toMOF(); }

}  // namespace wbem
