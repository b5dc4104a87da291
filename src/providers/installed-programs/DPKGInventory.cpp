/*
 * Turns the dpkg database into CIM instances in two passes. The first takes the tool's text, kept
 * or fresh, cuts it into records and picks out the installed packages; the second fills one
 * instance for each of those, limited to the properties the caller wants. The passes are separate
 * because element IDs are worked out from all installed packages together. Fields stay views into
 * one shared text, which therefore has to outlive the reading of the records. Query tags, field
 * indexes and property names are tied together by position alone.
 */
#include "DPKGInventory.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Format.h"
#include "detail/InventoryCommon.h"
#include "software/DPKGPackageLocator.h"
#include "software/KeptToolOutput.h"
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

// These values index a split record, so they must follow the order of DESIRED_TAGS, in which the
// tool prints the fields. FIELD_COUNT comes to 12 and is the count splitRecord is asked for; a new
// field needs an entry at the same place in both lists.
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

// The nullptr has no Field value; it marks the end of the array, which is handed on without a
// length.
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
    // Only the third word decides: "install ok installed" and "hold ok installed" both give true,
    // while "deinstall ok config-files" has three words as well and gives false. A text with fewer
    // or more than three words counts as not installed.
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();)
    {
        if (text[i] == ' ')
        {
            ++i;
            continue;
        }
        // The last word has no space after it; min brings npos down to the text's size, so the
        // length and the next position stay within the text.
        const std::size_t end = std::min(text.find(' ', i), text.size());
        // A fourth word is refused before it is stored, which keeps count inside the array.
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
    // Cleared before the test for the tool, so a caller does not see places left from an earlier
    // call even when the result is empty.
    positions.clear();
    if (!m_found)
    {
        return base::String();
    }
    // The predicate turns no tag away, so the query asks for the whole list; the tag Package
    // becomes "${Package}".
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
    // An empty list and a null pointer mean opposite things to enumerate: the empty list limits
    // the instances to their keys, null asks for every property.
    enumerate(env, ns, cimClass, result, propertiesFlag == E_ALL_PROPERTIES ? nullptr : &NONE);
}

void DPKGInventory::enumerate(const wbem::ProviderEnvironmentIFCRef&, const base::String&,
                              const wbem::CIMClass& cimClass,
                              wbem::CIMInstanceResultHandlerIFC& result,
                              const base::StringArray* properties)
{
    const base::Logger logger = installed::logger("DPKGInventory");
    BASE_LOG_DEBUG(logger, message("doSimpleEnumInstances() called"));
    // The level once for the two lines per package, not per line.
    const bool debugging = logger.isDebugEnabled();
    // Every record split first: which packages share a name and version is
    // known only once all installed ones are. The fields are views into the
    // tool's output, copied only where a property takes them.
    std::vector<std::vector<std::string_view>> records;
    // Holds the text that the views in records point into, so it must stay in scope until the last
    // instance is built. Shared ownership keeps the text alive here even if the kept copy is
    // replaced meanwhile.
    std::shared_ptr<const base::String> output;
    if (!m_found)
    {
        BASE_LOG_DEBUG(logger, message("DPKG not installed."));
    }
    else
    {
        queryTool(logger, output, records);
    }

    std::vector<const std::vector<std::string_view>*> packages;
    base::StringArray names;
    base::StringArray versions;
    base::StringArray architectures;
    // packages will point into records, so records must not grow or be reordered from here on. The
    // four arrays are filled in step: entry n of each belongs to the same package.
    packages.reserve(records.size());
    for (const std::vector<std::string_view>& f : records)
    {
        // Indexing by Field needs no size check here, because queryTool passes on only records
        // that splitRecord accepted with FIELD_COUNT fields.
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
        packages.push_back(&f);
    }
    // The arrays go over whole because packages can share a name and version, as libc6 for amd64
    // and for i386 can. ids[n] then completes the keys of package n.
    const base::StringArray ids = installed::elementIDs(names, versions, architectures);

    // Which properties the instances hold, asked once for the enumeration.
    const installed::InstanceShape shape(cimClass, properties);
    // The order must match propertyNames, since names, held and slot are all indexed by these
    // values. A value added here without a name would leave a null pointer at the end of that
    // table.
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
    // Filled before the loop over the packages: for 2000 packages this takes 16 lookups of each
    // kind instead of 32000.
    bool held[PROPERTY_COUNT];
    long slot[PROPERTY_COUNT];
    for (int p = 0; p < PROPERTY_COUNT; ++p)
    {
        held[p] = shape.holds(propertyNames[p]);
        slot[p] = shape.slotOf(propertyNames[p]);
    }
    installed::InstanceFiller fill(shape);
    const auto set = [&](Property p, const wbem::CIMValue& value)
    { fill.set(slot[p], propertyNames[p], value); };
    const wbem::CIMValue null(wbem::CIMNULL);
    // Empty text becomes null, not an empty string, so a package without Suggests shows no value
    // there. A property that is not held is passed over before its text is copied.
    const auto setText = [&](Property p, std::string_view value)
    {
        if (held[p]) set(p, value.empty() ? null : wbem::CIMValue(base::String(value)));
    };
    for (std::size_t n = 0; n < packages.size(); ++n)
    {
        const std::vector<std::string_view>& f = *packages[n];
        fill.start();
        fill.setKeys(names[n], versions[n], installed::OS_LINUX, ids[n]);
        if (held[DISPLAY_NAME]) set(DISPLAY_NAME, wbem::CIMValue(names[n]));
        setText(PUBLISHER, f[MAINTAINER]);
        setText(ARCH, f[ARCHITECTURE]);
        setText(SECTION_NAME, f[SECTION]);
        // No queried field supplies this one, BuildNumber or State, so each is null when it is
        // held.
        if (held[SERIAL_NUMBER]) set(SERIAL_NUMBER, null);
        if (held[BUILD_NUMBER]) set(BUILD_NUMBER, null);
        if (held[FILE_NAME] || held[PROD_ID])
        {
            // For bash 5.2-1 on amd64 this gives ProdID "bash-5.2-1" and FileName
            // "bash-5.2-1-amd64.dpkg". The temporary behind view() lives until setText returns,
            // and setText copies the text it stores.
            const base::String productId = names[n] + "-" + versions[n];
            setText(FILE_NAME, (productId + "-" + architectures[n] + ".dpkg").view());
            setText(PROD_ID, productId.view());
        }
        // Kibibytes; a size beyond the 32 bits of the property saturates.
        if (held[SIZE])
        {
            set(SIZE, wbem::CIMValue(installed::sizeValue(base::String(f[INSTALLED_SIZE]), 1024)));
        }
        setText(DESCRIPTION_TEXT, f[DESCRIPTION]);
        setText(REPLACES_TEXT, f[REPLACES]);
        setText(RECOMMENDS_TEXT, f[RECOMMENDS]);
        setText(SUGGESTS_TEXT, f[SUGGESTS]);
        setText(PRIORITY_TEXT, f[PRIORITY]);
        if (held[STATE]) set(STATE, null);
        setText(STATUS_TEXT, f[STATUS]);
        const wbem::CIMInstance instance = fill.finish();
        if (debugging) BASE_LOG_DEBUG(logger, message("Adding instance: " + instance.toString()));
        // Instances go out one at a time, so an exception from the handler ends the enumeration
        // with the earlier ones already delivered.
        result.handle(instance);
    }
    BASE_LOG_DEBUG(logger, message("doSimpleEnumInstances() done"));
}

// If no query can be built, output stays null and records stays as it was. Otherwise output is set
// before any view into it is stored, and the caller must hold on to it for as long as it reads the
// records.
void DPKGInventory::queryTool(const base::Logger& logger,
                              std::shared_ptr<const base::String>& output,
                              std::vector<std::vector<std::string_view>>& records) const
{
    base::Map<base::String, int> positions;
    const base::String format =
        formatQuery(desiredTags(), TOVIKNS2::PACKAGE_QUERY_FIELD_SEPARATOR, positions);
    if (format.empty())
    {
        BASE_LOG_DEBUG(logger, message("Query failed: query function could not produce a query."));
        return;
    }
    // The added record separator closes each package's fields. The same argv goes with the stamp
    // when output is looked up or kept, which ties a text to the format that produced it.
    const base::StringArray argv{m_path, "-f", format + TOVIKNS2::PACKAGE_QUERY_RECORD_SEPARATOR,
                                 "-W"};
    std::string stamp;
    // Taken before the tool runs, so that a second stamp afterwards can reveal a change made
    // during the run. A single stamp taken afterwards could pair old text with the new state of
    // the database.
    const bool stamped = TOVIKNS2::dpkgDatabaseStamp(stamp);
    if (stamped)
    {
        output = TOVIKNS2::keptToolOutput(stamp, argv);
    }
    if (output)
    {
        BASE_LOG_DEBUG(logger, message("The database is as it was at the last run: its output "
                                       "is read again."));
    }
    else
    {
        base::Process::Status status;
        base::String errorOutput;
        base::StringArray pieces;
        // The output whole, cut here into records in place.
        if (!installed::runToolExitZero(argv, pieces, PREFIX, "", TIMEOUT_SECONDS, &status,
                                        &errorOutput))
        {
            BASE_LOG_DEBUG(logger, message("DPKG execution failed."));
            // The tool is there and could not list the database: the packages
            // are unknown, not none.
            WBEM_THROWCIMMSG(
                wbem::CIMException::FAILED,
                message("DPKG execution failed: " + installed::runFailure(status, errorOutput)));
        }
        // A run can succeed and print nothing; the empty string keeps output non-null for the view
        // taken below.
        output = std::make_shared<const base::String>(pieces.empty() ? base::String() : pieces[0]);
        // Kept only when the database did not change while the tool read it.
        std::string after;
        // Without a first stamp the test stops at once, and the text serves this enumeration only.
        if (stamped && TOVIKNS2::dpkgDatabaseStamp(after) && after == stamp)
        {
            TOVIKNS2::keepToolOutput(stamp, argv, output);
        }
    }
    std::string_view text = output->view();
    std::vector<std::string_view> lines;
    while (!text.empty())
    {
        // Only the separator's first character is searched for and one character is skipped, so
        // the separator must stay one character long. "A", separator, "B", separator gives two
        // lines and no empty third, because the loop ends when the text is used up; a last record
        // without a separator is still taken.
        const std::size_t end = text.find(TOVIKNS2::PACKAGE_QUERY_RECORD_SEPARATOR[0]);
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    BASE_LOG_DEBUG(logger, message(base::Format("DPKG Query (%1 -f %2 -W) returned %3 lines:",
                                                m_path, format, lines.size())
                                       .toString()));
    const bool debugging = logger.isDebugEnabled();
    std::vector<std::string_view> f;
    for (const std::string_view line : lines)
    {
        if (debugging) BASE_LOG_DEBUG(logger, message("  Line: " + base::String(line)));
        if (!installed::splitRecord(line, TOVIKNS2::PACKAGE_QUERY_FIELD_SEPARATOR, FIELD_COUNT, f))
        {
            BASE_LOG_WARNING(logger, message(installed::badRecordMessage(
                                         base::String(line),
                                         TOVIKNS2::PACKAGE_QUERY_FIELD_SEPARATOR, FIELD_COUNT)));
            continue;
        }
        // This copies the views, not the text, so f can be reused for the next line.
        records.push_back(f);
    }
}
}  // namespace OrvaneKovo
