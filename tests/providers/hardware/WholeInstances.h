// WholeInstances: the check of the whole-instance tables of the hardware
// providers' tests. A row names one instance (its class, a property and that
// property's value) and the MOF the providers must give for it, "HOST"
// standing for this computer's name.
#pragma once

#include <vector>

#include "cimom/CIMOMEngine.h"
#include "wbem/CIMInstance.h"

namespace hardware_providers_test
{
struct WholeInstance
{
    const char* cls;
    const char* key;
    const char* value;
    const char* why;
    const char* mof;
};

// onlyInstance: the instance of cls (in "root/cimv2") whose property key has
// value; a test failure and an empty instance when there is none.
wbem::CIMInstance onlyInstance(const wbem::CIMOMEngineRef& engine, const char* cls, const char* key,
                               const char* value);

// expectWholeInstances: each row's instance, written as MOF, is the row's
// text (a failure per row that differs, traced with the row's reason).
void expectWholeInstances(const wbem::CIMOMEngineRef& engine,
                          const std::vector<WholeInstance>& rows);
}  // namespace hardware_providers_test
