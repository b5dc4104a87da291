// Socket.h - a TCP client connection, plain or TLS, with time-outs.
//
//   base::Socket s(sslCtx);                        // null ctx: plain TCP
//   s.setConnectTimeout(base::Timeout::relative(60));
//   s.connect(base::SocketAddress::getByName(host, port));
//   s.write(req.c_str(), req.length());
//   int n = s.read(buf, sizeof buf);               // 0 at the end
//
// Time-outs: connect (which includes the TLS handshake), each read and each
// write wait at most their time-out; setDeadline adds one end point for all
// of them together (a peer that trickles bytes cannot stretch an exchange
// past it: "... timed out: the exchange's deadline has passed"). The defaults are
// DEFAULT_CONNECT_TIMEOUT_SECONDS and DEFAULT_READ_WRITE_TIMEOUT_SECONDS, so
// a silent peer never blocks a caller forever. Timeout::infinite is allowed
// when set explicitly.
// TLS: the server name is sent (SNI) and checked as SSLCtx.h describes.
// Errors: connect, read and write throw SocketTimeoutException on time-out,
// SSLException for TLS failures (handshake, verification: the message has
// OpenSSL's reason) and SocketException for the rest (refused, reset, not
// connected). A failed connect leaves the socket disconnected.
// The descriptor is close-on-exec. Writing to a peer that went away raises
// SocketException, never SIGPIPE.
// Thread-safety: one thread reads while another writes only on a plain
// socket; otherwise one thread at a time.
#pragma once

#include <chrono>

#include "base/IOIFC.h"
#include "base/SSLCtx.h"
#include "base/SocketAddress.h"
#include "base/Timeout.h"

typedef struct ssl_st SSL;

namespace base
{

class BASE_API Socket : public IOIFC
{
public:
    static constexpr int DEFAULT_CONNECT_TIMEOUT_SECONDS = 60;
    static constexpr int DEFAULT_READ_WRITE_TIMEOUT_SECONDS = 120;

    Socket();
    explicit Socket(const SSLClientCtxRef& sslCtx);
    // Adopts a connected plain TCP socket (what ServerSocket::accept returns).
    Socket(int connectedFd, const SocketAddress& peer);
    ~Socket() override;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    void setConnectTimeout(const Timeout& t) { m_connectTimeout = t; }
    void setReadTimeout(const Timeout& t) { m_readTimeout = t; }
    void setWriteTimeout(const Timeout& t) { m_writeTimeout = t; }
    // setDeadline: every later connect, read and write ends by this time
    // (a relative time-out counts from this call); infinite removes it.
    void setDeadline(const Timeout& t);

    void connect(const SocketAddress& address);
    void disconnect();
    bool isConnected() const { return m_fd >= 0; }

    int read(void* buf, size_t count) override;
    int write(const void* buf, size_t count) override;
    // waitForInput: true when a read would not block within timeout.
    [[nodiscard]] bool waitForInput(const Timeout& timeout);

    const SocketAddress& getPeerAddress() const { return m_peer; }
    int getfd() const { return m_fd; }
    // getPeerCertificate: the server's certificate of a TLS connection (a new
    // reference the caller frees with X509_free), null otherwise.
    X509* getPeerCertificate() const;

private:
    // handshake: TLS on the connected socket, done by deadline (the one
    // connect started with, so TCP and TLS together keep the time-out).
    void handshake(const String& hostName, std::chrono::steady_clock::time_point deadline);

    int m_fd;
    SSL* m_ssl;
    SSLClientCtxRef m_ctx;
    SocketAddress m_peer;
    Timeout m_connectTimeout;
    Timeout m_readTimeout;
    Timeout m_writeTimeout;
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();
};

}  // namespace base
