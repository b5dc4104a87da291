/*
 * Plays a scripted HTTP peer on a background thread. The constructor binds and listens before it
 * starts the thread, so a client can connect as soon as the constructor returns. serve() then
 * takes connections one after another, records each request and plays the script. m_script and
 * m_ctx are set before the thread starts and stay unchanged while it runs; m_requests is shared
 * with the test and needs m_mutex.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "LoopbackServer.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace httptest
{
namespace
{
void openssl(const std::string& args)
{
    const testsupport::CommandResult r =
        testsupport::runCommand("/usr/bin/openssl " + args, std::chrono::seconds(60));
    if (!r.ok())
    {
        throw std::runtime_error("openssl " + args + ": " + r.errorOutput);
    }
}

// One side of a connection, plain or TLS.
struct Peer
{
    int fd;
    SSL* ssl;
    // Up to n bytes, waiting at most ms; 0 at the end or on time-out.
    int read(char* buf, int n, int ms)
    {
        // Bytes that OpenSSL has already decrypted no longer make the socket readable, so polling
        // for them could wait out the whole time.
        if (!ssl || SSL_pending(ssl) == 0)
        {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, ms) != 1)
            {
                return 0;
            }
        }
        const int got = ssl ? SSL_read(ssl, buf, n) : static_cast<int>(::recv(fd, buf, n, 0));
        return got > 0 ? got : 0;
    }
    bool write(const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size())
        {
            // Either call may take fewer bytes than offered, hence the loop. SSL_write has no
            // counterpart to MSG_NOSIGNAL, which is why serve() blocks SIGPIPE.
            const int n =
                ssl ? SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done))
                    : static_cast<int>(
                          ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
            if (n <= 0)
            {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
};

// Expects the header block without its closing blank line. The search begins after the first CRLF,
// which skips the request line: for "POST / HTTP/1.1\r\nContent-Length: 5" pos becomes 17 and
// stoul reads " 5" as 5. Without such a header the result is 0.
std::size_t contentLength(const std::string& head)
{
    std::size_t pos = 0;
    while ((pos = head.find("\r\n", pos)) != std::string::npos)
    {
        pos += 2;
        if (::strncasecmp(head.c_str() + pos, "content-length:", 15) == 0)
        {
            return std::stoul(head.substr(pos + 15));
        }
    }
    return 0;
}
}  // namespace

const TestCertificates& TestCertificates::get()
{
    // Static as well, because certs holds just the path and later servers still load files from
    // the directory.
    static testsupport::TempDir dir("http-tls");
    static const TestCertificates certs = []
    {
        TestCertificates c;
        c.dir = dir.path();
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        openssl("req -x509 " + ec + "-keyout " + c.key("ca") + " -out " + c.ca() +
                " -days 2 -subj /CN=HTTP-Test-CA");
        for (const auto& [name, san] :
             {std::pair<std::string, std::string>{"server", "IP:127.0.0.1"},
              std::pair<std::string, std::string>{"othername", "DNS:other.example"}})
        {
            // x509 -req takes the extensions from this file, not from the request, so the name has
            // to be supplied here.
            dir.write(name + ".ext", "subjectAltName=" + san + "\n");
            openssl("req " + ec + "-keyout " + c.key(name) + " -out " + c.dir + "/" + name +
                    ".csr -subj /CN=" + name);
            openssl("x509 -req -in " + c.dir + "/" + name + ".csr -CA " + c.ca() + " -CAkey " +
                    c.key("ca") + " -CAcreateserial -days 2 -out " + c.cert(name) + " -extfile " +
                    c.dir + "/" + name + ".ext");
        }
        // Carries the right address, so a client can object to its issuer but not to its name.
        openssl("req -x509 " + ec + "-keyout " + c.key("selfsigned") + " -out " +
                c.cert("selfsigned") + " -days 2 -subj /CN=127.0.0.1 -addext " +
                "subjectAltName=IP:127.0.0.1");
        return c;
    }();
    return certs;
}

LoopbackServer::LoopbackServer(std::vector<Step> script, int connections,
                               const std::string& tlsName)
    : m_script(std::move(script)), m_connections(connections)
{
    if (!tlsName.empty())
    {
        const TestCertificates& c = TestCertificates::get();
        m_ctx = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_chain_file(m_ctx, c.cert(tlsName).c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(m_ctx, c.key(tlsName).c_str(), SSL_FILETYPE_PEM) != 1)
        {
            throw std::runtime_error("cannot load the test certificate " + tlsName);
        }
    }
    m_listen.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // sin_port stays 0, so bind() picks a free port and getsockname() reads it back.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(m_listen.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(m_listen.get(), 8) != 0 ||
        ::getsockname(m_listen.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    {
        throw std::runtime_error("cannot listen on loopback");
    }
    m_port = ntohs(sa.sin_port);
    m_thread = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer()
{
    // The thread uses m_ctx and other members, so it must end before they go.
    join();
    if (m_ctx)
    {
        SSL_CTX_free(m_ctx);
    }
}

void LoopbackServer::join()
{
    if (m_thread.joinable())
    {
        m_thread.join();
    }
}

std::string LoopbackServer::request(std::size_t i) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return i < m_requests.size() ? m_requests[i] : std::string();
}

int LoopbackServer::accepted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_requests.size());
}

void LoopbackServer::serve()
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (int k = 0; k < m_connections; ++k)
    {
        pollfd p{m_listen.get(), POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
        {
            return;
        }
        base::AutoDescriptor fd(::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd)
        {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Added before the handshake, so index i stays the i-th connection and a failed
            // handshake leaves "" there.
            m_requests.emplace_back();
        }
        Peer peer{fd.get(), nullptr};
        if (m_ctx)
        {
            // SSL_accept() reads the socket without poll(), so this limit keeps a silent client
            // from blocking the thread.
            timeval tv{5, 0};
            ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            peer.ssl = SSL_new(m_ctx);
            SSL_set_fd(peer.ssl, fd.get());
            if (SSL_accept(peer.ssl) != 1)
            {
                SSL_free(peer.ssl);
                ERR_clear_error();
                continue;
            }
        }
        std::string got;
        char buf[4096];
        std::size_t end = std::string::npos;
        // The first test also keeps npos out of the sum. With the head "POST /
        // HTTP/1.1\r\nContent-Length: 5", end is 34 and the loop runs until 34 + 4 + 5 = 43 bytes
        // are there, or until a read gives nothing.
        while (end == std::string::npos || got.size() < end + 4 + contentLength(got.substr(0, end)))
        {
            const int n = peer.read(buf, sizeof buf, 5000);
            if (n <= 0)
            {
                break;
            }
            got.append(buf, static_cast<std::size_t>(n));
            if (end == std::string::npos)
            {
                // Searching from the start finds a separator that was split between two reads.
                end = got.find("\r\n\r\n");
            }
        }
        {
            // Stored before the script plays, so a client that has received a scripted reply can
            // rely on request() showing what it sent.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.back() = got;
        }
        for (const Step& s : m_script)
        {
            if (s.kind == Step::E_SEND && !peer.write(s.bytes))
            {
                break;
            }
            if (s.kind == Step::E_PAUSE)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(s.ms));
            }
            if (s.kind == Step::E_WAIT_CLOSE)
            {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (std::chrono::steady_clock::now() < until)
                {
                    pollfd q{fd.get(), POLLIN, 0};
                    // Readable with nothing to read means the client closed; extra bytes are
                    // dropped and the wait goes on.
                    if (::poll(&q, 1, 100) == 1 && peer.read(buf, sizeof buf, 0) <= 0)
                    {
                        break;
                    }
                }
            }
            if (s.kind == Step::E_CLOSE)
            {
                break;
            }
        }
        if (peer.ssl)
        {
            // Sends the close_notify alert without waiting for the client's, so the client can
            // tell a proper end from a cut connection.
            SSL_shutdown(peer.ssl);
            SSL_free(peer.ssl);
            ERR_clear_error();
        }
    }
}

}  // namespace httptest
