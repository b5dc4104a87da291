// InventoryCommon.h - what the package inventories of the installed-programs
// provider share: the tool probe, the tool run, the key properties, the
// logger of each inventory and the checked split of a query record.
//
// Tool paths are the machine's: every probe and run goes through the path
// seam (base::fixedPath), so a test places fixture tools under the machine
// root. Runs are unprivileged, with the minimal environment, no shell.
// Errors: nothing here throws but std::bad_alloc. Thread-safety: pure.
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "base/Array.h"
#include "base/Logger.h"
#include "base/Map.h"
#include "base/Process.h"
#include "base/String.h"
#include "base/Types.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMInstance.h"

namespace OrvaneKovo
{
namespace installed
{
// The operating system codes of TargetOperatingSystem (the software element
// class of the DMTF CIM schema).
inline constexpr base::UInt16 OS_MACOS = 2;
inline constexpr base::UInt16 OS_HPUX = 8;
inline constexpr base::UInt16 OS_AIX = 9;
inline constexpr base::UInt16 OS_SOLARIS = 30;
inline constexpr base::UInt16 OS_LINUX = 36;

// The component of the provider; each inventory adds "." and its class name.
inline constexpr const char* COMPONENT = "wex.hardware.AddRemovePrograms";

// logger: the logger of an inventory ("" for the provider itself).
base::Logger logger(const char* inventoryClass);

// locateTool: the first candidate (a machine path) that exists below the
// machine root; empty when none does.
base::String locateTool(const char* const* candidates);
// toolExists: the machine path exists below the machine root.
bool toolExists(const base::String& machinePath);

// runToolExitZero: the argument vector run unprivileged with the minimal environment;
// the output cut into records at the separator. True only for a clean exit 0
// (the output is filled in every case); status and errorOutput may be null.
bool runToolExitZero(const base::StringArray& argv, base::StringArray& records,
                     const base::String& label, const char* separator, int timeoutSeconds,
                     base::Process::Status* status = nullptr, base::String* errorOutput = nullptr);

// The SoftwareElementID of a package whose name and version no other package
// of its database shares: the id every such package has always had.
inline constexpr const char* SINGLE_ELEMENT_ID = "1";

// runFailure: why a tool run failed, for the error of an enumeration: the
// status and the first line of its error output ("exit status 1: <line>").
base::String runFailure(const base::Process::Status& status, const base::String& errorOutput);

// setKeys: the five key properties.
void setKeys(wbem::CIMInstance& instance, const base::String& name, const base::String& version,
             base::UInt16 targetOperatingSystem, const base::String& elementID = SINGLE_ELEMENT_ID);

// elementIDs: the SoftwareElementID of each package of one database, given
// as name, version and what tells packages of one name and version apart
// (dpkg: the architecture; rpm: release and architecture). A package whose
// name and version no other package of the list shares keeps
// SINGLE_ELEMENT_ID, so its object path stays what it always was; the others
// (one library for two architectures, several kernels of one version) get
// their distinguishing text, so that no two share a path.
base::StringArray elementIDs(const base::StringArray& names, const base::StringArray& versions,
                             const base::StringArray& qualifiers);
// setNull: an explicit null for each property named.
void setNull(wbem::CIMInstance& instance, std::initializer_list<const char*> names);

// InstanceShape: the instances of one enumeration. Without a property list
// (null) they are the class's whole; with one, the class's keys and the
// properties the list names (in any case), each as the class declares it, in
// its order; holds(name) says whether a property is set on them, so that the
// instance is the whole one less what the list leaves out.
class InstanceShape
{
public:
    InstanceShape(const wbem::CIMClass& cimClass, const base::StringArray* properties);
    const wbem::CIMInstance& newInstance() const { return m_prototype; }
    bool holds(const char* name) const;
    // slotOf: the place of the property among newInstance()'s properties,
    // or -1 when it has none of that name.
    long slotOf(const char* name) const;

private:
    wbem::CIMInstance m_prototype;
    const base::StringArray* m_properties;
};

// InstanceFiller: the instances of one shape built one after another, each
// property set in its place (InstanceShape::slotOf) rather than looked up by
// name; what set stores is what CIMInstance::setProperty would (a property
// without a place is added under its name).
//   fill.start(); fill.set(slot, "Name", value); ...; instance = fill.finish();
class InstanceFiller
{
public:
    explicit InstanceFiller(const InstanceShape& shape);
    void start();
    void set(long slot, const char* name, const wbem::CIMValue& value);
    // setKeys: the five key properties, as installed::setKeys sets them.
    void setKeys(const base::String& name, const base::String& version,
                 base::UInt16 targetOperatingSystem, const base::String& elementID);
    wbem::CIMInstance finish();

private:
    const InstanceShape& m_shape;
    wbem::CIMPropertyArray m_properties;
    wbem::CIMPropertyArray m_added;
    long m_keys[5];
};

// splitRecord: the record cut at every byte of separator (a field separator
// follows every field, the last included) into exactly fieldCount fields.
// False for an empty record and for one of another field count.
bool splitRecord(const base::String& record, const char* separator, std::size_t fieldCount,
                 base::StringArray& fields);
// The same fields as views into the record, for a caller that copies only
// some of them.
bool splitRecord(std::string_view record, const char* separator, std::size_t fieldCount,
                 std::vector<std::string_view>& fields);

// badRecordMessage: "    Skipping package \"<first field>\": <n> fields instead of
// <expected>", for a record that splitRecord refused.
base::String badRecordMessage(const base::String& record, const char* separator,
                              std::size_t expected);

// sizeValue: a decimal count of units times unitBytes, saturated at the
// largest uint32; 0 for a text that is no number.
base::UInt32 sizeValue(const base::String& text, base::UInt64 unitBytes);
}  // namespace installed
}  // namespace OrvaneKovo
