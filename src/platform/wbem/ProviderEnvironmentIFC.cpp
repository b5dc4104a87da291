// ProviderEnvironmentIFC.cpp - the interface's out-of-line members.
#include "wbem/ProviderEnvironmentIFC.h"

namespace wbem
{
ProviderEnvironmentIFC::~ProviderEnvironmentIFC() = default;
CallerIdentity ProviderEnvironmentIFC::getCaller() const { return CallerIdentity::current(); }
}  // namespace wbem
