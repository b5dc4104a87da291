// KovoSMSInterface::doSoftwareDistribution: one advertised program from its
// trigger to the command provider, with its dependency, content location,
// listing, download and package hash (SoftwareDistribution.h).
#include "SoftwareDistribution.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "KovoSMSInterface.h"
#include "base/Clock.h"
#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/SocketAddress.h"
#include "base/ThreadCancelledException.h"
#include "base/Timeout.h"
#include "base/UTF8Utils.h"
#include "client-common/DeployHandlerFactory.h"
#include "client-common/IPv4Subnet.h"
#include "client-common/KovoConfig.h"
#include "client-common/OrvaneMPOperations.h"
#include "client-common/OrvaneSMSStatusMessage.h"
#include "client-common/PolicyQuery.h"
#include "client-common/SoftwareDistribution.h"
#include "detail/ManagementPoint.h"
#include "hardware/NetworkInterface.h"
#include "http/TextContent.h"
#include "software/OrvaneGlentUtils.h"
#include "text/OrvaneTextOperations.h"
#include "text/OrvaneXMLOperations.h"
#include "tovikcommon/FileOperations.h"
#include "tovikcommon/FileUtils.h"
#include "tovikcommon/KovoLibraryException.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMParamValue.h"
#include "wbem/CIMValue.h"
#include "wbem/HTTPUtils.h"
#include "wbem/XMLEscape.h"
#include "wbem/XMLParserDOM.h"

namespace OrvaneKovo
{
BASE_DEFINE_EXCEPTION(SWD);
BASE_DEFINE_EXCEPTION(SWDDownload);

using base::Format;
using base::String;
using base::StringArray;

const base::Logger& swdLogger()
{
    static const base::Logger log("wex.softwareDistribution");
    return log;
}

namespace
{
const char* const PREFIX = "SoftwareDistribution: ";
const char* const STATUS_NS = "kovo/status";
const char* const RESULT_CLASS = "Orvane_SoftwareDistributionFinished";
constexpr std::size_t READ_SIZE = 4096;
constexpr std::size_t HASH_READ_SIZE = 32768;
constexpr mode_t FILE_MODE = 0755;

void debug(const String& text) { BASE_LOG_DEBUG(swdLogger(), PREFIX + text); }
void logError(const String& text) { BASE_LOG_ERROR(swdLogger(), PREFIX + text); }

String text(const base::Exception& e) { return Format("%1", e).toString(); }

void pause() { base::getClock().sleep(base::Time::TimeDuration::seconds(1)); }

[[noreturn]] void downloadError(const String& message)
{
    throw SWDDownloadException(__FILE__, __LINE__, message.c_str(), -1);
}

[[noreturn]] void swdError(const String& message, int code = -1)
{
    throw SWDException(__FILE__, __LINE__, message.c_str(), code);
}

void sendEvent(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp, const String& mof,
               const char* removed)
{
    debug("Sending status message from instance: " + mof);
    SMSInterfaceMP::sendSMSStatusMessageFromMOF(mof, handle, STATUS_NS, mp,
                                                String(removed).tokenize());
}

String esc(const String& value) { return escapeTextForMof(value); }
String orDefault(const String& value, const char* fallback)
{
    return value.empty() ? String(fallback) : value;
}

// A decoded listing entry stays inside the package: no "." or ".." segment.
bool entryStaysInside(const String& entry)
{
    const String decoded = wbem::HTTPUtils::unescapeForURL(entry);
    if (decoded.indexOf('\0') != String::npos || decoded.indexOf('\\') != String::npos)
        return false;
    for (const String& piece : decoded.tokenize("/"))
    {
        if (piece == "." || piece == "..") return false;
    }
    return true;
}

// The parameters of a direct request to a distribution point. Only http is
// spoken: there is no trust source for distribution point certificates.
MPParametersRef directParameters(const String& url, const String& protocol, const String& host,
                                 const String& port)
{
    if (!protocol.equalsIgnoreCase("http") || host.empty())
    {
        downloadError(
            Format("Refusing distribution point URL \"%1\": only http:// locations "
                   "are supported",
                   url));
    }
    String usedPort = port;
    if (usedPort.empty() || usedPort == "0")
    {
        usedPort = getConfigItem("wexcm.mpe.port");
    }
    MPParametersRef params(new MPParameters);
    params->m_host = host;
    params->m_address = base::SocketAddress::getByName(host, usedPort.toUInt16());
    params->m_commMode = E_MP_DIRECT;
    return params;
}

// Splits url; refuses schemes other than http in every mode.
void splitURL(const String& url, String& protocol, String& host, String& port, String& path)
{
    String query;
    (void)parseURL(url, protocol, host, port, path, query);
    if (!protocol.equalsIgnoreCase("http"))
    {
        downloadError(
            Format("Refusing distribution point URL \"%1\": only http:// locations "
                   "are supported",
                   url));
    }
}

String propfindBody()
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
           "<d:propfind xmlns:d=\"DAV:\">\r\n"
           "  <d:prop><d:displayname/></d:prop>\r\n"
           "  <d:prop><d:iscollection/></d:prop>\r\n"
           "  <d:prop><d:getcontentlength/></d:prop>\r\n"
           "</d:propfind>\r\n"
           "\r\n";
}

void readRequirements(const String& requirements, String& version, String& expected)
{
    if (requirements.empty())
    {
        downloadError(Format("Invalid XML: %1", requirements));
    }
    debug("PRG_Requirements = " + requirements);
    const wbem::XMLNode root = wbem::XMLParserDOM::parse(requirements);
    if (!root)
    {
        downloadError(Format("Invalid XML: %1", requirements));
    }
    if (root.getName() != "SWDReserved")
    {
        downloadError(
            Format("Expected to find SWDReserved node, found %1 instead", root.toString()));
    }
    version = root.mustChildFindElement("PackageHashVersion").getText();
    if (version == "1")
    {
        expected = root.mustChildFindElement("PackageHash.1").getText();
        debug("PackageHashVersion = 1, using md5");
    }
    else if (version == "2")
    {
        expected = root.mustChildFindElement("PackageHash.2").getText();
        debug("PackageHashVersion = 2, using sha1");
    }
}

// The size a listing entry gives (its getcontentlength); UNKNOWN_ENTRY_SIZE
// when it gives none that reads as a number.
base::UInt64 listedSize(const wbem::XMLNode& length)
{
    if (!length) return UNKNOWN_ENTRY_SIZE;
    try
    {
        return length.getText().toUInt64(10);
    }
    catch (const base::StringConversionException&)
    {
        return UNKNOWN_ENTRY_SIZE;
    }
}

// The bytes free to the process in the file system of path (its nearest
// existing folder); UNKNOWN_ENTRY_SIZE when that cannot be told.
base::UInt64 freeSpaceFor(String path)
{
    for (;;)
    {
        struct statvfs vfs
        {
        };
        if (::statvfs(path.c_str(), &vfs) == 0)
        {
            return base::UInt64(vfs.f_bavail) * base::UInt64(vfs.f_frsize);
        }
        const std::size_t slash = path.lastIndexOf('/');
        if (errno != ENOENT || slash == String::npos || slash == 0) return UNKNOWN_ENTRY_SIZE;
        path = path.substring(0, slash);
    }
}

void sendInsufficientCache(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp,
                           const SoftwareDistributionInformation& record, base::UInt64 required)
{
    sendEvent(handle, mp,
              Format("instance of SoftDistErrorInsufficientCacheEvent{  "
                     "AdvertisementId=\"%1\";  PackageName=\"%2\";  ProgramName=\"%3\";  "
                     "CacheSpaceAvailable=%4;  TotalCacheSize=%5;  FreeDiskSpace=%6;  "
                     "CacheSpaceAvailable=%7;  SizeRequired=%8;};",
                     esc(record.advertisementID), esc(record.packageName), esc(record.programName),
                     0, 0, 0, 0, required)
                  .toString(),
              "PackageId PackageVersion");
}

String packageEventMOF(const char* cls, const SoftwareDistributionInformation& r)
{
    return Format(
               "instance of %1{  PackageName=\"%2\";  PackageID=\"%3\";  PackageVersion=\"%4\";};",
               cls, esc(r.packageName), esc(r.packageID), esc(r.packageVersion))
        .toString();
}
}  // namespace

// --- Package ids and the cache folder ------------------------------------------

bool isValidPackageID(const String& id)
{
    return !id.empty() && id != "." && id != ".." && id.indexOf('/') == String::npos &&
           id.indexOf('\0') == String::npos;
}

String packageCacheFolder(const String& packageID) { return String(PACKAGE_CACHE_DIR) + packageID; }

// --- Trigger and result ----------------------------------------------------------

String buildDeploymentTrigger(const String& advertisementID, const String& packageID,
                              const String& programID)
{
    return Format(
               "<?xml version='1.0' ?><SoftwareDeploymentMessage MessageType='Execution'>"
               "<AdvertisementID>%1</AdvertisementID><PackageID>%2</PackageID>"
               "<ProgramID>%3</ProgramID></SoftwareDeploymentMessage>",
               wbem::XMLEscape(advertisementID), wbem::XMLEscape(packageID),
               wbem::XMLEscape(programID))
        .toString();
}

void addOutputItem(const String& value, const char* property, wbem::CIMInstance& result)
{
    StringArray items;
    const wbem::CIMValue v = result.getPropertyValue(property);
    if (!v.isNull())
    {
        v.get(items);
    }
    items.push_back(value);
    result.setProperty(property, wbem::CIMValue(items));
}

void setOutputData(const SoftwareDistributionInformation& record, wbem::CIMInstance& result)
{
    base::UInt32 n = 0;
    const wbem::CIMValue v = result.getPropertyValue("NumDistributed");
    if (!v.isNull())
    {
        v.get(n);
    }
    result.setProperty("NumDistributed", wbem::CIMValue(base::UInt32(n + 1)));
    addOutputItem(record.advertisementID, "Advertisement", result);
    addOutputItem(record.packageName, "Package", result);
    addOutputItem(record.programName, "Program", result);
    addOutputItem(record.packageVersion, "Version", result);
}

// --- Content location ------------------------------------------------------------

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
    if (out.empty())
    {
        throw TOVIKNS2::KovoLibraryException(__FILE__, __LINE__,
                                             "unable to find any network interfaces", -1);
    }
    return out;
}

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
    if (mp && mp->m_commMode == E_MP_PROXY_SSL)
    {
        requirement = E_SIGNATURE_NOT_CHECKED;
    }
    else if (mp && mp->m_commMode == E_MP_PROXY)
    {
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
        return getDistributionURLFromContentLocationQueryXML(wbem::XMLParserDOM::parse(reply));
    }
    catch (const wbem::DOMException& e)
    {
        downloadError(Format("Error parsing content location reply: %1", e));
    }
}

String getDistributionURLFromContentLocationQueryXML(const wbem::XMLNode& reply)
{
    debug("Searching content location response for a valid URL node.");
    wbem::XMLNode candidate = TOVIKNS2::XMLNodeSearch(
        reply, "ContentLocationReply.Sites.Site.LocationRecords.LocationRecord.URL[Name]");
    for (; candidate; candidate = candidate.getNext())
    {
        if (candidate.getName() != "URL") continue;
        String name = candidate.getAttribute("Name");
        if (name.indexOf("/NOCERT_SMS_DP_") != String::npos)
        {
            debug(
                Format("Found a DP url (%1), but it is for Windows authentication.  Another must "
                       "be located.",
                       name));
            continue;
        }
        debug("Parsed and located URL in response: " + name);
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

// --- Listing ----------------------------------------------------------------------

String getDAVNamespace(const wbem::XMLNode& element)
{
    for (const wbem::XMLAttribute& a : element.getAttrs())
    {
        if (a.getName().startsWith("xmlns:") && a.getValue() == "DAV:")
        {
            return a.getName().substring(6);
        }
    }
    return String();
}

String getDAVNamespace(const String& reply)
{
    // The root element's start tag: the first "<" that opens an element.
    std::size_t open = reply.indexOf('<');
    while (open != String::npos && open + 1 < reply.length() &&
           (reply[open + 1] == '?' || reply[open + 1] == '!'))
    {
        open = reply.indexOf('<', open + 1);
    }
    if (open == String::npos) return String();
    const std::size_t close = reply.indexOf('>', open);
    const String tag = reply.substring(open, close == String::npos ? String::npos : close - open);
    for (std::size_t at = tag.indexOf("xmlns:"); at != String::npos;
         at = tag.indexOf("xmlns:", at + 6))
    {
        if (at == 0 || !std::isspace(static_cast<unsigned char>(tag[at - 1]))) continue;
        const std::size_t eq = tag.indexOf('=', at);
        if (eq == String::npos) break;
        String name = tag.substring(at + 6, eq - at - 6);
        name.trim();
        std::size_t q = eq + 1;
        while (q < tag.length() && std::isspace(static_cast<unsigned char>(tag[q]))) ++q;
        if (q >= tag.length() || (tag[q] != '"' && tag[q] != '\'')) continue;
        const std::size_t end = tag.indexOf(tag[q], q + 1);
        if (end == String::npos) break;
        if (tag.substring(q + 1, end - q - 1) == "DAV:") return name;
    }
    return String();
}

StringArray getRelativeFileURLsFromWebDAVResponse(const String& dpURL, const String& reply,
                                                  base::Array<base::UInt64>* sizes)
{
    const wbem::XMLNode root = wbem::XMLParserDOM::parse(reply);
    // The parser keeps local names only and drops namespace declarations:
    // the prefix bound to "DAV:" comes from the root's start tag, and the
    // elements are then found by their local names. Without such a binding
    // on the root nothing is found.
    String prefix = getDAVNamespace(root);
    if (prefix.empty()) prefix = getDAVNamespace(reply);
    if (prefix.empty())
    {
        debug("The WebDAV reply binds no prefix to DAV: on its root element.");
        return StringArray();
    }
    const bool localNames = root.getName().indexOf(':') == String::npos;
    const String escapedURL = escapeURL(dpURL);
    // The package's base: "http://host/"; any other scheme is refused.
    String base;
    if (escapedURL.startsWith("http://"))
    {
        const std::size_t slash = escapedURL.indexOf('/', 7);
        if (slash != String::npos && slash > 7) base = escapedURL.substring(0, slash + 1);
    }
    if (base.empty())
    {
        downloadError(Format("Malformed DP URL: \"%1\"", dpURL));
    }
    const String dpPath = escapedURL.substring(escapedURL.indexOf(base) + base.length());
    const String p = localNames ? String() : prefix + ":";
    const String hrefQuery = Format("%1response.%1href", p).toString();
    const String collQuery = Format("%1response.%1propstat.%1prop.%1iscollection", p).toString();
    const String lengthQuery =
        Format("%1response.%1propstat.%1prop.%1getcontentlength", p).toString();
    StringArray entries;
    for (wbem::XMLNode child = root.getChild(); child; child = child.getNext())
    {
        debug("Examining current node: " + child.toString());
        const wbem::XMLNode href = TOVIKNS2::XMLNodeSearch(child, hrefQuery);
        if (!href)
        {
            debug("No href node.");
            continue;
        }
        const wbem::XMLNode coll = TOVIKNS2::XMLNodeSearch(child, collQuery);
        if (!coll)
        {
            debug("No iscollection node");
            continue;
        }
        debug("iscollection=" + coll.toString());
        String hrefText = href.getText();
        const String escapedHref = escapeURL(hrefText.trim());
        const std::size_t i = TOVIKNS2::non_matching_index(escapedHref, escapedURL);
        String entry;
        if (i == String::npos)
        {
            debug(
                "The webdav response had a file location that exactly matched the DP URL.  "
                "Ignoring.");
            continue;
        }
        if (i == escapedURL.length())
        {
            entry = escapedHref.substring(escapedURL.length());
            debug("Adding relative path to file: " + entry);
        }
        else
        {
            const std::size_t j = dpPath.empty() ? String::npos : escapedHref.indexOf(dpPath);
            if (j == String::npos)
            {
                const String message =
                    Format(
                        "DP URL differs greatly from returned address.  Cannot determine "
                        "relative path for this file.  DP URL=\"%1\" HREF=\"%2\"",
                        escapedURL, escapedHref)
                        .toString();
                debug(message);
                // An entry that cannot be placed in the package refuses the
                // package: it would run without all of its files.
                downloadError("Refusing the package listing: " + message);
            }
            entry = escapedHref.substring(j + dpPath.length());
            debug(
                Format("The base URLs differ.  Assuming file path is \"%1\"  dpURL=\"%2\" "
                       "href=\"%3\"",
                       entry, escapedURL, escapedHref));
        }
        if (!entryStaysInside(entry))
        {
            const String message =
                Format("Refusing the package listing: the entry \"%1\" leads outside the package",
                       entry)
                    .toString();
            debug(message);
            downloadError(message);
        }
        entries.push_back(entry);
        if (sizes)
        {
            sizes->push_back(listedSize(TOVIKNS2::XMLNodeSearch(child, lengthQuery)));
        }
    }
    return entries;
}

StringArray getListofFilesViaWebDAV(const String& dpURL, const MPParametersRef& mp,
                                    base::Array<base::UInt64>* sizes)
{
    debug("getListofFilesViaWebDAV dpURL = " + dpURL);
    String protocol;
    String host;
    String port;
    String path;
    splitURL(dpURL, protocol, host, port, path);
    MPParametersRef params = mp;
    String verb;
    String requestPath;
    TOVIKNS2::HTTP::Headers extra;
    if (mp->m_commMode == E_MP_DIRECT)
    {
        params = directParameters(dpURL, protocol, host, port);
        verb = "PROPFIND";
        requestPath = escapeURL(path);
        extra.addHeader("Depth", "infinity");
    }
    else
    {
        verb = "GET";
        requestPath =
            Format("/WEXCM_MP_Proxy/list_swd_files.aspx?dp=%1&package=%2",
                   wbem::HTTPUtils::escapeForURL(host), wbem::HTTPUtils::escapeForURL(path))
                .toString();
    }
    StringArray entries;
    try
    {
        debug(Format("path: \"%1\" host: \"%2\"", path, host));
        const TOVIKNS2::MIME::ContentRef body(new TOVIKNS2::MIME::TextXMLContent(propfindBody()));
        TOVIKNS2::HTTP::Response response =
            makeMPRequest(params, verb, requestPath, extra, body, base::Timeout::relative(60));
        const String reply = getSimpleMPResponse(response, MPResponseValidatorRef());
        if (swdLogger().isDebugEnabled())
        {
            debug("Got from WebDAV:\n" + reply);
        }
        entries = getRelativeFileURLsFromWebDAVResponse(dpURL, reply, sizes);
    }
    catch (const base::ThreadCancelledException&)
    {
        throw;
    }
    catch (const MPCommunicationException& e)
    {
        debug("getListofFilesViaWebDAV failed: " + text(e));
        throw;
    }
    catch (const SWDDownloadException& e)
    {
        debug("getListofFilesViaWebDAV failed: " + text(e));
        throw;
    }
    catch (const base::Exception& e)
    {
        debug("getListofFilesViaWebDAV failed: " + text(e));
        downloadError(text(e));
    }
    catch (const std::exception& e)
    {
        debug(String("getListofFilesViaWebDAV caught std exception: ") + e.what());
        downloadError(e.what());
    }
    debug(Format("getListofFilesViaWebDAV done.  Have %1 files to download", entries.size()));
    return entries;
}

// --- Download -------------------------------------------------------------------------

String downloadHTTPFileToCache(const String& baseURL, const String& extraPath,
                               const wbem::CIMOMHandleIFCRef& handle,
                               const SoftwareDistributionInformation& record,
                               const MPParametersRef& mp, base::UInt64 maxBytes)
{
    debug(Format("downloadHTTPFileToCache baseurl = %1, extraPath = %2", baseURL, extraPath));
    if (!isValidPackageID(record.packageID))
    {
        swdError(Format("Invalid package ID \"%1\"", record.packageID));
    }
    const String url = baseURL + extraPath;
    String protocol;
    String host;
    String port;
    String path;
    splitURL(url, protocol, host, port, path);
    MPParametersRef params = mp;
    String requestPath;
    String usedPort = port;
    if (mp->m_commMode == E_MP_DIRECT)
    {
        params = directParameters(url, protocol, host, port);
        usedPort = String(params->m_address.getPort());
        requestPath = escapeURL(path);
    }
    else
    {
        requestPath =
            Format("/WEXCM_MP_Proxy/get_file_from_dp.aspx?dp=%1&file=%2",
                   wbem::HTTPUtils::escapeForURL(host), wbem::HTTPUtils::escapeForURL(path))
                .toString();
    }
    if (!entryStaysInside(extraPath))
    {
        downloadError(
            Format("Refusing to download \"%1\": the entry leads outside the package "
                   "folder",
                   extraPath));
    }
    String localPath = base::fixedPath(packageCacheFolder(record.packageID)) + "/" +
                       wbem::HTTPUtils::unescapeForURL(extraPath);
    const std::size_t lastSlash = localPath.lastIndexOf('/');
    String dirPart = localPath.substring(0, lastSlash);
    debug(Format("downloading \"%1\" to \"%2\" (originally from \"%3\", port %4)", host + path,
                 localPath, url, usedPort));
    String running;
    for (const String& piece : dirPart.tokenize("/"))
    {
        running += "/" + piece;
        if (::mkdir(running.c_str(), 0700) != 0 && errno != EEXIST)
        {
            const int err = errno;
            downloadError(
                Format("Failed creating download dir %1 %2(%3)", running, err, std::strerror(err)));
        }
    }
    if (localPath.endsWith('/'))
    {
        debug("Created directory " + localPath + " (not downloading)");
        return dirPart;
    }
    // The file is created before the request: an empty body leaves an empty
    // file, and a file that cannot be created is a failure of its own.
    const int fd =
        ::open(localPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
    {
        const int err = errno;
        downloadError(
            Format("Failed to create the downloaded file %1: %2", localPath, std::strerror(err)));
    }
    // Closed on every way out, a failed request's included.
    struct FileGuard
    {
        int fd;
        ~FileGuard()
        {
            if (fd >= 0) ::close(fd);
        }
        int release() { return std::exchange(fd, -1); }
    } guard{fd};
    base::UInt64 bytesRead = 0;
    base::UInt64 bytesWritten = 0;
    bool hasLength = false;
    std::size_t length = 0;
    try
    {
        debug("Get line is: GET " + requestPath);
        // Bound by silence and by size, not by the time the whole file takes.
        TOVIKNS2::HTTP::Response response = makeMPRequest(
            params, "GET", requestPath, TOVIKNS2::HTTP::Headers(), TOVIKNS2::MIME::ContentRef(),
            mpDownloadInactivity(), mpDownloadLimits(maxBytes));
        if (!statusIsGood(response))
        {
            const String message = Format(
                                       "Failed downloading SWD file (%1). Received HTTP error "
                                       "status line: %2",
                                       path, response.getStatusLine().toString())
                                       .toString();
            debug(message);
            downloadError(message);
        }
        debug("HTTP status code indicates success.");
        const TOVIKNS2::MIME::ContentRef content = response.getNextPart();
        if (!content)
        {
            downloadError("Failed downloading SWD file (" + path + "): the reply has no body");
        }
        hasLength = content->hasContentLength();
        length = hasLength ? content->getContentLength() : 0;
        if (hasLength)
        {
            debug(Format("Downloading %1 bytes of data for \"%2\"", length, localPath));
        }
        else
        {
            debug(
                "The response did not include a content length. Downloading an unknown number "
                "of bytes for \"" +
                localPath + "\"");
        }
        const TOVIKNS2::MIME::ContentStreamStateRef state = content->createInitialStreamState();
        char buffer[READ_SIZE];
        for (;;)
        {
            const std::size_t n = content->getData(buffer, sizeof buffer, state);
            if (n == TOVIKNS2::MIME::END_OF_DATA) break;
            if (n > maxBytes - bytesRead)
            {
                downloadError(
                    Format("Refusing the rest of \"%1\": the distribution point sent "
                           "more than the %2 bytes expected of it",
                           localPath, maxBytes));
            }
            bytesRead += n;
            std::size_t done = 0;
            while (done < n)
            {
                const ssize_t w = ::write(fd, buffer + done, n - done);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) break;
                done += static_cast<std::size_t>(w);
            }
            bytesWritten += done;
            if (done < n)
            {
                debug(Format("Failed writing to %1 after %2 bytes read", localPath, bytesRead));
                break;
            }
        }
        const bool closed = ::close(guard.release()) == 0;
        debug(Format("Finished downloading \"%1\", total bytes read=%2, total bytes written=%3.",
                     localPath, bytesRead, bytesWritten));
        if (hasLength && length > bytesRead)
        {
            downloadError(
                Format("Failed downloading software distribution file (short read at "
                       "byte %1 of %2): %3",
                       bytesRead, length, localPath));
        }
        if (bytesWritten < bytesRead || !closed)
        {
            sendInsufficientCache(handle, mp, record, hasLength ? base::UInt64(length) : bytesRead);
            downloadError("Failed writing to disk downloaded file: " + localPath);
        }
    }
    catch (const base::ThreadCancelledException&)
    {
        throw;
    }
    catch (const SWDDownloadException&)
    {
        throw;
    }
    catch (const base::Exception& e)
    {
        downloadError(e.what());
    }
    catch (...)
    {
        downloadError("Caught Unknown Error in downloadHTTPFileToCache.");
    }
    return localPath;
}

void downloadFiles(const wbem::CIMOMHandleIFCRef& handle,
                   const SoftwareDistributionInformation& record, const String& dpURL,
                   StringArray& localFiles, const MPParametersRef& mp)
{
    sendEvent(handle, mp, packageEventMOF("SoftDistDownloadStartedEvent", record),
              "AdvertisementId ProgramName");
    StringArray entries;
    base::Array<base::UInt64> sizes;
    try
    {
        entries = getListofFilesViaWebDAV(dpURL, mp, &sizes);
    }
    catch (const base::ThreadCancelledException&)
    {
        throw;
    }
    catch (const base::Exception& e)
    {
        downloadError(
            Format("WebDAV request failed.  Check the WebDAV settings on your "
                   "distribution point.  Error text: %1",
                   e.getMessage()));
    }
    // The package's size is what its listing gives; it must fit into the
    // cache's free space before anything is fetched, and no file may bring
    // more than its listed size, nor the package more than its own.
    base::UInt64 packageSize = 0;
    bool sized = true;
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        if (entries[i].endsWith('/')) continue;
        if (sizes[i] == UNKNOWN_ENTRY_SIZE || sizes[i] > UNKNOWN_ENTRY_SIZE - packageSize)
        {
            sized = false;
            continue;
        }
        packageSize += sizes[i];
    }
    const base::UInt64 freeBytes =
        freeSpaceFor(base::fixedPath(packageCacheFolder(record.packageID)));
    debug(Format("The package lists %1 bytes%2; %3 bytes are free in the package cache",
                 packageSize, sized ? "" : " (and files of no listed size)", freeBytes));
    if (freeBytes != UNKNOWN_ENTRY_SIZE && packageSize > freeBytes)
    {
        sendInsufficientCache(handle, mp, record, packageSize);
        downloadError(
            Format("The package needs %1 bytes, more than the %2 bytes free in the "
                   "package cache",
                   packageSize, freeBytes));
    }
    base::UInt64 budget = sized ? packageSize : freeBytes;
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        const String& entry = entries[i];
        const base::UInt64 bound = std::min(sizes[i], budget);
        const String local = downloadHTTPFileToCache(dpURL, entry, handle, record, mp, bound);
        base::UInt64 got = 0;
        if (!entry.endsWith('/') && base::FileSystem::getFileSize(local, got))
        {
            budget -= std::min(got, budget);
        }
        debug(Format("Setting permissions on file %1 to %2", local, "755"));
        if (::chmod(local.c_str(), FILE_MODE) != 0)
        {
            const int err = errno;
            debug(Format("Failed changing permissions downloaded file (error %1): %2", err,
                         std::strerror(err)));
        }
        localFiles.push_back(local);
    }
    String version;
    String expected;
    readRequirements(record.requirements, version, expected);
    const String computed =
        hashDirectoryFiles(base::fixedPath(packageCacheFolder(record.packageID)), version);
    debug(Format("Computed hash. expected:\n%1, computed:\n%2", expected, computed));
    pause();
    if (!expected.empty() && hashesMatch(computed, expected))
    {
        sendEvent(handle, mp, packageEventMOF("SoftDistDownloadCompletedEvent", record),
                  "AdvertisementId ProgramName");
        return;
    }
    sendEvent(handle, mp, packageEventMOF("SoftDistAdvertHashMismatchEvent", record),
              "AdvertisementId ProgramName");
    swdError(
        Format("Hashes are not equal! computedHash=\n%1, expectedHash=\n%2", computed, expected));
}

// --- Package hash -------------------------------------------------------------------

bool hashesMatch(const String& computed, const String& expected)
{
    String e(expected);
    e.trim();
    return computed.equalsIgnoreCase(e);
}

void enumerateDir(const String& dir, StringArray& entries)
{
    debug("enumerating dir: " + dir);
    StringArray names;
    if (!base::FileSystem::getDirectoryContents(dir, names))
    {
        const int err = errno;
        swdError(Format("enumerateDir(%1): %2", dir, std::strerror(err)), err);
    }
    StringArray files;
    StringArray dirs;
    for (const String& name : names)
    {
        if (name == "." || name == "..") continue;
        const String path = dir + "/" + name;
        if (isFile(path))
        {
            debug("found file: " + path);
            files.push_back(path);
        }
        else
        {
            // A link to a directory is not descended into: a cycle of links
            // cannot make the walk endless.
            struct stat st
            {
            };
            if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) dirs.push_back(path);
        }
    }
    std::sort(files.begin(), files.end(), LocaleIndependentSort());
    std::sort(dirs.begin(), dirs.end(), LocaleIndependentSort());
    for (const String& f : files) entries.push_back(f);
    for (const String& d : dirs) entries.push_back(d);
    for (const String& d : dirs)
    {
        enumerateDir(d, entries);
    }
}

namespace
{
void feedUCS2(Hasher& h, const String& text)
{
    const base::Array<base::UInt16> units = base::UTF8Utils::StringToUCS2ReplaceInvalid(text);
    base::Array<unsigned char> bytes;
    bytes.reserve(units.size() * 2);
    for (base::UInt16 u : units)
    {
        bytes.push_back(static_cast<unsigned char>(u & 0xFF));
        bytes.push_back(static_cast<unsigned char>(u >> 8));
    }
    h.update(bytes.data(), bytes.size());
}
}  // namespace

void hashFile(const String& path, const String& relative, const HasherRef& digest,
              const String& version)
{
    std::string bytes(relative.c_str(), relative.length());
    std::replace(bytes.begin(), bytes.end(), '/', '\\');
    const String name = TOVIKNS2::unicodeLowerCase(String(bytes));
    debug("Adding UCS2 version of " + name + " to the final hash");
    feedUCS2(*digest, name);
    if (!isFile(path)) return;
    HasherRef fileDigest;
    if (version != "1")
    {
        debug("hashVersion = " + version + ", using SHA1");
        fileDigest = new SHA1Hasher;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        const int err = errno;
        swdError(Format("Failed to open: %1: %2", path, std::strerror(err)), err);
    }
    base::Array<char> buffer(HASH_READ_SIZE);
    for (;;)
    {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        digest->update(buffer.data(), static_cast<std::size_t>(n));
        if (fileDigest) fileDigest->update(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (fileDigest)
    {
        const String hex = fileDigest->finish();
        debug("Adding UCS2 version of " + hex + " (file hash) to the final hash");
        feedUCS2(*digest, hex);
    }
}

String hashDirectoryFiles(const String& root, const String& version)
{
    HasherRef digest(version == "1" ? static_cast<Hasher*>(new MD5Hasher)
                                    : static_cast<Hasher*>(new SHA1Hasher));
    StringArray entries;
    enumerateDir(root, entries);
    for (const String& entry : entries)
    {
        hashFile(entry, entry.substring(root.length()), digest, version);
    }
    return digest->finish();
}

// --- Package cache files -------------------------------------------------------------

bool isFile(const String& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectoryPrivileged(const String& path)
{
    try
    {
        return TOVIKNS2::FileUtils::statFileOrSymlinkPrivileged(path).type ==
               base::FileSystem::FileInformation::E_FILE_TYPE_DIRECTORY;
    }
    catch (const base::FileSystemException& e)
    {
        debug(Format("Failed to stat file %1: %2", path, e));
        return false;
    }
}

void recursiveDeleteFiles(const String& path, bool remove)
{
    if (!isDirectoryPrivileged(path))
    {
        debug("Removing file: " + path);
        if (remove && !TOVIKNS2::FileUtils::removeFilePrivileged(path))
        {
            debug("Failed to remove file: " + path);
        }
        return;
    }
    debug("Removing all files in " + path);
    StringArray names;
    if (!TOVIKNS2::FileOperations::getDirectoryContentsPrivileged(path, names)) return;
    for (const String& name : names)
    {
        if (name == "." || name == "..") continue;
        const String entry = path + "/" + name;
        if (remove && isDirectoryPrivileged(entry))
        {
            debug("Entering directory " + entry);
            recursiveDeleteFiles(entry, true);
            debug("Leaving directory " + entry);
        }
        else
        {
            debug("Removing file " + entry);
            if (remove && !TOVIKNS2::FileUtils::removeFilePrivileged(entry))
            {
                debug("Failed to remove file: " + entry);
            }
        }
    }
    debug("Removing directory: " + path);
    if (remove && !TOVIKNS2::FileUtils::removeDirectoryPrivileged(path))
    {
        debug("Failed to remove directory: " + path);
    }
}

// --- The action ----------------------------------------------------------------------

namespace
{
SoftwareDistributionInformation getDistInfoFromTrigger(const wbem::CIMOMHandleIFCRef& handle,
                                                       const String& trigger)
{
    debug("Retrieving CCM SoftDist Instance.");
    const wbem::XMLNode root = wbem::XMLParserDOM::parse(trigger);
    root.mustElement("SoftwareDeploymentMessage");
    if (root.mustGetAttribute("MessageType") != "Execution")
    {
        swdError(
            Format("doSoftwareDistribution: Unknown xml in trigger message (%1). Expected "
                   "<SoftwareDeploymentMessage MessageType=\"Execution\">",
                   trigger));
    }
    try
    {
        const wbem::XMLNode adv = root.mustGetChild();
        adv.mustElement("AdvertisementID");
        const wbem::XMLNode pkg = adv.getNext();
        pkg.mustElement("PackageID");
        const wbem::XMLNode prg = pkg.getNext();
        prg.mustElement("ProgramID");
        debug(Format("Processing SD Adv, Pkg, For: (%1, %2, %3)", adv.getText(), pkg.getText(),
                     prg.getText()));
        return getInfoForDistribution(handle, adv.getText(), pkg.getText(), prg.getText(),
                                      base::getClock().now());
    }
    catch (const base::ThreadCancelledException&)
    {
        throw;
    }
    catch (const base::Exception& e)
    {
        throw SWDException(__FILE__, __LINE__,
                           "doSoftwareDistribution: Failed to get policy instance", -1, &e);
    }
}

void validateCommandAndHandler(const wbem::CIMOMHandleIFCRef& handle,
                               const SoftwareDistributionInformation& record,
                               DeployHandlerRef& handler, const MPParametersRef& mp)
{
    String error;
    if (!record.commandLine.empty())
    {
        handler = getDeployHandler(handle, record.commandLine, record.hasFiles);
        if (handler) return;
        error = Format(
                    "CommandLine does not contain a valid WEX deployment type, or is "
                    "unsupported (%1)",
                    record.commandLine)
                    .toString();
    }
    else
    {
        error = "CommandLine not supplied.";
    }
    pause();
    sendEvent(handle, mp,
              Format("instance of SoftDistErrorNoContent{  AdvertisementId=\"%1\";  "
                     "PackageName=\"%2\";  ProgramName=\"%3\";  PackageVersion=\"%4\";};",
                     esc(record.advertisementID), esc(record.packageName), esc(record.programName),
                     esc(record.packageVersion))
                  .toString(),
              "PackageId");
    swdError(error);
}

SoftwareDistributionInformation getSingleDistribution(const wbem::CIMOMHandleIFCRef& handle,
                                                      const String& policyID)
{
    const base::Array<SoftwareDistributionInformation> found = getSoftwareDistributionInformation(
        handle, StringArray{policyID}, base::getClock().now(), SWDIgnoreDependencies);
    return found.empty() ? SoftwareDistributionInformation() : found[0];
}

// The handlers' status events: a failure to send one is logged, so that the
// history and the removal of the package's files still follow.
void sendFailureEvent(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp,
                      const String& mof, const char* removed)
{
    try
    {
        pause();
        sendEvent(handle, mp, mof, removed);
    }
    catch (const base::ThreadCancelledException&)
    {
        throw;
    }
    catch (const base::Exception& e)
    {
        logError("Failed to send the status message of the failure: " + text(e));
    }
}
}  // namespace

base::Int32 KovoSMSInterface::doSoftwareDistribution(const String&, const String& trigger,
                                                     wbem::CIMInstance& result,
                                                     const wbem::ProviderEnvironmentIFCRef& env,
                                                     const MPParametersRef& mp)
{
    wbem::CIMOMHandleIFCRef handle = env->getCIMOMHandle();
    const SoftwareDistributionInformation record = getDistInfoFromTrigger(handle, trigger);
    StringArray chain{record.policyID};
    return softwareDistribution(handle, record, trigger, result, mp, chain);
}

void KovoSMSInterface::checkForDependencies(wbem::CIMOMHandleIFCRef& handle,
                                            const SoftwareDistributionInformation& record,
                                            wbem::CIMInstance& result, const MPParametersRef& mp,
                                            StringArray& chain)
{
    SoftwareDistributionInformation dep;
    if (!record.dependentPolicyID.empty())
    {
        dep = getSingleDistribution(handle, record.dependentPolicyID);
    }
    if (dep.policyID.empty()) return;
    if (!record.dependenciesAlwaysRun && !shouldRunAgain(dep)) return;
    if (std::find(chain.begin(), chain.end(), dep.policyID) != chain.end())
    {
        swdError(
            Format("Adv: %1, Pkg: %2, Prg: %3 depends on Adv: %4, Pkg: %5, Prg: %6, which is "
                   "already waiting in this run: the dependencies form a cycle.",
                   record.advertisementID, record.packageID, record.programID, dep.advertisementID,
                   dep.packageID, dep.programID));
    }
    if (chain.size() >= static_cast<std::size_t>(MAX_DEPENDENCY_DEPTH))
    {
        swdError(Format(
            "Adv: %1, Pkg: %2, Prg: %3: the chain of dependencies is longer than %4 "
            "programs.",
            record.advertisementID, record.packageID, record.programID, MAX_DEPENDENCY_DEPTH));
    }
    debug(Format("Found dependency (prg %1 pkg %2)", dep.programID, dep.packageID));
    sendEvent(
        handle, mp,
        Format("instance of SoftDistProgramWaitingForAnotherProgram{  AdvertisementId=\"%1\";  "
               "PackageName=\"%2\";  ProgramName=\"%3\";  BlockingPackageID=\"%4\";};",
               esc(record.advertisementID), esc(record.packageName), esc(record.programName),
               esc(dep.packageID))
            .toString(),
        "PackageId PackageVersion");
    const String trigger =
        buildDeploymentTrigger(dep.advertisementID, dep.packageID, dep.programID);
    debug("Invoking again for dependent package " + dep.policyID);
    chain.push_back(dep.policyID);
    const base::Int32 rc = softwareDistribution(handle, dep, trigger, result, mp, chain);
    chain.pop_back();
    debug(Format("Finished dependent package %1.  Result=%2", dep.policyID, rc));
    if (rc != 0)
    {
        swdError(
            Format("Adv: %1, Pkg: %2, Prg: %3 upon which Adv: %4, Pkg: %5, Prg: %6 was "
                   "dependent, failed.",
                   dep.advertisementID, dep.packageID, dep.programID, record.advertisementID,
                   record.packageID, record.programID));
    }
}

base::Int32 KovoSMSInterface::softwareDistribution(wbem::CIMOMHandleIFCRef& handle,
                                                   const SoftwareDistributionInformation& record,
                                                   const String& trigger, wbem::CIMInstance& result,
                                                   const MPParametersRef& mp, StringArray& chain)
{
    if (result.getClassName().empty())
    {
        shapeResult(handle, result, RESULT_CLASS);
    }
    const base::DateTime start = base::getClock().now();
    String errorText;
    base::Int32 rc = -1;
    try
    {
        // The package id names a folder: one path component or nothing.
        if (!record.packageID.empty() && !isValidPackageID(record.packageID))
        {
            swdError(Format("Invalid package ID \"%1\": it must be a single path component",
                            record.packageID));
        }
        DeployHandlerRef handler;
        validateCommandAndHandler(handle, record, handler, mp);
        checkForDependencies(handle, record, result, mp, chain);
        StringArray localFiles;
        if (handler->withFiles())
        {
            if (record.packageID.empty())
            {
                swdError("The program needs its package's files, but it names no package ID");
            }
            const MPParametersRef content = SMSInterfaceMP::getMPParameters(handle);
            const String url = makePackageLocationRequest(handle, record, content);
            debug("Software distribution deployment type requires files to be downloaded.");
            pause();
            downloadFiles(handle, record, url, localFiles, content);
        }
        else
        {
            debug("Software distribution deployment type requires no files.");
        }
        pause();
        wbem::CIMParamValueArray out;
        const wbem::CIMValue rv = handle->invokeMethod(
            "kovo", wbem::CIMObjectPath("Orvane_SoftwareDistribution", "kovo"),
            "RunSoftwareDistCommand",
            {wbem::CIMParamValue("PolicyID", wbem::CIMValue(record.policyID)),
             wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(trigger)),
             wbem::CIMParamValue("LocalFilePaths", wbem::CIMValue(localFiles))},
            out);
        base::Int32 code = -1;
        bool isInt = false;
        try
        {
            rv.get(code);
            isInt = !rv.isNull();
        }
        catch (const base::Exception&)
        {
            isInt = false;
        }
        if (isInt && code == 0)
        {
            pause();
            setOutputData(record, result);
            rc = 0;
        }
        else
        {
            rc = isInt ? code : -1;
            const wbem::CIMValue message = wbem::getParamValue(out, "ErrorMessage");
            const String m =
                message.isNull()
                    ? String("An unknown error was returned from RunSoftwareDistCommand")
                    : message.toString();
            swdError(m, rc);
        }
    }
    catch (const base::ThreadCancelledException&)
    {
        throw;
    }
    catch (const SWDDownloadException& e)
    {
        rc = -1;
        errorText = Format(
                        "Download of Advert: %1, Package: %2, Program: %3, Version: %4 "
                        "failed.\nError: %5",
                        record.advertisementID, record.packageID, record.programID,
                        record.packageVersion, e)
                        .toString();
        logError(errorText);
        result.setProperty("ErrorMessage", wbem::CIMValue(text(e)));
        sendFailureEvent(
            handle, mp,
            Format("instance of SoftDistDownloadFailedEvent{  PackageName=\"%1\";  "
                   "ProgramName=\"%2\";  PackageVersion=\"%3\";};",
                   esc(record.packageName), esc(record.programName), esc(record.packageVersion))
                .toString(),
            "AdvertisementId ProgramName PackageId");
        sendFailureEvent(
            handle, mp,
            Format("instance of SoftDistAdvertDownloadFailedEvent{  PackageName=\"%1\";  "
                   "PackageVersion=\"%2\";  AdvertisementId=\"%3\";};",
                   esc(record.packageName), esc(record.packageVersion), esc(record.advertisementID))
                .toString(),
            "ProgramName PackageId");
    }
    catch (const base::Exception& e)
    {
        rc = e.getErrorCode();
        errorText = Format(
                        "Deployment of Advert: %1, Package: %2, Program: %3, Version: %4 "
                        "failed.\nError: %5",
                        record.advertisementID, record.packageName, record.programName,
                        record.packageVersion, e)
                        .toString();
        logError(errorText);
        result.setProperty("ErrorMessage", wbem::CIMValue(text(e)));
        sendFailureEvent(
            handle, mp,
            Format(
                "instance of SoftDistProgramErrorEvent{  AdvertisementId=\"%1\";  "
                "PackageName=\"%2\";  ProgramName=\"%3\";  ExitCode=\"%4\";  UserContext=\"%5\";};",
                esc(orDefault(record.advertisementID, "unknown_advertisement")),
                esc(orDefault(record.packageName, "unknown_package")),
                esc(orDefault(record.programName, "unknown_program")), rc, "root")
                .toString(),
            "PackageId PackageVersion");
    }
    catch (...)
    {
        rc = -1;
        errorText = Format(
                        "Unknown error deploying Advert: %1, Package: %2, Program: %3, Version: "
                        "%4.",
                        record.advertisementID, record.packageName, record.programName,
                        record.packageVersion)
                        .toString();
        logError(errorText);
        result.setProperty("ErrorMessage", wbem::CIMValue(errorText));
        sendFailureEvent(
            handle, mp,
            Format(
                "instance of SoftDistProgramErrorEvent{  AdvertisementId=\"%1\";  "
                "PackageName=\"%2\";  ProgramName=\"%3\";  ExitCode=\"%4\";  UserContext=\"%5\";};",
                esc(orDefault(record.advertisementID, "unknown_advertisement")),
                esc(orDefault(record.packageName, "unknown_package")),
                esc(orDefault(record.programName, "unknown_program")), -1, "root")
                .toString(),
            "PackageId PackageVersion");
    }
    saveToSchedulerHistory(handle, record.policyID, start, rc, errorText);
    if (isValidPackageID(record.packageID))
    {
        debug("Removing files from cache...");
        recursiveDeleteFiles(packageCacheFolder(record.packageID), true);
    }
    return rc;
}
}  // namespace OrvaneKovo
