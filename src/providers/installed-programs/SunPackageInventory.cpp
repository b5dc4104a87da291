/*
 * Turns the text output of the Solaris tools pkginfo and patchadd into CIM instances, packages
 * first and patches after them. The constructor looks for both tools once, and an enumeration goes
 * by the flags and paths found then. Package output is cut into records, a record into a key map,
 * and the map into an instance; one map serves the records in turn, so it has to be emptied
 * between them. Patch lines need no map: their words and labelled lists go straight into
 * properties. The two halves are independent, so a missing or failing pkginfo still leaves the
 * patch query to run.
 */
#include "SunPackageInventory.h"

#include "base/Format.h"
#include "base/Secure.h"
#include "detail/InventoryCommon.h"
#include "text/CIMPropertyHelpers.h"
#include "text/TextConversions.h"
#include "tovikcommon/Execute.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMValue.h"
#include "wbem/ResultHandlerIFC.h"

namespace OrvaneKovo
{
namespace
{
const char* const PREFIX = "SunPackageInventory: ";
const int TIMEOUT_SECONDS = 60;
const std::size_t DESCRIPTION_LENGTH = 64;
const char* const SUN = "Sun Microsystems, Inc";

// Tried in this order, so an earlier directory wins. The closing null is what stops the loop in
// locateTool and has to stay last.
const char* const PKGINFO_CANDIDATES[] = {"/bin/pkginfo", "/usr/bin/pkginfo",
                                          "/usr/local/bin/pkginfo", "/sbin/pkginfo", nullptr};
const char* const PATCHADD_CANDIDATES[] = {"/bin/patchadd", "/sbin/patchadd", "/usr/bin/patchadd",
                                           "/usr/local/bin/patchadd", nullptr};

base::String message(const base::String& text) { return PREFIX + text; }

// The tool at its default path, else the first candidate that exists.
void locate(const char* const* candidates, bool& found, base::String& path)
{
    // path comes in holding the default and goes out holding the tool to run. When no candidate
    // exists either, it keeps the default, so a caller has to test found, not whether path is
    // empty.
    found = installed::toolExists(path);
    if (!found)
    {
        const base::String other = installed::locateTool(candidates);
        if (!other.empty())
        {
            found = true;
            path = other;
        }
    }
}

// The map's text for key; null when the key is absent.
wbem::CIMValue fromMap(const base::Map<base::String, base::String>& packageMap, const char* key)
{
    const auto found = packageMap.find(key);
    return found == packageMap.end() ? wbem::CIMValue(wbem::CIMNULL)
                                     : wbem::CIMValue(found->second);
}

// The map's text for key, empty when the key is absent: for uses that need plain text and not a
// CIM null, such as the parts of ProdID or the number parsed for Installed_Size.
base::String textOf(const base::Map<base::String, base::String>& packageMap, const char* key)
{
    const auto found = packageMap.find(key);
    return found == packageMap.end() ? base::String() : found->second;
}

// Runs "<tool> <option>" unprivileged; false when it did not exit 0.
bool run(const base::String& tool, const char* option, const char* label, base::String& output)
{
    return TOVIKNS2::executeUnprivileged({tool, option}, output, label, "", nullptr,
                                         TIMEOUT_SECONDS, base::Secure::minimalEnvironment());
}

// Stores an empty list as null, so a label that getPatchValues does not find leaves the property
// null and not an array without elements.
void setList(wbem::CIMInstance& instance, const char* name, const base::StringArray& values)
{
    TOVIKNS2::setProperty(instance, name,
                          values.empty() ? wbem::CIMValue(wbem::CIMNULL) : wbem::CIMValue(values));
}
}  // namespace

SunPackageInventory::SunPackageInventory()
{
    // locate reads the default paths that the member initializers have already put in place. A
    // tool installed later is not noticed by this object.
    locate(PKGINFO_CANDIDATES, m_pkginfoFound, m_pkginfoPath);
    locate(PATCHADD_CANDIDATES, m_patchaddFound, m_patchaddPath);
}

SunPackageInventory::~SunPackageInventory() = default;

base::StringArray SunPackageInventory::tokenizeOutput(const base::String& output)
{
    base::StringArray records;
    std::size_t start = 0;
    for (std::size_t end = output.indexOf("\n\n"); end != base::String::npos;
         end = output.indexOf("\n\n", start))
    {
        records.push_back(output.substring(start, end - start));
        // Steps over both newlines, so that the next record begins with its own first line.
        start = end + 2;
    }
    return records;
}

void SunPackageInventory::populatePackageMap(const base::StringArray& lines,
                                             base::Map<base::String, base::String>& packageMap)
{
    for (const base::String& raw : lines)
    {
        base::String line = raw;
        line.trim();
        // Only the first colon separates, so a value may hold more of them: "INSTDATE: Jan 05 2009
        // 10:15" gives the key "INSTDATE" and the value "Jan 05 2009 10:15". A line without a
        // colon becomes both key and value.
        const std::size_t colon = line.indexOf(':');
        base::String key = colon == base::String::npos ? line : line.substring(0, colon);
        base::String value = colon == base::String::npos ? line : line.substring(colon + 1);
        value.trim();
        // Drops the revision from the version: "11.9.0,REV=2002.04.06" becomes "11.9.0". Version
        // and ProdID both take the shortened text from the map.
        if (key == "VERSION")
        {
            const std::size_t rev = value.indexOf(",REV=");
            if (rev != base::String::npos)
            {
                value = value.substring(0, rev);
            }
        }
        // FILES opens a block of several counts, and the wanted one stands on the record's last
        // line: "7231 blocks used (approx)" stores "7231". Returning here keeps the other lines of
        // the block from being entered as keys. lines.back() is valid because the loop body runs
        // only when there is a line.
        if (key == "FILES")
        {
            const base::StringArray words = lines.back().tokenize(" ");
            packageMap.insert({key, words.empty() ? base::String() : words[0]});
            return;
        }
        // insert leaves an existing entry alone, so a repeated key keeps its first value.
        packageMap.insert({key, value});
    }
}

base::StringArray SunPackageInventory::getPatchValues(const base::String& line,
                                                      const base::String& key,
                                                      const base::String& nextKey)
{
    const std::size_t at = line.indexOf(key);
    if (at == base::String::npos)
    {
        return base::StringArray();
    }
    const std::size_t from = at + key.length();
    // Searched from the start of the line, not from key. A nextKey that stands before key
    // therefore counts as missing, and the segment runs to the end of the line.
    const std::size_t next = nextKey.empty() ? base::String::npos : line.indexOf(nextKey);
    // The inner comparison keeps the unsigned subtraction from wrapping. When nextKey follows key
    // directly, next equals from and the segment is empty.
    base::String segment = next != base::String::npos && next > at
                               ? line.substring(from, next > from ? next - from : 0)
                               : line.substring(from);
    segment.trim();
    return segment.tokenize(",");
}

bool SunPackageInventory::compileInstance(const base::Map<base::String, base::String>& packageMap,
                                          wbem::CIMInstance& instance,
                                          EPropertiesFlag propertiesFlag)
{
    // PKGINST supplies Name and the first part of ProdID, so a record without it has nothing to
    // identify its instance by.
    if (packageMap.find("PKGINST") == packageMap.end())
    {
        return false;
    }
    using TOVIKNS2::setProperty;
    setProperty(instance, "Name", fromMap(packageMap, "PKGINST"));
    setProperty(instance, "SoftwareElementState", base::UInt16(1));
    setProperty(instance, "SoftwareElementID", base::String("1"));
    setProperty(instance, "TargetOperatingSystem", installed::OS_SOLARIS);
    setProperty(instance, "Version", fromMap(packageMap, "VERSION"));
    // PKGINST "SUNWzlib", VERSION "11.10.0" and ARCH "sparc" give "SUNWzlib-11.10.0-sparc". A
    // missing part leaves its place empty but keeps the hyphens.
    setProperty(instance, "ProdID",
                base::Format("%1-%2-%3", textOf(packageMap, "PKGINST"),
                             textOf(packageMap, "VERSION"), textOf(packageMap, "ARCH"))
                    .toString());
    // The identifying properties and ProdID have to stay above this return: they are set whatever
    // the flag says, and the enumeration logs ProdID afterwards.
    if (propertiesFlag != E_ALL_PROPERTIES)
    {
        return true;
    }
    setProperty(instance, "DisplayName", fromMap(packageMap, "NAME"));
    TOVIKNS2::setIfNotEmpty(instance, "Architecture", textOf(packageMap, "ARCH"));
    installed::setNull(instance, {"MD5sum"});
    setProperty(instance, "Section", fromMap(packageMap, "CATEGORY"));
    installed::setNull(instance, {"SerialNumber", "BuildNumber", "FileName"});
    setProperty(instance, "InstallDate", fromMap(packageMap, "INSTDATE"));
    // The count goes in as pkginfo printed it, without conversion to bytes. A missing FILES entry
    // reads as empty text and ends up as the fallback 0.
    setProperty(instance, "Installed_Size",
                base::UInt32(TOVIKNS2::string_to_number_nothrow<unsigned int>(
                    textOf(packageMap, "FILES"), 0U, 10)));
    setProperty(instance, "Publisher", fromMap(packageMap, "VENDOR"));
    setProperty(instance, "Maintainer", fromMap(packageMap, "EMAIL"));
    installed::setNull(instance, {"Size"});
    const auto description = packageMap.find("DESC");
    setProperty(instance, "Description",
                description == packageMap.end()
                    ? wbem::CIMValue(wbem::CIMNULL)
                    : wbem::CIMValue(description->second.substring(0, DESCRIPTION_LENGTH)));
    installed::setNull(instance, {"Provides", "Depends", "Conflicts", "Replaces", "Recommends",
                                  "Suggests", "Priority", "State"});
    setProperty(instance, "Status", fromMap(packageMap, "STATUS"));
    return true;
}

void SunPackageInventory::doSimpleEnumInstances(const wbem::ProviderEnvironmentIFCRef&,
                                                const base::String&, const wbem::CIMClass& cimClass,
                                                wbem::CIMInstanceResultHandlerIFC& result,
                                                EPropertiesFlag propertiesFlag)
{
    const base::Logger logger = installed::logger("SunPackageInventory");
    base::String output;
    if (!m_pkginfoFound)
    {
        BASE_LOG_DEBUG(logger, message("Sun Package System (pkginfo) not present."));
    }
    else if (run(m_pkginfoPath, "-l", "PackageInfo: ", output))
    {
        base::Map<base::String, base::String> packageMap;
        for (const base::String& record : tokenizeOutput(output))
        {
            BASE_LOG_DEBUG(logger, message("Found Package Data: " + record));
            populatePackageMap(record.tokenize("\n"), packageMap);
            // Each record gets an instance of its own.
            wbem::CIMInstance instance = cimClass.newInstance();
            const bool complete = compileInstance(packageMap, instance, propertiesFlag);
            // Has to happen before the next record, and before the skip below as well: since
            // insert keeps the first value of a key, entries left over would win over those of the
            // next package.
            packageMap.clear();
            if (!complete)
            {
                BASE_LOG_WARNING(logger,
                                 message("Skipping a package record without PKGINST: " + record));
                continue;
            }
            result.handle(instance);
            BASE_LOG_DEBUG(logger, message("Created instance: " +
                                           instance.getPropertyValue("ProdID").toString()));
        }
    }

    if (!m_patchaddFound)
    {
        BASE_LOG_DEBUG(logger, message("Sun Patch System (patchadd) not present."));
        return;
    }
    // Empties the shared buffer, so that no pkginfo text can be read as patch lines.
    output = base::String();
    if (!run(m_patchaddPath, "-p", "PatchInfo: ", output))
    {
        return;
    }
    for (const base::String& line : output.tokenize("\n"))
    {
        if (line.isSpaces())
        {
            continue;
        }
        BASE_LOG_DEBUG(logger, message("Found Patch Data: " + line));
        const base::StringArray tokens = line.tokenize(" ");
        // tokens[0] and tokens[1] are read below without further checks, so this test has to come
        // first.
        if (tokens.size() < 2)
        {
            BASE_LOG_WARNING(logger,
                             message("Skipping a patch line of fewer than two words: " + line));
            continue;
        }
        wbem::CIMInstance instance = cimClass.newInstance();
        using TOVIKNS2::setProperty;
        // The second word is the patch number. "Patch: 112233-04 Obsoletes: ..." gives the Name
        // "112233-04", the DisplayName "Patch: 112233-04" and the ProdID "112233-04-sparc".
        setProperty(instance, "Name", tokens[1]);
        setProperty(instance, "DisplayName",
                    base::Format("%1 %2", tokens[0], tokens[1]).toString());
        setProperty(instance, "SoftwareElementState", base::UInt16(1));
        setProperty(instance, "SoftwareElementID", base::String("1"));
        setProperty(instance, "TargetOperatingSystem", installed::OS_SOLARIS);
        installed::setNull(instance, {"Version"});
        setProperty(instance, "ProdID", base::Format("%1-sparc", tokens[1]).toString());
        installed::setNull(instance, {"Architecture", "MD5sum", "Section", "SerialNumber",
                                      "BuildNumber", "FileName", "InstallDate", "Installed_Size"});
        setProperty(instance, "Publisher", base::String(SUN));
        setProperty(instance, "Maintainer", base::String(SUN));
        installed::setNull(instance, {"Size", "Description"});
        // The key pairs rely on the label order Obsoletes, Requires, Incompatibles, Packages. For
        // "Requires: 111111-02 Incompatibles: Packages: SUNWcsu,SUNWcsr", Depends gets "111111-02"
        // and Provides gets "SUNWcsu" and "SUNWcsr". Packages comes last, so its list has no next
        // key and runs to the end of the line.
        setList(instance, "Provides", getPatchValues(line, "Packages:", ""));
        setList(instance, "Depends", getPatchValues(line, "Requires:", "Incompatibles:"));
        setList(instance, "Conflicts", getPatchValues(line, "Incompatibles:", "Packages:"));
        setList(instance, "Replaces", getPatchValues(line, "Obsoletes:", "Requires:"));
        installed::setNull(instance, {"Recommends", "Suggests", "Priority", "State", "Status"});
        result.handle(instance);
        BASE_LOG_DEBUG(logger, message("Created instance: = " +
                                       instance.getPropertyValue("ProdID").toString()));
    }
}
}  // namespace OrvaneKovo
