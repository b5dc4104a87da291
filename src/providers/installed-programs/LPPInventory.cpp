/*
 * Joins two lslpp listings in memory: a fileset line supplies the name, level and description, and
 * the first history line with the same name supplies the date. Both listings are read in full
 * before the first instance is built. A key-only request is answered from the fileset line alone,
 * while a full one goes on to the history and leaves out filesets for which it finds nothing.
 */
#include "LPPInventory.h"

#include "base/Format.h"
#include "detail/InventoryCommon.h"
#include "text/CIMPropertyHelpers.h"
#include "text/OrvaneTextOperations.h"
#include "wbem/CIMClass.h"
#include "wbem/ResultHandlerIFC.h"

namespace OrvaneKovo
{
namespace
{
const char* const PREFIX = "LPP Inventory: ";
const int TIMEOUT_SECONDS = 60;
// Both counts are minimums. A listing line needs 14 fields although 7 is the highest index read,
// and one with 13 is skipped; a history line shorter than 8 is padded instead.
const std::size_t LISTING_FIELDS = 14;
const std::size_t HISTORY_FIELDS = 8;

// The nullptr ends the list, which is handed to locateTool without a length.
const char* const CANDIDATES[] = {"/bin/lslpp",      "/usr/bin/lslpp", "/usr/local/bin/lslpp",
                                  "/usr/sbin/lslpp", "/sbin/lslpp",    nullptr};

base::String message(const base::String& text) { return PREFIX + text; }

// The history lines of the fileset: those whose second field is its name.
base::StringArray historyOf(const base::String& fileset, const base::StringArray& history)
{
    base::StringArray lines;
    // Both sides are trimmed, so padding around a name does not prevent a match. The comparison is
    // of whole names: "bos.rte" does not pick up the lines of "bos.rte.install".
    const base::String name = base::String(fileset).trim();
    for (const base::String& line : history)
    {
        const base::StringArray fields = line.tokenize(":", false, true);
        // The size test comes first because a line without a colon has no second field to read.
        if (fields.size() > 1 && base::String(fields[1]).trim() == name)
        {
            lines.push_back(line);
        }
    }
    return lines;
}
}  // namespace

LPPInventory::LPPInventory()
{
    m_path = installed::locateTool(CANDIDATES);
    // An empty path is the sign that no candidate was found, so the flag and the path agree for
    // the life of the object.
    m_found = !m_path.empty();
}

LPPInventory::~LPPInventory() = default;

void LPPInventory::doSimpleEnumInstances(const wbem::ProviderEnvironmentIFCRef&,
                                         const base::String&, const wbem::CIMClass& cimClass,
                                         wbem::CIMInstanceResultHandlerIFC& result,
                                         EPropertiesFlag propertiesFlag)
{
    const base::Logger logger = installed::logger("LPPInventory");
    BASE_LOG_DEBUG(logger, message("doSimpleEnumInstances() called"));
    if (!m_found)
    {
        BASE_LOG_DEBUG(logger, message("LPP not installed."));
        BASE_LOG_DEBUG(logger, message("doSimpleEnumInstances() done"));
        return;
    }
    // Neither result is checked: a run that fails gives what it printed.
    base::StringArray listing;
    base::StringArray history;
    // The "\n" has the output cut at line ends, so each element can be split on colons by itself.
    installed::runToolExitZero({m_path, "-Lcq"}, listing, PREFIX, "\n", TIMEOUT_SECONDS);
    installed::runToolExitZero({m_path, "-hcq"}, history, PREFIX, "\n", TIMEOUT_SECONDS);
    BASE_LOG_DEBUG(logger, message(base::Format("LPP Query (%1 -Lcq) returned %2 lines:", m_path,
                                                listing.size())
                                       .toString()));
    for (const base::String& line : listing)
    {
        BASE_LOG_DEBUG(logger, message("  Line: " + line));
        const base::StringArray fields = line.tokenize(":", false, true);
        if (fields.size() < LISTING_FIELDS)
        {
            BASE_LOG_DEBUG(logger, message(base::Format("    Skipping: Line contains %1 tokens "
                                                        "instead of the %2 (required).",
                                                        fields.size(), LISTING_FIELDS)
                                               .toString()));
            continue;
        }
        wbem::CIMInstance instance = cimClass.newInstance();
        installed::setKeys(instance, fields[1], fields[2], installed::OS_AIX);
        TOVIKNS2::setIfNotEmpty(instance, "ProdID",
                                base::Format("%1-%2-lpp", fields[1], fields[2]).toString());
        // ProdID is set above this branch so that both kinds of request carry it. Leaving here
        // spares the history search and also the test for details below, which is why a key-only
        // answer can hold more filesets than a full one.
        if (propertiesFlag != E_ALL_PROPERTIES)
        {
            result.handle(instance);
            continue;
        }
        const base::StringArray matches = historyOf(fields[1], history);
        BASE_LOG_DEBUG(logger, message(base::Format("    Detailed package information includes "
                                                    "%1 lines:",
                                                    matches.size())
                                           .toString()));
        for (const base::String& match : matches)
        {
            BASE_LOG_DEBUG(logger, message("      Line: " + match));
        }
        // Eight empty fields stand for a fileset without history: details[6] can still be read,
        // and the test below finds nothing in them.
        base::StringArray details(HISTORY_FIELDS);
        if (!matches.empty())
        {
            // Only the first match counts. With three history lines for a fileset, the date comes
            // from the first and the other two appear only in the log.
            details = matches[0].tokenize(":", false, true);
            // A line of 5 fields gains 3 empty ones, and a longer line keeps its extra fields.
            // Without the padding, reading details[6] could run past the end.
            while (details.size() < HISTORY_FIELDS)
            {
                details.push_back(base::String());
            }
        }
        BASE_LOG_DEBUG(logger,
                       message("    Tokenized data: " + TOVIKNS2::untokenize(details, ", ")));
        const base::String name = base::String(fields[1]).trim();
        const base::String description = base::String(fields[7]).trim();
        const base::String date = base::String(details[6]).trim();
        BASE_LOG_DEBUG(logger, message(base::Format("    Name: %1, Date: %2, Description: %3", name,
                                                    date, description)
                                           .toString()));
        // The loop starts at 1, so a value in field 0 alone is not counted as detail. A matched
        // line has the fileset's name in field 1 and passes whenever that name is not empty; in
        // effect this drops the filesets with no history line.
        bool detailed = false;
        for (std::size_t i = 1; i < details.size(); ++i)
        {
            detailed = detailed || !details[i].empty();
        }
        if (!detailed)
        {
            BASE_LOG_DEBUG(logger, message(base::Format("    Package %1 has no detailed "
                                                        "information.  Skipping.",
                                                        name)
                                               .toString()));
            // The instance built above is discarded without reaching the handler, and the loop
            // goes on to the next fileset.
            continue;
        }
        TOVIKNS2::setProperty(instance, "DisplayName", name);
        TOVIKNS2::setIfNotEmpty(instance, "InstallDate", date);
        TOVIKNS2::setIfNotEmpty(instance, "Description", description);
        TOVIKNS2::setProperty(instance, "Installed_Size", base::UInt32(0));
        // Nothing read from the two listings supplies these properties, so a full instance states
        // them as null.
        installed::setNull(
            instance, {"Architecture", "MD5sum", "Section", "SerialNumber", "BuildNumber",
                       "FileName", "Provides", "Depends", "Conflicts", "Replaces", "Recommends",
                       "Suggests", "Priority", "State", "Status"});
        result.handle(instance);
    }
    BASE_LOG_DEBUG(logger, message("doSimpleEnumInstances() done"));
}
}  // namespace OrvaneKovo
