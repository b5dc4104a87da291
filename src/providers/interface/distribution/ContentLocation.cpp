// ContentLocation.cpp - the content location request to the management point
// (locateDP) and the distribution point URL its reply gives
// (ContentLocation.h).
#include "distribution/ContentLocation.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "base/Format.h"
#include "base/ThreadCancelledException.h"
#include "client-common/IPv4Subnet.h"
#include "client-common/KovoConfig.h"
#include "client-common/OrvaneMPOperations.h"
#include "distribution/DistributionExceptions.h"
#include "distribution/DistributionLog.h"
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
using distribution::detail::debug;
using distribution::detail::text;
}  // namespace

// Pairs each interface's addresses with its masks by index and appends one element per pair, so
// the result is a run of sibling elements without a common parent.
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
        if (!nic->is_up() || nic->is_loopback())
        {
            debug("getIPSubnets: skipping downed interface: " + nic->name());
            continue;
        }
        const StringArray addresses = nic->ipv4_address();
        const StringArray masks = nic->ipv4_subnet_masks();
        std::size_t count = addresses.size();
        if (masks.size() < count)
        {
            debug(
                Format("Discovery: There are only %1 subnets, and we have %2 ip addresses.  "
                       "Skipping some IP addresses",
                       masks.size(), addresses.size()));
            // Every element needs both an address and a mask. With 3 addresses and 2 masks count
            // becomes 2: the third address is left out and masks is not read past its end.
            count = masks.size();
        }
        for (std::size_t i = 0; i < count; ++i)
        {
            // Both values are escaped here because buildContentLocationRequest inserts the
            // finished text unescaped.
            out += Format("<IPAddress SubnetAddress=\"%1\" Address=\"%2\"/>",
                          wbem::XMLEscape(ipv4SubnetOf(addresses[i], masks[i])),
                          wbem::XMLEscape(addresses[i]))
                       .toString();
        }
    }
    // Also reached when interfaces were listed but each was down, a loopback or without an address
    // and mask pair.
    if (out.empty())
    {
        throw TOVIKNS2::KovoLibraryException(__FILE__, __LINE__,
                                             "unable to find any network interfaces", -1);
    }
    return out;
}

// addresses is the one argument put in as it is: it already holds markup, and escaping it would
// turn its elements into text. The caller must pass well-formed elements, as
// getIPAddressesAndSubnets returns them.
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

// Gathers the client's location, fixes how the reply must be vouched for, sends the request and
// picks the URL from the reply. A KovoLibraryException from getIPAddressesAndSubnets passes
// through unchanged, since only the exchange itself is inside the try block.
String makePackageLocationRequest(const wbem::CIMOMHandleIFCRef& handle,
                                  const SoftwareDistributionInformation& record,
                                  const MPParametersRef& mp)
{
    // A failed site lookup does not stop the request: its result is dropped and adSite goes out as
    // the call left it.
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
    // A null mp matches neither branch and so keeps the strictest setting, a required signature.
    if (mp && mp->m_commMode == E_MP_PROXY_SSL)
    {
        requirement = E_SIGNATURE_NOT_CHECKED;
    }
    else if (mp && mp->m_commMode == E_MP_PROXY)
    {
        // Thrown before getMPResponse, so in this mode the request is not sent at all.
        BASE_THROW(SWDDownloadException,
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
        // This handler has to come before the one for base::Exception, so that a cancelled thread
        // is not reported as a failed download.
        throw;
    }
    catch (const base::Exception& e)
    {
        BASE_THROW(SWDDownloadException, "The content location request failed: " + text(e));
    }
    String url = getDistributionURLFromContentLocationQueryXML(reply);
    debug("package url: " + url);
    return url;
}

namespace
{
// Declared ahead because both public overloads call it before its definition further down, in the
// same unnamed namespace.
String distributionURLOf(const wbem::XMLNode& url, const wbem::XMLNode& smb, const String& reply);

bool isNameEnd(char c)
{
    // The cast is needed: std::isspace is undefined for a negative char, which a non-ASCII byte
    // can be.
    return c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c));
}

bool sameName(std::string_view a, const char* b)
{
    return String(std::string(a)).equalsIgnoreCase(b);
}

// The reply's location records, one at a time: the text is scanned for the
// start tags on the path ContentLocationReply.Sites.Site.LocationRecords, and
// each LocationRecord element there is parsed alone (never a tree of the
// whole reply), within MAX_LOCATION_RECORD_BYTES and MAX_LOCATION_RECORDS.
// Each record's tree goes to take(); it returns true to stop.
// As deep as any reader of XML text takes.
constexpr std::size_t MAX_REPLY_DEPTH = 256;

// The position is tracked by two counters instead of a tree. After ContentLocationReply and Sites
// both are 2; a foreign element then makes depth 3 and leaves onPath at 2, so a Site inside it no
// longer counts as on the path.
template <class Take>
void forEachLocationRecord(std::string_view text, Take take)
{
    static constexpr const char* PATH[] = {"ContentLocationReply", "Sites", "Site",
                                           "LocationRecords"};
    constexpr std::size_t ON_PATH = sizeof PATH / sizeof PATH[0];
    // onPath never exceeds depth; the two are equal exactly when every open element lies on the
    // path.
    std::size_t depth = 0;   // open elements
    std::size_t onPath = 0;  // of them, the leading ones on the path
    std::size_t records = 0;
    std::size_t at = 0;
    // Without the end mark this gives text.size(), where the next search for '<' finds nothing and
    // the loop ends.
    auto skipPast = [&](std::size_t from, std::string_view end)
    {
        const std::size_t e = text.find(end, from);
        return e == std::string_view::npos ? text.size() : e + end.size();
    };
    while ((at = text.find('<', at)) != std::string_view::npos)
    {
        const std::string_view rest = text.substr(at);
        // Comments and CDATA are tested before the general "<!" case, which would match them too
        // and stop at the first '>' inside them. Tags written in either are text and must not
        // change the depth.
        if (rest.substr(0, 4) == "<!--")
        {
            at = skipPast(at + 4, "-->");
            continue;
        }
        if (rest.substr(0, 9) == "<![CDATA[")
        {
            at = skipPast(at + 9, "]]>");
            continue;
        }
        if (rest.substr(0, 2) == "<?" || rest.substr(0, 2) == "<!")
        {
            at = skipPast(at + 2, ">");
            continue;
        }
        const std::size_t close = text.find('>', at);
        if (close == std::string_view::npos) break;
        if (rest.substr(0, 2) == "</")
        {
            // The test keeps a stray end tag from wrapping the unsigned depth. onPath drops only
            // when a path element closes: from depth 4 to 3 it goes from 4 to 3, but from depth 3
            // to 2 an onPath of 2 stays.
            if (depth > 0) --depth;
            onPath = std::min(onPath, depth);
            at = close + 1;
            continue;
        }
        std::size_t nameEnd = at + 1;
        while (nameEnd < text.size() && !isNameEnd(text[nameEnd])) ++nameEnd;
        const std::string_view name = text.substr(at + 1, nameEnd - at - 1);
        const bool empty = text[close - 1] == '/';
        // Both counters must be 4, which makes the element a direct child of LocationRecords on
        // the full path.
        if (onPath == ON_PATH && depth == ON_PATH && sameName(name, "LocationRecord"))
        {
            std::size_t last = close;
            if (!empty)
            {
                // The name is taken as the start tag spells it. A hit counts only if the name ends
                // there: "</LocationRecords>" also begins with "</LocationRecord", but the 's'
                // that follows sends the search on.
                const std::string endTag = "</" + std::string(name);
                std::size_t e = text.find(endTag, close);
                while (e != std::string_view::npos && e + endTag.size() < text.size() &&
                       !isNameEnd(text[e + endTag.size()]))
                    e = text.find(endTag, e + 1);
                last = e == std::string_view::npos ? e : text.find('>', e);
            }
            // Checked before the record is copied and parsed, which bounds the memory one record
            // can take. The size runs from '<' through the closing '>': 65536 bytes pass, 65537
            // are refused.
            if (last == std::string_view::npos || last + 1 - at > MAX_LOCATION_RECORD_BYTES)
            {
                BASE_THROW(SWDDownloadException,
                           Format("Refusing the content location reply: a location record of "
                                  "it is cut off or has more than %1 bytes",
                                  MAX_LOCATION_RECORD_BYTES));
            }
            // Every record counts, with or without a URL; the 4096th is still read and the 4097th
            // refused.
            if (++records > MAX_LOCATION_RECORDS)
            {
                BASE_THROW(SWDDownloadException,
                           Format("Refusing the content location reply: it has more than %1 "
                                  "location records",
                                  MAX_LOCATION_RECORDS));
            }
            // A record that is not well-formed raises DOMException here, which the caller
            // translates. When take returns true the scan ends at once, without the depth check
            // after the loop.
            if (take(
                    wbem::XMLParserDOM::parse(String(std::string(text.substr(at, last + 1 - at))))))
                return;
            // Jumps over the whole record, so the tags inside it never touch depth or onPath.
            at = last + 1;
            continue;
        }
        if (!empty)
        {
            // Must run before depth grows, as depth is the index of the name expected next: inside
            // ContentLocationReply both counters are 1 and PATH[1] is "Sites". The depth test
            // comes before sameName to keep the index within PATH. An empty element opens nothing
            // and is skipped.
            if (onPath == depth && depth < ON_PATH && sameName(name, PATH[depth])) ++onPath;
            if (++depth > MAX_REPLY_DEPTH)
                BASE_THROW(SWDDownloadException,
                           "Refusing the content location reply: it nests too deep");
        }
        at = close + 1;
    }
    // A reply without any tags passes this check; the missing record is reported by
    // distributionURLOf.
    if (depth > 0)
        BASE_THROW(SWDDownloadException,
                   "Error parsing content location reply: it ends inside an element");
}
}  // namespace

String getDistributionURLFromContentLocationQueryXML(const String& reply)
{
    try
    {
        // The first record with a URL that has a Name decides; the first
        // SMBPath with a Name of any record says why none would do.
        wbem::XMLNode url;
        wbem::XMLNode smb;
        forEachLocationRecord(
            reply.view(),
            [&](const wbem::XMLNode& record)
            {
                // Each node is set once, so the first match in reply order stays. The scan stops
                // only when both are found: a reply with a URL but no SMBPath is read to its end.
                if (!smb) smb = TOVIKNS2::XMLNodeSearch(record, "LocationRecord.SMBPath[Name]");
                if (!url) url = TOVIKNS2::XMLNodeSearch(record, "LocationRecord.URL[Name]");
                return url && smb;
            });
        return distributionURLOf(url, smb, reply);
    }
    catch (const wbem::DOMException& e)
    {
        BASE_THROW(SWDDownloadException, Format("Error parsing content location reply: %1", e));
    }
}

// For a reply that is already a tree: the search covers all records at once, and the scanner's
// limits on size, count and depth do not apply.
String getDistributionURLFromContentLocationQueryXML(const wbem::XMLNode& reply)
{
    const String records = "ContentLocationReply.Sites.Site.LocationRecords.LocationRecord";
    return distributionURLOf(TOVIKNS2::XMLNodeSearch(reply, records + ".URL[Name]"),
                             TOVIKNS2::XMLNodeSearch(reply, records + ".SMBPath[Name]"),
                             reply.toString());
}

namespace
{
// The URL the first URL node with a Name (url) or the ones after it give;
// smb is the first SMBPath with a Name, reply the reply's text (for the log).
String distributionURLOf(const wbem::XMLNode& url, const wbem::XMLNode& smb, const String& reply)
{
    debug("Searching content location response for a valid URL node.");
    wbem::XMLNode candidate = url;
    // Moves on from the first match through the nodes that follow it, passing over those with
    // another name. A null url skips the loop and goes straight to the error below.
    for (; candidate; candidate = candidate.getNext())
    {
        if (candidate.getName() != "URL") continue;
        String name = candidate.getAttribute("Name");
        // Such a URL is passed over, not treated as a failure; if no other URL follows, the loop
        // runs out and the general error is thrown.
        if (name.indexOf("/NOCERT_SMS_DP_") != String::npos)
        {
            debug(
                Format("Found a DP url (%1), but it is for Windows authentication.  Another must "
                       "be located.",
                       name));
            continue;
        }
        debug("Parsed and located URL in response: " + name);
        // An empty Name ends the search with an error at once; later URL nodes are not tried.
        if (name.empty())
        {
            const String message =
                "Got back empty URL from MP. BITS is probably not enabled for the DP. Response=" +
                reply;
            debug(message);
            BASE_THROW(SWDDownloadException, message);
        }
        return name;
    }
    debug("No URL node located...");
    debug(
        "Unable to locate any URL Name in MP response for Distribution Point request.  Response=" +
        reply);
    String error =
        "No download location was returned from the content location query.\n"
        "This can be caused by one or more of the following:\n"
        "(1) BITS and/or WebDAV are disabled on your distribution point.\n"
        "(2) The site boundaries are incorrect for your client or distribution point.\n"
        "(3) The distribution point for the selected program is not in the same site as\n"
        "the client.  At least one distribution point must exist for each site to which\n"
        "a package is distributed.";
    // The SMB path only adds a hint to the error and is never returned as a location. The null
    // test must come first, as smb is unset when no record had one.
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
    BASE_THROW(SWDDownloadException, error);
}
}  // namespace
}  // namespace OrvaneKovo
