// KovoSMSInterface::sendScheduledMessage: a client scheduled message sent to
// the management point as a status message, written as XML or as MOF.
#include "KovoSMSInterface.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/PolicyQuery.h"
#include "detail/ManagementPoint.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/MOFCompilerException.h"
#include "wbem/XMLNode.h"

namespace OrvaneKovo
{
namespace
{
const char* const PREFIX = "KovoSMSInterface: ";
const char* const STATUS_NS = "kovo/status";
}  // namespace

base::Int32 KovoSMSInterface::sendScheduledMessage(const base::String& policyID,
                                                   const base::String& trigger,
                                                   wbem::CIMInstance& result,
                                                   const wbem::ProviderEnvironmentIFCRef& env,
                                                   const MPParametersRef& mp)
{
    const base::Logger logger("wex.KovoSMSInterface");
    const wbem::CIMOMHandleIFCRef handle = env->getCIMOMHandle();
    base::String message = trigger;
    if (message.empty())
    {
        wbem::CIMObjectPath path("CCM_Scheduler_ScheduledMessage", "kovo/policy");
        path.setKeyValue("ScheduledMessageID", wbem::CIMValue(policyID));
        const wbem::CIMInstance policy = getPolicyInstance(handle, path);
        const wbem::CIMValue v = policy.getPropertyValue("TriggerMessage");
        if (!v.isNull())
        {
            message = v.toString();
        }
    }
    BASE_LOG_DEBUG(
        logger, base::String(PREFIX) +
                    base::Format("Sending KOVO scheduled message (id %1): %2", policyID, message));
    const base::StringArray leaveOut;
    try
    {
        SMSInterfaceMP::sendSMSStatusMessage(message, handle, mp, leaveOut);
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
            SMSInterfaceMP::sendSMSStatusMessageFromMOF(message, handle, STATUS_NS, mp, leaveOut);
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
