// CppReadOnlyInstanceProviderIFC.cpp - refusals of the changing operations.
#include "wbem/CppReadOnlyInstanceProviderIFC.h"

#include "wbem/CIMException.h"

namespace wbem
{
// Defined here rather than in the header. The three methods below hold no state and share one
// pattern: they read nothing but the class name from their arguments and then throw.
CppReadOnlyInstanceProviderIFC::~CppReadOnlyInstanceProviderIFC() = default;

// Has no return statement because the throw is the only way out, so a caller never receives an
// object path from here.
CIMObjectPath CppReadOnlyInstanceProviderIFC::createInstance(const ProviderEnvironmentIFCRef&,
                                                             const String&,
                                                             const CIMInstance& cimInstance)
{
    WBEM_THROWCIMMSG(
        CIMException::NOT_SUPPORTED,
        String("createInstance is not supported for class ") + cimInstance.getClassName());
}

// The class name in the message comes from the modified instance; the previous instance, flag,
// property list and class stay unnamed because nothing reads them.
void CppReadOnlyInstanceProviderIFC::modifyInstance(const ProviderEnvironmentIFCRef&, const String&,
                                                    const CIMInstance& modifiedInstance,
                                                    const CIMInstance&,
                                                    WBEMFlags::EIncludeQualifiersFlag,
                                                    const StringArray*, const CIMClass&)
{
    WBEM_THROWCIMMSG(
        CIMException::NOT_SUPPORTED,
        String("modifyInstance is not supported for class ") + modifiedInstance.getClassName());
}

// A delete carries no instance, so the class name is taken from the object path.
void CppReadOnlyInstanceProviderIFC::deleteInstance(const ProviderEnvironmentIFCRef&, const String&,
                                                    const CIMObjectPath& cop)
{
    WBEM_THROWCIMMSG(CIMException::NOT_SUPPORTED,
                     String("deleteInstance is not supported for class ") + cop.getClassName());
}

}  // namespace wbem
