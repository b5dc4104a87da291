// KovoSMSInterface::sendScheduledMessage: a client scheduled message sent to
// the management point as a status message, written as XML or as MOF.
// Root (and a provider calling back) may give the message as TriggerMessage;
// for any other caller the message is the TriggerMessage of the stored
// scheduled message named by PolicyID, whatever the caller gives, so that
// only what the site sent as policy reaches the site as status.
#include "KovoSMSInterface.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/PolicyQuery.h"
#include "detail/ManagementPoint.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CallerIdentity.h"
#include "wbem/MOFCompilerException.h"
#include "wbem/XMLNode.h"

namespace OrvaneKovo
{
namespace
{
const char* const PREFIX = "KovoSMSInterface: ";
const char* const STATUS_NS = "kovo/status";

// The TriggerMessage of the stored scheduled message POLICYID (in either
// policy namespace); throws CIMException NOT_FOUND when there is none.
base::String storedTriggerMessage(const wbem::CIMOMHandleIFCRef& handle,
                                  const base::String& policyID)
{
    wbem::CIMObjectPath path("CCM_Scheduler_ScheduledMessage", "kovo/policy");
    path.setKeyValue("ScheduledMessageID", wbem::CIMValue(policyID));
    const wbem::CIMValue v = getPolicyInstance(handle, path).getPropertyValue("TriggerMessage");
    return v.isNull() ? base::String() : v.toString();
}

// Root, the object manager itself and a provider calling back may give the
// message to send; the others send stored policy only.
bool maySendItsOwnMessage(const wbem::CallerIdentity& caller)
{
    return caller.isRoot() || caller.channel == wbem::CallerIdentity::Channel::inProcess ||
           !caller.providers.empty();
}
}  // namespace

base::Int32 KovoSMSInterface::sendScheduledMessage(const base::String& policyID,
                                                   const base::String& trigger,
                                                   wbem::CIMInstance& result,
                                                   const wbem::ProviderEnvironmentIFCRef& env,
                                                   const MPParametersRef& mp)
{
    const base::Logger logger("wex.KovoSMSInterface");
    const wbem::CIMOMHandleIFCRef handle = env->getCIMOMHandle();
    const wbem::CallerIdentity caller = env->getCaller();
    const bool ownMessage = maySendItsOwnMessage(caller);
    base::String message = ownMessage ? trigger : base::String();
    if (message.empty())
    {
        try
        {
            message = storedTriggerMessage(handle, policyID);
        }
        catch (const wbem::CIMException& e)
        {
            if (ownMessage) throw;
            BASE_LOG_ERROR(logger, base::String(PREFIX) +
                                       base::Format("no stored scheduled message \"%1\" for %2: %3",
                                                    policyID, caller.toString(), e.getMessage()));
            result.setProperty(
                "ErrorMessage",
                wbem::CIMValue(
                    base::Format("no stored scheduled message \"%1\"", policyID).toString()));
            return 1;
        }
    }
    BASE_LOG_DEBUG(
        logger, base::String(PREFIX) +
                    base::Format("Sending KOVO scheduled message (id %1): %2", policyID, message));
    const base::StringArray leaveOut;
    try
    {
        detail::sendSMSStatusMessage(message, handle, mp, leaveOut);
        return 0;
    }
    catch (const wbem::DOMException& xmlError)
    {
        const base::String xmlText =
            base::Format("Message does not appear to be XML.  Error is: %1", xmlError.what());
        BASE_LOG_DEBUG(logger, base::String(PREFIX) + xmlText);
        BASE_LOG_DEBUG(logger, base::String(PREFIX) + "Trying to compile message as MOF...");
        try
        {
            detail::sendSMSStatusMessageFromMOF(message, handle, STATUS_NS, mp, leaveOut);
            return 0;
        }
        catch (const wbem::MOFCompilerException& mofError)
        {
            const base::String mofText =
                base::Format("Message does not appear to be MOF.  Error is: %1", mofError.what());
            BASE_LOG_DEBUG(logger, base::String(PREFIX) + mofText);
            BASE_LOG_DEBUG(logger, base::String(PREFIX) +
                                       base::Format("Unable to handle this message: %1", message));
            result.setProperty("ErrorMessage",
                               wbem::CIMValue(base::Format("%1\n%2", xmlText, mofText).toString()));
            return 1;
        }
    }
}
}  // namespace OrvaneKovo
