// CppIndicationProviderIFC.cpp - defaults: accept every filter, no polling.
#include "wbem/CppIndicationProviderIFC.h"

namespace wbem
{
CppIndicationProviderIFC::~CppIndicationProviderIFC() = default;

void CppIndicationProviderIFC::getIndicationProviderInfoWithEnv(const ProviderEnvironmentIFCRef&,
                                                                IndicationProviderInfo& info)
{
    getIndicationProviderInfo(info);
}

void CppIndicationProviderIFC::getIndicationProviderInfo(IndicationProviderInfo&) {}

void CppIndicationProviderIFC::activateFilter(const ProviderEnvironmentIFCRef&,
                                              const WQLSelectStatement&, const String&,
                                              const String&, const StringArray&, bool)
{
}

void CppIndicationProviderIFC::authorizeFilter(const ProviderEnvironmentIFCRef&,
                                               const WQLSelectStatement&, const String&,
                                               const String&, const StringArray&, const String&)
{
}

void CppIndicationProviderIFC::deActivateFilter(const ProviderEnvironmentIFCRef&,
                                                const WQLSelectStatement&, const String&,
                                                const String&, const StringArray&, bool)
{
}

Int32 CppIndicationProviderIFC::mustPoll(const ProviderEnvironmentIFCRef&,
                                         const WQLSelectStatement&, const String&, const String&,
                                         const StringArray&)
{
    return 0;
}

CppIndicationProviderIFC* CppIndicationProviderIFC::getIndicationProvider() { return this; }

}  // namespace wbem
