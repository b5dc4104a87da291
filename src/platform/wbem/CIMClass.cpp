/*
 * Keeps a class definition behind a shared pointer and copies it on write. Readers go through
 * WBEM_CLASS_IMPL, which puts an empty definition in place of a null pointer, so they work on a
 * null class without a test of their own. Writers go through mut(), which first makes sure this
 * object is the sole owner of its contents. Lookups by name scan the arrays in order and give a
 * null object when nothing matches.
 */
#include "wbem/CIMClass.h"

#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "wbem/CIMInstance.h"

namespace wbem
{

struct CIMClass::Impl
{
    CIMName name;
    CIMName superClass;
    CIMQualifierArray qualifiers;
    CIMPropertyArray properties;
    CIMMethodArray methods;
};

namespace
{
// Made on first use, so it is ready even when another static object's constructor reads a null
// class.
const CIMClass::Impl& emptyImpl()
{
    static const CIMClass::Impl e;
    return e;
}
}  // namespace

CIMClass::CIMClass(const CIMName& name) : m_impl(std::make_shared<Impl>()) { m_impl->name = name; }

// Every change must come through here. A null class gets fresh contents, so even setName() with a
// null name makes it non-null. Contents with another owner are cloned first: after b = a,
// b.setName() leaves a's name as it was. Calling this without changing anything still costs the
// clone.
CIMClass::Impl& CIMClass::mut()
{
    if (!m_impl)
        m_impl = std::make_shared<Impl>();
    else if (m_impl.use_count() > 1)
        m_impl = std::make_shared<Impl>(*m_impl);
    return *m_impl;
}

// Both arms are lvalues, so this yields a reference and copies nothing; a loop over one of its
// arrays stays valid.
#define WBEM_CLASS_IMPL() (m_impl ? *m_impl : emptyImpl())

String CIMClass::getName() const { return WBEM_CLASS_IMPL().name.toString(); }
void CIMClass::setName(const CIMName& name) { mut().name = name; }
String CIMClass::getSuperClass() const { return WBEM_CLASS_IMPL().superClass.toString(); }
void CIMClass::setSuperClass(const CIMName& name) { mut().superClass = name; }

CIMQualifierArray CIMClass::getQualifiers() const { return WBEM_CLASS_IMPL().qualifiers; }
void CIMClass::setQualifiers(const CIMQualifierArray& q) { mut().qualifiers = q; }
CIMQualifier CIMClass::getQualifier(const CIMName& name) const
{
    return findQualifier(WBEM_CLASS_IMPL().qualifiers, name);
}
// The wbem:: is needed: inside the class the plain name finds this member, not the free function
// that works on an array.
void CIMClass::setQualifier(const CIMQualifier& q) { wbem::setQualifier(mut().qualifiers, q); }
bool CIMClass::hasTrueQualifier(const CIMName& name) const { return getQualifier(name).isTrue(); }

CIMPropertyArray CIMClass::getAllProperties() const { return WBEM_CLASS_IMPL().properties; }
void CIMClass::setProperties(const CIMPropertyArray& props) { mut().properties = props; }

CIMProperty CIMClass::getProperty(const CIMName& name) const
{
    for (const CIMProperty& p : WBEM_CLASS_IMPL().properties)
        if (p.getName() == name) return p;
    return CIMProperty();
}

void CIMClass::addProperty(const CIMProperty& p)
{
    CIMPropertyArray& props = mut().properties;
    for (std::size_t i = 0; i < props.size(); ++i)
    {
        // The const view compares names without asking the array for a mutable element; that is
        // asked for only at the slot to be replaced.
        if (std::as_const(props)[i].getName() == p.getName())
        {
            props[i] = p;
            return;
        }
    }
    props.push_back(p);
}

// Works on a plain vector and a map from lower-case name to index, then puts the result back in
// one step. With A, B held and b, C, c added, b replaces slot 1, C is appended as slot 2 and c
// replaces it there.
void CIMClass::addProperties(const CIMPropertyArray& more)
{
    // Leaves before mut(), so an empty list neither clones shared contents nor turns a null class
    // into a non-null one.
    if (more.empty()) return;
    CIMPropertyArray& props = mut().properties;
    std::vector<CIMProperty> out(std::as_const(props).begin(), std::as_const(props).end());
    std::unordered_map<std::string, std::size_t> at;
    at.reserve(out.size() + more.size());
    // emplace() keeps the first index for a repeated name, so the first match is the one replaced,
    // as in addProperty().
    for (std::size_t i = 0; i < out.size(); ++i)
        at.emplace(out[i].getName().toLowerCase().toStdString(), i);
    for (const CIMProperty& p : more)
    {
        // out.size() is the index the property will have if it is appended below; for a known name
        // emplace() ignores it and returns the stored index.
        const auto [it, added] = at.emplace(p.getName().toLowerCase().toStdString(), out.size());
        if (added)
            out.push_back(p);
        else
            out[it->second] = p;
    }
    props = CIMPropertyArray(std::move(out));
}

bool CIMClass::removeProperty(const CIMName& name)
{
    // Looks before calling mut(), so a miss leaves shared contents shared and a null class null.
    if (getProperty(name).isNull()) return false;
    CIMPropertyArray& props = mut().properties;
    for (std::size_t i = 0; i < props.size(); ++i)
    {
        if (std::as_const(props)[i].getName() == name)
        {
            props.remove(i);
            return true;
        }
    }
    return false;
}

CIMPropertyArray CIMClass::getKeys() const
{
    CIMPropertyArray keys;
    for (const CIMProperty& p : WBEM_CLASS_IMPL().properties)
        if (p.isKey()) keys.push_back(p);
    return keys;
}

bool CIMClass::isKeyed() const
{
    for (const CIMProperty& p : WBEM_CLASS_IMPL().properties)
        if (p.isKey()) return true;
    return false;
}

CIMMethodArray CIMClass::getAllMethods() const { return WBEM_CLASS_IMPL().methods; }
void CIMClass::setMethods(const CIMMethodArray& methods) { mut().methods = methods; }

CIMMethod CIMClass::getMethod(const CIMName& name) const
{
    for (const CIMMethod& m : WBEM_CLASS_IMPL().methods)
        if (m.getName() == name) return m;
    return CIMMethod();
}

void CIMClass::addMethod(const CIMMethod& m)
{
    CIMMethodArray& methods = mut().methods;
    for (std::size_t i = 0; i < methods.size(); ++i)
    {
        if (std::as_const(methods)[i].getName() == m.getName())
        {
            methods[i] = m;
            return;
        }
    }
    methods.push_back(m);
}

CIMInstance CIMClass::newInstance() const
{
    if (!m_impl) return CIMInstance();
    CIMInstance inst(m_impl->name);
    // Shared with the class until the instance changes one of them.
    inst.setProperties(std::as_const(m_impl->properties));
    return inst;
}

String CIMClass::toMOF() const
{
    if (!m_impl) return "(null class)";
    const Impl& c = *m_impl;
    String s;
    if (!c.qualifiers.empty()) s += qualifiersToMOF(c.qualifiers) + "\n";
    s += "class " + c.name.toString();
    if (!c.superClass.isNull()) s += " : " + c.superClass.toString();
    s += "\n{\n";
    for (const CIMProperty& p : c.properties) s += "\t" + p.toDeclarationMOF() + "\n";
    for (const CIMMethod& m : c.methods) s += "\t" + m.toMOF() + "\n";
    return s + "};\n";
}

// Two null classes are equal through the pointer test, which also spares copies that still share
// contents the full comparison. A null class differs from a non-null one even if that one has no
// name or members.
bool operator==(const CIMClass& a, const CIMClass& b)
{
    if (a.m_impl == b.m_impl) return true;
    if (!a.m_impl || !b.m_impl) return false;
    const CIMClass::Impl &x = *a.m_impl, &y = *b.m_impl;
    return x.name == y.name && x.superClass == y.superClass && x.qualifiers == y.qualifiers &&
           x.properties == y.properties && x.methods == y.methods;
}

std::ostream& operator<<(std::ostream& os, const CIMClass& cls) { return os << cls.toMOF(); }

}  // namespace wbem
