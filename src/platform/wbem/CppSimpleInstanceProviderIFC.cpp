// CppSimpleInstanceProviderIFC.cpp - enumeration, names and get built on the
// collect hook.
#include "wbem/CppSimpleInstanceProviderIFC.h"

#include "wbem/CIMException.h"

namespace wbem
{
namespace
{
// The path of inst: its class (the class's name when it has none) and the
// values of the key properties cimClass declares (the instance's own key
// properties when the class declares none).
CIMObjectPath pathOf(const String& ns, const CIMInstance& inst, const CIMClass& cimClass)
{
    CIMPropertyArray keys = cimClass.getKeys();
    // Without declared keys there is nothing to pick by name, so the path is built from the
    // instance itself.
    if (keys.empty()) return CIMObjectPath(ns, inst);
    String className = inst.getClassName();
    if (className.empty()) className = cimClass.getName();
    CIMObjectPath path(CIMName(className), ns);
    // The class decides which keys go into the path and the instance supplies only their values,
    // so paths built with the same class carry the same key names and can be compared.
    for (const CIMProperty& k : keys)
        path.setKeyValue(k.getName(), inst.getPropertyValue(k.getName()));
    return path;
}

// Turns the hook's stream of instances into a stream of paths: each instance is converted and
// passed on at once, so nothing is collected in memory.
class NamesHandler : public CIMInstanceResultHandlerIFC
{
public:
    NamesHandler(const String& ns, const CIMClass& cls, CIMObjectPathResultHandlerIFC& out)
        : m_ns(ns), m_cls(cls), m_out(out)
    {
    }

protected:
    void doHandle(const CIMInstance& inst) override { m_out.handle(pathOf(m_ns, inst, m_cls)); }

private:
    // These are references to the arguments of enumInstanceNames, so the handler must not outlive
    // that call.
    const String& m_ns;
    const CIMClass& m_cls;
    CIMObjectPathResultHandlerIFC& m_out;
};

class FindHandler : public CIMInstanceResultHandlerIFC
{
public:
    FindHandler(const CIMObjectPath& wanted, const CIMClass& cls) : m_wanted(wanted), m_cls(cls)
    {
        // doHandle builds its candidate paths without namespace or host, so both are blanked in
        // this private copy; otherwise a request that carries them could not compare equal.
        m_wanted.setNameSpace(String());
        m_wanted.setHost(String());
    }

    // Stays null until a match arrives; getInstance reads a null value as not found.
    CIMInstance found;

protected:
    void doHandle(const CIMInstance& inst) override
    {
        // The first match wins. The handler does not stop the enumeration, so later instances
        // still arrive and are dropped here before the cost of building a path.
        if (!found.isNull()) return;
        if (pathOf(String(), inst, m_cls) == m_wanted) found = inst;
    }

private:
    CIMObjectPath m_wanted;
    const CIMClass& m_cls;
};

}  // namespace

CppSimpleInstanceProviderIFC::~CppSimpleInstanceProviderIFC() = default;

void CppSimpleInstanceProviderIFC::enumInstanceNames(const ProviderEnvironmentIFCRef& env,
                                                     const String& ns, const String&,
                                                     CIMObjectPathResultHandlerIFC& result,
                                                     const CIMClass& cimClass)
{
    NamesHandler h(ns, cimClass, result);
    doSimpleEnumInstances(env, ns, cimClass, h, E_KEY_PROPERTIES_ONLY);
}

void CppSimpleInstanceProviderIFC::enumInstances(
    const ProviderEnvironmentIFCRef& env, const String& ns, const String&,
    CIMInstanceResultHandlerIFC& result, WBEMFlags::ELocalOnlyFlag, WBEMFlags::EDeepFlag,
    WBEMFlags::EIncludeQualifiersFlag, WBEMFlags::EIncludeClassOriginFlag, const StringArray*,
    const CIMClass&, const CIMClass& cimClass)
{
    // The caller's handler goes straight to the hook, so the flags and the property list have no
    // effect here.
    doSimpleEnumInstances(env, ns, cimClass, result, E_ALL_PROPERTIES);
}

CIMInstance CppSimpleInstanceProviderIFC::getInstance(
    const ProviderEnvironmentIFCRef& env, const String& ns, const CIMObjectPath& instanceName,
    WBEMFlags::ELocalOnlyFlag, WBEMFlags::EIncludeQualifiersFlag,
    WBEMFlags::EIncludeClassOriginFlag, const StringArray*, const CIMClass& cimClass)
{
    FindHandler h(instanceName, cimClass);
    // All properties are requested although only keys are compared, because the matching instance
    // itself is returned. The cost is that of a full enumeration.
    doSimpleEnumInstances(env, ns, cimClass, h, E_ALL_PROPERTIES);
    if (h.found.isNull())
        WBEM_THROWCIMMSG(CIMException::NOT_FOUND,
                         String("No such instance: ") + instanceName.toString());
    return h.found;
}

}  // namespace wbem
