// Inventory.h - the shape every package inventory of the installed-programs
// provider shares: a read-only instance provider of Orvane_AddRemovePrograms
// whose one operation, doSimpleEnumInstances, builds one instance per package
// (or script line) from the class given and hands each to the result handler
// as soon as it is built.
//
// Each inventory probes for its tool once, in its constructor; an enumeration
// changes no state, so several may run at once. The provider calls the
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
};
}  // namespace OrvaneKovo
