// KovoSMSInterface::doRegistration and doRegistrationReset: the client asks
// the site's management point to accept it and keeps the SMSID the site
// assigns as its client ID.
//
// One run sends a registration request, follows the answer (0 accepted, 1
// pending: confirm; 2 failed: retry; 3 rejected) with a wait of 60 s between
// attempts for at most 600 s, and stores the SMSID on acceptance. The SMSID
// must look like an identifier (letters, digits and ":{}-._"): anything else
// would corrupt every later request that carries it, so such a reply counts
// as one without an SMSID. Every value put into the request is XML-escaped.
// Waits and the time limit read base::getClock(). A host without a fully
// qualified name registers under its short name, as the policy request does.
#include <chrono>

#include "KovoSMSInterface.h"
#include "base/Clock.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/SocketUtils.h"
#include "base/ThreadCancelledException.h"
#include "client-common/KovoStateData.h"
#include "client-common/OrvaneMPOperations.h"
#include "client-common/OrvaneMPResponse.h"
#include "tovikcommon/HostInfo.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMException.h"
#include "wbem/XMLEscape.h"
#include "wbem/XMLParserDOM.h"

namespace OrvaneKovo
{
namespace
{
const char* const PREFIX = "Registration: ";
const char* const RESULT_CLASS = "Orvane_RegistrationFinished";
constexpr int WAIT_SECONDS = 60;
// Checked after a wait, not before a request. If replies come at once, requests go out at 0, 60,
// ... 540 s, and the check at 600 s ends the loop, so ten requests are the most; slow exchanges
// leave room for fewer.
constexpr int LIMIT_SECONDS = 600;
constexpr std::size_t MAX_SMSID_LENGTH = 256;

// The length is bounded as well as the alphabet: 256 characters pass, 257 do not, and an empty
// string is refused. The view carries its length, so a NUL inside the string is seen and refused
// like other foreign characters.
bool isValidSMSID(const base::String& id)
{
    if (id.empty() || id.length() > MAX_SMSID_LENGTH)
    {
        return false;
    }
    for (const char c : std::string_view(id.c_str(), id.length()))
    {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == ':' || c == '{' || c == '}' || c == '-' ||
                        c == '.' || c == '_';
        if (!ok)
        {
            return false;
        }
    }
    return true;
}

// Gives the attribute with a leading space, so that calls can be chained directly after an element
// name. The value alone is escaped; name has to be text that is valid XML as it stands.
base::String attribute(const char* name, const base::String& value)
{
    return base::String(" ") + name + "=\"" + wbem::XMLEscape(value) + "\"";
}

void setError(wbem::CIMInstance& result, const base::String& text)
{
    result.setProperty("ErrorMessage", wbem::CIMValue(text));
}

// Returns 0 once the SMSID is stored and 1 on failure, with the reason in the ErrorMessage of
// result. clientID is what the first request sends as its SMSID; a valid SMSID in a reply replaces
// it for the requests that follow.
base::Int32 doRegistrationAux(wbem::CIMInstance& result, const wbem::CIMOMHandleIFCRef& handle,
                              const base::String& clientID, const MPParametersRef& mp)
{
    const base::Logger logger("wex.registration");
    shapeResult(handle, result, RESULT_CLASS);
    try
    {
        base::String requestType = "Registration";
        const base::String netbiosName = TOVIKNS2::getMyHostname();
        base::String fqName = netbiosName;
        try
        {
            fqName = base::SocketUtils::getFullyQualifiedHostName();
        }
        catch (const base::SocketException& e)
        {
            // As the policy request does: a host without a domain registers
            // under its short name.
            BASE_LOG_DEBUG(
                logger,
                base::String(PREFIX) +
                    base::Format("No fully qualified host name, using \"%1\": %2", netbiosName, e)
                        .toString());
        }
        base::Int32 status = 0;
        base::String smsid = clientID;
        // Keeps its value across the rounds: an SMSID that came with a pending reply still counts
        // when a later reply accepts the client without repeating it.
        bool smsidReceived = false;
        // The monotonic clock, so that setting the system time during the waits neither stretches
        // nor cuts the limit.
        const auto started = base::getClock().monotonic();
        for (;;)
        {
            // Built anew in each round, because requestType turns into "Confirmation" after a
            // pending answer and smsid may have been replaced by the last reply.
            const base::String request =
                "<Data" + attribute("RequestType", requestType) +
                attribute("TimeStamp", "2008-11-10T20:22:42Z") + attribute("SMSID", smsid) +
                "><AgentInformation" + attribute("AgentType", "8") +
                attribute("AgentVersion",
                          "WEX for ConfigMgr " + KovoSMSInterface::getClientVersion()) +
                attribute("AgentIdentity", "WEXCM") + " /><DiscoveryProperties><Property" +
                attribute("Name", "Netbios Name") + attribute("Value", netbiosName) +
                " /><Property" + attribute("Name", "InternetFlag") + attribute("Value", "0") +
                " /><Property" + attribute("Name", "Locale ID") + attribute("Value", "1033") +
                " /><Property" + attribute("Name", "FQ Name") + attribute("Value", fqName) +
                " /></DiscoveryProperties></Data>";
            BASE_LOG_DEBUG(logger,
                           base::String(PREFIX) + "Submitting registration request: " + request);
            ParamArray parts;
            parts.push_back({"request", request});
            // The site sends registration replies unsigned.
            const base::String reply =
                getMPResponse(handle, registration, parts, E_SIGNATURE_NOT_CHECKED, mp);
            const wbem::XMLNode root = wbem::XMLParserDOM::parse(reply);
            BASE_LOG_DEBUG(logger, base::String(PREFIX) + "Successfully parsed response");
            const base::String replyID = root.getAttribute("SMSID");
            // A missing SMSID is passed over in silence and an invalid one is logged. In both
            // cases smsid keeps its earlier value and the status still decides what happens next.
            if (!replyID.empty())
            {
                if (isValidSMSID(replyID))
                {
                    smsid = replyID;
                    smsidReceived = true;
                }
                else
                {
                    BASE_LOG_ERROR(logger,
                                   base::String(PREFIX) +
                                       "Ignoring an SMSID that is not an identifier: " + replyID);
                }
            }
            // Read after the SMSID, so that a reply of whatever status can hand one over. The next
            // request uses it at once, but it is stored only in case 0 below.
            status = root.mustGetAttribute("Status").toInt32();
            if (status == 1)
            {
                requestType = "Confirmation";
                BASE_LOG_INFO(logger, base::String(PREFIX) +
                                          base::Format("The client registration request is being "
                                                       "processed by ConfigMgr, waiting %1 seconds "
                                                       "before retrieving confirmation.",
                                                       WAIT_SECONDS));
                base::getClock().sleep(base::Time::TimeDuration::seconds(WAIT_SECONDS));
            }
            else if (status == 3)
            {
                BASE_LOG_INFO(logger,
                              base::String(PREFIX) +
                                  "The client registration request was rejected.  Will not retry");
            }
            else if (status != 0)
            {
                BASE_LOG_INFO(logger, base::String(PREFIX) +
                                          base::Format("The client registration request failed "
                                                       "(status = %1), waiting %2 seconds before "
                                                       "trying again.",
                                                       status, WAIT_SECONDS));
                base::getClock().sleep(base::Time::TimeDuration::seconds(WAIT_SECONDS));
            }
            const bool expired =
                base::getClock().monotonic() - started >= std::chrono::seconds(LIMIT_SECONDS);
            // Only 1 and 2 lead to another round. When the limit ends those rounds, the last
            // status is still 1 or 2 and picks the message in the switch below.
            if ((status != 1 && status != 2) || expired)
            {
                break;
            }
        }
        switch (status)
        {
            case 0:
                // Without a valid SMSID from a reply, smsid is still the clientID this call
                // started with, which is empty after a reset, so there is nothing new to store.
                if (!smsidReceived)
                {
                    setError(result,
                             "Registration failed because ConfigMgr did not return a valid SMSID.");
                    return 1;
                }
                // Reached on acceptance alone: the other outcomes return or throw before this line
                // and do not touch the client ID here.
                setClientID(handle, smsid);
                return 0;
            case 1:
                setError(result,
                         "Registration failed. ConfigMgr returned status pending. Check the server "
                         "logs.");
                return 1;
            case 2:
                setError(result,
                         "Registration failed. ConfigMgr returned status failed. Check the server "
                         "logs.");
                return 1;
            case 3:
                setError(result,
                         "Registration failed. ConfigMgr returned status rejected. Check the "
                         "server logs.");
                return 1;
            default:
                setError(result, base::Format("Registration failed. ConfigMgr returned status %1. "
                                              "Check the server logs.",
                                              status)
                                     .toString());
                return 1;
        }
    }
    catch (const base::ThreadCancelledException&)
    {
        // Cancellation has to leave the function. The handlers below would turn it into an
        // ErrorMessage and an ordinary result of 1.
        throw;
    }
    catch (const wbem::CIMException& e)
    {
        setError(result, base::Format("Registration unsuccessful.\n %1", e).toString());
    }
    catch (const wbem::DOMException& e)
    {
        setError(result,
                 base::Format("Malformed XML in registration response.\nSpecific Error: %1", e)
                     .toString());
    }
    catch (const base::Exception& e)
    {
        setError(result,
                 base::Format("Exception occurred during registration.\nError: %1", e).toString());
    }
    catch (...)
    {
        setError(result, "Unknown error submitting Registration.");
    }
    // Reached from the handlers above that do not rethrow; each of them has set ErrorMessage.
    return 1;
}
}  // namespace

// The two strings are not used. getClientID runs before the try block of doRegistrationAux, so an
// exception from it goes to the caller and not into ErrorMessage.
base::Int32 KovoSMSInterface::doRegistration(const base::String&, const base::String&,
                                             wbem::CIMInstance& result,
                                             const wbem::ProviderEnvironmentIFCRef& env,
                                             const MPParametersRef& mp)
{
    const wbem::CIMOMHandleIFCRef handle = env->getCIMOMHandle();
    return doRegistrationAux(result, handle, getClientID(handle, E_CURRENT_CLIENT_ID), mp);
}

// Starts from an empty SMSID instead of the stored one, so the first request carries no earlier
// identity. The stored ID is not cleared here; it is replaced when the site accepts the client.
base::Int32 KovoSMSInterface::doRegistrationReset(wbem::CIMInstance& result,
                                                  const wbem::ProviderEnvironmentIFCRef& env,
                                                  const MPParametersRef& mp)
{
    return doRegistrationAux(result, env->getCIMOMHandle(), base::String(), mp);
}
}  // namespace OrvaneKovo
