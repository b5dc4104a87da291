// KovoSMSInterface::doSoftwareDistribution: one advertised program from its
// trigger to the command provider, with its dependency, content location,
// listing, download and package hash (SoftwareDistribution.h).
#include "SoftwareDistribution.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
#include "client-common/DistributionRunRecord.h"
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
#include "text/TextEncodings.h"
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
// The two exceptions tell softwareDistribution how a run failed. SWDDownloadException gives the
// result -1 and the download failure events; SWDException goes to the general handler, which takes
// the result from its error code and sends the program error event. Throw the one whose report
// fits the failure.
BASE_DEFINE_EXCEPTION(SWD);
BASE_DEFINE_EXCEPTION(SWDDownload);

using base::Format;
using base::String;
using base::StringArray;

// A function-local static is built on first use, and the language makes that safe when several
// threads come at once.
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
// Set by downloadFiles after an entry has arrived; until then a new file has mode 0600 and a new
// folder 0700.
constexpr mode_t FILE_MODE = 0755;

void debug(const String& text) { BASE_LOG_DEBUG(swdLogger(), PREFIX + text); }
void logError(const String& text) { BASE_LOG_ERROR(swdLogger(), PREFIX + text); }

String text(const base::Exception& e) { return Format("%1", e).toString(); }

void pause() { base::getClock().sleep(base::Time::TimeDuration::seconds(1)); }

// Marked noreturn so that a function with a return value can end with it, as
// getDistributionURLFromContentLocationQueryXML does.
[[noreturn]] void downloadError(const String& message)
{
    throw SWDDownloadException(__FILE__, __LINE__, message.c_str(), -1);
}

// The code becomes the result of the run, because softwareDistribution reads it back with
// getErrorCode(). It must not be 0, which would be stored as the result of a success.
[[noreturn]] void swdError(const String& message, int code = -1)
{
    throw SWDException(__FILE__, __LINE__, message.c_str(), code);
}

// removed is a list of property names with spaces between them, split here and handed on with the
// instance. Exceptions reach the caller; where the work must go on after a failed event, use
// sendFailureEvent.
void sendEvent(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp, const String& mof,
               const char* removed)
{
    debug("Sending status message from instance: " + mof);
    SMSInterfaceMP::sendSMSStatusMessageFromMOF(mof, handle, STATUS_NS, mp,
                                                String(removed).tokenize());
}

// Text placed between quotes in MOF has to pass through here, since a quote or a backslash in a
// package name would otherwise end or change the string.
String esc(const String& value) { return escapeTextForMof(value); }
String orDefault(const String& value, const char* fallback)
{
    return value.empty() ? String(fallback) : value;
}

// A decoded listing entry stays inside the package: no "." or ".." segment.
bool entryStaysInside(const String& entry)
{
    // Decoded before the test because downloadHTTPFileToCache decodes the same text to build the
    // local path: "sub/%2E%2E/x" becomes "sub/../x" and is refused. Whole segments are compared,
    // so "a..b" passes.
    const String decoded = wbem::HTTPUtils::unescapeForURL(entry);
    // A NUL would end the path early in mkdir and open, so the name tested would not be the name
    // used. A backslash would be hashed like a folder separator, because hashFile turns slashes
    // into backslashes.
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
    // No port, or port 0, falls back to the configured one. The host is resolved here, so params
    // holds both the name and the address.
    if (usedPort.empty() || usedPort == "0")
    {
        usedPort = String(getConfigPort("wexcm.mpe.port"));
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
    // The query is split off because parseURL asks for a place to put it; the callers work with
    // the path alone.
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
    // ListingReader::take looks up iscollection and getcontentlength in the reply. It skips an
    // element without iscollection, so the request has to go on asking for that property.
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
           "<d:propfind xmlns:d=\"DAV:\">\r\n"
           "  <d:prop><d:displayname/></d:prop>\r\n"
           "  <d:prop><d:iscollection/></d:prop>\r\n"
           "  <d:prop><d:getcontentlength/></d:prop>\r\n"
           "</d:propfind>\r\n"
           "\r\n";
}

// The version decides which element holds the hash: "1" reads PackageHash.1 and "2" reads
// PackageHash.2. Another version leaves expected empty, and downloadFiles treats an empty expected
// hash as a mismatch, so such a package is not run.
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

// The file system of path (its nearest existing folder): bytes free to the
// process, total bytes, block size and free inodes; every field
// UNKNOWN_ENTRY_SIZE when that cannot be told.
struct CacheSpace
{
    base::UInt64 freeBytes = UNKNOWN_ENTRY_SIZE;
    base::UInt64 totalBytes = UNKNOWN_ENTRY_SIZE;
    base::UInt64 blockSize = UNKNOWN_ENTRY_SIZE;
    base::UInt64 freeInodes = UNKNOWN_ENTRY_SIZE;
};

// Climbs towards the root while the path does not exist, because the package folder may not have
// been made yet. For "/a/b/c" with only "/a" present it tries "/a/b/c", "/a/b" and "/a". Another
// error, or a missing top folder, gives the unknown values.
CacheSpace cacheSpaceFor(String path)
{
    for (;;)
    {
        struct statvfs vfs
        {
        };
        if (::statvfs(path.c_str(), &vfs) == 0)
        {
            CacheSpace space;
            // f_bavail leaves out the blocks kept back for root, and both block counts are in
            // units of f_frsize. The factors are widened before the multiplication so that narrow
            // fields cannot overflow.
            space.freeBytes = base::UInt64(vfs.f_bavail) * base::UInt64(vfs.f_frsize);
            space.totalBytes = base::UInt64(vfs.f_blocks) * base::UInt64(vfs.f_frsize);
            // At least 1, because downloadFiles divides by it.
            space.blockSize = vfs.f_frsize > 0 ? base::UInt64(vfs.f_frsize) : 1;
            // A file system without inode accounting reports none at all.
            if (vfs.f_files != 0) space.freeInodes = base::UInt64(vfs.f_favail);
            return space;
        }
        const std::size_t slash = path.lastIndexOf('/');
        if (errno != ENOENT || slash == String::npos || slash == 0) return CacheSpace();
        path = path.substring(0, slash);
    }
}

// Bytes as the whole MiB the event's 32-bit fields carry (rounded down,
// saturated); -1 when unknown.
base::Int32 mebibytes(base::UInt64 bytes)
{
    if (bytes == UNKNOWN_ENTRY_SIZE) return -1;
    // A shift by 20 divides by 1048576 and rounds down: 5,000,000 bytes give 4. A result above
    // 0x7fffffff is reported as 0x7fffffff.
    const base::UInt64 mib = bytes >> 20;
    return mib > 0x7fffffffULL ? 0x7fffffff : static_cast<base::Int32>(mib);
}

// The package cache has no bound of its own: the space it has left is the
// free space of its file system, its size that file system's size.
void sendInsufficientCache(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp,
                           const SoftwareDistributionInformation& record, base::UInt64 required)
{
    // Measured here and not passed in, so that after a failed write the event shows the space left
    // at that moment.
    const CacheSpace space = cacheSpaceFor(base::fixedPath(packageCacheFolder(record.packageID)));
    // The failure it reports is the caller's to name: a failure to send
    // this event is logged, never put in its place.
    try
    {
        sendEvent(handle, mp,
                  Format("instance of SoftDistErrorInsufficientCacheEvent{  "
                         "AdvertisementId=\"%1\";  PackageName=\"%2\";  ProgramName=\"%3\";  "
                         "CacheSpaceAvailable=%4;  TotalCacheSize=%5;  FreeDiskSpace=%6;  "
                         "SizeRequired=%7;};",
                         esc(record.advertisementID), esc(record.packageName),
                         esc(record.programName), mebibytes(space.freeBytes),
                         mebibytes(space.totalBytes), mebibytes(space.freeBytes), required)
                      .toString(),
                  "PackageId PackageVersion");
    }
    catch (const base::ThreadCancelledException&)
    {
        throw;
    }
    catch (const base::Exception& e)
    {
        logError("Failed to send the insufficient cache status message: " + text(e));
    }
}

// The started, completed and hash mismatch events share these properties and differ in the class
// name alone.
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
    // The id is appended to the cache path, and that folder is deleted with all its content before
    // and after a download. An id of ".." or one with a slash would aim the deletion at another
    // folder.
    return !id.empty() && id != "." && id != ".." && id.indexOf('/') == String::npos &&
           id.indexOf('\0') == String::npos;
}

// No separator is added, so PACKAGE_CACHE_DIR has to end with a slash. Check the id with
// isValidPackageID first.
String packageCacheFolder(const String& packageID) { return String(PACKAGE_CACHE_DIR) + packageID; }

// --- Trigger and result ----------------------------------------------------------

String buildDeploymentTrigger(const String& advertisementID, const String& packageID,
                              const String& programID)
{
    // The three elements have to stay in this order, because getDistInfoFromTrigger reads them as
    // the first child and its next two siblings. checkForDependencies uses this text to start a
    // dependency the way the site would start it.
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
    // The array is read out, extended and set again as a whole. A null property counts as an empty
    // array, so the first item needs no preparation.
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
    // The count and the arrays grow together, so one index in Advertisement, Package, Program and
    // Version belongs to one program. A dependency adds itself to the same result first: after it
    // and its dependent have succeeded, NumDistributed is 2 and index 0 is the dependency.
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
        // Addresses and masks are paired by index. With 3 addresses and 2 masks the third address
        // is left out, since there is no mask to compute its subnet from.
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
    // Stops the run before a request goes out that names no address at all.
    if (out.empty())
    {
        throw TOVIKNS2::KovoLibraryException(__FILE__, __LINE__,
                                             "unable to find any network interfaces", -1);
    }
    return out;
}

// addresses goes in as it is, because getIPAddressesAndSubnets returns finished elements whose
// values are escaped already. The other four arguments are plain text and are escaped here.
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

// Returns the URL under which the files of the package lie, or throws. It gathers the client's
// place in the network, settles how the reply has to be vouched for, and only then asks. A null mp
// is handled like direct mode and asks for a signature.
String makePackageLocationRequest(const wbem::CIMOMHandleIFCRef& handle,
                                  const SoftwareDistributionInformation& record,
                                  const MPParametersRef& mp)
{
    // The return value of the lookup is not looked at: the request goes out with whatever name
    // adSite holds afterwards, even an empty one.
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
    // Stands outside the try above, so that an error found in the content of the reply keeps its
    // own text and is not reported as a failed request.
    String url = getDistributionURLFromContentLocationQueryXML(reply);
    debug("package url: " + url);
    return url;
}

// Only the parser's DOMException is translated here; the download errors thrown by the overload
// for nodes pass unchanged with their longer explanation.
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
    // The search gives the first match and the loop walks on through its following siblings. The
    // result is the first URL element from there on that is not meant for Windows authentication.
    wbem::XMLNode candidate = TOVIKNS2::XMLNodeSearch(
        reply, "ContentLocationReply.Sites.Site.LocationRecords.LocationRecord.URL[Name]");
    for (; candidate; candidate = candidate.getNext())
    {
        // Elements of other kinds, SMBPath for one, can stand between the URL elements of a
        // record.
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
        // An empty Name ends the search with an error; URL elements after it are not tried.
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
    // Looked up for the error text alone: the SMB location is mentioned in the message and not
    // returned.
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
    // substring(6) drops "xmlns:", so xmlns:D="DAV:" gives "D". A default binding, plain xmlns,
    // does not match, and the empty string then means that no prefix is bound.
    for (const wbem::XMLAttribute& a : element.getAttrs())
    {
        if (a.getName().startsWith("xmlns:") && a.getValue() == "DAV:")
        {
            return a.getName().substring(6);
        }
    }
    return String();
}

// Works on text, so that ListingReader can learn the prefix from the root's start tag without
// parsing a whole document. Bindings on inner elements are not seen; an empty string means that
// the root binds no prefix to DAV:.
String getDAVNamespace(const String& reply)
{
    // The root element's start tag: the first "<" that opens an element.
    std::size_t open = reply.indexOf('<');
    // Passes over the XML declaration, comments and a document type, whose second character is '?'
    // or '!'.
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
        // The match has to follow white space; otherwise the tail of a longer attribute name would
        // be taken for a binding.
        if (at == 0 || !std::isspace(static_cast<unsigned char>(tag[at - 1]))) continue;
        const std::size_t eq = tag.indexOf('=', at);
        if (eq == String::npos) break;
        // 6 is the length of "xmlns:". In xmlns:D="DAV:" the '=' stands 7 characters after at,
        // which leaves 7 - 6 = 1 character, the "D".
        String name = tag.substring(at + 6, eq - at - 6);
        name.trim();
        std::size_t q = eq + 1;
        while (q < tag.length() && std::isspace(static_cast<unsigned char>(tag[q]))) ++q;
        if (q >= tag.length() || (tag[q] != '"' && tag[q] != '\'')) continue;
        // The value ends at the same kind of quote that opened it, so single and double quotes
        // both work.
        const std::size_t end = tag.indexOf(tag[q], q + 1);
        if (end == String::npos) break;
        if (tag.substring(q + 1, end - q - 1) == "DAV:") return name;
    }
    return String();
}

namespace
{
[[noreturn]] void tooManyEntries()
{
    downloadError(
        Format("Refusing the package listing: it has more than %1 entries", MAX_LISTING_ENTRIES));
}

bool isNameEnd(char c)
{
    // A slash ends a name too. "<a/>" therefore gives "a", and the end tag "</a>" gives an empty
    // name followed by '/', which is how scan tells end tags apart.
    return c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c));
}

// A start tag's name is a listing entry's: "response" or "<prefix>:response".
bool isResponseName(std::string_view name)
{
    constexpr std::string_view RESPONSE = "response";
    if (name.size() < RESPONSE.size() || name.substr(name.size() - RESPONSE.size()) != RESPONSE)
        return false;
    // "D:response" and "response" match. "myresponse" does not, because the character before the
    // last eight is not a colon.
    return name.size() == RESPONSE.size() || name[name.size() - RESPONSE.size() - 1] == ':';
}

// A listing's text, fed as it arrives: the root element's start tag, then
// one response element after another. Entries are counted as they come, and
// the listing is refused at the first past MAX_LISTING_ENTRIES, at an element
// of more than MAX_LISTING_ENTRY_BYTES and at a text of more than
// MAX_LISTING_BYTES; of the text only the response elements are kept, packed
// in blocks. Reading is a scan of the text, so a peer that sends fast is never
// kept waiting; once the text has ended (finish), each element is parsed
// alone, inside a copy of the root's start tag (which binds the prefixes).
class ListingReader
{
public:
    ListingReader(const String& dpURL, StringArray& entries, base::Array<base::UInt64>* sizes)
        : m_entries(entries), m_sizes(sizes)
    {
        m_escapedURL = escapeURL(dpURL);
        // The package's base: "http://host/"; any other scheme is refused.
        String base;
        if (m_escapedURL.startsWith("http://"))
        {
            const std::size_t slash = m_escapedURL.indexOf('/', 7);
            if (slash != String::npos && slash > 7) base = m_escapedURL.substring(0, slash + 1);
        }
        if (base.empty())
        {
            downloadError(Format("Malformed DP URL: \"%1\"", dpURL));
        }
        m_dpPath = m_escapedURL.substring(m_escapedURL.indexOf(base) + base.length());
    }

    void feed(const char* data, std::size_t length)
    {
        // Counted before the text is stored, so that the piece which passes the bound is not kept
        // in memory.
        m_total += length;
        if (m_total > MAX_LISTING_BYTES)
        {
            downloadError(Format("Refusing the package listing: it has more than %1 bytes",
                                 MAX_LISTING_BYTES));
        }
        m_text.append(data, length);
        scan();
        // The text that scan is done with is dropped, and m_at moves with the new start. scan does
        // not leave m_at before m_keep, so the subtraction cannot wrap.
        m_text.erase(0, m_keep);
        m_at -= m_keep;
        m_keep = 0;
    }

    // The end of the text: a listing that stops inside an element or before
    // its root's end tag lost entries; then the entries of the elements kept.
    void finish()
    {
        // No root name means that no start tag was completed in the whole text; an empty reply
        // ends here too.
        if (m_rootName.empty())
        {
            downloadError("Refusing the package listing: it is not an XML document");
        }
        if (!m_closed)
        {
            downloadError(
                Format("Refusing the package listing: it ends before its \"%1\" element "
                       "does (%2 bytes read)",
                       m_rootName, m_total));
        }
        // Asked once for the whole listing, because building the debug text of an element is
        // costly and there can be many of them.
        m_debug = swdLogger().isDebugEnabled();
        for (const Element& e : m_elements)
        {
            // The views into m_blocks stay valid through the loop, since take adds nothing to the
            // blocks.
            take(std::string_view(m_blocks[e.block].data() + e.offset, e.length));
        }
        m_blocks.clear();
        m_elements.clear();
    }

private:
    // Reads tags from m_at; m_keep is where the construct not yet complete
    // starts (everything before it is done with).
    void scan()
    {
        while (!m_closed)
        {
            const std::size_t open = m_text.find('<', m_at);
            if (open == std::string::npos)
            {
                // Text without a '<' holds nothing that a later piece could complete, so all of it
                // is done with.
                m_at = m_keep = m_text.size();
                return;
            }
            m_keep = open;
            std::size_t end = open + 1;
            while (end < m_text.size() && !isNameEnd(m_text[end])) ++end;
            if (end == m_text.size())
            {
                // The name may go on in the next piece, so the tag stays in m_text and is read
                // again from its '<'. The length check keeps a name that does not end from piling
                // up.
                tooLong(open);
                m_at = open;
                return;
            }
            const std::string_view name(m_text.data() + open + 1, end - open - 1);
            if (!name.empty() && (name[0] == '?' || name[0] == '!'))
            {
                m_at = open + 1;
                continue;
            }
            // The first start tag is the root's. Nothing else is interpreted until that tag is
            // complete, since its name and prefix are needed for what follows.
            if (m_rootName.empty())
            {
                if (!rootStart(open, name)) return;
                continue;
            }
            // End tags of other elements are simply passed: the end of a response element is
            // looked for in element and is not seen here.
            if (name.empty() && m_text[end] == '/')
            {
                // An end tag: the root's closes the listing.
                const std::size_t nameEnd = m_text.find_first_of("> \t\r\n", end + 1);
                if (nameEnd == std::string::npos)
                {
                    tooLong(open);
                    m_at = open;
                    return;
                }
                if (std::string_view(m_text.data() + end + 1, nameEnd - end - 1) == m_rootName)
                {
                    m_closed = true;
                }
                m_at = nameEnd;
                continue;
            }
            if (!isResponseName(name))
            {
                // Goes on from inside the element and does not skip its content, so a response
                // element is found at whatever depth it stands.
                m_at = end;
                continue;
            }
            if (!element(open, end, std::string(name))) return;
        }
        m_at = m_keep = m_text.size();  // what follows the root is not read
    }

    // An element past the bound is refused before the rest of it is read.
    void tooLong(std::size_t open) const
    {
        if (m_text.size() - open > MAX_LISTING_ENTRY_BYTES)
        {
            downloadError(
                Format("Refusing the package listing: an element of it has more than "
                       "%1 bytes",
                       MAX_LISTING_ENTRY_BYTES));
        }
    }

    // Gives false while the start tag is not complete, and scan then waits for more text.
    // Otherwise it keeps the tag as text, which take needs to wrap each response element, and
    // reads the DAV: prefix from it.
    bool rootStart(std::size_t open, std::string_view name)
    {
        const std::size_t close = m_text.find('>', open);
        if (close == std::string::npos)
        {
            tooLong(open);
            m_at = open;
            return false;
        }
        m_rootName = std::string(name);
        m_rootTag = m_text.substr(open, close + 1 - open);
        // A root such as "<a/>" is the whole listing: scan stops after it, and finish accepts the
        // listing with no entries.
        m_closed = close > open && m_text[close - 1] == '/';
        if (m_closed) m_rootTag.erase(m_rootTag.size() - 2, 1);  // "<a/>" -> "<a>"
        m_prefix = getDAVNamespace(String(m_rootTag.c_str()));
        // Without a prefix the response elements are still counted against the limit but not kept,
        // so the listing gives no entries.
        if (m_prefix.empty())
        {
            debug("The WebDAV reply binds no prefix to DAV: on its root element.");
        }
        m_at = close + 1;
        return true;
    }

    // One response element from its start tag at open (name ends at
    // nameEnd); false while the rest of it has not arrived.
    bool element(std::size_t open, std::size_t nameEnd, const std::string& name)
    {
        const std::size_t tagClose = m_text.find('>', nameEnd);
        std::size_t last = std::string::npos;  // its final '>'
        // An element that closes itself ends with its own start tag. A search for an end tag would
        // run on into a later element.
        if (tagClose != std::string::npos && m_text[tagClose - 1] == '/')
        {
            last = tagClose;
        }
        else if (tagClose != std::string::npos)
        {
            // "</D:responsedescription>" also begins with "</D:response", so the character after a
            // match has to be '>' or white space before it counts as the end tag.
            const std::string endTag = "</" + name;
            for (std::size_t at = m_text.find(endTag, tagClose); at != std::string::npos;
                 at = m_text.find(endTag, at + 1))
            {
                const std::size_t after = at + endTag.size();
                // The match reaches the end of the text received so far. What follows it is not
                // known yet, so the element counts as not complete.
                if (after >= m_text.size()) break;
                if (m_text[after] != '>' &&
                    !std::isspace(static_cast<unsigned char>(m_text[after])))
                    continue;
                last = m_text.find('>', after);
                break;
            }
        }
        if (last == std::string::npos)
        {
            // The element is searched again from its start tag when the next piece comes. The
            // check refuses it as soon as the part received is over the bound.
            tooLong(open);
            m_at = open;
            return false;
        }
        // An element that came whole in one piece has not been measured yet. The text from open on
        // is at least as long as the element, so tooLong is certain to throw here.
        if (last + 1 - open > MAX_LISTING_ENTRY_BYTES) tooLong(open);
        // The collection's own entry is not one of the package's.
        if (++m_responses > MAX_LISTING_ENTRIES + 1) tooManyEntries();
        if (!m_prefix.empty()) keep(open, last + 1 - open);
        m_at = m_keep = last + 1;
        return true;
    }

    // One element's text, into the last block or a new one.
    void keep(std::size_t at, std::size_t length)
    {
        // One shifted by 20 is 1 MiB. A block is reserved whole, so small elements are appended
        // without an allocation for each; one that does not fit starts a new block and is not
        // split.
        constexpr std::size_t BLOCK = std::size_t(1) << 20;
        if (m_blocks.empty() || m_blocks.back().size() + length > BLOCK)
        {
            m_blocks.emplace_back();
            m_blocks.back().reserve(BLOCK);
        }
        std::string& block = m_blocks.back();
        // Remembered by block number and offset and not by pointer, so that the position still
        // holds when m_blocks grows.
        m_elements.push_back(Element{m_blocks.size() - 1, block.size(), length});
        block.append(m_text, at, length);
    }

    // The entry of one response element.
    void take(std::string_view element)
    {
        // Makes a small document of one element: the root's start tag, the element, and the end
        // tag "</" + m_rootName + ">". Without the root's tag the parser would meet a prefix that
        // nothing binds.
        std::string document = m_rootTag;
        document.append(element);
        document.append("</").append(m_rootName).append(">");
        const wbem::XMLNode root = wbem::XMLParserDOM::parse(String(document.c_str()));
        // The parser keeps local names only where the document's names carry
        // no prefix; the elements are found by the names it keeps.
        const bool prefixed = root.getName().indexOf(':') != String::npos;
        const wbem::XMLNode child = root.getChild();
        if (!child) return;
        if (m_debug) debug("Examining current node: " + child.toString());
        const wbem::XMLNode href = TOVIKNS2::XMLNodeSearch(child, query(prefixed, E_HREF));
        if (!href)
        {
            debug("No href node.");
            return;
        }
        const wbem::XMLNode coll = TOVIKNS2::XMLNodeSearch(child, query(prefixed, E_COLLECTION));
        // Only the presence of iscollection is asked for, not its value. Later steps tell a folder
        // by the slash at the end of its entry.
        if (!coll)
        {
            debug("No iscollection node");
            return;
        }
        if (m_debug) debug("iscollection=" + coll.toString());
        String hrefText = href.getText();
        const String escapedHref = escapeURL(hrefText.trim());
        // Both URLs have gone through escapeURL before they are compared. The code below takes
        // npos as "equal" and another index as the first position at which they differ.
        const std::size_t i = TOVIKNS2::non_matching_index(escapedHref, m_escapedURL);
        String entry;
        if (i == String::npos)
        {
            debug(
                "The webdav response had a file location that exactly matched the DP URL.  "
                "Ignoring.");
            return;
        }
        if (i == m_escapedURL.length())
        {
            entry = escapedHref.substring(m_escapedURL.length());
            if (m_debug) debug("Adding relative path to file: " + entry);
        }
        else
        {
            // For an href with another host or with a path alone. With m_dpPath "share/pkg", the
            // href "/share/pkg/a.txt" matches at 1, and the text from 1 + 9 on, "/a.txt", is the
            // entry. An empty m_dpPath would match at once everywhere, so it counts as not found.
            const std::size_t j = m_dpPath.empty() ? String::npos : escapedHref.indexOf(m_dpPath);
            if (j == String::npos)
            {
                const String message =
                    Format(
                        "DP URL differs greatly from returned address.  Cannot determine "
                        "relative path for this file.  DP URL=\"%1\" HREF=\"%2\"",
                        m_escapedURL, escapedHref)
                        .toString();
                debug(message);
                // An entry that cannot be placed in the package refuses the
                // package: it would run without all of its files.
                downloadError("Refusing the package listing: " + message);
            }
            entry = escapedHref.substring(j + m_dpPath.length());
            debug(
                Format("The base URLs differ.  Assuming file path is \"%1\"  dpURL=\"%2\" "
                       "href=\"%3\"",
                       entry, m_escapedURL, escapedHref));
        }
        // Stands after both ways of finding the entry, so neither gets round it.
        if (!entryStaysInside(entry))
        {
            const String message =
                Format("Refusing the package listing: the entry \"%1\" leads outside the package",
                       entry)
                    .toString();
            debug(message);
            downloadError(message);
        }
        if (m_entries.size() >= MAX_LISTING_ENTRIES) tooManyEntries();
        m_entries.push_back(entry);
        // Pushed in step with the entry. downloadFiles reads both arrays with one index and needs
        // them to be equally long.
        if (m_sizes)
        {
            m_sizes->push_back(
                listedSize(TOVIKNS2::XMLNodeSearch(child, query(prefixed, E_LENGTH))));
        }
    }

    enum EQuery
    {
        E_HREF,
        E_COLLECTION,
        E_LENGTH
    };
    // The search of a property of a response element, with or without the
    // prefix (the parser keeps it only where the names carry one).
    const String& query(bool prefixed, EQuery which)
    {
        // Built on first use and kept for the remaining elements. With the prefix "D", E_HREF
        // gives "D:response.D:href"; without a prefix it gives "response.href". The values of
        // EQuery index paths, so the two orders have to stay the same.
        String& q = m_queries[prefixed ? 1 : 0][which];
        if (q.empty())
        {
            static constexpr std::array<const char*, 3> paths = {
                "%1response.%1href", "%1response.%1propstat.%1prop.%1iscollection",
                "%1response.%1propstat.%1prop.%1getcontentlength"};
            q = Format(paths[which], prefixed ? m_prefix + ":" : String()).toString();
        }
        return q;
    }

    struct Element
    {
        std::size_t block;
        std::size_t offset;
        std::size_t length;
    };

    StringArray& m_entries;
    base::Array<base::UInt64>* m_sizes;
    String m_escapedURL;
    String m_dpPath;
    std::string m_text;      // what is not done with yet
    std::size_t m_at = 0;    // where the next tag is looked for in m_text
    std::size_t m_keep = 0;  // what of m_text is done with
    std::size_t m_total = 0;
    // Response elements seen so far, kept or not, with the collection's own among them.
    std::size_t m_responses = 0;
    std::string m_rootName;
    std::string m_rootTag;
    String m_prefix;
    bool m_closed = false;
    bool m_debug = false;
    std::vector<std::string> m_blocks;  // the response elements' text
    std::vector<Element> m_elements;
    std::array<std::array<String, 3>, 2> m_queries;
};
}  // namespace

StringArray getRelativeFileURLsFromWebDAVResponse(const String& dpURL, const String& reply,
                                                  base::Array<base::UInt64>* sizes)
{
    StringArray entries;
    ListingReader reader(dpURL, entries, sizes);
    // The whole text in one piece, under the same bounds and refusals as a reply that arrives bit
    // by bit.
    reader.feed(reply.c_str(), reply.length());
    reader.finish();
    return entries;
}

namespace
{
// The listing from the reply's body as it arrives (see ListingReader); a
// UTF-16 body is converted whole, within the same bound.
void readListing(TOVIKNS2::HTTP::Response& response, const String& dpURL, StringArray& entries,
                 base::Array<base::UInt64>* sizes)
{
    // A bad status or content type raises MPCommunicationException and a bad body
    // SWDDownloadException. getListofFilesViaWebDAV passes both on unchanged.
    if (!statusIsGood(response))
    {
        BASE_THROW(MPCommunicationException,
                   Format("HTTP request failed.  Status: : %1", response.getStatusLine().toString())
                       .c_str());
    }
    const TOVIKNS2::MIME::ContentRef part = response.getNextPart();
    if (!part)
    {
        downloadError("Refusing the package listing: the reply has no body");
    }
    const TOVIKNS2::MIME::ContentTypeHeader type = part->getContentType();
    if (!type.getType().equals("text") && !type.getType().equals("application"))
    {
        BASE_THROW(MPCommunicationException,
                   Format("Unhandled content type: %1", type.getHeaderText()).c_str());
    }
    const bool announced = part->hasContentLength();
    const std::size_t length = announced ? part->getContentLength() : 0;
    // An announced length over the bound is refused before the body is read. A reply that
    // announces no length is stopped by the counts during reading.
    if (announced && length > MAX_LISTING_BYTES)
    {
        downloadError(
            Format("Refusing the package listing: it announces %1 bytes, more than "
                   "the %2 a listing may have",
                   length, MAX_LISTING_BYTES));
    }
    ListingReader reader(dpURL, entries, sizes);
    const TOVIKNS2::MIME::ContentStreamStateRef state = part->createInitialStreamState();
    std::string wide;  // a UTF-16 body, converted once whole
    bool first = true;
    bool isWide = false;
    std::size_t total = 0;
    char buffer[READ_SIZE];
    for (;;)
    {
        const std::size_t n = part->getData(buffer, sizeof buffer, state);
        if (n == TOVIKNS2::MIME::END_OF_DATA) break;
        // No data at the moment is not the end: END_OF_DATA alone ends the loop, and a first piece
        // of zero bytes must not be used to guess the encoding.
        if (n == 0) continue;
        total += n;
        if (first)
        {
            const auto b0 = static_cast<unsigned char>(buffer[0]);
            // If the first piece is a single byte there is no second one to judge. The 1 takes its
            // place, so that it is not counted as a zero byte.
            const auto b1 = n > 1 ? static_cast<unsigned char>(buffer[1]) : 1;
            // UTF-16 is told by its byte order mark in either order, or by a zero among the first
            // two bytes, since '<' is 3C 00 or 00 3C there. The first piece decides for the whole
            // body.
            isWide = (b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF) || b0 == 0 || b1 == 0;
            first = false;
        }
        if (!isWide)
        {
            reader.feed(buffer, n);
            continue;
        }
        if (total > MAX_LISTING_BYTES)
        {
            downloadError(Format("Refusing the package listing: it has more than %1 bytes",
                                 MAX_LISTING_BYTES));
        }
        wide.append(buffer, n);
    }
    // Fewer bytes than announced would mean lost entries, and more do not fit the announcement
    // either; both refuse the listing.
    if (announced && total != length)
    {
        downloadError(
            Format("Refusing the package listing: %1 of its %2 bytes arrived", total, length));
    }
    if (isWide)
    {
        const String text = TOVIKNS2::convertToUTF8(base::Array<char>(wide.begin(), wide.end()));
        // Lets go of the raw body before the converted text is scanned, so that the reader does
        // not work beside two full copies.
        wide = std::string();
        reader.feed(text.c_str(), text.length());
    }
    reader.finish();
}
}  // namespace

// mp must not be null. In direct mode the distribution point itself is asked with PROPFIND; in the
// other modes the proxy is asked by GET, with host and path as parameters. When sizes is given, it
// gets one size for each entry returned.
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
        // "infinity" asks for the whole tree in one reply, so subfolders need no requests of their
        // own.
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
    // Once a listing's text and tree are gone (refused or not), their memory
    // goes back to the system instead of staying with the allocator for the
    // life of the object manager.
    struct ListingMemoryReturn
    {
        // The object is declared before the try block, so the response and the reader are already
        // destroyed when this runs, on a return as well as on a throw.
        ~ListingMemoryReturn() { (void)::malloc_trim(0); }
    } giveBack;
    try
    {
        debug(Format("path: \"%1\" host: \"%2\"", path, host));
        const TOVIKNS2::MIME::ContentRef body(new TOVIKNS2::MIME::TextXMLContent(propfindBody()));
        TOVIKNS2::HTTP::Response response =
            makeMPRequest(params, verb, requestPath, extra, body, base::Timeout::relative(60));
        readListing(response, dpURL, entries, sizes);
    }
    catch (const base::ThreadCancelledException&)
    {
        throw;
    }
    catch (const MPCommunicationException& e)
    {
        // This kind and the next pass unchanged; what the handlers after them catch becomes a
        // download failure.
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
        // Takes what the standard library throws, such as std::bad_alloc while a large listing is
        // stored.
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
    // The package id here and the entry further down are both checked before a folder is made or a
    // file is opened under their names.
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
        // Read back from the parameters, so that the log shows the port in use even when the URL
        // named none.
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
    // Unescaped only now: the entry "sub/a%20b.txt" becomes the file "sub/a b.txt" in the package
    // folder. entryStaysInside has judged this same unescaped form.
    String localPath = base::fixedPath(packageCacheFolder(record.packageID)) + "/" +
                       wbem::HTTPUtils::unescapeForURL(extraPath);
    const std::size_t lastSlash = localPath.lastIndexOf('/');
    String dirPart = localPath.substring(0, lastSlash);
    debug(Format("downloading \"%1\" to \"%2\" (originally from \"%3\", port %4)", host + path,
                 localPath, url, usedPort));
    String running;
    // mkdir makes one level at a time, so the path is built up from the root. EEXIST is the normal
    // answer for the upper folders and for those made by an earlier entry.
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
    // An entry that ends with a slash is a folder. Everything before the last slash, ".../sub" for
    // ".../sub/", has just been made, so there is nothing to fetch.
    if (localPath.endsWith('/'))
    {
        debug("Created directory " + localPath + " (not downloading)");
        return dirPart;
    }
    // The file is created before the request: an empty body leaves an empty
    // file, and a file that cannot be created is a failure of its own.
    const int fd =
        ::open(localPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    // O_NOFOLLOW makes the call fail when a symbolic link stands at the file's own name, so
    // nothing is written through it. The error text is taken from errno, which is saved before
    // another call can change it.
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
        // Gives up the descriptor: the destructor then sees -1 and does not close a second time a
        // number that may belong to another file by then.
        int release() { return std::exchange(fd, -1); }
    } guard{fd};
    base::UInt64 bytesRead = 0;
    base::UInt64 bytesWritten = 0;
    int writeError = 0;
    bool hasLength = false;
    std::size_t length = 0;
    try
    {
        debug("Get line is: GET " + requestPath);
        // Bound by silence and by size, not by the time the whole file takes.
        TOVIKNS2::HTTP::Response response = makeMPRequest(
            params, "GET", requestPath, TOVIKNS2::HTTP::Headers(), TOVIKNS2::MIME::ContentRef(),
            mpDownloadInactivity(), mpDownloadLimits(maxBytes));
        // Without this test the body of an error page would be saved as a file of the package.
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
            // Written as a subtraction because bytesRead does not pass maxBytes, while bytesRead +
            // n could overflow under a very large bound. With maxBytes 10000 and 8192 bytes read,
            // a piece of 4096 is more than the 1808 left and is refused before it is written.
            if (n > maxBytes - bytesRead)
            {
                downloadError(
                    Format("Refusing the rest of \"%1\": the distribution point sent "
                           "more than the %2 bytes expected of it",
                           localPath, maxBytes));
            }
            bytesRead += n;
            std::size_t done = 0;
            // write may take only part of the buffer, so the next call goes on from done, and
            // EINTR just means another try. A return of 0 leaves writeError at 0, for which the
            // message below has its own text.
            while (done < n)
            {
                const ssize_t w = ::write(fd, buffer + done, n - done);
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) writeError = errno;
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
        // Closed by hand because close can report a write that failed late; the destructor of the
        // guard would lose that error.
        const bool closed = ::close(guard.release()) == 0;
        if (!closed && writeError == 0) writeError = errno;
        debug(Format("Finished downloading \"%1\", total bytes read=%2, total bytes written=%3.",
                     localPath, bytesRead, bytesWritten));
        // A disk that took no more ends the transfer early: that, not the
        // short read it leaves, is the cause.
        if (bytesWritten < bytesRead || !closed)
        {
            // The size given is the announced length if there is one, otherwise what had been read
            // when the disk gave out.
            sendInsufficientCache(handle, mp, record, hasLength ? base::UInt64(length) : bytesRead);
            downloadError(Format(
                "Failed writing to disk downloaded file: %1: %2", localPath,
                writeError != 0 ? std::strerror(writeError) : "the disk took no more bytes"));
        }
        // A reply without an announced length cannot be seen to be short here; the package hash in
        // downloadFiles then shows it.
        if (hasLength && length > bytesRead)
        {
            downloadError(
                Format("Failed downloading software distribution file (short read at "
                       "byte %1 of %2): %3",
                       bytesRead, length, localPath));
        }
    }
    catch (const base::ThreadCancelledException&)
    {
        throw;
    }
    catch (const SWDDownloadException&)
    {
        // Carries its full text already and must not be wrapped again by the handler below.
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

// Adds the downloaded paths to localFiles in the order of the listing and returns only when the
// package hash matches. The caller has to hold the package lock and to have emptied the folder,
// because the hash covers whatever lies in it.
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
    // more than its listed size, nor the package more than its own. On disk
    // each entry costs whole blocks (a folder or an empty file one) and an
    // inode: that cost is what must fit.
    const CacheSpace space = cacheSpaceFor(base::fixedPath(packageCacheFolder(record.packageID)));
    const base::UInt64 freeBytes = space.freeBytes;
    // With a block size of 1 the rounding below changes nothing and the division stays defined.
    const base::UInt64 block = space.blockSize == UNKNOWN_ENTRY_SIZE ? 1 : space.blockSize;
    base::UInt64 packageSize = 0;
    base::UInt64 cost = 0;
    bool sized = true;
    // Adds with a ceiling one below UNKNOWN_ENTRY_SIZE, so that a huge sum is not mistaken for an
    // unknown one.
    auto add = [](base::UInt64& sum, base::UInt64 n)
    { sum = n > UNKNOWN_ENTRY_SIZE - 1 - sum ? UNKNOWN_ENTRY_SIZE - 1 : sum + n; };
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        if (entries[i].endsWith('/') || sizes[i] == 0)
        {
            add(cost, block);
            continue;
        }
        // An unknown size, or one that would carry packageSize past UNKNOWN_ENTRY_SIZE, makes the
        // total unknown. The entry is then charged with one block, the least it can cost.
        if (sizes[i] == UNKNOWN_ENTRY_SIZE || sizes[i] > UNKNOWN_ENTRY_SIZE - packageSize)
        {
            sized = false;
            add(cost, block);
            continue;
        }
        packageSize += sizes[i];
        // Rounds up to whole blocks: with blocks of 4096, 5000 bytes cost 4096 + 4096 = 8192, and
        // 8192 bytes cost just 8192.
        add(cost, sizes[i] / block * block + (sizes[i] % block != 0 ? block : 0));
    }
    debug(
        Format("The package lists %1 bytes in %2 entries%3, %4 bytes on disk; %5 bytes and %6 "
               "inodes are free in the package cache",
               packageSize, entries.size(), sized ? "" : " (and files of no listed size)", cost,
               freeBytes, space.freeInodes));
    // Skipped when the free space cannot be told; a disk that fills up then shows as a write error
    // during the download.
    if (freeBytes != UNKNOWN_ENTRY_SIZE && cost > freeBytes)
    {
        sendInsufficientCache(handle, mp, record, cost);
        downloadError(
            Format("The package needs %1 bytes, more than the %2 bytes free in the "
                   "package cache",
                   cost, freeBytes));
    }
    // Folders take an inode like files, so the number of all entries is compared, without regard
    // to their sizes.
    if (space.freeInodes != UNKNOWN_ENTRY_SIZE && entries.size() > space.freeInodes)
    {
        sendInsufficientCache(handle, mp, record, cost);
        downloadError(
            Format("The package has %1 entries, more than the %2 files the package "
                   "cache can still hold",
                   entries.size(), space.freeInodes));
    }
    // What the package may still bring. If the size of a file is missing, the sum says too little,
    // and the free space becomes the limit.
    base::UInt64 budget = sized ? packageSize : freeBytes;
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        const String& entry = entries[i];
        // Listed sizes of 300 and 500 give a budget of 800. The first file may bring 300, which
        // leaves 500 for the second. A file of unknown size may use up all that is left.
        const base::UInt64 bound = std::min(sizes[i], budget);
        const String local = downloadHTTPFileToCache(dpURL, entry, handle, record, mp, bound);
        base::UInt64 got = 0;
        if (!entry.endsWith('/') && base::FileSystem::getFileSize(local, got))
        {
            // Charged with the size on the disk. The min keeps the unsigned budget from wrapping
            // if a file is larger than what is left.
            budget -= std::min(got, budget);
        }
        debug(Format("Setting permissions on file %1 to %2", local, "755"));
        // A failed chmod is logged and does not stop the run.
        if (::chmod(local.c_str(), FILE_MODE) != 0)
        {
            const int err = errno;
            debug(Format("Failed changing permissions downloaded file (error %1): %2", err,
                         std::strerror(err)));
        }
        // Folders are added as well, so localFiles has one path for each entry of the listing.
        localFiles.push_back(local);
    }
    String version;
    String expected;
    readRequirements(record.requirements, version, expected);
    // The hash is taken from the folder as it lies on the disk and not from localFiles, so a file
    // left there from before would change it.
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
    // An SWDException and not a download error, so softwareDistribution reports it with the
    // program error event.
    swdError(
        Format("Hashes are not equal! computedHash=\n%1, expectedHash=\n%2", computed, expected));
}

// --- Package hash -------------------------------------------------------------------

bool hashesMatch(const String& computed, const String& expected)
{
    // The expected hash is the text of an XML element and may have white space around it. Upper
    // and lower case hex digits count as equal.
    String e(expected);
    e.trim();
    return computed.equalsIgnoreCase(e);
}

// The order is part of the package hash: first the files of dir, sorted, then its folders, sorted,
// then the content of each folder in turn. A folder with b.txt, a.txt and sub/c.txt gives a.txt,
// b.txt, sub, sub/c.txt. Another order gives another hash.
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
        // isFile follows links, so a link to a regular file is listed as a file. What is neither a
        // file nor a real folder is left out.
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
        // The low byte goes first: 'a' is hashed as 61 00. The other order would give another hash
        // for the same name.
        bytes.push_back(static_cast<unsigned char>(u & 0xFF));
        bytes.push_back(static_cast<unsigned char>(u >> 8));
    }
    h.update(bytes.data(), bytes.size());
}
}  // namespace

// Adds one entry to digest: its name, then for a file its bytes, then for versions other than "1"
// the SHA-1 of those bytes as hex text. The name comes from relative, so the hash does not depend
// on where the cache folder lies.
void hashFile(const String& path, const String& relative, const HasherRef& digest,
              const String& version)
{
    std::string bytes(relative.c_str(), relative.length());
    // "/Sub/C.txt" is hashed as "\sub\c.txt": slashes turned, letters in lower case, the leading
    // separator kept.
    std::replace(bytes.begin(), bytes.end(), '/', '\\');
    const String name = TOVIKNS2::unicodeLowerCase(String(bytes));
    debug("Adding UCS2 version of " + name + " to the final hash");
    feedUCS2(*digest, name);
    // A folder adds its name and nothing else.
    if (!isFile(path)) return;
    // Stays null for version "1"; the tests of it below then leave out the hash of the single
    // file.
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
        // The content goes into the package digest in both cases; the digest of the file gets the
        // same bytes besides.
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
    // Version "1" makes the package hash an MD5, another version a SHA-1. hashFile gets the same
    // version, so that the outer and the inner choice agree.
    HasherRef digest(version == "1" ? static_cast<Hasher*>(new MD5Hasher)
                                    : static_cast<Hasher*>(new SHA1Hasher));
    StringArray entries;
    enumerateDir(root, entries);
    for (const String& entry : entries)
    {
        // An entry is root + "/" + name, so cutting off root leaves the leading slash: "/a.txt".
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
        // A path that cannot be examined, a missing one for example, counts as no directory.
        // recursiveDeleteFiles then tries to remove it as a file and logs the failure.
        debug(Format("Failed to stat file %1: %2", path, e));
        return false;
    }
}

// Removes path and all below it, the content before its folder, because a folder has to be empty
// to be removed. Failures are logged and not thrown, so files may be left behind. With remove
// false nothing is deleted and subfolders are not entered; the names are only logged.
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

// --- Runs in progress ---------------------------------------------------------------

namespace
{
// Makes every missing folder of path (mode 0700); SWDException when one
// cannot be made.
void makeRunRecordFolders(const String& path)
{
    String running;
    for (const String& piece : path.tokenize("/"))
    {
        running += "/" + piece;
        if (::mkdir(running.c_str(), 0700) != 0 && errno != EEXIST)
        {
            const int err = errno;
            swdError(Format("Cannot make the folder %1 of the run records: %2", running,
                            std::strerror(err)));
        }
    }
}

String readRunRecord(int fd)
{
    String text;
    char buffer[256];
    off_t at = 0;
    for (;;)
    {
        // pread with an offset of its own leaves the position of the descriptor alone, so the
        // record can be read from its start as often as needed.
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text += String(buffer, static_cast<std::size_t>(n));
        at += n;
        if (text.length() > 4096) break;  // a record is one short line
    }
    return text;
}

// Waits for the process pid to end, at most timeoutMs; false when it
// cannot be watched (then the caller looks again later).
bool waitForRunProcess(pid_t pid, int timeoutMs)
{
    // A pidfd becomes readable when its process ends. This also works for a process that is not a
    // child of this one, which waitpid cannot wait for.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
    {
        // Without a pidfd, because the process is gone or the kernel lacks the call, a sleep of at
        // most 200 ms keeps the caller's loop from spinning.
        base::getClock().sleep(
            base::Time::TimeDuration::milliseconds(timeoutMs < 200 ? timeoutMs : 200));
        return false;
    }
    struct pollfd p
    {
    };
    p.fd = fd;
    p.events = POLLIN;
    (void)::poll(&p, 1, timeoutMs);
    ::close(fd);
    // Says that the process was watched, not that it has ended: a timeout gives true as well, so
    // callers test again.
    return true;
}
}  // namespace

DistributionLock::OwnedDescriptor::~OwnedDescriptor()
{
    // Closing the descriptor is what releases the lock.
    if (fd >= 0) ::close(fd);
}

String DistributionLock::recordPath(Kind kind, const String& key)
{
    return distributionRecordPath(kind == E_PROGRAM, key);
}

// Takes the lock of one record and reads what its last holder left there. With E_TRY a busy record
// leaves the object without a descriptor, and found() is not filled; otherwise the constructor
// waits. Other failures throw.
DistributionLock::DistributionLock(Kind kind, const String& key, Mode mode)
    : m_path(recordPath(kind, key))
{
    // For messages only: the newlines between the ids of a program key become slashes, so the name
    // stays on one log line.
    for (std::size_t i = 0; i < key.length(); ++i) m_name += key[i] == '\n' ? '/' : key[i];
    makeRunRecordFolders(m_path.substring(0, m_path.lastIndexOf('/')));
    // Owned before anything can throw: a failure below releases the lock.
    m_fd.fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // O_CLOEXEC keeps a program started by this process from inheriting the descriptor, and with
    // it a share of the lock.
    if (m_fd.fd < 0)
    {
        const int err = errno;
        swdError(Format("Cannot open the run record %1: %2", m_path, std::strerror(err)));
    }
    const char* what = kind == E_PROGRAM ? "program" : "package folder";
    // Tried first without waiting, to learn whether another run holds the lock. That sets
    // m_waited, by which softwareDistribution knows that it may take over the other run's result.
    while (::flock(m_fd.fd, LOCK_EX | LOCK_NB) != 0)
    {
        const int err = errno;
        if (err == EINTR) continue;
        if (err == EWOULDBLOCK && mode == E_TRY)
        {
            ::close(m_fd.fd);
            // Tells the destructor that there is nothing left to close.
            m_fd.fd = -1;
            return;
        }
        // If the waiting call below fails, the loop comes back here. A lock still busy then counts
        // as an error, so the loop cannot go round without end.
        if (err != EWOULDBLOCK || m_waited)
        {
            swdError(Format("Cannot lock the run record %1: %2", m_path, std::strerror(err)));
        }
        m_waited = true;
        BASE_LOG_INFO(swdLogger(),
                      String(PREFIX) + Format("Another run of the %1 \"%2\" is in progress; "
                                              "waiting for its end",
                                              what, key)
                                           .toString());
        int rc = 0;
        do
        {
            rc = ::flock(m_fd.fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) break;
    }
    readFound();
}

void DistributionLock::readFound()
{
    const String text = readRunRecord(m_fd.fd);
    m_found = parseDistributionRunLine(text);
    if (m_found.unfinished())
    {
        String shown = text;
        shown.trim();
        debug(Format("The run record %1 holds an unfinished run: \"%2\"", m_path, shown));
    }
}

// Releases the lock through m_fd and writes nothing. A run that leaves by an exception keeps its
// last stage in the record, where the next holder finds it.
DistributionLock::~DistributionLock() = default;

bool DistributionLock::programRunning() const
{
    return m_found.stageIs("run") && distributionRunProcessAlive(m_found);
}

bool DistributionLock::endProgramPastLimit(const base::Time::TimeDuration& limit)
{
    // Without a running program, a time limit or a known start there is nothing to measure, and
    // the program is left alone.
    if (!programRunning() || limit.isNotADateTime() || m_found.start.isNotADateTime()) return false;
    // A start at 1000 with a limit of 600 s is due at 1600; before that the answer is false.
    const std::time_t due = m_found.start.get() + static_cast<std::time_t>(limit.totalSeconds());
    if (base::getClock().now().get() < due) return false;
    logError(
        Format("The program of the run record %1 (process group %2) outlived the object "
               "manager that started it and its time limit of %3 seconds: it is ended",
               m_path, m_found.pid, limit.totalSeconds()));
    (void)::kill(-m_found.pid, SIGTERM);
    // Up to 50 waits of 100 ms, about 5 s, for the group to end after SIGTERM. If the process is
    // still there it gets SIGKILL and as long again. The negative pid addresses the whole process
    // group, not just its leader.
    for (int i = 0; i < 50 && distributionRunProcessAlive(m_found); ++i)
        (void)waitForRunProcess(m_found.pid, 100);
    if (distributionRunProcessAlive(m_found)) (void)::kill(-m_found.pid, SIGKILL);
    for (int i = 0; i < 50 && distributionRunProcessAlive(m_found); ++i)
        (void)waitForRunProcess(m_found.pid, 100);
    // The record may have changed while the program ended, so it is read again before the caller
    // judges it.
    readFound();
    return true;
}

bool DistributionLock::waitForProgram(const base::Time::TimeDuration& limit)
{
    if (!programRunning()) return false;
    // Set here as for a busy lock: the caller has waited for another run and may take over its
    // result.
    m_waited = true;
    BASE_LOG_INFO(swdLogger(),
                  String(PREFIX) + Format("The program %1 still runs (process group %2, started "
                                          "by an earlier object manager); waiting for its end",
                                          m_name, m_found.pid)
                                       .toString());
    while (programRunning())
    {
        if (endProgramPastLimit(limit)) break;
        (void)waitForRunProcess(m_found.pid, 1000);
        // The loop ends when the stage has moved on from "run" as well as when the process is
        // gone. The record is parsed directly because readFound would log an unfinished run in
        // each round.
        m_found = parseDistributionRunLine(readRunRecord(m_fd.fd));
    }
    readFound();
    debug(Format("The program of the run record %1 has ended: \"%2\"", m_path, m_found.stage));
    return true;
}

void DistributionLock::writeLine(const String& text, bool mustWrite)
{
    // One line of fixed width, written over the last one: after its first
    // write a record needs no new block, even on a full disk.
    const String line = formatDistributionRunLine(text);
    // Counts as written only if the whole line went out and reached the disk, so that the stage
    // can still be read after a crash.
    const bool ok =
        ::pwrite(m_fd.fd, line.c_str(), line.length(), 0) == static_cast<ssize_t>(line.length()) &&
        ::fdatasync(m_fd.fd) == 0;
    if (!ok)
    {
        const int err = errno;
        const String message = Format("Cannot write the run record: %1", std::strerror(err));
        // begin must not go on without its record, or nobody would learn of the run if it were cut
        // off. end and recovered come after the work, so their failure is only logged.
        if (mustWrite) swdError(message);
        logError(message);
        return;
    }
    // Taken from the line just written, so that found() gives what the file holds. After a failed
    // write it keeps the earlier state.
    m_found = parseDistributionRunLine(line);
}

void DistributionLock::begin(const String& stage, const base::DateTime& start)
{
    // Gives a line such as "run 1000": the stage, a space and the start of the run.
    writeLine(Format("%1 %2", stage, start.get()).toString(), true);
}

void DistributionLock::end(base::Int32 rc, const base::DateTime& start)
{
    // A line such as "idle:0 1000" keeps the result after the run, and joinedRun reads it for a
    // call that waited. An unknown start is written as 0.
    writeLine(Format("idle:%1 %2", rc, start.isNotADateTime() ? 0 : start.get()).toString(), false);
}

void DistributionLock::recovered(base::Int32 rc, const base::DateTime& start)
{
    // Unlike "idle", this stage says that no call has taken the result yet. The next call of the
    // program finds it in softwareDistribution and applies the rerun rule to it.
    writeLine(Format("recovered:%1 %2", rc, start.isNotADateTime() ? 0 : start.get()).toString(),
              false);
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
        // The three elements are read by position and each name is checked, so another order or a
        // missing element is refused. buildDeploymentTrigger writes the same order.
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
        // The cause is handed on with &e, so that it is not lost behind the general text.
        throw SWDException(__FILE__, __LINE__,
                           "doSoftwareDistribution: Failed to get policy instance", -1, &e);
    }
}

void validateCommandAndHandler(const wbem::CIMOMHandleIFCRef& handle,
                               const SoftwareDistributionInformation& record,
                               DeployHandlerRef& handler, const MPParametersRef& mp)
{
    // Returns only with a handler set. Without a usable command line it sends the event for it and
    // throws, so the caller needs no test for a null handler.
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
    // An empty record, told by its empty policyID, means that the policy was not found. The
    // callers test for that.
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

void sendDownloadFailed(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp,
                        const SoftwareDistributionInformation& record)
{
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

void sendProgramError(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp,
                      const SoftwareDistributionInformation& record, base::Int32 rc)
{
    // The fallback names keep the fields filled when the record lacks a value.
    sendFailureEvent(
        handle, mp,
        Format("instance of SoftDistProgramErrorEvent{  AdvertisementId=\"%1\";  "
               "PackageName=\"%2\";  ProgramName=\"%3\";  ExitCode=\"%4\";  UserContext=\"%5\";};",
               esc(orDefault(record.advertisementID, "unknown_advertisement")),
               esc(orDefault(record.packageName, "unknown_package")),
               esc(orDefault(record.programName, "unknown_program")), rc, "root")
            .toString(),
        "PackageId PackageVersion");
}

void sendProgramCompleted(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp,
                          const SoftwareDistributionInformation& record)
{
    sendFailureEvent(
        handle, mp,
        Format("instance of SoftDistProgramCompletedSuccessfullyEvent{  AdvertisementId=\"%1\";  "
               "PackageName=\"%2\";  ProgramName=\"%3\";  UserContext=\"%4\";};",
               esc(record.advertisementID), esc(record.packageName), esc(record.programName),
               "root")
            .toString(),
        "PackageId PackageVersion");
}

// The key of a program's runs: its three ids (two programs of one policy are
// two programs).
String programKey(const SoftwareDistributionInformation& record)
{
    return distributionProgramKey(record.advertisementID, record.packageID, record.programID);
}

// The call waited for another run of the program, which has ended: its
// result (from the record it left, else from the policy's history) is this
// call's, and nothing runs again.
base::Int32 joinedRun(const wbem::CIMOMHandleIFCRef& handle,
                      const SoftwareDistributionInformation& record, const DistributionLock& run,
                      wbem::CIMInstance& result)
{
    base::Int32 rc = -1;
    String message;
    const DistributionRunLine& line = run.found();
    // A stage with a colon carries the result itself, as in "idle:0". Otherwise the scheduler
    // history of the policy is asked.
    if (line.stage.indexOf(':') != String::npos)
    {
        rc = line.result();
        message = "see that run's own status";
    }
    else
    {
        base::DateTime when;
        if (!getLastSchedulerItems(handle, record.policyID, when, rc, message))
        {
            // Set again because the failed lookup may have changed rc.
            rc = -1;
            message = "it left no history";
        }
    }
    debug(
        Format("Another run of Adv: %1, Pkg: %2, Prg: %3 ended while this call waited, with "
               "result %4; it is not run again",
               record.advertisementID, record.packageID, record.programID, rc));
    if (rc == 0)
    {
        setOutputData(record, result);
    }
    else
    {
        result.setProperty(
            "ErrorMessage",
            wbem::CIMValue(Format("Another run of this program was in progress; it failed with "
                                  "result %1: %2",
                                  rc, message)
                               .toString()));
    }
    return rc;
}

// A run of the program that never reached its end (the object manager
// stopped during it), reported once, with a history of its own: a program
// that ended meanwhile with its own end, a cut run failed. rc is the run's
// result. True when the program is to run now: its rerun rule says so after
// that result, or the run had ended and written its history.
bool reportUnfinishedRun(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp,
                         const SoftwareDistributionInformation& record, const DistributionLock& run,
                         String& message, base::Int32& rc)
{
    rc = -1;
    const base::DateTime started = run.unfinishedStart();
    const DistributionRunLine& line = run.found();
    const String at = started.isNotADateTime() ? String("an unknown time") : started.toString();
    // The history needs a time, so the present one is used when the record does not tell the
    // start.
    const base::DateTime when = started.isNotADateTime() ? base::getClock().now() : started;
    // "ended" has sent its status, so at most its history is missing. "exited" has a result that
    // was not reported yet. Another stage was cut off in the middle and counts as failed.
    if (line.stageIs("ended"))
    {
        // It ended and reported itself; only its history may be missing.
        rc = line.result();
        base::DateTime written;
        base::Int32 last = -1;
        String lastMessage;
        // A history entry not older than the start of the run belongs to it. The earlier run is
        // then complete, and true lets the caller go on to a run of its own.
        if (!started.isNotADateTime() &&
            getLastSchedulerItems(handle, record.policyID, written, last, lastMessage) &&
            !written.isNotADateTime() && written.get() >= started.get())
        {
            debug("The unfinished run's history was written: it had ended.");
            return true;
        }
        message = Format(
                      "The run that started at %1 ended with result %2; its history is "
                      "written late",
                      at, rc)
                      .toString();
        debug(message);
    }
    else if (line.stageIs("exited"))
    {
        // The program ended while no object manager waited for it: its end
        // goes out now.
        rc = line.result();
        message = Format(
                      "The program of Adv: %1, Pkg: %2, Prg: %3 that started at %4 ended with "
                      "result %5 after the object manager that started it stopped",
                      record.advertisementID, record.packageID, record.programID, at, rc)
                      .toString();
        BASE_LOG_INFO(swdLogger(), PREFIX + message);
        if (rc == 0)
        {
            sendProgramCompleted(handle, mp, record);
        }
        else
        {
            sendProgramError(handle, mp, record, rc);
        }
    }
    else
    {
        message = Format(
                      "The run of Adv: %1, Pkg: %2, Prg: %3 that started at %4 did not reach its "
                      "end: the object manager stopped during its %5",
                      record.advertisementID, record.packageID, record.programID, at, line.stage)
                      .toString();
        logError(message);
        // The stage picks the event: a run cut off during "download" sends the download failures,
        // another one the program error with -1.
        if (line.stageIs("download"))
        {
            sendDownloadFailed(handle, mp, record);
        }
        else
        {
            sendProgramError(handle, mp, record, -1);
        }
    }
    saveToSchedulerHistory(handle, record.policyID, when, rc, rc == 0 ? String() : message);
    // record was read before this result existed, so the rule is asked about a copy that carries
    // the new time and result.
    SoftwareDistributionInformation after = record;
    after.lastRunTime = when;
    after.lastResult = rc;
    const bool again = shouldRunAgain(after);
    debug(Format("The program %1 by its rerun rule.", again ? "runs again" : "does not run again"));
    return again;
}

// The record of the program a run record's key names: its three ids, or
// (a record of an earlier version) its policy id; an empty policy id when
// the program is not in policy any more.
SoftwareDistributionInformation programOfRunRecord(const wbem::CIMOMHandleIFCRef& handle,
                                                   const String& key)
{
    const StringArray ids = key.tokenize("\n", false, true);
    try
    {
        if (ids.size() == 3)
        {
            return getInfoForDistribution(handle, ids[0], ids[1], ids[2], base::getClock().now());
        }
        return getSingleDistribution(handle, key);
    }
    catch (const base::ThreadCancelledException&)
    {
        throw;
    }
    catch (const base::Exception& e)
    {
        debug(Format("The program of the run record \"%1\" is not in policy: %2", key, e));
        return SoftwareDistributionInformation();
    }
}

// The dependency a call of record would run first (none: an empty policy id).
SoftwareDistributionInformation dependencyToRun(const wbem::CIMOMHandleIFCRef& handle,
                                                const SoftwareDistributionInformation& record)
{
    if (record.dependentPolicyID.empty()) return SoftwareDistributionInformation();
    SoftwareDistributionInformation dep = getSingleDistribution(handle, record.dependentPolicyID);
    // A dependency that is not found in policy counts as none and does not stop the program.
    if (dep.policyID.empty()) return dep;
    // The flag belongs to the program that has the dependency and overrules the dependency's own
    // rerun rule. Without the flag, a dependency that need not run again counts as none.
    if (!record.dependenciesAlwaysRun && !shouldRunAgain(dep))
        return SoftwareDistributionInformation();
    return dep;
}

// The chain of dependencies the call would follow, checked before any lock
// is taken: a chain that comes back to a program on it, or is longer than
// MAX_DEPENDENCY_DEPTH, is refused here, so that no call holds a program's
// lock while it waits for one that waits for it.
void checkDependencyChain(const wbem::CIMOMHandleIFCRef& handle,
                          const SoftwareDistributionInformation& record, const StringArray& chain)
{
    // chain holds the id of record already. If A depends on B and B on A, seen starts as {A}, B is
    // added, and A is then found in it and refused.
    StringArray seen = chain;
    SoftwareDistributionInformation at = record;
    for (;;)
    {
        const SoftwareDistributionInformation dep = dependencyToRun(handle, at);
        if (dep.policyID.empty()) return;
        if (std::find(seen.begin(), seen.end(), dep.policyID) != seen.end())
        {
            swdError(
                Format("Adv: %1, Pkg: %2, Prg: %3 depends on Adv: %4, Pkg: %5, Prg: %6, which is "
                       "already waiting in this run: the dependencies form a cycle.",
                       at.advertisementID, at.packageID, at.programID, dep.advertisementID,
                       dep.packageID, dep.programID));
        }
        // seen includes the first program, so the limit counts programs and not dependencies: a
        // chain may hold MAX_DEPENDENCY_DEPTH programs with the first one among them.
        if (seen.size() >= static_cast<std::size_t>(MAX_DEPENDENCY_DEPTH))
        {
            swdError(Format(
                "Adv: %1, Pkg: %2, Prg: %3: the chain of dependencies is longer than %4 "
                "programs.",
                record.advertisementID, record.packageID, record.programID, MAX_DEPENDENCY_DEPTH));
        }
        seen.push_back(dep.policyID);
        // Each program names one dependency, so the chain is a simple walk. seen grows in each
        // round, and the test above therefore ends the loop in any case.
        at = dep;
    }
}
}  // namespace

base::Int32 KovoSMSInterface::doSoftwareDistribution(const String&, const String& trigger,
                                                     wbem::CIMInstance& result,
                                                     const wbem::ProviderEnvironmentIFCRef& env,
                                                     const MPParametersRef& mp)
{
    wbem::CIMOMHandleIFCRef handle = env->getCIMOMHandle();
    // Stands outside the error handling of softwareDistribution. A trigger that cannot be read
    // throws to the caller, without a run record, a status event or a history entry.
    const SoftwareDistributionInformation record = getDistInfoFromTrigger(handle, trigger);
    // Starts with the program itself, so that a dependency on itself is found as a cycle.
    StringArray chain{record.policyID};
    return softwareDistribution(handle, record, trigger, result, mp, chain);
}

void KovoSMSInterface::checkForDependencies(wbem::CIMOMHandleIFCRef& handle,
                                            const SoftwareDistributionInformation& record,
                                            wbem::CIMInstance& result, const MPParametersRef& mp,
                                            StringArray& chain)
{
    // Asked again now that the program's lock is held and perhaps was waited for. The answer can
    // differ from what checkDependencyChain saw, so the tests for a cycle and for the length are
    // repeated on it.
    const SoftwareDistributionInformation dep = dependencyToRun(handle, record);
    if (dep.policyID.empty()) return;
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
    // The recursive call has to see the dependency on the chain. It is taken off afterwards, so
    // that the chain ends with the caller's own program again.
    chain.push_back(dep.policyID);
    // The dependency works on the same result: when it succeeds, it adds itself to the output.
    // Most of its failures come back as a code other than 0, and the exception below then makes
    // the dependent program fail as well.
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
    // The run of a dependency gets a result whose class is set already and leaves it as it is,
    // with what other programs have put there.
    if (result.getClassName().empty())
    {
        shapeResult(handle, result, RESULT_CLASS);
    }
    // Names the run in its record and in the history. reportUnfinishedRun later compares the two
    // times to see whether the history was written.
    const base::DateTime start = base::getClock().now();
    String errorText;
    base::Int32 rc = -1;
    // One run of the program at a time, one writer of its package folder.
    std::optional<DistributionLock> run;
    // Declared after run, so that on the way out the lock of the folder is released before the
    // lock of the program.
    std::optional<DistributionLock> writer;
    try
    {
        // The package id names a folder: one path component or nothing.
        if (!record.packageID.empty() && !isValidPackageID(record.packageID))
        {
            swdError(Format("Invalid package ID \"%1\": it must be a single path component",
                            record.packageID));
        }
        // The chain is followed before the lock: a cycle waits for nobody.
        checkDependencyChain(handle, record, chain);
        run.emplace(DistributionLock::E_PROGRAM, programKey(record));
        // A program that outlived the object manager that started it: this
        // call waits for its end, which it then reports.
        (void)run->waitForProgram(record.maxDuration);
        // A copy, because begin and end below replace what found() gives.
        const DistributionRunLine found = run->found();
        if (found.stageIs("recovered"))
        {
            // A run that ended while nobody waited for it (reported at the
            // start of the object manager): this call's by the rerun rule.
            SoftwareDistributionInformation after = record;
            after.lastRunTime = found.start.isNotADateTime() ? base::getClock().now() : found.start;
            after.lastResult = found.result();
            // When the rule says no, the recovered result becomes the result of this call, and
            // "idle" in the record marks it as taken.
            if (!shouldRunAgain(after))
            {
                run->end(found.result(), found.start);
                return joinedRun(handle, record, *run, result);
            }
        }
        else if (run->waited() && !found.unfinished())
        {
            // The other run finished while this call waited, so its result is used. This return
            // and the others in this block go past the history and the cleanup below, since
            // nothing ran here.
            return joinedRun(handle, record, *run, result);
        }
        if (found.unfinished())
        {
            String message;
            base::Int32 last = -1;
            // False means that the outcome of the old run stands: the record is closed and its
            // result returned. True goes on to a new run.
            if (!reportUnfinishedRun(handle, mp, record, *run, message, last))
            {
                run->end(last, found.start);
                if (last == 0)
                {
                    setOutputData(record, result);
                }
                else
                {
                    result.setProperty("ErrorMessage", wbem::CIMValue(message));
                }
                return last;
            }
        }
        // From here on the record names the stage reached. If the process dies, the next holder
        // reads that stage and reports the run by it, so each begin has to come before the work it
        // names.
        run->begin("start", start);
        DeployHandlerRef handler;
        // Comes before the dependencies, so that a program without a usable command does not set
        // them off first.
        validateCommandAndHandler(handle, record, handler, mp);
        checkForDependencies(handle, record, result, mp, chain);
        StringArray localFiles;
        if (handler->withFiles())
        {
            if (record.packageID.empty())
            {
                swdError("The program needs its package's files, but it names no package ID");
            }
            // Taken after the dependencies have ended. A dependency from the same package takes
            // this lock itself, and flock lets two descriptors of one file block each other even
            // within one process, so holding it earlier would wait for ever.
            writer.emplace(DistributionLock::E_PACKAGE, record.packageID);
            // The folder is this run's alone: what an earlier run left in it
            // is no part of this package.
            recursiveDeleteFiles(packageCacheFolder(record.packageID), true);
            run->begin("download", start);
            // Location and download use parameters fetched here; mp stays with the status events
            // that this function sends itself.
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
        // Written before the program is started: programRunning looks for a live process only at
        // this stage.
        run->begin("run", start);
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
        // The return value may be null or of a type that does not convert. Either way isInt ends
        // up false and the run fails with -1.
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
            // The provider's code travels inside the exception: the handler for base::Exception
            // reads it back and makes it the result of the run.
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
        // A cancelled call leaves without a status or a history entry. The record keeps its last
        // stage, so a later holder reports the run, and the destructors release the locks.
        throw;
    }
    catch (const SWDDownloadException& e)
    {
        // Stands before the general handler because a download failure has events of its own and a
        // fixed result of -1.
        rc = -1;
        errorText = Format(
                        "Download of Advert: %1, Package: %2, Program: %3, Version: %4 "
                        "failed.\nError: %5",
                        record.advertisementID, record.packageID, record.programID,
                        record.packageVersion, e)
                        .toString();
        logError(errorText);
        // The caller gets the plain error; the log and the history get the longer text with the
        // ids.
        result.setProperty("ErrorMessage", wbem::CIMValue(text(e)));
        sendDownloadFailed(handle, mp, record);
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
        sendProgramError(handle, mp, record, rc);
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
        sendProgramError(handle, mp, record, -1);
    }
    // The run has ended and every status of it has gone out: a record that
    // stays from here on (its history could not be written) is finished by
    // the next call of the program, without another status.
    bool historyWritten = true;
    // Empty when the run was refused before its lock was taken; then there is no record to bring
    // up to date.
    if (run)
    {
        try
        {
            // "ended" is written before the history and "idle" after it. If the process stops in
            // between, reportUnfinishedRun looks for the history entry and adds it when it is
            // missing, without sending the status again.
            run->begin(Format("ended:%1", rc), start);
        }
        catch (const SWDException& e)
        {
            logError(text(e));
        }
    }
    try
    {
        saveToSchedulerHistory(handle, record.policyID, start, rc, errorText);
    }
    catch (const base::ThreadCancelledException&)
    {
        throw;
    }
    catch (const base::Exception& e)
    {
        // The run's own failure stays its result, named first; a full disk
        // that stops the history must not hide it.
        historyWritten = false;
        const String message = "The run's history could not be written: " + text(e);
        logError(message);
        const wbem::CIMValue before = result.getPropertyValue("ErrorMessage");
        const String shown = before.isNull() ? String() : before.toString();
        result.setProperty("ErrorMessage",
                           wbem::CIMValue(shown.empty() ? message : shown + "\n" + message));
    }
    // Only the folder's writer removes it: a run refused before its download
    // wrote nothing there, and another run may be using it.
    if (writer)
    {
        debug("Removing files from cache...");
        recursiveDeleteFiles(packageCacheFolder(record.packageID), true);
        // Released only after the deletion, so that the next writer of the folder cannot start
        // while its files are still being removed.
        writer.reset();
    }
    if (run && historyWritten) run->end(rc, start);
    return rc;
}

// Goes once through the program records and reports the runs that ended with nobody waiting for
// them. Returns 2 when at least one such program still runs, so that there is more to report
// later, and 0 otherwise.
base::Int32 reportUnfinishedRuns(const wbem::CIMOMHandleIFCRef& handle)
{
    StringArray names;
    const String folder = base::fixedPath(RUN_RECORD_DIR);
    // A folder that cannot be opened, for instance because no run was recorded yet, gives an empty
    // list and the result 0.
    if (DIR* d = ::opendir(folder.c_str()))
    {
        while (const dirent* entry = ::readdir(d)) names.push_back(String(entry->d_name));
        ::closedir(d);
    }
    // readdir gives names in no fixed order; sorting makes the order of the reports repeatable.
    std::sort(names.begin(), names.end());
    base::Int32 again = 0;
    for (const String& name : names)
    {
        bool isProgram = false;
        String key;
        // Files that are no run records are passed over, and so are package records, which have no
        // program to report.
        if (!distributionRecordKey(name, isProgram, key) || !isProgram) continue;
        try
        {
            // E_TRY, because a record that is locked belongs to a call at work, which finishes it
            // itself. Waiting for it would hold up all the records after it.
            DistributionLock run(DistributionLock::E_PROGRAM, key, DistributionLock::E_TRY);
            if (!run.held() || !run.found().unfinished()) continue;  // a call's, or none
            const SoftwareDistributionInformation record = programOfRunRecord(handle, key);
            // A program within its limit is left to run. One past its limit is ended here, and its
            // record is then reported below in the same pass.
            if (run.programRunning() && !run.endProgramPastLimit(record.maxDuration))
            {
                // Said once a program; polls are one at a time.
                static std::set<std::string> announced;
                // insert tells whether the name is new, so the message is logged once per record
                // for the life of the process, however often this function is called.
                if (announced.insert(name.c_str()).second)
                {
                    BASE_LOG_INFO(swdLogger(),
                                  PREFIX + Format("The program %1 still runs (process group "
                                                  "%2, started by an earlier object manager); "
                                                  "its end is reported when it comes",
                                                  run.name(), run.found().pid)
                                               .toString());
                }
                again = 2;
                continue;
            }
            const base::DateTime start = run.unfinishedStart();
            if (record.policyID.empty())
            {
                logError(
                    Format("The run record %1 holds an unfinished run (\"%2\") of a program "
                           "that is not in policy any more: it is closed unreported",
                           name, run.found().stage));
                // Closed with -1, so that the record is not taken for an unfinished run again at
                // the next look.
                run.end(-1, start);
                continue;
            }
            String message;
            base::Int32 rc = -1;
            (void)reportUnfinishedRun(handle, SMSInterfaceMP::getMPParameters(handle), record, run,
                                      message, rc);
            // Nothing is started here, so the answer of the rerun rule is not used. The result
            // waits as "recovered" until the next call of the program judges it.
            run.recovered(rc, start);
        }
        catch (const base::ThreadCancelledException&)
        {
            throw;
        }
        catch (const base::Exception& e)
        {
            // One record that cannot be reported must not stop the others. If recovered was not
            // reached, the record can still be found at the next look.
            logError(Format("The unfinished run of the run record %1 could not be reported: %2",
                            name, e));
        }
    }
    return again;
}
}  // namespace OrvaneKovo
