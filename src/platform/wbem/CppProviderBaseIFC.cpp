// CppProviderBaseIFC.cpp - the default lifecycle and accessors.
#include "wbem/CppProviderBaseIFC.h"

namespace wbem
{
CppProviderBaseIFC::~CppProviderBaseIFC() = default;

void CppProviderBaseIFC::initialize(const ProviderEnvironmentIFCRef&) {}
void CppProviderBaseIFC::shuttingDown(const ProviderEnvironmentIFCRef&) {}
bool CppProviderBaseIFC::canUnload() { return false; }

CppInstanceProviderIFC* CppProviderBaseIFC::getInstanceProvider() { return nullptr; }
CppSecondaryInstanceProviderIFC* CppProviderBaseIFC::getSecondaryInstanceProvider()
{
    return nullptr;
}
CppMethodProviderIFC* CppProviderBaseIFC::getMethodProvider() { return nullptr; }
CppAssociatorProviderIFC* CppProviderBaseIFC::getAssociatorProvider() { return nullptr; }
CppIndicationExportProviderIFC* CppProviderBaseIFC::getIndicationExportProvider()
{
    return nullptr;
}
CppPolledProviderIFC* CppProviderBaseIFC::getPolledProvider() { return nullptr; }
CppIndicationProviderIFC* CppProviderBaseIFC::getIndicationProvider() { return nullptr; }
CppQueryProviderIFC* CppProviderBaseIFC::getQueryProvider() { return nullptr; }

}  // namespace wbem
