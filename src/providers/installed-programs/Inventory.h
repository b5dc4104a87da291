// Inventory.h - the shape every package inventory of the installed-programs
// provider shares: a read-only instance provider of Orvane_AddRemovePrograms
// whose one operation, doSimpleEnumInstances, builds one instance per package
// (or script line) from the class given and hands each to the result handler
// as soon as it is built.
//
// Each inventory probes for its tool once, in its constructor; an enumeration
// changes no state, so several may run at once.
//
// enumerate: the enumeration of a caller that names the properties it reads
// (properties; null: every one). An inventory may then build its instances
// of the keys and those properties alone, each as the whole instance has it
// (the object manager shapes the instances to the list anyway); the default
// builds them whole (doSimpleEnumInstances with E_ALL_PROPERTIES). The provider calls the
// inventories directly; none is registered with the object manager.
//
// Errors: a missing or failing tool gives no instances (logged); a record that
// does not fit is logged and skipped, and the others are still served. What
// the result handler throws passes out unchanged.
// Thread-safety: as each inventory says.
#pragma once

#include "wbem/CppReadOnlyInstanceProviderIFC.h"
#include "wbem/CppSimpleInstanceProviderIFC.h"

namespace OrvaneKovo
{
class Inventory : public wbem::CppSimpleInstanceProviderIFC,
                  public wbem::CppReadOnlyInstanceProviderIFC
{
public:
    ~Inventory() override;

    virtual void enumerate(const wbem::ProviderEnvironmentIFCRef& env, const base::String& ns,
                           const wbem::CIMClass& cimClass,
                           wbem::CIMInstanceResultHandlerIFC& result,
                           const base::StringArray* properties);
};
}  // namespace OrvaneKovo
