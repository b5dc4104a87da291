// PassCache.h - values that do not change within one detection pass (the
// operating system's details, a program's listing such as lspci's or hwinfo's)
// kept for a short while, so that every query of the pass shares one reading.
//
//   static TOVIKNS2::PassCache<base::StringArray> listings;
//   const base::StringArray lines = listings.get("lspci -mb", [] { return runLspci(); });
//
// get(key, compute) gives the value stored under key when it is younger than
// the cache's lifetime (PASS_LIFETIME unless given), and otherwise runs
// compute, stores its result and gives it. Keys are kept apart per host root
// (base::fixedPath), so a machine placed under another root is read anew.
// Ages are measured on base::getClock()'s monotonic clock.
//
// clearPassCaches() forgets the values of every PassCache of the process: a
// caller that starts a new detection pass (or a test that changes the
// machine under the same root) reads everything anew.
//
// Thread-safety: any thread, at the same time. Callers of one key wait while
// one of them computes it (the value is computed once, not once per caller);
// callers of other keys do not wait. Errors: whatever compute throws passes
// through and nothing is stored.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/Clock.h"
#include "base/FixedPath.h"
#include "base/String.h"
#include "software/Export.h"

namespace TOVIKNS2
{
// How long a stored value is used: long enough for one inventory pass, short
// enough that a change on the machine shows in the next one.
inline constexpr std::chrono::seconds PASS_LIFETIME{30};

// The part of every cache that clearPassCaches reaches.
class SOFTWARE_API PassCacheBase
{
public:
    PassCacheBase();
    PassCacheBase(const PassCacheBase&) = delete;
    PassCacheBase& operator=(const PassCacheBase&) = delete;
    virtual ~PassCacheBase();
    // clear: forgets every stored value.
    virtual void clear() = 0;
};

// clearPassCaches: clears every PassCache of the process.
SOFTWARE_API void clearPassCaches();

template <typename T>
class PassCache final : public PassCacheBase
{
public:
    explicit PassCache(std::chrono::seconds lifetime = PASS_LIFETIME) : m_lifetime(lifetime) {}

    T get(const base::String& key, const std::function<T()>& compute)
    {
        std::shared_ptr<Entry> entry;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            std::shared_ptr<Entry>& slot =
                m_entries[std::string(base::fixedPath("/").c_str()) + '\n' + key.c_str()];
            if (!slot) slot = std::make_shared<Entry>();
            entry = slot;
        }
        const std::lock_guard<std::mutex> lock(entry->mutex);
        const auto now = base::getClock().monotonic();
        if (!entry->value || now - entry->stored >= m_lifetime || now < entry->stored)
        {
            entry->value.reset();
            entry->value = compute();
            entry->stored = now;
        }
        return *entry->value;
    }

    void clear() override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
    }

private:
    struct Entry
    {
        std::mutex mutex;
        std::optional<T> value;
        base::Clock::MonotonicTime stored;
    };

    const std::chrono::seconds m_lifetime;
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Entry>> m_entries;
};
}  // namespace TOVIKNS2
