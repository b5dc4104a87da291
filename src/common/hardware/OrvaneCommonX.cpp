// The X readers: the X server log analysis (screens, chipsets, card
// properties, monitors), the log selection, and the pointing devices and
// keyboards of the X server configuration.
#include "hardware/OrvaneCommonX.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "hardware/XConfig.h"
#include "hardware/detail/XNames.h"
#include "software/PassCache.h"
#include "text/OrvaneTextOperations.h"
#include "text/RegularExpression.h"
#include "tovikcommon/FileUtils.h"

namespace TOVIKNS2
{
namespace
{
using base::Array;
using base::Format;
using base::String;
using base::StringArray;
using base::UInt32;
using base::UInt64;
using LineNumbers = Array<UInt64>;

const base::Logger& xLogger()
{
    static const base::Logger logger("tovik.common.X");
    return logger;
}

// The message is built only when its level is enabled.
#define X_VIDEO_DEBUG(MESSAGE) \
    BASE_LOG_DEBUG(xLogger(), String("x11_video_properties: ") + (MESSAGE))
#define X_VIDEO_DEBUG3(MESSAGE) \
    BASE_LOG_DEBUG3(xLogger(), String("x11_video_properties: ") + (MESSAGE))
#define X_MOUSE_DEBUG(MESSAGE) BASE_LOG_DEBUG(xLogger(), String("X11PointingDevice: ") + (MESSAGE))
#define X_KEYBOARD_DEBUG(MESSAGE) BASE_LOG_DEBUG(xLogger(), String("X11Keyboard: ") + (MESSAGE))

constexpr const char* NUMBER_EXPRESSION = "[0-9]+";
constexpr RegularExpression::CompilationOptions CASE_SENSITIVE = RegularExpression::E_EXTENDED;
constexpr RegularExpression::CompilationOptions CASE_INSENSITIVE =
    RegularExpression::E_CASE_INSENSITIVE;

String matchIn(const String& pattern, const String& text,
               RegularExpression::CompilationOptions options = CASE_SENSITIVE)
{
    return RegularExpression(pattern, options).matching_substring(text);
}

String trimmed(String text)
{
    text.trim();
    return text;
}

// ---------------------------------------------------------------------------
// Card property pass: the lines that carry the card tag, and the whole log.

// Step 1: for each log line holding the card tag (any case), the text from
// the tag to the end of the line.
StringArray cardLines(const StringArray& lines, const String& cardTag)
{
    const RegularExpression re(cardTag + ".*$", CASE_INSENSITIVE);
    StringArray found = remove_empty_strings(re.matching_substring(lines));
    X_VIDEO_DEBUG(Format("  Found %1 non-empty lines for the card:", found.size()));
    for (const String& line : found)
    {
        X_VIDEO_DEBUG3("    Line: " + line);
    }
    return found;
}

void readResolution(const StringArray& card, video_properties& record)
{
    const String expression = String("Virtual ((screen )|())size .*") + NUMBER_EXPRESSION +
                              "([ ]|())" + "[Xx]" + "([ ]|())" + NUMBER_EXPRESSION;
    const String line =
        RegularExpression(expression, CASE_SENSITIVE).first_matching_substring(card);
    X_VIDEO_DEBUG(Format("    The resolution line is \"%1\"", line));
    if (line.empty())
    {
        // X.Org 1.5 and later with RandR outputs: "Output eDP-1 using
        // initial mode 1920x1080 +0+0", the first output's mode.
        const String mode =
            RegularExpression(String("using initial mode [0-9]+x[0-9]+"), CASE_SENSITIVE)
                .first_matching_substring(card);
        if (!mode.empty())
        {
            X_VIDEO_DEBUG(Format("    The initial mode line is \"%1\"", mode));
            readResolution(StringArray{"Virtual size is " + mode.substring(18)}, record);
            return;
        }
        X_VIDEO_DEBUG("    Could not find a resolution line.  The screen size is now unknown");
        return;
    }
    const StringArray numbers =
        RegularExpression(NUMBER_EXPRESSION, CASE_SENSITIVE).all_unique_matching_substrings(line);
    if (numbers.size() != 2)
    {
        X_VIDEO_DEBUG(Format("    Invalid number of numerical tokens on line (%1) expected 2",
                             numbers.size()));
        return;
    }
    X_VIDEO_DEBUG(Format("    The width is \"%1\" and height is \"%2\"", numbers[0], numbers[1]));
    try
    {
        const UInt32 width = numbers[0].toUInt32();
        record.current_horizontal_resolution = width;
        const UInt32 height = numbers[1].toUInt32();
        record.current_vertical_resolution = height;
        record.screen_height = height;
        record.screen_width = width;
        X_VIDEO_DEBUG(Format("    Width/height converted properly (%1x%2)", width, height));
    }
    catch (const base::StringConversionException&)
    {
        X_VIDEO_DEBUG("    Could not convert width or height to integers.");
    }
}

// Tries the expressions in order over the card lines; the first whose digits
// convert hands its matched text and number to store. True when one did.
template <typename Store>
bool firstNumberOf(const StringArray& card, std::initializer_list<const char*> expressions,
                   RegularExpression::CompilationOptions options, Store store)
{
    for (const char* expression : expressions)
    {
        X_VIDEO_DEBUG(Format("    Trying to search for pattern \"%1\"", expression));
        const String matched =
            RegularExpression(String(expression), options).first_matching_substring(card);
        if (matched.empty())
        {
            X_VIDEO_DEBUG("    Pattern did not match");
            continue;
        }
        X_VIDEO_DEBUG(Format("    Pattern matched \"%1\"", matched));
        const String digits = matchIn(NUMBER_EXPRESSION, matched);
        if (store(matched, digits))
        {
            return true;
        }
        X_VIDEO_DEBUG(Format("    Failed to convert \"%1\" to an integer", digits));
    }
    return false;
}

void readDepth(const StringArray& card, video_properties& record)
{
    (void)firstNumberOf(
        card, {"Depth [0-9]+", "depth: [0-9]+"}, CASE_SENSITIVE,
        [&record](const String&, const String& digits)
        {
            try
            {
                record.current_bits_per_pixel = digits.toUInt32();
            }
            catch (const base::StringConversionException&)
            {
                return false;
            }
            X_VIDEO_DEBUG(Format("    Set display depth as %1", record.current_bits_per_pixel));
            return true;
        });
}

void describeVideoMode(video_properties& record)
{
    if (record.current_horizontal_resolution == 0 || record.current_vertical_resolution == 0 ||
        record.current_bits_per_pixel == 0)
    {
        X_VIDEO_DEBUG("    Video Mode Description not set: nothing to put there");
        return;
    }
    const UInt64 colours = UInt64(1) << (record.current_bits_per_pixel % 64);
    record.video_mode_description =
        Format("%1 x %2 x %3 colors", record.current_horizontal_resolution,
               record.current_vertical_resolution, colours);
}

void readVideoMemory(const StringArray& card, video_properties& record)
{
    (void)firstNumberOf(
        card, {"VideoRAM: [0-9]+ [a-z]+", "Memory: [0-9]+ [a-z]+", "[0-9]+ [a-z]+ of [a-z]*ram"},
        CASE_INSENSITIVE,
        [&record](const String& matched, const String& digits)
        {
            UInt64 unit = 1024;
            if (RegularExpression("kb", CASE_INSENSITIVE).matches(matched))
            {
                unit = 1024;
            }
            else if (RegularExpression("mb", CASE_INSENSITIVE).matches(matched))
            {
                unit = 1048576;
            }
            else
            {
                X_VIDEO_DEBUG("    Unable to determine the memory size units.  Assuming Kilobytes");
            }
            UInt64 amount = 0;
            try
            {
                amount = digits.toUInt32();
            }
            catch (const base::StringConversionException&)
            {
                return false;
            }
            // 4 GiB and more does not fit: give the largest value rather than
            // a wrapped one.
            const UInt64 bytes = amount * unit;
            record.adapter_ram = bytes > std::numeric_limits<UInt32>::max()
                                     ? std::numeric_limits<UInt32>::max()
                                     : static_cast<UInt32>(bytes);
            X_VIDEO_DEBUG(Format("    Set display ram as %1 bytes", record.adapter_ram));
            return true;
        });
}

void readDriverModule(const StringArray& lines, video_properties& record)
{
    // The driver name holds only letters and digits (see identifyCard).
    const String expression = "LoadModule: \"" + record.installed_display_drivers + "\"";
    const LineNumbers loads =
        RegularExpression(expression, CASE_SENSITIVE).find_matching_line_numbers(lines);
    X_VIDEO_DEBUG(Format("    Found %1 matches for '%2'", loads.size(), expression));
    if (loads.empty())
    {
        X_VIDEO_DEBUG("    Could not find the video driver loading location");
        return;
    }
    const UInt64 load = loads[0];
    X_VIDEO_DEBUG3(Format("    The first 10 lines after '%1' are:", expression));
    for (UInt64 i = 0; i < 10 && load + i < lines.size(); ++i)
    {
        X_VIDEO_DEBUG3(Format("      Line %1: %2", i, lines[load + i]));
    }
    if (load + 5 >= lines.size())
    {
        X_VIDEO_DEBUG("    Not enough lines after module load (end of log)");
        return;
    }
    const String versionExpression =
        String(NUMBER_EXPRESSION) + "." + NUMBER_EXPRESSION + "." + NUMBER_EXPRESSION + "[A-Za-z]*";
    const String path = matchIn("/.*/.*$", lines[load + 1]);
    const String versionLine = matchIn("module version = " + versionExpression, lines[load + 3]);
    if (path.empty())
    {
        X_VIDEO_DEBUG("    Could not determine driver");
    }
    else
    {
        record.installed_display_drivers = removeRedundantSeparators(path, '/');
        X_VIDEO_DEBUG("    Setting driver to " + path);
    }
    if (versionLine.empty())
    {
        X_VIDEO_DEBUG("    Could not determine driver version");
    }
    else
    {
        record.driver_version = matchIn(versionExpression, versionLine);
        X_VIDEO_DEBUG("    Setting driver version as " + record.driver_version);
    }
}

void readDotsPerInch(const StringArray& card, video_properties& record)
{
    const String line =
        RegularExpression("DPI set to .*$", CASE_INSENSITIVE).first_matching_substring(card);
    const StringArray numbers =
        RegularExpression(NUMBER_EXPRESSION, CASE_SENSITIVE).all_unique_matching_substrings(line);
    X_VIDEO_DEBUG(Format("    DPI line: \"%1\"", line));
    if (numbers.empty())
    {
        X_VIDEO_DEBUG("    Could not get DPI");
        return;
    }
    if (numbers.size() != 2)
    {
        X_VIDEO_DEBUG(Format("    Expected 2 numerical entries, found %1", numbers.size()));
        return;
    }
    try
    {
        record.pixels_per_x_logical_inch = numbers[0].toUInt32();
        record.pixels_per_y_logical_inch = numbers[1].toUInt32();
        X_VIDEO_DEBUG(Format("    Set DPI as %1x%2", record.pixels_per_x_logical_inch,
                             record.pixels_per_y_logical_inch));
    }
    catch (const base::StringConversionException&)
    {
        X_VIDEO_DEBUG(Format("    Could not convert one of \"%1\" or \"%2\" to an integer",
                             numbers[0], numbers[1]));
    }
}

void readCardProperties(const StringArray& lines, const String& cardTag, video_properties& record)
{
    const StringArray card = cardLines(lines, cardTag);
    readResolution(card, record);
    readDepth(card, record);
    describeVideoMode(record);
    readVideoMemory(card, record);
    readDriverModule(lines, record);
    readDotsPerInch(card, record);
}

// ---------------------------------------------------------------------------
// Monitor pass: the monitor's DDC/EDID block.

struct MonitorBlockKind
{
    const char* start;
    const char* end;
};

constexpr MonitorBlockKind MONITOR_BLOCK_KINDS[] = {
    {": DDC Monitor.* info", ": End of DDC Monitor.*"},
    {": VBE DDC Monitor.* info", ": End of VBE DDC Monitor.*"},
    {": Monitor.* EDID data", ": End of Monitor.* EDID.*"},
    {": I2C Monitor info", ": end of I2C Monitor info"},
    // X.Org 1.5 and later with RandR outputs.
    {": EDID for output ", ": Printing DDC gathered Modelines:"},
};
constexpr std::size_t MONITOR_WINDOW = 60;

// The manufacturer code and product code of one "Manufacturer:" text.
void readManufacturerLine(const String& manufacturerMatch, UInt32& product,
                          video_properties& record)
{
    X_VIDEO_DEBUG("    Found matching manufacturer line: " + manufacturerMatch);
    const String code = matchIn(": .*Model:", manufacturerMatch);
    if (code.empty())
    {
        X_VIDEO_DEBUG("    Couldn't find manufacturer on line.");
    }
    else
    {
        // Without the leading ":" and the trailing "Model:".
        record.monitor_manufacturer = trimmed(code.substring(1, code.length() - 1 - 6));
        X_VIDEO_DEBUG(
            Format("    Just set the manufacturer as \"%1\"", record.monitor_manufacturer));
    }
    if (!record.monitor_type.empty())
    {
        return;
    }
    const String model = matchIn("Model:.*Serial#:", manufacturerMatch);
    if (model.empty())
    {
        X_VIDEO_DEBUG("    Couldn't find model on line.");
    }
    else
    {
        record.monitor_type = trimmed(model.substring(6, model.length() - 6 - 8));
        X_VIDEO_DEBUG(
            Format("    Just set the model (edid number) as \"%1\"", record.monitor_type));
    }
    try
    {
        product = record.monitor_type.toUInt32(16);
    }
    catch (const base::StringConversionException&)
    {
        X_VIDEO_DEBUG("    Could not convert the model number to an intege (hex)");
    }
    if (record.monitor_manufacturer.empty())
    {
        return;
    }
    // The maker from the system's PNP id table, else the built-in one; the
    // model from the built-in table where it knows the product, else the
    // product number stays.
    const String codeText = record.monitor_manufacturer;
    String builtInMaker;
    String builtInModel;
    const bool known = edid_name_translation(codeText, product, builtInMaker, builtInModel);
    const String systemMaker = pnp_vendor_name(codeText);
    if (!systemMaker.empty() || known)
    {
        record.monitor_manufacturer = systemMaker.empty() ? builtInMaker : systemMaker;
        if (!builtInModel.empty()) record.monitor_type = builtInModel;
        X_VIDEO_DEBUG(Format("     [EDID] Set manufacturer as %1, and model as \"%2\"",
                             record.monitor_manufacturer, record.monitor_type));
    }
    else
    {
        X_VIDEO_DEBUG(
            Format("    [EDID] Could not find the expanded manufacturer for \"%1\"", codeText));
    }
}

void readMonitor(const StringArray& lines, std::size_t screenIndex, bool multipleScreens,
                 video_properties& record)
{
    X_VIDEO_DEBUG("    Searching for monitor information (DDC/EDID)");
    const MonitorBlockKind* kind = nullptr;
    LineNumbers blocks;
    for (const MonitorBlockKind& candidate : MONITOR_BLOCK_KINDS)
    {
        blocks = RegularExpression(String(candidate.start), CASE_INSENSITIVE)
                     .find_matching_line_numbers(lines);
        if (!blocks.empty())
        {
            X_VIDEO_DEBUG(
                Format("    Found %1 lines matching \"%2\"", blocks.size(), candidate.start));
            kind = &candidate;
            break;
        }
        X_VIDEO_DEBUG(Format("    Pattern \"%1\" did not match", candidate.start));
    }
    if (kind == nullptr)
    {
        X_VIDEO_DEBUG("    Found no monitor information.");
        return;
    }
    std::size_t block = 0;
    if (multipleScreens)
    {
        block = screenIndex;
        if (block >= blocks.size())
        {
            block = blocks.size() - 1;
            X_VIDEO_DEBUG(
                Format("      Needed to find %1 monitor entries, but only found %2, "
                       "using info from monitor %3",
                       screenIndex + 1, blocks.size(), block));
        }
    }
    const RegularExpression endOfBlock(String(kind->end), CASE_INSENSITIVE);
    X_VIDEO_DEBUG(String("      Ending pattern is: ") + kind->end);
    const RegularExpression manufacturerLine("Manufacturer:.*$", CASE_SENSITIVE);
    const RegularExpression monitorName("Monitor Name:.*$", CASE_INSENSITIVE);
    UInt32 product = 0;
    const std::size_t first = blocks[block];
    const std::size_t last = std::min<std::size_t>(first + MONITOR_WINDOW, lines.size());
    for (std::size_t i = first; i < last; ++i)
    {
        const String& line = lines[i];
        X_VIDEO_DEBUG("      Checking line: " + line);
        const String manufacturerMatch = manufacturerLine.matching_substring(line);
        if (!manufacturerMatch.empty() && record.monitor_manufacturer.empty())
        {
            readManufacturerLine(manufacturerMatch, product, record);
        }
        const String name = monitorName.matching_substring(line);
        if (!name.empty())
        {
            const String model = trimmed(name.substring(13));
            if (!model.empty())
            {
                record.monitor_type = model;
                X_VIDEO_DEBUG(Format("    Just set (or reset) the model as \"%1\"", model));
            }
        }
        if (manufacturerMatch.empty() && endOfBlock.matches(line))
        {
            X_VIDEO_DEBUG(Format("    End of info pattern (%1) matched.", kind->end));
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// Card identification: device ids, driver, chipset.

struct chipset_possibility
{
    String search_expression;
    String filter_expression_1;
    String filter_expression_2;
    String prefix_expression;
    String suffix_expression;
    bool unquote = false;
    bool needs_prelocation = false;
};

Array<chipset_possibility> chipsetTable(const String& screenTag)
{
    const String marker = "(\\([^W][^W]\\))?[ \t]*[A-Za-z0-9]+" + screenTag;
    const String word = "[A-Za-z0-9]+" + screenTag;
    return {
        {marker + ":.*[ \t]*at[ \t]*PCI:.*", ".*$", ".*$", marker + ":", "[ \t]*at[ \t]*PCI:.*",
         true, false},
        {marker + ":.*[ \t]*graphics[ \t]*controller[ \t]*detected.*", ".*$", ".*$", marker + ":",
         "[ \t]*graphics[ \t]*controller[ \t]*detected.*", true, false},
        {word + ": Integrated[ \t]*Graphics[ \t]*Chipset.*$", ".*$", ".*$",
         word + ": Integrated[ \t]*Graphics[ \t]*Chipset:", "", true, false},
        {word + ": Chipset.*$", ".*$", ".*$", "", "", true, false},
        {"\\) Chipset [ ()A-Za-z0-9_/-]+ found", ".*$", ".*$", ") Chipset", "found", false, true},
    };
}

String reduceChipsetText(const chipset_possibility& row, const String& found)
{
    X_VIDEO_DEBUG("  Unfiltered line: " + found);
    String text = matchIn(row.filter_expression_1, found);
    X_VIDEO_DEBUG("  Filtered with expression 1: " + text);
    text = matchIn(row.filter_expression_2, text);
    X_VIDEO_DEBUG("  Filtered with expression 2: " + text);
    if (!row.prefix_expression.empty())
    {
        const String prefix = matchIn(row.prefix_expression, text);
        if (prefix.empty())
        {
            X_VIDEO_DEBUG(
                Format("  Could not remove prefix using expression \"%1\"", row.prefix_expression));
        }
        else
        {
            X_VIDEO_DEBUG(Format("  Removed prefix (%1) using expression \"%2\" on line: %3",
                                 prefix, row.prefix_expression, text));
            text = text.substring(text.indexOf(prefix) + prefix.length());
        }
        X_VIDEO_DEBUG("  Remaining line after prefix removal: " + text);
    }
    if (!row.suffix_expression.empty())
    {
        const String suffix = matchIn(row.suffix_expression, text);
        if (suffix.empty())
        {
            X_VIDEO_DEBUG(
                Format("  Could not remove suffix using expression \"%1\"", row.suffix_expression));
        }
        else
        {
            X_VIDEO_DEBUG(Format("  Removed suffix (%1) using expression \"%2\" on line: %3",
                                 suffix, row.suffix_expression, text));
            text = text.substring(0, text.indexOf(suffix));
        }
        X_VIDEO_DEBUG("  Remaining line after suffix removal: " + text);
    }
    if (row.unquote && text.indexOf('"') != String::npos)
    {
        std::size_t end = 0;
        text = find_first_quoted_string(text, end, 0);
        X_VIDEO_DEBUG("  Removed quotes: " + text);
    }
    text.trim();
    X_VIDEO_DEBUG("  Final filtered line: " + text);
    return text;
}

// The chipset text of screen screenIndex: the first row of the table whose
// line reduces to a non-empty text; empty when none does.
String findChipset(const StringArray& lines, const String& screenTag, std::size_t screenIndex,
                   bool multipleScreens)
{
    const Array<chipset_possibility> table = chipsetTable(screenTag);
    const bool prelocate =
        multipleScreens && std::any_of(table.begin(), table.end(),
                                       [](const auto& row) { return row.needs_prelocation; });
    Array<LineNumbers> matchLists;
    LineNumbers chipsetLines;
    if (prelocate)
    {
        X_VIDEO_DEBUG("  Prelocation of all chipset lines required");
        for (const chipset_possibility& row : table)
        {
            matchLists.push_back(RegularExpression(row.search_expression, CASE_SENSITIVE)
                                     .find_matching_line_numbers(lines));
            chipsetLines.appendArray(matchLists.back());
        }
        X_VIDEO_DEBUG("  Sorting and uniquing the matching lines");
        std::sort(chipsetLines.begin(), chipsetLines.end());
        chipsetLines.erase(std::unique(chipsetLines.begin(), chipsetLines.end()),
                           chipsetLines.end());
        X_VIDEO_DEBUG("  Prelocation complete");
    }
    for (std::size_t r = 0; r < table.size(); ++r)
    {
        const chipset_possibility& row = table[r];
        X_VIDEO_DEBUG(Format("  Trying to find a match for \"%1\"", row.search_expression));
        const RegularExpression search(row.search_expression, CASE_SENSITIVE);
        const LineNumbers matches =
            prelocate ? matchLists[r] : search.find_matching_line_numbers(lines);
        String found;
        if (!multipleScreens)
        {
            if (matches.empty())
            {
                X_VIDEO_DEBUG("  Couldn't find a match (not multiple monitors)!");
            }
            else
            {
                found = search.matching_substring(lines[matches[0]]);
                X_VIDEO_DEBUG("  Only one screen.  Match: " + found);
            }
        }
        else if (!row.needs_prelocation)
        {
            if (matches.empty())
            {
                X_VIDEO_DEBUG("  Pattern not matched (it should have matched once)");
            }
            else
            {
                found = search.matching_substring(lines[matches[0]]);
                X_VIDEO_DEBUG("  Pattern only matches one, match: " + found);
            }
        }
        else
        {
            X_VIDEO_DEBUG(Format("  Multiple screens, Pattern may match multiple lines, found %1:",
                                 matches.size()));
            for (const UInt64 index : matches)
            {
                X_VIDEO_DEBUG(Format("  Log line #%1: %2", index, lines[index]));
            }
            if (screenIndex < chipsetLines.size())
            {
                found = search.matching_substring(lines[chipsetLines[screenIndex]]);
                X_VIDEO_DEBUG("  Multiple possible, using match: " + found);
            }
            else
            {
                X_VIDEO_DEBUG(
                    Format("  Multiple screens (this is screen %1), but not enough chipset lines "
                           "(have %2)",
                           screenIndex, chipsetLines.size()));
            }
        }
        if (found.empty())
        {
            continue;
        }
        String chipset = reduceChipsetText(row, found);
        if (!chipset.empty())
        {
            return chipset;
        }
    }
    return String();
}

// Step 6.3: the Device and Monitor section names in the screen line and the
// 19 lines after it.
void readDeviceIds(const StringArray& lines, std::size_t screenLine, video_properties& record)
{
    X_VIDEO_DEBUG("  Checking for the device ID:");
    const RegularExpression device("Device \".*\"", CASE_SENSITIVE);
    const RegularExpression monitor("Monitor \".*\"", CASE_SENSITIVE);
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
    String lower = tag;
    lower.toLowerCase();
    const RegularExpression unload(String("UnloadModule: \"[A-Za-z0-9_]+\""), CASE_SENSITIVE);
    for (const String& line : lines)
    {
        const String match = unload.matching_substring(line);
        if (match.empty()) continue;
        String module = match.substring(15, match.length() - 16);
        module.toLowerCase();
        if (module.startsWith(lower)) return true;
    }
    return false;
}

String identifyDriver(const StringArray& lines, const String& screenTag, video_properties& record)
{
    const String expression = "\\).[A-Za-z0-9]+" + screenTag + ":";
    const RegularExpression driverExpression(expression, CASE_SENSITIVE);
    // The first driver that speaks for the screen, passing over those the
    // server unloaded again (a failed driver before the VESA fallback).
    String driverLine;
    for (const String& candidate : driverExpression.matching_substring(lines))
    {
        if (candidate.empty()) continue;
        if (driverLine.empty()) driverLine = candidate;
        String tag = matchIn("[A-Za-z0-9]+\\(", candidate);
        if (tag.empty()) continue;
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
    cardTag += screenTag + ":";
    X_VIDEO_DEBUG(Format("  All lines relating to this card should contain \"%1\"", cardTag));
    record.adapter_compatibility = x11_driver_name_translation(driver);
    X_VIDEO_DEBUG(Format("  Set the driver name as \"%1\", General chipset as \"%2\"", driver,
                         record.adapter_compatibility));
    return cardTag;
}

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
    const String number = matchIn(NUMBER_EXPRESSION, matchIn("\\([0-9]+\\)", line));
    const String screenTag = "\\(" + number + "\\)";
    X_VIDEO_DEBUG3("  Screen number=" + screenTag);

    video_properties record;
    readDeviceIds(lines, screenLine, record);
    static const RegularExpression configless(
        String("(No device specified for screen)|(as autoconfigured driver)"), CASE_SENSITIVE);
    if (record.device_id.empty() && !configless.first_matching_substring(lines).empty())
    {
        // A server running without a configuration file (X.Org 1.5 and
        // later: it matches its drivers itself) names no Device section: the
        // screen's own section name stands in for it.
        std::size_t end = 0;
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
    nameMonitor(record);
    if (!record.device_id.empty())
    {
        controllers.push_back(record);
    }
}

// ---------------------------------------------------------------------------
// Input devices of the X server configuration.

// The most of an X server log that is read: a log of a server at its most
// verbose is a few hundred kilobytes; a larger file is not let near the
// object manager's memory (a sparse file of any size costs nothing to make).
constexpr std::size_t MAX_X_LOG_BYTES = std::size_t(4) << 20;

// A place where the X server's log may be, and who besides root may own it.
struct LogCandidate
{
    String path;
    uid_t owner;
};

// The fixed places (root's), then root's and each home's rootless log,
// owned by root or by that home's owner.
std::vector<LogCandidate> logCandidates()
{
    std::vector<LogCandidate> logs;
    for (const char* path :
         {"/var/log/XFree86.0.log", "/var/log/XFree86.1.log", "/var/log/Xorg.0.log",
          "/var/X11/Xserver/logs/X0.log", "/var/X11/Xserver/logs/X1.log",
          "/var/X11/Xserver/logs/Xstartup.0.log", "/var/X11/Xserver/logs/Xstartup.1.log"})
    {
        logs.push_back({path, 0});
    }
    // A server started without root's rights (X.Org 1.16 and later) logs in
    // its user's home.
    logs.push_back({"/root/.local/share/xorg/Xorg.0.log", 0});
    StringArray homes;
    if (base::FileSystem::getDirectoryContents(base::fixedPath("/home"), homes))
    {
        std::sort(homes.begin(), homes.end(),
                  [](const String& a, const String& b) { return a.compareTo(b) < 0; });
        for (const String& home : homes)
        {
            if (home == "." || home == ".." || home.indexOf('/') != String::npos) continue;
            struct stat st;
            if (::stat(base::fixedPath("/home/" + home).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                continue;
            logs.push_back({"/home/" + home + "/.local/share/xorg/Xorg.0.log", st.st_uid});
        }
    }
    return logs;
}

// readLog: the lines of an X server log, read as a file of a place users
// control (FileUtils::readUserFileUnprivileged), at most MAX_X_LOG_BYTES.
bool readLog(const String& path, uid_t owner, StringArray& lines)
{
    bool truncated = false;
    if (!FileUtils::readUserFileUnprivileged(path, owner, MAX_X_LOG_BYTES, lines, truncated))
    {
        X_VIDEO_DEBUG(Format("  Unable to open log \"%1\": %2", path, std::strerror(errno)));
        return false;
    }
    if (truncated)
    {
        BASE_LOG_WARNING(xLogger(), Format("x11_video_properties: \"%1\" is larger than %2 bytes; "
                                           "only its first %2 bytes were read",
                                           path, MAX_X_LOG_BYTES));
    }
    return true;
}

// The log the pass reads: the first readable candidate, looked for once per
// detection pass and shared by the video controllers, the monitors, the
// pointing devices and the keyboards. An empty path: no log is readable.
struct ChosenLog
{
    String path;
    StringArray lines;
};

std::shared_ptr<const ChosenLog> chosenLog()
{
    static PassCache<std::shared_ptr<const ChosenLog>> chosen;
    return chosen.get("X server log",
                      []
                      {
                          auto log = std::make_shared<ChosenLog>();
                          for (const LogCandidate& c : logCandidates())
                          {
                              if (readLog(c.path, c.owner, log->lines))
                              {
                                  log->path = c.path;
                                  break;
                              }
                          }
                          return std::shared_ptr<const ChosenLog>(std::move(log));
                      });
}

constexpr const char* X_CONFIG_FILES[] = {
    "/etc/X11/XF86Config",
    "/usr/lib/X11/config/XF86Config",
    "/etc/X11/xorg.conf",
};

// The "InputDevice" sections of the first configuration file that has any;
// log(message) receives the per-file messages.
template <typename Log>
X11ConfigSections firstInputDevices(Log log)
{
    for (const char* candidate : X_CONFIG_FILES)
    {
        X11ConfigSections sections = get_x11_config_sections(candidate, "InputDevice", true);
        if (sections.empty())
        {
            log(Format(base::FileSystem::canRead(base::fixedPath(candidate))
                           ? "Could not find any InputDevice sections in %1"
                           : "Could not read X11 config file at %1",
                       candidate));
            continue;
        }
        log(Format("Found %1 InputDevice sections in %2", sections.size(), candidate));
        return sections;
    }
    return X11ConfigSections();
}

// The first value of the section's "Driver" option; empty (logged) when it
// has none.
template <typename Log>
String driverOf(const x11_config_section_entry& section, Log log)
{
    StringArray driver;
    if (!section.find_option("Driver", driver, false))
    {
        log(Format("Section \"%1\" did not contain driver option", section.name));
        return String();
    }
    if (driver.empty())
    {
        log("Found a \"Driver\" option with no flags");
        return String();
    }
    return driver[0];
}

// The first value of "Identifier", or inventedPrefix + count when the option
// is missing or has no value; invented tells which.
template <typename Log>
String identifierOf(const x11_config_section_entry& section, const char* inventedPrefix,
                    std::size_t count, bool& invented, Log log, const StringArray& taken)
{
    StringArray identifier;
    const bool found = section.find_option("Identifier", identifier, false);
    invented = !found || identifier.empty();
    if (!invented)
    {
        return identifier[0];
    }
    log(found ? "Identifier option was empty.  Inventing an identifier."
              : "Could not find an identifier in the inputdevice section.  Inventing one.");
    // Counted from the records before it, past any a section already names.
    String id;
    do
    {
        id = Format("%1%2", inventedPrefix, count++);
    } while (std::find(taken.begin(), taken.end(), id) != taken.end());
    return id;
}

// A libinput or evdev section (the drivers of current servers) that sets a
// keyboard layout, model or options ("XkbLayout"...) is a keyboard; any other
// is a pointing device.
bool isGenericInputDriver(const String& driver)
{
    return driver.equalsIgnoreCase("libinput") || driver.equalsIgnoreCase("evdev");
}

bool hasKeyboardOptions(const x11_config_section_entry& section)
{
    Array<StringArray> options;
    if (!section.find_all_options("Option", options, false)) return false;
    for (const StringArray& values : options)
    {
        if (!values.empty() && values[0].startsWith("Xkb")) return true;
        if (!values.empty() && values[0].startsWith("xkb")) return true;
    }
    return false;
}

// The input devices a server without InputDevice sections found itself, as
// its log lists them: "XINPUT: Adding extended input device \"<name>\"
// (type: <TYPE>, id <n>)", the device file from "config/udev: Adding input
// device <name> (<file>)", keyboard layout and model from "<name>: Option
// \"xkb_layout\" \"<value>\"".
struct LoggedInputDevice
{
    String name;
    String type;
    String deviceFile;
    String layout;
    String model;
};

Array<LoggedInputDevice> loggedInputDevices()
{
    Array<LoggedInputDevice> devices;
    const std::shared_ptr<const ChosenLog> log = chosenLog();
    const String& chosen = log->path;
    const StringArray& lines = log->lines;
    if (chosen.empty()) return devices;
    const String added = "XINPUT: Adding extended input device \"";
    const String udev = "config/udev: Adding input device ";
    std::map<std::string, String> files;
    std::map<std::string, std::pair<String, String>> xkb;
    for (const String& line : lines)
    {
        std::size_t at = line.indexOf(udev);
        if (at != String::npos)
        {
            const String rest = line.substring(at + udev.length());
            const std::size_t open = rest.lastIndexOf(" (");
            if (open != String::npos && rest.endsWith(")"))
                files[rest.substring(0, open).c_str()] =
                    rest.substring(open + 2, rest.length() - open - 3);
            continue;
        }
        at = line.indexOf(added);
        if (at != String::npos)
        {
            const String rest = line.substring(at + added.length());
            const std::size_t close = rest.indexOf("\" (type: ");
            if (close == String::npos) continue;
            LoggedInputDevice device;
            device.name = rest.substring(0, close);
            const String after = rest.substring(close + 9);
            const std::size_t comma = after.indexOf(',');
            device.type = comma == String::npos ? after : after.substring(0, comma);
            devices.push_back(device);
            continue;
        }
        for (const char* option : {": Option \"xkb_layout\" \"", ": Option \"xkb_model\" \""})
        {
            at = line.indexOf(option);
            if (at == String::npos) continue;
            std::size_t nameStart = line.indexOf(") ");
            nameStart = nameStart == String::npos || nameStart > at ? 0 : nameStart + 2;
            const String name = trimmed(line.substring(nameStart, at - nameStart));
            String value = line.substring(at + std::strlen(option));
            if (value.endsWith("\"")) value = value.substring(0, value.length() - 1);
            auto& entry = xkb[name.c_str()];
            (std::strstr(option, "layout") != nullptr ? entry.first : entry.second) = value;
        }
    }
    for (LoggedInputDevice& device : devices)
    {
        const auto file = files.find(device.name.c_str());
        if (file != files.end()) device.deviceFile = file->second;
        const auto keys = xkb.find(device.name.c_str());
        if (keys != xkb.end())
        {
            device.layout = keys->second.first;
            device.model = keys->second.second;
        }
    }
    X_MOUSE_DEBUG(Format("Found %1 input devices in %2", devices.size(), chosen));
    return devices;
}

// Calls use(name, value) for every "Option" line of two values or more, in
// the order of the section's options.
template <typename Log, typename Use>
void forEachSubOption(const x11_config_section_entry& section, Log log, Use use)
{
    Array<StringArray> options;
    if (!section.find_all_options("Option", options, false))
    {
        log("Input section contained no options named \"Option\"");
        return;
    }
    log(Format("Found %1 options that match \"Option\"", options.size()));
    for (const StringArray& values : options)
    {
        if (values.empty())
        {
            log("An empty option was flagged as matching \"Option\"");
        }
        else if (values.size() == 1)
        {
            log("Ignoring incomplete option " + values[0]);
        }
        else
        {
            log("Checking suboption " + values[0]);
            use(values[0], values[1]);
        }
    }
}
}  // namespace

namespace
{
void analyseLog(const String& logPath, const StringArray& lines,
                Array<video_properties>& controllers, bool allProperties)
{
    X_VIDEO_DEBUG(Format("  Read %1 lines from \"%2\"", lines.size(), logPath));
    const std::size_t dumped = std::min<std::size_t>(lines.size(), 2000);
    X_VIDEO_DEBUG(Format("  The first %1 lines:", dumped));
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
        readScreen(lines, i, screens[i], multipleScreens, allProperties, controllers);
    }
}
}  // namespace

bool find_x11_controllers(const String& logPath, Array<video_properties>& controllers,
                          bool allProperties)
{
    StringArray lines;
    if (!readLog(logPath, 0, lines))
    {
        return false;
    }
    analyseLog(logPath, lines, controllers, allProperties);
    return true;
}

StringArray x11_log_candidates()
{
    StringArray logs;
    for (const LogCandidate& c : logCandidates()) logs.push_back(c.path);
    return logs;
}

Array<video_properties> find_x11_controllers(bool allProperties, const String& logPath)
{
    X_VIDEO_DEBUG(" find_x11_controllers() called");
    Array<video_properties> controllers;
    if (logPath.empty() || !find_x11_controllers(logPath, controllers, allProperties))
    {
        const std::shared_ptr<const ChosenLog> log = chosenLog();
        if (!log->path.empty()) analyseLog(log->path, log->lines, controllers, allProperties);
    }
    X_VIDEO_DEBUG(Format(" find_x11_controllers() found %1 controllers", controllers.size()));
    return controllers;
}

Array<pointing_device_information> get_x11_pointing_devices()
{
    const auto log = [](const String& message) { X_MOUSE_DEBUG(message); };
    log("get_x11_pointing_devices() called");
    Array<pointing_device_information> devices;
    const RegularExpression mouse(".*mouse.*", CASE_INSENSITIVE);
    for (const x11_config_section_entry& section : firstInputDevices(log))
    {
        const String driver = driverOf(section, log);
        if (driver.empty())
        {
            continue;
        }
        if (!mouse.matches(driver) &&
            !(isGenericInputDriver(driver) && !hasKeyboardOptions(section)))
        {
            log("Section was a driver for " + driver + ", not a mouse");
            continue;
        }
        log("Found driver line for mouse");
        pointing_device_information device;
        bool invented = false;
        StringArray taken;
        for (const pointing_device_information& d : devices) taken.push_back(d.device_id);
        device.device_id =
            identifierOf(section, "PointingDevice", devices.size(), invented, log, taken);
        if (!invented)
        {
            log("Found pointing device with identifier " + device.device_id);
        }
        forEachSubOption(section, log,
                         [&](const String& name, const String& value)
                         {
                             if (name.equalsIgnoreCase("Protocol"))
                             {
                                 device.protocol = value;
                                 log("Setting protocol to " + value);
                                 device.number_of_buttons = guess_num_buttons(value);
                                 log(Format("Guessing device has %1 buttons",
                                            unsigned(device.number_of_buttons)));
                             }
                             else if (name.equalsIgnoreCase("Device"))
                             {
                                 device.device_file = value;
                                 log("Setting device file to " + value);
                             }
                         });
        device.hardware_type = guess_hardware_type(device.device_file);
        device.name = guess_device_name(device.protocol, device.hardware_type);
        log("Guessing hardware type to be " + device.hardware_type);
        devices.push_back(device);
    }
    if (devices.empty())
    {
        for (const LoggedInputDevice& logged : loggedInputDevices())
        {
            if (!logged.type.equalsIgnoreCase("MOUSE") && !logged.type.equalsIgnoreCase("TOUCHPAD"))
                continue;
            pointing_device_information device;
            device.device_id = logged.name;
            device.name = logged.name;
            device.device_file = logged.deviceFile;
            device.hardware_type = guess_hardware_type(device.device_file);
            log("Found pointing device " + device.name + " in the X server log");
            devices.push_back(device);
        }
    }
    log(Format("get_x11_pointing_devices() done.  Found %1 pointing devices", devices.size()));
    return devices;
}

Array<keyboard_information> get_x11_keyboards()
{
    const auto log = [](const String& message) { X_KEYBOARD_DEBUG(message); };
    log("get_x11_keyboards() called");
    Array<keyboard_information> keyboards;
    for (const x11_config_section_entry& section : firstInputDevices(log))
    {
        const String driver = driverOf(section, log);
        if (driver.empty())
        {
            continue;
        }
        if (!driver.equalsIgnoreCase("keyboard") && !driver.equalsIgnoreCase("kbd") &&
            !(isGenericInputDriver(driver) && hasKeyboardOptions(section)))
        {
            log("Section was a driver for " + driver + ", not a keyboard");
            continue;
        }
        log("Found driver line for keyboard, driver=" + driver);
        keyboard_information keyboard;
        bool invented = false;
        StringArray taken;
        for (const keyboard_information& k : keyboards) taken.push_back(k.device_id);
        keyboard.device_id =
            identifierOf(section, "Keyboard", keyboards.size(), invented, log, taken);
        if (!invented)
        {
            keyboard.name = "Keyboard " + keyboard.device_id;
            log("Found keyboard with identifier " + keyboard.device_id);
        }
        forEachSubOption(section, log,
                         [&](const String& name, const String& value)
                         {
                             if (name.equalsIgnoreCase("XkbModel"))
                             {
                                 keyboard.model = value;
                                 log("Setting model to " + value);
                             }
                             else if (name.equalsIgnoreCase("XkbLayout"))
                             {
                                 keyboard.layout = value;
                                 log("Setting layout to " + value);
                             }
                         });
        if (keyboard.layout.empty() || keyboard.model.empty())
        {
            keyboard.description = "unknown keyboard";
            log("Model or layout not found.  Setting description to " + keyboard.description);
        }
        else
        {
            keyboard.description = keyboard.layout + " " + keyboard.model + " keyboard";
            log("Setting description to " + keyboard.description);
        }
        keyboards.push_back(keyboard);
    }
    if (keyboards.empty())
    {
        for (const LoggedInputDevice& logged : loggedInputDevices())
        {
            if (!logged.type.equalsIgnoreCase("KEYBOARD")) continue;
            keyboard_information keyboard;
            keyboard.device_id = logged.name;
            keyboard.name = "Keyboard " + logged.name;
            keyboard.layout = logged.layout;
            keyboard.model = logged.model;
            keyboard.description = keyboard.layout.empty() || keyboard.model.empty()
                                       ? String("unknown keyboard")
                                       : keyboard.layout + " " + keyboard.model + " keyboard";
            log("Found keyboard " + logged.name + " in the X server log");
            keyboards.push_back(keyboard);
        }
    }
    log("get_x11_keyboards() done");
    return keyboards;
}
}  // namespace TOVIKNS2
