// DPKGInventory.h - the packages of the Debian package database, one instance
// each, from one "dpkg-query -W" run with a show format of twelve fields.
//
// Fields and records of the query are separated by control bytes that no
// package field holds, so the alternatives ("a | b") of Recommends, Suggests
// and Replaces and a "|" in a description stay in their fields; a record of
// another field count is logged and skipped. Only installed packages are
// reported: status "installed", or waiting for triggers only; one removed with
// its configuration kept, or half installed, is not. Without dpkg-query there
// are none. A run of dpkg-query that fails throws CIM_ERR_FAILED.
//
// The output of a run is kept with the stamp of the database it was read
// from (dpkgDatabaseStamp: the status file's identity, size and times, no
// journal waiting; KeptToolOutput.h): while the stamp is the same, an
// enumeration reads the kept output instead of running the tool again;
// without a stamp the tool always runs. A failed run is not kept.
// Logging: "wex.hardware.AddRemovePrograms.DPKGInventory", "DPKG Inventory: ".
// Thread-safety: everything the object holds is set when it is built; an
// enumeration changes nothing in it, so calls may overlap.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "Inventory.h"
#include "base/Logger.h"
#include "base/Map.h"

namespace OrvaneKovo
{
class DPKGInventory : public Inventory
{
public:
    DPKGInventory();
    ~DPKGInventory() override;

    // The fields wanted, in the order the enumeration reads them.
    static base::StringArray desiredTags();

    bool found() const { return m_found; }
    const base::String& toolPath() const { return m_path; }

    // formatQuery: "${field}" and separator for every field; positions gets
    // each field's place. Empty when dpkg-query was not found.
    base::String formatQuery(const base::StringArray& tags, const base::String& separator,
                             base::Map<base::String, int>& positions) const;

    void doSimpleEnumInstances(const wbem::ProviderEnvironmentIFCRef& env, const base::String& ns,
                               const wbem::CIMClass& cimClass,
                               wbem::CIMInstanceResultHandlerIFC& result,
                               EPropertiesFlag propertiesFlag) override;
    // Builds only the keys and the properties listed (properties not null).
    void enumerate(const wbem::ProviderEnvironmentIFCRef& env, const base::String& ns,
                   const wbem::CIMClass& cimClass, wbem::CIMInstanceResultHandlerIFC& result,
                   const base::StringArray* properties) override;

private:
    // The records of one dpkg-query run (or of the kept output of one), as
    // views into output (which holds its text); throws CIM_ERR_FAILED for a
    // run that fails.
    void queryTool(const base::Logger& logger, std::shared_ptr<const base::String>& output,
                   std::vector<std::vector<std::string_view>>& records) const;

    bool m_found = false;
    base::String m_path;
};
}  // namespace OrvaneKovo
