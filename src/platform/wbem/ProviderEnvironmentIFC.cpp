// ProviderEnvironmentIFC.cpp - the interface's out-of-line destructor.
#include "wbem/ProviderEnvironmentIFC.h"

namespace wbem
{
ProviderEnvironmentIFC::~ProviderEnvironmentIFC() = default;
}  // namespace wbem
