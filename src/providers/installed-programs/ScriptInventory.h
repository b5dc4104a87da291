// ScriptInventory.h - entries that an administrator adds to the inventory
// without a package system: every program in the custom inventory folder
// ("/var/opt/brindle/wexcm/sinv_scripts") runs at each enumeration, and each
// line it prints, cut at the configured delimiter into the configured
// property names, becomes one instance.
//
// Configuration, read at each enumeration: "wexcm.custom_inventory.timeout"
// (seconds per script; missing or no number: 60; kept within 1 to 3600),
// "wexcm.software_script_delim" (default "|"), "wexcm.software_script_fields"
// (default "DisplayName,InstallDate,ProdID,Publisher,Version"; must name
// "ProdID").
//
// The folder and every script must be owned by root (or by the user this
// process runs as) and writable by nobody else; symbolic links are refused.
// Each script runs unprivileged as the argument vector [path], without a
// shell. A script that fails or runs past its time limit gives no instances
// (logged with the runner's status); the next script still runs.
//
// Every instance carries all five keys: what the field list does not set is
// filled in (Name from DisplayName, else ""; Version ""; SoftwareElementState
// 1; SoftwareElementID "1"; TargetOperatingSystem 36).
// Logging: "wex.hardware.AddRemovePrograms.ScriptInventory", "ScriptInventory: ".
// Thread-safety: everything the object holds is set when it is built; an
// enumeration changes nothing in it, so calls may overlap.
#pragma once

#include "Inventory.h"

namespace OrvaneKovo
{
class ScriptInventory : public Inventory
{
public:
    // The folder of the scripts (a system path, placed through the path seam).
    static constexpr const char* SCRIPT_DIRECTORY = "/var/opt/brindle/wexcm/sinv_scripts";

    ScriptInventory();
    ~ScriptInventory() override;

    // tokenizeLine: the pieces of text between occurrences of delimiter
    // (each trimmed, empty ones kept) appended to tokens; the search goes on
    // after the end of each match.
    static void tokenizeLine(base::StringArray& tokens, const base::String& text,
                             const base::String& delimiter);

    void doSimpleEnumInstances(const wbem::ProviderEnvironmentIFCRef& env, const base::String& ns,
                               const wbem::CIMClass& cimClass,
                               wbem::CIMInstanceResultHandlerIFC& result,
                               EPropertiesFlag propertiesFlag) override;
};
}  // namespace OrvaneKovo
