/*
 * Checks that copies of an Array share storage until one is changed, also when several threads
 * copy and write at once, and that bad indexes throw. The last test turns to the map and set
 * containers and checks their byte order and their treatment of duplicate keys. Each test builds
 * its own containers, so the tests can run in any order.
 */
#include "base/Array.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/Map.h"
#include "base/SortedVectorMap.h"
#include "base/SortedVectorSet.h"
#include "base/String.h"

using base::Array;
using base::String;

TEST(ArrayTest, CopiesShareUntilOneOfThemChanges)
{
    Array<String> a{"x", "y"};
    Array<String> b = a;
    EXPECT_TRUE(a.sharesWith(b));
    // The const reference selects the const operator[], the access that must leave the storage
    // shared. The write through b itself, below, is what separates the two.
    const Array<String>& cb = b;
    EXPECT_EQ(cb[0], "x");
    EXPECT_TRUE(a.sharesWith(b)) << "const access must not copy";
    b[0] = "z";
    EXPECT_FALSE(a.sharesWith(b));
    EXPECT_EQ(a[0], "x");
    EXPECT_EQ(b[0], "z");
    Array<String> c = a;
    c.push_back("w");
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(c.size(), 3u);
    Array<String> d = a;
    // The loop takes mutable iterators from d, so d must get its own storage before the first
    // write; otherwise "q" would show up in a.
    for (String& s : d) s = "q";
    EXPECT_EQ(a, (Array<String>{"x", "y"})) << "iteration through a copy must not leak";
}

TEST(ArrayTest, BoundsCheckedAccessThrows)
{
    Array<int> empty;
    const Array<int> one{7};
    EXPECT_THROW(empty[0], base::ArrayOutOfBoundsException);
    EXPECT_THROW(empty.front(), base::ArrayOutOfBoundsException);
    EXPECT_THROW(empty.back(), base::ArrayOutOfBoundsException);
    EXPECT_THROW(empty.pop_back(), base::ArrayOutOfBoundsException);
    EXPECT_THROW(one[1], base::ArrayOutOfBoundsException);
    EXPECT_THROW(empty.remove(0), base::ArrayOutOfBoundsException);
    // Index 1 lies beyond even the end position of an empty array, which is 0.
    EXPECT_THROW(empty.insert(1, 5), base::ArrayOutOfBoundsException);
    EXPECT_EQ(one.back(), 7);
    try
    {
        (void)one[3];
    }
    catch (const base::ArrayOutOfBoundsException& e)
    {
        EXPECT_STREQ(e.type(), "ArrayOutOfBoundsException");
        // The array has one element, so a 3 in the message can come from the index asked for but
        // not from the size.
        EXPECT_NE(String(e.getMessage()).indexOf("3"), String::npos);
    }
}

TEST(ArrayTest, EditingOperations)
{
    Array<int> a;
    a.push_back(1);
    a.push_back(3);
    a.insert(1, 2);
    // Source and target are the same array, so growing it must not lose the elements still to be
    // copied, nor may the loop chase the growing end.
    a.appendArray(a);
    EXPECT_EQ(a, (Array<int>{1, 2, 3, 1, 2, 3}));
    a.remove(0);
    a.pop_back();
    EXPECT_EQ(a, (Array<int>{2, 3, 1, 2}));
    a.clear();
    EXPECT_TRUE(a.empty());
}

TEST(ArrayTest, SharedCopiesChangeSafelyOnSeveralThreads)
{
    Array<int> shared(1000, 1);
    std::vector<std::thread> threads;
    std::vector<long> sums(4);
    // Each thread writes its own slot of sums, so no lock is needed. The counter t is captured by
    // value because the loop goes on changing it.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&shared, &sums, t]
            {
                for (int i = 0; i < 200; ++i)
                {
                    Array<int> mine = shared;
                    mine[0] = t;
                    // Adds t from the changed element and 1 from the last, untouched one, which
                    // shows that the private copy is complete. Thread 3 adds 4 in each of 200
                    // rounds and ends at 800.
                    sums[t] += mine[0] + mine[999];
                }
            });
    for (auto& th : threads) th.join();
    EXPECT_EQ(shared[0], 1);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(sums[t], 200L * (t + 1));
}

TEST(MapTest, OrderedContainersSortByBytes)
{
    base::Map<String, int> m;
    m["option"] = 3;
    m["OPTION"] = 1;
    m["Option"] = 2;
    String order;
    for (const auto& kv : m) order += kv.first + ",";
    // Upper-case letters have lower byte values than lower-case ones, so "OPTION" precedes
    // "Option" at the second letter.
    EXPECT_EQ(order, "OPTION,Option,option,");

    base::MultiMap<String, int> mm;
    mm.insert({"b", 1});
    mm.insert({"a", 9});
    mm.insert({"b", 2});
    mm.insert({"b", 3});
    auto range = mm.equal_range("b");
    std::vector<int> values;
    for (auto it = range.first; it != range.second; ++it) values.push_back(it->second);
    EXPECT_EQ(values, (std::vector<int>{1, 2, 3})) << "insertion order among equal keys";

    base::SortedVectorMap<String, String> svm;
    svm["b"] = "2";
    svm["a"] = "1";
    // Inserting a key that is present reports false and keeps the old value.
    EXPECT_FALSE(svm.insert({"a", "other"}).second);
    EXPECT_EQ(svm.find("a")->second, "1");
    EXPECT_EQ(svm.begin()->first, "a");
    EXPECT_EQ(svm.erase("a"), 1u);
    EXPECT_EQ(svm.find("a"), svm.end());

    base::SortedVectorSet<String> set{"b", "a", "b"};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(*set.begin(), "a");
    EXPECT_EQ(set.count("b"), 1u);
    EXPECT_EQ(set.erase("zz"), 0u);
}
