/*
 * Rewrites a requested namespace and class name into a pair that the given CIMOM handle can
 * actually find. A path is first reduced to a plain namespace; if the class is not there, two
 * constant text tables supply candidate namespaces and class prefixes, and these are probed in
 * order until one lookup succeeds. The tables are held in lazy globals shared by both public
 * functions. One of those probes the CIMOM, while the other consults only the namespace table.
 */
#include "ProviderMapping.h"

#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"
#include "base/Map.h"
#include "base/StringArray.h"
#include "text/OrvaneTextOperations.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMException.h"

namespace OrvaneKovo
{
BASE_DEFINE_EXCEPTION(ProviderMapping);

namespace
{
const char* const PREFIX = "ProviderMapping: ";

// A function-local static is built on first use, so logging does not depend on the construction
// order of globals.
const base::Logger& logger()
{
    static const base::Logger l("wex.ProviderMapping");
    return l;
}

#define MAPPING_LOG(TEXT) BASE_LOG_DEBUG(logger(), base::String(PREFIX) + (TEXT))

using MappingTable = base::Map<base::String, base::StringArray>;

// Builds a table from its text: one row per line, "key: candidate ...".
struct MapArrayConstructorFactory
{
    // The caller owns the returned table. A row such as "root/ccm: kovo/ccm" becomes key
    // "root/ccm" with the one candidate "kovo/ccm"; a later row with the same key would replace
    // the earlier one.
    static MappingTable* create(const char* text)
    {
        auto* table = new MappingTable;
        try
        {
            for (const base::String& line : base::String(text).tokenize("\n"))
            {
                const std::size_t colon = line.indexOf(':');
                if (colon == base::String::npos)
                {
                    BASE_THROW(ProviderMappingException,
                               base::Format("Tokenization failure: Unable to find ':' on line: "
                                            "\"%1\"",
                                            line)
                                   .toString());
                }
                base::String key = line.substring(0, colon);
                key.trim();
                (*table)[key] = line.substring(colon + 1).tokenize(" \n\r\t\v");
            }
        }
        catch (...)
        {
            // The table is a raw pointer until it is returned, so a bad row must free it before
            // the exception moves on.
            delete table;
            throw;
        }
        return table;
    }
};

using MappingGlobal = base::LazyGlobal<MappingTable, const char*, MapArrayConstructorFactory>;

// Keys must have the form transformNamespace yields: forward slashes, no host and no leading
// slash. Candidate order is priority order, and remapNamespace uses the first entry alone.
MappingGlobal NamespaceMappings(
    "root/cimv2:      root/cimv2 kovo/provider \n"
    "root/cimv2/sms:  root/cimv2 kovo/provider \n"
    "root/ccm:        kovo/ccm \n"
    "root/ccm/policy: kovo/policy \n"
    "root/ccm/invagt: kovo/ccm/invagt \n");

// Keys are the part of a class name before its first underscore. A row that should also try the
// original prefix in the mapped namespaces has to list it, as CCM and SMS do.
MappingGlobal ProviderPrefixMappings(
    "CCM:      CCM Orvane KOVO TOVIK \n"
    "Win32:    Orvane KOVO TOVIK \n"
    "Win32Reg: Orvane KOVO TOVIK \n"
    "SMS:      SMS Orvane KOVO TOVIK \n");

// A copy of the row's candidates; empty when the key has no row.
base::StringArray findMapping(const MappingGlobal& table, const base::String& key)
{
    const MappingTable& t = table.get();
    const auto row = t.find(key);
    return row == t.end() ? base::StringArray() : row->second;
}

// Turns backslashes into slashes, then drops a leading host and one leading slash:
// "\\host\root\cimv2" becomes "//host/root/cimv2", then "/root/cimv2", then "root/cimv2".
base::String transformNamespace(const base::String& path)
{
    MAPPING_LOG(base::Format("Converting namespace \"%1\"", path));
    base::String ns = TOVIKNS2::search_replace(path, "\\", "/");
    if (ns.startsWith("//"))
    {
        ns = ns.substring(2);
        const std::size_t slash = ns.indexOf('/');
        if (slash == base::String::npos)
        {
            // Only a host was given, so no namespace is left.
            ns = base::String();
        }
        else if (slash > 0)
        {
            ns = ns.substring(slash);
        }
    }
    if (ns.startsWith('/'))
    {
        ns = ns.substring(1);
    }
    MAPPING_LOG(base::Format("We are now left with this stuff for a namespace: \"%1\"", ns));
    return ns;
}

// A null handle or any CIMException counts as "not there", so the search goes on to the next
// candidate; other exception types propagate.
bool classExistsInNameSpace(const base::String& ns, const base::String& className,
                            const wbem::CIMOMHandleIFCRef& handle)
{
    if (!handle)
    {
        return false;
    }
    try
    {
        return !handle
                    ->getClass(ns, className, wbem::WBEMFlags::E_NOT_LOCAL_ONLY,
                               wbem::WBEMFlags::E_INCLUDE_QUALIFIERS,
                               wbem::WBEMFlags::E_INCLUDE_CLASS_ORIGIN)
                    .isNull();
    }
    catch (const wbem::CIMException& e)
    {
        MAPPING_LOG(base::Format("Caught cim exception while looking for valid class: %1", e));
        return false;
    }
}

bool findValidClass(const wbem::CIMOMHandleIFCRef& handle, const base::String& className,
                    const base::StringArray& namespaces, base::String& foundNamespace)
{
    for (const base::String& ns : namespaces)
    {
        MAPPING_LOG(base::Format("Checking for valid class: ns=%1, class=%2", ns, className));
        if (classExistsInNameSpace(ns, className, handle))
        {
            MAPPING_LOG("Class exists...");
            foundNamespace = ns;
            return true;
        }
    }
    return false;
}

// Classes form the outer loop, so a better class prefix outranks a better namespace: for Win32_X
// in root/cimv2, Orvane_X is tried in both namespaces before KOVO_X. The output arguments are
// written only on a match.
bool findFirstValidClass(const wbem::CIMOMHandleIFCRef& handle, const base::StringArray& classes,
                         const base::StringArray& namespaces, base::String& foundNamespace,
                         base::String& foundClass)
{
    for (const base::String& cls : classes)
    {
        if (findValidClass(handle, cls, namespaces, foundNamespace))
        {
            foundClass = cls;
            return true;
        }
    }
    return false;
}
}  // namespace

// Both names are updated in place. When nothing matches, the class stays as it was, but the
// namespace is still replaced by its normalised form.
void remapProviderName(const wbem::CIMOMHandleIFCRef& handle, base::String& ns,
                       base::String& className)
{
    MAPPING_LOG(base::Format("Transforming SMS names for NS=%1, Class=%2", ns, className));
    base::String newNamespace = transformNamespace(ns);
    base::String newClass = className;
    if (!classExistsInNameSpace(newNamespace, newClass, handle))
    {
        const std::size_t underscore = className.indexOf('_');
        const base::String prefix =
            underscore == base::String::npos ? className : className.substring(0, underscore);
        // The suffix keeps its underscore, so "Win32_Service" splits into "Win32" and "_Service"
        // and yields "Orvane_Service". Without an underscore the whole name is the prefix.
        const base::String suffix =
            underscore == base::String::npos ? base::String() : className.substring(underscore);
        base::StringArray classes = findMapping(ProviderPrefixMappings, prefix);
        for (base::String& candidate : classes)
        {
            candidate += suffix;
        }
        // An unknown prefix keeps the requested class, so it can still be found in a mapped
        // namespace.
        if (classes.empty())
        {
            classes.push_back(className);
        }
        base::StringArray namespaces = findMapping(NamespaceMappings, newNamespace);
        if (namespaces.empty())
        {
            namespaces.push_back(newNamespace);
        }
        if (!findFirstValidClass(handle, classes, namespaces, newNamespace, newClass))
        {
            MAPPING_LOG(base::Format(
                "Could not find any valid mapping to match requested class: NS=%1, Class=%2", ns,
                className));
        }
    }
    if (newNamespace != ns)
    {
        MAPPING_LOG(base::Format("Namespace remapped from \"%1\" to \"%2\"", ns, newNamespace));
    }
    if (newClass != className)
    {
        MAPPING_LOG(base::Format("Classname remapped from \"%1\" to \"%2\"", className, newClass));
    }
    // Assigned last because the log messages above compare against the caller's original names.
    ns = newNamespace;
    className = newClass;
}

// Takes the first candidate without asking a CIMOM whether it exists: "root\ccm\policy" gives
// "kovo/policy". A namespace with no row gives an empty string, not the normalised input.
base::String remapNamespace(const base::String& ns)
{
    const base::StringArray candidates = findMapping(NamespaceMappings, transformNamespace(ns));
    if (candidates.empty())
    {
        MAPPING_LOG(base::Format("Found no namespace mapping for namespace \"%1\"", ns));
        return base::String();
    }
    MAPPING_LOG(base::Format("Using namespace \"%1\" for match of \"%2\"", ns, candidates[0]));
    return candidates[0];
}
}  // namespace OrvaneKovo
