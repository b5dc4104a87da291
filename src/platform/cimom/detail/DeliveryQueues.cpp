/*
 * Runs queued attempts on a fixed set of worker threads. enqueue puts an item in its key's queue
 * and lists the key in m_ready unless it is already scheduled; loop takes a ready key, runs one
 * item through deliver without holding the lock, then lists the key again or erases its queue. A
 * key is thus held by one worker at a time, which keeps its items in order. shutdown joins the
 * workers before it clears the queues.
 */
#include "cimom/detail/DeliveryQueues.h"

#include <exception>

namespace wbem::cimom_detail
{

DeliveryQueues::DeliveryQueues(Options options, DropLog onDrop)
    : m_options(options), m_onDrop(std::move(onDrop))
{
    // With no threads nothing would be delivered, and with no attempts deliver would drop an item
    // untried.
    if (m_options.threads == 0)
    {
        m_options.threads = 1;
    }
    if (m_options.maxAttempts < 1)
    {
        m_options.maxAttempts = 1;
    }
    for (std::size_t i = 0; i < m_options.threads; ++i)
    {
        m_threads.emplace_back([this] { loop(); });
    }
}

DeliveryQueues::~DeliveryQueues() { shutdown(); }

void DeliveryQueues::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
        {
            return;
        }
        m_stopping = true;
    }
    m_cond.notify_all();
    m_stop.notify_all();
    // The lock must not be held here, since a worker needs it to see m_stopping and finish.
    for (auto& t : m_threads)
    {
        if (t.joinable())
        {
            t.join();
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queues.clear();
    m_ready.clear();
    m_idle.notify_all();
}

void DeliveryQueues::enqueue(const std::string& key, std::string what, Attempt attempt)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
        {
            return;
        }
        Queue& q = m_queues[key];
        if (q.items.size() >= m_options.maxQueued)
        {
            // Reported outside the lock below.
        }
        else
        {
            q.items.push_back(Item{std::move(what), std::move(attempt)});
            // A key being served stays scheduled though it is absent from m_ready, so a new item
            // merely waits in its queue; listing the key again would let two workers serve it at
            // once.
            if (!q.scheduled)
            {
                q.scheduled = true;
                m_ready.push_back(key);
                m_cond.notify_one();
            }
            return;
        }
    }
    if (m_onDrop)
    {
        // what is still intact, as it is moved only when the item is queued. This report runs on
        // the enqueuing thread.
        m_onDrop(key, what, "delivery queue full");
    }
}

bool DeliveryQueues::flush(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_idle.wait_for(lock, timeout,
                           [this]
                           {
                               // An item waiting for a retry still counts as busy, so flush waits
                               // for it too.
                               if (m_busy != 0 || !m_ready.empty())
                               {
                                   return false;
                               }
                               for (const auto& [key, q] : m_queues)
                               {
                                   if (!q.items.empty())
                                   {
                                       return false;
                                   }
                               }
                               return true;
                           });
}

void DeliveryQueues::deliver(const std::string& key, Item& item)
{
    auto delay = m_options.retryDelay;
    std::string why;
    for (int attempt = 1; attempt <= m_options.maxAttempts; ++attempt)
    {
        try
        {
            item.attempt();
            return;
        }
        catch (const Refused& e)
        {
            why = e.what();
            break;
        }
        catch (const std::exception& e)
        {
            why = e.what();
        }
        catch (...)
        {
            why = "unknown exception";
        }
        if (attempt == m_options.maxAttempts)
        {
            break;
        }
        // With the default options the waits are 100 ms and 200 ms, and the third failure drops
        // the item. The wait releases the lock but keeps this worker occupied.
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_stop.wait_for(lock, delay, [this] { return m_stopping; }))
        {
            return;  // shutting down: drop silently
        }
        delay *= 2;
    }
    if (m_onDrop)
    {
        m_onDrop(key, item.what, why);
    }
}

void DeliveryQueues::loop()
{
    for (;;)
    {
        std::string key;
        Item item;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cond.wait(lock, [this] { return m_stopping || !m_ready.empty(); });
            if (m_stopping)
            {
                return;
            }
            key = std::move(m_ready.front());
            m_ready.pop_front();
            Queue& q = m_queues[key];
            item = std::move(q.items.front());
            q.items.pop_front();
            ++m_busy;
        }
        deliver(key, item);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_busy;
            auto it = m_queues.find(key);
            if (it != m_queues.end())
            {
                if (it->second.items.empty())
                {
                    // Erasing the empty queue also clears its scheduled mark, so the next enqueue
                    // lists the key afresh.
                    m_queues.erase(it);
                }
                else
                {
                    // Going to the back gives keys already waiting their turn first.
                    m_ready.push_back(key);
                    m_cond.notify_one();
                }
            }
        }
        m_idle.notify_all();
    }
}

}  // namespace wbem::cimom_detail
