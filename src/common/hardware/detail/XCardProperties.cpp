// The card property pass of the X server log (XCardProperties.h).
#include "hardware/detail/XCardProperties.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include "base/Format.h"
#include "hardware/detail/XLogText.h"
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

// Step 1: for each log line holding the card tag (any case), the text from
// the tag to the end of the line.
StringArray cardLines(const StringArray& lines, const String& cardTag)
{
    // The tag is placed in the expression as it stands, so it must be valid regular expression
    // text, with special characters already escaped.
    const RegularExpression re(cardTag + ".*$", CASE_INSENSITIVE);
    StringArray found = remove_empty_strings(re.matching_substring(lines));
    X_VIDEO_DEBUG(Format("  Found %1 non-empty lines for the card:", found.size()));
    for (const String& line : found)
    {
        X_VIDEO_DEBUG3("    Line: " + line);
    }
    return found;
}

// Takes the size from the "Virtual size" line, or else from the first output's initial mode. With
// neither, the record's fields stay as they were.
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
            // "using initial mode" is 18 characters long, so the rest is " 1920x1080" with its
            // leading blank, which the ".*" of the first expression absorbs. The line built here
            // matches that expression, so the call goes one level deep and does not come back to
            // this branch.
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
        // Stored before the height is converted: if the height does not fit 32 bits, this field is
        // already set while the other three keep their old values.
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
    // The order of the expressions outranks the order of the log: a match of the first expression
    // on a late line wins over a match of the second on an early one.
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
        // The number is taken from the matched text and not from the whole line, so other figures
        // on that line cannot be picked up.
        const String digits = matchIn(NUMBER_EXPRESSION, matched);
        // The callback returns false to refuse the digits, for example when they overflow, and the
        // next expression is then tried.
        if (store(matched, digits))
        {
            return true;
        }
        X_VIDEO_DEBUG(Format("    Failed to convert \"%1\" to an integer", digits));
    }
    return false;
}

// "Depth 24, (--) framebuffer bpp 32" matches as "Depth 24" and stores 24. When neither expression
// gives a number the depth is left alone, which is why the result of the search can be ignored.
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

// Works from the record alone, so the resolution and the depth must have been read before. If one
// of the three is still 0, the description is left untouched.
void describeVideoMode(video_properties& record)
{
    if (record.current_horizontal_resolution == 0 || record.current_vertical_resolution == 0 ||
        record.current_bits_per_pixel == 0)
    {
        X_VIDEO_DEBUG("    Video Mode Description not set: nothing to put there");
        return;
    }
    // Depth 24 gives 16777216 colours, and depth 32 gives 4294967296, which needs the 64-bit type.
    // The remainder keeps the shift below 64, since shifting by the full width or more is
    // undefined; a depth of 64 thus shifts by 0 and yields 1.
    const UInt64 colours = UInt64(1) << (record.current_bits_per_pixel % 64);
    record.video_mode_description =
        Format("%1 x %2 x %3 colors", record.current_horizontal_resolution,
               record.current_vertical_resolution, colours);
}

// Finds the first memory statement with a convertible number and stores it in bytes: "VideoRAM:
// 16384 kByte" gives 16384 * 1024 = 16777216. Without such a statement adapter_ram is not changed.
void readVideoMemory(const StringArray& card, video_properties& record)
{
    (void)firstNumberOf(
        card, {"VideoRAM: [0-9]+ [a-z]+", "Memory: [0-9]+ [a-z]+", "[0-9]+ [a-z]+ of [a-z]*ram"},
        CASE_INSENSITIVE,
        [&record](const String& matched, const String& digits)
        {
            UInt64 unit = 1024;
            // The unit is searched for in the matched text only. Case is ignored, so "kByte" and
            // "KB" both count as kilobytes.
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
                // Limiting the number to 32 bits keeps the 64-bit product from overflowing: at
                // most 2^32 times 2^20. As an example of the cap below, 4194304 kilobytes make
                // 4294967296 bytes, one more than fits, and are stored as 4294967295.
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

// Expects installed_display_drivers to hold the bare module name on entry and replaces it with the
// path of the loaded file. A second call on the same record would therefore search for the path
// instead of the name. It reads the whole log, because the lines around a module load are found by
// their position and not by the card tag.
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
    // If the module is loaded more than once, the first load counts.
    const UInt64 load = loads[0];
    X_VIDEO_DEBUG3(Format("    The first 10 lines after '%1' are:", expression));
    for (UInt64 i = 0; i < 10 && load + i < lines.size(); ++i)
    {
        X_VIDEO_DEBUG3(Format("      Line %1: %2", i, lines[load + i]));
    }
    // Guards the fixed offsets used below. The farthest line read is load + 3, so every access
    // stays inside the log; a load closer to the end gives neither path nor version.
    if (load + 5 >= lines.size())
    {
        X_VIDEO_DEBUG("    Not enough lines after module load (end of log)");
        return;
    }
    const String versionExpression =
        String(NUMBER_EXPRESSION) + "." + NUMBER_EXPRESSION + "." + NUMBER_EXPRESSION + "[A-Za-z]*";
    // The log writes a load as a block: the line after "LoadModule" names the file, and the third
    // line after it holds the version. The path runs from the first slash to the end of the line.
    const String path = matchIn("/.*/.*$", lines[load + 1]);
    // That line can also hold the server version, as in "compiled for 1.19.6, module version =
    // 2.99.917". Matching the words together with the number picks the right one; the words are
    // stripped further down.
    const String versionLine = matchIn("module version = " + versionExpression, lines[load + 3]);
    if (path.empty())
    {
        X_VIDEO_DEBUG("    Could not determine driver");
    }
    else
    {
        // Path and version are handled separately, so one is still stored when the other is not
        // found.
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
        // The first value is stored before the second is converted, so a failure on the second
        // leaves the first in place.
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

}  // namespace

// The description comes after resolution and depth because it is made from them. The driver step
// gets the full log, the others only the card's lines, and it needs the module name already in the
// record. A step that finds nothing leaves its fields alone, so values set by the caller survive.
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

}  // namespace TOVIKNS2::XDetail
