/*
 * Tests address lookup, plain TCP and TLS client sockets against peers on the loopback interface.
 * Each peer is a listener on a port picked by the kernel, served by a second thread or
 * deliberately left silent, so that time-outs, resets and refused connections can be produced at
 * will. The TLS tests share one set of certificates, generated on first use, and differ in the
 * client's options, the host name and the process-wide peer check. Peer threads must be joined
 * before the data they fill is read.
 */
#include "base/Socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/AutoDescriptor.h"
#include "base/Exec.h"
#include "base/IOIFCStreamBuffer.h"
#include "base/Secure.h"
#include "base/SocketAddress.h"
#include "support/TempDir.h"

using namespace base;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace
{

// A loopback listener on an ephemeral port, on 127.0.0.1 or on the address
// "localhost" resolves to first (::1 on many machines).
struct Listener
{
    explicit Listener(const char* host = "127.0.0.1")
    {
        // Port 0 lets the kernel choose a free port, so test runs cannot collide. getsockname
        // below reads back the number it chose.
        SocketAddress at = SocketAddress::getByName(host, 0);
        fd.reset(::socket(at.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_EQ(::bind(fd.get(), at.getNativeForm(), at.getNativeFormSize()), 0);
        EXPECT_EQ(::listen(fd.get(), 16), 0);
        sockaddr_storage sa{};
        socklen_t len = sizeof(sa);
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len);
        port = SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&sa), len).getPort();
    }
    // Waits up to 5 s for a connection; -1 when none came.
    int acceptOne()
    {
        pollfd p{fd.get(), POLLIN, 0};
        // poll returns 0 on a time-out and -1 on an error, and both are reported as no connection.
        // The limit keeps a peer thread from blocking forever in accept when the client never
        // connects.
        if (::poll(&p, 1, 5000) != 1)
        {
            return -1;
        }
        return ::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
    }
    AutoDescriptor fd;
    UInt16 port = 0;
};

// Certificates made for the test run with the openssl tool: a CA, a server
// certificate for "localhost" signed by it, and a server certificate with a
// 1024-bit key that the system's default security level refuses.
class Certificates
{
public:
    static Certificates& get()
    {
        // Built on the first call and kept until the process exits, so the openssl runs happen
        // once for all tests. If the constructor throws, the object does not count as built and
        // the next call tries again.
        static Certificates c;
        return c;
    }
    // Must stay declared before dir, which is initialised from its path.
    testsupport::TempDir tmp{"base-tls"};
    std::string dir = tmp.path();
    std::string ca() const { return dir + "/ca.pem"; }
    std::string cert(const char* n) const { return dir + "/" + n + ".pem"; }
    std::string key(const char* n) const { return dir + "/" + n + ".key"; }

private:
    // The extension file and the CA have to exist first, because each server() call signs with
    // them.
    Certificates()
    {
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before openssl reads it.
        std::ofstream(dir + "/ext") << "subjectAltName=DNS:localhost\n";
        run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", dir + "/ca.key", "-out", ca(), "-days", "2", "-subj", "/CN=Base Test CA"});
        server("srv", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"});
        server("weak", {"-newkey", "rsa:1024"});
    }
    // Works in two steps: "req" makes a key and a signing request, then "x509" signs the request
    // with the CA. For "srv" this leaves srv.key, srv.csr and srv.pem in the directory. The
    // alternative name comes from the extension file at the signing step, not from the request.
    void server(const char* name, std::vector<std::string> keyArgs)
    {
        std::vector<std::string> req = {"req"};
        req.insert(req.end(), keyArgs.begin(), keyArgs.end());
        std::vector<std::string> rest = {
            "-nodes", "-keyout",      key(name), "-out", dir + "/" + name + ".csr",
            "-subj",  "/CN=localhost"};
        req.insert(req.end(), rest.begin(), rest.end());
        run(req);
        run({"x509", "-req", "-in", dir + "/" + name + ".csr", "-CA", ca(), "-CAkey",
             dir + "/ca.key", "-CAcreateserial", "-out", cert(name), "-days", "2", "-extfile",
             dir + "/ext"});
    }
    static void run(const std::vector<std::string>& args)
    {
        StringArray argv{"/usr/bin/openssl"};
        for (const std::string& a : args)
        {
            argv.push_back(String(a));
        }
        Exec::Options o;
        // openssl is started by its full path, so nothing here depends on the PATH of whoever runs
        // the tests.
        o.environment = Secure::minimalEnvironment();
        o.timeLimit = 60s;
        Exec::Result r = Exec::run(argv, o);
        if (!r.succeeded())
        {
            throw std::runtime_error("openssl failed: " + r.errorOutput.toStdString());
        }
    }
};

// A TLS server on loopback serving one connection: it answers each line
// with "pong\n". The thread ends after the connection or after 5 s.
class TlsServer
{
public:
    // The listener member is already listening when this body runs, so port() is valid at once and
    // a client may connect before the thread reaches accept; the kernel queues it.
    explicit TlsServer(const char* name = "srv", bool closeAfterHandshake = false)
        : m_closeAfterHandshake(closeAfterHandshake)
    {
        Certificates& c = Certificates::get();
        m_ctx = SSL_CTX_new(TLS_server_method());
        // Level 0 lets the server load the 1024-bit key. A refusal in the tests therefore comes
        // from the client's side.
        SSL_CTX_set_security_level(m_ctx, 0);
        EXPECT_EQ(SSL_CTX_use_certificate_chain_file(m_ctx, c.cert(name).c_str()), 1);
        EXPECT_EQ(SSL_CTX_use_PrivateKey_file(m_ctx, c.key(name).c_str(), SSL_FILETYPE_PEM), 1);
        // Started last, because serve() uses the context prepared above.
        m_thread = std::thread([this] { serve(); });
    }
    ~TlsServer()
    {
        // The thread has to end before the context is freed, since serve() creates its connection
        // from it. A client that stays connected and silent delays this until the receive
        // time-out.
        m_thread.join();
        SSL_CTX_free(m_ctx);
    }
    UInt16 port() const { return m_listener.port; }

private:
    void serve()
    {
        // OpenSSL writes to the socket with a plain write, so a client that has gone would raise
        // SIGPIPE and end the whole test process. Blocking it in this thread turns that into an
        // error return.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        AutoDescriptor fd(m_listener.acceptOne());
        if (!fd)
        {
            return;
        }
        // Limits each wait for data to 5 s, in the handshake as well as in the read loop. When it
        // expires, SSL_read returns no data and the loop ends.
        timeval tv{5, 0};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        SSL* ssl = SSL_new(m_ctx);
        SSL_set_fd(ssl, fd.get());
        const bool accepted = SSL_accept(ssl) == 1;
        // Cuts the TCP connection without a TLS close message, so the client sees a peer that
        // vanished.
        if (accepted && m_closeAfterHandshake)
        {
            ::shutdown(fd.get(), SHUT_RDWR);
        }
        else if (accepted)
        {
            char buf[256];
            int n;
            // One reply goes out per successful SSL_read, without looking for newlines. The
            // client's "ping\n" is written in one call and so brings back one "pong\n".
            while ((n = SSL_read(ssl, buf, sizeof(buf))) > 0)
            {
                SSL_write(ssl, "pong\n", 5);
            }
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        // The error queue belongs to the thread and is emptied once the connection is done.
        ERR_clear_error();
    }
    bool m_closeAfterHandshake;
    // Bound to the address "localhost" resolves to first, because the clients connect by that name
    // and the certificate holds only that name.
    Listener m_listener{"localhost"};
    SSL_CTX* m_ctx;
    std::thread m_thread;
};

SSLOpts trustingTestCA()
{
    SSLOpts o;
    o.caCertFile = String(Certificates::get().ca());
    return o;
}

// Raised by countingCheck. The TLS test resets it and expects exactly 1 at the end, so the check
// must run once for the one connection that uses it.
int acceptCount = 0;
int countingCheck(X509* cert, const String& host)
{
    ++acceptCount;
    // Returns 1 to accept. It requires both a certificate and the name given to getByName, which
    // shows that the check receives the host name and not the numeric address.
    return cert && host == "localhost" ? 1 : 0;
}
int rejectingCheck(X509*, const String&) { return 0; }

}  // namespace

TEST(SocketAddress, ResolvesAndDescribes)
{
    SocketAddress a = SocketAddress::getByName("127.0.0.1", 8080);
    EXPECT_EQ(a.getAddress(), "127.0.0.1");
    EXPECT_EQ(a.getPort(), 8080);
    EXPECT_EQ(a.toString(), "127.0.0.1:8080");
    SocketAddress v6 = SocketAddress::getByName("::1", 80);
    EXPECT_EQ(v6.getAddress(), "::1");
    // An IPv6 address is put in brackets, as its own colons would otherwise run into the port.
    EXPECT_EQ(v6.toString(), "[::1]:80");
    SocketAddress l = SocketAddress::getByName("localhost", 443);
    EXPECT_EQ(l.getName(), "localhost");
    EXPECT_EQ(l.toString(), "localhost [" + l.getAddress().toStdString() + "]:443");
    // Zero-filled and passed one byte short, so the name is terminated even if it had to be cut.
    char host[256] = {0};
    ::gethostname(host, sizeof(host) - 1);
    EXPECT_EQ(SocketAddress::getAnyLocalHost(0).getName(), host);
    // A label longer than 63 bytes is refused by the resolver itself, so this
    // fails without any query leaving the machine.
    std::string bad(64, 'a');
    EXPECT_THROW(SocketAddress::getByName(String(bad + ".invalid"), 80), UnknownHostException);
}

TEST(Socket, PlainExchangeThroughTheStreamBuffer)
{
    Listener l;
    std::thread peer(
        [&]
        {
            // Closes the connection when the lambda returns. That gives the client its end of file
            // in the second getline.
            AutoDescriptor c(l.acceptOne());
            char buf[64];
            ssize_t n = ::read(c.get(), buf, sizeof(buf));
            std::string reply = "got " + std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
            EXPECT_EQ(::write(c.get(), reply.data(), reply.size()),
                      static_cast<ssize_t>(reply.size()));
        });
    Socket s;
    s.connect(SocketAddress::getByName("127.0.0.1", l.port));
    EXPECT_TRUE(s.isConnected());
    IOIFCStreamBuffer buf(&s, BaseStreamBuffer::E_IN_OUT, 65536);
    std::iostream io(&buf);
    // Five bytes do not fill the 65536-byte buffer, so the flush is what sends them. The peer
    // answers only after its read returns.
    io << "ping\n" << std::flush;
    std::string line;
    std::getline(io, line);
    EXPECT_EQ(line, "got ping");
    std::getline(io, line);
    EXPECT_TRUE(io.eof());
    peer.join();
}

// A write larger than the stream's buffer goes to the socket without it:
// what was buffered before it, the large block and what follows must still
// reach the peer whole and in their order.
TEST(Socket, LargeWritesThroughTheStreamBufferArriveInOrder)
{
    Listener l;
    // Written only by the peer thread and read after the join, so it needs no lock.
    std::string got;
    std::thread peer(
        [&]
        {
            AutoDescriptor c(l.acceptOne());
            char buf[65536];
            for (ssize_t n; (n = ::read(c.get(), buf, sizeof(buf))) > 0;)
            {
                got.append(buf, static_cast<size_t>(n));
            }
        });
    // 3145735 bytes, which is 48 full buffers of 65536 and 7 bytes more, so the block does not end
    // on a buffer boundary.
    std::string block(3 * 1024 * 1024 + 7, '\0');
    for (size_t i = 0; i < block.size(); ++i)
    {
        // The i / 4096 term shifts the letters from page to page, so lost or swapped pieces show
        // up. Index 0 gives 'a' and index 1 gives 'h'; index 4096 gives 'v', where the plain
        // 7-step pattern would give 'u'.
        block[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    }
    // Exactly as long as the stream's buffer, the boundary between buffering a write and passing
    // it through.
    const std::string exact(65536, 'x');
    {
        Socket s;
        s.connect(SocketAddress::getByName("127.0.0.1", l.port));
        IOIFCStreamBuffer buf(&s, BaseStreamBuffer::E_IN_OUT, 65536);
        std::iostream io(&buf);
        io << "head";
        io.write(block.data(), static_cast<std::streamsize>(block.size()));
        io << "mid";
        io.write(exact.data(), static_cast<std::streamsize>(exact.size()));
        io << "tail" << std::flush;
        EXPECT_TRUE(io.good());
        // Ends the peer's read loop. Without it the join below would wait for a connection that is
        // still open.
        s.disconnect();
    }
    peer.join();
    EXPECT_EQ(got.size(), 4 + block.size() + 3 + exact.size() + 4);
    // A plain comparison keeps over 3 MB of text out of the failure message.
    EXPECT_TRUE(got == "head" + block + "mid" + exact + "tail");
}

TEST(Socket, SilentPeerReadTimesOut)
{
    Listener l;
    Socket s;
    s.setReadTimeout(Timeout::relative(0.2));
    s.connect(SocketAddress::getByName("127.0.0.1", l.port));
    // Has to stay open during the read: a closed peer would produce an end of file instead of a
    // time-out.
    AutoDescriptor held(l.acceptOne());  // accepted, never written to
    char buf[16];
    auto start = Clock::now();
    EXPECT_THROW(s.read(buf, sizeof(buf)), SocketTimeoutException);
    auto took = Clock::now() - start;
    EXPECT_GE(took, 150ms);
    EXPECT_LT(took, 3s);
    // Here a time-out is an ordinary result, reported as false, whereas read() throws.
    EXPECT_FALSE(s.waitForInput(Timeout::relative(0.05)));
}

TEST(Socket, RefusedConnectAndWriteToAClosedPeerThrow)
{
    // The listener picks a free port and closes it at the end of the scope, so nobody is listening
    // there when the client connects.
    UInt16 port;
    {
        Listener gone;
        port = gone.port;
    }
    Socket s;
    try
    {
        s.connect(SocketAddress::getByName("127.0.0.1", port));
        FAIL() << "connected to a closed port";
    }
    catch (const SocketException& e)
    {
        EXPECT_NE(std::string(e.getMessage()).find("Connection refused"), std::string::npos)
            << e.getMessage();
    }
    EXPECT_FALSE(s.isConnected());

    Listener l;
    // Uses the same Socket object again, so a refused connect must leave it fit for another
    // attempt.
    s.connect(SocketAddress::getByName("127.0.0.1", l.port));
    ::close(l.acceptOne());
    // The first writes may still succeed, because the kernel buffers data before the reset
    // arrives. Up to 20 writes of 1 MiB give the error time to show.
    std::string big(1 << 20, 'x');
    // The peer's reset arrives as an error, never as SIGPIPE.
    EXPECT_THROW(
        {
            for (int i = 0; i < 20; ++i)
            {
                s.write(big.data(), big.size());
            }
        },
        SocketException);
}

TEST(Socket, TlsVerifiesChainHostNameAndPeerCheck)
{
    acceptCount = 0;
    struct Case
    {
        // A function rather than a value, so each case builds its own options when it runs.
        std::function<SSLOpts()> opts;
        // Only borrowed: one case points into the string numeric, which must outlive the table.
        const char* host;
        // Null means that no process-wide check is installed for this case.
        SSLCtxMgr::certVerifyFuncPtr_t check;
        const char* failure;  // null: must succeed
        const char* why;
    };
    // The numeric address of the server: not a name its certificate holds.
    const String numeric = SocketAddress::getByName("localhost", 0).getAddress();
    const Case cases[] = {
        {trustingTestCA, "localhost", nullptr, nullptr, "trusted CA and matching name"},
        {trustingTestCA, numeric.c_str(), nullptr, "certificate verification",
         "name not in the certificate"},
        {[] { return SSLOpts(); }, "localhost", nullptr, "certificate verification",
         "no CA given: nothing is trusted"},
        {[]
         {
             SSLOpts o;
             o.verifyMode = SSLOpts::VMODE_NONE;
             return o;
         },
         numeric.c_str(), nullptr, nullptr, "verification switched off explicitly"},
        {trustingTestCA, "localhost", rejectingCheck, "rejected by the peer check",
         "the process-wide check refuses"},
        {trustingTestCA, "localhost", countingCheck, nullptr, "the check sees the host name"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // A static hook shared by every connection, so it is set anew for each case, null
        // included, and cleared after the loop so that later tests are not affected.
        SSLCtxMgr::m_serverCertVerifyCB = c.check;
        // Each server handles a single connection, so every case needs a new one.
        TlsServer server;
        Socket s(SSLClientCtxRef(new SSLClientCtx(c.opts())));
        s.setConnectTimeout(Timeout::relative(5));
        SocketAddress addr = SocketAddress::getByName(c.host, server.port());
        if (c.failure)
        {
            try
            {
                s.connect(addr);
                ADD_FAILURE() << "connected";
            }
            catch (const SSLException& e)
            {
                EXPECT_NE(std::string(e.getMessage()).find(c.failure), std::string::npos)
                    << e.getMessage();
            }
            // A handshake that failed after TCP had connected must not leave the socket looking
            // usable.
            EXPECT_FALSE(s.isConnected());
            continue;
        }
        s.connect(addr);
        EXPECT_EQ(s.write("ping\n", 5), 5);
        // Larger than the reply and zero-filled, so the five bytes read are followed by a
        // terminator for the string comparison.
        char buf[16] = {0};
        EXPECT_EQ(s.read(buf, sizeof(buf)), 5);
        EXPECT_STREQ(buf, "pong\n");
        s.disconnect();
    }
    EXPECT_EQ(acceptCount, 1);
    SSLCtxMgr::m_serverCertVerifyCB = nullptr;
}

TEST(Socket, LoweredSecurityLevelIsAnExplicitSetting)
{
    // The test server's 1024-bit key passes only when the caller lowers the
    // level; the default never does.
    if (SSL_CTX_get_security_level(SSLClientCtx(trustingTestCA()).getSSLCtx()) < 2)
    {
        GTEST_SKIP() << "the system's default TLS security level accepts 1024-bit keys";
    }
    {
        // The first half shows the refusal with default options. It has its own scope because the
        // server is used up by that one connection.
        TlsServer server("weak");
        Socket s(SSLClientCtxRef(new SSLClientCtx(trustingTestCA())));
        s.setConnectTimeout(Timeout::relative(5));
        EXPECT_THROW(s.connect(SocketAddress::getByName("localhost", server.port())), SSLException);
    }
    TlsServer server("weak");
    SSLOpts o = trustingTestCA();
    // OpenSSL's level 1 admits RSA keys from 1024 bits, level 2 only from 2048 bits.
    o.securityLevel = 1;
    Socket s(SSLClientCtxRef(new SSLClientCtx(o)));
    s.setConnectTimeout(Timeout::relative(5));
    EXPECT_NO_THROW(s.connect(SocketAddress::getByName("localhost", server.port())));
}

TEST(Socket, ConnectTimeOutCoversAStalledTlsHandshake)
{
    // The kernel completes the TCP connection from the backlog; nobody ever
    // answers the TLS hello.
    Listener silent("localhost");
    Socket s(SSLClientCtxRef(new SSLClientCtx(trustingTestCA())));
    s.setConnectTimeout(Timeout::relative(0.2));
    auto start = Clock::now();
    EXPECT_THROW(s.connect(SocketAddress::getByName("localhost", silent.port)),
                 SocketTimeoutException);
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_FALSE(s.isConnected());
}

TEST(Socket, TlsReadFromASilentServerTimesOut)
{
    TlsServer server;
    Socket s(SSLClientCtxRef(new SSLClientCtx(trustingTestCA())));
    // Applies to reads after the handshake. The server speaks only after it has received
    // something, so this read gets no data.
    s.setReadTimeout(Timeout::relative(0.2));
    s.connect(SocketAddress::getByName("localhost", server.port()));
    char buf[16];
    EXPECT_THROW(s.read(buf, sizeof(buf)), SocketTimeoutException);
    s.disconnect();
}

TEST(Socket, TlsWriteToAPeerThatLeftThrowsWithoutSigpipe)
{
    // With true the server cuts the connection right after a successful handshake, so connect
    // succeeds and the failure falls on the writes.
    TlsServer server("srv", true);
    Socket s(SSLClientCtxRef(new SSLClientCtx(trustingTestCA())));
    s.connect(SocketAddress::getByName("localhost", server.port()));
    std::string big(1 << 20, 'x');
    EXPECT_THROW(
        {
            for (int i = 0; i < 20; ++i)
            {
                s.write(big.data(), big.size());
            }
        },
        SocketException);
}

TEST(SSLClientCtx, UnreadableCaFileFailsWithOpenSSLReason)
{
    SSLOpts o;
    o.caCertFile = "/no/such/ca.pem";
    try
    {
        SSLClientCtx ctx(o);
        FAIL() << "no exception";
    }
    catch (const SSLException& e)
    {
        EXPECT_NE(std::string(e.getMessage()).find("/no/such/ca.pem"), std::string::npos);
    }
    // An empty description shows that the failure left nothing in OpenSSL's error queue, where a
    // later, unrelated call could pick it up as its own reason.
    EXPECT_EQ(SSLCtxMgr::getOpenSSLErrorDescription(), "");
}
