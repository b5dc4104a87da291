/*
 * Carries out one due action: picks the provider method for an item, calls it through the object
 * manager and tells the scheduler how it went. getRunnerForPolicyID builds a
 * GenericInventoryRunner, whose run() on a pool worker starts a second thread with an ActionCall
 * and waits for it up to a deadline. The two threads share a PendingCall, whose mutex settles
 * whether the result came in time or the worker gave up first. A thread given up goes to a
 * process-wide list and is joined by a later run. The outcome goes to the scheduler's
 * actionFinished, or to actionAbandoned at the deadline.
 */
#include "daemon/ScheduleRunner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "base/Clock.h"
#include "base/Condition.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/NonRecursiveMutex.h"
#include "base/Thread.h"
#include "base/Time.h"
#include "client-common/ActionTable.h"
#include "client-common/PolicyQuery.h"
#include "daemon/Scheduler.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMParamValue.h"
#include "wbem/CIMValue.h"

namespace OrvaneKovo
{
namespace
{
const char* const PREFIX = "ScheduleRunner: ";
const char* const INTERFACE_NAMESPACE = "kovo";
const char* const DISTRIBUTION_ENDPOINT = "direct:execmgr";

const base::Logger& logger()
{
    static const base::Logger log("kovo.scheduler");
    return log;
}

// A failed look-up is logged and not thrown: the caller gets an instance that carries the class
// name and nothing that was stored under the id.
wbem::CIMInstance getInstanceForID(const wbem::CIMOMHandleIFCRef& handle, const base::String& id)
{
    wbem::CIMObjectPath path("CCM_Scheduler_ScheduledMessage", "kovo/policy");
    path.setKeyValue("ScheduledMessageID", wbem::CIMValue(id));
    try
    {
        return getPolicyInstance(handle, path);
    }
    catch (const base::Exception& e)
    {
        BASE_LOG_DEBUG3(logger(),
                        base::Format("%1Failed to get instance for id \"%2\": %3", PREFIX, id, e));
        return wbem::CIMInstance("CCM_Scheduler_ScheduledMessage");
    }
}

// A null instance and a null value both come back as an empty string, so callers cannot tell them
// apart. getRunnerForPolicyID reads it as no endpoint, and GenericInventoryRunner::run passes it
// on as an empty TriggerMessage.
base::String getPropertyForID(const wbem::CIMOMHandleIFCRef& handle, const base::String& id,
                              const char* property)
{
    const wbem::CIMInstance instance = getInstanceForID(handle, id);
    if (!instance) return base::String();
    const wbem::CIMValue value = instance.getPropertyValue(property);
    return value.isNull() ? base::String() : value.toString();
}

base::String getTriggerMessage(const wbem::CIMOMHandleIFCRef& handle, const base::String& id)
{
    return getPropertyForID(handle, id, "TriggerMessage");
}

base::String getTargetEndpoint(const wbem::CIMOMHandleIFCRef& handle, const base::String& id)
{
    return getPropertyForID(handle, id, "TargetEndpoint");
}

// text on one line: each line break (and the blanks around it) becomes one
// blank, so that a record of the log is one line.
base::String oneLine(const base::String& text)
{
    // Traced for "a", two blanks, CR, LF, a tab and "b": the CR strips the blanks behind "a" and
    // notes a break, the LF finds nothing more to strip, the tab is dropped, and "b" first writes
    // the one blank. The result is "a b".
    std::string out;
    bool pendingBreak = false;
    for (const char c : text.toStdString())
    {
        if (c == '\n' || c == '\r')
        {
            while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
            // A break with no text before it is forgotten, so the result does not start with a
            // blank made from a line break. One at the very end is noted but not written, since
            // only a following character writes the blank.
            pendingBreak = !out.empty();
            continue;
        }
        if (pendingBreak && (c == ' ' || c == '\t')) continue;
        if (pendingBreak) out += ' ';
        pendingBreak = false;
        out += c;
    }
    return base::String(out);
}

// The action method's result (0 for success); cause says why a call
// failed, on one line: the method's error message for a result other than
// 0, the error of a call that did not come back with a result.
base::Int32 invokeMethod(const wbem::CIMOMHandleIFCRef& handle, const base::String& method,
                         const wbem::CIMParamValueArray& in, wbem::CIMParamValueArray& out,
                         base::String& cause)
{
    // Stands until a result has been read, so every way out without one counts as a failure.
    base::Int32 result = -1;
    try
    {
        const wbem::CIMValue value = handle->invokeMethod(
            INTERFACE_NAMESPACE, wbem::CIMObjectPath(SMS_INTERFACE_CLASS), method, in, out);
        if (value.isNull())
        {
            cause = "the method returned no result";
        }
        else
        {
            try
            {
                value.get(result);
            }
            catch (const wbem::ValueCastException& e)
            {
                BASE_LOG_DEBUG(logger(), base::Format("%1Could not convert result to a usable "
                                                      "value: %2  Instance=%3",
                                                      PREFIX, e, value.toString()));
                // Set again, so that the failure does not depend on what get() left in the
                // variable before it threw.
                result = -1;
                cause = "the method returned a result that is no number: " + value.toString();
            }
        }
        // The cause must come in empty from the caller; the test also keeps the texts set just
        // above for a null or unreadable result. Result 5 with the ErrorMessage "disk full" gives
        // "result 5: disk full", and without a message it gives "result 5".
        if (result != 0 && cause.empty())
        {
            const wbem::CIMValue message = wbem::getParamValue(out, "ErrorMessage");
            cause = base::Format("result %1", result).toString();
            if (!message.isNull() && !message.toString().empty())
                cause += ": " + message.toString();
        }
    }
    catch (const base::Exception& e)
    {
        // The socket is probed only after a call has failed. A reason found there replaces the
        // error of the call; an empty answer means that the probe has nothing to add, and the
        // call's own message is kept.
        const base::String unreachable = cimomdUnreachable();
        cause = unreachable.empty() ? base::String(e.getMessage()) : unreachable;
        BASE_LOG_ERROR(logger(), base::Format("%1Failed invoking method %2: %3", PREFIX, method,
                                              oneLine(cause)));
        result = -1;
    }
    cause = oneLine(cause);
    return result;
}

}  // namespace

ScheduleRunner::ScheduleRunner(const wbem::CIMOMHandleIFCRef& handle,
                               const ScheduleInformationRef& item)
    : m_handle(handle), m_item(item)
{
}

ScheduleRunner::~ScheduleRunner() = default;

// m_created is taken here and not in run(), so that run() can log how long the runner sat in the
// pool's queue.
GenericInventoryRunner::GenericInventoryRunner(const wbem::CIMOMHandleIFCRef& handle,
                                               const ScheduleInformationRef& item,
                                               const base::String& methodName, Scheduler* scheduler)
    : ScheduleRunner(handle, item),
      m_methodName(methodName),
      m_scheduler(SchedulerRef(scheduler)),
      m_created(base::getClock().now())
{
}

GenericInventoryRunner::~GenericInventoryRunner() = default;

base::String GenericInventoryRunner::getDescription() const
{
    return base::Format("Inventory runner for %1 (action id \"%2\")",
                        getNameForAction(getItem()->id), getItem()->id)
        .toString();
}

namespace
{
// One action call on a thread of its own, so that the worker that waits for
// it can give it up at its deadline. Guarded by mutex: done, abandoned,
// result.
struct PendingCall
{
    // Both threads hold this object through a shared pointer: after an abandoned call the worker
    // leaves first, and the call still locks this mutex and writes its result.
    base::NonRecursiveMutex mutex;
    base::Condition finished;
    bool done = false;
    // Written only by the waiting worker, and only while done is false; done is written only by
    // the call. Both changes happen under mutex.
    bool abandoned = false;
    base::Int32 result = -1;
    base::String cause;  // why the call failed, on one line
};

// The threads of calls given up at their deadline, joined once they have
// ended (reapAbandoned). Never destroyed: a call that never returns keeps
// its thread until the process ends, and nothing may wait for it then.
struct AbandonedCalls
{
    std::mutex mutex;
    std::vector<base::ThreadRef> threads;  // guarded by mutex
};

AbandonedCalls& abandonedCalls()
{
    // A function-local static is initialised once, even when two workers get here at the same
    // moment.
    static AbandonedCalls* const calls = new AbandonedCalls;
    return *calls;
}

// Splits the list under the lock. With A running, B ended and C running, the partition puts A and
// C in front, in some order, and B behind them; B is copied to ended and cut from the list.
void reapAbandoned()
{
    AbandonedCalls& calls = abandonedCalls();
    std::vector<base::ThreadRef> ended;
    {
        const std::lock_guard<std::mutex> lock(calls.mutex);
        auto running = std::partition(calls.threads.begin(), calls.threads.end(),
                                      [](const base::ThreadRef& t) { return t->isRunning(); });
        ended.assign(running, calls.threads.end());
        calls.threads.erase(running, calls.threads.end());
    }
    // Joined after the lock is gone, so that a worker that has a call to hand over does not wait
    // for these joins.
    for (const base::ThreadRef& t : ended) (void)t->join();
}

// The call itself: invokeMethod, then either the waiting worker is told, or,
// when the worker has given the call up (and released the action), the late
// result is logged and ignored: the action was re-scheduled at its deadline,
// perhaps by a policy that changed since, and nothing of this call goes back
// into the schedule.
class ActionCall : public base::Runnable
{
public:
    ActionCall(std::shared_ptr<PendingCall> pending, wbem::CIMOMHandleIFCRef handle,
               base::String method, wbem::CIMParamValueArray in, ScheduleInformationRef item)
        : m_pending(std::move(pending)),
          m_handle(std::move(handle)),
          m_method(std::move(method)),
          m_in(std::move(in)),
          m_item(std::move(item))
    {
    }

    void run() override
    {
        // Taken out of the object: its thread may be joined long after
        // this, and nothing the call used is kept until then.
        const wbem::CIMOMHandleIFCRef handle = std::move(m_handle);
        const ScheduleInformationRef item = std::move(m_item);
        const auto started = base::getClock().monotonic();
        base::Int32 result = -1;
        base::String cause;
        // No exception may leave before done is set, or the worker would sit out the whole
        // deadline for a call that is already over. invokeMethod turns base::Exception into a
        // result of its own; the handlers here take what else may come.
        try
        {
            wbem::CIMParamValueArray out;
            result = invokeMethod(handle, m_method, m_in, out, cause);
        }
        catch (const std::exception& e)
        {
            cause = oneLine(e.what());
            BASE_LOG_ERROR(logger(), base::Format("%1std::exception occurred while running action "
                                                  "id \"%2\": %3",
                                                  PREFIX, item->id, e.what()));
        }
        catch (...)
        {
            cause = "an unknown exception";
            BASE_LOG_ERROR(logger(), base::Format("%1Unknown exception occurred while running "
                                                  "action id \"%2\"",
                                                  PREFIX, item->id));
        }
        bool late = false;
        {
            // Storing the result and reading abandoned under one lock leaves two outcomes: the
            // worker finds done and uses the result, or it has already given up and this thread
            // sees that. No result is both used and logged as late.
            base::NonRecursiveMutexLock lock(m_pending->mutex);
            m_pending->result = result;
            m_pending->cause = cause;
            m_pending->done = true;
            late = m_pending->abandoned;
            m_pending->finished.notifyAll();
        }
        // In time: the worker takes the result from the shared object and does the logging.
        if (!late) return;
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(base::getClock().monotonic() - started)
                .count();
        BASE_LOG_WARNING(logger(), base::Format("%1Late result of method %2 for policy id \"%3\" "
                                                "after %4 seconds ignored: result=%5",
                                                PREFIX, m_method, item->id, seconds, result));
    }

private:
    std::shared_ptr<PendingCall> m_pending;
    wbem::CIMOMHandleIFCRef m_handle;
    base::String m_method;
    wbem::CIMParamValueArray m_in;
    ScheduleInformationRef m_item;
};
}  // namespace

void GenericInventoryRunner::run()
{
    // Changed only where a result of 0 has been read, so each exception path below reports a
    // failure.
    Scheduler::ActionStatus status = Scheduler::E_FAILURE;
    const base::String id = getItem()->id;
    const base::String action =
        base::Format("%1 (action id \"%2\", method %3)", getNameForAction(id), id, m_methodName)
            .toString();
    // Taken from the system clock, as the deadline is, so the logged duration is real time also
    // under a test's clock.
    const auto began = base::systemClock().monotonic();
    // The action's end, on one line at info: how long it took and, for a
    // failure, why.
    const auto logEnd = [&](const base::String& failure)
    {
        // An empty failure text is what marks success in this helper, so a caller that reports a
        // failure has to pass some text.
        const double seconds =
            std::chrono::duration<double>(base::systemClock().monotonic() - began).count();
        // One decimal place: 12.34 seconds is logged as "12.3 s".
        char took[32];
        std::snprintf(took, sizeof took, "%.1f s", seconds);
        if (failure.empty())
            BASE_LOG_INFO(logger(),
                          base::Format("%1Action %2 succeeded in %3", PREFIX, action, took));
        else
            BASE_LOG_INFO(logger(), base::Format("%1Action %2 failed after %3: %4", PREFIX, action,
                                                 took, failure));
    };
    BASE_LOG_INFO(logger(), base::Format("%1Starting action %2", PREFIX, action));
    base::String failure = "the call did not start";
    // The only place where given-up threads are joined, so one that has ended stays on the list
    // until the next action starts.
    reapAbandoned();
    try
    {
        const wbem::CIMOMHandleIFCRef handle = getHandle();
        wbem::CIMParamValueArray in;
        in.push_back(wbem::CIMParamValue("PolicyID", wbem::CIMValue(id)));
        in.push_back(
            wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(getTriggerMessage(handle, id))));
        const int deadline = m_scheduler->actionDeadlineSeconds();
        const base::DateTime start = base::getClock().now();
        BASE_LOG_DEBUG(logger(),
                       base::Format("%1Invoking method %2 for policy id \"%3\" (sitting in queue "
                                    "for %4)",
                                    PREFIX, m_methodName, id,
                                    base::Time::timeBetween(m_created, start).toString()));
        // Shared and not on the stack, because the call's thread may outlive this method.
        auto pending = std::make_shared<PendingCall>();
        const base::ThreadRef call(new base::Thread(
            base::RunnableRef(new ActionCall(pending, handle, m_methodName, in, getItem()))));
        call->start();
        base::Int32 result = -1;
        base::String cause;
        {
            base::NonRecursiveMutexLock lock(pending->mutex);
            // The deadline is real time, as every wait on the system is: the
            // machine's clock, not the one a test installs.
            const auto until = base::systemClock().monotonic() + std::chrono::seconds(deadline);
            // done is tested before the time, so a result that arrives just as the wait runs out
            // still counts. The time left is worked out anew on each turn, so an early wake-up
            // does not stretch the deadline: with 60 seconds and a wake-up after 20, the next wait
            // is 40.
            while (!pending->done)
            {
                const std::chrono::duration<double> left = until - base::systemClock().monotonic();
                if (left.count() <= 0)
                {
                    pending->abandoned = true;
                    break;
                }
                (void)pending->finished.timedWait(lock, base::Timeout::relative(left.count()));
            }
            // Copied while the lock is held. After an abandoned call these are still the initial
            // values, and they are not used.
            result = pending->result;
            cause = pending->cause;
        }
        // Read without the lock, which works because this thread is the only one that writes the
        // flag.
        if (pending->abandoned)
        {
            {
                // The list takes a reference to the thread, since the local one ends with this
                // method while the call may still be running.
                const std::lock_guard<std::mutex> lock(abandonedCalls().mutex);
                abandonedCalls().threads.push_back(call);
            }
            // The call's connection ends at its own time-out (the action
            // handle's, see Scheduler::getActionHandle), which makes the
            // object manager give up the request; the action is released
            // now as a failed run (Scheduler::actionAbandoned).
            BASE_LOG_ERROR(
                logger(), base::Format("%1Method %2 for policy id \"%3\" did not finish within its "
                                       "deadline of %4 seconds; the call is abandoned and its "
                                       "connection closed, the action counts as failed, and the "
                                       "other actions go on",
                                       PREFIX, m_methodName, id, deadline));
            logEnd(base::Format("it did not finish within its deadline of %1 seconds", deadline)
                       .toString());
            // actionAbandoned ends in actionFinished itself, so the return must skip the report at
            // the end of this method; otherwise the scheduler would hear of the run twice.
            m_scheduler->actionAbandoned(getItem());
            return;
        }
        (void)call->join();
        BASE_LOG_DEBUG(
            logger(),
            base::Format(
                "%1Finished method %2 for policy id \"%3\" in %4: result=%5", PREFIX, m_methodName,
                id, base::Time::timeBetween(start, base::getClock().now()).toString(), result));
        if (result == 0) status = Scheduler::E_SUCCESS;
        failure = result == 0 ? base::String() : cause;
        // The cause can be empty when an exception carried no message. logEnd would take that for
        // success, so the number stands in.
        if (result != 0 && failure.empty()) failure = base::Format("result %1", result).toString();
    }
    catch (const base::Exception& e)
    {
        failure = oneLine(e.getMessage());
        BASE_LOG_ERROR(logger(), base::Format("%1Exception occurred while running action id "
                                              "\"%2\": %3",
                                              PREFIX, id, e));
    }
    catch (const std::exception& e)
    {
        failure = oneLine(e.what());
        BASE_LOG_ERROR(logger(), base::Format("%1std::exception occurred while running action id "
                                              "\"%2\": %3",
                                              PREFIX, id, e.what()));
    }
    catch (...)
    {
        failure = "an unknown exception";
        BASE_LOG_ERROR(logger(), base::Format("%1Unknown exception occurred while running action "
                                              "id \"%2\"",
                                              PREFIX, id));
    }
    logEnd(failure);
    // Needed after a failure too: until this call the item stays in the scheduler's map of running
    // actions, where a distribution item holds up every other distribution.
    m_scheduler->actionFinished(getItem(), status);
}

ScheduleRunnerRef getRunnerForPolicyID(const wbem::CIMOMHandleIFCRef& handle,
                                       const ScheduleInformationRef& item, Scheduler* scheduler)
{
    BASE_LOG_DEBUG2(logger(), base::Format("%1Getting runner for policy id %2", PREFIX, item->id));
    // The action table is asked first, so an item with a method of its own costs no query for its
    // policy instance.
    const base::String method = getMethodForAction(item->id);
    if (!method.empty())
    {
        // The runner does not get the caller's handle, whose time-out is meant for the loop's
        // calls, but one whose time-out follows the action deadline.
        return ScheduleRunnerRef(
            new GenericInventoryRunner(scheduler->getActionHandle(), item, method, scheduler));
    }
    const base::String endpoint = getTargetEndpoint(handle, item->id);
    if (!endpoint.empty())
    {
        BASE_LOG_DEBUG2(logger(), base::Format("%1Endpoint for message \"%2\" is \"%3\"", PREFIX,
                                               item->id, endpoint));
        if (endpoint == DISTRIBUTION_ENDPOINT)
        {
            return ScheduleRunnerRef(new GenericInventoryRunner(
                scheduler->getActionHandle(), item, "doSoftwareDistribution", scheduler));
        }
    }
    BASE_LOG_DEBUG2(logger(), base::Format("%1Could not create schedule runner for id \"%2\"",
                                           PREFIX, item->id));
    // The null reference makes Scheduler::runScheduledItem set the item aside until policy
    // changes.
    return ScheduleRunnerRef();
}

}  // namespace OrvaneKovo
