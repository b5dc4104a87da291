// HTTPRequest.h - an HTTP request as the caller built it, and its exact wire
// form.
//
//   HTTP::RequestLine line("CCM_POST", "/ccm_system/request", "mp.example:80", HTTP::HTTP_1_1);
//   HTTP::Headers h;
//   h.addHeader("Content-Type", MIME::toString(body->getContentType()));
//   HTTP::Request req(line, h, body, base::SSLClientCtxRef());   // null context: plain TCP
//   os << req;
//
// Wire form, byte for byte: method, ' ', uri, " HTTP/1.0" (version 0) or
// " HTTP/1.1" (any other value), CR LF; each header "name: value" CR LF in
// insertion order; CR LF; then the body's bytes as the content yields them,
// and a flush. The host field only says where to connect and is never
// written. Nothing is added: no Host, Content-Length, Connection or
// Transfer-Encoding header unless the caller added it.
// A request never changes after construction; copies share the body, the
// TLS context and the header elements.
// Errors: an exception of the body's content (a file that cannot be read, a
// second reading of a one-time body) and of the output stream passes out.
// Thread-safety: one thread builds and writes a request.
#pragma once

#include <iosfwd>

#include "base/SSLCtx.h"
#include "base/String.h"
#include "http/HTTPHeaders.h"
#include "http/MIMEContent.h"
#include "http/MIMEContentIStream.h"

namespace TOVIKNS2
{
namespace HTTP
{
// Any other value counts as 1.1 (the underlying type is fixed, so it is valid).
enum Version : int
{
    HTTP_1_0 = 0,
    HTTP_1_1 = 1
};

struct HTTP_API RequestLine
{
    RequestLine(const base::String& method, const base::String& uri, const base::String& host,
                Version version);
    base::String method;
    base::String uri;
    base::String host;  // "name" or "name:port"; never written
    Version version;
};

class HTTP_API Request
{
public:
    Request(const RequestLine& line, const Headers& headers, const MIME::ContentRef& body,
            const base::SSLClientCtxRef& sslCtx);
    Request(const RequestLine& line, const Headers& headers, const base::SSLClientCtxRef& sslCtx);

    const RequestLine& getRequestLine() const { return m_line; }
    const Headers& getHeaders() const { return m_headers; }
    const MIME::ContentRef& getBody() const { return m_body; }
    const base::SSLClientCtxRef& getSSLClientCtx() const { return m_sslCtx; }
    // A new stream over the body (each call reads it from its start); null
    // when there is no body.
    PayloadIStreamRef getEntityBody() const;

private:
    RequestLine m_line;
    Headers m_headers;
    MIME::ContentRef m_body;
    base::SSLClientCtxRef m_sslCtx;
};

// "METHOD uri HTTP/1.x" without the line end (as logs show it).
HTTP_API std::ostream& operator<<(std::ostream& os, const RequestLine& line);
// The whole request in its wire form.
HTTP_API std::ostream& operator<<(std::ostream& os, const Request& request);

}  // namespace HTTP
}  // namespace TOVIKNS2
