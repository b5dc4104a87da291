/*
 * Turns policy-change indications into queued messages and works them off on one thread. The
 * request methods only log and push; run() folds each message into a local state through
 * mergeNotifierState, and a pop that times out is what sets off the scheduler call. That state
 * belongs to run() alone, so the queue and the m_idle flag are all that carries news between the
 * threads. The callback owns the thread from its constructor to its destructor, so no indication
 * may arrive once destruction has begun.
 */
#include "daemon/PolicyChangedIndicationCallback.h"

#include <exception>

#include "base/Format.h"
#include "base/Logger.h"
#include "wbem/CIMInstance.h"

namespace OrvaneKovo
{
namespace
{
const base::Logger& logger()
{
    static const base::Logger log("wexcmd");
    return log;
}
}  // namespace

// A message can raise the state but not lower it. From E_WAIT a distribution message gives
// E_UPDATE_DISTRIBUTION, a full request after it gives E_UPDATE_ALL, and a further distribution
// message leaves it there. A value that matches none of the tests changes nothing.
SchedulerNotifierThread::ENotifierState mergeNotifierState(
    SchedulerNotifierThread::ENotifierState state, int message)
{
    using T = SchedulerNotifierThread;
    if (state == T::E_EXIT || message == T::E_MSG_SHUTDOWN) return T::E_EXIT;
    if (message == T::E_MSG_UPDATE_ALL) return T::E_UPDATE_ALL;
    if (message == T::E_MSG_UPDATE_DISTRIBUTION)
        return state == T::E_UPDATE_ALL ? T::E_UPDATE_ALL : T::E_UPDATE_DISTRIBUTION;
    return state;
}

SchedulerNotifierThread::SchedulerNotifierThread(const SchedulerRef& scheduler, double quietSeconds)
    : m_scheduler(scheduler), m_quietSeconds(quietSeconds)
{
}

SchedulerNotifierThread::~SchedulerNotifierThread()
{
    // run() reads the members: it must have ended before they go.
    if (isRunning())
    {
        // Must come before join(): with nothing pending, run() sleeps without a time-out and would
        // not end by itself.
        shutdown();
        join();
    }
}

void SchedulerNotifierThread::updateSchedule()
{
    BASE_LOG_DEBUG3(logger(), "SchedulerNotifierThread::updateSchedule()");
    m_queue.push(E_MSG_UPDATE_ALL);
}

void SchedulerNotifierThread::updateDistributionSchedules()
{
    BASE_LOG_DEBUG3(logger(), "SchedulerNotifierThread::updateDistributionSchedules()");
    m_queue.push(E_MSG_UPDATE_DISTRIBUTION);
}

void SchedulerNotifierThread::doShutdown()
{
    BASE_LOG_DEBUG3(logger(), "SchedulerNotifierThread::doShutdown()");
    m_queue.push(E_MSG_SHUTDOWN);
}

base::Int32 SchedulerNotifierThread::run()
{
    BASE_LOG_DEBUG3(logger(), "SchedulerNotifierThread::run()");
    ENotifierState state = E_WAIT;
    while (state != E_EXIT)
    {
        if (state == E_WAIT)
        {
            BASE_LOG_DEBUG3(logger(),
                            "SchedulerNotifierThread::run() m_state == E_WAIT, going to "
                            "sleep w/out a timeout");
            // Raised before the pop, so for a moment the flag is set while the thread is still on
            // its way to sleep. TEST_idle therefore also asks the queue whether a thread is
            // waiting.
            m_idle = true;
            const EMessage message = m_queue.pop();
            m_idle = false;
            BASE_LOG_DEBUG3(logger(), "SchedulerNotifierThread::run() woke up from wait()");
            state = mergeNotifierState(state, message);
            continue;
        }
        BASE_LOG_DEBUG3(logger(), base::Format("SchedulerNotifierThread::run() going to sleep for "
                                               "5 seconds. state = %1",
                                               static_cast<int>(state)));
        EMessage message = E_MSG_UPDATE_ALL;
        // True means that a message came within the window, so the wait starts again at full
        // length. With 5 seconds and messages at 0, 3 and 6 s, the scheduler is called at about 11
        // s.
        if (m_queue.pop(base::Timeout::relative(m_quietSeconds), message))
        {
            state = mergeNotifierState(state, message);
            continue;
        }
        BASE_LOG_DEBUG3(logger(),
                        "SchedulerNotifierThread::run() woke up from 5 second wait(), timed out");
        try
        {
            // Only the two update states get here: E_WAIT is handled above, and E_EXIT ends the
            // loop right after the merge.
            if (state == E_UPDATE_DISTRIBUTION)
            {
                BASE_LOG_DEBUG(logger(),
                               "SchedulerNotifierThread::run() calling "
                               "m_scheduler->updateDistributionSchedules()");
                m_scheduler->updateDistributionSchedules();
            }
            else
            {
                BASE_LOG_DEBUG(logger(),
                               "SchedulerNotifierThread::run() calling "
                               "m_scheduler->updateSchedule()");
                m_scheduler->updateSchedule();
            }
        }
        catch (const base::Exception& e)
        {
            BASE_LOG_ERROR(
                logger(),
                base::Format("SchedulerNotifierThread::run() re-scheduling failed: %1", e));
        }
        catch (const std::exception& e)
        {
            BASE_LOG_ERROR(logger(), base::Format("SchedulerNotifierThread::run() re-scheduling "
                                                  "failed: %1",
                                                  e.what()));
        }
        // Reached after a failed call as well, so a rebuild that failed is not repeated until a
        // new message comes.
        state = E_WAIT;
    }
    BASE_LOG_DEBUG3(logger(), "SchedulerNotifierThread::run() exiting");
    return 0;
}

PolicyChangedIndicationCallback::PolicyChangedIndicationCallback(const SchedulerRef& scheduler,
                                                                 double quietSeconds)
    : m_notifier(new SchedulerNotifierThread(scheduler, quietSeconds))
{
    m_notifier->start();
}

PolicyChangedIndicationCallback::~PolicyChangedIndicationCallback()
{
    // The join waits for a scheduler call already under way, so none is still running on this
    // thread when the destructor returns.
    m_notifier->shutdown();
    m_notifier->join();
    m_notifier.reset();
}

void PolicyChangedIndicationCallback::doIndicationOccurred(wbem::CIMInstance& indication,
                                                           const base::String& listenerPath)
{
    // The class and identifiers only: the instance an indication embeds may
    // hold what the log must not (a policy secret of the site).
    const wbem::CIMValue source = indication.getPropertyValue("SourceInstance");
    base::String about;
    // Tested before get(), so that an indication without a source instance, or with an array in
    // its place, still reaches the queue below and only the log text loses the class name.
    if (!source.isNull() && !source.isArray() &&
        source.getType() == wbem::CIMDataType::EMBEDDEDINSTANCE)
    {
        wbem::CIMInstance inst;
        source.get(inst);
        about = base::String(" about ") + inst.getClassName();
    }
    const wbem::CIMValue id = indication.getPropertyValue("IndicationIdentifier");
    BASE_LOG_DEBUG(
        logger(),
        base::Format("Got indication %1 %2%3, path: %4", indication.getClassName(),
                     id.isNull() ? base::String("-") : id.toString(), about, listenerPath));
    // Any other path, also one that merely begins with "/software", asks for the full rebuild,
    // which covers the distribution schedules too.
    if (listenerPath == "/software")
        m_notifier->updateDistributionSchedules();
    else
        m_notifier->updateSchedule();
}

}  // namespace OrvaneKovo
