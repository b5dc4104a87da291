// PolicyChangedIndicationCallback.h - turns policy-change indications into
// re-scheduling: the listener callback classifies each indication by its
// listener path and queues a message for the notifier thread, which waits
// until no message has come for a quiet window (5 seconds) and then asks the
// scheduler for one rebuild.
//
//   CIMListenerCallbackRef cb(new PolicyChangedIndicationCallback(scheduler));
//   IndicationListener listener(cb);     // "/software" -> distribution only
//
// Merging: a full rebuild absorbs a distribution rebuild, a stop absorbs
// everything (a request still pending when the notifier stops is dropped).
// Every new message starts the quiet window again, so a burst of changes
// costs one rebuild. With nothing pending the notifier waits without a timer.
// Threads: doIndicationOccurred runs on the listener's threads and only
// queues; the notifier thread is the only caller of
// Scheduler::updateSchedule and Scheduler::updateDistributionSchedules, and
// holds no lock while it calls them. An exception from a scheduler call is
// logged and the notifier goes on.
// Lifetime: the callback's constructor starts the notifier; its destructor
// stops and joins it.
// Logging: component "wexcmd".
#pragma once

#include <atomic>

#include "base/MTQueue.h"
#include "base/Thread.h"
#include "daemon/Scheduler.h"
#include "wbem/CIMListenerCallback.h"

namespace OrvaneKovo
{

inline constexpr double NOTIFIER_QUIET_SECONDS = 5.0;

class SchedulerNotifierThread : public base::Thread
{
public:
    enum EMessage
    {
        E_MSG_UPDATE_ALL = 0,
        E_MSG_UPDATE_DISTRIBUTION = 1,
        E_MSG_SHUTDOWN = 2
    };
    enum ENotifierState
    {
        E_WAIT = 0,
        E_UPDATE_DISTRIBUTION = 1,
        E_UPDATE_ALL = 2,
        E_EXIT = 3
    };

    // quietSeconds: how long no message must come before the scheduler is called.
    explicit SchedulerNotifierThread(const SchedulerRef& scheduler,
                                     double quietSeconds = NOTIFIER_QUIET_SECONDS);
    ~SchedulerNotifierThread() override;

    void updateSchedule();
    void updateDistributionSchedules();

    // TEST_idle: nothing is pending and the thread waits for a message.
    bool TEST_idle() const { return m_idle && m_queue.empty() && m_queue.waiting() > 0; }

protected:
    base::Int32 run() override;
    void doShutdown() override;

private:
    SchedulerRef m_scheduler;
    double m_quietSeconds;
    base::MTQueue<EMessage> m_queue;
    std::atomic<bool> m_idle{false};  // set while run() waits without a time-out
};
using SchedulerNotifierThreadRef = base::IntrusiveReference<SchedulerNotifierThread>;

// mergeNotifierState: the pending state after a message (see the contract).
SchedulerNotifierThread::ENotifierState mergeNotifierState(
    SchedulerNotifierThread::ENotifierState state, int message);

class PolicyChangedIndicationCallback : public wbem::CIMListenerCallback
{
public:
    explicit PolicyChangedIndicationCallback(const SchedulerRef& scheduler,
                                             double quietSeconds = NOTIFIER_QUIET_SECONDS);
    ~PolicyChangedIndicationCallback() override;

protected:
    void doIndicationOccurred(wbem::CIMInstance& indication,
                              const base::String& listenerPath) override;

private:
    SchedulerNotifierThreadRef m_notifier;
};

}  // namespace OrvaneKovo
