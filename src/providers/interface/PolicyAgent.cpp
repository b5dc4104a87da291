// The policy cycle's pieces (PolicyAgent.h): the assignment request, the
// walk of the assignments, body download with its digests, MOF creation,
// the differential, the change statistics and the two instances the client
// makes itself.
#include "PolicyAgent.h"

#include <openssl/evp.h>
#include <openssl/objects.h>

#include <algorithm>
#include <mutex>

#include "Hasher.h"
#include "KovoSMSInterface.h"
#include "PolicyUtils.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/Timeout.h"
#include "client-common/KovoConfig.h"
#include "client-common/KovoStateData.h"
#include "client-common/OrvaneMPOperations.h"
#include "client-common/OrvaneMPResponse.h"
#include "text/OrvaneTextOperations.h"
#include "tovikcommon/MOFPreprocessor.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMException.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMProperty.h"
#include "wbem/CIMQualifierType.h"
#include "wbem/MOF.h"
#include "wbem/XMLEscape.h"
#include "wbem/XMLParserDOM.h"
#include "wbem/XMLPrettyPrint.h"

namespace OrvaneKovo
{
// Turns the management point's policy into stored CIM instances. submitPolicyRequest fetches the
// assignments; processPolicyAssignmentXML walks them and passes each location whose condition
// holds to processPolicyLocationXML, which downloads the body, has its digests checked and
// compiles it. calculatePolicyDifferential then brings POLICY_NS in line with the result and
// counts the changes by category, which setOutputInfo reports. Policies whose body failed are
// collected by id during the walk; the differential needs that list as its keep argument, or it
// would delete their stored instances.
BASE_DEFINE_EXCEPTION(HashValidator);

namespace
{
const char* const PREFIX = "PolicyUpdate: ";

const base::Logger& logger()
{
    // Created on first use; the language makes that initialisation happen once even when several
    // threads arrive together.
    static const base::Logger instance("wex.policy");
    return instance;
}

base::String msg(const base::String& text) { return base::String(PREFIX) + text; }

// Indexed by the numeric value of PolicyType in getPolicyDescription, so the order must follow the
// enum. A value added to the enum needs its text at the same position; past the end of the table
// the name is "Unknown".
const char* const DESCRIPTIONS[] = {"Scheduling and Other",
                                    "Hardware Inventory",
                                    "File Collection",
                                    "Software Inventory",
                                    "Software Distribution",
                                    "Discovery Related",
                                    "Software Metering",
                                    "Maintenance Window",
                                    "SCCM-Specific",
                                    "Client Configuration",
                                    "Software Metering Client Configuration",
                                    "Software Updates"};

// One row of the fallback table with which divineCategory derives a category from an instance's
// class name.
struct ClassMapping
{
    const char* className;
    PolicyType type;
};
// Names are compared whole, so a subclass of a listed class does not match its parent's row. A
// class without a row is counted under E_SCHEDULING_AND_OTHER.
const ClassMapping CLASS_MAPPINGS[] = {
    {"OrvaneKovo_FileCollectionFilteringRule", E_FILE_COLLECTION},
    {"OrvaneKovo_InventoryFilteringRule", E_SOFTWARE_INVENTORY},
    {"CCM_SoftwareMeteringRule", E_SOFTWARE_METERING},
    {"CCM_Scheduler_ScheduledMessage", E_SCHEDULING_AND_OTHER},
    {"CCM_ServiceWindow", E_MAINTENANCE_WINDOW},
    {"CCM_ClientAgentConfig", E_SCCM_SPECIFIC},
    {"CCM_ConfigurationManagementClientConfig", E_SCCM_SPECIFIC},
    {"CCM_RootCACertificates", E_SCCM_SPECIFIC},
    {"CCM_SystemHealthClientConfig", E_SCCM_SPECIFIC},
    {"NAPComplianceDefinition", E_SCCM_SPECIFIC},
    {"CCM_SoftwareMeteringClientConfig", E_SOFTWARE_METERING_CLIENT_CONFIGURATION},
    {"CCM_SoftwareDistributionClientConfig", E_CLIENT_CONFIGURATION},
    {"CCM_InventoryClientConfig", E_CLIENT_CONFIGURATION},
    {"CCM_RemoteTools_Policy", E_CLIENT_CONFIGURATION},
    {"CCM_SourceUpdateClientConfig", E_CLIENT_CONFIGURATION},
    {"CCM_SoftwareUpdatesClientConfig", E_SOFTWARE_UPDATES},
    {"CCM_UpdateSource", E_SOFTWARE_UPDATES},
};

// Looks up without inserting: operator[] would add an empty entry for a category that did not
// occur. The pointer refers into the map and is null when the category is absent.
const TypeCounts* findCounts(const typeCountMap& counts, PolicyType type)
{
    const auto it = counts.find(type);
    return it == counts.end() ? nullptr : &it->second;
}

// The default empty namespace gives stored and freshly compiled instances comparable paths. A real
// namespace is passed where the path addresses an instance in the repository.
wbem::CIMObjectPath pathOf(const wbem::CIMInstance& instance, const char* ns = "")
{
    return wbem::CIMObjectPath(ns, instance);
}

// The instances of one input, sorted by object path, one per path.
wbem::CIMInstanceArray sortedUnique(const wbem::CIMInstanceArray& in)
{
    // The paths are built once up front, so that the sort does not construct new ones for each
    // comparison.
    std::vector<std::pair<wbem::CIMObjectPath, wbem::CIMInstance>> keyed;
    keyed.reserve(in.size());
    for (const wbem::CIMInstance& i : in)
    {
        keyed.emplace_back(pathOf(i), i);
    }
    // The sort is stable so that among instances with the same path the one that came first in the
    // input stays first, and is the one kept below.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    wbem::CIMInstanceArray out;
    for (std::size_t n = 0; n < keyed.size(); ++n)
    {
        // In sorted order, a path that is not greater than its predecessor is a duplicate. For the
        // paths A, B, B the first A and the first B are kept and the third entry is dropped.
        if (n == 0 || keyed[n - 1].first < keyed[n].first)
        {
            out.push_back(keyed[n].second);
        }
    }
    return out;
}

base::String replaceAll(const base::String& text, const base::String& from, const base::String& to)
{
    return TOVIKNS2::search_replace(text, from, to);
}

// The PolicyID a PolicyLocation's URL names ("...?pid=<id>&..."), else "".
base::String policyIDOfLocation(const base::String& target)
{
    // Takes "get?v=2&pid=ABC1" apart into "v=2" and "pid=ABC1" and returns "ABC1". The first pid
    // parameter wins, and its value is returned as written, without undoing any URL escaping.
    const std::size_t q = target.indexOf('?');
    if (q == base::String::npos)
    {
        return base::String();
    }
    for (const base::String& pair : target.substring(q + 1).tokenize("&"))
    {
        if (pair.startsWith("pid="))
        {
            return pair.substring(4);
        }
    }
    return base::String();
}
}  // namespace

// --- Change statistics ------------------------------------------------------

TypeCounts operator+(const TypeCounts& a, const TypeCounts& b)
{
    TypeCounts r;
    r.deleted = a.deleted + b.deleted;
    r.updated = a.updated + b.updated;
    r.created = a.created + b.created;
    r.unchanged = a.unchanged + b.unchanged;
    return r;
}

const char* getPolicyDescription(PolicyType type)
{
    // The conversion to an unsigned type lets a single comparison reject every value outside the
    // table.
    const auto n = static_cast<std::size_t>(type);
    return n < std::size(DESCRIPTIONS) ? DESCRIPTIONS[n] : "Unknown";
}

// Folds the finer categories into the groups that are reported. Both target groups map to
// themselves, so one application is enough; a new mapping should keep that property, because
// mergeCountsByMainGroup does not repeat the step.
PolicyType getMainPolicyGroup(PolicyType type)
{
    if (type == E_MAINTENANCE_WINDOW || type == E_SCCM_SPECIFIC)
    {
        return E_SCHEDULING_AND_OTHER;
    }
    if (type == E_SOFTWARE_METERING_CLIENT_CONFIGURATION)
    {
        return E_CLIENT_CONFIGURATION;
    }
    return type;
}

// Evidence is tried in a fixed order: InventoryActionID, then TriggerMessage, then the class name.
// The first property that is not null decides, even if its value is not recognised. A scheduled
// message whose action id ends in 0001 is hardware inventory, while one ending in 0002 stays in
// the default category without a look at the class table.
PolicyType divineCategory(const wbem::CIMInstance& instance)
{
    PolicyType type = E_SCHEDULING_AND_OTHER;
    BASE_LOG_DEBUG(logger(), msg("Checking for policy category."));
    const wbem::CIMValue action = instance.getPropertyValue("InventoryActionID");
    const wbem::CIMValue trigger = instance.getPropertyValue("TriggerMessage");
    if (!action.isNull())
    {
        BASE_LOG_DEBUG(logger(), msg("Found inventoryActionID attribute."));
        const base::String id = action.toString();
        if (id == "{00000000-0000-0000-0000-000000000001}")
        {
            type = E_HARDWARE_INVENTORY;
        }
        else if (id == "{00000000-0000-0000-0000-000000000003}")
        {
            type = E_DISCOVERY_RELATED;
        }
    }
    else if (!trigger.isNull())
    {
        BASE_LOG_DEBUG(logger(), msg("Found TriggerMessage attribute."));
        // A plain text search; the trigger message is not parsed as XML, so the word counts
        // wherever it stands in the message.
        if (trigger.toString().indexOf("SoftwareDeploymentMessage") != base::String::npos)
        {
            type = E_SOFTWARE_DISTRIBUTION;
        }
    }
    else
    {
        const base::String cls = instance.getClassName();
        BASE_LOG_DEBUG(logger(), msg(base::Format("Checking className (%1).", cls).toString()));
        for (const ClassMapping& m : CLASS_MAPPINGS)
        {
            if (cls == m.className)
            {
                type = m.type;
                break;
            }
        }
    }
    BASE_LOG_DEBUG(logger(), msg(base::Format("Going with \"%1\" category (%2)",
                                              getPolicyDescription(type), static_cast<int>(type))
                                     .toString()));
    return type;
}

void addToCategoryCount(typeCountMap& counts, const wbem::CIMInstance& instance,
                        TypeCounts::UpdateType type)
{
    // The entry is created when the category is first met, so the map holds only categories that
    // really had an instance.
    TypeCounts& c = counts[divineCategory(instance)];
    switch (type)
    {
        case TypeCounts::E_DELETED:
            ++c.deleted;
            break;
        case TypeCounts::E_UPDATED:
            ++c.updated;
            break;
        case TypeCounts::E_NEW:
            ++c.created;
            break;
        case TypeCounts::E_UNCHANGED:
            ++c.unchanged;
            break;
    }
}

// Counts what the category holds after the update, which is why deletions are left out. With 3
// deleted, 1 updated, 2 created and 4 unchanged the result is 7. The map is read for exactly this
// type: for a whole group, pass counts that went through mergeCountsByMainGroup.
std::size_t countTotal(const typeCountMap& counts, PolicyType type)
{
    const TypeCounts* c = findCounts(counts, type);
    return c ? static_cast<std::size_t>(c->updated + c->created + c->unchanged) : 0;
}

// Leaves out unchanged and deleted instances; the numbers 3 deleted, 1 updated, 2 created and 4
// unchanged give 3.
std::size_t countNewOrChanged(const typeCountMap& counts, PolicyType type)
{
    const TypeCounts* c = findCounts(counts, type);
    return c ? static_cast<std::size_t>(c->updated + c->created) : 0;
}

// Adds deletions to the new and changed instances, so the same numbers give 6.
std::size_t countTotalChanges(const typeCountMap& counts, PolicyType type)
{
    const TypeCounts* c = findCounts(counts, type);
    return c ? static_cast<std::size_t>(c->deleted + c->updated + c->created) : 0;
}

// Sums the categories that share a main group into a new map and leaves the input alone. In the
// order deleted, updated, created, unchanged, Scheduling (1, 0, 2, 5) and Maintenance Window (0,
// 1, 0, 3) become a single Scheduling entry of (1, 1, 2, 8).
typeCountMap mergeCountsByMainGroup(const typeCountMap& counts)
{
    typeCountMap merged;
    for (const auto& [type, c] : counts)
    {
        const PolicyType group = getMainPolicyGroup(type);
        if (group != type)
        {
            BASE_LOG_DEBUG2(
                logger(), msg(base::Format("Merging policy counts for \"%1\" into \"%2\"",
                                           getPolicyDescription(type), getPolicyDescription(group))
                                  .toString()));
        }
        // Accumulates on what earlier categories of the group have left, so the order in which the
        // categories are visited does not affect the sums.
        TypeCounts& g = merged[group];
        g = g + c;
        BASE_LOG_DEBUG3(logger(), msg(base::Format("Counts for \"%1\" are now (%2, %3, %4, %5)",
                                                   getPolicyDescription(group), g.deleted,
                                                   g.updated, g.created, g.unchanged)
                                          .toString()));
    }
    return merged;
}

void setOutputInfo(const typeCountMap& counts, wbem::CIMInstance& result)
{
    const typeCountMap merged = mergeCountsByMainGroup(counts);
    result.setProperty("NumCategories", wbem::CIMValue(static_cast<base::UInt32>(merged.size())));
    // Five parallel arrays: position n in each of them describes the same group. The loop must
    // therefore push to all five for every group, or the numbers would shift against the names.
    // Empty counts give NumCategories 0 and empty arrays.
    base::StringArray names;
    wbem::UInt32Array created;
    wbem::UInt32Array deleted;
    wbem::UInt32Array updated;
    wbem::UInt32Array unchanged;
    for (const auto& [group, c] : merged)
    {
        names.push_back(getPolicyDescription(group));
        created.push_back(static_cast<base::UInt32>(c.created));
        deleted.push_back(static_cast<base::UInt32>(c.deleted));
        updated.push_back(static_cast<base::UInt32>(c.updated));
        unchanged.push_back(static_cast<base::UInt32>(c.unchanged));
    }
    result.setProperty("CategoryName", wbem::CIMValue(names));
    result.setProperty("NumNew", wbem::CIMValue(created));
    result.setProperty("NumDeleted", wbem::CIMValue(deleted));
    result.setProperty("NumUpdated", wbem::CIMValue(updated));
    result.setProperty("NumUnchanged", wbem::CIMValue(unchanged));
}

// Called when creating an instance failed with an invalid class or not-found error; it only adds
// the instance's path to the debug log and repairs nothing.
void logUnknownInstance(const wbem::CIMInstance& instance)
{
    BASE_LOG_DEBUG(logger(), msg("Gathering details for unknown instance."));
    BASE_LOG_DEBUG(logger(), msg(base::Format("Found instance of unexpected type: %1",
                                              pathOf(instance).toString())
                                     .toString()));
}

// --- Digests ----------------------------------------------------------------

HashValidator::HashValidator(const base::String& policyHash, const base::String& policyHashEx)
    : m_md5(policyHash), m_hashEx(policyHashEx)
{
}

HashValidator::~HashValidator() = default;

// Both digests have to match. The md5 one is checked in any case, so an empty PolicyHash fails the
// body, while PolicyHashEx is checked only if it is given. Any failure is thrown as
// HashValidatorException; returning normally means the body passed.
void HashValidator::validate(base::Array<char>& body)
{
    validateHash(body, m_md5, "md5");
    if (m_hashEx.empty())
    {
        return;
    }
    // The extended hash has the form algorithm, colon, digest: "SHA1:AB12" is checked as algorithm
    // "sha1" with the expected digest "AB12".
    const std::size_t colon = m_hashEx.indexOf(':');
    if (colon == base::String::npos)
    {
        BASE_THROW(HashValidatorException,
                   base::Format("HashValidator::validateHash(): No : found in \"%1\"", m_hashEx)
                       .toString()
                       .c_str());
    }
    base::String algorithm = m_hashEx.substring(0, colon);
    // Gives the algorithm one spelling for the lookup by name, whichever letter case the attribute
    // uses.
    algorithm.toLowerCase();
    validateHash(body, m_hashEx.substring(colon + 1), algorithm);
}

void HashValidator::validateHash(const base::Array<char>& body, const base::String& expected,
                                 const base::String& algorithm)
{
    BASE_LOG_DEBUG(logger(), msg(base::Format("HashValidator::validateHash(): expectedHash = %1, "
                                              "hashAlgorithm = %2, response.size() = %3",
                                              expected, algorithm, body.size())
                                     .toString()));
    // The digests are looked up by name: register them here rather than
    // relying on a certificate having been loaded first.
    static std::once_flag registered;
    std::call_once(registered, [] { OpenSSL_add_all_digests(); });
    // An empty algorithm, as from ":AB12", is treated like a name OpenSSL does not know. Both end
    // in the exception below, so a digest that cannot be computed never counts as a match.
    const EVP_MD* md = algorithm.empty() ? nullptr : EVP_get_digestbyname(algorithm.c_str());
    if (md == nullptr)
    {
        BASE_THROW(
            HashValidatorException,
            base::Format("HashValidator::validateHash(): Failed to get OpenSSL EVP digest for %1",
                         algorithm)
                .toString()
                .c_str());
    }
    // Digest functions give a regular value for empty input too, so without this test an empty
    // reply could pass if the expected digest were that of no data.
    if (body.empty())
    {
        BASE_THROW(HashValidatorException, "HashValidator::validateHash(): response.size() == 0");
    }
    base::String actual;
    try
    {
        // A failure inside the digest calculation is turned into HashValidatorException, so
        // callers see one type for everything that kept the body from being verified.
        Hasher hasher(md);
        hasher.update(body.data(), body.size());
        actual = hasher.finish();
    }
    catch (const HasherException&)
    {
        BASE_THROW(HashValidatorException,
                   base::Format("HashValidator::validateHash(): digest %1 failed", algorithm)
                       .toString()
                       .c_str());
    }
    // Hexadecimal digits mean the same in either letter case, so "ab12" matches "AB12".
    if (actual.equalsIgnoreCase(expected))
    {
        BASE_LOG_DEBUG(logger(), msg("HashValidator::validateHash(): Hash matched"));
        return;
    }
    const base::String text =
        base::Format("Policy hash (%1) does not match! expected: \n%2, actual: \n%3", algorithm,
                     expected, actual)
            .toString();
    BASE_LOG_INFO(logger(), msg(text));
    BASE_THROW(HashValidatorException, text.c_str());
}

// --- Request ----------------------------------------------------------------

base::String buildPolicyRequest(const base::String& siteCode, const base::String& clientID,
                                const base::String& shortName, const base::String& longName)
{
    // The four inserted values are escaped because a character such as an ampersand or an angle
    // bracket in a host name or site code would otherwise break the XML. The remaining text is
    // fixed, and the SID element is sent empty.
    return "<RequestAssignments SchemaVersion=\"1.00\" RequestType=\"Always\" Ack=\"False\" "
           "ValidationRequest=\"CRC\"><PolicySource>SMS:" +
           wbem::XMLEscape(siteCode) + "</PolicySource><Identification><Machine><ClientID>" +
           wbem::XMLEscape(clientID) + "</ClientID><NetBIOSName>" + wbem::XMLEscape(shortName) +
           "</NetBIOSName><FQDN>" + wbem::XMLEscape(longName) +
           "</FQDN><SID></SID></Machine></Identification><Resource "
           "ResourceType=\"Machine\"/></RequestAssignments>";
}

// Catches nothing: a failed client ID read, a rejected reply or a reply that is not XML all reach
// the caller as exceptions. On success the root node of the parsed reply is returned, which is
// what processPolicyAssignmentXML takes.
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
    if (mp->m_commMode == E_MP_DIRECT)
    {
        requirement = E_SIGNATURE_REQUIRED;
    }
    else if (mp->m_commMode == E_MP_PROXY)
    {
        if (getConfigFlag(ALLOW_UNSIGNED_HTTP_POLICY_KEY))
        {
            // Logged as an error although the request goes ahead: the requirement stays at
            // E_SIGNATURE_IF_PRESENT in this branch.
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
    const base::String reply = getMPResponse(handle, policy, parts, requirement, mp);
    return wbem::XMLParserDOM::parse(reply);
}

// --- Bodies -----------------------------------------------------------------

namespace
{
base::String sendPolicyRequestToMP(const base::String& target,
                                   const MPResponseValidatorRef& validator,
                                   const MPParametersRef& mp, const wbem::CIMOMHandleIFCRef& handle)
{
    base::String url = target;
    if (mp->m_commMode != E_MP_DIRECT)
    {
        // Through a proxy, "SMS_MP/.sms_pol?pid=A1" becomes
        // "WEXCM_MP_Proxy/get_policy.aspx?pid=A1". This is done before escaping, so that the text
        // still matches literally; a direct connection uses the location unchanged.
        url = replaceAll(url, "SMS_MP/.sms_pol", "WEXCM_MP_Proxy/get_policy.aspx");
    }
    // The client ID is added with "&", so the location must already contain a query part. It is
    // escaped separately as a single value, since a separator inside it would otherwise start
    // another parameter.
    url = escapeURL(url) + "&smsid=" + escapeForURL(getClientID(handle, E_CURRENT_CLIENT_ID));
    BASE_LOG_DEBUG(logger(), msg("sendPolicyRequestToMP getting URL: " + url));
    TOVIKNS2::HTTP::Response response =
        makeMPRequest(mp, "GET", url, TOVIKNS2::MIME::ContentRef(), base::Timeout::relative(60));
    // The assignment's digests are checked whichever way the body came.
    return getSimpleMPResponse(response, validator);
}
}  // namespace

// Fetches one policy body and appends its instances. True means they were added; false means that
// the failure was logged and the array was left alone. A digest failure is neither: it leaves as
// an exception, and since processPolicyAssignmentXML does not catch it, it ends the walk of the
// whole reply.
bool processPolicyLocationXML(const wbem::XMLNode& location, const wbem::CIMOMHandleIFCRef& handle,
                              const MPParametersRef& mp, wbem::CIMInstanceArray& instances)
{
    try
    {
        base::String target = location.getText();
        // Everything up to and including the first ">" is dropped: "host>/SMS_MP/.sms_pol?pid=A1"
        // becomes "/SMS_MP/.sms_pol?pid=A1". Text without that character is used whole.
        const std::size_t gt = target.indexOf('>');
        if (gt != base::String::npos)
        {
            target = target.substring(gt + 1);
        }
        BASE_LOG_DEBUG(logger(), msg("sending Policy Request: " + target));
        // The validator carries the two digests of this one location, so every body needs its own.
        const MPResponseValidatorRef validator(new HashValidator(
            location.getAttribute("PolicyHash"), location.getAttribute("PolicyHashEx")));
        const base::String body = sendPolicyRequestToMP(target, validator, mp, handle);
        // The calls run from the inside out: the policy XML is reduced to MOF text, that text is
        // preprocessed, and only then is invalid MOF removed from it.
        const base::String mof =
            removeInvalidMOF(TOVIKNS2::preprocessMOF(createPolicyMOF(body, handle)));
        // Compiled into a local array and copied over afterwards, so a body that fails halfway
        // does not leave some of its instances in the caller's array.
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
        // Rethrown so that a digest failure does not end up as a false result, which would merely
        // leave this one policy out.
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

// Collects the MOF of all rules that apply into one string. Text that is not XML throws, whereas a
// root element other than Policy, or a policy in which no rule applies, gives an empty string
// without an error.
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
        // Reads the unbroken run of PolicyRule elements at the start; the loop ends at the first
        // child with another name.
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
            // A rule without a Condition must have its PolicyAction as first child. With a
            // Condition in front, the action is searched for among the siblings instead.
            wbem::XMLNode action = first;
            if (first.getName() == "Condition")
            {
                BASE_LOG_DEBUG(logger(), msg("createPolicyMOF: found a condition node"));
                // Reset to null so that a Condition with no PolicyAction beside it is recognised
                // after the search and the rule is skipped.
                action = wbem::XMLNode();
                for (wbem::XMLNode n = first; !n.isNull(); n = n.getNext())
                {
                    if (n.getName() == "PolicyAction")
                    {
                        action = n;
                        break;
                    }
                }
                // Evaluated after the action has been looked up, because the message for a false
                // condition reports the action's size.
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
                result += action.getText();
                // The line break separates the rules: MOF that ends in a line comment would
                // otherwise swallow the beginning of the next rule.
                result += "\n";
            }
            else if (type == "WMI-XML")
            {
                PropertyArray extra;
                // These identify where an instance came from; the rule id is taken from the rule
                // and the other three from the policy element. PolicyID matters later, since
                // calculatePolicyDifferential reads it from stored instances to find those whose
                // body failed. Attributes that are empty are not passed on.
                const std::pair<const char*, base::String> ids[] = {
                    {"PolicyID", root.getAttribute("PolicyID")},
                    {"PolicyRuleID", rule.getAttribute("PolicyRuleID")},
                    {"PolicyVersion", root.getAttribute("PolicyVersion")},
                    {"PolicySource", root.getAttribute("PolicySource")}};
                for (const auto& [name, value] : ids)
                {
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

// --- Assignments ------------------------------------------------------------

wbem::CIMInstanceArray processPolicyAssignmentXML(const wbem::XMLNode& reply,
                                                  const wbem::CIMOMHandleIFCRef& handle,
                                                  const MPParametersRef& mp,
                                                  PolicyBodyFailed* failed)
{
    BASE_LOG_DEBUG(logger(),
                   msg(" After calling parse( policyResponse ) replyAssignmentsNode is : " +
                       wbem::XMLPrettyPrint(reply.toString())));
    // Instances of all assignments are gathered in document order. If two policies supply the same
    // object path both stay in here, and the differential later uses the first.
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
        // The condition state starts afresh with each assignment, so a false condition in one has
        // no effect on the next.
        base::UInt64 childNumber = 0;
        base::UInt64 conditionNodesFound = 0;
        std::size_t policyNodesFound = 0;
        bool lastNodeWasCondition = false;
        // Starts as true so that policies standing before any Condition are processed. For the
        // children Policy A, a false Condition, Policy B, a true Condition, Policy C, the bodies
        // of A and C are fetched and B is ignored.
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
                // Replaces the previous verdict and is not combined with it: each Policy depends
                // on the nearest Condition before it.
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
                lastNodeWasCondition = false;
                // Remains true for a policy that is skipped because of its condition or has no
                // PolicyLocation, since that is no failure. Such a policy is not reported in
                // failed, so the differential may delete the instances it supplied earlier.
                bool ok = true;
                if (nextPolicyHasTrueCondition)
                {
                    const wbem::XMLNode location = child.getChild();
                    if (!location.isNull() && location.getName() == "PolicyLocation")
                    {
                        ok = processPolicyLocationXML(location, handle, mp, result);
                        if (!ok && failed != nullptr)
                        {
                            // The id must be the one stored in the instances' PolicyID property,
                            // or the differential will not recognise them. The policy's own
                            // attribute comes first, and the pid in the location's URL stands in
                            // when it is empty. Callers that need no list pass null.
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

// --- Differential -----------------------------------------------------------

std::size_t calculatePolicyDifferential(const wbem::CIMOMHandleIFCRef& handle,
                                        const wbem::CIMInstanceArray& current,
                                        const wbem::CIMInstanceArray& fresh, base::Int32& deleted,
                                        base::Int32& created, base::Int32& updated,
                                        base::Int32& unchanged, typeCountMap& counts,
                                        const PolicyBodyFailed& keep)
{
    // Both sides are brought into the same order without duplicates, which the merge below relies
    // on. With A, B, C stored and a changed B, the same C and a new D received, A is deleted, B
    // updated, C left unchanged and D created. The counters are only added to, so the caller must
    // set their starting values.
    const wbem::CIMInstanceArray a = sortedUnique(current);
    const wbem::CIMInstanceArray b = sortedUnique(fresh);
    std::size_t failures = 0;
    auto remove = [&](const wbem::CIMInstance& old)
    {
        // An instance with an empty PolicyID cannot be tied to a failed policy and is deleted like
        // any other that was not received.
        const base::String id = old.getPropertyValue("PolicyID").toString();
        if (!id.empty() && std::find(keep.begin(), keep.end(), id) != keep.end())
        {
            // Its body could not be fetched or compiled this time: keep it.
            ++unchanged;
            addToCategoryCount(counts, old, TypeCounts::E_UNCHANGED);
            return;
        }
        const wbem::CIMObjectPath path = pathOf(old, POLICY_NS);
        BASE_LOG_DEBUG(logger(), msg("Deleting Policy Instance: " + path.toString()));
        try
        {
            handle->deleteInstance(POLICY_NS, path);
            // Counted only after the call has returned, so a failed deletion shows up in failures
            // and in none of the change counters. The same order is used for creating and
            // modifying.
            ++deleted;
            addToCategoryCount(counts, old, TypeCounts::E_DELETED);
        }
        catch (const wbem::CIMException& e)
        {
            ++failures;
            BASE_LOG_ERROR(
                logger(),
                msg(base::Format("Failed to delete %1: %2", path.toString(), e).toString()));
        }
    };
    auto create = [&](const wbem::CIMInstance& fresher)
    {
        BASE_LOG_DEBUG(logger(), msg("Creating Policy Instance: " + pathOf(fresher).toString()));
        try
        {
            (void)handle->createInstance(POLICY_NS, fresher);
            ++created;
            addToCategoryCount(counts, fresher, TypeCounts::E_NEW);
        }
        catch (const wbem::CIMException& e)
        {
            // The error is recorded and the walk goes on, so one instance the repository rejects
            // does not hold back the rest of the policy.
            ++failures;
            BASE_LOG_ERROR(logger(),
                           msg(base::Format("Failed to create instance from policy data %1: %2",
                                            pathOf(fresher).toString(), e)
                                   .toString()));
            if (e.getErrNo() == wbem::CIMException::INVALID_CLASS ||
                e.getErrNo() == wbem::CIMException::NOT_FOUND)
            {
                logUnknownInstance(fresher);
            }
        }
    };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size())
    {
        const wbem::CIMObjectPath pa = pathOf(a[i]);
        const wbem::CIMObjectPath pb = pathOf(b[j]);
        // Both lists ascend, so the smaller path cannot occur later in the other list. A path that
        // is smaller on the stored side was not received any more, and one that is smaller on the
        // received side is new.
        if (pa < pb)
        {
            remove(a[i++]);
        }
        else if (pb < pa)
        {
            create(b[j++]);
        }
        else
        {
            // Equal instances are not written again; this is what separates unchanged from updated
            // in the statistics.
            if (a[i].propertiesAreEqualTo(b[j]))
            {
                ++unchanged;
                addToCategoryCount(counts, b[j], TypeCounts::E_UNCHANGED);
            }
            else
            {
                BASE_LOG_DEBUG(logger(),
                               msg("Updating Policy Instance: " + pathOf(b[j]).toString()));
                try
                {
                    handle->modifyInstance(POLICY_NS, b[j], wbem::WBEMFlags::E_INCLUDE_QUALIFIERS);
                    ++updated;
                    addToCategoryCount(counts, b[j], TypeCounts::E_UPDATED);
                }
                catch (const wbem::CIMException& e)
                {
                    ++failures;
                    BASE_LOG_ERROR(logger(), msg(base::Format("Failed to modify %1: %2",
                                                              pathOf(b[j]).toString(), e)
                                                     .toString()));
                }
            }
            // Both sides advance even when the modification failed; the stored version then stays,
            // and the pair is not tried a second time in this run.
            ++i;
            ++j;
        }
    }
    // When one list is used up, the rest of the other needs no comparison, so at most one of these
    // two loops does any work. If nothing was received, this one goes through all stored instances
    // and spares only those named in keep.
    while (i < a.size())
    {
        remove(a[i++]);
    }
    while (j < b.size())
    {
        create(b[j++]);
    }
    // Zero means that each attempted change was accepted by the repository; otherwise it is the
    // number of rejected deletions, creations and modifications together.
    return failures;
}

// --- Instances the client makes itself --------------------------------------

void injectPolicyUpdate(const wbem::CIMOMHandleIFCRef& handle)
{
    // Looks at what is stored at this moment, so it belongs after the differential: called
    // earlier, it could find a schedule that the differential then deletes, leaving the client
    // without one.
    const wbem::CIMInstanceArray found = handle->execQueryA(
        POLICY_NS,
        base::Format("select * from CCM_Scheduler_ScheduledMessage where ScheduledMessageID=\"%1\"",
                     POLICY_UPDATE_SCHEDULE_ID)
            .toString(),
        "wql");
    if (!found.empty())
    {
        BASE_LOG_DEBUG3(logger(), msg("Received a schedule to update policy; no need to create a "
                                      "generic one."));
        return;
    }
    BASE_LOG_ERROR(logger(), msg("Did not receive a policy update schedule!  Creating a generic "
                                 "one until we can retrieve the correct one"));
    // The class is read with its inherited properties, so the new instance starts from the full
    // definition. Errors of this call and of the creation are passed to the caller.
    const wbem::CIMClass cls = handle->getClass(
        POLICY_NS, "CCM_Scheduler_ScheduledMessage", wbem::WBEMFlags::E_NOT_LOCAL_ONLY,
        wbem::WBEMFlags::E_INCLUDE_QUALIFIERS, wbem::WBEMFlags::E_INCLUDE_CLASS_ORIGIN);
    wbem::CIMInstance inst = cls.newInstance();
    inst.setProperty("ScheduledMessageID", wbem::CIMValue(POLICY_UPDATE_SCHEDULE_ID));
    inst.setProperty("TargetEndpoint", wbem::CIMValue("direct:PolicyAgent_RequestAssignments"));
    inst.setProperty("TriggerMessage",
                     wbem::CIMValue("<RequestAssignments ResourceType='Machine'/>"));
    // Triggers is an array property, hence the list with one entry: a simple interval of 15
    // minutes, at which policy is requested until a real schedule arrives.
    inst.setProperty("Triggers", wbem::CIMValue(base::StringArray{"SimpleInterval;Minutes=15"}));
    inst.setProperty("PolicyVersion", wbem::CIMValue("1.00"));
    inst.setProperty("PolicySource", wbem::CIMValue("WEX Client"));
    (void)handle->createInstance(POLICY_NS, inst);
}

// Stores the window without checking whether one is needed; that decision lies with the caller.
// The new instance is not counted as created, and the counts are corrected only for a deletion
// that this call makes good.
void injectMaintenanceWindow(const wbem::CIMOMHandleIFCRef& handle, typeCountMap& counts,
                             base::Int32& deleted)
{
    BASE_LOG_DEBUG(logger(), msg("Found no SCCM specific policy and no maintenance windows exist "
                                 "(SMS mode).  Inventing a 24-hour compatibility window."));
    const wbem::CIMClass cls = handle->getClass(
        POLICY_NS, "CCM_ServiceWindow", wbem::WBEMFlags::E_NOT_LOCAL_ONLY,
        wbem::WBEMFlags::E_INCLUDE_QUALIFIERS, wbem::WBEMFlags::E_INCLUDE_CLASS_ORIGIN);
    wbem::CIMInstance inst = cls.newInstance();
    inst.setProperty("ServiceWindowID", wbem::CIMValue("Compatibility Window"));
    inst.setProperty("ServiceWindowType", wbem::CIMValue(base::UInt32(1)));
    inst.setProperty("Schedules", wbem::CIMValue("0000003BB8101800"));
    inst.setProperty("PolicyVersion", wbem::CIMValue("1.00"));
    inst.setProperty("PolicySource", wbem::CIMValue("WEXCM Client"));
    (void)handle->createInstance(POLICY_NS, inst);
    // Uses find so that a run without maintenance window activity does not gain an empty category
    // that setOutputInfo would then merge and report.
    const auto it = counts.find(E_MAINTENANCE_WINDOW);
    if (it == counts.end())
    {
        return;
    }
    TypeCounts& c = it->second;
    BASE_LOG_DEBUG(logger(), msg(base::Format("Found a policy update for %1: %2 new %3 updated %4 "
                                              "unchanged %5 deleted",
                                              getPolicyDescription(E_MAINTENANCE_WINDOW), c.created,
                                              c.updated, c.unchanged, c.deleted)
                                     .toString()));
    // A window made here earlier is not part of the received policy, so the differential deletes
    // it and this function puts it back. Taking that deletion out again keeps it from being
    // reported as a change: 1 deleted window and 4 deletions overall become 0 and 3. The test
    // keeps the count from going below zero.
    if (c.deleted > 0)
    {
        --c.deleted;
        --deleted;
    }
}
}  // namespace OrvaneKovo
