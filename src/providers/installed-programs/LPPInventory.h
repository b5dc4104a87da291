// LPPInventory.h - the installed filesets of AIX, one instance each, from the
// colon-separated listings of lslpp: "lslpp -Lcq" (name, level, description)
// and "lslpp -hcq" (the installation history, for each fileset's date). A
// history line belongs to the fileset whose whole name is its second field.
//
// A fileset without history is reported to a key-only request (with ProdID)
// and left out of a full one. The provider holds this inventory but does not
// query it on Linux.
// Logging: "wex.hardware.AddRemovePrograms.LPPInventory", "LPP Inventory: ".
// Thread-safety: everything the object holds is set when it is built; an
// enumeration changes nothing in it, so calls may overlap.
#pragma once

#include "Inventory.h"

namespace OrvaneKovo
{
class LPPInventory : public Inventory
{
public:
    LPPInventory();
    ~LPPInventory() override;

    bool found() const { return m_found; }
    const base::String& toolPath() const { return m_path; }

    void doSimpleEnumInstances(const wbem::ProviderEnvironmentIFCRef& env, const base::String& ns,
                               const wbem::CIMClass& cimClass,
                               wbem::CIMInstanceResultHandlerIFC& result,
                               EPropertiesFlag propertiesFlag) override;

private:
    bool m_found = false;
    base::String m_path;
};
}  // namespace OrvaneKovo
