// PolicyBodies.cpp - the body a PolicyLocation names (PolicyAgent.h):
// fetched with its digests checked, turned into MOF and compiled against
// "kovo/policy" without storing anything.
#include "KovoSMSInterface.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/Timeout.h"
#include "client-common/KovoStateData.h"
#include "client-common/OrvaneMPOperations.h"
#include "client-common/OrvaneMPResponse.h"
#include "policy/PolicyAgent.h"
#include "policy/PolicyLog.h"
#include "policy/PolicyPaths.h"
#include "policy/PolicyUtils.h"
#include "text/OrvaneTextOperations.h"
#include "tovikcommon/MOFPreprocessor.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMProperty.h"
#include "wbem/CIMQualifierType.h"
#include "wbem/MOF.h"
#include "wbem/XMLParserDOM.h"

namespace OrvaneKovo
{
namespace
{
using policyagent::detail::logger;
using policyagent::detail::msg;
using policyagent::detail::policyIDOfLocation;

base::String replaceAll(const base::String& text, const base::String& from, const base::String& to)
{
    return TOVIKNS2::search_replace(text, from, to);
}

// Fetches one body with a GET and hands the response to getSimpleMPResponse together with the
// validator, so the text returned to processPolicyLocationXML has been through the digest check
// before anything parses it.
base::String sendPolicyRequestToMP(const base::String& target,
                                   const MPResponseValidatorRef& validator,
                                   const MPParametersRef& mp, const wbem::CIMOMHandleIFCRef& handle)
{
    base::String url = target;
    // Both proxy modes reach bodies through another page, so the path is rewritten:
    // /SMS_MP/.sms_pol?x becomes /WEXCM_MP_Proxy/get_policy.aspx?x. A target without that text
    // goes on unchanged. This comes before the escaping below so that the search sees the text as
    // the assignment gave it.
    if (mp->m_commMode != E_MP_DIRECT)
    {
        url = replaceAll(url, "SMS_MP/.sms_pol", "WEXCM_MP_Proxy/get_policy.aspx");
    }
    // The parameter is joined with an ampersand, which relies on the target already having a query
    // string. The client ID is escaped on its own and appended afterwards, so the separator itself
    // is not touched by the escaping.
    url = escapeURL(url) + "&smsid=" + escapeForURL(getClientID(handle, E_CURRENT_CLIENT_ID));
    BASE_LOG_DEBUG(logger(), msg("sendPolicyRequestToMP getting URL: " + url));
    TOVIKNS2::HTTP::Response response =
        makeMPRequest(mp, "GET", url, TOVIKNS2::MIME::ContentRef(), base::Timeout::relative(60));
    // The assignment's digests are checked whichever way the body came.
    return getSimpleMPResponse(response, validator);
}
}  // namespace

// Has three outcomes: true with the compiled instances appended, false with instances left as they
// were and the reason logged, or a HashValidatorException passed on to the caller.
bool processPolicyLocationXML(const wbem::XMLNode& location, const wbem::CIMOMHandleIFCRef& handle,
                              const MPParametersRef& mp, wbem::CIMInstanceArray& instances)
{
    try
    {
        base::String target = location.getText();
        // Everything up to and including the first closing angle bracket is dropped, so a text of
        // abc>/path is requested as /path. Text without one is used whole.
        const std::size_t gt = target.indexOf('>');
        if (gt != base::String::npos)
        {
            target = target.substring(gt + 1);
        }
        BASE_LOG_DEBUG(logger(), msg("sending Policy Request: " + target));
        const MPResponseValidatorRef validator(new HashValidator(
            location.getAttribute("PolicyHash"), location.getAttribute("PolicyHashEx")));
        const base::String body = sendPolicyRequestToMP(target, validator, mp, handle);
        // The order matters: createPolicyMOF turns the XML into MOF text, the preprocessor works
        // on that text, and removeInvalidMOF filters what the preprocessor leaves, so the compiler
        // only sees the final form.
        const base::String mof =
            removeInvalidMOF(TOVIKNS2::preprocessMOF(createPolicyMOF(body, handle)));
        // Compilation fills local arrays, and the caller's array is extended only after it has
        // succeeded. A body that fails halfway therefore adds nothing. The classes and qualifiers
        // are required by the call but not used afterwards.
        wbem::CIMInstanceArray compiled;
        wbem::CIMClassArray classes;
        wbem::CIMQualifierTypeArray qualifiers;
        wbem::MOF::compileMOF(mof, handle, POLICY_NS, compiled, classes, qualifiers);
        for (const wbem::CIMInstance& i : compiled)
        {
            instances.push_back(i);
        }
        return true;
    }
    catch (const HashValidatorException&)
    {
        // Stands ahead of the base::Exception handler so that a digest mismatch leaves this
        // function as an exception. Turned into false, it would look like an ordinary download
        // failure and the walk would go on.
        throw;
    }
    // The policy is left out of this update (its stored instances stay):
    // an error, named with its id.
    catch (const wbem::MOFCompilerException& e)
    {
        BASE_LOG_ERROR(logger(), msg(base::Format("Policy %1 was not applied: its body does not "
                                                  "compile: %2",
                                                  policyIDOfLocation(location.getText()), e)
                                         .toString()));
    }
    catch (const base::Exception& e)
    {
        BASE_LOG_ERROR(logger(), msg(base::Format("Policy %1 was not applied: its body could not "
                                                  "be fetched or read: %2",
                                                  policyIDOfLocation(location.getText()), e)
                                         .toString()));
    }
    return false;
}

// Joins the MOF of each PolicyRule whose condition holds into one text. A root element other than
// Policy, or a Policy with no applicable rule, gives an empty string and no exception.
base::String createPolicyMOF(const base::String& body, const wbem::CIMOMHandleIFCRef& handle)
{
    wbem::XMLNode root;
    try
    {
        root = wbem::XMLParserDOM::parse(body);
    }
    catch (const wbem::DOMException&)
    {
        BASE_THROW(KovoSMSInterfaceException, "Failed parsing policy response XML");
    }
    base::String result;
    if (root.getName() == "Policy")
    {
        // The walk ends at the first sibling not named PolicyRule, so rules are read only as one
        // unbroken run from the start of the Policy element.
        for (wbem::XMLNode rule = root.getChild(); !rule.isNull() && rule.getName() == "PolicyRule";
             rule = rule.getNext())
        {
            BASE_LOG_DEBUG(logger(), msg("createPolicyMOF: found a PolicyRule node"));
            const wbem::XMLNode first = rule.getChild();
            if (first.isNull())
            {
                BASE_LOG_DEBUG(logger(),
                               msg("createPolicyMOF: PolicyRule has no children! skipping it."));
                continue;
            }
            wbem::XMLNode action = first;
            // A condition counts only as the rule's first child. Without one, that first child
            // must itself be the PolicyAction; otherwise the rule is dropped by the check further
            // down.
            if (first.getName() == "Condition")
            {
                BASE_LOG_DEBUG(logger(), msg("createPolicyMOF: found a condition node"));
                // Cleared because action still points at the Condition. If no PolicyAction
                // follows, it stays null and the later null check skips the rule.
                action = wbem::XMLNode();
                for (wbem::XMLNode n = first; !n.isNull(); n = n.getNext())
                {
                    if (n.getName() == "PolicyAction")
                    {
                        action = n;
                        break;
                    }
                }
                // Evaluated after the search for the action because the false branch logs the
                // action's size. Only the size is written, for the same reason as at the end of
                // this function.
                if (!PolicyUtils::process_Condition_Of_Policy(first, handle))
                {
                    BASE_LOG_DEBUG(logger(), msg("createPolicyMOF: condition evaluated to false"));
                    BASE_LOG_DEBUG(
                        logger(), msg(base::Format("createPolicyMOF: Not evaluating policy action "
                                                   "(%1 bytes)",
                                                   action.isNull() ? 0 : action.toString().length())
                                          .toString()));
                    continue;
                }
                BASE_LOG_DEBUG(
                    logger(),
                    msg("createPolicyMOF: condition evaluated to true, finding PolicyRule node"));
            }
            if (action.isNull() || action.getName() != "PolicyAction")
            {
                continue;
            }
            BASE_LOG_DEBUG(logger(), msg("createPolicyMOF: found a PolicyAction node"));
            const base::String type = action.getAttribute("PolicyActionType");
            if (type == "WMI-MOF")
            {
                // The text is already MOF and is taken as it stands. The newline after each
                // fragment keeps the last line of one rule from running into the first of the
                // next.
                result += action.getText();
                result += "\n";
            }
            else if (type == "WMI-XML")
            {
                // The instance XML is converted with the policy's identity handed over as extra
                // properties. Three of them come from the Policy root and are the same for all its
                // rules; PolicyRuleID comes from the rule at hand.
                PropertyArray extra;
                const std::pair<const char*, base::String> ids[] = {
                    {"PolicyID", root.getAttribute("PolicyID")},
                    {"PolicyRuleID", rule.getAttribute("PolicyRuleID")},
                    {"PolicyVersion", root.getAttribute("PolicyVersion")},
                    {"PolicySource", root.getAttribute("PolicySource")}};
                for (const auto& [name, value] : ids)
                {
                    // A missing attribute is left out instead of being passed on as a property
                    // with an empty value.
                    if (!value.empty())
                    {
                        extra.push_back(wbem::CIMProperty(name, wbem::CIMValue(value)));
                    }
                }
                result += PolicyUtils::convertWMIXMLToMOF(action, extra);
                result += "\n";
            }
            else
            {
                // An unknown type adds nothing to the result, and the remaining rules are still
                // handled.
                BASE_LOG_DEBUG(logger(),
                               msg(base::Format("createPolicyMOF: unknown PolicyAction "
                                                "PolicyActionType: %1. Only WMI-MOF and WMI-XML "
                                                "are handled.  Node=%2 (%3 bytes)",
                                                type, action.getName(), action.toString().length())
                                       .toString()));
            }
        }
    }
    // Policy may carry credentials (program accounts, share passwords): the
    // log gets the size of what was made, never the text.
    BASE_LOG_DEBUG(logger(),
                   msg(base::Format("Created policy mof (%1 bytes)", result.length()).toString()));
    return result;
}
}  // namespace OrvaneKovo
