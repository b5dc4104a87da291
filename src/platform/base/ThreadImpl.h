// ThreadImpl.h - operations on the calling thread.
//
//   base::ThreadImpl::sleep(1000);                          // milliseconds
//   base::ThreadImpl::sleep(base::Timeout::relative(60));
//
// sleep is a cancellation point in threads started by Thread or ThreadPool:
// a cooperative cancel wakes the sleeper at once and it throws
// ThreadCancelledException. In other threads it simply sleeps.
// testCancel throws ThreadCancelledException when the calling thread has
// been cancelled; otherwise it does nothing. givenUp says whether the
// thread's work was given up (Thread::giveUp).
#pragma once

#include <atomic>

#include "base/Export.h"
#include "base/Timeout.h"
#include "base/Types.h"

namespace base
{
namespace ThreadImpl
{

BASE_API void sleep(UInt32 milliseconds);
BASE_API void sleep(const Timeout& timeout);
BASE_API void yield();
BASE_API void testCancel();
// givenUp: whoever waits for the calling thread's work has gone without
// cancelling it (Thread::giveUp): a wait before the work begins may end
// here, work under way goes on. False in a thread not started by Thread or
// ThreadPool.
BASE_API bool givenUp();
// cancelFlag: the calling thread's cancel flag (testCancel throws once it
// is set), for another thread to read while it knows this one still runs
// the work it was cancelled in (a guard this thread holds, say); null in a
// thread not started by Thread or ThreadPool.
BASE_API const std::atomic<bool>* cancelFlag();
// currentThreadId: a number naming the calling thread (its kernel id).
BASE_API UInt64 currentThreadId();

}  // namespace ThreadImpl
}  // namespace base
