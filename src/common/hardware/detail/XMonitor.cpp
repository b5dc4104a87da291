// The monitor pass of the X server log (XMonitor.h).
#include "hardware/detail/XMonitor.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include "base/Format.h"
#include "hardware/detail/XLogText.h"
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

// Both texts are regular expressions that readMonitor compiles to ignore letter case. They work as
// a pair: the end text is searched for only in a block that the start text of the same row found.
struct MonitorBlockKind
{
    const char* start;
    const char* end;
};

// The order is the precedence: readMonitor takes the first row whose start matches some line and
// tries no later one, so a log with both DDC and RandR blocks is read from its DDC blocks.
constexpr MonitorBlockKind MONITOR_BLOCK_KINDS[] = {
    {": DDC Monitor.* info", ": End of DDC Monitor.*"},
    {": VBE DDC Monitor.* info", ": End of VBE DDC Monitor.*"},
    {": Monitor.* EDID data", ": End of Monitor.* EDID.*"},
    {": I2C Monitor info", ": end of I2C Monitor info"},
    // X.Org 1.5 and later with RandR outputs.
    {": EDID for output ", ": Printing DDC gathered Modelines:"},
};
// Bounds the scan of a block whose end line never comes.
constexpr std::size_t MONITOR_WINDOW = 60;

// The manufacturer code and product code of one "Manufacturer:" text.
void readManufacturerLine(const String& manufacturerMatch, UInt32& product,
                          video_properties& record)
{
    X_VIDEO_DEBUG("    Found matching manufacturer line: " + manufacturerMatch);
    // The match starts at the colon after "Manufacturer". For "Manufacturer: DEL  Model: 2210
    // Serial#: 0" it is ": DEL  Model:", 13 characters; 13 - 1 - 6 leaves the 6 characters " DEL
    // ", trimmed to "DEL".
    const String code = matchIn(": .*Model:", manufacturerMatch);
    if (code.empty())
    {
        X_VIDEO_DEBUG("    Couldn't find manufacturer on line.");
    }
    else
    {
        // Without the leading ":" and the trailing "Model:".
        record.monitor_manufacturer = code.substring(1, code.length() - 1 - 6).trim();
        X_VIDEO_DEBUG(
            Format("    Just set the manufacturer as \"%1\"", record.monitor_manufacturer));
    }
    // A model already in the record, such as one from an earlier "Monitor Name:" line, is kept,
    // and the table lookups below are not reached.
    if (!record.monitor_type.empty())
    {
        return;
    }
    // Both labels are cut off, 6 characters for "Model:" and 8 for "Serial#:", so "Model: 2210
    // Serial#:" gives "2210".
    const String model = matchIn("Model:.*Serial#:", manufacturerMatch);
    if (model.empty())
    {
        X_VIDEO_DEBUG("    Couldn't find model on line.");
    }
    else
    {
        record.monitor_type = model.substring(6, model.length() - 6 - 8).trim();
        X_VIDEO_DEBUG(
            Format("    Just set the model (edid number) as \"%1\"", record.monitor_type));
    }
    // The log prints the product in hexadecimal while the model tables hold decimal numbers:
    // "2210" becomes 8720. When the conversion throws, product keeps the caller's value and the
    // maker is still looked up.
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
    // Separate outputs, because edid_name_translation leaves them untouched for an unknown code
    // and the record must then keep its raw code.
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

}  // namespace

// Picks the style of block the log uses, then the block of the screen, then scans that block line
// by line. Fields are filled in place, so what record already holds decides what is still written:
// a manufacturer present on entry is not replaced, while a monitor name replaces the model.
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
    // The n-th block is taken for the n-th screen, and the last block serves screens beyond the
    // count: with screenIndex 2 and 2 blocks, block becomes 1. The subtraction cannot wrap, since
    // a chosen kind means blocks is not empty. With a single screen the first block is used.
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
    // Clipped to the end of the log: a block starting at index 980 of 1000 lines is scanned for 20
    // lines, not 60.
    const std::size_t last = std::min<std::size_t>(first + MONITOR_WINDOW, lines.size());
    for (std::size_t i = first; i < last; ++i)
    {
        const String& line = lines[i];
        X_VIDEO_DEBUG("      Checking line: " + line);
        const String manufacturerMatch = manufacturerLine.matching_substring(line);
        // Once a maker is set, later "Manufacturer:" lines are passed over; a line that gave none
        // leaves the field empty, so the next one is tried.
        if (!manufacturerMatch.empty() && record.monitor_manufacturer.empty())
        {
            readManufacturerLine(manufacturerMatch, product, record);
        }
        const String name = monitorName.matching_substring(line);
        // "Monitor Name:" is 13 characters long. The name overrides the product number or table
        // model set from the manufacturer line, and a blank name leaves that model alone.
        if (!name.empty())
        {
            const String model = name.substring(13).trim();
            if (!model.empty())
            {
                record.monitor_type = model;
                X_VIDEO_DEBUG(Format("    Just set (or reset) the model as \"%1\"", model));
            }
        }
        // Tested last, so a name on the closing line still counts; a line with "Manufacturer:"
        // never closes the block.
        if (manufacturerMatch.empty() && endOfBlock.matches(line))
        {
            X_VIDEO_DEBUG(Format("    End of info pattern (%1) matched.", kind->end));
            break;
        }
    }
}

}  // namespace TOVIKNS2::XDetail
