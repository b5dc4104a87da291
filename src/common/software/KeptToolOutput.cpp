#include "software/KeptToolOutput.h"

#include <algorithm>
#include <deque>
#include <mutex>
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
}  // namespace TOVIKNS2
