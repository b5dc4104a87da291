#include "DPKGInventory.h"

#include "base/Format.h"
#include "detail/InventoryCommon.h"
#include "software/PackageQueryRecord.h"
#include "text/CIMPropertyHelpers.h"
#include "wbem/CIMClass.h"
#include "wbem/ResultHandlerIFC.h"

namespace OrvaneKovo
{
namespace
{
const char* const PREFIX = "DPKG Inventory: ";
const int TIMEOUT_SECONDS = 60;
const char* const TOOL = "/usr/bin/dpkg-query";

enum Field
{
    PACKAGE,
    VERSION,
    ARCHITECTURE,
    INSTALLED_SIZE,
    MAINTAINER,
    DESCRIPTION,
    SECTION,
    REPLACES,
    RECOMMENDS,
    SUGGESTS,
    PRIORITY,
    STATUS,
    FIELD_COUNT
};

const char* const DESIRED_TAGS[] = {"Package",    "Version",     "Architecture", "Installed-Size",
                                    "Maintainer", "Description", "Section",      "Replaces",
                                    "Recommends", "Suggests",    "Priority",     "Status",
                                    nullptr};

base::String message(const base::String& text) { return PREFIX + text; }
}  // namespace

DPKGInventory::DPKGInventory()
{
    if (installed::toolExists(TOOL))
    {
        m_found = true;
        m_path = TOOL;
    }
}

DPKGInventory::~DPKGInventory() = default;

base::StringArray DPKGInventory::desiredTags()
{
    return TOVIKNS2::createArrayFromStatic(DESIRED_TAGS);
}

base::String DPKGInventory::formatQuery(const base::StringArray& tags,
                                        const base::String& separator,
                                        base::Map<base::String, int>& positions) const
{
    positions.clear();
    if (!m_found)
    {
        return base::String();
    }
    return TOVIKNS2::formatPackageQuery(
        tags, "${", "}", separator, [](const base::String&) { return true; }, positions);
}

void DPKGInventory::doSimpleEnumInstances(const wbem::ProviderEnvironmentIFCRef&,
                                          const base::String&, const wbem::CIMClass& cimClass,
                                          wbem::CIMInstanceResultHandlerIFC& result,
                                          EPropertiesFlag propertiesFlag)
{
    const base::Logger logger = installed::logger("DPKGInventory");
    BASE_LOG_DEBUG(logger, message("doSimpleEnumInstances() called"));
    base::Map<base::String, int> positions;
    const base::String format =
        m_found ? formatQuery(desiredTags(), TOVIKNS2::PACKAGE_QUERY_FIELD_SEPARATOR, positions)
                : base::String();
    base::StringArray records;
    if (!m_found)
    {
        BASE_LOG_DEBUG(logger, message("DPKG not installed."));
    }
    else if (format.empty())
    {
        BASE_LOG_DEBUG(logger, message("Query failed: query function could not produce a query."));
    }
    else if (!installed::runTool(
                 {m_path, "-f", format + TOVIKNS2::PACKAGE_QUERY_RECORD_SEPARATOR, "-W"}, records,
                 PREFIX, TOVIKNS2::PACKAGE_QUERY_RECORD_SEPARATOR, TIMEOUT_SECONDS))
    {
        BASE_LOG_DEBUG(logger, message("DPKG execution failed."));
        records.clear();
    }
    else
    {
        BASE_LOG_DEBUG(logger, message(base::Format("DPKG Query (%1 -f %2 -W) returned %3 lines:",
                                                    m_path, format, records.size())
                                           .toString()));
    }

    base::StringArray f;
    for (const base::String& record : records)
    {
        BASE_LOG_DEBUG(logger, message("  Line: " + record));
        if (!installed::splitRecord(record, TOVIKNS2::PACKAGE_QUERY_FIELD_SEPARATOR, FIELD_COUNT,
                                    f))
        {
            BASE_LOG_WARNING(logger,
                             message(installed::badRecordMessage(
                                 record, TOVIKNS2::PACKAGE_QUERY_FIELD_SEPARATOR, FIELD_COUNT)));
            continue;
        }
        wbem::CIMInstance instance = cimClass.newInstance();
        installed::setKeys(instance, f[PACKAGE], f[VERSION], installed::OS_LINUX);
        if (propertiesFlag == E_ALL_PROPERTIES)
        {
            using TOVIKNS2::setIfNotEmpty;
            TOVIKNS2::setProperty(instance, "DisplayName", f[PACKAGE]);
            setIfNotEmpty(instance, "Publisher", f[MAINTAINER]);
            setIfNotEmpty(instance, "Architecture", f[ARCHITECTURE]);
            setIfNotEmpty(instance, "Section", f[SECTION]);
            installed::setNull(instance, {"SerialNumber", "BuildNumber"});
            const base::String productId = base::Format("%1-%2", f[PACKAGE], f[VERSION]).toString();
            setIfNotEmpty(instance, "FileName",
                          base::Format("%1-%2.dpkg", productId, f[ARCHITECTURE]).toString());
            setIfNotEmpty(instance, "ProdID", productId);
            // Kibibytes; a size beyond the 32 bits of the property saturates.
            TOVIKNS2::setProperty(instance, "Installed_Size",
                                  installed::sizeValue(f[INSTALLED_SIZE], 1024));
            setIfNotEmpty(instance, "Description", f[DESCRIPTION]);
            setIfNotEmpty(instance, "Replaces", f[REPLACES]);
            setIfNotEmpty(instance, "Recommends", f[RECOMMENDS]);
            setIfNotEmpty(instance, "Suggests", f[SUGGESTS]);
            setIfNotEmpty(instance, "Priority", f[PRIORITY]);
            installed::setNull(instance, {"State"});
            setIfNotEmpty(instance, "Status", f[STATUS]);
        }
        BASE_LOG_DEBUG(logger, message("Adding instance: " + instance.toString()));
        result.handle(instance);
    }
    BASE_LOG_DEBUG(logger, message("doSimpleEnumInstances() done"));
}
}  // namespace OrvaneKovo
