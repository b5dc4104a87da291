#include "software/KeptToolOutput.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace TOVIKNS2
{
namespace
{
struct Kept
{
    std::string arguments;  // the argument vector, each argument ended by a NUL
    std::string stamp;
    std::shared_ptr<const base::String> output;
};

struct Store
{
    std::mutex mutex;
    std::deque<Kept> entries;  // the newest first; guarded by mutex
};

Store& store()
{
    // Never freed: a run may still ask while static objects are destroyed.
    static Store* const s = new Store;
    return *s;
}

// Paths looked up as they are, without a copy.
struct PathHash
{
    using is_transparent = void;
    std::size_t operator()(std::string_view path) const
    {
        return std::hash<std::string_view>()(path);
    }
};

using OwnerMap = std::unordered_map<std::string, KeptOwner, PathHash, std::equal_to<>>;

struct OwnerStore
{
    std::mutex mutex;
    std::string stamp;  // what the answers were read against; guarded by mutex
    OwnerMap answers;   // guarded by mutex
    std::size_t bytes = 0;
};

OwnerStore& ownerStore()
{
    // Never freed, as the outputs' store.
    static OwnerStore* const s = new OwnerStore;
    return *s;
}

std::size_t entryBytes(std::string_view path, const KeptOwner& answer)
{
    return path.size() + answer.owner.size() + KEPT_OWNER_ENTRY_BYTES;
}

// Whether the map, of bytes, stays within the bounds with the answers'
// paths it does not hold added (a path given twice counted twice).
bool fitsWith(const OwnerMap& map, std::size_t bytes, const base::StringArray& paths,
              const std::vector<KeptOwner>& answers)
{
    std::size_t count = map.size();
    for (std::size_t i = 0; i < paths.size() && i < answers.size(); ++i)
    {
        const std::string_view path = paths[i].view();
        if (map.find(path) == map.end())
        {
            ++count;
            bytes += entryBytes(path, answers[i]);
            if (count > MAX_KEPT_OWNER_PATHS || bytes > MAX_KEPT_OWNER_BYTES)
            {
                return false;
            }
        }
    }
    return true;
}

// Adds the answers to the map, a known answer in place of an unknown one.
void addOwners(OwnerMap& map, std::size_t& bytes, const base::StringArray& paths,
               const std::vector<KeptOwner>& answers)
{
    for (std::size_t i = 0; i < paths.size() && i < answers.size(); ++i)
    {
        const std::string_view path = paths[i].view();
        const auto at = map.find(path);
        if (at == map.end())
        {
            bytes += entryBytes(path, answers[i]);
            map.emplace(std::string(path), answers[i]);
        }
        else if (answers[i].known && !at->second.known)
        {
            bytes = bytes - at->second.owner.size() + answers[i].owner.size();
            at->second = answers[i];
        }
    }
}

std::string joined(const base::StringArray& argv)
{
    std::string out;
    for (const base::String& a : argv)
    {
        out.append(a.view());
        out += '\0';
    }
    return out;
}
}  // namespace

std::shared_ptr<const base::String> keptToolOutput(const std::string& stamp,
                                                   const base::StringArray& argv)
{
    const std::string arguments = joined(argv);
    Store& s = store();
    const std::lock_guard<std::mutex> lock(s.mutex);
    for (const Kept& k : s.entries)
    {
        if (k.arguments == arguments)
        {
            return k.stamp == stamp ? k.output : nullptr;
        }
    }
    return nullptr;
}

void keepToolOutput(const std::string& stamp, const base::StringArray& argv,
                    const std::shared_ptr<const base::String>& output)
{
    std::string arguments = joined(argv);
    Store& s = store();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.entries.erase(std::remove_if(s.entries.begin(), s.entries.end(),
                                   [&](const Kept& k) { return k.arguments == arguments; }),
                    s.entries.end());
    s.entries.push_front(Kept{std::move(arguments), stamp, output});
    if (s.entries.size() > MAX_KEPT_OUTPUTS)
    {
        s.entries.pop_back();
    }
}
bool keptOwners(const std::string& stamp, const base::StringArray& paths,
                std::vector<KeptOwner>& answers)
{
    OwnerStore& s = ownerStore();
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (s.stamp != stamp || s.answers.empty())
    {
        return false;
    }
    std::vector<const KeptOwner*> found;
    found.reserve(paths.size());
    for (const base::String& path : paths)
    {
        const auto at = s.answers.find(path.view());
        if (at == s.answers.end())
        {
            return false;
        }
        found.push_back(&at->second);
    }
    answers.resize(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
    {
        answers[i] = *found[i];
    }
    return true;
}

void keepOwners(const std::string& stamp, const base::StringArray& paths,
                const std::vector<KeptOwner>& answers)
{
    OwnerStore& s = ownerStore();
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        if (s.stamp == stamp && !s.answers.empty() && fitsWith(s.answers, s.bytes, paths, answers))
        {
            addOwners(s.answers, s.bytes, paths, answers);
            return;
        }
    }
    // In place of what is kept: the new map is built, and the old one freed,
    // outside the lock.
    OwnerMap fresh;
    const bool fits = fitsWith(fresh, 0, paths, answers);
    std::size_t bytes = 0;
    if (fits)
    {
        fresh.reserve(paths.size());
        addOwners(fresh, bytes, paths, answers);
    }
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        s.answers.swap(fresh);
        s.stamp = fits ? stamp : std::string();
        s.bytes = bytes;
    }
}
}  // namespace TOVIKNS2
