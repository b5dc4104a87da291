// Thread.h - a thread of the system, running a Runnable or its own run().
//
//   base::Thread t(base::RunnableRef(new Job));
//   t.start();
//   ...
//   t.shutdown();          // Job::doShutdown on this thread
//   t.join();
//
// Life: start() once; join() waits for the end and gives run()'s result;
// the destructor joins a thread that is still running (it never leaves a
// thread running on a destroyed object). A subclass that overrides run()
// must join() in its own destructor, before its members are destroyed.
// Stopping: shutdown() asks politely (doShutdown); cooperativeCancel() also
// sets the thread's cancel flag, so its cancellation points
// (ThreadImpl::testCancel, ThreadImpl::sleep) throw ThreadCancelledException;
// definitiveCancel() asks a last time (doDefinitiveCancel) and waits.
// giveUp() is milder than a cancel: whoever waited for the thread's work has
// gone, so work that only waits to begin (for a lock, a turn) may end
// (ThreadImpl::givenUp), while work under way goes on: its cancellation
// points do not throw for it. A thread
// is never killed: C++ code cannot be stopped safely from outside, so a thread
// that ignores every request keeps running and the caller is told so.
// An exception that leaves run() ends the thread: ThreadCancelledException
// quietly, any other one with an error log line.
// Errors: start() throws ThreadException when the thread cannot be created
// or was started before. Thread-safety: the control functions may be called
// from any thread.
#pragma once

#include <memory>

#include "base/Exception.h"
#include "base/Export.h"
#include "base/IntrusiveCountableBase.h"
#include "base/Runnable.h"
#include "base/Timeout.h"
#include "base/Types.h"

namespace base
{

BASE_DECLARE_EXCEPTION(Thread);

class BASE_API Thread : public IntrusiveCountableBase
{
public:
    // Thread: runs run(), which a subclass overrides.
    Thread();
    // Thread: runs runnable->run(); the hooks are forwarded to it.
    explicit Thread(const RunnableRef& runnable);
    ~Thread() override;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void start();
    // join: waits for the end; run()'s value (-1 when it ended by an exception).
    Int32 join();
    // timedWait: waits up to timeout for the end; true when it has ended.
    [[nodiscard]] bool timedWait(const Timeout& timeout);
    bool isRunning() const;

    void shutdown();
    void cooperativeCancel();
    // giveUp: see Stopping; passed on, like a cancel, to the pool worker
    // that runs a job this thread waits for (ThreadPool::runAndWait).
    void giveUp();
    // definitiveCancel: the last request, then waits up to timeout; true when
    // the thread has ended.
    [[nodiscard]] bool definitiveCancel(const Timeout& timeout);

protected:
    // run: the thread's body. The default runs the runnable, returning 0.
    virtual Int32 run();
    virtual void doShutdown();
    virtual void doCooperativeCancel();
    virtual void doDefinitiveCancel();

private:
    struct State;
    std::shared_ptr<State> m_state;
    RunnableRef m_runnable;
};

using ThreadRef = IntrusiveReference<Thread>;

}  // namespace base
