// CancelState.h (private) - the cancellation flag of one running thread,
// shared by Thread, ThreadPool workers and ThreadImpl::sleep.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace base
{
namespace detail
{

struct CancelState
{
    std::atomic<bool> cancelled{false};
    // Whoever waits for the thread's work has gone, without a cancel: work
    // that only waits to begin may end, work under way goes on
    // (Thread::giveUp, ThreadImpl::givenUp).
    std::atomic<bool> givenUp{false};
    std::mutex mutex;
    std::condition_variable wake;  // notified on cancel and give-up, so sleepers wake

    void cancel()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            cancelled = true;
        }
        wake.notify_all();
    }
    void giveUp()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            givenUp = true;
        }
        wake.notify_all();
    }
};

// The state of the calling thread (null for threads not started by us).
CancelState* currentCancelState();
void setCurrentCancelState(CancelState* state);

}  // namespace detail
}  // namespace base
