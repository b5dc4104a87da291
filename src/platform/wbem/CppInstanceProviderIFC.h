// CppInstanceProviderIFC.h - a provider that serves the instances of its
// classes.
//
// The object manager routes every instance operation on a class the
// provider registered (getInstanceProviderInfo) to it, passing the class
// definition it holds (cimClass) so the provider need not fetch it. Property
// lists, localOnly and qualifier flags are applied again by the object
// manager to what the provider returns, so a provider may ignore them.
//
// Most providers derive from CppSimpleInstanceProviderIFC (enumeration, get
// and names from one collect hook) and CppReadOnlyInstanceProviderIFC
// (create, modify and delete refused), both of which derive virtually from
// this interface.
//
// Errors: throw CIMException (NOT_FOUND for an absent instance,
// NOT_SUPPORTED for a refused operation); results go to the handler as they
// are made, and an exception thrown by the handler must be let through.
// Thread-safety: as CppProviderBaseIFC.
#pragma once

#include "wbem/CIMClass.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CppProviderBaseIFC.h"
#include "wbem/Export.h"
#include "wbem/ProviderInfo.h"
#include "wbem/ResultHandlerIFC.h"
#include "wbem/WBEMFlags.h"

namespace wbem
{
class WBEM_API CppInstanceProviderIFC : public virtual CppProviderBaseIFC
{
public:
    ~CppInstanceProviderIFC() override;

    // The classes served. Default: calls getInstanceProviderInfo.
    virtual void getInstanceProviderInfoWithEnv(const ProviderEnvironmentIFCRef& env,
                                                InstanceProviderInfo& info);
    // Default: serves nothing.
    virtual void getInstanceProviderInfo(InstanceProviderInfo& info);

    // The path of every instance of className in ns, each to result.
    virtual void enumInstanceNames(const ProviderEnvironmentIFCRef& env, const String& ns,
                                   const String& className, CIMObjectPathResultHandlerIFC& result,
                                   const CIMClass& cimClass) = 0;

    // Every instance of className in ns, each to result.
    virtual void enumInstances(const ProviderEnvironmentIFCRef& env, const String& ns,
                               const String& className, CIMInstanceResultHandlerIFC& result,
                               WBEMFlags::ELocalOnlyFlag localOnly, WBEMFlags::EDeepFlag deep,
                               WBEMFlags::EIncludeQualifiersFlag includeQualifiers,
                               WBEMFlags::EIncludeClassOriginFlag includeClassOrigin,
                               const StringArray* propertyList, const CIMClass& requestedClass,
                               const CIMClass& cimClass) = 0;

    // The instance named by instanceName; CIMException NOT_FOUND when absent.
    virtual CIMInstance getInstance(const ProviderEnvironmentIFCRef& env, const String& ns,
                                    const CIMObjectPath& instanceName,
                                    WBEMFlags::ELocalOnlyFlag localOnly,
                                    WBEMFlags::EIncludeQualifiersFlag includeQualifiers,
                                    WBEMFlags::EIncludeClassOriginFlag includeClassOrigin,
                                    const StringArray* propertyList, const CIMClass& cimClass) = 0;

    // Creates cimInstance; returns its path.
    virtual CIMObjectPath createInstance(const ProviderEnvironmentIFCRef& env, const String& ns,
                                         const CIMInstance& cimInstance) = 0;

    // Changes an instance (previousInstance is the current one when the
    // object manager knows it, else null).
    virtual void modifyInstance(const ProviderEnvironmentIFCRef& env, const String& ns,
                                const CIMInstance& modifiedInstance,
                                const CIMInstance& previousInstance,
                                WBEMFlags::EIncludeQualifiersFlag includeQualifiers,
                                const StringArray* propertyList, const CIMClass& theClass) = 0;

    virtual void deleteInstance(const ProviderEnvironmentIFCRef& env, const String& ns,
                                const CIMObjectPath& cop) = 0;

    CppInstanceProviderIFC* getInstanceProvider() override;
};

using CppInstanceProviderIFCRef = base::IntrusiveReference<CppInstanceProviderIFC>;

}  // namespace wbem
