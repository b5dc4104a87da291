// HWInfoOutput.cpp - section and value reading of hwinfo output.
#include "hardware/HWInfoOutput.h"

#include "text/OrvaneTextOperations.h"
#include "text/RegularExpression.h"

namespace TOVIKNS2
{
namespace Platform
{
base::StringArray extractHWInfoSection(const base::StringArray& lines, const base::String& section)
{
    base::StringArray result;
    const RegularExpression header(
        "^[ \t]*" + RegularExpression::escapeRegexSpecialCharacters(section, 0) + ":");
    const base::Array<base::UInt64> candidates = header.find_matching_line_numbers(lines);
    if (candidates.empty()) return result;
    std::size_t chosen = std::size_t(candidates[0]);
    for (const base::UInt64 c : candidates)
    {
        if (lines[std::size_t(c)].indexOf(':') < lines[chosen].indexOf(':'))
            chosen = std::size_t(c);
    }
    const base::String indentation = RegularExpression("^[ \t]*").matching_substring(lines[chosen]);
    // The indentation holds blanks and tabs only, so it needs no escaping.
    const RegularExpression body("^" + indentation + "[ \t]");
    result.push_back(lines[chosen]);
    for (std::size_t i = chosen + 1; i < lines.size() && body.matches(lines[i]); ++i)
        result.push_back(lines[i]);
    return result;
}

base::String get_value_from_hwinfo_output(const base::String& key,
                                          base::StringArray::const_iterator first,
                                          base::StringArray::const_iterator last)
{
    for (; first != last; ++first)
    {
        if (!is_substring(key, *first)) continue;
        base::String value = substringAfter(*first, key);
        return remove_quotes(value.trim());
    }
    return base::String();
}
}  // namespace Platform
}  // namespace TOVIKNS2
