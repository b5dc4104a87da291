// The chipset of a screen in the X server log (XChipset.h).
#include "hardware/detail/XChipset.h"

#include <algorithm>
#include <cstring>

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

// One wording in which a log may state the chipset: how to find the line, and how to cut it down
// to the name. An empty prefix or suffix expression means that nothing is cut at that end.
struct chipset_possibility
{
    String search_expression;
    String filter_expression_1;
    String filter_expression_2;
    String prefix_expression;
    String suffix_expression;
    bool unquote = false;
    // Set for a wording that does not name its screen, so that with several screens the line has
    // to be chosen by position.
    bool needs_prelocation = false;
};

// The order of the rows is their priority, as the search stops at the first one that yields a
// name. The screen tag becomes part of the expressions and must be valid regular expression text.
// The last row is the one without the tag, and so the one that needs prelocation.
Array<chipset_possibility> chipsetTable(const String& screenTag)
{
    // Takes in an optional two-character marker such as "(--)" before the driver name, so that the
    // prefix step can remove both together.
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

// Applies the row's steps in a fixed order, each on the result of the one before. With the first
// row and a tag for "(0)", "(--) drv(0): Model X at PCI:1:0:0" loses the prefix "(--) drv(0):",
// then the suffix " at PCI:1:0:0", and ends as "Model X".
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
            // Drops everything up to the end of the prefix, including text that stands ahead of
            // it. When the prefix does not match, the text goes on unchanged.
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
            // Keeps what stands before the first occurrence of the suffix text.
            text = text.substring(0, text.indexOf(suffix));
        }
        X_VIDEO_DEBUG("  Remaining line after suffix removal: " + text);
    }
    // The test for a quote keeps a name written without quotes as it is; only a text that has one
    // is reduced to its first quoted part.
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

}  // namespace

// Tries the table's rows in order and returns the first name that is not empty after reduction.
// Rows holding the screen tag use their first matching line; the row without it uses the line at
// position screenIndex, counted from 0, when there are several screens.
String findChipset(const StringArray& lines, const String& screenTag, std::size_t screenIndex,
                   bool multipleScreens)
{
    const Array<chipset_possibility> table = chipsetTable(screenTag);
    const bool prelocate =
        multipleScreens && std::any_of(table.begin(), table.end(),
                                       [](const auto& row) { return row.needs_prelocation; });
    // Runs parallel to the table, entry r for row r, and is filled only when prelocating; the loop
    // below relies on this to avoid a second search.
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
        // A line matched by two rows must count once, or it would shift the positions of the
        // screens after it. unique removes only neighbouring duplicates, so the sort has to come
        // first; it also puts the lines in log order.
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
        // A line can match and still reduce to nothing; the search then goes on with the next row
        // instead of returning an empty name.
        String chipset = reduceChipsetText(row, found);
        if (!chipset.empty())
        {
            return chipset;
        }
    }
    // An empty result tells the caller that no row gave a name.
    return String();
}

}  // namespace TOVIKNS2::XDetail
