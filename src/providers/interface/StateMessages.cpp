// KovoSMSInterface::doProcessStateMessages, the handler of
// processStateMessages: every stored unsent state message goes to the
// management point in one report and is then marked sent.
#include "KovoSMSInterface.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "detail/ManagementPoint.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMException.h"

namespace OrvaneKovo
{
namespace
{
const char* const PREFIX = "KovoSMSInterface: ";
const char* const STATE_NS = "kovo/ccm";
const char* const RESULT_CLASS = "Orvane_SendStateMessagesFinished";
}  // namespace

// The order of the steps matters: query, send, then mark. Messages are marked only after the send
// has returned, so a send that throws leaves them all unsent and the next call's query finds them
// again. A CIMException from the query, the send or the marking becomes return value 1 with its
// text in ErrorMessage; other exceptions pass on to the caller.
base::Int32 KovoSMSInterface::doProcessStateMessages(const base::String&, const base::String&,
                                                     wbem::CIMInstance& result,
                                                     const wbem::ProviderEnvironmentIFCRef& env,
                                                     const MPParametersRef& mp)
{
    const base::Logger logger("wex.KovoSMSInterface");
    const wbem::CIMOMHandleIFCRef handle = env->getCIMOMHandle();
    BASE_LOG_DEBUG(logger, base::String(PREFIX) + "Processing stored state messages.");
    shapeResult(handle, result, RESULT_CLASS);
    try
    {
        wbem::CIMInstanceArray unsent = handle->execQueryA(
            STATE_NS, "select * from CCM_StateMessage where MessageSent = false", "wql");
        BASE_LOG_DEBUG(logger, base::String(PREFIX) +
                                   base::Format("Found %1 unsent state messages.", unsent.size()));
        // With nothing waiting, no report is sent and the call still succeeds, with NumInstances
        // 0.
        if (!unsent.empty())
        {
            // Returns only once the management point accepted the report.
            (void)detail::sendStateMessages(handle, mp, unsent);
            BASE_LOG_DEBUG(
                logger, base::String(PREFIX) + "Updating state messages to be marked as \"sent\"");
            // Each message is stored by itself. If modifyInstance throws at the third of five, the
            // first two are already stored as sent, while the last two are not reached and match
            // the query again next time.
            for (wbem::CIMInstance& message : unsent)
            {
                message.updatePropertyValue("MessageSent", wbem::CIMValue(true));
                handle->modifyInstance(STATE_NS, message, wbem::WBEMFlags::E_INCLUDE_QUALIFIERS);
            }
        }
        // Reached only when every message found was also marked, so the two numbers are the same
        // here.
        result.setProperty("NumInstances",
                           wbem::CIMValue(static_cast<base::UInt32>(unsent.size())));
    }
    catch (const wbem::CIMException& e)
    {
        result.setProperty(
            "ErrorMessage",
            wbem::CIMValue(base::Format("Error processing state messages: %1", e).toString()));
        return 1;
    }
    result.setProperty("ErrorMessage", wbem::CIMValue(base::String()));
    return 0;
}
}  // namespace OrvaneKovo
