// CppSimpleInstanceProviderIFC.h - an instance provider written as one
// collect step.
//
// The provider implements doSimpleEnumInstances: build each instance of the
// class (usually from cimClass.newInstance()) and hand it to result.handle
// as soon as it is built. This base derives the rest from it:
//   enumInstances      the hook with E_ALL_PROPERTIES; every instance passes
//                      through;
//   enumInstanceNames  the hook with E_KEY_PROPERTIES_ONLY; each instance's
//                      path (ns, class and the key properties of cimClass);
//   getInstance        the hook with E_ALL_PROPERTIES; the instance whose
//                      path equals the requested one (class name and keys,
//                      namespace ignored), else CIMException NOT_FOUND.
// Create, modify and delete are left to another base
// (CppReadOnlyInstanceProviderIFC refuses them).
//
//   class DiskDrive : public wbem::CppReadOnlyInstanceProviderIFC,
//                     public wbem::CppSimpleInstanceProviderIFC {
//       void getInstanceProviderInfo(wbem::InstanceProviderInfo& i) override
//       { i.addInstrumentedClass("TOVIK_DiskDrive"); }
//       void doSimpleEnumInstances(const wbem::ProviderEnvironmentIFCRef&,
//                                  const wbem::String& ns, const wbem::CIMClass& cls,
//                                  wbem::CIMInstanceResultHandlerIFC& result,
//                                  EPropertiesFlag flag) override;
//   };
//
// Errors: whatever the hook or a handler throws passes through unchanged
// and ends the call. Thread-safety: as CppProviderBaseIFC.
#pragma once

#include "wbem/CppInstanceProviderIFC.h"
#include "wbem/Export.h"

namespace wbem
{
class WBEM_API CppSimpleInstanceProviderIFC : public virtual CppInstanceProviderIFC
{
public:
    enum EPropertiesFlag
    {
        // Every property the provider knows.
        E_ALL_PROPERTIES = 0,
        // The key properties suffice (names only were asked for).
        E_KEY_PROPERTIES_ONLY
    };

    ~CppSimpleInstanceProviderIFC() override;

    void enumInstanceNames(const ProviderEnvironmentIFCRef& env, const String& ns,
                           const String& className, CIMObjectPathResultHandlerIFC& result,
                           const CIMClass& cimClass) override;

    void enumInstances(const ProviderEnvironmentIFCRef& env, const String& ns,
                       const String& className, CIMInstanceResultHandlerIFC& result,
                       WBEMFlags::ELocalOnlyFlag localOnly, WBEMFlags::EDeepFlag deep,
                       WBEMFlags::EIncludeQualifiersFlag includeQualifiers,
                       WBEMFlags::EIncludeClassOriginFlag includeClassOrigin,
                       const StringArray* propertyList, const CIMClass& requestedClass,
                       const CIMClass& cimClass) override;

    CIMInstance getInstance(const ProviderEnvironmentIFCRef& env, const String& ns,
                            const CIMObjectPath& instanceName, WBEMFlags::ELocalOnlyFlag localOnly,
                            WBEMFlags::EIncludeQualifiersFlag includeQualifiers,
                            WBEMFlags::EIncludeClassOriginFlag includeClassOrigin,
                            const StringArray* propertyList, const CIMClass& cimClass) override;

    // Builds every instance of cimClass in ns and hands each to result. Public
    // so that a provider may run another class's collect step directly.
    virtual void doSimpleEnumInstances(const ProviderEnvironmentIFCRef& env, const String& ns,
                                       const CIMClass& cimClass,
                                       CIMInstanceResultHandlerIFC& result,
                                       EPropertiesFlag propertiesFlag) = 0;
};

}  // namespace wbem
