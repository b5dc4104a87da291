// CppMethodProviderIFC.cpp - defaults of the method provider interface.
#include "wbem/CppMethodProviderIFC.h"

namespace wbem
{
CppMethodProviderIFC::~CppMethodProviderIFC() = default;

void CppMethodProviderIFC::getMethodProviderInfoWithEnv(const ProviderEnvironmentIFCRef&,
                                                        MethodProviderInfo& info)
{
    getMethodProviderInfo(info);
}

void CppMethodProviderIFC::getMethodProviderInfo(MethodProviderInfo&) {}

CppMethodProviderIFC::ELockType CppMethodProviderIFC::getLockTypeForMethod(
    const ProviderEnvironmentIFCRef&, const String&, const CIMObjectPath&, const String&,
    const CIMParamValueArray&)
{
    return E_NO_LOCK;
}

CppMethodProviderIFC* CppMethodProviderIFC::getMethodProvider() { return this; }

}  // namespace wbem
