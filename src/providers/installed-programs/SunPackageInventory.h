// SunPackageInventory.h - what is installed on Solaris: one instance per
// package record of "pkginfo -l", then one per patch line of "patchadd -p".
//
// Each record gets an instance of its own; a record without PKGINST and a
// patch line of fewer than two words are logged and skipped. The provider
// holds this inventory but does not query it on Linux.
// Logging: "wex.hardware.AddRemovePrograms.SunPackageInventory",
// "SunPackageInventory: ".
// Thread-safety: everything the object holds is set when it is built; an
// enumeration changes nothing in it, so calls may overlap.
#pragma once

#include "Inventory.h"
#include "base/Map.h"

namespace OrvaneKovo
{
class SunPackageInventory : public Inventory
{
public:
    SunPackageInventory();
    ~SunPackageInventory() override;

    // tokenizeOutput: the records of the output, each ended by "\n\n"; text
    // after the last "\n\n" is no record.
    static base::StringArray tokenizeOutput(const base::String& output);
    // populatePackageMap: the "KEY: value" pairs of one record's lines (the
    // first value of a key wins; FILES takes the first word of the record's
    // last line and ends the record).
    static void populatePackageMap(const base::StringArray& lines,
                                   base::Map<base::String, base::String>& packageMap);
    // getPatchValues: the comma-separated list after key on a patch line, up
    // to nextKey (empty: to the end).
    static base::StringArray getPatchValues(const base::String& line, const base::String& key,
                                            const base::String& nextKey);

    void doSimpleEnumInstances(const wbem::ProviderEnvironmentIFCRef& env, const base::String& ns,
                               const wbem::CIMClass& cimClass,
                               wbem::CIMInstanceResultHandlerIFC& result,
                               EPropertiesFlag propertiesFlag) override;

private:
    // compileInstance: the package properties; false (nothing set) without PKGINST.
    static bool compileInstance(const base::Map<base::String, base::String>& packageMap,
                                wbem::CIMInstance& instance, EPropertiesFlag propertiesFlag);

    bool m_pkginfoFound = false;
    base::String m_pkginfoPath = "/bin/pkginfo";
    bool m_patchaddFound = false;
    base::String m_patchaddPath = "/usr/sbin/patchadd";
};
}  // namespace OrvaneKovo
