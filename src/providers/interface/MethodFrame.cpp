// KovoSMSInterface::executeProviderMethod: runs one table handler, completes
// its result instance with the common properties, records the run and fills
// the out-parameters.
#include <exception>

#include "KovoSMSInterface.h"
#include "base/DateTime.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/OStringStream.h"
#include "base/Time.h"
#include "client-common/ActionTable.h"
#include "client-common/KovoConfig.h"
#include "client-common/KovoStateData.h"
#include "client-common/PolicyQuery.h"
#include "tovikcommon/HostInfo.h"
#include "tovikcommon/KovoLibraryException.h"
#include "wbem/CIMException.h"

namespace OrvaneKovo
{
namespace
{
// Runs one table handler and turns its return code, an exception or a run refused beforehand into
// the same kind of answer: a sint32 result plus a result instance as MOF text. The handler shapes
// that instance through shapeResult, and the frame then adds the common properties. The steps
// after the try block run on success and failure alike. They lie outside its catches, so apart
// from a missing site code their exceptions leave the frame.
const char* const PREFIX = "KovoSMSInterface: ";

base::String prefixed(const base::String& text) { return base::String(PREFIX) + text; }

// A null PolicyID therefore reads as an empty id, which later skips the scheduler history.
base::String textOf(const wbem::CIMValue& v) { return v.isNull() ? base::String() : v.toString(); }

// Whole seconds from start to end, the remainder dropped; 0 when the clock
// went back.
base::UInt32 elapsedSeconds(const base::DateTime& start, const base::DateTime& end)
{
    const base::Time::TimeDuration d = base::Time::timeBetween(start, end);
    if (d.isSpecial() || d.isNegative())
    {
        return 0;
    }
    // Integer division drops the fraction: 2999999 microseconds count as 2 seconds.
    const base::Int64 seconds = d.totalMicroseconds() / 1000000;
    // Caps the value at 4294967295. A plain cast would wrap, turning 4294967296 seconds into 0.
    return seconds > 0xffffffffLL ? 0xffffffffU : static_cast<base::UInt32>(seconds);
}
}  // namespace

wbem::CIMValue KovoSMSInterface::executeProviderMethod(
    MethodHandler handler, const wbem::CIMParamValueArray& in, wbem::CIMParamValueArray& out,
    const wbem::ProviderEnvironmentIFCRef& env, const MPParametersRef& mp,
    const base::String* failure, base::String* outcome)
{
    // Filled from failure or from a caught exception. A handler that merely returns non-zero
    // leaves it empty and explains itself in the result instance.
    base::String errorText;
    wbem::CIMInstance result(wbem::CIMNULL);
    const base::DateTime start = base::DateTime::getCurrent();
    const base::Logger logger("wex.KovoSMSInterface");
    const wbem::CIMOMHandleIFCRef handle = env->getCIMOMHandle();
    base::Int32 rval = 1;
    base::String policyID;

    try
    {
        BASE_LOG_DEBUG3(logger, prefixed("snagging policy id"));
        policyID = textOf(wbem::getParamValue(in, "PolicyID"));
        BASE_LOG_DEBUG3(logger, prefixed("snagging trigger message"));
        const base::String trigger = textOf(wbem::getParamValue(in, "TriggerMessage"));
        if (failure != nullptr)
        {
            // Not logged here: the end of the call says it, once.
            BASE_LOG_DEBUG(logger, prefixed("The method was not run"));
            rval = 1;
            errorText = *failure;
            // No handler ran to name its own result class: the common one.
            shapeResult(handle, result, "Orvane_KovoOperationFinished");
            result.setProperty("ErrorMessage", wbem::CIMValue(errorText));
        }
        else
        {
            BASE_LOG_DEBUG(logger, prefixed(base::Format("calling desired method for id \"%1\". "
                                                         "trigger=%2",
                                                         policyID, trigger)));
            // The handler pointer is called without a null check, so it must be set whenever
            // failure is null.
            rval = (this->*handler)(policyID, trigger, result, env, mp);
        }
        BASE_LOG_DEBUG(logger, prefixed(base::Format("desired method finished: rval=%1", rval)));
        if (rval != 0)
        {
            // Has to happen before the common properties are set, because they replace the
            // instance's ErrorMessage with errorText. An exception skips this line, and its text
            // then travels in MOFResults instead.
            getParam(ERROR_MESSAGE_PARAM, out).setValue(result.getPropertyValue("ErrorMessage"));
        }
    }
    catch (const base::Exception& e)
    {
        // Set again because the exception may come after the handler has returned, when rval
        // already holds the handler's own result.
        rval = 1;
        errorText = base::Format("%1", e).toString();
    }
    catch (const std::exception& e)
    {
        rval = 1;
        errorText = e.what();
    }
    // Taken right after the handler so that ElapsedTime leaves out the lookups and history writing
    // below.
    const base::DateTime end = base::DateTime::getCurrent();
    if (rval != 0)
    {
        forgetMPParameters();  // the next action detects the management point again
    }

    // Only ids that belong to a known action are recorded.
    if (!policyID.empty() && !getMethodForAction(policyID).empty())
    {
        saveToSchedulerHistory(handle, policyID, start, rval, errorText);
    }

    // Read after the handler, so the answer carries the client ID as it stands once the run is
    // over.
    const base::String clientID = getClientID(handle, E_CURRENT_CLIENT_ID);
    base::String siteCode;
    try
    {
        siteCode = getConfigItem("wexcm.site_code");
    }
    catch (const TOVIKNS2::KovoLibraryException&)
    {
        // no site code configured: leave it empty
    }
    const base::String hostName = TOVIKNS2::getMyHostname();

    if (outcome != nullptr)
    {
        // What the action's end says: the caught exception, else the
        // handler's own explanation of a failure.
        *outcome = errorText;
        // The instance is tested because it starts out null and a handler may fail before shaping
        // it. Like the out-parameter, this must be read before ErrorMessage is replaced below.
        if (outcome->empty() && rval != 0 && result)
            *outcome = textOf(result.getPropertyValue("ErrorMessage"));
    }
    result.setProperty("ReturnValue", wbem::CIMValue(rval));
    result.setProperty("ErrorMessage", wbem::CIMValue(errorText));
    result.setProperty("ElapsedTime", wbem::CIMValue(elapsedSeconds(start, end)));
    result.setProperty("Hostname", wbem::CIMValue(hostName));
    result.setProperty("ClientID", wbem::CIMValue(clientID));
    // mp is dereferenced even when failure is set, so callers must pass a valid reference in that
    // case too.
    result.setProperty("ManagementPointAddr", wbem::CIMValue(mp->m_host));
    result.setProperty("PortNum", wbem::CIMValue(base::String(mp->m_address.getPort())));
    result.setProperty("SiteCode", wbem::CIMValue(siteCode));
    BASE_LOG_DEBUG(logger, prefixed(base::Format("Returned Indication: %1", result.toString())));

    // Comes last because the MOF text is a snapshot; a property set after this line would not
    // reach the caller.
    getParam(MOF_RESULTS_PARAM, out).setValue(wbem::CIMValue(result.toMOF()));
    return wbem::CIMValue(rval);
}

void shapeResult(const wbem::CIMOMHandleIFCRef& handle, wbem::CIMInstance& result,
                 const char* resultClass)
{
    // E_NOT_LOCAL_ONLY brings in inherited properties as well as those the class declares itself.
    // In this document, shapeResult is called before the caller sets properties of its own.
    const wbem::CIMClass cls = handle->getClass(
        "kovo", resultClass, wbem::WBEMFlags::E_NOT_LOCAL_ONLY,
        wbem::WBEMFlags::E_INCLUDE_QUALIFIERS, wbem::WBEMFlags::E_INCLUDE_CLASS_ORIGIN);
    result.syncWithClass(cls, true);
    result.setClassName(resultClass);
}
}  // namespace OrvaneKovo
