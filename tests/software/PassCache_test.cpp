// The pass cache: one computation per key for concurrent callers, the
// lifetime on the process clock, keys kept apart per host root, and the
// clearing that starts a new pass.
#include "software/PassCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "MachineRoot.h"
#include "base/Clock.h"

namespace
{
using TOVIKNS2::PassCache;

TEST(PassCache, ConcurrentCallersShareOneComputation)
{
    PassCache<int> cache;
    std::atomic<int> runs{0};
    std::vector<std::thread> threads;
    // Sized before any thread starts: each thread writes only its own element and nothing
    // reallocates, so the slots need no lock.
    std::vector<int> got(8, 0);
    for (std::size_t i = 0; i < got.size(); ++i)
    {
        // The index is captured by value because the loop moves on while the thread runs; the
        // locals captured by reference outlive the threads, which are joined below.
        threads.emplace_back([&, i] { got[i] = cache.get("lspci -mb", [&] { return ++runs; }); });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(runs.load(), 1);
    for (const int value : got) EXPECT_EQ(value, 1);
    EXPECT_EQ(cache.get("lspci -v", [&] { return ++runs; }), 2) << "another key computes anew";
}

TEST(PassCache, ValuesLastTheirLifetimeUnderOneRoot)
{
    base::TestClock clock(base::DateTime(2026, 3, 1, 12, 0, 0, 0, base::DateTime::E_UTC_TIME));
    const base::ClockScope scope(clock);
    PassCache<int> cache(std::chrono::seconds(30));
    int runs = 0;
    const auto next = [&] { return ++runs; };
    EXPECT_EQ(cache.get("k", next), 1);
    clock.step(base::Time::TimeDuration::seconds(29));
    EXPECT_EQ(cache.get("k", next), 1) << "still young";
    // 29 + 1 = 30 seconds, exactly the lifetime: a value of that age no longer counts.
    clock.step(base::Time::TimeDuration::seconds(1));
    EXPECT_EQ(cache.get("k", next), 2) << "expired at its lifetime";
    {
        const software_test::MachineRoot other;
        EXPECT_EQ(cache.get("k", next), 3) << "a machine under another root is read anew";
        EXPECT_EQ(cache.get("k", next), 3);
    }
    EXPECT_EQ(cache.get("k", next), 2) << "the first root's value is kept apart";
    // The clock has stood still since 2 was stored, so only the clearing can cause a new run;
    // three runs came before, hence 4.
    TOVIKNS2::clearPassCaches();
    EXPECT_EQ(cache.get("k", next), 4) << "a new pass reads anew";
}

TEST(PassCache, AFailingComputationStoresNothing)
{
    PassCache<int> cache;
    // The lambda only throws, so its return type must be spelled out; it would be deduced as void.
    EXPECT_THROW(cache.get("k", []() -> int { throw std::runtime_error("no lspci"); }),
                 std::runtime_error);
    EXPECT_EQ(cache.get("k", [] { return 7; }), 7);
}
}  // namespace
