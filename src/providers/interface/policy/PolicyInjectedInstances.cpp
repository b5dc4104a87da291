// PolicyInjectedInstances.cpp - the two instances the client makes itself
// when the site's policy lacks them (PolicyAgent.h): a generic policy update
// schedule and the compatibility maintenance window.
#include "base/Format.h"
#include "base/Logger.h"
#include "policy/PolicyAgent.h"
#include "policy/PolicyLog.h"
#include "wbem/CIMClass.h"

namespace OrvaneKovo
{
namespace
{
using policyagent::detail::logger;
using policyagent::detail::msg;
}  // namespace

// Looks for the schedule by its id first and creates it only when the query finds none, so it can
// be called after every cycle. updateSMSPolicy does so at its end, after failures too, and also
// before it passes on a thread cancellation. Exceptions are left to the caller.
void injectPolicyUpdate(const wbem::CIMOMHandleIFCRef& handle)
{
    const wbem::CIMInstanceArray found = handle->execQueryA(
        POLICY_NS,
        base::Format("select * from CCM_Scheduler_ScheduledMessage where ScheduledMessageID=\"%1\"",
                     POLICY_UPDATE_SCHEDULE_ID)
            .toString(),
        "wql");
    if (!found.empty())
    {
        BASE_LOG_DEBUG3(logger(), msg("Received a schedule to update policy; no need to create a "
                                      "generic one."));
        return;
    }
    BASE_LOG_INFO(logger(), msg("Did not receive a policy update schedule!  Creating a generic "
                                "one until we can retrieve the correct one"));
    // Not being limited to local properties, the class also brings those it inherits, so the new
    // instance has them as well.
    const wbem::CIMClass cls = handle->getClass(
        POLICY_NS, "CCM_Scheduler_ScheduledMessage", wbem::WBEMFlags::E_NOT_LOCAL_ONLY,
        wbem::WBEMFlags::E_INCLUDE_QUALIFIERS, wbem::WBEMFlags::E_INCLUDE_CLASS_ORIGIN);
    wbem::CIMInstance inst = cls.newInstance();
    // This must be the same id that the query above asks for; with another one, the next call
    // would not find this instance.
    inst.setProperty("ScheduledMessageID", wbem::CIMValue(POLICY_UPDATE_SCHEDULE_ID));
    inst.setProperty("TargetEndpoint", wbem::CIMValue("direct:PolicyAgent_RequestAssignments"));
    // updateSMSPolicy parses a trigger that is not empty and requires RequestAssignments as its
    // element, which this text satisfies.
    inst.setProperty("TriggerMessage",
                     wbem::CIMValue("<RequestAssignments ResourceType='Machine'/>"));
    // Triggers is an array property, hence a StringArray even for this single interval of 15
    // minutes.
    inst.setProperty("Triggers", wbem::CIMValue(base::StringArray{"SimpleInterval;Minutes=15"}));
    inst.setProperty("PolicyVersion", wbem::CIMValue("1.00"));
    inst.setProperty("PolicySource", wbem::CIMValue("WEX Client"));
    (void)handle->createInstance(POLICY_NS, inst);
}

// Stores the window first and corrects the counts afterwards, so when createInstance throws, both
// counts and deleted stay as the differential left them.
void injectMaintenanceWindow(const wbem::CIMOMHandleIFCRef& handle, typeCountMap& counts,
                             base::Int32& deleted)
{
    BASE_LOG_DEBUG(logger(), msg("Found no SCCM specific policy and no maintenance windows exist "
                                 "(SMS mode).  Inventing a 24-hour compatibility window."));
    const wbem::CIMClass cls = handle->getClass(
        POLICY_NS, "CCM_ServiceWindow", wbem::WBEMFlags::E_NOT_LOCAL_ONLY,
        wbem::WBEMFlags::E_INCLUDE_QUALIFIERS, wbem::WBEMFlags::E_INCLUDE_CLASS_ORIGIN);
    wbem::CIMInstance inst = cls.newInstance();
    // The id is fixed, so the window has the same identity in each cycle. injectOwnInstance takes
    // an ALREADY_EXISTS error as success.
    inst.setProperty("ServiceWindowID", wbem::CIMValue("Compatibility Window"));
    inst.setProperty("ServiceWindowType", wbem::CIMValue(base::UInt32(1)));
    inst.setProperty("Schedules", wbem::CIMValue("0000003BB8101800"));
    inst.setProperty("PolicyVersion", wbem::CIMValue("1.00"));
    inst.setProperty("PolicySource", wbem::CIMValue("WEXCM Client"));
    (void)handle->createInstance(POLICY_NS, inst);
    const auto it = counts.find(E_MAINTENANCE_WINDOW);
    // Without an entry for this category no deletion was counted, so there is nothing to correct.
    if (it == counts.end())
    {
        return;
    }
    // Has to be a reference, since the decrement below must reach the caller's map.
    TypeCounts& c = it->second;
    BASE_LOG_DEBUG(logger(), msg(base::Format("Found a policy update for %1: %2 new %3 updated %4 "
                                              "unchanged %5 deleted",
                                              getPolicyDescription(E_MAINTENANCE_WINDOW), c.created,
                                              c.updated, c.unchanged, c.deleted)
                                     .toString()));
    // A window deleted earlier in this cycle has just been replaced, so one deletion is taken
    // back. Category and total go down together to stay in step: with 1 and 3 before, 0 and 2 are
    // reported. The test keeps the counts from going below zero.
    if (c.deleted > 0)
    {
        --c.deleted;
        --deleted;
    }
}
}  // namespace OrvaneKovo
