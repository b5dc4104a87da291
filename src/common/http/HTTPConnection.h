// HTTPConnection.h - a shared handle to one connected socket (plain or TLS)
// with one buffered iostream on it.
//
//   HTTPConnection conn(base::SocketAddress::getByName(host, port), sslCtx,
//                       base::Timeout::relative(60));
//   conn.ostream() << request << std::flush;
//   Response r = getResponse(conn);
//
// The constructor connects (TLS when sslCtx is not null; the context decides
// how the server is verified: this class adds no trust decision). The given
// time-out bounds the connect and every single read and write on the
// connection, so a peer that stalls ends in base::SocketTimeoutException;
// the deadline (infinite by default) ends all of them together, so a peer
// that trickles ends there too.
// Copies share the connection; it closes when the last handle goes. Input
// and output are one iostream with one state; its exception mask is badbit,
// so a socket exception raised while reading or writing passes out of the
// stream operation unchanged; end of file and fail do not throw.
// Errors: connect failures and time-outs throw the socket layer's
// exceptions (base::SocketException and its subclasses).
// Thread-safety: one thread uses a connection at a time; handles may be
// copied and released on any thread.
#pragma once

#include <iosfwd>

#include "base/Reference.h"
#include "base/SSLCtx.h"
#include "base/SocketAddress.h"
#include "base/Timeout.h"
#include "http/Export.h"

namespace TOVIKNS2
{
namespace HTTP
{
class HTTPConnectionImpl;

class HTTP_API HTTPConnection
{
public:
    HTTPConnection(const base::SocketAddress& address, const base::SSLClientCtxRef& sslCtx,
                   const base::Timeout& timeout,
                   const base::Timeout& deadline = base::Timeout::infinite);
    std::istream& istream();
    std::ostream& ostream();

private:
    base::Reference<HTTPConnectionImpl> m_impl;
};

}  // namespace HTTP
}  // namespace TOVIKNS2
