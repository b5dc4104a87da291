/*
 * Gives inventories without an enumerate of their own a fallback that ignores the property list
 * and builds every instance whole.
 */
#include "Inventory.h"

namespace OrvaneKovo
{
Inventory::~Inventory() = default;

void Inventory::enumerate(const wbem::ProviderEnvironmentIFCRef& env, const base::String& ns,
                          const wbem::CIMClass& cimClass, wbem::CIMInstanceResultHandlerIFC& result,
                          const base::StringArray*)
{
    doSimpleEnumInstances(env, ns, cimClass, result, E_ALL_PROPERTIES);
}
}  // namespace OrvaneKovo
