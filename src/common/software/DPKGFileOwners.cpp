#include "software/DPKGFileOwners.h"

#include <cstring>

namespace TOVIKNS2
{
namespace
{
// Calls f(line) for each line of the text ("\n" taken away; a final line
// without "\n" counts).
template <typename F>
void eachLine(const base::String& text, F f)
{
    const char* at = text.c_str();
    const char* const end = at + text.length();
    while (at < end)
    {
        const char* const eol = static_cast<const char*>(std::memchr(at, '\n', end - at));
        const char* const stop = eol == nullptr ? end : eol;
        f(std::string_view(at, static_cast<std::size_t>(stop - at)));
        at = stop + 1;
    }
}

// Absolute, with no empty, "." or ".." component and no final "/".
bool isPlainSpelling(std::string_view path)
{
    if (path.size() < 2 || path.front() != '/' || path.back() == '/')
    {
        return false;
    }
    std::size_t begin = 1;
    while (begin <= path.size())
    {
        std::size_t end = path.find('/', begin);
        if (end == std::string_view::npos)
        {
            end = path.size();
        }
        const std::string_view part = path.substr(begin, end - begin);
        if (part.empty() || part == "." || part == "..")
        {
            return false;
        }
        begin = end + 1;
    }
    return true;
}

bool isPlainPath(std::string_view path)
{
    return isPlainSpelling(path) && path.find_first_of("*?[\\\n") == std::string_view::npos;
}

// A list line whose path is certain: spelled plainly, or dpkg's "/." of the
// root that heads every list (no plain path is the root).
bool isPlainListLine(std::string_view line) { return line == "/." || isPlainSpelling(line); }

constexpr std::size_t FILTER_BITS = std::size_t{1} << 18;

std::size_t filterSlot(std::string_view line)
{
    std::uint64_t tail = 0;
    const std::size_t n = line.size() < 8 ? line.size() : 8;
    std::memcpy(&tail, line.data() + line.size() - n, n);
    std::uint64_t h = (tail ^ (line.size() * 0x9E3779B97F4A7C15ULL)) * 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 31;
    return static_cast<std::size_t>(h & (FILTER_BITS - 1));
}

bool stateCounts(std::string_view state)
{
    return state == "installed" || state == "half-installed" || state == "unpacked" ||
           state == "half-configured" || state == "triggers-awaited" || state == "triggers-pending";
}

// Whether the line is the field "Name: value"; value then receives its
// value, outer blanks taken away.
bool fieldValue(std::string_view line, std::string_view name, std::string_view& value)
{
    if (line.size() <= name.size() || line.compare(0, name.size(), name) != 0 ||
        line[name.size()] != ':')
    {
        return false;
    }
    value = line.substr(name.size() + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
    {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
    {
        value.remove_suffix(1);
    }
    return true;
}
}  // namespace

bool dpkgJournalIsPending(const base::StringArray& updateNames)
{
    for (const base::String& name : updateNames)
    {
        const std::string_view n(name.c_str(), name.length());
        if (!n.empty() && n.find_first_not_of("0123456789") == std::string_view::npos)
        {
            return true;
        }
    }
    return false;
}

DPKGFileOwners::DPKGFileOwners(const base::StringArray& paths)
    : m_entries(paths.size()), m_maybe(FILTER_BITS, false)
{
    m_index.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
    {
        const std::string_view path(paths[i].c_str(), paths[i].length());
        // A second copy of a path is not indexed, so it is left to the tool.
        m_entries[i].plain = isPlainPath(path) && m_index.emplace(path, i).second;
        if (m_entries[i].plain)
        {
            m_maybe[filterSlot(path)] = true;
        }
    }
}

void DPKGFileOwners::setStatus(const base::String& text)
{
    std::string name;
    std::string arch;
    std::string state;
    bool any = false;
    const auto record = [&]()
    {
        if (!name.empty())
        {
            const bool counts = stateCounts(state);
            std::string qualified = name;
            qualified += ':';
            qualified += arch;
            for (const std::string& stem : {name, qualified})
            {
                const auto [at, added] = m_counts.emplace(stem, counts);
                // Two records of one stem that disagree: neither counts.
                if (!added && at->second != counts)
                {
                    at->second = false;
                }
            }
            any = true;
        }
        name.clear();
        arch.clear();
        state.clear();
    };
    eachLine(text,
             [&](std::string_view line)
             {
                 std::string_view value;
                 if (line.empty() || line == "\r")
                 {
                     record();
                 }
                 else if (fieldValue(line, "Package", value))
                 {
                     name.assign(value);
                 }
                 else if (fieldValue(line, "Architecture", value))
                 {
                     arch.assign(value);
                 }
                 else if (fieldValue(line, "Status", value))
                 {
                     const std::size_t last = value.find_last_of(" \t");
                     state.assign(last == std::string_view::npos ? std::string_view()
                                                                 : value.substr(last + 1));
                 }
             });
    record();
    m_statusRead = any;
}

void DPKGFileOwners::setDiversions(const base::String& text)
{
    // Lines in threes: from, to, package. Every line is taken as a path: a
    // package name is never one, and a file out of step loses no diversion.
    eachLine(text,
             [&](std::string_view line)
             {
                 const auto at = m_index.find(line);
                 if (at != m_index.end())
                 {
                     m_entries[at->second].diverted = true;
                 }
             });
}

void DPKGFileOwners::addList(const base::String& stem, const base::String& text)
{
    const std::string key(stem.c_str(), stem.length());
    const auto counted = m_counts.find(key);
    const bool counts = counted != m_counts.end() && counted->second;
    const std::string owner = key.substr(0, key.find(':'));
    eachLine(text,
             [&](std::string_view line)
             {
                 // A line spelled otherwise may name any of the paths to the
                 // tool, which reads it its own way.
                 if (!m_oddListLine && !isPlainListLine(line))
                 {
                     m_oddListLine = true;
                 }
                 if (line.empty() || !m_maybe[filterSlot(line)])
                 {
                     return;
                 }
                 const auto at = m_index.find(line);
                 if (at == m_index.end())
                 {
                     return;
                 }
                 Entry& entry = m_entries[at->second];
                 ++entry.lists;
                 entry.counted = entry.counted && counts;
                 entry.owner = owner;
             });
}

bool DPKGFileOwners::known(std::size_t i) const
{
    const Entry& entry = m_entries[i];
    return m_statusRead && !m_oddListLine && entry.plain && !entry.diverted && entry.lists <= 1 &&
           entry.counted;
}
}  // namespace TOVIKNS2
