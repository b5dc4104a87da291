#include "DPKGInventory.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Format.h"
#include "detail/InventoryCommon.h"
#include "software/PackageQueryRecord.h"
#include "text/CIMPropertyHelpers.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMException.h"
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

// isInstalled: the status text ("want flag status") names a package whose
// files are on the machine and configured: "installed", or waiting only for
// triggers. A package removed with its configuration kept ("config-files"),
// one never installed, and one half unpacked or half configured are not.
bool isInstalled(std::string_view text)
{
    // The words between spaces (a run of spaces parts two words), read in place.
    std::string_view words[3];
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();)
    {
        if (text[i] == ' ')
        {
            ++i;
            continue;
        }
        const std::size_t end = std::min(text.find(' ', i), text.size());
        if (count == 3)
        {
            return false;
        }
        words[count++] = text.substr(i, end - i);
        i = end;
    }
    if (count != 3)
    {
        return false;
    }
    const std::string_view status = words[2];
    return status == "installed" || status == "triggers-pending" || status == "triggers-awaited";
}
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

void DPKGInventory::doSimpleEnumInstances(const wbem::ProviderEnvironmentIFCRef& env,
                                          const base::String& ns, const wbem::CIMClass& cimClass,
                                          wbem::CIMInstanceResultHandlerIFC& result,
                                          EPropertiesFlag propertiesFlag)
{
    // Names only: the keys alone.
    static const base::StringArray NONE;
    enumerate(env, ns, cimClass, result, propertiesFlag == E_ALL_PROPERTIES ? nullptr : &NONE);
}

void DPKGInventory::enumerate(const wbem::ProviderEnvironmentIFCRef&, const base::String&,
                              const wbem::CIMClass& cimClass,
                              wbem::CIMInstanceResultHandlerIFC& result,
                              const base::StringArray* properties)
{
    const base::Logger logger = installed::logger("DPKGInventory");
    BASE_LOG_DEBUG(logger, message("doSimpleEnumInstances() called"));
    base::Map<base::String, int> positions;
    const base::String format =
        m_found ? formatQuery(desiredTags(), TOVIKNS2::PACKAGE_QUERY_FIELD_SEPARATOR, positions)
                : base::String();
    base::StringArray records;
    base::Process::Status status;
    base::String errorOutput;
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
                 PREFIX, TOVIKNS2::PACKAGE_QUERY_RECORD_SEPARATOR, TIMEOUT_SECONDS, &status,
                 &errorOutput))
    {
        BASE_LOG_DEBUG(logger, message("DPKG execution failed."));
        // The tool is there and could not list the database: the packages
        // are unknown, not none.
        WBEM_THROWCIMMSG(
            wbem::CIMException::FAILED,
            message("DPKG execution failed: " + installed::runFailure(status, errorOutput)));
    }
    else
    {
        BASE_LOG_DEBUG(logger, message(base::Format("DPKG Query (%1 -f %2 -W) returned %3 lines:",
                                                    m_path, format, records.size())
                                           .toString()));
    }

    // Every record split first: which packages share a name and version is
    // known only once all installed ones are.
    // Views into the records, copied only where a property takes them.
    std::vector<std::vector<std::string_view>> packages;
    base::StringArray names;
    base::StringArray versions;
    base::StringArray architectures;
    // The level once for the two lines per package, not per line.
    const bool debugging = logger.isDebugEnabled();
    for (const base::String& record : records)
    {
        if (debugging) BASE_LOG_DEBUG(logger, message("  Line: " + record));
        std::vector<std::string_view> f;
        if (!installed::splitRecord(record.view(), TOVIKNS2::PACKAGE_QUERY_FIELD_SEPARATOR,
                                    FIELD_COUNT, f))
        {
            BASE_LOG_WARNING(logger,
                             message(installed::badRecordMessage(
                                 record, TOVIKNS2::PACKAGE_QUERY_FIELD_SEPARATOR, FIELD_COUNT)));
            continue;
        }
        if (!isInstalled(f[STATUS]))
        {
            BASE_LOG_DEBUG(
                logger,
                message(base::Format("    Not installed: %1:%2 (%3)", base::String(f[PACKAGE]),
                                     base::String(f[ARCHITECTURE]), base::String(f[STATUS]))
                            .toString()));
            continue;
        }
        names.push_back(base::String(f[PACKAGE]));
        versions.push_back(base::String(f[VERSION]));
        architectures.push_back(base::String(f[ARCHITECTURE]));
        packages.push_back(std::move(f));
    }
    const base::StringArray ids = installed::elementIDs(names, versions, architectures);

    // Which properties the instances hold, asked once for the enumeration.
    const installed::InstanceShape shape(cimClass, properties);
    enum Property
    {
        DISPLAY_NAME,
        PUBLISHER,
        ARCH,
        SECTION_NAME,
        SERIAL_NUMBER,
        BUILD_NUMBER,
        FILE_NAME,
        PROD_ID,
        SIZE,
        DESCRIPTION_TEXT,
        REPLACES_TEXT,
        RECOMMENDS_TEXT,
        SUGGESTS_TEXT,
        PRIORITY_TEXT,
        STATE,
        STATUS_TEXT,
        PROPERTY_COUNT
    };
    const char* const propertyNames[PROPERTY_COUNT] = {
        "DisplayName", "Publisher", "Architecture",   "Section",     "SerialNumber", "BuildNumber",
        "FileName",    "ProdID",    "Installed_Size", "Description", "Replaces",     "Recommends",
        "Suggests",    "Priority",  "State",          "Status"};
    bool held[PROPERTY_COUNT];
    for (int p = 0; p < PROPERTY_COUNT; ++p)
    {
        held[p] = shape.holds(propertyNames[p]);
    }
    const auto setText = [&](wbem::CIMInstance& instance, Property p, std::string_view value)
    {
        if (held[p]) TOVIKNS2::setIfNotEmpty(instance, propertyNames[p], base::String(value));
    };
    const auto setNullValue = [&](wbem::CIMInstance& instance, Property p)
    {
        if (held[p])
            TOVIKNS2::setProperty(instance, propertyNames[p], wbem::CIMValue(wbem::CIMNULL));
    };
    for (std::size_t n = 0; n < packages.size(); ++n)
    {
        const std::vector<std::string_view>& f = packages[n];
        wbem::CIMInstance instance = shape.newInstance();
        installed::setKeys(instance, names[n], versions[n], installed::OS_LINUX, ids[n]);
        if (held[DISPLAY_NAME]) TOVIKNS2::setProperty(instance, "DisplayName", names[n]);
        setText(instance, PUBLISHER, f[MAINTAINER]);
        setText(instance, ARCH, f[ARCHITECTURE]);
        setText(instance, SECTION_NAME, f[SECTION]);
        setNullValue(instance, SERIAL_NUMBER);
        setNullValue(instance, BUILD_NUMBER);
        if (held[FILE_NAME] || held[PROD_ID])
        {
            const base::String productId = names[n] + "-" + versions[n];
            setText(instance, FILE_NAME, (productId + "-" + architectures[n] + ".dpkg").view());
            setText(instance, PROD_ID, productId.view());
        }
        // Kibibytes; a size beyond the 32 bits of the property saturates.
        if (held[SIZE])
        {
            TOVIKNS2::setProperty(instance, "Installed_Size",
                                  installed::sizeValue(base::String(f[INSTALLED_SIZE]), 1024));
        }
        setText(instance, DESCRIPTION_TEXT, f[DESCRIPTION]);
        setText(instance, REPLACES_TEXT, f[REPLACES]);
        setText(instance, RECOMMENDS_TEXT, f[RECOMMENDS]);
        setText(instance, SUGGESTS_TEXT, f[SUGGESTS]);
        setText(instance, PRIORITY_TEXT, f[PRIORITY]);
        setNullValue(instance, STATE);
        setText(instance, STATUS_TEXT, f[STATUS]);
        if (debugging) BASE_LOG_DEBUG(logger, message("Adding instance: " + instance.toString()));
        result.handle(instance);
    }
    BASE_LOG_DEBUG(logger, message("doSimpleEnumInstances() done"));
}
}  // namespace OrvaneKovo
