// HTTPResponse.h - an HTTP response: its status line, headers, content type
// and body parts, and the readers that fill it.
//
//   HTTP::Response r = HTTP::getResponse(conn);      // or: in >> r;
//   r.getStatusLine().code;                           // always 2xx here
//   for (MIME::ContentRef part; (part = r.getNextPart());) use(part);
//
// Reading: the status line and headers (checkStatus), then the body through
// its transfer decoding (chunked or identity; any other coding is refused):
// - a multipart body (Content-Type multipart/...) is split at its boundary
//   lines into in-memory parts, each a text (TextPlainContent, UTF-16 when its
//   charset says so) or application content (ApplicationOctetStreamContent)
//   by its own Content-Type; other part types are dropped with an error log.
//   Reading stops at the closing delimiter; the epilogue is not read.
// - any other body, on a connection, becomes one UnbufferedContent that the
//   caller reads later from the still open connection; read from a plain
//   stream it is read whole into one in-memory part.
// Bodies held in memory are bounded by Limits::maxBodyInMemory, announced
// lengths by Limits::maxContentLength.
// Headers: every response header except Content-Type, in the parser's order
// (names sorted bytewise; repeated headers joined by ", "); the content
// type separately, application/octet-stream when none was sent.
//
// Errors: HTTPException for a header block that does not parse ("Unable to
// parse status line: ..."), an empty status line, a version other than
// HTTP/1.0 or HTTP/1.1 (case respected), a status code that is not a 16-bit
// number, any status outside 200..299 (the code is the exception's error
// code; a 100 is not skipped), an unsupported transfer coding, a body over
// its bound, cut short or malformed; ContentException for a multipart type
// without "boundary" (name case respected); base::StringConversionException
// for a Content-Length that is not a number; socket exceptions pass on.
// getResponse and stream input log every base::Exception at error level
// ("response: Error retrieving http response: ...") before passing it on,
// except a status outside 2xx, the server's answer, which is logged at debug
// level ("response: The http server answered: ...": its caller judges it).
// Thread-safety: one thread reads a response and its parts.
#pragma once

#include <iosfwd>

#include "base/Array.h"
#include "base/String.h"
#include "base/StringBuffer.h"
#include "base/Types.h"
#include "http/HTTPConnection.h"
#include "http/HTTPHeaders.h"
#include "http/HTTPLimits.h"
#include "http/HTTPRequest.h"
#include "http/MIMEContent.h"
#include "wbem/HTTPUtils.h"

namespace TOVIKNS2
{
namespace HTTP
{
struct HTTP_API StatusLine
{
    StatusLine();
    StatusLine(Version version, base::UInt16 code, const base::String& reason);
    // "HTTP/1.1 404 Not Found"; "HTTP/1.0 200 " for version 0 and no reason.
    base::String toString() const;

    Version version;
    base::UInt16 code;
    base::String reason;
};

class HTTP_API Response
{
public:
    Response();

    // Reads the status line and headers; throws unless the status is 2xx.
    void checkStatus(std::istream& in);
    void checkStatus(HTTPConnection& connection);
    // Fills status line, headers and content type from the parsed header.
    void convertToNewHeaderFormat(base::StringArray statusTokens, const wbem::HTTPHeaderMap& map);
    // Reads the body into the parts (after checkStatus).
    void parseResponseData(HTTPConnection& connection, const Limits& limits = Limits());
    void parseResponseData(std::istream& in, const Limits& limits = Limits());
    // The next part in body order, each once; null after the last.
    MIME::ContentRef getNextPart();

    static base::Array<base::UInt8> convertToByteArray(const base::StringBuffer& buffer);

    const StatusLine& getStatusLine() const { return m_statusLine; }
    const Headers& getHeaders() const { return m_headers; }
    const MIME::ContentTypeHeader& getContentType() const { return m_contentType; }
    const MIME::Contents& getParts() const { return m_parts; }

private:
    std::size_t announcedLength(const Limits& limits) const;

    MIME::Contents m_parts;
    StatusLine m_statusLine;
    Headers m_headers;
    MIME::ContentTypeHeader m_contentType;
    std::size_t m_nextPart = 0;
};

// Reads a whole response from the connection (see above).
HTTP_API Response getResponse(HTTPConnection& connection, const Limits& limits = Limits());
// Reads a whole response from any stream into response.
HTTP_API std::istream& operator>>(std::istream& in, Response& response);

}  // namespace HTTP
}  // namespace TOVIKNS2
