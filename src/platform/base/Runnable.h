// Runnable.h - a piece of work for a Thread or a ThreadPool.
//
//   class Job : public base::Runnable
//   {
//       void run() override { while (!m_stop) { ... } }
//       void doShutdown() override { m_stop = true; }
//       std::atomic<bool> m_stop{false};
//   };
//   pool.addWork(base::RunnableRef(new Job));
//
// The hooks are called from another thread than the one running run():
// doShutdown when its thread or pool shuts down (finish soon, cleanly),
// doCooperativeCancel when it did not stop in time (after which the thread's
// cancellation points throw ThreadCancelledException), doDefinitiveCancel
// as the last request before the runner gives up on it. All default to
// doing nothing. The object is shared through RunnableRef (intrusive count).
#pragma once

#include "base/Export.h"
#include "base/IntrusiveCountableBase.h"
#include "base/IntrusiveReference.h"

namespace base
{

class BASE_API Runnable : public IntrusiveCountableBase
{
public:
    ~Runnable() override;
    virtual void run() = 0;
    virtual void doShutdown() {}
    virtual void doCooperativeCancel() {}
    virtual void doDefinitiveCancel() {}
};

using RunnableRef = IntrusiveReference<Runnable>;

}  // namespace base
