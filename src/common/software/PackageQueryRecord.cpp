/*
 * Builds the format string for a package tool and later cuts each printed record back into values.
 * The two halves share the positions map: formatPackageQuery fills it and processQueryLine reads
 * it, so both need the same tags and separator.
 */
#include "software/PackageQueryRecord.h"

namespace TOVIKNS2
{
base::StringArray createArrayFromStatic(const char* const* list)
{
    base::StringArray result;
    for (; list != nullptr && *list != nullptr; ++list)
    {
        result.push_back(base::String(*list));
    }
    return result;
}

base::String formatPackageQuery(const base::StringArray& tags, const base::String& open,
                                const base::String& close, const base::String& separator,
                                const std::function<bool(const base::String& tagName)>& isAvailable,
                                base::Map<base::String, int>& positions)
{
    base::String format;
    int position = 0;
    for (const base::String& tag : tags)
    {
        const std::size_t colon = tag.indexOf(':');
        const base::String tagName = colon == base::String::npos ? tag : tag.substring(0, colon);
        if (isAvailable(tagName))
        {
            format += open;
            format += tag;
            format += close;
            format += separator;
            // Only printed fields advance the counter: for tags A, B, C with B unavailable, A gets
            // 0, B -1 and C 1.
            positions[tag] = position++;
        }
        else
        {
            positions[tag] = -1;
        }
    }
    return format;
}

bool processQueryLine(const base::String& record, const base::String& separator,
                      const base::StringArray& tags, const base::Map<base::String, int>& positions,
                      base::StringArray& values)
{
    values.clear();
    if (record.empty())
    {
        return false;
    }
    // Empty pieces are kept, since dropping a blank field would shift every later value.
    const base::StringArray pieces = record.tokenize(separator, false, true);
    for (const base::String& tag : tags)
    {
        const auto found = positions.find(tag);
        if (found == positions.end() || found->second < 0)
        {
            values.push_back(base::String());
            continue;
        }
        const auto position = static_cast<std::size_t>(found->second);
        if (position >= pieces.size())
        {
            // Drops the values gathered so far, so a failed record leaves none behind.
            values.clear();
            return false;
        }
        values.push_back(pieces[position]);
    }
    // False here means that tags was empty.
    return !values.empty();
}
}  // namespace TOVIKNS2
