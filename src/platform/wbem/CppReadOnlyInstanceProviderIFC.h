// CppReadOnlyInstanceProviderIFC.h - an instance provider whose instances
// cannot be created, changed or deleted through the object manager.
//
// createInstance, modifyInstance and deleteInstance throw
// CIMException(NOT_SUPPORTED) naming the operation and the class. Combine
// with CppSimpleInstanceProviderIFC (both derive virtually from
// CppInstanceProviderIFC; the order of the two bases does not matter).
// Thread-safety: stateless.
#pragma once

#include "wbem/CppInstanceProviderIFC.h"
#include "wbem/Export.h"

namespace wbem
{
class WBEM_API CppReadOnlyInstanceProviderIFC : public virtual CppInstanceProviderIFC
{
public:
    ~CppReadOnlyInstanceProviderIFC() override;

    // Throw CIMException(NOT_SUPPORTED).
    CIMObjectPath createInstance(const ProviderEnvironmentIFCRef& env, const String& ns,
                                 const CIMInstance& cimInstance) override;
    void modifyInstance(const ProviderEnvironmentIFCRef& env, const String& ns,
                        const CIMInstance& modifiedInstance, const CIMInstance& previousInstance,
                        WBEMFlags::EIncludeQualifiersFlag includeQualifiers,
                        const StringArray* propertyList, const CIMClass& theClass) override;
    void deleteInstance(const ProviderEnvironmentIFCRef& env, const String& ns,
                        const CIMObjectPath& cop) override;
};

}  // namespace wbem
