// RPMInventory.h - the packages of the RPM database, one instance each, from
// one "rpm -qa --queryformat" run with the tags this rpm knows.
//
//   OrvaneKovo::RPMInventory rpm;   // probes for rpm and its tag list once
//   rpm.doSimpleEnumInstances(env, ns, cls, handler, E_ALL_PROPERTIES);
//
// Fields and records of the query are separated by control bytes that no
// package field holds, so a summary with "|" stays in its field; a record of
// another field count is logged and skipped.
// Logging: "wex.hardware.AddRemovePrograms.RPMInventory", "RPM Inventory: ".
#pragma once

#include "Inventory.h"
#include "base/Map.h"

namespace OrvaneKovo
{
class RPMInventory : public Inventory
{
public:
    RPMInventory();
    ~RPMInventory() override;

    // The tags wanted, in the field order the enumeration reads.
    static base::StringArray desiredTags();

    bool found() const { return m_found; }
    const base::String& toolPath() const { return m_path; }

    // formatQuery: the query format of the tags this rpm knows, each followed
    // by separator; positions gets each tag's field (-1: not queried).
    base::String formatQuery(const base::StringArray& tags, const base::String& separator,
                             base::Map<base::String, int>& positions) const;

    void doSimpleEnumInstances(const wbem::ProviderEnvironmentIFCRef& env, const base::String& ns,
                               const wbem::CIMClass& cimClass,
                               wbem::CIMInstanceResultHandlerIFC& result,
                               EPropertiesFlag propertiesFlag) override;

private:
    bool fillAvailabilityMap();

    bool m_found = false;
    base::String m_path;
    base::Map<base::String, bool> m_tags;
};
}  // namespace OrvaneKovo
