/*
 * Joins a socket, a stream buffer and an iostream into one connection that is ready for use once
 * constructed. The constructor connects while its members are being initialised, and
 * HTTPConnection then hands out the same stream for both directions.
 */
#include "http/HTTPConnection.h"

#include <iostream>

#include "base/IOIFCStreamBuffer.h"
#include "base/Socket.h"

namespace TOVIKNS2
{
namespace HTTP
{
namespace
{
// The caller's time-out bounds the connect and each read and write.
base::Socket& connectSocket(base::Socket& socket, const base::SocketAddress& address,
                            const base::Timeout& timeout, const base::Timeout& deadline)
{
    // The limits are set before connect because they have to cover it too.
    socket.setDeadline(deadline);
    socket.setConnectTimeout(timeout);
    socket.setReadTimeout(timeout);
    socket.setWriteTimeout(timeout);
    socket.connect(address);
    return socket;
}
}  // namespace

class HTTPConnectionImpl
{
public:
    HTTPConnectionImpl(const base::SocketAddress& address, const base::SSLClientCtxRef& sslCtx,
                       const base::Timeout& timeout, const base::Timeout& deadline)
        : m_socket(sslCtx),
          m_buffer(&connectSocket(m_socket, address, timeout, deadline),
                   base::BaseStreamBuffer::E_IN_OUT, 65536),
          m_stream(&m_buffer)
    {
        m_stream.exceptions(std::ios::badbit);
    }
    // Copying is ruled out because the buffer and the stream hold pointers to the members beside
    // them.
    HTTPConnectionImpl(const HTTPConnectionImpl&) = delete;
    HTTPConnectionImpl& operator=(const HTTPConnectionImpl&) = delete;

    std::iostream& stream() { return m_stream; }

private:
    // The declaration order matters: members are built in this order, so the buffer receives a
    // connected socket, and destroyed in reverse, so the socket outlives both its users.
    base::Socket m_socket;
    base::IOIFCStreamBuffer m_buffer;
    std::iostream m_stream;
};

HTTPConnection::HTTPConnection(const base::SocketAddress& address,
                               const base::SSLClientCtxRef& sslCtx, const base::Timeout& timeout,
                               const base::Timeout& deadline)
    : m_impl(new HTTPConnectionImpl(address, sslCtx, timeout, deadline))
{
}

std::istream& HTTPConnection::istream() { return m_impl->stream(); }

std::ostream& HTTPConnection::ostream() { return m_impl->stream(); }

}  // namespace HTTP
}  // namespace TOVIKNS2
