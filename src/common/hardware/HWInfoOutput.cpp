// HWInfoOutput.cpp - hwinfo sections and values.
#include "hardware/HWInfoOutput.h"

#include "text/OrvaneTextOperations.h"
#include "text/RegularExpression.h"

namespace TOVIKNS2
{
namespace Platform
{
// Cuts a named block out of indented hwinfo text and picks single values out of a range of lines,
// such as that block. A block is its header line plus the deeper-indented lines directly after it;
// without a header the result is empty.
base::StringArray extractHWInfoSection(const base::StringArray& lines, const base::String& name)
{
    const base::String escaped =
        RegularExpression::escapeRegexSpecialCharacters(name, RegularExpression::E_EXTENDED);
    const RegularExpression header("^[ \t]*" + escaped + ":");
    const base::Array<base::UInt64> candidates = header.find_matching_line_numbers(lines);
    base::StringArray section;
    if (candidates.empty()) return section;
    std::size_t chosen = static_cast<std::size_t>(candidates[0]);
    for (const base::UInt64 c : candidates)
    {
        // The name is the same in all candidates, so the smaller colon position means less
        // indentation: for "Model", 7 at two spaces beats 9 at four. On a tie the earlier line
        // stays.
        if (lines[static_cast<std::size_t>(c)].indexOf(':') < lines[chosen].indexOf(':'))
            chosen = static_cast<std::size_t>(c);
    }
    const base::String indent =
        RegularExpression(base::String("^[ \t]*")).matching_substring(lines[chosen]);
    // One more blank than the header's indent is required, so a sibling header or an empty line
    // ends the section.
    const RegularExpression body("^" + indent + "[ \t]");
    section.push_back(lines[chosen]);
    for (std::size_t i = chosen + 1; i < lines.size() && body.matches(lines[i]); ++i)
        section.push_back(lines[i]);
    return section;
}

base::String get_value_from_hwinfo_output(const base::String& key,
                                          base::StringArray::const_iterator first,
                                          base::StringArray::const_iterator end)
{
    for (; first != end; ++first)
    {
        // The key may stand anywhere in the line, and the first hit decides even if nothing
        // follows it.
        if (!is_substring(key, *first)) continue;
        base::String value = substringAfter(*first, key);
        return remove_quotes(value.trim());
    }
    return base::String();
}
}  // namespace Platform
}  // namespace TOVIKNS2
