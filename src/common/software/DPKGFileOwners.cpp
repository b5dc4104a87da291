#include "software/DPKGFileOwners.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TOVIKNS2
{
namespace
{
// Calls f(line) for each line of the text ("\n" taken away; a final line
// without "\n" counts).
template <typename F>
void eachLine(std::string_view text, F f)
{
    const char* at = text.data();
    const char* const end = at + text.size();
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

// The list text's byte at k, read as if a line break stood before its first
// byte (k == -1) and after a last line that lacks one (k == size); END past
// both.
constexpr int END = -1;

int listByte(std::string_view text, std::ptrdiff_t k)
{
    const auto n = static_cast<std::ptrdiff_t>(text.size());
    if (k < 0)
    {
        return '\n';
    }
    if (k < n)
    {
        return static_cast<unsigned char>(text[static_cast<std::size_t>(k)]);
    }
    return k == n && text.back() != '\n' ? '\n' : END;
}

// Whether the spelling at k makes its line uncertain. A line is certain when
// it is "/." (dpkg's root, which heads every list) or absolute with no empty,
// "." or ".." component and no final "/": so a line break followed by
// anything but "/" (an empty or relative line), and a "/" followed by "/",
// by a line break, by "./", by "." and a line break (unless the line is
// "/."), or by ".." and "/" or a line break, make it uncertain.
bool oddAt(std::string_view text, std::ptrdiff_t k)
{
    const int c0 = listByte(text, k);
    if (c0 == '\n')
    {
        const int c1 = listByte(text, k + 1);
        return c1 != '/' && c1 != END;
    }
    if (c0 != '/')
    {
        return false;
    }
    const int c1 = listByte(text, k + 1);
    if (c1 == '/' || c1 == '\n')
    {
        return true;
    }
    if (c1 != '.')
    {
        return false;
    }
    const int c2 = listByte(text, k + 2);
    if (c2 == '/')
    {
        return true;
    }
    if (c2 == '\n')
    {
        return listByte(text, k - 1) != '\n';
    }
    if (c2 != '.')
    {
        return false;
    }
    const int c3 = listByte(text, k + 3);
    return c3 == '/' || c3 == '\n';
}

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

bool dpkgListLinesArePlain(std::string_view text)
{
    if (text.empty())
    {
        return true;
    }
    const auto n = static_cast<std::ptrdiff_t>(text.size());
    std::ptrdiff_t k = -1;
    // The two places whose look-back leaves the text, one at a time.
    for (; k < 1 && k < n + 1; ++k)
    {
        if (oddAt(text, k))
        {
            return false;
        }
    }
#if defined(__SSE2__)
    // Sixteen places at a time, while every byte they look at (one back,
    // three ahead) is in the text: oddAt's tests as byte masks.
    const char* const p = text.data();
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i dot = _mm_set1_epi8('.');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; k + 18 < n; k += 16)
    {
        const auto load = [&](std::ptrdiff_t at)
        { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)); };
        const __m128i b0 = load(k);
        const __m128i b1 = load(k + 1);
        const __m128i s0 = _mm_cmpeq_epi8(b0, slash);
        const __m128i n0 = _mm_cmpeq_epi8(b0, lf);
        const __m128i s1 = _mm_cmpeq_epi8(b1, slash);
        const __m128i d1 = _mm_cmpeq_epi8(b1, dot);
        const __m128i n1 = _mm_cmpeq_epi8(b1, lf);
        // Most steps hold no line break and no "/" before "/", "." or a
        // line break: nothing more to look at then.
        if (_mm_movemask_epi8(
                _mm_or_si128(n0, _mm_and_si128(s0, _mm_or_si128(_mm_or_si128(s1, d1), n1)))) == 0)
        {
            continue;
        }
        const __m128i back = load(k - 1);
        const __m128i b2 = load(k + 2);
        const __m128i b3 = load(k + 3);
        const __m128i s2 = _mm_cmpeq_epi8(b2, slash);
        const __m128i d2 = _mm_cmpeq_epi8(b2, dot);
        const __m128i n2 = _mm_cmpeq_epi8(b2, lf);
        const __m128i s3 = _mm_cmpeq_epi8(b3, slash);
        const __m128i n3 = _mm_cmpeq_epi8(b3, lf);
        const __m128i nBack = _mm_cmpeq_epi8(back, lf);
        const __m128i lineStart = _mm_andnot_si128(s1, n0);
        const __m128i sd = _mm_and_si128(s0, d1);
        const __m128i dotPart = _mm_or_si128(s2, _mm_andnot_si128(nBack, n2));
        const __m128i dotDotPart = _mm_and_si128(d2, _mm_or_si128(s3, n3));
        const __m128i odd =
            _mm_or_si128(_mm_or_si128(lineStart, _mm_and_si128(s0, _mm_or_si128(s1, n1))),
                         _mm_and_si128(sd, _mm_or_si128(dotPart, dotDotPart)));
        if (_mm_movemask_epi8(odd) != 0)
        {
            return false;
        }
    }
#endif
    for (; k <= n; ++k)
    {
        if (oddAt(text, k))
        {
            return false;
        }
    }
    return true;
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
    eachLine(text.view(),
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
    eachLine(text.view(),
             [&](std::string_view line)
             {
                 const auto at = m_index.find(line);
                 if (at != m_index.end())
                 {
                     m_entries[at->second].diverted = true;
                 }
             });
}

void DPKGFileOwners::addList(std::string_view stem, std::string_view text)
{
    // A line spelled otherwise may name any of the paths to the tool, which
    // reads it its own way: after one, nothing is answered here.
    if (m_oddListLine || !dpkgListLinesArePlain(text))
    {
        m_oddListLine = true;
        return;
    }
    const std::string key(stem);
    const auto counted = m_counts.find(key);
    const bool counts = counted != m_counts.end() && counted->second;
    const std::string owner = key.substr(0, key.find(':'));
    eachLine(text,
             [&](std::string_view line)
             {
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
