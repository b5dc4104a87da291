// ContentLocation.cpp - the content location request to the management point
// (locateDP) and the distribution point URL its reply gives
// (ContentLocation.h).
#include "ContentLocation.h"

#include <unistd.h>

#include <algorithm>

#include "SoftwareDistribution.h"
#include "base/Format.h"
#include "base/ThreadCancelledException.h"
#include "client-common/IPv4Subnet.h"
#include "client-common/KovoConfig.h"
#include "client-common/OrvaneMPOperations.h"
#include "detail/DistributionSupport.h"
#include "hardware/NetworkInterface.h"
#include "software/OrvaneGlentUtils.h"
#include "text/OrvaneXMLOperations.h"
#include "tovikcommon/KovoLibraryException.h"
#include "wbem/XMLEscape.h"
#include "wbem/XMLParserDOM.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;
using base::StringArray;

namespace
{
using swd::debug;
using swd::downloadError;
using swd::text;
}  // namespace

// Finds out where a package can be downloaded by telling the management point where this machine
// sits in the network and picking a usable URL from the reply. makePackageLocationRequest drives
// the exchange: it gathers site and address data, has the request built, sends it and passes the
// reply text on to be parsed and searched. Refusals, failed exchanges and unusable replies end in
// downloadError, which the code relies on not to return. A machine without a usable interface is
// reported earlier, as a KovoLibraryException.
String getIPAddressesAndSubnets()
{
    const TOVIKNS2::network_enumerator_ref e =
        TOVIKNS2::network_enumerator::create_network_enumerator();
    if (!e)
    {
        throw TOVIKNS2::KovoLibraryException(__FILE__, __LINE__,
                                             "unable to obtain network enumerator", -1);
    }
    String out;
    for (const TOVIKNS2::network_interface_ref& nic : e->getAllInterfaces())
    {
        // Loopback interfaces take this branch as well and are logged with the same words as
        // downed ones.
        if (!nic->is_up() || nic->is_loopback())
        {
            debug("getIPSubnets: skipping downed interface: " + nic->name());
            continue;
        }
        const StringArray addresses = nic->ipv4_address();
        const StringArray masks = nic->ipv4_subnet_masks();
        // Addresses and masks are paired by index, so the shorter list sets the limit: with three
        // addresses and two masks the third address is left out of the request.
        std::size_t count = addresses.size();
        if (masks.size() < count)
        {
            debug(
                Format("Discovery: There are only %1 subnets, and we have %2 ip addresses.  "
                       "Skipping some IP addresses",
                       masks.size(), addresses.size()));
            count = masks.size();
        }
        for (std::size_t i = 0; i < count; ++i)
        {
            out += Format("<IPAddress SubnetAddress=\"%1\" Address=\"%2\"/>",
                          wbem::XMLEscape(ipv4SubnetOf(addresses[i], masks[i])),
                          wbem::XMLEscape(addresses[i]))
                       .toString();
        }
    }
    // Reached when each interface was down, loopback or without an address and mask pair. Throwing
    // here keeps a request with an empty IPAddresses element from being sent.
    if (out.empty())
    {
        throw TOVIKNS2::KovoLibraryException(__FILE__, __LINE__,
                                             "unable to find any network interfaces", -1);
    }
    return out;
}

// The first four values are plain text and are escaped here. The addresses argument is already
// XML, as getIPAddressesAndSubnets makes it with its values escaped, and goes in unchanged;
// escaping it again would turn its elements into text.
String buildContentLocationRequest(const String& packageID, const String& sourceVersion,
                                   const String& siteCode, const String& adSite,
                                   const String& addresses)
{
    return Format(
               "<ContentLocationRequest SchemaVersion=\"1.0\"><Package ID=\"%1\" Version=\"%2\"/>"
               "<AssignedSite SiteCode=\"%3\"/><ClientLocationInfo><ADSite Name=\"%4\"/>"
               "<IPAddresses>%5</IPAddresses></ClientLocationInfo></ContentLocationRequest>",
               wbem::XMLEscape(packageID), wbem::XMLEscape(sourceVersion),
               wbem::XMLEscape(siteCode), wbem::XMLEscape(adSite), addresses)
        .toString();
}

String makePackageLocationRequest(const wbem::CIMOMHandleIFCRef& handle,
                                  const SoftwareDistributionInformation& record,
                                  const MPParametersRef& mp)
{
    // The result of the lookup is ignored: a machine without a site name still sends its request,
    // with whatever text the call left here, which starts out empty.
    String adSite;
    (void)TOVIKNS2::get_glent_ADSiteName(adSite);
    debug("Got glent ADSiteName: " + adSite + " .");
    const String addresses = getIPAddressesAndSubnets();
    const String siteCode = getConfigItem("wexcm.site_code");
    const String request = buildContentLocationRequest(record.packageID, record.sourceVersion,
                                                       siteCode, adSite, addresses);
    // The location decides where code comes from: it must be vouched for.
    // Directly the reply's signature does; through the SSL proxy its TLS
    // session; through the plain proxy nothing does.
    MPSignatureRequirements requirement = E_SIGNATURE_REQUIRED;
    // The strictest requirement is the default, so a null mp or a mode not named here still needs
    // a signed reply.
    if (mp && mp->m_commMode == E_MP_PROXY_SSL)
    {
        requirement = E_SIGNATURE_NOT_CHECKED;
    }
    else if (mp && mp->m_commMode == E_MP_PROXY)
    {
        // This ends the method before anything is sent.
        downloadError(
            "Refusing to locate content through the management point proxy without "
            "SSL: the location could not be verified");
    }
    // A refused or failed exchange (an unsigned or forged reply, an error
    // page) means no content can be located: a download failure.
    String reply;
    try
    {
        reply = getMPResponse(handle, locateDP, {{"request", request}}, requirement, mp);
    }
    catch (const base::ThreadCancelledException&)
    {
        // Caught ahead of base::Exception so that a cancelled thread ends as a cancellation and is
        // not reported as a failed download.
        throw;
    }
    catch (const base::Exception& e)
    {
        downloadError("The content location request failed: " + text(e));
    }
    String url = getDistributionURLFromContentLocationQueryXML(reply);
    debug("package url: " + url);
    return url;
}

String getDistributionURLFromContentLocationQueryXML(const String& reply)
{
    try
    {
        // The parsed document is an XMLNode, so this picks the overload below and does not call
        // itself.
        return getDistributionURLFromContentLocationQueryXML(wbem::XMLParserDOM::parse(reply));
    }
    catch (const wbem::DOMException& e)
    {
        downloadError(Format("Error parsing content location reply: %1", e));
    }
}

// Returns the first URL name that can be used, in document order. Each other outcome, be it an
// empty name or no candidate left, ends in downloadError, which is why no return follows at the
// end.
String getDistributionURLFromContentLocationQueryXML(const wbem::XMLNode& reply)
{
    debug("Searching content location response for a valid URL node.");
    wbem::XMLNode candidate = TOVIKNS2::XMLNodeSearch(
        reply, "ContentLocationReply.Sites.Site.LocationRecords.LocationRecord.URL[Name]");
    for (; candidate; candidate = candidate.getNext())
    {
        // The search matched a URL element, but getNext may step on to elements of other names,
        // which are passed over.
        if (candidate.getName() != "URL") continue;
        String name = candidate.getAttribute("Name");
        // Such an entry is skipped, not treated as an error: if the first URL holds this marker
        // and the second does not, the second is returned.
        if (name.indexOf("/NOCERT_SMS_DP_") != String::npos)
        {
            debug(
                Format("Found a DP url (%1), but it is for Windows authentication.  Another must "
                       "be located.",
                       name));
            continue;
        }
        debug("Parsed and located URL in response: " + name);
        // An empty name ends the search at once with an error; later candidates are not tried.
        if (name.empty())
        {
            const String message =
                "Got back empty URL from MP. BITS is probably not enabled for the DP. Response=" +
                reply.toString();
            debug(message);
            downloadError(message);
        }
        return name;
    }
    debug("No URL node located...");
    debug(
        "Unable to locate any URL Name in MP response for Distribution Point request.  Response=" +
        reply.toString());
    String error =
        "No download location was returned from the content location query.\n"
        "This can be caused by one or more of the following:\n"
        "(1) BITS and/or WebDAV are disabled on your distribution point.\n"
        "(2) The site boundaries are incorrect for your client or distribution point.\n"
        "(3) The distribution point for the selected program is not in the same site as\n"
        "the client.  At least one distribution point must exist for each site to which\n"
        "a package is distributed.";
    // The SMB path is looked up just to make the error text more helpful; it is never returned as
    // a location.
    const wbem::XMLNode smb = TOVIKNS2::XMLNodeSearch(
        reply, "ContentLocationReply.Sites.Site.LocationRecords.LocationRecord.SMBPath[Name]");
    if (smb && !smb.getAttribute("Name").empty())
    {
        error +=
            "\nNOTE: An SMB download location (which cannot be used) was available, so a "
            "server\nmisconfiguration of BITS and/or WebDAV is likely.";
        debug(
            Format("Found a SMB location in the content location response.  Unusable download "
                   "location=\"%1\"",
                   smb.getAttribute("Name")));
    }
    downloadError(error);
}
}  // namespace OrvaneKovo
