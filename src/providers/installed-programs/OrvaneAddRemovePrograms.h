// OrvaneAddRemovePrograms.h - the instance provider of Orvane_AddRemovePrograms
// ("kovo/provider"): the machine's installed software as the software
// inventory reports it, one instance per package and per line of a custom
// inventory script.
//
// The provider holds the seven inventories (each probes for its tool once,
// when the provider is made) and an enumeration asks the RPM database, then
// the DPKG database, then the custom scripts; the AIX, Solaris, Mac OS and
// HP-UX inventories are held and never asked on Linux. Names, instances and
// getInstance all come from the same enumeration (see
// CppSimpleInstanceProviderIFC).
//
// Errors: a source that fails (its tool missing or failing, an exception of
// its own) is logged and gives no further instances; the next source still
// runs. What the result handler throws ends the enumeration unchanged.
// Thread-safety: after construction nothing changes; calls may overlap.
// Logging: "wex.hardware.AddRemovePrograms", "AddRemovePrograms: ".
#pragma once

#include "BundleInventory.h"
#include "DPKGInventory.h"
#include "LPPInventory.h"
#include "RPMInventory.h"
#include "SDUXInventory.h"
#include "ScriptInventory.h"
#include "SunPackageInventory.h"

namespace OrvaneKovo
{
class OrvaneAddRemovePrograms : public wbem::CppSimpleInstanceProviderIFC,
                                public wbem::CppReadOnlyInstanceProviderIFC
{
public:
    static constexpr const char* CLASS_NAME = "Orvane_AddRemovePrograms";

    OrvaneAddRemovePrograms();
    ~OrvaneAddRemovePrograms() override;

    void getInstanceProviderInfo(wbem::InstanceProviderInfo& info) override;
    void doSimpleEnumInstances(const wbem::ProviderEnvironmentIFCRef& env, const base::String& ns,
                               const wbem::CIMClass& cimClass,
                               wbem::CIMInstanceResultHandlerIFC& result,
                               EPropertiesFlag propertiesFlag) override;

private:
    RPMInventory m_rpm;
    LPPInventory m_lpp;
    SunPackageInventory m_sun;
    BundleInventory m_bundle;
    SDUXInventory m_sdux;
    DPKGInventory m_dpkg;
    ScriptInventory m_scripts;
};
}  // namespace OrvaneKovo
