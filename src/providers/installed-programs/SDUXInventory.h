// SDUXInventory.h - the products installed on HP-UX, one instance per product
// line of "swlist -l product -a revision -a install_date -a vendor_tag".
//
// Every instance carries the five keys (Version "" when the line has no
// revision; TargetOperatingSystem 8, HP-UX). The provider holds this
// inventory but does not query it on Linux.
// Logging: "wex.hardware.AddRemovePrograms.SDUXInventory", "SDUX Inventory: ".
// Thread-safety: everything the object holds is set when it is built; an
// enumeration changes nothing in it, so calls may overlap.
#pragma once

#include "Inventory.h"

namespace OrvaneKovo
{
class SDUXInventory : public Inventory
{
public:
    SDUXInventory();
    ~SDUXInventory() override;

    void doSimpleEnumInstances(const wbem::ProviderEnvironmentIFCRef& env, const base::String& ns,
                               const wbem::CIMClass& cimClass,
                               wbem::CIMInstanceResultHandlerIFC& result,
                               EPropertiesFlag propertiesFlag) override;

private:
    bool m_found = false;
};
}  // namespace OrvaneKovo
