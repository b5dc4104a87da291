// KovoSMSInterface::updateSMSPolicy, the handler of updateSMSPolicy: one
// machine-policy cycle. It asks for the assignments (following a
// registration reset the management point demands), builds the new policy
// from the bodies, applies the difference to "kovo/policy", records the
// site's kind (MPCompatabilityMode), renews the metering subscriptions and
// makes sure the default policy-update schedule exists.
//
// A cycle in which the object manager refused a create, modify or delete is
// reported as failed (the refused instances are not counted); the stored
// policy of a body that could not be fetched or compiled is kept. The
// client's own instances (the compatibility maintenance window, the default
// policy-update schedule) are made after that: a failure to store one is
// reported after the failures before it (on a full disk the refused policy
// comes first), and a window that is still there counts as made.
#include <functional>

#include "KovoSMSInterface.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/SocketUtils.h"
#include "base/ThreadCancelledException.h"
#include "client-common/CertificateOperations.h"
#include "client-common/KovoStateData.h"
#include "client-common/SoftwareMeteringSubscriptions.h"
#include "policy/PolicyAgent.h"
#include "tovikcommon/HostInfo.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMException.h"
#include "wbem/MOFCompilerException.h"
#include "wbem/XMLParserDOM.h"

namespace OrvaneKovo
{
namespace
{
const char* const PREFIX = "PolicyUpdate: ";
const char* const RESULT_CLASS = "Orvane_PolicyUpdateFinished";

base::String msg(const base::String& text) { return base::String(PREFIX) + text; }

void setError(wbem::CIMInstance& result, const base::String& text)
{
    result.setProperty("ErrorMessage", wbem::CIMValue(text));
}

// addError: the text after the error already set, so that a failure of a
// later step (one that follows from the first, as a full disk fails every
// write) never hides the one that came first.
void addError(wbem::CIMInstance& result, const base::String& text)
{
    const wbem::CIMValue current = result.getPropertyValue("ErrorMessage");
    const base::String first = current.isNull() ? base::String() : current.toString();
    setError(result, first.empty() ? text : first + "\n" + text);
}

// The client's own instances after the policy was applied: a failure is
// logged and its text returned (empty on success). The compatibility window
// that is there already (its deletion was refused) counts as made.
base::String injectOwnInstance(const base::Logger& logger, const char* what,
                               const std::function<void()>& inject)
{
    try
    {
        inject();
        return base::String();
    }
    catch (const wbem::CIMException& e)
    {
        if (e.getErrNo() == wbem::CIMException::ALREADY_EXISTS)
        {
            BASE_LOG_DEBUG(logger,
                           msg(base::Format("The %1 is there already: %2", what, e).toString()));
            return base::String();
        }
        base::String text = base::Format("Could not store the %1: %2", what, e).toString();
        BASE_LOG_ERROR(logger, msg(text));
        return text;
    }
}
}  // namespace

base::Int32 KovoSMSInterface::updateSMSPolicy(const base::String&, const base::String& trigger,
                                              wbem::CIMInstance& result,
                                              const wbem::ProviderEnvironmentIFCRef& env,
                                              const MPParametersRef& mp)
{
    const base::Logger logger("wex.policy");
    typeCountMap counts;
    base::Int32 deleted = 0;
    base::Int32 created = 0;
    base::Int32 updated = 0;
    base::Int32 unchanged = 0;
    base::Int32 rc = 1;
    base::String windowError;  // the compatibility window's failure, reported after the others
    const wbem::CIMOMHandleIFCRef handle = env->getCIMOMHandle();
    shapeResult(handle, result, RESULT_CLASS);
    try
    {
        const base::String shortName = TOVIKNS2::getMyHostname();
        base::String longName = shortName;
        try
        {
            longName = base::SocketUtils::getFullyQualifiedHostName();
        }
        catch (const base::Exception& e)
        {
            BASE_LOG_DEBUG(logger, msg(base::Format("Failed to obtain long host name. Proceding "
                                                    "with short name \"%1\": %2",
                                                    shortName, e)
                                           .toString()));
        }
        if (!trigger.empty())
        {
            const wbem::XMLNode node = wbem::XMLParserDOM::parse(trigger);
            node.mustElement("RequestAssignments");
            BASE_LOG_DEBUG(logger, msg("IN TRIGGERMESSAGE: " + node.getAttribute("ResourceType")));
        }
        const wbem::CIMInstanceArray current =
            handle->execQueryA(POLICY_NS, "select * from CCM_Policy", "wql");
        BASE_LOG_DEBUG(logger,
                       msg(base::Format("Loaded %1 Current Policies.", current.size()).toString()));
        if (mp->m_commMode == E_MP_DIRECT && !repositoryContainsCertificates(handle))
        {
            BASE_LOG_DEBUG(logger, msg("Pre-fetching mp certificates."));
            MPCerts certs;
            getMPCertificates(handle, certs, mp);
        }
        wbem::XMLNode reply = submitPolicyRequest(handle, shortName, longName, mp);
        if (reply.getName() == "Registration")
        {
            if (reply.getAttribute("TaskType") != "Reset")
            {
                setError(result, "Received unknown XML: " + reply.toString());
                return 1;
            }
            wbem::CIMInstance resetResult;
            if (doRegistrationReset(resetResult, env, mp) != 0)
            {
                setError(result, "MP Requested Registration reset failed: " +
                                     resetResult.getPropertyValue("ErrorMessage").toString());
                return 1;
            }
            reply = submitPolicyRequest(handle, shortName, longName, mp);
            if (reply.getName() != "ReplyAssignments")
            {
                setError(result,
                         "Received unknown XML after registration reset: " + reply.toString());
                return 1;
            }
        }
        PolicyBodyFailed failedBodies;
        const wbem::CIMInstanceArray fresh =
            processPolicyAssignmentXML(reply, handle, mp, &failedBodies);
        const std::size_t refused = calculatePolicyDifferential(
            handle, current, fresh, deleted, created, updated, unchanged, counts, failedBodies);
        if (countTotal(counts, E_SCCM_SPECIFIC) != 0 ||
            countTotal(counts, E_MAINTENANCE_WINDOW) != 0 ||
            countTotal(counts, E_SOFTWARE_UPDATES) != 0)
        {
            setStateData(handle, "MPCompatabilityMode", "ConfigMgr");
        }
        else
        {
            setStateData(handle, "MPCompatabilityMode", "SMS");
            windowError =
                injectOwnInstance(logger, "compatibility maintenance window",
                                  [&] { injectMaintenanceWindow(handle, counts, deleted); });
        }
        if (countNewOrChanged(counts, E_SOFTWARE_DISTRIBUTION) != 0 ||
            countNewOrChanged(counts, E_MAINTENANCE_WINDOW) != 0)
        {
            BASE_LOG_DEBUG(
                logger, msg("Software distribution or maintenance window policies have changed."));
        }
        if (countNewOrChanged(counts, E_SOFTWARE_UPDATES) != 0)
        {
            BASE_LOG_DEBUG(logger, msg("Software update policies have changed.  An update check "
                                       "should be performed."));
        }
        if (countTotalChanges(counts, E_SOFTWARE_METERING_CLIENT_CONFIGURATION) != 0 ||
            countTotalChanges(counts, E_SOFTWARE_METERING) != 0)
        {
            BASE_LOG_DEBUG(logger, msg("Software metering policies have changed."));
            createSubscriptionsForMeteringRules(handle);
        }
        else if (countTotal(counts, E_SOFTWARE_METERING) != 0)
        {
            BASE_LOG_DEBUG(logger,
                           msg("Software metering policies exist.  Regenerating subscriptions."));
            createSubscriptionsForMeteringRules(handle);
        }
        storeMeteringCountInInstance(
            handle, static_cast<unsigned>(countTotal(counts, E_SOFTWARE_METERING)));
        result.setProperty("TotalNumNew", wbem::CIMValue(static_cast<base::UInt32>(created)));
        result.setProperty("TotalNumUpdated", wbem::CIMValue(static_cast<base::UInt32>(updated)));
        result.setProperty("TotalNumDeleted", wbem::CIMValue(static_cast<base::UInt32>(deleted)));
        result.setProperty("TotalNumUnchanged",
                           wbem::CIMValue(static_cast<base::UInt32>(unchanged)));
        setOutputInfo(counts, result);
        if (refused != 0)
        {
            setError(result, base::Format("Policy update unsuccessful.\n %1 policy instances "
                                          "could not be stored.",
                                          refused)
                                 .toString());
            if (!windowError.empty()) addError(result, windowError);
        }
        else if (!windowError.empty())
        {
            setError(result, "Policy update unsuccessful.\n " + windowError);
        }
        else
        {
            rc = 0;
        }
    }
    catch (const base::ThreadCancelledException&)
    {
        injectPolicyUpdate(handle);
        throw;
    }
    catch (const wbem::CIMException& e)
    {
        addError(result, base::Format("Policy update unsuccessful.\n %1", e).toString());
    }
    catch (const wbem::DOMException& e)
    {
        setError(result,
                 base::Format("Malformed XML in policy update.\nSpecific Error: %1", e).toString());
    }
    catch (const wbem::MOFCompilerException& e)
    {
        setError(result,
                 base::Format("Malformed MOF in policy update.\nSpecific Error: %1", e).toString());
    }
    catch (const base::Exception& e)
    {
        setError(result,
                 base::Format("Exception occurred during policy update.\nError: %1", e).toString());
    }
    catch (...)
    {
        setError(result, "Unknown error updating policy.");
    }
    const base::String scheduleError =
        injectOwnInstance(logger, "policy update schedule", [&] { injectPolicyUpdate(handle); });
    if (!scheduleError.empty())
    {
        rc = 1;
        addError(result, scheduleError);
    }
    if (rc != 0)
    {
        const wbem::CIMValue error = result.getPropertyValue("ErrorMessage");
        BASE_LOG_ERROR(logger, msg("The policy update failed: " +
                                   (error.isNull() ? base::String() : error.toString())));
    }
    return rc;
}
}  // namespace OrvaneKovo
