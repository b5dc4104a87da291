/*
 * Turns the output of one rpm query into CIM instances. An enumeration passes three gates in turn:
 * a program path found at construction, a database on the machine, and the tag list that usable()
 * reads under a once-flag. formatQuery() then builds the query from the tags this rpm knows and
 * notes the field each one lands in, and the enumeration uses those positions to put every record
 * back into the order of DESIRED_TAGS. Instances go to the handler only after all records are
 * split, because the element IDs are worked out from all the packages together.
 */
#include "RPMInventory.h"

#include <utility>
#include <vector>

#include "base/Format.h"
#include "detail/InventoryCommon.h"
#include "software/PackageQueryRecord.h"
#include "software/RPMPackageLocator.h"
#include "text/CIMPropertyHelpers.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMException.h"
#include "wbem/ResultHandlerIFC.h"

namespace OrvaneKovo
{
namespace
{
const char* const PREFIX = "RPM Inventory: ";
// Applied to each run of rpm by itself, so the enumeration that also reads the tag list can wait
// for two such runs.
const int TIMEOUT_SECONDS = 60;

// The closing nullptr marks the end of the list and has to stay last when a path is added.
const char* const CANDIDATES[] = {"/bin/rpm",      "/usr/bin/rpm", "/usr/local/bin/rpm",
                                  "/usr/sbin/rpm", "/sbin/rpm",    nullptr};

// The field numbers of DESIRED_TAGS.
enum Field
{
    // Each value is an index into DESIRED_TAGS and into the row v that the enumeration builds from
    // it, so both lists must change together and in the same order: SUMMARY is 9 here and
    // "SUMMARY" is element 9 there.
    NAME,
    VERSION,
    OS,
    ARCH,
    FILEMD5S,
    SIZE,
    PACKAGER,
    VENDOR,
    ARCHIVESIZE,
    SUMMARY,
    GROUP,
    RELEASE,
    SERIAL,
    INSTALLTIME
};

// The ":date" suffix makes rpm print the install time as date text instead of a number of seconds.
const char* const DESIRED_TAGS[] = {
    "NAME",     "VERSION",          "OS",          "ARCH",    "FILEMD5S", "SIZE",
    "PACKAGER", "VENDOR",           "ARCHIVESIZE", "SUMMARY", "GROUP",    "RELEASE",
    "SERIAL",   "INSTALLTIME:date", nullptr};

base::String message(const base::String& text) { return PREFIX + text; }

}  // namespace

RPMInventory::RPMInventory() : m_path(installed::locateTool(CANDIDATES)) {}

bool RPMInventory::hasDatabase() { return TOVIKNS2::rpmDatabaseExists(); }

bool RPMInventory::usable()
{
    // Overlapping first callers wait here until one of them has finished, which is why m_found and
    // m_tags can be read without a lock afterwards. If the lambda throws, the flag stays unset and
    // the next caller tries again.
    std::call_once(m_tagsOnce,
                   [this]
                   {
                       // Has to be set before the call below, because fillAvailabilityMap()
                       // returns at once while m_found is false.
                       m_found = !m_path.empty();
                       fillAvailabilityMap();
                       for (const char* required : {"NAME", "VERSION", "OS"})
                       {
                           const auto known = m_tags.find(required);
                           if (known == m_tags.end() || !known->second)
                           {
                               // One missing tag is enough. A failed tag query ends here as well,
                               // since it leaves the map empty, and the verdict then holds for the
                               // life of the object.
                               m_found = false;
                           }
                       }
                   });
    return m_found;
}

RPMInventory::~RPMInventory() = default;

base::StringArray RPMInventory::desiredTags()
{
    return TOVIKNS2::createArrayFromStatic(DESIRED_TAGS);
}

bool RPMInventory::fillAvailabilityMap()
{
    m_tags.clear();
    if (!m_found)
    {
        return false;
    }
    base::StringArray lines;
    if (!installed::runToolExitZero({m_path, "--querytags"}, lines, "RPM Tag search: ", "\n",
                                    TIMEOUT_SECONDS))
    {
        return false;
    }
    for (const base::String& line : lines)
    {
        m_tags[line] = true;
    }
    return !m_tags.empty();
}

base::String RPMInventory::formatQuery(const base::StringArray& tags, const base::String& separator,
                                       base::Map<base::String, int>& positions) const
{
    // Cleared ahead of the early return, so that a caller does not read positions left from an
    // earlier query. m_found is false until usable() has succeeded, so a call before that gets an
    // empty format.
    positions.clear();
    if (!m_found)
    {
        return base::String();
    }
    return TOVIKNS2::formatPackageQuery(
        tags, "%{", "}", separator,
        [this](const base::String& tagName)
        {
            // Looked up with find() because operator[] would insert unknown tags, and the map must
            // not change while enumerations overlap.
            const auto known = m_tags.find(tagName);
            return known != m_tags.end() && known->second;
        },
        positions);
}

void RPMInventory::doSimpleEnumInstances(const wbem::ProviderEnvironmentIFCRef&,
                                         const base::String&, const wbem::CIMClass& cimClass,
                                         wbem::CIMInstanceResultHandlerIFC& result,
                                         EPropertiesFlag propertiesFlag)
{
    const base::Logger logger = installed::logger("RPMInventory");
    BASE_LOG_DEBUG(logger, message("doSimpleEnumInstances() called"));
    const base::StringArray tags = desiredTags();
    base::Map<base::String, int> positions;
    base::StringArray records;
    // The order of these checks matters: usable() may run rpm, so it comes after the path and the
    // database are known to be there.
    if (m_path.empty())
    {
        BASE_LOG_DEBUG(logger, message("RPM not installed."));
    }
    else if (!hasDatabase())
    {
        BASE_LOG_DEBUG(logger, message("No RPM database on this machine; rpm is not run."));
    }
    else if (!usable())
    {
        BASE_LOG_DEBUG(logger, message("RPM not installed."));
    }
    else
    {
        const base::String format =
            formatQuery(tags, TOVIKNS2::PACKAGE_QUERY_FIELD_SEPARATOR, positions);
        base::Process::Status status;
        base::String errorOutput;
        if (format.empty())
        {
            // With no query to run, records stays empty and the enumeration ends normally without
            // instances.
            BASE_LOG_DEBUG(logger,
                           message("Query failed: query function could not produce a query."));
        }
        else if (!installed::runToolExitZero({m_path, "-qa", "--queryformat",
                                              format + TOVIKNS2::PACKAGE_QUERY_RECORD_SEPARATOR},
                                             records, PREFIX,
                                             TOVIKNS2::PACKAGE_QUERY_RECORD_SEPARATOR,
                                             TIMEOUT_SECONDS, &status, &errorOutput))
        {
            BASE_LOG_DEBUG(logger, message("RPM execution failed."));
            // The database is there and could not be read: the list of
            // packages is unknown, not empty.
            WBEM_THROWCIMMSG(
                wbem::CIMException::FAILED,
                message("RPM execution failed: " + installed::runFailure(status, errorOutput)));
        }
        else
        {
            BASE_LOG_DEBUG(logger,
                           message(base::Format("RPM Query (%1 -qa --queryformat %2) returned "
                                                "%3 lines:",
                                                m_path, format, records.size())
                                       .toString()));
        }
    }

    // The number of fields a good record must have. If rpm knows all 14 tags but SERIAL, that
    // tag's position is -1 and 13 fields are expected.
    std::size_t queried = 0;
    for (const auto& [tag, position] : positions)
    {
        queried += position >= 0 ? 1 : 0;
    }
    // Every record split first: which packages share a name and version is
    // known only once all are.
    std::vector<base::StringArray> packages;
    base::StringArray names;
    base::StringArray versions;
    base::StringArray qualifiers;
    base::StringArray fields;
    for (const base::String& record : records)
    {
        BASE_LOG_DEBUG(logger, message("  Line: " + record));
        if (!installed::splitRecord(record, TOVIKNS2::PACKAGE_QUERY_FIELD_SEPARATOR, queried,
                                    fields))
        {
            BASE_LOG_WARNING(logger,
                             message(installed::badRecordMessage(
                                 record, TOVIKNS2::PACKAGE_QUERY_FIELD_SEPARATOR, queried)));
            continue;
        }
        // The row gets one slot per wanted tag, with an empty string for a tag that was not
        // queried. Without SERIAL, the install time is field 12 of the record but still ends up at
        // v[INSTALLTIME], slot 13.
        base::StringArray v;
        for (const base::String& tag : tags)
        {
            const int position = positions[tag];
            v.push_back(position >= 0 ? fields[static_cast<std::size_t>(position)]
                                      : base::String());
        }
        // These three arrays and packages grow together, and a skipped record adds to none of
        // them, so one index serves them all. The values are copied out before the row is moved
        // away.
        names.push_back(v[NAME]);
        versions.push_back(v[VERSION]);
        // What rpm itself writes after name and version: release.arch.
        qualifiers.push_back(v[RELEASE] + "." + v[ARCH]);
        packages.push_back(std::move(v));
    }
    const base::StringArray ids = installed::elementIDs(names, versions, qualifiers);

    for (std::size_t n = 0; n < packages.size(); ++n)
    {
        const base::StringArray& v = packages[n];
        wbem::CIMInstance instance = cimClass.newInstance();
        installed::setKeys(instance, v[NAME], v[VERSION], installed::OS_LINUX, ids[n]);
        // Without this flag an instance carries its keys alone.
        if (propertiesFlag == E_ALL_PROPERTIES)
        {
            using TOVIKNS2::setIfNotEmpty;
            TOVIKNS2::setProperty(instance, "DisplayName", v[NAME]);
            // rpm prints "(none)" for a tag the package does not set, so that text counts as no
            // vendor and the packager is used instead.
            const bool noVendor = v[VENDOR].empty() || v[VENDOR] == "(none)";
            setIfNotEmpty(instance, "Publisher", noVendor ? v[PACKAGER] : v[VENDOR]);
            setIfNotEmpty(instance, "Architecture", v[ARCH]);
            setIfNotEmpty(instance, "MD5sum", v[FILEMD5S]);
            setIfNotEmpty(instance, "Section", v[GROUP]);
            setIfNotEmpty(instance, "SerialNumber", v[SERIAL]);
            setIfNotEmpty(instance, "BuildNumber", v[RELEASE]);
            // Name "bash", version "5.1.8", release "6.el9" and architecture "x86_64" give the
            // ProdID "bash-5.1.8-6.el9" and the FileName "bash-5.1.8-6.el9.x86_64.rpm". The file
            // name is put together from the tags, not read from the database.
            const base::String productId =
                base::Format("%1-%2-%3", v[NAME], v[VERSION], v[RELEASE]).toString();
            setIfNotEmpty(instance, "FileName",
                          base::Format("%1-%2.rpm", productId, v[ARCH]).toString());
            setIfNotEmpty(instance, "ProdID", productId);
            setIfNotEmpty(instance, "InstallDate", v[INSTALLTIME]);
            TOVIKNS2::setProperty(instance, "Installed_Size", installed::sizeValue(v[SIZE], 1));
            setIfNotEmpty(instance, "Description", v[SUMMARY]);
            installed::setNull(instance,
                               {"Replaces", "Recommends", "Suggests", "Priority", "State"});
            setIfNotEmpty(instance, "Status", base::String("Installed"));
        }
        result.handle(instance);
    }
    BASE_LOG_DEBUG(logger, message("doSimpleEnumInstances() done"));
}
}  // namespace OrvaneKovo
