/*
 * Holds the steps that package inventories share: finding and running a query tool, cutting its
 * output into fields and building CIM instances. A run yields records, splitRecord accepts one
 * only with the exact field count, and badRecordMessage words the refusal. For many instances of
 * one class, InstanceShape settles once which properties they carry and in what order, and
 * InstanceFiller then writes them by position in rounds of start, set and finish. The filler
 * refers to its shape and the shape to the caller's property list, so both have to outlive their
 * users.
 */
#include "detail/InventoryCommon.h"

#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/AsciiText.h"
#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/Secure.h"
#include "text/CIMPropertyHelpers.h"
#include "text/TextConversions.h"
#include "tovikcommon/Execute.h"
#include "wbem/CIMValue.h"

namespace OrvaneKovo
{
namespace installed
{
base::Logger logger(const char* inventoryClass)
{
    base::String component(COMPONENT);
    // Null and "" both give the provider's own component, without a trailing dot.
    if (inventoryClass != nullptr && *inventoryClass != '\0')
    {
        component += ".";
        component += inventoryClass;
    }
    return base::Logger(component);
}

bool toolExists(const base::String& machinePath)
{
    return base::FileSystem::exists(base::fixedPath(machinePath));
}

base::String locateTool(const char* const* candidates)
{
    for (; candidates != nullptr && *candidates != nullptr; ++candidates)
    {
        if (toolExists(*candidates))
        {
            // Returns the machine path as listed, not the one fixedPath made of it, because a run
            // goes through the path seam itself.
            return base::String(*candidates);
        }
    }
    return base::String();
}

bool runToolExitZero(const base::StringArray& argv, base::StringArray& records,
                     const base::String& label, const char* separator, int timeoutSeconds,
                     base::Process::Status* status, base::String* errorOutput)
{
    // The error text is captured only when the caller wants it; both branches otherwise pass the
    // same arguments.
    if (errorOutput != nullptr)
    {
        return TOVIKNS2::executeUnprivilegedA(argv, records, *errorOutput, label, separator, "",
                                              status, timeoutSeconds,
                                              base::Secure::minimalEnvironment());
    }
    return TOVIKNS2::executeUnprivilegedA(argv, records, label, separator, "", status,
                                          timeoutSeconds, base::Secure::minimalEnvironment());
}

base::String runFailure(const base::Process::Status& status, const base::String& errorOutput)
{
    // The cut comes before the trim, so only the very first line counts: error output that begins
    // with a newline yields the status alone.
    base::String first = errorOutput;
    const std::size_t end = first.indexOf('\n');
    if (end != base::String::npos)
    {
        first = first.substring(0, end);
    }
    first.trim();
    return first.empty() ? status.toString() : status.toString() + ": " + first;
}

void setKeys(wbem::CIMInstance& instance, const base::String& name, const base::String& version,
             base::UInt16 targetOperatingSystem, const base::String& elementID)
{
    TOVIKNS2::setProperty(instance, "Name", name);
    TOVIKNS2::setProperty(instance, "Version", version);
    TOVIKNS2::setProperty(instance, "SoftwareElementState", base::UInt16(1));
    TOVIKNS2::setProperty(instance, "SoftwareElementID", elementID);
    TOVIKNS2::setProperty(instance, "TargetOperatingSystem", targetOperatingSystem);
}

// Works in two passes, because the first of several equal packages cannot be known as shared until
// the whole list is counted. Names "libc", "libc", "vim" with versions "2.31", "2.31", "9.0" and
// qualifiers "amd64", "i386", "amd64" give "amd64", "i386", "1". versions needs an entry for each
// name; a qualifier that is missing or empty falls back to "1".
base::StringArray elementIDs(const base::StringArray& names, const base::StringArray& versions,
                             const base::StringArray& qualifiers)
{
    // Name and version joined by a byte that neither holds.
    std::vector<std::string> keys;
    keys.reserve(names.size());
    std::unordered_map<std::string, std::size_t> shared;
    shared.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        std::string key(names[i].view());
        // Without a joining byte, name "a" with version "bc" and name "ab" with version "c" would
        // count as the same package.
        key += '\x1f';
        key += versions[i].view();
        ++shared[key];
        keys.push_back(std::move(key));
    }
    base::StringArray ids;
    ids.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        ids.push_back(shared[keys[i]] > 1 && i < qualifiers.size() && !qualifiers[i].empty()
                          ? qualifiers[i]
                          : base::String(SINGLE_ELEMENT_ID));
    }
    return ids;
}

void setNull(wbem::CIMInstance& instance, std::initializer_list<const char*> names)
{
    for (const char* name : names)
    {
        TOVIKNS2::setProperty(instance, name, wbem::CIMValue(wbem::CIMNULL));
    }
}

// Keeps the pointer to the property list, not a copy of it. holds can be called in the body
// because m_properties is set before the body runs.
InstanceShape::InstanceShape(const wbem::CIMClass& cimClass, const base::StringArray* properties)
    : m_prototype(cimClass.newInstance()), m_properties(properties)
{
    if (properties == nullptr)
    {
        return;
    }
    wbem::CIMPropertyArray kept;
    for (const wbem::CIMProperty& p : cimClass.getAllProperties())
    {
        // Keys stay even when the list does not name them, since they identify the instance.
        if (p.isKey() || holds(p.getName().toString().c_str()))
        {
            kept.push_back(p);
        }
    }
    m_prototype.setProperties(kept);
}

// Asks the list alone: a key that the list leaves out gives false here, although the constructor
// keeps it in the prototype.
bool InstanceShape::holds(const char* name) const
{
    if (m_properties == nullptr)
    {
        return true;
    }
    const std::string_view wanted(name);
    for (const base::String& listed : *m_properties)
    {
        if (base::equalsIgnoreCase(listed.view(), wanted))
        {
            return true;
        }
    }
    return false;
}

// The place stays valid for every instance of this shape, so a caller can look it up once and
// reuse it for each package.
long InstanceShape::slotOf(const char* name) const
{
    const std::string_view wanted(name);
    const wbem::CIMPropertyArray props = m_prototype.getProperties();
    for (std::size_t i = 0; i < props.size(); ++i)
    {
        if (base::equalsIgnoreCase(props[i].getName().toString().view(), wanted))
        {
            return static_cast<long>(i);
        }
    }
    return -1;
}

InstanceFiller::InstanceFiller(const InstanceShape& shape) : m_shape(shape)
{
    const char* const keys[] = {"Name", "Version", "SoftwareElementState", "SoftwareElementID",
                                "TargetOperatingSystem"};
    // Looked up once here, so that setKeys need not compare names for each instance. A key that
    // the class lacks gets -1 and is then added by name.
    for (std::size_t k = 0; k < 5; ++k)
    {
        m_keys[k] = shape.slotOf(keys[k]);
    }
}

// Has to come before the first set of each instance: it loads a fresh copy of the prototype's
// properties and drops what the previous instance had added.
void InstanceFiller::start()
{
    m_properties = m_shape.newInstance().getProperties();
    m_added = wbem::CIMPropertyArray();
}

void InstanceFiller::set(long slot, const char* name, const wbem::CIMValue& value)
{
    if (slot < 0)
    {
        // In the order they come, after the shape's own.
        for (wbem::CIMProperty& p : m_added)
        {
            // Setting the same name again, in any case, replaces the earlier value, so m_added
            // holds no duplicates.
            if (base::equalsIgnoreCase(p.getName().toString().view(), name))
            {
                p.setValue(value);
                if (value && p.getDataType().getType() != value.getType())
                    p.setDataType(value.getCIMDataType());
                return;
            }
        }
        m_added.push_back(wbem::CIMProperty(name, value));
        return;
    }
    wbem::CIMProperty& p = m_properties[static_cast<std::size_t>(slot)];
    p.setValue(value);
    // A null value leaves the declared data type as it is; a value of another type brings its own
    // type along.
    if (value && p.getDataType().getType() != value.getType())
    {
        p.setDataType(value.getCIMDataType());
    }
}

void InstanceFiller::setKeys(const base::String& name, const base::String& version,
                             base::UInt16 targetOperatingSystem, const base::String& elementID)
{
    set(m_keys[0], "Name", wbem::CIMValue(name));
    set(m_keys[1], "Version", wbem::CIMValue(version));
    set(m_keys[2], "SoftwareElementState", wbem::CIMValue(base::UInt16(1)));
    set(m_keys[3], "SoftwareElementID", wbem::CIMValue(elementID));
    set(m_keys[4], "TargetOperatingSystem", wbem::CIMValue(targetOperatingSystem));
}

wbem::CIMInstance InstanceFiller::finish()
{
    wbem::CIMInstance instance = m_shape.newInstance();
    // Added properties go behind the shape's own, so the slots stay unaffected.
    for (const wbem::CIMProperty& p : m_added)
    {
        m_properties.push_back(p);
    }
    instance.setProperties(m_properties);
    // Leaves no properties behind, so a set with a real slot is out of range until start runs
    // again.
    m_properties = wbem::CIMPropertyArray();
    return instance;
}

bool splitRecord(std::string_view record, const char* separator, std::size_t fieldCount,
                 std::vector<std::string_view>& fields)
{
    fields.clear();
    if (record.empty())
    {
        return false;
    }
    // Cut in place.
    std::string_view body = record;
    const std::string_view bytes = separator != nullptr ? separator : "";
    // Removes the separator after the last field, which would otherwise count as one more, empty
    // field. It must match as a whole here, while the loop below cuts at each of its bytes: with
    // "|" and a count of 3, "vim||amd64|" gives "vim", "" and "amd64".
    if (body.size() >= bytes.size() && body.substr(body.size() - bytes.size()) == bytes)
    {
        body.remove_suffix(bytes.size());
    }
    // The loop would report one empty field here, so a record that is nothing but the separator is
    // settled as having no fields.
    if (body.empty())
    {
        return fieldCount == 0;
    }
    fields.reserve(fieldCount);
    for (std::size_t start = 0;;)
    {
        const std::size_t end =
            bytes.size() == 1 ? body.find(bytes[0], start) : body.find_first_of(bytes, start);
        // Tested before the push, so a record with too many fields stops at the first surplus one.
        // Clearing means that a refusal never leaves partial fields with the caller.
        if (fields.size() == fieldCount)
        {
            fields.clear();
            return false;
        }
        fields.push_back(body.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
        {
            break;
        }
        // start may now equal the length of body; the search then finds nothing and the last field
        // is empty.
        start = end + 1;
    }
    if (fields.size() != fieldCount)
    {
        fields.clear();
        return false;
    }
    return true;
}

bool splitRecord(const base::String& record, const char* separator, std::size_t fieldCount,
                 base::StringArray& fields)
{
    fields.clear();
    std::vector<std::string_view> views;
    if (!splitRecord(record.view(), separator, fieldCount, views))
    {
        return false;
    }
    // Copies the views, so that these fields stay valid after the record is gone.
    fields.reserve(views.size());
    for (const std::string_view field : views)
    {
        fields.push_back(base::String(field));
    }
    return true;
}

base::String badRecordMessage(const base::String& record, const char* separator,
                              std::size_t expected)
{
    base::StringArray pieces = record.tokenize(separator, false, true);
    // Takes off the empty piece behind the closing separator, to count as splitRecord does:
    // "vim|9.0|" with 3 expected reports 2 fields.
    if (!pieces.empty() && record.endsWith(separator))
    {
        pieces.pop_back();
    }
    return base::Format("    Skipping package \"%1\": %2 fields instead of %3",
                        pieces.empty() ? base::String() : pieces[0], pieces.size(), expected)
        .toString();
}

base::UInt32 sizeValue(const base::String& text, base::UInt64 unitBytes)
{
    const auto count = TOVIKNS2::string_to_number_nothrow<unsigned long>(text, 0UL, 10);
    constexpr base::UInt64 MAX = std::numeric_limits<base::UInt32>::max();
    // Dividing the limit avoids an overflow in the product. With units of 1024, a count of 4194303
    // gives 4294966272, while 4194304 is capped at 4294967295. The test for zero guards the
    // division; a unit of 0 gives 0.
    if (unitBytes != 0 && count > MAX / unitBytes)
    {
        return static_cast<base::UInt32>(MAX);
    }
    return static_cast<base::UInt32>(count * unitBytes);
}
}  // namespace installed
}  // namespace OrvaneKovo
