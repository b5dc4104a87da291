// ThreadCancelledException.h - thrown in a thread that has been asked to
// cancel, at its next cancellation point (Thread::testCancel, ThreadImpl::sleep
// of a thread in a ThreadPool or a Thread).
//
// It deliberately does not derive from base::Exception nor std::exception, so
// that the usual "catch (const Exception&)" handlers let it pass unchanged up
// to the thread's entry, which ends the thread quietly. Code that catches
// everything (catch (...)) must rethrow it.
#pragma once

#include "base/Export.h"

namespace base
{

class BASE_API ThreadCancelledException
{
public:
    ThreadCancelledException() = default;
    virtual ~ThreadCancelledException();
    const char* what() const noexcept { return "thread cancelled"; }
};

}  // namespace base
