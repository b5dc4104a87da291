// KovoSMSInterface::doHardwareInventory: one hardware inventory or discovery
// run, from the trigger to the result counts (HardwareInventory.h).
#include "HardwareInventory.h"

#include "KovoSMSInterface.h"
#include "OrvaneSMSInventory.h"
#include "base/Format.h"
#include "base/ThreadCancelledException.h"
#include "client-common/PolicyQuery.h"
#include "wbem/CIMException.h"
#include "wbem/CIMObjectPath.h"

namespace OrvaneKovo
{
BASE_DEFINE_EXCEPTION(HWI);

namespace
{
const char* const PREFIX = "HardwareInventory: ";

// Values for a single run. The initialisers are the defaults that stand when the trigger is empty;
// otherwise readTrigger hands the fields to the trigger parser. lastUpdateTime is filled later,
// from policy.
struct RunState
{
    base::String actionID = HINV_ACTION_ID;
    base::String reportType = "Full";
    base::String messageType = "InventoryAction";
    base::String actionType = "Predefined";
    base::String description;
    base::String reportDestination;
    wbem::XMLNodeArray unknownNodes;
    base::String lastUpdateTime;
};

// An empty trigger is not an error: it returns early and leaves the defaults in run, so a run
// without a message uses HINV_ACTION_ID and "Full".
void readTrigger(const base::String& trigger, RunState& run, const base::Logger& logger)
{
    if (trigger.empty())
    {
        BASE_LOG_DEBUG(logger, base::Format("%1No trigger message supplied to %2.  Using defaults.",
                                            PREFIX, "doHardwareInventory"));
        return;
    }
    try
    {
        examineInventoryTriggerMessage(trigger, run.actionID, run.reportType, run.messageType,
                                       run.actionType, run.description, run.reportDestination,
                                       run.unknownNodes);
    }
    catch (const wbem::DOMException& e)
    {
        // Rethrown as the same type with the original file and line, but with the whole trigger
        // text in the message, so the error shows which input failed to parse.
        throw wbem::DOMException(
            e.getFile(), e.getLine(),
            base::Format("The hardware policy trigger message: {%1}, could not be parsed.", trigger)
                .toString()
                .c_str(),
            -1);
    }
}

// Looks up the InventoryAction policy instance keyed by actionID. A null
// InventoryActionLastUpdateTime gives an empty string instead of an error.
base::String readLastUpdateTime(const wbem::CIMOMHandleIFCRef& handle, const base::String& actionID)
{
    wbem::CIMObjectPath path("InventoryAction", "kovo/policy");
    path.setKeyValue("InventoryActionID", wbem::CIMValue(actionID));
    wbem::CIMInstance action;
    try
    {
        action = getPolicyInstance(handle, path);
    }
    catch (const wbem::CIMException&)
    {
        // Any CIMException from the lookup ends up here, not just a missing instance, so every
        // such failure is reported as disabled inventory and its own text is dropped.
        throw HWIException(__FILE__, __LINE__, "Hardware inventory is disabled.", -1, nullptr, -1);
    }
    const wbem::CIMValue v = action.getPropertyValue("InventoryActionLastUpdateTime");
    return v.isNull() ? base::String() : v.toString();
}
}  // namespace

// Returns 0 once the report is posted and the counts are set, or 1 with ErrorMessage set in
// result. Cancellation, and anything thrown before the try block, leaves as an exception.
base::Int32 KovoSMSInterface::doHardwareInventory(const base::String&, const base::String& trigger,
                                                  wbem::CIMInstance& result,
                                                  const wbem::ProviderEnvironmentIFCRef& env,
                                                  const MPParametersRef& mp)
{
    const base::Logger logger("wex.hardware");
    const wbem::CIMOMHandleIFCRef handle = env->getCIMOMHandle();
    // Done ahead of the try block because the handlers below also write to result.
    shapeResult(handle, result, "Orvane_HardwareFinished");
    RunState run;
    try
    {
        noIdMOFMap_t custom;
        loadNoIDMOFs(custom);
        for (const auto& [cls, instances] : custom)
        {
            for (const wbem::CIMInstance& inst : instances)
            {
                BASE_LOG_DEBUG(logger, base::Format("%1Found (NoIDMof) Instance of Class: %2\n",
                                                    PREFIX, inst.getClassName()));
            }
        }
        readTrigger(trigger, run, logger);
        // Must follow readTrigger, which may replace the action ID used as the lookup key.
        run.lastUpdateTime = readLastUpdateTime(handle, run.actionID);

        wbem::XMLNodeArray nodes;
        ClassCounts counts;
        collectInventoryClasses(handle, run.actionID, mp, custom, nodes, counts);
        // Has to run after collectInventoryClasses: whatever is still in custom by then is logged
        // as not called for.
        for (const auto& entry : custom)
        {
            BASE_LOG_DEBUG(logger, base::Format("%1Found a No Id Mof Instance for class: %2, that "
                                                "wasn't called for in sms_def.mof",
                                                PREFIX, entry.first));
        }
        const wbem::XMLNode report =
            buildInventoryReport(handle, run.actionID, run.actionType, run.lastUpdateTime, nodes);
        postInventoryReport(handle, run.actionID, report, mp);
        // Set only after posting, so a run whose post throws carries ErrorMessage and no counts.
        // With 12 collected nodes NumInstances is 12.
        result.setProperty("NumInstances", wbem::CIMValue(static_cast<base::UInt32>(nodes.size())));
        setOutputCounts(counts, result);
        return 0;
    }
    catch (const base::ThreadCancelledException&)
    {
        // Without this handler a later one would swallow the cancellation and turn it into an
        // ordinary return of 1.
        throw;
    }
    catch (const base::Exception& e)
    {
        result.setProperty("ErrorMessage", wbem::CIMValue(base::Format("%1", e).toString()));
    }
    catch (...)
    {
        result.setProperty("ErrorMessage", wbem::CIMValue(base::String("Unknown error")));
    }
    return 1;
}
}  // namespace OrvaneKovo
