// The client-ID reset: a client that reaches its management point through a
// proxy while a self-signed certificate of its direct days is still stored
// gets a new client ID, loses the certificate, registers again (native-mode
// proxy) and sends discovery data before the method it was called for.
//
// A reset whose forced runs did not all succeed is remembered in the state
// store ("ClientIDResetPending"): the certificate is gone by then, so without
// the mark the new ID would never be registered. A failed forced run never
// stops the method that was called: it is logged at error level and the
// method runs with its own result. The forced runs are tried again before a
// later table method once RETRY_MINUTES have passed since the last try
// ("ClientIDResetLastTry", seconds since the epoch), and the mark is cleared
// only when they all succeeded; when the method called is the discovery
// itself, only when that call succeeded.
#include "KovoSMSInterface.h"
#include "base/Clock.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/ActionTable.h"
#include "client-common/KovoStateData.h"
#include "detail/ManagementPoint.h"
#include "text/TextConversions.h"

namespace OrvaneKovo
{
namespace
{
const char* const PREFIX = "KovoSMSInterface: ";
const char* const RESET_PENDING = "ClientIDResetPending";
const char* const RESET_LAST_TRY = "ClientIDResetLastTry";
constexpr base::Int64 RETRY_MINUTES = 15;
const char* const REGISTRATION = "doRegistration";
const char* const DISCOVERY = "doComputerCreation";

const base::Logger& logger()
{
    static const base::Logger l("wex.KovoSMSInterface");
    return l;
}

void debug(const base::String& text, const char* file, int line, const char* function)
{
    if (logger().isDebugEnabled())
    {
        logger().logDebug(base::String(PREFIX) + text, file, line, function);
    }
}
#define RESET_LOG(TEXT) debug((TEXT), __FILE__, __LINE__, __PRETTY_FUNCTION__)

const char* const NO_RESET =
    "The client is not talking to a proxy or has never generated a self-signed certificate.  No "
    "client ID reset will be performed.";

bool shouldResetClientID(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp)
{
    if (mp->m_commMode == E_MP_DIRECT)
    {
        RESET_LOG(NO_RESET);
        return false;
    }
    if (detail::haveSelfSignedCert(handle))
    {
        RESET_LOG(
            "The client is now talking to a proxy, but has previously generated a "
            "self-signed certificate.  The client ID must be regenerated.");
        return true;
    }
    RESET_LOG(NO_RESET);
    return false;
}

void resetClientID(const wbem::CIMOMHandleIFCRef& handle)
{
    RESET_LOG("Resetting client id.");
    const base::String oldID = getClientID(handle, E_CURRENT_CLIENT_ID);
    const base::String newID = getClientID(handle, E_NEW_CLIENT_ID);
    RESET_LOG(base::Format("Changed client ID from \"%1\" to \"%2\"", oldID, newID).toString());
    (void)detail::deleteSelfSignedCert(handle);
}

bool resetPending(const wbem::CIMOMHandleIFCRef& handle)
{
    base::String value;
    return getStateData(handle, RESET_PENDING, value) && value == "true";
}

void failed(const base::String& text)
{
    logger().logError(base::String(PREFIX) + text, __FILE__, __LINE__, __PRETTY_FUNCTION__);
}

// Whether the forced runs of a pending reset are due again.
bool retryDue(const wbem::CIMOMHandleIFCRef& handle)
{
    base::String value;
    if (!getStateData(handle, RESET_LAST_TRY, value))
    {
        return true;
    }
    const base::Int64 last = TOVIKNS2::string_to_number_nothrow<base::Int64>(value, 0, 10);
    const base::Int64 now = base::getClock().now().get();
    return now < last || now - last >= RETRY_MINUTES * 60;
}

void recordTry(const wbem::CIMOMHandleIFCRef& handle)
{
    setStateData(handle, RESET_LAST_TRY,
                 base::Format("%1", static_cast<base::Int64>(base::getClock().now().get())));
}

// The trigger of a forced run: one line, the values as they are (action ids
// and display names of the action table hold nothing XML would escape).
base::String forcedTrigger(const base::String& actionID, const base::String& name,
                           const base::String& destination)
{
    return base::Format(
               "<InventoryMessage MessageType='InventoryAction'>  <InventoryAction "
               "ActionType='Predefined'>    <InventoryActionID>%1</InventoryActionID>    "
               "<DefaultTimeout>604800</DefaultTimeout>    <Description>%2</Description>    "
               "<ReportType>Full</ReportType>    <ReportDestination>%3</ReportDestination>    "
               "<ForcedInventory>True</ForcedInventory>  </InventoryAction></InventoryMessage>",
               actionID, name, destination)
        .toString();
}
}  // namespace

bool KovoSMSInterface::checkClientID(const base::String& methodName,
                                     const wbem::ProviderEnvironmentIFCRef& env,
                                     const MPParametersRef& mp)
{
    const wbem::CIMOMHandleIFCRef handle = env->getCIMOMHandle();
    if (shouldResetClientID(handle, mp))
    {
        resetClientID(handle);
        setStateData(handle, RESET_PENDING, "true");
    }
    else if (!resetPending(handle))
    {
        return false;
    }
    else if (!retryDue(handle))
    {
        RESET_LOG(base::Format("The forced runs after the last client ID reset did not all "
                               "succeed.  They are tried again %1 minutes after the last try.",
                               RETRY_MINUTES)
                      .toString());
        return false;
    }
    else
    {
        RESET_LOG(
            "The forced runs after the last client ID reset did not all succeed.  Running "
            "them again.");
    }
    recordTry(handle);

    if (detail::isNativeModeProxy(mp))
    {
        RESET_LOG(base::Format("Client ID was reset.  Forcing client to run registration before "
                               "method \"%1\"",
                               methodName)
                      .toString());
        wbem::CIMParamValueArray forced;
        const base::Int32 rval = runOperationExplicitly(REGISTRATION, forced, env, mp);
        if (rval != 0)
        {
            failed(base::Format("Forced registration failed with error %1.  It is tried again "
                                "later; method \"%2\" runs now.",
                                rval, methodName)
                       .toString());
            return false;
        }
    }
    if (methodName.equalsIgnoreCase(DISCOVERY))
    {
        // The called method is the discovery: its success clears the mark.
        return true;
    }
    RESET_LOG(base::Format("Client ID was reset.  Forcing discovery to run before completing "
                           "requested method \"%1\"",
                           methodName)
                  .toString());
    wbem::CIMParamValueArray forced;
    const base::Int32 rval = runOperationExplicitly(DISCOVERY, forced, env, mp);
    if (rval != 0)
    {
        failed(base::Format("Forced discovery failed with error %1.  It is tried again later; "
                            "method \"%2\" runs now.",
                            rval, methodName)
                   .toString());
        return false;
    }
    RESET_LOG(base::Format("Completed a forced discovery.  Continuing with desired operation "
                           "\"%1\"",
                           methodName)
                  .toString());
    setStateData(handle, RESET_PENDING, "false");
    return false;
}

void KovoSMSInterface::calledDiscoveryFinished(const wbem::ProviderEnvironmentIFCRef& env,
                                               const wbem::CIMValue& result)
{
    base::Int32 rval = 1;
    if (result && result.getType() == wbem::CIMDataType::SINT32)
    {
        result.get(rval);
    }
    if (rval == 0)
    {
        RESET_LOG("The discovery after the client ID reset succeeded.");
        setStateData(env->getCIMOMHandle(), RESET_PENDING, "false");
        return;
    }
    failed(base::Format("The discovery after the client ID reset failed with error %1.  It is "
                        "tried again later.",
                        rval)
               .toString());
}

base::Int32 KovoSMSInterface::runOperationExplicitly(const base::String& methodName,
                                                     wbem::CIMParamValueArray& out,
                                                     const wbem::ProviderEnvironmentIFCRef& env,
                                                     const MPParametersRef& mp)
{
    wbem::CIMParamValueArray in;
    base::String actionID;
    base::String displayName;
    const base::String destination;
    (void)getMethodDetails(methodName, actionID, displayName);
    const base::String trigger = forcedTrigger(actionID, displayName, destination);
    in.push_back(wbem::CIMParamValue("PolicyID", wbem::CIMValue(actionID)));
    in.push_back(wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(trigger)));
    out.clear();
    out.push_back(wbem::CIMParamValue(ERROR_MESSAGE_PARAM, wbem::CIMValue(base::String())));
    out.push_back(wbem::CIMParamValue(MOF_RESULTS_PARAM, wbem::CIMValue(base::String())));
    const MethodHandler handler = m_methods.at(methodName);
    base::Int32 rval = 1;
    executeProviderMethod(handler, in, out, env, mp).get(rval);
    return rval;
}
}  // namespace OrvaneKovo
