// The policy cycle's conversation with the management point (PolicyAgent.h):
// the assignment request and the walk of the assignments it returns. The
// other pieces have their own sources: PolicyBodies.cpp (body download with
// its digests checked by HashValidator.cpp, MOF creation),
// PolicyDifferential.cpp, PolicyChangeStatistics.cpp and
// PolicyInjectedInstances.cpp (the two instances the client makes itself).
#include "policy/PolicyAgent.h"

#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/KovoConfig.h"
#include "client-common/KovoStateData.h"
#include "client-common/OrvaneMPOperations.h"
#include "policy/PolicyLog.h"
#include "policy/PolicyPaths.h"
#include "policy/PolicyUtils.h"
#include "wbem/XMLEscape.h"
#include "wbem/XMLParserDOM.h"
#include "wbem/XMLPrettyPrint.h"

namespace OrvaneKovo
{
namespace
{
using policyagent::detail::logger;
using policyagent::detail::msg;
using policyagent::detail::policyIDOfLocation;
}  // namespace

// --- Request ----------------------------------------------------------------

base::String buildPolicyRequest(const base::String& siteCode, const base::String& clientID,
                                const base::String& shortName, const base::String& longName)
{
    // The four values go through XMLEscape because each lands in element text, where an ampersand
    // or angle bracket in a host name would break the document. The "SMS:" prefix stays outside
    // the escaped part, so a site code of ABC gives a PolicySource of SMS:ABC. The SID element is
    // sent empty.
    return "<RequestAssignments SchemaVersion=\"1.00\" RequestType=\"Always\" Ack=\"False\" "
           "ValidationRequest=\"CRC\"><PolicySource>SMS:" +
           wbem::XMLEscape(siteCode) + "</PolicySource><Identification><Machine><ClientID>" +
           wbem::XMLEscape(clientID) + "</ClientID><NetBIOSName>" + wbem::XMLEscape(shortName) +
           "</NetBIOSName><FQDN>" + wbem::XMLEscape(longName) +
           "</FQDN><SID></SID></Machine></Identification><Resource "
           "ResourceType=\"Machine\"/></RequestAssignments>";
}

// Gathers the client ID and site code, builds the request, chooses how strict to be about the
// reply's signature from the communication mode, and returns the parsed reply for
// processPolicyAssignmentXML to walk. Nothing is caught here, so a failure in any step reaches the
// caller and no partial reply is returned.
wbem::XMLNode submitPolicyRequest(const wbem::CIMOMHandleIFCRef& handle,
                                  const base::String& shortName, const base::String& longName,
                                  const MPParametersRef& mp)
{
    const base::String clientID = getClientID(handle, E_CURRENT_CLIENT_ID);
    const base::String siteCode = getConfigItem("wexcm.site_code");
    const base::String request = buildPolicyRequest(siteCode, clientID, shortName, longName);
    BASE_LOG_DEBUG(logger(), msg("policyHeader: " + request));
    ParamArray parts;
    parts.push_back({"request", request});
    // Direct replies must be signed. Through the TLS proxy, whose chain was
    // verified, a signature that is present is still verified. Over plain
    // HTTP through the proxy nothing else protects the assignments (and the
    // digests in them are what vouch for the bodies), so a signature is
    // required unless the site's setting accepts unsigned policy there.
    MPSignatureRequirements requirement = E_SIGNATURE_IF_PRESENT;
    // Only the two modes named below can raise the requirement. Any other mode keeps
    // E_SIGNATURE_IF_PRESENT, so a mode added to the enumeration needs its own branch here if its
    // transport does not vouch for the reply.
    if (mp->m_commMode == E_MP_DIRECT)
    {
        requirement = E_SIGNATURE_REQUIRED;
    }
    else if (mp->m_commMode == E_MP_PROXY)
    {
        // The setting is read only inside this branch, so switching it on has no effect on direct
        // communication, where the signature stays required.
        if (getConfigFlag(ALLOW_UNSIGNED_HTTP_POLICY_KEY))
        {
            BASE_LOG_ERROR(logger(), msg(base::Format("Policy over plain HTTP through the proxy "
                                                      "is accepted without a signature (%1).",
                                                      ALLOW_UNSIGNED_HTTP_POLICY_KEY)
                                             .toString()));
        }
        else
        {
            requirement = E_SIGNATURE_REQUIRED;
        }
    }
    // The requirement travels with the request, so the parser below only gets a reply that
    // getMPResponse has returned under that requirement.
    const base::String reply = getMPResponse(handle, policy, parts, requirement, mp);
    return wbem::XMLParserDOM::parse(reply);
}

// --- Assignments ------------------------------------------------------------

wbem::CIMInstanceArray processPolicyAssignmentXML(const wbem::XMLNode& reply,
                                                  const wbem::CIMOMHandleIFCRef& handle,
                                                  const MPParametersRef& mp,
                                                  PolicyBodyFailed* failed)
{
    BASE_LOG_DEBUG(logger(),
                   msg(" After calling parse( policyResponse ) replyAssignmentsNode is : " +
                       wbem::XMLPrettyPrint(reply.toString())));
    // Collects the instances of every policy that applies, in document order. A reply without
    // usable assignments gives an empty array, which is a normal result and not an error.
    wbem::CIMInstanceArray result;
    for (wbem::XMLNode assignment = reply.getChild(); !assignment.isNull();
         assignment = assignment.getNext())
    {
        if (assignment.getName() != "PolicyAssignment")
        {
            continue;
        }
        BASE_LOG_DEBUG(logger(), msg("Found PolicyAssignemt node : " +
                                     wbem::XMLPrettyPrint(assignment.toString())));
        if (assignment.getChild().isNull())
        {
            BASE_LOG_DEBUG(logger(), msg("A node of type PolicyAssignment must have at least one "
                                         "child of type Policy or Condition."));
            continue;
        }
        // These counters start afresh for each assignment and only feed the log. What decides
        // whether a policy is processed is nextPolicyHasTrueCondition.
        base::UInt64 childNumber = 0;
        base::UInt64 conditionNodesFound = 0;
        std::size_t policyNodesFound = 0;
        bool lastNodeWasCondition = false;
        // Starts true so that a Policy standing before any Condition, or in an assignment with
        // none, is processed unconditionally. Being declared inside the loop, it never carries a
        // result over from the previous assignment.
        bool nextPolicyHasTrueCondition = true;
        for (wbem::XMLNode child = assignment.getChild(); !child.isNull(); child = child.getNext())
        {
            BASE_LOG_DEBUG(logger(), msg(base::Format("child %1 of PolicyAssignment is: %2 ",
                                                      childNumber, child.getName())
                                             .toString()));
            if (child.getName() == "Condition")
            {
                ++conditionNodesFound;
                BASE_LOG_DEBUG(
                    logger(),
                    msg(base::Format(" %1 conditionNodesFound.", conditionNodesFound).toString()));
                if (conditionNodesFound > 1)
                {
                    BASE_LOG_DEBUG(logger(), msg(" Warning: Multiple Conditions encountered. All "
                                                 "Policies in this PolicyAssignment node will use "
                                                 "the most recent Condition."));
                }
                if (lastNodeWasCondition)
                {
                    BASE_LOG_DEBUG(logger(), msg(" Warning: Multiple consecutive Conditions "
                                                 "encountered. Previous condition will be "
                                                 "ignored."));
                }
                lastNodeWasCondition = true;
                // The new result replaces the old one; conditions are not combined. With the
                // children Condition (false), Policy A, Policy B, Condition (true), Policy C, both
                // A and B are skipped and C is processed.
                nextPolicyHasTrueCondition =
                    PolicyUtils::process_Condition_Of_Policy(child, handle);
                BASE_LOG_DEBUG(logger(), msg(base::Format("nextPolicyHasTrueCondition set to %1",
                                                          nextPolicyHasTrueCondition)
                                                 .toString()));
                ++childNumber;
            }
            else if (child.getName() == "Policy")
            {
                ++policyNodesFound;
                // Only the marker for consecutive conditions is cleared. The condition's result
                // stays in force, so several policies in a row share the Condition before them.
                lastNodeWasCondition = false;
                // Stays true for a policy skipped by its condition or lacking a PolicyLocation as
                // its first child, so neither is reported in failed. Only a body that was
                // attempted and did not make it counts as a failure.
                bool ok = true;
                if (nextPolicyHasTrueCondition)
                {
                    const wbem::XMLNode location = child.getChild();
                    if (!location.isNull() && location.getName() == "PolicyLocation")
                    {
                        // Appends to result only on success. A HashValidatorException is not
                        // caught here: it ends the whole walk, and the instances gathered so far
                        // are lost with it, so one refused body stops the update instead of being
                        // skipped.
                        ok = processPolicyLocationXML(location, handle, mp, result);
                        // The list is optional. A caller that passes none still gets the other
                        // policies' instances, but cannot tell from the return value that a body
                        // failed, and so cannot protect that policy's stored instances in the
                        // differential.
                        if (!ok && failed != nullptr)
                        {
                            // The attribute on the Policy element is preferred; the ID taken from
                            // the location's text is the fallback. The entry has to name the
                            // policy as its stored instances do, since the differential keeps
                            // instances by this ID.
                            base::String id = child.getAttribute("PolicyID");
                            if (id.empty())
                            {
                                id = policyIDOfLocation(location.getText());
                            }
                            failed->push_back(id);
                        }
                    }
                }
                else
                {
                    BASE_LOG_DEBUG(logger(), msg("Ignoring policy because "
                                                 "nextPolicyHasTrueCondition is false ."));
                }
                if (ok)
                {
                    ++childNumber;
                }
            }
            else
            {
                // An unknown element is reported but does not stop the assignment, and it leaves
                // the current condition result untouched for the policies after it.
                BASE_LOG_ERROR(
                    logger(), msg(base::Format(" %1 node not understood, ignored.", child.getName())
                                      .toString()));
                ++childNumber;
            }
        }
        BASE_LOG_DEBUG(
            logger(),
            msg(base::Format(" %1 policyNodesFound examined.", policyNodesFound).toString()));
        BASE_LOG_DEBUG(
            logger(),
            msg(base::Format(" %1 conditionNodesFound examined.", conditionNodesFound).toString()));
    }
    return result;
}
}  // namespace OrvaneKovo
