// PassCache.cpp - the registry that clearPassCaches walks.
#include "software/PassCache.h"

#include <algorithm>
#include <vector>

namespace TOVIKNS2
{
namespace
{
struct Registry
{
    std::mutex mutex;
    std::vector<PassCacheBase*> caches;
};

Registry& registry()
{
    // Never destroyed: caches of static storage may end after it would.
    static Registry* const instance = new Registry;
    return *instance;
}
}  // namespace

PassCacheBase::PassCacheBase()
{
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    r.caches.push_back(this);
}

PassCacheBase::~PassCacheBase()
{
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    r.caches.erase(std::remove(r.caches.begin(), r.caches.end(), this), r.caches.end());
}

void clearPassCaches()
{
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    for (PassCacheBase* cache : r.caches) cache->clear();
}
}  // namespace TOVIKNS2
