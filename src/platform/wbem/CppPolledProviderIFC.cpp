// CppPolledProviderIFC.cpp - defaults of the polled provider interface.
#include "wbem/CppPolledProviderIFC.h"

namespace wbem
{
CppPolledProviderIFC::~CppPolledProviderIFC() = default;

void CppPolledProviderIFC::doShutdown() {}
void CppPolledProviderIFC::doCooperativeCancel() {}
void CppPolledProviderIFC::doDefinitiveCancel() {}

CppPolledProviderIFC* CppPolledProviderIFC::getPolledProvider() { return this; }

}  // namespace wbem
