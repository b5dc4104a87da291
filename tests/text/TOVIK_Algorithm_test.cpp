/*
 * Checks zipDifference(), which compares an existing set with a newly calculated one and splits
 * the elements into added, removed and unchanged. The container form sorts both inputs in place
 * and empties its outputs first, while the iterator form writes through output iterators. Equality
 * is decided by the comparison function alone.
 */
#include "text/TOVIK_Algorithm.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "base/String.h"

namespace
{
using base::Array;
using base::String;

// Ignores case, so "A" and "a" count as the same element. That lets a test see which side an
// unchanged element was taken from.
bool less(const String& a, const String& b) { return a.compareToIgnoreCase(b) < 0; }

TEST(ZipDifference, SplitsExistingAndCalculated)
{
    // In the first case the sorted inputs are a, b, c and a, b, d: a and b pair up, c is left over
    // on the existing side and d on the calculated side.
    struct Case
    {
        Array<String> existing;
        Array<String> calculated;
        Array<String> added;
        Array<String> removed;
        Array<String> unchanged;
        const char* why;
    } cases[] = {
        {{"c", "a", "b"}, {"d", "b", "a"}, {"d"}, {"c"}, {"b", "a"}, "mixed, unsorted inputs"},
        {{}, {"b", "a"}, {"a", "b"}, {}, {}, "nothing exists yet"},
        {{"b", "a"}, {}, {}, {"a", "b"}, {}, "everything obsolete"},
        {{"a"}, {"a", "a"}, {"a"}, {}, {"a"}, "a duplicate is matched once and added once"},
        {{"A"}, {"a"}, {}, {}, {"a"}, "unchanged takes the calculated element"},
    };
    // Not const, because the call sorts both inputs and the expected list is sorted below.
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Output arrays start non-empty: the container form empties them.
        Array<String> added{"stale"}, removed{"stale"}, unchanged{"stale"};
        TOVIKNS2::zipDifference(c.existing, c.calculated, added, removed, unchanged, less);
        // Results come out in sorted order, while the table lists {"b", "a"}.
        std::sort(c.unchanged.begin(), c.unchanged.end(), less);
        EXPECT_EQ(added, c.added);
        EXPECT_EQ(removed, c.removed);
        EXPECT_EQ(unchanged, c.unchanged);
        EXPECT_TRUE(std::is_sorted(c.existing.begin(), c.existing.end(), less))
            << "inputs are left sorted";
        EXPECT_TRUE(std::is_sorted(c.calculated.begin(), c.calculated.end(), less));
    }
}

TEST(ZipDifference, RangeFormWritesThroughOutputIterators)
{
    std::vector<int> first{5, 1, 3};
    std::vector<int> second{4, 3, 1};
    std::vector<int> added, removed, unchanged;
    // back_inserter is needed because the three vectors start empty. Sorted, the inputs are 1, 3,
    // 5 and 1, 3, 4, which leaves 4 as added and 5 as removed.
    TOVIKNS2::zipDifference(first.begin(), first.end(), second.begin(), second.end(),
                            std::back_inserter(added), std::back_inserter(removed),
                            std::back_inserter(unchanged), std::less<int>());
    EXPECT_EQ(added, (std::vector<int>{4}));
    EXPECT_EQ(removed, (std::vector<int>{5}));
    EXPECT_EQ(unchanged, (std::vector<int>{1, 3}));
}
}  // namespace
