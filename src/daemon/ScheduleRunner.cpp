#include "daemon/ScheduleRunner.h"

#include <exception>

#include "base/Clock.h"
#include "base/Format.h"
#include "base/Logger.h"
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

base::Int32 invokeMethod(const wbem::CIMOMHandleIFCRef& handle, const base::String& method,
                         const wbem::CIMParamValueArray& in, wbem::CIMParamValueArray& out)
{
    base::Int32 result = -1;
    try
    {
        const wbem::CIMValue value = handle->invokeMethod(
            INTERFACE_NAMESPACE, wbem::CIMObjectPath(SMS_INTERFACE_CLASS), method, in, out);
        if (!value.isNull())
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
                result = -1;
            }
        }
    }
    catch (const base::Exception& e)
    {
        BASE_LOG_ERROR(logger(),
                       base::Format("%1Failed invoking method %2: %3", PREFIX, method, e));
        result = -1;
    }
    return result;
}

}  // namespace

ScheduleRunner::ScheduleRunner(const wbem::CIMOMHandleIFCRef& handle,
                               const ScheduleInformationRef& item)
    : m_handle(handle), m_item(item)
{
}

ScheduleRunner::~ScheduleRunner() = default;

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

void GenericInventoryRunner::run()
{
    Scheduler::ActionStatus status = Scheduler::E_FAILURE;
    const base::String id = getItem()->id;
    try
    {
        const wbem::CIMOMHandleIFCRef handle = getHandle();
        wbem::CIMParamValueArray in;
        in.push_back(wbem::CIMParamValue("PolicyID", wbem::CIMValue(id)));
        in.push_back(
            wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(getTriggerMessage(handle, id))));
        wbem::CIMParamValueArray out;
        const base::DateTime start = base::getClock().now();
        BASE_LOG_DEBUG(logger(),
                       base::Format("%1Invoking method %2 for policy id \"%3\" (sitting in queue "
                                    "for %4)",
                                    PREFIX, m_methodName, id,
                                    base::Time::timeBetween(m_created, start).toString()));
        const base::Int32 result = invokeMethod(handle, m_methodName, in, out);
        BASE_LOG_DEBUG(
            logger(),
            base::Format(
                "%1Finished method %2 for policy id \"%3\" in %4: result=%5", PREFIX, m_methodName,
                id, base::Time::timeBetween(start, base::getClock().now()).toString(), result));
        if (result == 0) status = Scheduler::E_SUCCESS;
    }
    catch (const base::Exception& e)
    {
        BASE_LOG_ERROR(logger(), base::Format("%1Exception occurred while running action id "
                                              "\"%2\": %3",
                                              PREFIX, id, e));
    }
    catch (const std::exception& e)
    {
        BASE_LOG_ERROR(logger(), base::Format("%1std::exception occurred while running action id "
                                              "\"%2\": %3",
                                              PREFIX, id, e.what()));
    }
    catch (...)
    {
        BASE_LOG_ERROR(logger(), base::Format("%1Unknown exception occurred while running action "
                                              "id \"%2\"",
                                              PREFIX, id));
    }
    m_scheduler->actionFinished(getItem(), status);
}

ScheduleRunnerRef getRunnerForPolicyID(const wbem::CIMOMHandleIFCRef& handle,
                                       const ScheduleInformationRef& item, Scheduler* scheduler)
{
    BASE_LOG_DEBUG2(logger(), base::Format("%1Getting runner for policy id %2", PREFIX, item->id));
    const base::String method = getMethodForAction(item->id);
    if (!method.empty())
    {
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
    return ScheduleRunnerRef();
}

}  // namespace OrvaneKovo
