// ScheduleRunner.h - the runners that carry out one due item of the
// scheduler: each invokes one method of the central provider class
// Orvane_KovoSMSInterface (namespace "kovo") through the object manager with
// the in-parameters PolicyID (the item's id) and TriggerMessage (from the
// item's CCM_Scheduler_ScheduledMessage policy instance), and reports the
// outcome to Scheduler::actionFinished.
//
//   ScheduleRunnerRef r = getRunnerForPolicyID(handle, item, scheduler);
//   if (r) pool.addWork(r);          // run() on the worker thread
//
// Choice: the action table's method for the id wins; an id without one runs
// "doSoftwareDistribution" when its scheduled message's TargetEndpoint is
// exactly "direct:execmgr"; anything else gets no runner (null).
// Outcome: success only for the 32-bit integer 0; every other result, a null
// or differently typed value, a CIM error and any exception is a failure.
// The scheduler hears once of every run, on every path: actionFinished at the
// call's end, or actionAbandoned at its deadline when the call is given up
// (see Scheduler.h).
// Ownership: a runner holds its handle, its item and a counted reference to
// its scheduler, so the scheduler outlives every runner it made, also one
// that is still running when the scheduler's worker pool was shut down.
// Logging: "kovo.scheduler", prefix "ScheduleRunner: ". At info each run
// says its start ("Starting action <name> (action id \"<id>\", method <m>)")
// and its end, one line each: "Action ... succeeded in <s> s", or "Action
// ... failed after <s> s: <cause>", the cause on one line (the method's
// result and its ErrorMessage out-parameter, the call's error, or why
// cimomd cannot be reached).
#pragma once

#include "base/DateTime.h"
#include "base/IntrusiveReference.h"
#include "base/Runnable.h"
#include "base/String.h"
#include "client-common/KovoSchedule.h"
#include "daemon/Scheduler.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo
{

class ScheduleRunner : public base::Runnable
{
public:
    ScheduleRunner(const wbem::CIMOMHandleIFCRef& handle, const ScheduleInformationRef& item);
    ~ScheduleRunner() override;
    void run() override = 0;
    // getDescription: a text for log lines.
    virtual base::String getDescription() const = 0;
    wbem::CIMOMHandleIFCRef getHandle() const { return m_handle; }
    const ScheduleInformationRef& getItem() const { return m_item; }

private:
    wbem::CIMOMHandleIFCRef m_handle;
    ScheduleInformationRef m_item;
};
using ScheduleRunnerRef = base::IntrusiveReference<ScheduleRunner>;

class GenericInventoryRunner : public ScheduleRunner
{
public:
    GenericInventoryRunner(const wbem::CIMOMHandleIFCRef& handle,
                           const ScheduleInformationRef& item, const base::String& methodName,
                           Scheduler* scheduler);
    ~GenericInventoryRunner() override;
    void run() override;
    // "Inventory runner for <action name> (action id \"<id>\")".
    base::String getDescription() const override;
    const base::String& getMethodName() const { return m_methodName; }

private:
    base::String m_methodName;
    SchedulerRef m_scheduler;
    base::DateTime m_created;
};

// getRunnerForPolicyID: a runner for the item, or null. The lookup uses
// handle; the runner gets an action handle of the scheduler.
ScheduleRunnerRef getRunnerForPolicyID(const wbem::CIMOMHandleIFCRef& handle,
                                       const ScheduleInformationRef& item, Scheduler* scheduler);

}  // namespace OrvaneKovo
