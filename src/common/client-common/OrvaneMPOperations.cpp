/*
 * Sends requests to a management point and holds the settings that go with them. The overloads of
 * makeMPRequest lead to one: the shorter forms fill in empty extra headers and mpReplyLimits, and
 * the full form builds the headers, passes on m_sslCtx and sends through HTTP::getPage. Failures
 * are rethrown, and those of sending that are not an HTTPException first drop the remembered
 * parameters. The rest of the code parses host and port text, names endpoints and reads time
 * limits from the configuration.
 */
#include "client-common/OrvaneMPOperations.h"

#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/KovoConfig.h"
#include "client-common/detail/MPOperationsLog.h"
#include "http/HTTPClient.h"
#include "http/HTTPException.h"
#include "http/HTTPRequest.h"
#include "text/TextConversions.h"

#ifndef WEXCM_PRODUCT_VERSION
// Fallback for a build that defines no version; the User-Agent header then reads WEX/0.0.0.
#define WEXCM_PRODUCT_VERSION "0.0.0"
#endif

namespace OrvaneKovo
{
using base::Format;
using base::String;
namespace HTTP = TOVIKNS2::HTTP;
namespace MIME = TOVIKNS2::MIME;

namespace MPOperationsImpl
{
const base::Logger& mpLogger()
{
    static const base::Logger log("wex.common.mpoperations");
    return log;
}

String mpLine(const String& text) { return "MPOperations: " + text; }

// Splits at the first colon: with default port 80, "mp1:8080" gives host mp1 and port 8080, "mp1"
// gives mp1 and 80, and "mp1:abc" also ends at mp1 and 80, because an unusable port is logged
// rather than treated as an error.
base::SocketAddress getAddressFromString(const String& text, base::UInt16 defaultPort)
{
    base::SocketAddress address;
    const std::size_t colon = text.indexOf(':');
    if (colon == String::npos)
    {
        address = base::SocketAddress::getByName(text, defaultPort);
    }
    else
    {
        const String host = text.substring(0, colon);
        base::UInt16 port = 0;
        if (TOVIKNS2::extract_numbers(text.substring(colon + 1), port,
                                      "Failed to extract port number", "MPOperations: "))
        {
            address = base::SocketAddress::getByName(host, port);
        }
        else
        {
            BASE_LOG_DEBUG(mpLogger(),
                           mpLine("Using default MP port, since the target port is unusable."));
            address = base::SocketAddress::getByName(host, defaultPort);
        }
    }
    BASE_LOG_DEBUG2(mpLogger(), mpLine(Format("Extracted MP address \"%1\" from string \"%2\"",
                                              address.toString(), text)));
    return address;
}
}  // namespace MPOperationsImpl

using MPOperationsImpl::mpLine;
using MPOperationsImpl::mpLogger;

namespace
{
// Indexed by the numeric value of EEndpoint, so the order here must follow the enum; a name added
// or moved in only one place makes operator<< print the wrong text.
const char* const ENDPOINT_NAMES[] = {"ddr",          "hinv",           "sinv",        "swmtr",
                                      "policy",       "status",         "locateDP",    "fileColl",
                                      "registration", "UploadProtocol", "StateMessage"};

struct ActionID
{
    const char* id;
    EEndpoint endpoint;
};

// Searched by endpoint, so the order of the rows is free. An endpoint without a row, such as
// policy, gets an empty string from getActionIDForEndpoint.
const ActionID ACTION_IDS[] = {
    {"{00000000-0000-0000-0000-000000000001}", hinv},
    {"{00000000-0000-0000-0000-000000000002}", sinv},
    {"{00000000-0000-0000-0000-000000000003}", ddr},
    {"{00000000-0000-0000-0000-000000000010}", fileColl},
    {"{00000000-0000-0000-0000-000000000106}", swmtr},
};

HTTP::Headers buildCommonHttpHeaders(const String& host, const String& accept,
                                     const MIME::ContentRef& content)
{
    HTTP::Headers headers;
    headers.addHeader("User-Agent", "WEX/" + getProductVersion());
    headers.addHeader("Host", host);
    headers.addHeader("Connection", "Close");
    headers.addHeader("Cache-Control", "no-cache");
    headers.addHeader("Pragma", "no-cache");
    if (!accept.empty())
    {
        headers.addHeader("Accept-Encoding", "identity");
        headers.addHeader("Accept", accept);
    }
    // Without content neither header is sent, so a plain GET carries no Content-Length.
    if (content)
    {
        headers.addHeader("Content-Length",
                          String(static_cast<base::UInt64>(content->getContentLength())));
        headers.addHeader("Content-Type", MIME::toString(content->getContentType()));
    }
    return headers;
}
}  // namespace

std::ostream& operator<<(std::ostream& os, EEndpoint endpoint)
{
    // The unsigned cast lets one comparison cover both ends: with 11 names, a value of 11 prints
    // nothing, and -1 becomes 4294967295 and prints nothing either.
    const auto index = static_cast<base::UInt32>(endpoint);
    if (index < sizeof(ENDPOINT_NAMES) / sizeof(ENDPOINT_NAMES[0]))
    {
        os << ENDPOINT_NAMES[index];
    }
    return os;
}

String getActionIDForEndpoint(EEndpoint endpoint)
{
    for (const ActionID& row : ACTION_IDS)
    {
        if (row.endpoint == endpoint)
        {
            return row.id;
        }
    }
    return String();
}

String getProductVersion() { return WEXCM_PRODUCT_VERSION; }

HTTP::Limits mpReplyLimits()
{
    HTTP::Limits limits;
    // The allowance grows by PART_OVERHEAD for each permitted part, so a reply split into many
    // parts can still carry MAX_REPLY_BODY bytes of text.
    limits.maxBodyInMemory = MAX_REPLY_BODY + MAX_REPLY_PARTS * HTTP::PART_OVERHEAD;
    limits.maxParts = MAX_REPLY_PARTS;
    // The last two arguments are the bounds, 1 second and 24 hours (86400 seconds).
    limits.deadline = base::Timeout::relative(static_cast<base::Real64>(getConfigNumber(
        REQUEST_DEADLINE_KEY, DEFAULT_REQUEST_DEADLINE_SECONDS, 1, base::Int64(24) * 3600)));
    return limits;
}

HTTP::Limits mpDownloadLimits(base::UInt64 maxLength)
{
    HTTP::Limits limits;
    limits.maxBodyInMemory = MAX_REPLY_BODY + MAX_REPLY_PARTS * HTTP::PART_OVERHEAD;
    limits.maxParts = MAX_REPLY_PARTS;
    // Takes the smaller of the caller's limit and the default, comparing before the cast. With a
    // 32-bit size_t, casting 5000000000 first would wrap it to 705032704.
    limits.maxContentLength = maxLength < limits.maxContentLength
                                  ? static_cast<std::size_t>(maxLength)
                                  : limits.maxContentLength;
    return limits;  // deadline: none
}

// mpDownloadLimits sets no overall deadline, so this is the time limit for downloads, read from
// its own key with the same bounds of 1 and 86400 seconds.
base::Timeout mpDownloadInactivity()
{
    return base::Timeout::relative(static_cast<base::Real64>(getConfigNumber(
        DOWNLOAD_INACTIVITY_KEY, DEFAULT_DOWNLOAD_INACTIVITY_SECONDS, 1, base::Int64(24) * 3600)));
}

HTTP::Response makeMPRequest(const MPParametersRef& mp, const String& verb, const String& path,
                             const HTTP::Headers& extraHeaders, const MIME::ContentRef& content,
                             const base::Timeout& timeout)
{
    return makeMPRequest(mp, verb, path, extraHeaders, content, timeout, mpReplyLimits());
}

String mpAnswered(const HTTP::HTTPException& e, const String& verb, const String& url)
{
    return Format("the management point answered %1 to %2 %3", HTTP::statusAnswered(e), verb, url)
        .toString();
}

HTTP::Response makeMPRequest(const MPParametersRef& mp, const String& verb, const String& path,
                             const HTTP::Headers& extraHeaders, const MIME::ContentRef& content,
                             const base::Timeout& timeout, const HTTP::Limits& limits)
{
    const MPParameters& params = *mp;  // a null reference throws here, before anything is sent
    BASE_LOG_DEBUG(mpLogger(), mpLine(Format("makeMPRequest(%1,\"%2\",\"%3\") called",
                                             params.m_host, verb, path)));
    HTTP::Response result;
    HTTP::Headers headers = buildCommonHttpHeaders(params.m_host, "*/*", content);
    for (const HTTP::Header& h : extraHeaders)
    {
        headers.addHeader(h.name, h.value);
    }
    const String addressAndPort = params.m_host + ":" + String(params.m_address.getPort());
    BASE_LOG_DEBUG(mpLogger(),
                   mpLine(Format("makeMPRequest: addressAndPort = %1", addressAndPort)));
    const HTTP::RequestLine line(verb, path, addressAndPort, HTTP::HTTP_1_1);
    // The flag feeds only the log texts; the request is given m_sslCtx itself in both branches.
    const bool ssl = bool(params.m_sslCtx);
    try
    {
        if (content)
        {
            BASE_LOG_DEBUG(
                mpLogger(),
                mpLine(Format("Making \"%1\" request (with content) for \"%2\" SSLCtx=%3", verb,
                              path, String(ssl))));
            result = HTTP::getPage(HTTP::Request(line, headers, content, params.m_sslCtx), timeout,
                                   limits);
        }
        else
        {
            BASE_LOG_DEBUG(mpLogger(), mpLine(Format("Making \"%1\" request for \"%2\" SSLCtx=%3",
                                                     verb, path, String(ssl))));
            result = HTTP::getPage(HTTP::Request(line, headers, params.m_sslCtx), timeout, limits);
        }
    }
    catch (const HTTP::HTTPException& e)
    {
        // The peer answered (a status outside 2xx, a refused reply): the
        // way to it still works.
        BASE_LOG_DEBUG(mpLogger(), mpLine(Format("Making the MP request was unsuccessful: %1", e)));
        // A server error is said at info; a 4xx is how the probes learn
        // what the site does not serve.
        if (e.getErrorCode() >= 500)
            BASE_LOG_INFO(mpLogger(),
                          mpLine(mpAnswered(
                              e, verb, (ssl ? "https://" : "http://") + addressAndPort + path)));
        // Leaves without forgetMPParameters, so this handler has to stay ahead of the one for
        // base::Exception. A 503 is logged at debug and info, a 404 at debug only.
        throw;
    }
    catch (const base::Exception& e)
    {
        BASE_LOG_DEBUG(mpLogger(), mpLine(Format("Making the MP request was unsuccessful: %1", e)));
        // Reached for failures other than an HTTPException, for example a connection that could
        // not be made; the remembered parameters are dropped before the caller sees the error.
        forgetMPParameters();
        throw;
    }
    return result;
}

HTTP::Response makeMPRequest(const MPParametersRef& mp, const String& verb, const String& path,
                             const MIME::ContentRef& content, const base::Timeout& timeout)
{
    return makeMPRequest(mp, verb, path, HTTP::Headers(), content, timeout);
}
}  // namespace OrvaneKovo
