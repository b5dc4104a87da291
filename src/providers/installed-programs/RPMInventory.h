// RPMInventory.h - the packages of the RPM database, one instance each, from
// one "rpm -qa --queryformat" run with the tags this rpm knows.
//
//   OrvaneKovo::RPMInventory rpm;   // finds the rpm program (runs nothing)
//   rpm.doSimpleEnumInstances(env, ns, cls, handler, E_ALL_PROPERTIES);
//
// rpm is run only where the machine has an RPM database (RPM_DATABASES): a
// machine of another package system that merely has the rpm program (Debian)
// runs nothing and gets no RPM packages. The tag list ("rpm --querytags") is
// read once, at the first enumeration that finds a database; every
// enumeration after that runs rpm once. An rpm that lacks NAME, VERSION or
// OS among its tags counts as not installed.
//
// Fields and records of the query are separated by control bytes that no
// package field holds, so a summary with "|" stays in its field; a record of
// another field count is logged and skipped. A run of rpm -qa that fails
// throws CIM_ERR_FAILED.
// Logging: "wex.hardware.AddRemovePrograms.RPMInventory", "RPM Inventory: ".
// Thread-safety: enumerations may overlap: the tag list is read once under
// std::call_once and only read after.
#pragma once

#include <mutex>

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
    // usable: the tags read (once, the first caller runs rpm) and the three
    // needed ones among them.
    bool usable();
    // hasDatabase: an RPM database exists below the machine root
    // (rpmDatabaseExists).
    static bool hasDatabase();

    base::String m_path;  // empty: no rpm at any candidate path
    std::once_flag m_tagsOnce;
    // Written once under m_tagsOnce, read only after it.
    bool m_found = false;
    base::Map<base::String, bool> m_tags;
};
}  // namespace OrvaneKovo
