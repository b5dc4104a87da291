// CppInstanceProviderIFC.cpp - defaults of the instance provider interface.
#include "wbem/CppInstanceProviderIFC.h"

namespace wbem
{
CppInstanceProviderIFC::~CppInstanceProviderIFC() = default;

void CppInstanceProviderIFC::getInstanceProviderInfoWithEnv(const ProviderEnvironmentIFCRef&,
                                                            InstanceProviderInfo& info)
{
    getInstanceProviderInfo(info);
}

void CppInstanceProviderIFC::getInstanceProviderInfo(InstanceProviderInfo&) {}

CppInstanceProviderIFC* CppInstanceProviderIFC::getInstanceProvider() { return this; }

}  // namespace wbem
