// The screens of the X server log: device ids, driver, naming (XScreens.h).
#include "hardware/detail/XScreens.h"

#include <algorithm>
#include <cstring>

#include "base/Format.h"
#include "hardware/detail/XCardProperties.h"
#include "hardware/detail/XChipset.h"
#include "hardware/detail/XLogText.h"
#include "hardware/detail/XMonitor.h"
#include "hardware/detail/XNames.h"
#include "text/OrvaneTextOperations.h"

namespace TOVIKNS2::XDetail
{
using base::Array;
using base::Format;
using base::String;
using base::StringArray;
using base::UInt32;
using base::UInt64;

namespace
{

// Step 6.3: the Device and Monitor section names in the screen line and the
// 19 lines after it.
void readDeviceIds(const StringArray& lines, std::size_t screenLine, video_properties& record)
{
    // Lines are tried in order until both ids are found. While one is still missing, a later
    // Device line inside the window replaces the device id read before it.
    X_VIDEO_DEBUG("  Checking for the device ID:");
    const RegularExpression device("Device \".*\"", CASE_SENSITIVE);
    const RegularExpression monitor("Monitor \".*\"", CASE_SENSITIVE);
    // The upper bound is exclusive and clipped to the log: a screen line at index 100 covers 100
    // to 119, or 100 to 109 when the log has 110 lines.
    const std::size_t last = std::min<std::size_t>(screenLine + 20, lines.size());
    for (std::size_t i = screenLine; i < last; ++i)
    {
        if (!record.device_id.empty() && !record.monitor_device_id.empty())
        {
            break;
        }
        X_VIDEO_DEBUG3("  Checking line " + lines[i]);
        std::size_t end = 0;
        const String deviceMatch = device.matching_substring(lines[i]);
        if (!deviceMatch.empty())
        {
            record.device_id = find_first_quoted_string(deviceMatch, end, 0);
            X_VIDEO_DEBUG("  Set device ID as " + record.device_id);
            // A line that gave the device id is not tried as a Monitor line as well.
            continue;
        }
        const String monitorMatch = monitor.matching_substring(lines[i]);
        if (!monitorMatch.empty())
        {
            record.monitor_device_id = find_first_quoted_string(monitorMatch, end, 0);
            X_VIDEO_DEBUG("  Set (screen) device ID as " + record.monitor_device_id);
        }
    }
}

// Step 6.5: the driver name and the card tag; an empty tag when the log has
// no driver line for the screen.
// A driver the server tried and gave up ("UnloadModule: \"nouveau\"", the
// module name beginning with the driver's tag, "modeset" of "modesetting").
bool driverWasUnloaded(const StringArray& lines, const String& tag)
{
    // Both the tag and the module name are lowered before the comparison, because the log may
    // write the driver as NOUVEAU and its module as nouveau.
    String lower = tag;
    lower.toLowerCase();
    const RegularExpression unload(String("UnloadModule: \"[A-Za-z0-9_]+\""), CASE_SENSITIVE);
    for (const String& line : lines)
    {
        const String match = unload.matching_substring(line);
        if (match.empty()) continue;
        // The text before the module name is 15 characters long and the closing quote is one more,
        // hence 16. For UnloadModule: "nouveau", 23 characters in all, this takes 7 characters
        // from index 15: nouveau.
        String module = match.substring(15, match.length() - 16);
        module.toLowerCase();
        if (module.startsWith(lower)) return true;
    }
    return false;
}

// Collects the text by which drivers speak for this screen, settles on one of them and derives
// both the driver name and the card tag from it. The returned tag is what readScreen hands to
// readCardProperties. An empty return makes it skip the card and monitor details.
String identifyDriver(const StringArray& lines, const String& screenTag, video_properties& record)
{
    // screenTag arrives already escaped, so for screen 0 the pattern finds ") NVIDIA(0):" in a
    // line starting "(II) NVIDIA(0):". The dot stands for the space after the message marker.
    const String expression = "\\).[A-Za-z0-9]+" + screenTag + ":";
    const RegularExpression driverExpression(expression, CASE_SENSITIVE);
    // The first driver that speaks for the screen, passing over those the
    // server unloaded again (a failed driver before the VESA fallback).
    String driverLine;
    for (const String& candidate : driverExpression.matching_substring(lines))
    {
        if (candidate.empty()) continue;
        // The first candidate is kept as a fallback: if every driver found was unloaded, the loop
        // ends without a break and this one is still reported.
        if (driverLine.empty()) driverLine = candidate;
        String tag = matchIn("[A-Za-z0-9]+\\(", candidate);
        if (tag.empty()) continue;
        // The match ends with the opening parenthesis, "NVIDIA(", which has to go before the tag
        // can be compared with module names.
        tag = tag.substring(0, tag.length() - 1);
        if (!driverWasUnloaded(lines, tag))
        {
            driverLine = candidate;
            break;
        }
        X_VIDEO_DEBUG(Format("  [Driver] %1 was unloaded; trying the next", tag));
    }
    X_VIDEO_DEBUG(Format("  [Driver] expr=\"%1\" result=\"%2\"", expression, driverLine));
    if (driverLine.empty())
    {
        X_VIDEO_DEBUG("  Could not find a driver line.");
        return String();
    }
    String driver = matchIn("[A-Za-z0-9]+\\(", driverLine);
    driver.toLowerCase();
    record.installed_display_drivers = driver;
    if (driver.empty())
    {
        X_VIDEO_DEBUG("  Could not extract driver name.");
        return String();
    }
    driver = driver.substring(0, driver.length() - 1);
    record.installed_display_drivers = driver;
    String cardTag = driver;
    cardTag.toUpperCase();
    // The tag is a regular expression and not plain text, since screenTag keeps its backslashes:
    // driver nvidia on screen 0 gives NVIDIA\(0\):.
    cardTag += screenTag + ":";
    X_VIDEO_DEBUG(Format("  All lines relating to this card should contain \"%1\"", cardTag));
    record.adapter_compatibility = x11_driver_name_translation(driver);
    X_VIDEO_DEBUG(Format("  Set the driver name as \"%1\", General chipset as \"%2\"", driver,
                         record.adapter_compatibility));
    return cardTag;
}

// Must run after identifyDriver and readDeviceIds, whose results it compares. A chipset that
// merely repeats the driver name says little, so a longer device id is preferred: chipset and
// driver "nvidia" with device id "Device0" give the name "Device0" and the description "Device0
// video controller".
void nameCard(const String& chipset, video_properties& record)
{
    record.name = chipset;
    if (record.name == record.installed_display_drivers &&
        record.device_id.length() > record.name.length())
    {
        record.name = record.device_id;
    }
    record.video_processor = record.name;
    record.description = record.name + " video controller";
    record.description.ltrim();
}

// Joins the manufacturer and the type with a fixed word. Trimming covers an empty part: without a
// manufacturer the name is plain "Monitor" and has no leading space.
void nameMonitor(video_properties& record)
{
    record.monitor_name = record.monitor_manufacturer + " Monitor";
    record.monitor_name.trim();
    record.monitor_description = record.monitor_type + " Monitor";
    record.monitor_description.trim();
    X_VIDEO_DEBUG(Format("    Set the screen name as \"%1\", description as \"%2\"",
                         record.monitor_name, record.monitor_description));
}

void readScreen(const StringArray& lines, std::size_t screenIndex, std::size_t screenLine,
                bool multipleScreens, bool allProperties, Array<video_properties>& controllers)
{
    const String& line = lines[screenLine];
    X_VIDEO_DEBUG3(Format("  Line %1: %2", screenLine, line));
    // The inner match isolates the parenthesised number and the outer one takes the digits, so
    // digits in the section name do not count: -->Screen "Screen1" (0) gives 0.
    const String number = matchIn(NUMBER_EXPRESSION, matchIn("\\([0-9]+\\)", line));
    // The parentheses are escaped because the tag is built into larger expressions, where bare
    // ones would form a group and not match the log's own characters.
    const String screenTag = "\\(" + number + "\\)";
    X_VIDEO_DEBUG3("  Screen number=" + screenTag);

    video_properties record;
    readDeviceIds(lines, screenLine, record);
    // Static, so the expression is built once and shared by all screens. It is searched for in the
    // whole log, not just near this screen.
    static const RegularExpression configless(
        String("(No device specified for screen)|(as autoconfigured driver)"), CASE_SENSITIVE);
    if (record.device_id.empty() && !configless.first_matching_substring(lines).empty())
    {
        // A server running without a configuration file (X.Org 1.5 and
        // later: it matches its drivers itself) names no Device section: the
        // screen's own section name stands in for it.
        std::size_t end = 0;
        // For a line such as -->Screen "Default Screen Section" (0) the device id becomes Default
        // Screen Section. Without it the record would be dropped below.
        record.device_id = find_first_quoted_string(line, end, 0);
        X_VIDEO_DEBUG("  No Device section named; using the screen's name " + record.device_id);
    }
    if (!allProperties)
    {
        X_VIDEO_DEBUG("    All properties were not requested, ignoring everything else");
        if (!record.device_id.empty())
        {
            controllers.push_back(record);
        }
        return;
    }
    // The driver comes first because nameCard compares the chipset with the driver name stored
    // here. The chipset search does not depend on the tag, so a card can still be named when no
    // driver line was found.
    const String cardTag = identifyDriver(lines, screenTag, record);
    const String chipset = findChipset(lines, screenTag, screenIndex, multipleScreens);
    if (!chipset.empty())
    {
        nameCard(chipset, record);
    }
    if (cardTag.empty())
    {
        X_VIDEO_DEBUG(
            "  Could not match any lines for card (with empty search), remaining fields skipped");
    }
    else
    {
        readCardProperties(lines, cardTag, record);
        readMonitor(lines, screenIndex, multipleScreens, record);
    }
    // Runs after readMonitor so that it can use a manufacturer and type found there, and also when
    // that step was skipped.
    nameMonitor(record);
    // A screen without a device id adds nothing, so controllers can gain fewer entries than the
    // log has screens, and a position in it is not a screen number.
    if (!record.device_id.empty())
    {
        controllers.push_back(record);
    }
}

}  // namespace

void analyseLog(const String& logPath, const StringArray& lines,
                Array<video_properties>& controllers, bool allProperties)
{
    X_VIDEO_DEBUG(Format("  Read %1 lines from \"%2\"", lines.size(), logPath));
    const std::size_t dumped = std::min<std::size_t>(lines.size(), 2000);
    X_VIDEO_DEBUG(Format("  The first %1 lines:", dumped));
    // Testing the level once avoids formatting up to 2000 lines that would not be logged.
    if (xLogger().isDebug3Enabled())
    {
        for (std::size_t i = 0; i < dumped; ++i)
        {
            X_VIDEO_DEBUG3(Format("    Line %1: %2", i, lines[i]));
        }
    }
    const LineNumbers screens =
        RegularExpression("-->Screen .*$", CASE_SENSITIVE).find_matching_line_numbers(lines);
    X_VIDEO_DEBUG(Format("  Found %1 screen lines:", screens.size()));
    const bool multipleScreens = screens.size() > 1;
    for (std::size_t i = 0; i < screens.size(); ++i)
    {
        // i is the position among the screen lines found, while screens[i] is the line's index in
        // the log. The number in parentheses is read separately by readScreen and need not equal
        // i.
        readScreen(lines, i, screens[i], multipleScreens, allProperties, controllers);
    }
}

}  // namespace TOVIKNS2::XDetail
