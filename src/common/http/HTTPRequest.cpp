#include "http/HTTPRequest.h"

#include <ostream>

namespace TOVIKNS2
{
namespace HTTP
{
RequestLine::RequestLine(const base::String& method_, const base::String& uri_,
                         const base::String& host_, Version version_)
    : method(method_), uri(uri_), host(host_), version(version_)
{
}

Request::Request(const RequestLine& line, const Headers& headers, const MIME::ContentRef& body,
                 const base::SSLClientCtxRef& sslCtx)
    : m_line(line), m_headers(headers), m_body(body), m_sslCtx(sslCtx)
{
}

Request::Request(const RequestLine& line, const Headers& headers,
                 const base::SSLClientCtxRef& sslCtx)
    : Request(line, headers, MIME::ContentRef(), sslCtx)
{
}

PayloadIStreamRef Request::getEntityBody() const
{
    if (!m_body)
    {
        return PayloadIStreamRef();
    }
    return PayloadIStreamRef(new MIMEContentIStream(m_body));
}

std::ostream& operator<<(std::ostream& os, const RequestLine& line)
{
    return os << line.method << ' ' << line.uri << " HTTP/1."
              << (line.version == HTTP_1_0 ? '0' : '1');
}

std::ostream& operator<<(std::ostream& os, const Request& request)
{
    os << request.getRequestLine() << "\r\n" << request.getHeaders() << "\r\n";
    const MIME::ContentRef& body = request.getBody();
    if (!body)
    {
        return os;
    }
    // The body's own failures (a file that cannot be read) reach the
    // caller: a body cut short would no longer match its announced length.
    body->writeTo(os);
    os.flush();
    return os;
}

}  // namespace HTTP
}  // namespace TOVIKNS2
