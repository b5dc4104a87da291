/*
 * Runs the scripts of one folder and turns their output lines into instances, matching the pieces
 * of a line by position to a configured list of property names. An enumeration lists the folder,
 * checks it, reads the delimiter and field list, and only then checks and runs one entry after
 * another. A folder that cannot be listed or is refused, or a field list without ProdID, ends it
 * with no instances and no exception. A script that is refused or fails costs only its own output,
 * and a line that is too short costs only itself.
 */
#include "ScriptInventory.h"

#include <unistd.h>

#include <algorithm>
#include <limits>

#include "base/Exception.h"
#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/UTF8Utils.h"
#include "client-common/KovoConfig.h"
#include "detail/InventoryCommon.h"
#include "text/CIMPropertyHelpers.h"
#include "text/TextConversions.h"
#include "tovikcommon/FileUtils.h"
#include "tovikcommon/StuckPaths.h"
#include "wbem/CIMClass.h"
#include "wbem/ResultHandlerIFC.h"

namespace OrvaneKovo
{
namespace
{
const char* const PREFIX = "ScriptInventory: ";
const char* const RUN_LABEL = "ScriptedSoftwareInventory: ";
const char* const DEFAULT_DELIMITER = "|";
const char* const DEFAULT_FIELDS = "DisplayName,InstallDate,ProdID,Publisher,Version";
const long DEFAULT_TIMEOUT = 60;
const long MIN_TIMEOUT = 1;
const long MAX_TIMEOUT = 3600;

base::String message(const base::String& text) { return PREFIX + text; }

// configItem: the key's value; false (value untouched) when the key is
// missing or the configuration cannot be read.
bool configItem(const char* key, base::String& value)
{
    try
    {
        // When getConfigItem() throws, the assignment does not take place, and that is what keeps
        // the caller's default.
        value = getConfigItem(key);
        return true;
    }
    catch (const base::Exception&)
    {
        return false;
    }
}

int scriptTimeout()
{
    // The widest range is passed to getConfigNumber() so that the limits are applied by the clamp
    // below: a configured 0 becomes 1 and 5000 becomes 3600. The clamped value also fits the int
    // that is returned.
    const auto seconds = static_cast<long>(
        getConfigNumber("wexcm.custom_inventory.timeout", DEFAULT_TIMEOUT,
                        std::numeric_limits<long>::min(), std::numeric_limits<long>::max()));
    return static_cast<int>(std::clamp(seconds, MIN_TIMEOUT, MAX_TIMEOUT));
}

// Gives the key properties a value where the script's fields left them without one. It has to run
// after the fields are set, since it keeps what is already there: a script may supply its own
// SoftwareElementID, for example.
void fillKeys(wbem::CIMInstance& instance)
{
    if (!instance.propertyHasValue("Name"))
    {
        TOVIKNS2::setProperty(instance, "Name", base::String());
    }
    if (!instance.propertyHasValue("Version"))
    {
        TOVIKNS2::setProperty(instance, "Version", base::String());
    }
    if (!instance.propertyHasValue("SoftwareElementState"))
    {
        TOVIKNS2::setProperty(instance, "SoftwareElementState", base::UInt16(1));
    }
    if (!instance.propertyHasValue("SoftwareElementID"))
    {
        TOVIKNS2::setProperty(instance, "SoftwareElementID", base::String("1"));
    }
    if (!instance.propertyHasValue("TargetOperatingSystem"))
    {
        TOVIKNS2::setProperty(instance, "TargetOperatingSystem", installed::OS_LINUX);
    }
}

// utf8Line: a script's output line as a CIM string holds it: the bytes that
// are not UTF-8 replaced with U+FFFD, with a warning that names them.
base::String utf8Line(const base::String& output, const base::String& path,
                      const base::Logger& logger)
{
    if (base::UTF8Utils::isValid(output.view()))
    {
        return output;
    }
    BASE_LOG_WARNING(logger, message(base::Format("The script \"%1\" wrote a line that is not "
                                                  "UTF-8; its invalid bytes are replaced with "
                                                  "U+FFFD: \"%2\"",
                                                  path, base::UTF8Utils::escapeBytes(output.view()))
                                         .toString()));
    return base::UTF8Utils::replaceInvalid(output);
}
}  // namespace

ScriptInventory::ScriptInventory() = default;

ScriptInventory::~ScriptInventory() = default;

// Splits at each occurrence of the whole delimiter and trims every piece, keeping empty ones so
// that positions still match the field list: "a| b ||c" split at "|" gives "a", "b", "" and "c".
// Pieces are appended and tokens is not cleared, so callers pass an empty array. At least one
// piece is added, even for empty text.
void ScriptInventory::tokenizeLine(base::StringArray& tokens, const base::String& text,
                                   const base::String& delimiter)
{
    std::size_t position = 0;
    while (true)
    {
        // An empty delimiter is treated as not found, so the whole text becomes one token.
        // Searching for it could match without moving position forward, and the loop would not
        // end.
        const std::size_t match =
            delimiter.empty() ? base::String::npos : text.indexOf(delimiter, position);
        base::String token = text.substring(
            position, match == base::String::npos ? base::String::npos : match - position);
        tokens.push_back(token.trim());
        if (match == base::String::npos)
        {
            return;
        }
        position = match + delimiter.length();
    }
}

void ScriptInventory::doSimpleEnumInstances(const wbem::ProviderEnvironmentIFCRef&,
                                            const base::String&, const wbem::CIMClass& cimClass,
                                            wbem::CIMInstanceResultHandlerIFC& result,
                                            EPropertiesFlag)
{
    const base::Logger logger = installed::logger("ScriptInventory");
    // Read once per enumeration and given to each script separately, so the whole run can take
    // this long for every script in the folder.
    const int timeout = scriptTimeout();
    BASE_LOG_DEBUG(logger, message(base::Format("Using a timeout of %1 seconds for scripts in "
                                                "\"%2\"",
                                                timeout, SCRIPT_DIRECTORY)
                                       .toString()));
    const base::String directory = base::fixedPath(SCRIPT_DIRECTORY);
    // The folder's reads (its listing, the checks of it and of each script)
    // are bounded (TOVIKNS2::boundedCall, under the folder's name): a folder
    // on a file system that does not answer fails the enumeration within
    // the bound, naming it, and every later one at once until it answers.
    auto [listed, entries] = TOVIKNS2::boundedCall(
        directory,
        [directory]
        {
            base::StringArray names;
            const bool ok = base::FileSystem::getDirectoryContents(directory, names);
            return std::make_pair(ok, names);
        });
    if (!listed)
    {
        BASE_LOG_DEBUG(logger,
                       message(base::Format("Scripted software inventory directory \"%1\" not "
                                            "available.",
                                            SCRIPT_DIRECTORY)
                                   .toString()));
        return;
    }
    // Returns the reason for refusing a path, or an empty string when it may be run. The inner
    // lambda copies what it needs, as the one for the listing does, so neither refers to this
    // stack frame if a file system read outlasts the bound.
    const auto trust = [&directory](const base::String& path, bool folder)
    {
        return TOVIKNS2::boundedCall(
            directory,
            [path, folder] { return TOVIKNS2::FileUtils::whyNotTrustedToRun(path, folder); });
    };
    // The folder is checked before any of its entries, and a refusal here means that no script is
    // run.
    base::String reason = trust(SCRIPT_DIRECTORY, true);
    if (!reason.empty())
    {
        BASE_LOG_ERROR(logger, message(base::Format("Not running the scripts in \"%1\": %2",
                                                    SCRIPT_DIRECTORY, reason)
                                           .toString()));
        return;
    }

    // The defaults are set first because configItem() leaves them alone when a key is missing.
    // Both settings are read at every enumeration, so a change applies to the next one.
    base::String delimiter = DEFAULT_DELIMITER;
    base::String fieldList = DEFAULT_FIELDS;
    BASE_LOG_DEBUG(logger, message(configItem("wexcm.software_script_delim", delimiter)
                                       ? "Loaded delimiter from wexcm.conf"
                                       : "No delimiter in wexcm.conf"));
    BASE_LOG_DEBUG(logger, message(configItem("wexcm.software_script_fields", fieldList)
                                       ? "Loaded fields from wexcm.conf"
                                       : "No fields in wexcm.conf"));
    BASE_LOG_DEBUG(
        logger,
        message(
            base::Format("Using ScriptFields: %1, Delim: %2", fieldList, delimiter).toString()));
    base::StringArray names;
    tokenizeLine(names, fieldList, ",");
    // The names were trimmed by tokenizeLine(), so "DisplayName, ProdID" passes despite the space.
    if (std::find(names.begin(), names.end(), base::String("ProdID")) == names.end())
    {
        BASE_LOG_ERROR(logger, message(base::Format("Specified software script fields do not "
                                                    "contain \"ProdID\".  Cannot use for "
                                                    "inventory: %1",
                                                    fieldList)
                                           .toString()));
        return;
    }

    for (const base::String& entry : entries)
    {
        if (entry == "." || entry == "..")
        {
            continue;
        }
        const base::String path = base::Format("%1/%2", SCRIPT_DIRECTORY, entry).toString();
        // Each script is checked just before its own run, not all of them up front.
        reason = trust(path, false);
        if (!reason.empty())
        {
            BASE_LOG_ERROR(
                logger,
                message(
                    base::Format("Not running the script \"%1\": %2", path, reason).toString()));
            continue;
        }
        base::StringArray lines;
        base::String errorOutput;
        base::Process::Status status;
        if (!installed::runToolExitZero({path}, lines, RUN_LABEL, "\n", timeout, &status,
                                        &errorOutput))
        {
            // A failed run may have left no lines at all, hence the test before lines[0] is quoted
            // in the message.
            BASE_LOG_ERROR(logger,
                           message(base::Format("The script \"%1\" failed (%2); none of its "
                                                "output is used. %3",
                                                path, status.toString(),
                                                lines.empty() ? base::String() : lines[0])
                                       .toString()));
            continue;
        }
        for (const base::String& output : lines)
        {
            // Converted before it is split, so that the log, the tokens and the properties all
            // hold valid UTF-8.
            const base::String line = utf8Line(output, path, logger);
            BASE_LOG_DEBUG(logger, message("ScriptInventory Got Line: " + line));
            base::StringArray tokens;
            tokenizeLine(tokens, line, delimiter);
            // Only too few tokens rule a line out. With the five default fields, "Foo|20200101"
            // has two tokens and is skipped, while a line with six is used and its last token
            // ignored.
            if (tokens.size() < names.size())
            {
                BASE_LOG_DEBUG(
                    logger,
                    message(tokens.size() == 1
                                ? base::Format("Script output does not appear to match "
                                               "delimiter \"%1\".  Skipping line \"%2\"",
                                               delimiter, line)
                                      .toString()
                                : base::Format("Script output contains invalid line.  Expected "
                                               "%1 tokens, found %2.  Delimiter: \"%3\"  Line: "
                                               "\"%4\"",
                                               names.size(), tokens.size(), delimiter, line)
                                      .toString()));
                continue;
            }
            wbem::CIMInstance instance = cimClass.newInstance();
            for (std::size_t i = 0; i < names.size(); ++i)
            {
                // An empty name, as in "DisplayName,,ProdID", passes over a column: the line still
                // needs three tokens, but the second is not stored.
                if (!names[i].empty())
                {
                    TOVIKNS2::setProperty(instance, names[i], tokens[i]);
                }
            }
            // The default field list has no Name, so the key is taken from DisplayName. This also
            // replaces a Name that the script supplied itself.
            if (instance.propertyHasValue("DisplayName"))
            {
                instance.setProperty("Name", instance.getPropertyValue("DisplayName"));
            }
            // Comes after the copy above, so Name is left empty only when neither field gave it a
            // value.
            fillKeys(instance);
            result.handle(instance);
        }
    }
}
}  // namespace OrvaneKovo
