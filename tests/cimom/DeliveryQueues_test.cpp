#include "cimom/detail/DeliveryQueues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using wbem::cimom_detail::DeliveryQueues;
using namespace std::chrono_literals;

namespace
{

struct Drop
{
    std::string key, what, why;
};

struct Recorder
{
    std::mutex mutex;
    std::vector<std::string> delivered;
    std::vector<Drop> dropped;
    DeliveryQueues::DropLog dropLog()
    {
        return [this](const std::string& k, const std::string& w, const std::string& y)
        {
            std::lock_guard<std::mutex> lock(mutex);
            dropped.push_back({k, w, y});
        };
    }
};

}  // namespace

// Items of one handler arrive in enqueue order even with several delivery
// threads, and never on the thread that enqueued them.
TEST(DeliveryQueues, DeliversEachKeyInOrderOffTheCallerThread)
{
    Recorder rec;
    DeliveryQueues q({4, 3, 1ms, 100000}, rec.dropLog());
    std::atomic<int> onCaller{0};
    const auto caller = std::this_thread::get_id();
    std::vector<std::vector<int>> seen(3);
    std::mutex seenMutex;
    for (int i = 0; i < 300; ++i)
    {
        int key = i % 3;
        q.enqueue("h" + std::to_string(key), "n" + std::to_string(i),
                  [&, key, i]
                  {
                      if (std::this_thread::get_id() == caller)
                      {
                          ++onCaller;
                      }
                      std::lock_guard<std::mutex> lock(seenMutex);
                      seen[key].push_back(i);
                  });
    }
    ASSERT_TRUE(q.flush(10s));
    EXPECT_EQ(onCaller.load(), 0);
    for (int key = 0; key < 3; ++key)
    {
        ASSERT_EQ(seen[key].size(), 100u);
        for (size_t j = 1; j < seen[key].size(); ++j)
        {
            EXPECT_LT(seen[key][j - 1], seen[key][j]) << "key " << key;
        }
    }
    EXPECT_TRUE(rec.dropped.empty());
}

// A failing destination is retried a bounded number of times, then the item is
// dropped with a report; the next item of the same queue is still delivered
// and the order is kept across the retry. A refused item (its destination is
// not its receiver's) is dropped at its first try.
TEST(DeliveryQueues, RetriesBoundedThenDropsAndReports)
{
    Recorder rec;
    DeliveryQueues q({1, 3, 1ms, 100}, rec.dropLog());
    std::atomic<int> flakyTries{0}, deadTries{0}, refusedTries{0};
    std::vector<std::string> order;
    q.enqueue("h", "flaky",
              [&]
              {
                  if (++flakyTries < 3)
                  {
                      throw std::runtime_error("connection refused");
                  }
                  order.push_back("flaky");
              });
    q.enqueue("h", "dead",
              [&]
              {
                  ++deadTries;
                  throw std::runtime_error("no listener");
              });
    q.enqueue("h", "refused",
              [&]
              {
                  ++refusedTries;
                  throw DeliveryQueues::Refused("the socket is not its receiver's");
              });
    q.enqueue("h", "last", [&] { order.push_back("last"); });
    ASSERT_TRUE(q.flush(10s));
    EXPECT_EQ(flakyTries.load(), 3);
    EXPECT_EQ(deadTries.load(), 3);
    EXPECT_EQ(refusedTries.load(), 1);
    EXPECT_EQ(order, (std::vector<std::string>{"flaky", "last"}));
    ASSERT_EQ(rec.dropped.size(), 2u);
    EXPECT_EQ(rec.dropped[0].key, "h");
    EXPECT_EQ(rec.dropped[0].what, "dead");
    EXPECT_EQ(rec.dropped[0].why, "no listener");
    EXPECT_EQ(rec.dropped[1].what, "refused");
    EXPECT_EQ(rec.dropped[1].why, "the socket is not its receiver's");
}

// A queue at its bound refuses new items and reports each as dropped instead
// of growing without limit behind a stuck destination.
TEST(DeliveryQueues, FullQueueDropsNewItems)
{
    Recorder rec;
    DeliveryQueues q({1, 1, 1ms, 2}, rec.dropLog());
    std::mutex gate;
    gate.lock();
    std::atomic<int> done{0};
    std::atomic<bool> started{false};
    q.enqueue("h", "blocker",
              [&]
              {
                  started = true;
                  std::lock_guard<std::mutex> lock(gate);
                  ++done;
              });
    // Once the blocker is being delivered the queue itself is empty again.
    while (!started)
    {
        std::this_thread::sleep_for(1ms);
    }
    q.enqueue("h", "a", [&] { ++done; });
    q.enqueue("h", "b", [&] { ++done; });
    q.enqueue("h", "c", [&] { ++done; });
    gate.unlock();
    ASSERT_TRUE(q.flush(10s));
    EXPECT_EQ(done.load(), 3);
    ASSERT_EQ(rec.dropped.size(), 1u);
    EXPECT_EQ(rec.dropped[0].what, "c");
    EXPECT_EQ(rec.dropped[0].why, "delivery queue full");
}
