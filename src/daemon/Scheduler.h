// Scheduler.h - the daemon's scheduler: two time-ordered queues of schedule
// items (client actions and software distribution programs), the loop that
// runs each item at its time on a worker pool, and the re-scheduling entries
// that policy changes call.
//
//   SchedulerRef s(new OrvaneKovo::Scheduler(1));   // one worker thread
//   pool.addWork(s);                                // run() is the loop
//   s->updateSchedule();                            // policy changed (notifier thread)
//   pool.shutdown(...);                             // doShutdown() ends the loop
//
// Queues: the inventory queue holds the items of every scheduled message
// whose id ("{...}") maps to a method of the action table; the distribution
// queue one item per planned program (ids not starting with "{"). Both stay
// sorted by scheduleIsEarlier: next-run time, then id byte by byte, null
// last. The loop picks the earliest item that is not running and not parked
// (no distribution while one runs), waits on a condition until it is due (or one
// poll interval, "wexcm.poll_interval" of the client configuration, default
// 300 s, when nothing is due), and hands a runner for it (ScheduleRunner.h)
// to the worker pool. The wait for a due time lasts at most
// CLOCK_CHECK_SECONDS of real time; then the loop reads the wall clock again
// and waits anew, so a step of the machine's time (back or forward) moves
// the run with it. A last run recorded later than now counts as now
// (getLastSchedulerTime), so a clock set back does not push the next run
// out by the length of the step. Each pass compares how far the wall clock
// moved since the last pass with how far the monotonic clock did: when the
// wall clock went back, or further forward than the time that passed, by
// more than CLOCK_STEP_TOLERANCE_SECONDS, every queued item is planned anew
// from now, as at the start (a next time computed from a run that now lies
// in the future would otherwise wait for the length of the step). Until a
// re-planning succeeds, every pass tries it again. wallClockSet (the
// daemon's WallClockWatch) wakes the loop at once, so a step is seen
// without waiting for the next read of the clock. actionFinished, called by the runner, recomputes
// the item's next time and wakes the loop.
//
// Locking: one mutex guards both queues, the running-actions map, the
// loop-running flag and the items' times. run() holds it except while it
// waits; actionFinished, doShutdown, updateSchedule and
// updateDistributionSchedules take it themselves (never call them with it
// held). Queue rebuilds make their CIM calls under it. Runners run on the
// worker pool without it.
//
// Time: "now" is base::getClock(); waits are condition waits (real time), so
// a test that steps a test clock wakes the loop with TEST_wakeLoop.
//
// Connections: each operation takes its own handle from the handle source:
// by default a connection of a ClientCIMOMHandleConnectionPool to
// "localhost:owipc". The loop's own calls (rebuilds, the runner lookup) are
// bounded by LOOP_CALL_TIMEOUT_SECONDS, so a stuck object manager cannot keep
// a stop waiting for the mutex without end. An action call of a runner holds
// the worker at most its deadline: "wexcm.action_deadline" of the client
// configuration in seconds (default DEFAULT_ACTION_DEADLINE_SECONDS, 600; a
// value below 1 or not a number counts as the default), read for each call.
// A call still running then is abandoned: logged at error level, the action
// is released at once as a failed run (actionAbandoned: an inventory action
// is re-scheduled at its next time; a program, which may still be running in
// the object manager, is parked as an item without runner is, so that it
// neither starts again nor keeps the other programs from running), and the
// worker goes on with the other actions. The call's connection waits for the object manager at
// most the deadline and ACTION_CONNECTION_GRACE_SECONDS more (the action handle's time-out), then
// closes. The object manager sees the connection close while the call runs: it frees the
// request's worker there and cancels the call (the provider's cancellation points throw, a child
// process it runs is ended; its result is dropped), except a program's distribution, which
// runs to its end (the next call of the program waits for it). A call that does not take the cancel
// (held in the kernel) runs on until its provider returns, and while two of its method are left so,
// a new call of that method is refused at once (see CIMXMLServer.h, Abandoned calls). A late result
// that still reaches this side is logged at warning level and ignored. actionFinished re-schedules
// from the queue's entry of the id, so a run that ends after a policy change keeps the new
// schedule.
//
// Deliberate differences from a plain reading of the schedule rules:
// - a due item for which no runner can be made (a program whose scheduled
//   message names no "direct:execmgr" endpoint) is parked: logged once at
//   error level, the queues are rebuilt, and the choice passes over it until
//   policy changes (updateSchedule or updateDistributionSchedules). Picking
//   it again on every pass would keep every item behind it from running; a
//   program whose call was abandoned is parked the same way;
// - a poll interval below 1 second counts as the default 300.
//
// Lifetime: each runner holds a counted reference to its scheduler, so a
// runner still inside its CIM call after the loop's shutdown grace reports
// to a scheduler that still exists; the last reference may then be released
// on that worker thread, after the worker pool was shut down.
//
// Programs the planner cannot schedule and that may never run (their
// schedule repeats now, or they never ran) are reported to the management
// point as SoftDistErrorProgramMayNeverRunEvent on every distribution
// rebuild; a failure to reach the management point or to send costs only
// that program's event (logged at error level).
//
// Errors: the loop catches and logs base and standard exceptions of a pass
// (one line: when cimomd's socket cannot be reached, cimomdUnreachable's
// reason in place of the call's error) and waits one poll interval; updateSchedule logs and
// swallows base exceptions; updateDistributionSchedules passes them on. Logging: "kovo.scheduler",
// prefix "Scheduler: ".
#pragma once

#include <functional>
#include <set>

#include "base/Array.h"
#include "base/Clock.h"
#include "base/Condition.h"
#include "base/Map.h"
#include "base/NonRecursiveMutex.h"
#include "base/Runnable.h"
#include "base/String.h"
#include "base/ThreadPool.h"
#include "base/Timeout.h"
#include "base/Types.h"
#include "client-common/KovoSchedule.h"
#include "client-common/SoftwareDistributionInformation.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo
{

inline constexpr int DEFAULT_POLL_INTERVAL_SECONDS = 300;
// The longest wait between two reads of the wall clock while an item is due
// later: a step of the machine's time is seen within it.
inline constexpr int CLOCK_CHECK_SECONDS = 60;
// A difference between the wall clock's and the monotonic clock's progress
// up to this much is no step (the two are read one after the other).
inline constexpr int CLOCK_STEP_TOLERANCE_SECONDS = 5;
inline constexpr double LOOP_CALL_TIMEOUT_SECONDS = 20.0;
// Long enough for an inventory of a large machine, short enough that one
// stuck call does not keep every other action from running for long.
inline constexpr int DEFAULT_ACTION_DEADLINE_SECONDS = 600;
// How much longer than its deadline an action call's connection waits for
// the object manager before it closes: the worker gives the call up first.
inline constexpr int ACTION_CONNECTION_GRACE_SECONDS = 2;

class Scheduler : public base::Runnable
{
public:
    enum ActionStatus
    {
        E_SUCCESS = 0,
        E_FAILURE = 1
    };
    // HandleSource: a new handle to the object manager whose calls wait at
    // most `timeout`.
    using HandleSource = std::function<wbem::CIMOMHandleIFCRef(const base::Timeout& timeout)>;

    // Scheduler: workerCount runner threads; connections from a pool of
    // workerCount + 2 to "localhost:owipc".
    explicit Scheduler(base::UInt32 workerCount);
    // The same with another source of handles (an in-process object manager).
    Scheduler(base::UInt32 workerCount, HandleSource handles);
    ~Scheduler() override;
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // run: the schedule loop; returns after doShutdown.
    void run() override;
    // doShutdown: stops the loop (an item it waits for is not run).
    void doShutdown() override;

    // actionFinished: a runner's report; re-schedules the item and wakes the loop.
    void actionFinished(const ScheduleInformationRef& item, ActionStatus status);
    // actionAbandoned: a runner gave the item's call up at its deadline: a
    // program is parked (until policy changes), then as actionFinished with
    // E_FAILURE.
    void actionAbandoned(const ScheduleInformationRef& item);

    // wallClockSet: the wall clock was set: wakes the loop, which plans
    // every item anew when the clock moved (see the contract above).
    void wallClockSet();

    // updateSchedule: rebuilds both queues and wakes the loop; a base
    // exception is logged and swallowed (the later steps are skipped).
    void updateSchedule();
    // updateDistributionSchedules: rebuilds the distribution queue and wakes
    // the loop; exceptions pass to the caller.
    void updateDistributionSchedules();

    // getCIMOMHandle: a handle for the loop's own calls (bounded).
    wbem::CIMOMHandleIFCRef getCIMOMHandle();
    // getActionHandle: a handle for a runner's action call: each wait for
    // the object manager bounded by the action deadline and the grace.
    wbem::CIMOMHandleIFCRef getActionHandle();
    // actionDeadlineSeconds: how long one action call may hold the worker
    // (see the contract above); reads the client configuration.
    int actionDeadlineSeconds() const;

    // Test hooks: wake the loop as a notification would; the queues and the
    // running actions' ids as they are now; whether the loop is running.
    void TEST_wakeLoop();
    base::Array<ScheduleInformationRef> TEST_inventoryQueue();
    base::Array<ScheduleInformationRef> TEST_distributionQueue();
    base::StringArray TEST_runningActions();
    base::StringArray TEST_parkedItems();
    bool TEST_loopRunning();

private:
    // All of these run with m_guard held.
    void signalLoop();
    ScheduleInformationRef getNextScheduledItem();
    bool runScheduledItem(const ScheduleInformationRef& item);
    bool distributionInProgress() const;
    bool actionIsRunning(const ScheduleInformationRef& item) const;
    bool isParked(const ScheduleInformationRef& item) const;
    bool haveScheduledItems() const;
    void clearQueues();
    void doUpdateInventorySchedule();
    void doUpdateDistributionSchedule();
    void updateSingleItem(const ScheduleInformationRef& item);
    int pollIntervalSeconds() const;
    void replanAfterAClockStep();

    HandleSource m_handles;
    base::Array<ScheduleInformationRef> m_inventoryQueue;              // guarded by m_guard
    base::Array<ScheduleInformationRef> m_distributionQueue;           // guarded by m_guard
    base::Map<base::String, ScheduleInformationRef> m_runningActions;  // guarded by m_guard
    std::set<base::String> m_parked;  // ids without a runner; guarded by m_guard
    base::NonRecursiveMutex m_guard;
    base::Condition m_loopCondition;
    bool m_loopRunning = false;  // guarded by m_guard
    // The clocks as the loop's last pass read them, and whether a step
    // still waits for its re-planning; the loop's own.
    base::DateTime m_wallSeen;
    base::Clock::MonotonicTime m_monotonicSeen{};
    bool m_replanPending = false;
    base::ThreadPool m_workerPool;
};
using SchedulerRef = base::IntrusiveReference<Scheduler>;

// scheduleIsEarlier: the order of both queues (see the contract above).
bool scheduleIsEarlier(const ScheduleInformationRef& a, const ScheduleInformationRef& b);
// isDistribution: the id does not start with "{" (the empty id included).
bool isDistribution(const base::String& id);
// hasRepeatingScheduleAt: the program's schedule has a repeating generator
// whose valid period contains t.
bool hasRepeatingScheduleAt(const SoftwareDistributionInformation& program,
                            const base::DateTime& t);
// hasLastRunTime: the program's schedule has a valid last-run time.
bool hasLastRunTime(const SoftwareDistributionInformation& program);
// programMayNeverRunMOF: the status event (SoftDistErrorProgramMayNeverRunEvent)
// of a program that can never run, its three ids escaped for a MOF string.
base::String programMayNeverRunMOF(const SoftwareDistributionInformation& program);
// cimomdUnreachable: why this process cannot connect to cimomd's socket
// (wbem::localCIMOMSocketPath), with its likely cause: "is cimomd
// running?" for a socket that is missing or refuses, the user and the
// settings that admit it for one it may not use; "" when the socket takes
// the connection (or would: a full backlog counts as reachable). Never
// waits: the connection is tried without blocking and closed at once.
base::String cimomdUnreachable();

}  // namespace OrvaneKovo
