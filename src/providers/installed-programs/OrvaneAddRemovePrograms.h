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
// Only installed packages are reported (a Debian package removed with its
// configuration kept is not). No two instances share an object path: a
// package whose name and version are its database's alone has
// SoftwareElementID "1", as always; packages of one name and version (one
// library for two architectures, several kernels of one version) carry what
// tells them apart there instead (see InventoryCommon's elementIDs).
//
// Errors: a missing tool (or no RPM database) is no error: that source gives
// no instances. A source that fails (its tool's run fails, an exception of
// its own) is logged at error level and the next source still runs; the
// enumeration then ends with CIM_ERR_FAILED naming what failed, so that a
// caller never takes an incomplete list for the whole. What the result
// handler throws ends the enumeration unchanged.
// Thread-safety: after construction nothing changes; calls may overlap.
// Logging: "wex.hardware.AddRemovePrograms", "AddRemovePrograms: ".
#pragma once

#include <functional>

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
    // An enumeration that names its properties: the inventories may build
    // only the keys and those (see Inventory.h).
    void enumInstances(const wbem::ProviderEnvironmentIFCRef& env, const base::String& ns,
                       const base::String& className, wbem::CIMInstanceResultHandlerIFC& result,
                       wbem::WBEMFlags::ELocalOnlyFlag localOnly, wbem::WBEMFlags::EDeepFlag deep,
                       wbem::WBEMFlags::EIncludeQualifiersFlag includeQualifiers,
                       wbem::WBEMFlags::EIncludeClassOriginFlag includeClassOrigin,
                       const base::StringArray* propertyList, const wbem::CIMClass& requestedClass,
                       const wbem::CIMClass& cimClass) override;

private:
    // Every source asked in turn; ask runs one of them.
    void collect(const wbem::CIMClass& cimClass, wbem::CIMInstanceResultHandlerIFC& result,
                 const std::function<void(Inventory&, wbem::CIMInstanceResultHandlerIFC&)>& ask);

    RPMInventory m_rpm;
    LPPInventory m_lpp;
    SunPackageInventory m_sun;
    BundleInventory m_bundle;
    SDUXInventory m_sdux;
    DPKGInventory m_dpkg;
    ScriptInventory m_scripts;
};
}  // namespace OrvaneKovo
