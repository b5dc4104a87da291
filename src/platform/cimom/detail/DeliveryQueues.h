// DeliveryQueues.h - ordered per-destination delivery with bounded retry.
//
// Provides: DeliveryQueues, which keeps one FIFO per key (one key per
// indication handler) and delivers on its own threads, never on the thread
// that enqueued. Items of one key are delivered one at a time, in enqueue
// order; different keys proceed in parallel.
//
//   DeliveryQueues q({}, [](auto& key, auto& what, auto& why) { log(...); });
//   q.enqueue("ns:handler", "CIM_InstCreation", [=] { send(); });
//
// An attempt that throws is retried up to Options::maxAttempts in total,
// waiting retryDelay (doubled each time) between tries; then the item is
// dropped and the drop callback is called with the key, the item's
// description and the last error. An attempt that throws Refused (the item
// must not go where it would: no later try changes that) is dropped the same
// way at once, without a retry. A full queue (maxQueued items) drops the
// new item the same way.
// Thread-safety: all members may be called from any thread. The drop
// callback runs on a delivery thread and must not call back into this object.
// Shutdown: shutdown() (and the destructor) finishes the attempt in progress,
// drops what is still queued without reporting it, and joins the threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cimom/Export.h"

namespace wbem::cimom_detail
{

class CIMOM_API DeliveryQueues
{
public:
    struct Options
    {
        std::size_t threads = 2;
        int maxAttempts = 3;
        std::chrono::milliseconds retryDelay{100};
        std::size_t maxQueued = 10000;
    };
    // Thrown by an attempt whose item is to be dropped now, not retried.
    struct Refused : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };
    using Attempt = std::function<void()>;
    using DropLog = std::function<void(const std::string& key, const std::string& what,
                                       const std::string& why)>;

    DeliveryQueues(Options options, DropLog onDrop);
    ~DeliveryQueues();
    DeliveryQueues(const DeliveryQueues&) = delete;
    DeliveryQueues& operator=(const DeliveryQueues&) = delete;

    void enqueue(const std::string& key, std::string what, Attempt attempt);

    // flush - waits until every queue is empty and no delivery is running,
    // or the time-out passes; returns false on time-out.
    [[nodiscard]] bool flush(std::chrono::milliseconds timeout);

    void shutdown();

private:
    struct Item
    {
        std::string what;
        Attempt attempt;
    };
    struct Queue
    {
        std::deque<Item> items;
        bool scheduled = false;  // key is in m_ready or being served
    };

    void loop();
    void deliver(const std::string& key, Item& item);

    Options m_options;
    DropLog m_onDrop;
    std::mutex m_mutex;              // guards m_queues, m_ready, m_busy, m_stopping
    std::condition_variable m_cond;  // work available or stop
    std::condition_variable m_idle;  // a delivery finished
    std::condition_variable m_stop;  // shutdown began (wakes retry waits)
    std::map<std::string, Queue> m_queues;
    std::deque<std::string> m_ready;
    std::size_t m_busy = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace wbem::cimom_detail
