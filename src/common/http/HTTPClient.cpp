/*
 * Sends one request over a connection of its own and returns the response read from it. getPage
 * splits the host field into name and port, resolves the name, connects, writes and flushes the
 * request, then leaves the reading to getResponse.
 */
#include "http/HTTPClient.h"

#include <ostream>

#include "base/BaseExceptions.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/SocketAddress.h"
#include "http/HTTPConnection.h"
#include "http/detail/Log.h"

namespace TOVIKNS2
{
namespace HTTP
{
Response getPage(const Request& request, const base::Timeout& timeout, const Limits& limits)
{
    base::Logger logger(HTTPLog::CLIENT);
    const RequestLine& line = request.getRequestLine();
    BASE_LOG_DEBUG2(logger, base::Format("HTTP Client: Making the following request: %1", line));
    BASE_LOG_DEBUG2(logger, base::Format("HTTP Client: Requested URL: %1", line.host));
    base::String host = line.host;
    base::UInt16 port = 80;
    const std::size_t colon = line.host.indexOf(':');
    if (colon == base::String::npos)
    {
        BASE_LOG_DEBUG3(logger, base::Format("HTTP Client: No port in requested URL: %1", line));
    }
    else
    {
        // "mp.example:8443" gives host mp.example and port 8443, while "mp.example:abc" keeps the
        // host and falls back to port 80.
        host = line.host.substring(0, colon);
        host.trim();
        const base::String portText = line.host.substring(colon + 1);
        try
        {
            port = portText.toUInt16(10);
        }
        catch (const base::StringConversionException& e)
        {
            BASE_LOG_ERROR(logger, base::Format("HTTP Client: Could not convert %1 to a port "
                                                "number.  Going with port 80.  Conversion "
                                                "Exception: %2",
                                                portText, e));
            port = 80;
        }
    }
    const base::SocketAddress address = base::SocketAddress::getByName(host, port);
    // Connecting happens in this constructor, so a refused or timed-out connect throws before any
    // of the request is written.
    HTTPConnection connection(address, request.getSSLClientCtx(), timeout, limits.deadline);
    BASE_LOG_DEBUG2(logger, "HTTP Client: Sending the request...");
    connection.ostream() << request;
    // Input and output share one stream state, so a failed write shows up here. It is only logged,
    // and the flush and the read still follow.
    if (connection.istream().fail())
    {
        BASE_LOG_ERROR(logger,
                       "HTTP Client: Sending output caused input to be marked bad (not "
                       "flushed yet).");
    }
    // The request may still sit in the stream's buffer. Unless it is pushed out, the server could
    // wait for it while this side waits for the reply.
    connection.ostream().flush();
    BASE_LOG_DEBUG2(logger, "HTTP Client: Reading the response...");
    return getResponse(connection, limits);
}

}  // namespace HTTP
}  // namespace TOVIKNS2
