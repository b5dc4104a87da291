// CppIndicationExportProviderIFC.cpp - defaults of the export provider interface.
#include "wbem/CppIndicationExportProviderIFC.h"

namespace wbem
{
CppIndicationExportProviderIFC::~CppIndicationExportProviderIFC() = default;

void CppIndicationExportProviderIFC::doShutdown() {}
void CppIndicationExportProviderIFC::doCooperativeCancel() {}
void CppIndicationExportProviderIFC::doDefinitiveCancel() {}

CppIndicationExportProviderIFC* CppIndicationExportProviderIFC::getIndicationExportProvider()
{
    return this;
}

}  // namespace wbem
