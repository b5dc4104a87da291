/*
 * Plans timed actions and fires them. The loop in run() keeps two sorted queues, for inventory and
 * for distribution items, takes the earliest item that may start, waits until it is due and gives
 * its runner to the worker pool. Runners report back through actionFinished, which plans anew and
 * wakes the loop; policy changes come in through the update methods. Queues, running actions and
 * parked ids are guarded by m_guard, which the loop holds except while it waits. Private helpers
 * such as the doUpdate methods expect the caller to hold it, and must not lock it again.
 */
#include "daemon/Scheduler.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>

#include "base/Clock.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/Time.h"
#include "base/UserUtils.h"
#include "client-common/ActionTable.h"
#include "client-common/DistributionSchedules.h"
#include "client-common/InventorySchedules.h"
#include "client-common/KovoConfig.h"
#include "client-common/MPParameters.h"
#include "client-common/OrvaneSMSStatusMessage.h"
#include "client-common/PolicyQuery.h"
#include "daemon/ScheduleRunner.h"
#include "text/TextConversions.h"
#include "wbem/ClientCIMOMHandleConnectionPool.h"
#include "wbem/LocalPaths.h"

namespace OrvaneKovo
{
namespace
{
const char* const CATEGORY = "kovo.scheduler";
const char* const PREFIX = "Scheduler: ";
const char* const LOCAL_CIMOM = "localhost:owipc";

const base::Logger& logger()
{
    static const base::Logger log(CATEGORY);
    return log;
}

base::String timeText(const base::DateTime& t) { return t.toString(); }

// A pass that failed: when cimomd cannot be reached, that alone (the
// call's own error names the socket again and again), else the error.
void logPassFailure(const base::String& error)
{
    const base::String unreachable = cimomdUnreachable();
    if (!unreachable.empty())
        BASE_LOG_ERROR(logger(), base::Format("%1The schedule cannot be read (tried again at "
                                              "the next pass): %2",
                                              PREFIX, unreachable));
    else
        BASE_LOG_ERROR(logger(), base::Format("%1Schedule loop caught unexpected exception: %2",
                                              PREFIX, error));
}

// The installed clock, which a test may replace, so that planning and due checks follow the same
// time.
base::DateTime now() { return base::getClock().now(); }

// dueWait: the real-time wait for an item due at `next` seen at `current`:
// until it is due, but at most CLOCK_CHECK_SECONDS, so that the loop reads
// the wall clock again and a step of the machine's time moves the wait.
base::Timeout dueWait(const base::DateTime& current, const base::DateTime& next)
{
    const base::Time::TimeDuration left = base::Time::timeBetween(current, next);
    // A special duration has no count of microseconds to wait for. It becomes 0, and the loop
    // looks again at once.
    const base::Int64 us = left.isSpecial() ? 0 : left.totalMicroseconds();
    const base::Int64 bound = base::Int64(CLOCK_CHECK_SECONDS) * 1000000;
    // A time already past gives 0 and not a negative wait. If the bound were 60 seconds, an item
    // due in 150 seconds would be waited for in three turns of 60, 60 and 30, with the clock read
    // after each.
    return base::Timeout::relative(
        static_cast<double>(std::min(std::max<base::Int64>(us, 0), bound)) / 1e6);
}

void dumpRunningActions(const base::Map<base::String, ScheduleInformationRef>& running)
{
    // Left early when the level is off, since the loop calls this on every pass and would format
    // each entry for nothing.
    if (!logger().isDebug2Enabled()) return;
    BASE_LOG_DEBUG2(logger(),
                    base::Format("%1Have %2 currently running actions:", PREFIX, running.size()));
    for (const auto& [id, item] : running)
    {
        BASE_LOG_DEBUG2(logger(), base::Format("%1ID=\"%2\", Last=%3, FireTime=%4", PREFIX, id,
                                               item ? timeText(item->lastTime) : "",
                                               item ? timeText(item->nextTime) : ""));
    }
}

void dumpSchedulesToLog(const char* title, const base::Array<ScheduleInformationRef>& queue)
{
    if (!logger().isDebug2Enabled()) return;
    BASE_LOG_DEBUG2(logger(),
                    base::Format("%1Have %2 scheduled items in %3:", PREFIX, queue.size(), title));
    for (std::size_t i = 0; i < queue.size(); ++i)
    {
        if (!queue[i])
        {
            BASE_LOG_DEBUG2(logger(), base::Format("%1Found NULL schedule item in %2 (index %3).",
                                                   PREFIX, title, i));
            continue;
        }
        BASE_LOG_DEBUG2(logger(),
                        base::Format("%1ID=\"%2\", Last=%3, Next=%4", PREFIX, queue[i]->id,
                                     timeText(queue[i]->lastTime), timeText(queue[i]->nextTime)));
    }
}

// getNextActionTime: refreshes the item's last-run time from the scheduler
// history and sets its next-run time to its schedule's first time from now
// (+infinity when there is none).
ScheduleInformationRef getNextActionTime(const wbem::CIMOMHandleIFCRef& handle,
                                         const ScheduleInformationRef& item)
{
    // One reading serves the history look-up and the plan, so both refer to the same moment.
    const base::DateTime current = now();
    item->lastTime = getLastSchedulerTime(handle, item->id, current);
    // The generators must have the fresh last-run time before they are asked for the next one; the
    // other way round, the plan would rest on an older run.
    for (const IncrementalTimeGeneratorRef& g : item->generators)
    {
        if (g) g->setTriggerDate(item->lastTime);
    }
    const base::Array<base::DateTime> times = getTimesForSchedule(item, 1, current);
    item->nextTime = times.empty() ? base::DateTime::getPosInfinity() : times.front();
    BASE_LOG_DEBUG2(logger(),
                    base::Format("%1item \"%2\" last fired at %3, next time=%4", PREFIX, item->id,
                                 timeText(item->lastTime), timeText(item->nextTime)));
    // The same object as item, changed in place. A queue that holds it has to be sorted again
    // afterwards.
    return item;
}

// Has to follow each change of entries or times, because getNextScheduledItem relies on the order:
// it takes the first entry that fits and stops early.
void sortQueue(base::Array<ScheduleInformationRef>& queue)
{
    std::sort(queue.begin(), queue.end(), scheduleIsEarlier);
}

wbem::CIMOMHandleIFCRef poolHandle(wbem::ClientCIMOMHandleConnectionPool& pool,
                                   const base::Timeout& timeout)
{
    wbem::ClientCIMOMHandleRef h = pool.getConnection(LOCAL_CIMOM);
    // Set at every hand-out, because one pool serves both the loop's calls and the action calls,
    // and these use different time-outs.
    h->getWBEMProtocolHandler()->setTimeouts(timeout);
    return wbem::CIMOMHandleIFCRef(h.getPtr());
}

// sendStatusForUnscheduledPrograms: reports each program that the planner
// could not schedule and that may never run: its schedule repeats now, or
// it never ran. The management point parameters are fetched once per call,
// when the first report is sent.
void sendStatusForUnscheduledPrograms(const base::Array<SoftwareDistributionInformation>& programs,
                                      const wbem::CIMOMHandleIFCRef& handle)
{
    BASE_LOG_DEBUG(logger(), base::Format("%1Found %2 distribution rules that could not be "
                                          "scheduled:",
                                          PREFIX, programs.size()));
    MPParametersRef mp;  // fetched for the first report, kept once obtained
    for (const SoftwareDistributionInformation& program : programs)
    {
        if (!shouldRunAgain(program))
        {
            BASE_LOG_DEBUG(logger(), base::Format("%1Ignoring non-schedulable distribution for ADV "
                                                  "%2 PKG %3 PRG %4: It should not run again.",
                                                  PREFIX, program.advertisementID,
                                                  program.packageID, program.programID));
            continue;
        }
        // A one-time program that has already run is left out. A program whose repeating schedule
        // is valid now is reported even if it ran before, and one that never ran is reported
        // whatever its schedule.
        if (!hasRepeatingScheduleAt(program, now()) && hasLastRunTime(program))
        {
            BASE_LOG_DEBUG(logger(), base::Format("%1Ignoring non-schedulable distribution for ADV "
                                                  "%2 PKG %3 PRG %4: Non-repeating schedule or "
                                                  "already complete.",
                                                  PREFIX, program.advertisementID,
                                                  program.packageID, program.programID));
            continue;
        }
        // Caught for each program, so that one report that fails neither stops the rest nor
        // reaches doUpdateDistributionSchedule.
        try
        {
            // When the fetch throws, mp stays null and the next program tries again.
            if (!mp) mp = getMPParameters(handle);
            sendSMSStatusMessageFromMOF(programMayNeverRunMOF(program), handle, "kovo/status", mp,
                                        base::StringArray());
        }
        catch (const base::Exception& e)
        {
            BASE_LOG_ERROR(
                logger(),
                base::Format("%1Failed to post distribution status message: %2", PREFIX, e));
        }
    }
}

}  // namespace

// The ids stand between double quotes in the MOF text, so each goes through escapeTextForMof
// first; a quote in an id would otherwise end its string early.
base::String programMayNeverRunMOF(const SoftwareDistributionInformation& program)
{
    return base::Format(
               "instance of SoftDistErrorProgramMayNeverRunEvent {  AdvertisementId=\"%1\";"
               "  PackageName=\"%2\";  ProgramName=\"%3\";};",
               escapeTextForMof(program.advertisementID), escapeTextForMof(program.packageID),
               escapeTextForMof(program.programID))
        .toString();
}

// A strict order, as std::sort requires: two null items compare as equal, and a null sorts behind
// every real item. The id settles equal times, which do occur, since doUpdateInventorySchedule
// gives all forced items the same time.
bool scheduleIsEarlier(const ScheduleInformationRef& a, const ScheduleInformationRef& b)
{
    if (!a) return false;
    if (!b) return true;
    if (a->nextTime == b->nextTime) return a->id.compareTo(b->id) < 0;
    return a->nextTime < b->nextTime;
}

// The first character alone decides: an id that starts with a brace is an inventory action, and
// all others, an empty id included, count as distribution.
bool isDistribution(const base::String& id) { return !id.startsWith('{'); }

// One and the same generator has to repeat and be valid at t. A repeating generator that has
// expired does not combine with a valid one that fires once. A program without a schedule gives
// false.
bool hasRepeatingScheduleAt(const SoftwareDistributionInformation& program, const base::DateTime& t)
{
    if (!program.schedule) return false;
    for (const IncrementalTimeGeneratorRef& g : program.schedule->generators)
    {
        if (g && g->repeats() && g->getValidPeriod().contains(t)) return true;
    }
    return false;
}

// An invalid last time stands for never run, as it does in doUpdateInventorySchedule. A program
// without a schedule counts as not run either.
bool hasLastRunTime(const SoftwareDistributionInformation& program)
{
    return program.schedule && !base::Time::isInvalid(program.schedule->lastTime);
}

// The pool lives in the closure, and so as long as the handle source that holds it. It is created
// with the worker count plus 2: 4 workers give 6.
Scheduler::Scheduler(base::UInt32 workerCount)
    : Scheduler(workerCount,
                [pool = std::make_shared<wbem::ClientCIMOMHandleConnectionPool>(workerCount + 2)](
                    const base::Timeout& timeout) { return poolHandle(*pool, timeout); })
{
}

// Takes the source of handles from the caller, so a scheduler can be built without the connection
// pool of the other constructor.
Scheduler::Scheduler(base::UInt32 workerCount, HandleSource handles)
    : m_handles(std::move(handles)),
      m_workerPool(base::ThreadPool::FIXED_SIZE, workerCount, 0, base::Logger(CATEGORY),
                   "Scheduler Thread Pool")
{
}

Scheduler::~Scheduler() { BASE_LOG_DEBUG(logger(), base::Format("%1Scheduler destroyed", PREFIX)); }

// The loop, the update methods and actionFinished make their calls with m_guard held, so this
// time-out also matters to each thread that waits for the lock.
wbem::CIMOMHandleIFCRef Scheduler::getCIMOMHandle()
{
    return m_handles(base::Timeout::relative(LOOP_CALL_TIMEOUT_SECONDS));
}

// The connection is given longer than the deadline, so that the runner gives up first and reports
// the action, and only then does the connection time out.
wbem::CIMOMHandleIFCRef Scheduler::getActionHandle()
{
    return m_handles(
        base::Timeout::relative(actionDeadlineSeconds() + ACTION_CONNECTION_GRACE_SECONDS));
}

// A configuration that cannot be loaded or read gives the default and does not stop the loop. The
// upper limit passed along keeps the cast to int within range.
int Scheduler::pollIntervalSeconds() const
{
    int seconds = DEFAULT_POLL_INTERVAL_SECONDS;
    try
    {
        loadConfigFile();
        seconds =
            static_cast<int>(getConfigNumber("wexcm.poll_interval", DEFAULT_POLL_INTERVAL_SECONDS,
                                             1, std::numeric_limits<int>::max()));
    }
    catch (const std::exception&)
    {
        seconds = DEFAULT_POLL_INTERVAL_SECONDS;
    }
    // A poll interval of 0 or less would make the loop spin.
    return seconds < 1 ? DEFAULT_POLL_INTERVAL_SECONDS : seconds;
}

// Called by the loop for the handle's time-out and by each runner for its wait. Runners call it
// without m_guard, which works because it touches no member; keep it so.
int Scheduler::actionDeadlineSeconds() const
{
    int seconds = DEFAULT_ACTION_DEADLINE_SECONDS;
    try
    {
        loadConfigFile();
        seconds = static_cast<int>(getConfigNumber("wexcm.action_deadline",
                                                   DEFAULT_ACTION_DEADLINE_SECONDS, 1,
                                                   std::numeric_limits<int>::max()));
    }
    catch (const std::exception&)
    {
        seconds = DEFAULT_ACTION_DEADLINE_SECONDS;
    }
    // A deadline of 0 would make a runner give up its call before waiting for it at all.
    return seconds < 1 ? DEFAULT_ACTION_DEADLINE_SECONDS : seconds;
}

// Each pass runs one item, waits for one, or sleeps for the poll interval. m_guard is held all
// through a pass, calls to the object manager included, so actionFinished and the update methods
// get in while the loop is in one of its timed waits.
void Scheduler::run()
{
    base::NonRecursiveMutexLock lock(m_guard);
    m_loopRunning = true;
    // The two clocks are read together, as the base from which replanAfterAClockStep measures on
    // the first pass.
    m_wallSeen = now();
    m_monotonicSeen = base::getClock().monotonic();
    BASE_LOG_DEBUG(logger(), base::Format("%1Schedule loop starting", PREFIX));
    while (m_loopRunning)
    {
        // True makes the loop sleep for the poll interval, false makes it look for the next item
        // at once. It starts as true so that a pass that fails early, for instance because the
        // schedules cannot be read, is not repeated without a pause.
        bool waitForPoll = true;
        try
        {
            BASE_LOG_DEBUG3(logger(), base::Format("%1Top of loop...", PREFIX));
            dumpRunningActions(m_runningActions);
            dumpSchedulesToLog("inventory schedule queue", m_inventoryQueue);
            dumpSchedulesToLog("distribution schedule queue", m_distributionQueue);
            // Comes before the choice, so that no item is picked by a time that was planned under
            // the old clock setting.
            replanAfterAClockStep();
            // Both queues are empty at the start, after a failed re-planning in actionFinished, or
            // when nothing was planned last time. In the last case this fetch is repeated once per
            // poll interval.
            if (!haveScheduledItems())
            {
                doUpdateInventorySchedule();
                doUpdateDistributionSchedule();
            }
            const ScheduleInformationRef item = getNextScheduledItem();
            if (!item)
            {
                BASE_LOG_DEBUG(logger(), base::Format("%1No scheduled items found.", PREFIX));
            }
            else
            {
                const base::DateTime current = now();
                const base::DateTime next = item->nextTime;
                // An item due at exactly this moment takes the other branch, where the wait is 0
                // seconds long.
                if (current > next)
                {
                    BASE_LOG_DEBUG(logger(),
                                   base::Format("%1Scheduled time (%2) is in the past (now is %5)."
                                                "  Running action immediately: %3 (last ran %4)",
                                                PREFIX, timeText(next), item->id,
                                                timeText(item->lastTime), timeText(current)));
                    // After a start the next item is looked for at once, so several overdue items
                    // go to the pool one after another without a pause between them.
                    waitForPoll = !runScheduledItem(item);
                }
                else
                {
                    BASE_LOG_DEBUG(logger(),
                                   base::Format("%1Next scheduled event is in %2", PREFIX,
                                                base::Time::timeBetween(current, next).toString()));
                    waitForPoll = false;
                    // The wait gives up m_guard, so the queues may have changed when it ends.
                    // After a signal the item in hand is therefore dropped and the choice made
                    // anew. After a time-out the clock is read again, because dueWait may have cut
                    // the wait short; if the item is not due yet, the loop simply goes round.
                    if (m_loopCondition.timedWait(lock, dueWait(current, next)))
                    {
                        BASE_LOG_DEBUG3(logger(), base::Format("%1Condition was signalled before "
                                                               "timer expired.",
                                                               PREFIX));
                    }
                    else if (m_loopRunning && !(now() < next))
                    {
                        BASE_LOG_DEBUG(logger(), base::Format("%1Action timer expired, running "
                                                              "action %2",
                                                              PREFIX, item->id));
                        waitForPoll = !runScheduledItem(item);
                    }
                }
            }
        }
        catch (const base::Exception& e)
        {
            logPassFailure(base::Format("%1", e).toString());
        }
        catch (const std::exception& e)
        {
            logPassFailure(e.what());
        }
        // m_loopRunning is tested again because a shutdown may have come during the wait above.
        // Its notification is already spent, so a new wait would last the whole interval.
        if (waitForPoll && m_loopRunning)
        {
            const int seconds = pollIntervalSeconds();
            BASE_LOG_DEBUG(logger(), base::Format("%1Waiting %2 seconds...", PREFIX, seconds));
            (void)m_loopCondition.timedWait(lock, base::Timeout::relative(seconds));
        }
    }
    // The lock is given up before the pool is shut down: a runner that is just ending needs
    // m_guard in actionFinished and could not end within the allowed time otherwise.
    BASE_LOG_DEBUG(logger(), base::Format("%1Schedule loop finished", PREFIX));
    // Runners still running end on their own; actionFinished then finds
    // the loop stopped and only re-schedules.
    lock.release();
    (void)m_workerPool.shutdown(base::ThreadPool::E_DISCARD_WORK_IN_QUEUE,
                                base::Timeout::relative(0), base::Timeout::relative(5));
}

// Compares how far the wall clock and the monotonic clock have moved since the last pass; apart
// from steps, the two should move alike. A difference beyond the tolerance means that the time was
// set, and that the planned times no longer fit.
void Scheduler::replanAfterAClockStep()
{
    const base::DateTime wall = now();
    const base::Clock::MonotonicTime monotonic = base::getClock().monotonic();
    const base::Time::TimeDuration wallMoved = base::Time::timeBetween(m_wallSeen, wall);
    // Both base values move on in every pass, so a step is measured and logged once, and small
    // drifts do not add up over many passes.
    m_wallSeen = wall;
    const auto passed =
        std::chrono::duration_cast<std::chrono::microseconds>(monotonic - m_monotonicSeen);
    m_monotonicSeen = monotonic;
    if (!wallMoved.isSpecial())
    {
        // Example: the wall clock moved 3605 seconds while 5 seconds passed, so the drift is 3600
        // seconds forward. Had it moved 3595 seconds backwards, the drift would be -3600 seconds.
        const base::Int64 drift = wallMoved.totalMicroseconds() - passed.count();
        const base::Int64 tolerance = base::Int64(CLOCK_STEP_TOLERANCE_SECONDS) * 1000000;
        if (drift < -tolerance || drift > tolerance)
        {
            BASE_LOG_INFO(
                logger(),
                base::Format(
                    "%1The wall clock was set %2 by %3 (now %4): every "
                    "queued item is planned anew",
                    PREFIX, drift < 0 ? "back" : "forward",
                    base::Time::TimeDuration::microseconds(drift < 0 ? -drift : drift).toString(),
                    timeText(wall)));
            m_replanPending = true;
        }
    }
    if (!m_replanPending) return;
    // Both queues from now, as at the start; a failure leaves the flag set,
    // so the next pass tries again.
    doUpdateInventorySchedule();
    doUpdateDistributionSchedule();
    m_replanPending = false;
}

// Only wakes the loop, which measures the step itself at the top of its next pass. A call without
// a real step costs one pass and plans nothing anew.
void Scheduler::wallClockSet()
{
    base::NonRecursiveMutexLock lock(m_guard);
    BASE_LOG_DEBUG(logger(), base::Format("%1The wall clock was set", PREFIX));
    signalLoop();
}

void Scheduler::doShutdown()
{
    BASE_LOG_DEBUG(logger(), base::Format("%1Shutdown called...", PREFIX));
    base::NonRecursiveMutexLock lock(m_guard);
    m_loopRunning = false;
    // Notifies directly and not through signalLoop(), which does nothing once m_loopRunning is
    // false.
    m_loopCondition.notifyAll();
}

// Call it with m_guard held: it reads m_loopRunning, and a change made under the same lock cannot
// slip in between the loop's check and its wait.
void Scheduler::signalLoop()
{
    if (m_loopRunning)
    {
        BASE_LOG_DEBUG3(logger(), base::Format("%1Sending notification to schedule loop", PREFIX));
        m_loopCondition.notifyAll();
    }
    else
    {
        BASE_LOG_DEBUG3(logger(),
                        base::Format("%1Schedule loop is not running.  Cannot signal it.", PREFIX));
    }
}

// The item must not be null; getNextScheduledItem tests for that first.
bool Scheduler::isParked(const ScheduleInformationRef& item) const
{
    return m_parked.count(item->id) != 0;
}

bool Scheduler::haveScheduledItems() const
{
    return !m_inventoryQueue.empty() || !m_distributionQueue.empty();
}

// Two empty queues are the sign for run() to fetch both schedules on its next pass.
void Scheduler::clearQueues()
{
    m_distributionQueue.clear();
    m_inventoryQueue.clear();
}

// Judges by the ids in the running map and not by the queue, so a program that policy has dropped
// since it started still counts until it reports back.
bool Scheduler::distributionInProgress() const
{
    BASE_LOG_DEBUG3(logger(),
                    base::Format("%1Checking for running software distribution items.", PREFIX));
    for (const auto& [id, item] : m_runningActions)
    {
        if (isDistribution(id))
        {
            BASE_LOG_DEBUG3(logger(),
                            base::Format("%1Found running distribution item: %2", PREFIX, id));
            return true;
        }
        BASE_LOG_DEBUG3(logger(),
                        base::Format("%1Running action is not for distribution: %2", PREFIX, id));
    }
    BASE_LOG_DEBUG3(logger(),
                    base::Format("%1No software is currently being distributed.", PREFIX));
    return false;
}

// Looked up by id and not by object, since a rebuilt queue may hold another object for an action
// that is still running.
bool Scheduler::actionIsRunning(const ScheduleInformationRef& item) const
{
    if (!item)
    {
        BASE_LOG_DEBUG2(logger(),
                        base::Format("%1Passed a NULL item in actionIsRunning()", PREFIX));
        return false;
    }
    if (m_runningActions.count(item->id) != 0)
    {
        BASE_LOG_DEBUG2(logger(), base::Format("%1Action %2 should fire (at %3) but is in the "
                                               "list of running actions",
                                               PREFIX, item->id, timeText(item->nextTime)));
        return true;
    }
    BASE_LOG_DEBUG2(logger(), base::Format("%1Action %2 is not running", PREFIX, item->id));
    return false;
}

// Picks the item without removing it: an inventory action stays queued while it runs and is passed
// over here until actionFinished has planned it anew. Null means that nothing can start now,
// although the queues may hold running or parked items.
ScheduleInformationRef Scheduler::getNextScheduledItem()
{
    BASE_LOG_DEBUG2(logger(), base::Format("%1Getting next scheduled item.", PREFIX));
    if (!haveScheduledItems())
    {
        BASE_LOG_DEBUG2(logger(), base::Format("%1Schedule queue is empty.", PREFIX));
        return ScheduleInformationRef();
    }
    ScheduleInformationRef candidate;
    BASE_LOG_DEBUG2(logger(), base::Format("%1Checking distribution schedules...", PREFIX));
    if (!m_distributionQueue.empty())
    {
        // One program at a time: while one runs, no distribution item is a candidate, however long
        // overdue it is. Inventory items are still considered.
        if (distributionInProgress())
        {
            BASE_LOG_DEBUG2(logger(),
                            base::Format("%1Software distribution is currently in progress.  "
                                         "Skipping all future software distribution schedules.",
                                         PREFIX));
        }
        else
        {
            for (const ScheduleInformationRef& item : m_distributionQueue)
            {
                // The queue is sorted, so the first entry that is not parked is the earliest one
                // that may run.
                if (item && isParked(item)) continue;
                candidate = item;
                break;
            }
        }
    }
    BASE_LOG_DEBUG2(logger(), base::Format("%1Checking inventory schedules...", PREFIX));
    for (const ScheduleInformationRef& item : m_inventoryQueue)
    {
        // The rest of the queue can only be later, or null, so the search ends here. Example: the
        // candidate is due at 10:00 and the inventory queue holds 9:00, 9:30 and 11:00. With 9:00
        // running, 9:30 wins; with 9:30 parked as well, 11:00 ends the loop and the 10:00 item
        // stays.
        if (!item || !(candidate ? scheduleIsEarlier(item, candidate) : true)) break;
        if (actionIsRunning(item) || isParked(item)) continue;
        candidate = item;
        break;
    }
    if (candidate)
    {
        BASE_LOG_DEBUG2(logger(), base::Format("%1Next scheduled item is \"%2\" at %3", PREFIX,
                                               candidate->id, timeText(candidate->nextTime)));
        return candidate;
    }
    BASE_LOG_DEBUG2(logger(),
                    base::Format("%1Found no non-running actions in the schedule queue.", PREFIX));
    return ScheduleInformationRef();
}

// Called with m_guard held. True tells the loop to go on at once, false to wait for the poll
// interval first.
bool Scheduler::runScheduledItem(const ScheduleInformationRef& item)
{
    BASE_LOG_DEBUG2(logger(),
                    base::Format("%1Running action for inventory id \"%2\"", PREFIX, item->id));
    if (item->id.empty())
    {
        BASE_LOG_DEBUG2(logger(), base::Format("%1Nothing to do.", PREFIX));
        return false;
    }
    ScheduleRunnerRef runner;
    {
        // The block lets go of the look-up handle as soon as the choice is made; the runner has an
        // action handle of its own.
        const wbem::CIMOMHandleIFCRef handle = getCIMOMHandle();
        runner = getRunnerForPolicyID(handle, item, this);
    }
    if (!runner)
    {
        // Parked until policy changes: the choice passes over it, so an
        // item that can never run does not hold up the items behind it.
        m_parked.insert(item->id);
        BASE_LOG_ERROR(logger(), base::Format("%1No schedule runner created for id \"%2\".  It is "
                                              "set aside until policy changes.",
                                              PREFIX, item->id));
        BASE_LOG_DEBUG(logger(),
                       base::Format("%1Flushing and repopulating the schedule queues.", PREFIX));
        doUpdateDistributionSchedule();
        doUpdateInventorySchedule();
        BASE_LOG_DEBUG(logger(),
                       base::Format("%1Finished repopulating the schedule queues.", PREFIX));
        // True although nothing was started: the parked item is now passed over, so the next pass
        // can turn to the item behind it without a poll wait.
        return true;
    }
    BASE_LOG_DEBUG(logger(), base::Format("%1Adding scheduled item to thread pool: %2", PREFIX,
                                          runner->getDescription()));
    // Entered while m_guard is held, so the next pass already sees the action as running, and even
    // a very quick runner finds its entry to erase in actionFinished.
    m_runningActions[item->id] = item;
    if (!m_workerPool.addWork(base::RunnableRef(runner.getPtr())))
    {
        // The pool is shutting down: the runner will never report back.
        m_runningActions.erase(item->id);
        return false;
    }
    dumpRunningActions(m_runningActions);
    return true;
}

// Runs on the runner's thread. The status goes no further than the log line: a failed action is
// planned by the same steps as a successful one.
void Scheduler::actionFinished(const ScheduleInformationRef& item, ActionStatus status)
{
    BASE_LOG_DEBUG2(logger(), base::Format("%1Action completed (%2) on %3: \"%4\"", PREFIX,
                                           status == E_SUCCESS ? "success" : "failed",
                                           timeText(now()), item ? item->id : base::String()));
    base::NonRecursiveMutexLock lock(m_guard);
    base::getClock().sleep(base::Time::TimeDuration::milliseconds(1000));
    // Without an item there is no entry to erase and nothing to plan, but the loop still gets its
    // wake-up.
    if (!item)
    {
        signalLoop();
        return;
    }
    // Erased before the planning, which may throw. An entry left behind would make the loop take
    // the action for running from then on.
    m_runningActions.erase(item->id);
    try
    {
        // A distribution item gets its whole queue rebuilt, because updateSingleItem looks only in
        // the inventory queue. An inventory item has just its own entry planned anew.
        if (isDistribution(item->id))
        {
            BASE_LOG_DEBUG2(logger(),
                            base::Format("%1Recalculating distribution schedule", PREFIX));
            doUpdateDistributionSchedule();
        }
        else
        {
            BASE_LOG_DEBUG2(logger(),
                            base::Format("%1Recalculating schedule for non-distribution action "
                                         "\"%2\"",
                                         PREFIX, item->id));
            updateSingleItem(item);
        }
    }
    catch (const base::Exception& e)
    {
        BASE_LOG_DEBUG(logger(), base::Format("%1Re-scheduling failed, the queues are rebuilt: %2",
                                              PREFIX, e));
        // Leaves the repair to the loop: it finds both queues empty and fetches them on its next
        // pass, with the poll interval between attempts if that fails too.
        clearQueues();
    }
    signalLoop();
}

// The lock's block has to end before actionFinished, which takes the same non-recursive mutex. The
// id is parked while it is still in the running map, so the loop has no moment in which it could
// start the program again. An inventory action is not parked and is planned as after any other
// failure.
void Scheduler::actionAbandoned(const ScheduleInformationRef& item)
{
    if (item && isDistribution(item->id))
    {
        base::NonRecursiveMutexLock lock(m_guard);
        m_parked.insert(item->id);
        BASE_LOG_ERROR(logger(), base::Format("%1The call of program \"%2\" was abandoned; it is "
                                              "set aside until policy changes.",
                                              PREFIX, item->id));
    }
    actionFinished(item, E_FAILURE);
}

void Scheduler::updateSchedule()
{
    base::NonRecursiveMutexLock lock(m_guard);
    BASE_LOG_DEBUG2(logger(), base::Format("%1updateSchedule() called.", PREFIX));
    m_parked.clear();  // policy changed: a parked item may have a runner now
    try
    {
        doUpdateInventorySchedule();
        doUpdateDistributionSchedule();
        signalLoop();
    }
    catch (const base::Exception& e)
    {
        // The rebuilds replace a queue only after its schedules have been fetched, so a failed
        // fetch leaves the loop with the old plan.
        BASE_LOG_DEBUG(logger(), base::Format("%1updateSchedule() caught exception (ignoring): %2",
                                              PREFIX, e));
    }
}

// Unlike updateSchedule(), this lets an exception go to the caller; the notifier thread logs it.
// It also frees the parked inventory items, although only the distribution queue is rebuilt.
void Scheduler::updateDistributionSchedules()
{
    base::NonRecursiveMutexLock lock(m_guard);
    BASE_LOG_DEBUG2(logger(), base::Format("%1updateDistributionSchedule() called.", PREFIX));
    m_parked.clear();
    doUpdateDistributionSchedule();
    signalLoop();
}

void Scheduler::doUpdateInventorySchedule()
{
    BASE_LOG_DEBUG2(logger(), base::Format("%1Updating inventory schedules.", PREFIX));
    const wbem::CIMOMHandleIFCRef handle = getCIMOMHandle();
    const base::Array<ScheduleInformationRef> found =
        getInventorySchedules(handle, base::StringArray(), now());
    // One time for all forced items. By the loop's next look at the clock it is no longer in the
    // future, so these items are due at once, in the order of their ids.
    const base::DateTime forced = now();
    BASE_LOG_DEBUG(logger(), base::Format("%1Found %2 schedules.  Filtering out unsupported and "
                                          "software distribution schedules",
                                          PREFIX, found.size()));
    // Filled on the side and swapped in at the end, so an exception on the way leaves the queue as
    // it was.
    base::Array<ScheduleInformationRef> queue;
    for (std::size_t i = 0; i < found.size(); ++i)
    {
        const ScheduleInformationRef& item = found[i];
        if (!item)
        {
            BASE_LOG_DEBUG3(logger(), base::Format("%1Scheduler returned NULL schedule item at "
                                                   "index %2",
                                                   PREFIX, i));
            continue;
        }
        if (isDistribution(item->id))
        {
            BASE_LOG_DEBUG3(logger(), base::Format("%1Skipping software distribution schedule.  "
                                                   "Will recalculate: %2",
                                                   PREFIX, item->id));
            continue;
        }
        // Distribution items have been sorted out above, so an id without a method here would get
        // no runner from the action table. It is kept out of the queue instead of being parked
        // later.
        if (getMethodForAction(item->id).empty())
        {
            BASE_LOG_DEBUG2(logger(), base::Format("%1Skipping unknown or unsupported schedule "
                                                   "item \"%2\"",
                                                   PREFIX, item->id));
            continue;
        }
        // Tested before the forcing below: an item that has no next time is dropped even if it
        // never ran, and is not forced to run once.
        if (base::Time::isSpecial(item->nextTime))
        {
            BASE_LOG_DEBUG2(logger(), base::Format("%1Scheduled item \"%2\" will never fire.  "
                                                   "Skipping.",
                                                   PREFIX, item->id));
            continue;
        }
        if (item->missedEvent || base::Time::isInvalid(item->lastTime))
        {
            BASE_LOG_DEBUG2(logger(), base::Format("%1Scheduled item %2 missed a repeated schedule "
                                                   "or has never executed.  Changing next "
                                                   "scheduled time to force execution.",
                                                   PREFIX, item->id));
            item->nextTime = forced;
        }
        BASE_LOG_DEBUG(logger(), base::Format("%1Adding to inventory schedule queue: id=%2 (%3) "
                                              "with time %4",
                                              PREFIX, item->id, getNameForAction(item->id),
                                              timeText(item->nextTime)));
        queue.push_back(item);
    }
    sortQueue(queue);
    m_inventoryQueue.swap(queue);
}

void Scheduler::doUpdateDistributionSchedule()
{
    BASE_LOG_DEBUG2(logger(), base::Format("%1Updating software distribution schedules", PREFIX));
    const wbem::CIMOMHandleIFCRef handle = getCIMOMHandle();
    base::Array<SoftwareDistributionInformation> unschedulable;
    const base::Array<SoftwareDistributionInformation> planned =
        getSoftwareDistributionSchedules(handle, unschedulable, now());
    // Cleared only after the fetch has come back, so an exception from it leaves the old queue in
    // place.
    m_distributionQueue.clear();
    for (const SoftwareDistributionInformation& program : planned)
    {
        if (shouldRunAgain(program) && program.schedule)
        {
            BASE_LOG_DEBUG2(logger(), base::Format("%1Software distribution for %2 should be ready "
                                                   "to schedule.",
                                                   PREFIX, program.policyID));
            m_distributionQueue.push_back(program.schedule);
        }
        else
        {
            BASE_LOG_DEBUG2(logger(), base::Format("%1Software distribution for %2 is already "
                                                   "complete.  Not scheduling.",
                                                   PREFIX, program.policyID));
        }
    }
    sortQueue(m_distributionQueue);
    // Comes after the queue is filled and sorted, so trouble with a status report does not cost
    // the new plan.
    sendStatusForUnscheduledPrograms(unschedulable, handle);
    dumpSchedulesToLog("distribution schedule queue", m_distributionQueue);
}

// Expects m_guard to be held from the search to the last use of the iterator: a rebuild in between
// would replace the queue it points into.
void Scheduler::updateSingleItem(const ScheduleInformationRef& item)
{
    BASE_LOG_DEBUG2(logger(), base::Format("%1updateSingleItem() called for %2", PREFIX, item->id));
    const auto it =
        std::find_if(m_inventoryQueue.begin(), m_inventoryQueue.end(),
                     [&](const ScheduleInformationRef& e) { return e && e->id == item->id; });
    // The entry is gone when policy dropped the item during its run or the queues were cleared; no
    // connection is fetched in that case.
    if (it == m_inventoryQueue.end()) return;
    // The queue's entry, not the finished one: when policy changed while
    // the action ran, the queue holds the new schedule, and the run's old
    // one must not come back.
    const wbem::CIMOMHandleIFCRef handle = getCIMOMHandle();
    const ScheduleInformationRef updated = getNextActionTime(handle, *it);
    // A special time, such as the +infinity that getNextActionTime sets when there is no further
    // event, takes the item out of the queue. Left in, it would keep haveScheduledItems() true
    // without ever coming due.
    if (!updated || base::Time::isSpecial(updated->nextTime))
    {
        m_inventoryQueue.erase(it);
        BASE_LOG_DEBUG2(logger(), base::Format("%1Removed from scheduled queue (no more scheduled "
                                               "events): \"%2\"",
                                               PREFIX, item->id));
        return;
    }
    *it = updated;
    // The item usually has a later time now, and getNextScheduledItem counts on the order.
    sortQueue(m_inventoryQueue);
    BASE_LOG_DEBUG2(logger(), base::Format("%1Updated time of \"%2\" to %3", PREFIX, item->id,
                                           timeText(updated->nextTime)));
}

void Scheduler::TEST_wakeLoop()
{
    base::NonRecursiveMutexLock lock(m_guard);
    signalLoop();
}

// The lock covers the copying of the list. The references in it still lead to the scheduler's own
// items, whose times may change later.
base::Array<ScheduleInformationRef> Scheduler::TEST_inventoryQueue()
{
    base::NonRecursiveMutexLock lock(m_guard);
    return m_inventoryQueue;
}

base::Array<ScheduleInformationRef> Scheduler::TEST_distributionQueue()
{
    base::NonRecursiveMutexLock lock(m_guard);
    return m_distributionQueue;
}

base::StringArray Scheduler::TEST_parkedItems()
{
    base::NonRecursiveMutexLock lock(m_guard);
    return base::StringArray(m_parked.begin(), m_parked.end());
}

base::StringArray Scheduler::TEST_runningActions()
{
    base::NonRecursiveMutexLock lock(m_guard);
    base::StringArray ids;
    for (const auto& entry : m_runningActions) ids.push_back(entry.first);
    return ids;
}

bool Scheduler::TEST_loopRunning()
{
    base::NonRecursiveMutexLock lock(m_guard);
    return m_loopRunning;
}

// Tries to connect to the local socket and says why that fails. An empty string means that a
// connection is possible or that the probe could not tell, so callers then fall back on the error
// they already have.
base::String cimomdUnreachable()
{
    const std::string path = wbem::localCIMOMSocketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its closing zero byte as well. Where sun_path has 108 bytes, as on
    // Linux, a path of 107 characters fits and one of 108 does not.
    if (path.size() >= sizeof(address.sun_path))
        return base::Format("cimomd's socket %1 cannot be reached: its path is too long", path)
            .toString();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Non-blocking, so that the probe itself cannot hang on a busy server; the scheduler calls it
    // with m_guard held.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Without a descriptor there is nothing to say about cimomd, so no reason is given.
    if (fd < 0) return base::String();
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // Saved before close(), which may overwrite errno.
    const int err = rc == 0 ? 0 : errno;
    ::close(fd);
    // These errors do not show that the server is absent: EAGAIN on a Unix socket means that the
    // listener's queue is full, EINPROGRESS that the connection is still being made, and EINTR
    // that a signal cut the call short.
    if (rc == 0 || err == EAGAIN || err == EINPROGRESS || err == EINTR) return base::String();
    base::String reason =
        base::Format("cimomd's socket %1 cannot be reached (%2)", path, std::strerror(err))
            .toString();
    // Either there is no socket file, or the file is there and nobody listens on it.
    if (err == ENOENT || err == ECONNREFUSED) return reason + ": is cimomd running?";
    if (err == EACCES || err == EPERM)
    {
        bool known = false;
        const base::String user = base::UserUtils::getUserName(::geteuid(), known);
        // When the account has no name that can be looked up, the numeric user id is shown
        // instead.
        return reason + base::Format(
                            ": the user %1 may not use it (cimomd.client_users and "
                            "cimomd.socket_group in cimomd.conf admit it)",
                            known ? user : base::String(::geteuid()))
                            .toString();
    }
    return reason;
}

}  // namespace OrvaneKovo
