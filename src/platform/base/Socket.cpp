/*
 * Carries a byte stream over a non-blocking TCP descriptor, with TLS on top when a client context
 * was given. connect opens the descriptor and, with a context, runs handshake; afterwards read and
 * write take the TLS or the plain path depending on m_ssl. Each of connect, read and write works
 * against the earlier of its own time-out and m_deadline. A failed connect or handshake ends in
 * disconnect, so the object can be connected again.
 */
#include "base/Socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base/detail/SocketIO.h"

namespace base
{

IOIFC::~IOIFC() = default;

namespace
{
bool isNumericAddress(const String& host)
{
    // Sized for the 16 bytes of an IPv6 address, which also holds the 4 bytes of IPv4.
    unsigned char buf[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), buf) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

[[noreturn]] void throwSSL(const std::string& what)
{
    std::string detail = SSLCtxMgr::getOpenSSLErrorDescription().toStdString();
    BASE_THROW(SSLException, what + (detail.empty() ? "" : ": " + detail));
}
}  // namespace

Socket::Socket() : Socket(SSLClientCtxRef()) {}

Socket::Socket(const SSLClientCtxRef& sslCtx)
    : m_fd(-1),
      m_ssl(nullptr),
      m_ctx(sslCtx),
      m_connectTimeout(Timeout::relative(DEFAULT_CONNECT_TIMEOUT_SECONDS)),
      m_readTimeout(Timeout::relative(DEFAULT_READ_WRITE_TIMEOUT_SECONDS)),
      m_writeTimeout(Timeout::relative(DEFAULT_READ_WRITE_TIMEOUT_SECONDS))
{
}

// Takes ownership of a connected descriptor. The delegated constructor has already finished, so if
// a later line throws, the destructor runs and closes it. Non-blocking mode is needed because a
// blocking call would ignore the deadlines.
Socket::Socket(int connectedFd, const SocketAddress& peer) : Socket(SSLClientCtxRef())
{
    m_fd = connectedFd;
    m_peer = peer;
    detail::setNonBlocking(connectedFd);
}

Socket::~Socket() { disconnect(); }

void Socket::disconnect()
{
    // TLS goes first, since close_notify is sent through the descriptor. SSL_free does not close a
    // descriptor given by SSL_set_fd, so that is done below. Resetting both members makes a
    // repeated call harmless.
    if (m_ssl)
    {
        detail::NoSigPipe guard;
        SSL_shutdown(m_ssl);  // one non-blocking attempt at close_notify
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
    if (m_fd >= 0)
    {
        ::close(m_fd);
        m_fd = -1;
    }
}

// Stores a point in time, not a duration, so that later operations share one budget: with 10 s
// set, a read started after 7 s waits 3 s at most.
void Socket::setDeadline(const Timeout& t) { m_deadline = detail::deadlineOf(t); }

namespace
{
// The earlier of an operation's own time-out and the exchange's deadline,
// with the text that names which one ran out.
struct OperationDeadline
{
    detail::SteadyClock::time_point when;
    const char* why;
};

OperationDeadline operationDeadline(const Timeout& own, detail::SteadyClock::time_point overall)
{
    const auto mine = detail::deadlineOf(own);
    // With an own time-out of 30 s and an overall deadline 5 s away, the 5 s and the exchange's
    // text are returned; on a tie the operation's own time-out is named.
    if (overall < mine)
    {
        return {overall, " timed out: the exchange's deadline has passed"};
    }
    return {mine, " timed out"};
}
}  // namespace

void Socket::connect(const SocketAddress& address)
{
    disconnect();
    // Computed once for the TCP connect and the TLS handshake together: if connecting uses 4 s of
    // a 10 s limit, 6 s remain for the handshake.
    const OperationDeadline limit = operationDeadline(m_connectTimeout, m_deadline);
    const auto deadline = limit.when;
    m_fd = ::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0)
    {
        BASE_THROW_ERRNO_MSG(SocketException, "Cannot create a socket");
    }
    try
    {
        const std::string where = " to " + address.toString().toStdString();
        if (::connect(m_fd, address.getNativeForm(), address.getNativeFormSize()) != 0)
        {
            // In both cases the attempt goes on in the background, so the code waits for the
            // result and does not call connect again.
            if (errno != EINPROGRESS && errno != EINTR)
            {
                BASE_THROW_ERRNO_MSG(SocketException, "Cannot connect" + where);
            }
            if (!detail::waitFor(m_fd, POLLOUT, deadline))
            {
                BASE_THROW(SocketTimeoutException, std::string("Connect") + limit.why + where);
            }
            // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
            int err = 0;
            socklen_t len = sizeof(err);
            if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            {
                err = errno;
            }
            if (err != 0)
            {
                errno = err;
                BASE_THROW_ERRNO_MSG(SocketException, "Cannot connect" + where);
            }
        }
        m_peer = address;
        if (m_ctx)
        {
            handshake(address.getName(), deadline);
        }
    }
    catch (...)
    {
        disconnect();
        throw;
    }
}

// Expects a connected m_fd and no m_ssl. It throws without releasing m_ssl, relying on the catch
// block in connect to call disconnect.
void Socket::handshake(const String& hostName, std::chrono::steady_clock::time_point deadline)
{
    // OpenSSL writes to the socket itself, which can raise SIGPIPE when the peer has gone; the
    // guard is held over the whole handshake.
    detail::NoSigPipe guard;
    ERR_clear_error();
    m_ssl = SSL_new(m_ctx->getSSLCtx());
    if (!m_ssl || SSL_set_fd(m_ssl, m_fd) != 1)
    {
        throwSSL("Cannot set up TLS");
    }
    const SSLOpts& opts = m_ctx->getOptions();
    const bool numeric = isNumericAddress(hostName);
    // The server name extension carries DNS names only, so an IP address is not sent.
    if (!hostName.empty() && !numeric)
    {
        SSL_set_tlsext_host_name(m_ssl, hostName.c_str());
    }
    if (opts.verifyMode == SSLOpts::VMODE_REQUIRED && opts.verifyHostName)
    {
        // Has to be set before SSL_connect, which does the matching as part of verifying the
        // certificate.
        int ok = numeric ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), hostName.c_str())
                         : SSL_set1_host(m_ssl, hostName.c_str());
        // SSL_set1_host accepts an empty name and then checks no name at all, so an empty name is
        // refused here.
        if (ok != 1 || hostName.empty())
        {
            throwSSL("Cannot check the server certificate against the host name \"" +
                     hostName.toStdString() + "\"");
        }
    }
    for (;;)
    {
        int rc = SSL_connect(m_ssl);
        if (rc == 1)
        {
            break;
        }
        int err = SSL_get_error(m_ssl, rc);
        // Zero marks an error that waiting cannot cure.
        const short want = static_cast<short>(err == SSL_ERROR_WANT_READ    ? POLLIN
                                              : err == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                                            : 0);
        if (want == 0)
        {
            // A failed verification is reported first because it names the reason more precisely
            // than the queue, which is then emptied unused.
            long verify = SSL_get_verify_result(m_ssl);
            if (verify != X509_V_OK)
            {
                ERR_clear_error();
                BASE_THROW(SSLException, std::string("TLS handshake with \"") + hostName.c_str() +
                                             "\" failed: certificate verification: " +
                                             X509_verify_cert_error_string(verify));
            }
            // A peer that breaks the connection off leaves nothing in
            // OpenSSL's queue: the system's error, or the end of the
            // connection, is the reason.
            const int sysErrno = errno;
            // errno was copied beforehand because building this string may change it.
            const std::string failed =
                "TLS handshake with \"" + hostName.toStdString() + "\" failed";
            if (ERR_peek_error() == 0 && (err == SSL_ERROR_SYSCALL || err == SSL_ERROR_ZERO_RETURN))
            {
                errno = sysErrno;
                if (err == SSL_ERROR_SYSCALL && sysErrno != 0)
                    BASE_THROW_ERRNO_MSG(SSLException, failed);
                BASE_THROW(SSLException, failed + ": the peer closed the connection");
            }
            throwSSL(failed);
        }
        if (!detail::waitFor(m_fd, want, deadline))
        {
            BASE_THROW(SocketTimeoutException,
                       "TLS handshake with \"" + hostName.toStdString() + "\" timed out");
        }
    }
    // Runs after a completed handshake, also with VMODE_NONE. The pointer is loaded once, so
    // another thread setting it to null cannot get between the test and the call.
    if (SSLCtxMgr::certVerifyFuncPtr_t cb = SSLCtxMgr::m_serverCertVerifyCB.load())
    {
        // This call adds a reference, so the certificate is freed on both the normal and the
        // throwing path. Without a certificate the peer counts as rejected.
        X509* cert = SSL_get1_peer_certificate(m_ssl);
        int accepted = 0;
        try
        {
            accepted = cert ? cb(cert, hostName) : 0;
        }
        catch (...)
        {
            X509_free(cert);
            throw;
        }
        X509_free(cert);
        if (accepted == 0)
        {
            BASE_THROW(SSLException, "The server certificate of \"" + hostName.toStdString() +
                                         "\" was rejected by the peer check");
        }
    }
}

int Socket::read(void* buf, size_t count)
{
    if (m_fd < 0)
    {
        BASE_THROW(SocketException, "Socket read: not connected");
    }
    // Fixed before the loop, so repeated waits do not extend the limit.
    const OperationDeadline limit = operationDeadline(m_readTimeout, m_deadline);
    const auto deadline = limit.when;
    if (!m_ssl)
    {
        return detail::plainRead(m_fd, buf, count, deadline, limit.why);
    }
    detail::NoSigPipe guard;
    for (;;)
    {
        size_t got = 0;
        // SSL_get_error also looks at the error queue; an old entry there could turn a plain "try
        // again" into a failure.
        ERR_clear_error();
        if (SSL_read_ex(m_ssl, buf, count, &got) == 1)
        {
            return static_cast<int>(got);
        }
        // SSL_read_ex returns 0 for every failure, hence the constant.
        int err = SSL_get_error(m_ssl, 0);
        if (err == SSL_ERROR_ZERO_RETURN)
        {
            return 0;
        }
        // A read may have to wait for writability, and a write for input, because TLS can exchange
        // protocol messages of its own in either direction.
        const short want = static_cast<short>(err == SSL_ERROR_WANT_READ    ? POLLIN
                                              : err == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                                            : 0);
        if (want == 0)
        {
            // The connection ended without close_notify; this is reported as the end of the
            // stream, like the orderly close above.
            if (err == SSL_ERROR_SYSCALL && errno == 0)
            {
                return 0;
            }
            throwSSL("TLS read failed");
        }
        if (!detail::waitFor(m_fd, want, deadline))
        {
            BASE_THROW(SocketTimeoutException, std::string("Socket read") + limit.why);
        }
    }
}

// Returns only when all bytes are written; on an exception the caller does not learn how many went
// out. A TLS write of 0 bytes returns 0 without calling OpenSSL.
int Socket::write(const void* buf, size_t count)
{
    if (m_fd < 0)
    {
        BASE_THROW(SocketException, "Socket write: not connected");
    }
    const OperationDeadline limit = operationDeadline(m_writeTimeout, m_deadline);
    const auto deadline = limit.when;
    if (!m_ssl)
    {
        return detail::plainWrite(m_fd, buf, count, deadline, limit.why);
    }
    detail::NoSigPipe guard;
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < count)
    {
        size_t put = 0;
        ERR_clear_error();
        if (SSL_write_ex(m_ssl, p + done, count - done, &put) == 1)
        {
            // A TLS record holds at most 16384 bytes, so 40000 bytes can go out as 16384, 16384
            // and 7232.
            done += put;
            continue;
        }
        int err = SSL_get_error(m_ssl, 0);
        const short want = static_cast<short>(err == SSL_ERROR_WANT_READ    ? POLLIN
                                              : err == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                                            : 0);
        if (want == 0)
        {
            throwSSL("TLS write failed");
        }
        // done is unchanged after a wait, so the next pass repeats the same data and length, as
        // OpenSSL requires for a retry.
        if (!detail::waitFor(m_fd, want, deadline))
        {
            BASE_THROW(SocketTimeoutException, std::string("Socket write") + limit.why);
        }
    }
    return static_cast<int>(done);
}

bool Socket::waitForInput(const Timeout& timeout)
{
    if (m_fd < 0)
    {
        return false;
    }
    // Bytes already decrypted are invisible to poll: after reading 40 bytes of a 100-byte record,
    // 60 are pending though the socket may be quiet.
    if (m_ssl && SSL_pending(m_ssl) > 0)
    {
        return true;
    }
    // Only the argument limits this wait, not m_deadline. With TLS, true may mean just part of a
    // record, so a following read can still wait.
    return detail::waitFor(m_fd, POLLIN, detail::deadlineOf(timeout));
}

X509* Socket::getPeerCertificate() const
{
    // The caller gets its own reference and must release it with X509_free; the result is null
    // without TLS or without a peer certificate.
    return m_ssl ? SSL_get1_peer_certificate(m_ssl) : nullptr;
}

}  // namespace base
