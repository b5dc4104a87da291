// The HTTP layer under the client handle, the object manager's server and
// the listener: framing, limits, time-outs, peer checks and shutdown, over
// real sockets.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>

#include "support/TempDir.h"
#include "wbem/detail/HTTPClient.h"
#include "wbem/detail/HTTPServer.h"

using namespace wbem::detail;

namespace
{

int connectUnix(const std::string& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends BYTES and returns all that comes back until the server closes (or
// 5 s pass).
std::string rawExchange(const std::string& path, const std::string& bytes, bool halfClose = false)
{
    int fd = connectUnix(path);
    if (fd < 0) return "<connect failed>";
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (halfClose) ::shutdown(fd, SHUT_WR);
    std::string out;
    char buf[4096];
    for (;;)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

int statusOf(const std::string& raw)
{
    if (raw.rfind("HTTP/1.1 100 Continue\r\n\r\n", 0) == 0) return statusOf(raw.substr(25));
    if (raw.size() < 12 || raw.rfind("HTTP/1.", 0) != 0) return -1;
    return std::atoi(raw.substr(9, 3).c_str());
}

// An echo server: answers 200 with the request body and the method.
struct EchoServer
{
    testsupport::TempDir tmp{"wexcm-http"};
    std::string path = tmp.file("s.sock");
    std::atomic<int> calls{0};
    std::unique_ptr<HTTPServer> server;

    explicit EchoServer(HTTPServer::Options o = {})
    {
        o.unixSocketPath = path;
        if (o.limits.maxBodyBytes == HTTPLimits().maxBodyBytes) o.limits.maxBodyBytes = 1024;
        server = std::make_unique<HTTPServer>(
            o,
            [this](const HTTPRequest& rq, const PeerInfo& peer)
            {
                ++calls;
                HTTPResponse r;
                r.headers.set("X-Method", rq.method);
                r.headers.set("X-Uid", std::to_string(peer.uid));
                r.body = rq.body;
                if (rq.target == "/slow")
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                if (rq.target == "/throw") throw std::runtime_error("handler failure");
                return r;
            });
        server->start();
    }
    ~EchoServer() { server->stop(); }
};

}  // namespace

TEST(HTTPFraming, RequestsAreAnsweredOrRefusedWithTheRightStatus)
{
    EchoServer echo;
    const std::string big(2000, 'x');
    struct Case
    {
        std::string request;
        int status;
        std::string body;  // expected echoed body for 200
        const char* why;
    } cases[] = {
        {"POST /cimom HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 200, "hello", "plain body"},
        {"POST /cimom HTTP/1.1\r\nTransfer-Encoding: "
         "chunked\r\n\r\n3\r\nhel\r\n2;x=y\r\nlo\r\n0\r\nT: v\r\n\r\n",
         200, "hello", "chunked body with extension and trailer"},
        {"M-POST /cimom HTTP/1.1\r\nContent-Length: 2\r\n\r\nok", 200, "ok",
         "M-POST is a method like any"},
        {"GET / HTTP/1.0\r\n\r\n", 200, "", "HTTP/1.0 without body"},
        {"POST /cimom HTTP/1.1\r\n\r\n", 411, "", "POST without length"},
        {"POST /cimom HTTP/1.1\r\nContent-Length: 2000\r\n\r\n" + big, 413, "",
         "declared body over the limit"},
        {"POST /cimom HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + big +
             "\r\n0\r\n\r\n",
         413, "", "chunked body over the limit"},
        {"POST /cimom HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400, "",
         "bad chunk size"},
        {"POST /cimom HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501, "",
         "unknown transfer coding"},
        {"POST /cimom HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400, "",
         "conflicting lengths"},
        {"POST /cimom HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400, "", "negative length"},
        {"POST /cimom HTTP/2.0\r\n\r\n", 505, "", "unsupported version"},
        {"garbage\r\n\r\n", 400, "", "no request line"},
        {"POST /cimom HTTP/1.1\r\nBad Header\r\n\r\n", 400, "", "header without colon"},
        {"POST /cimom HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", 431, "",
         "header block too large"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        std::string raw =
            rawExchange(echo.path, c.request + (c.status == 200 ? "" : ""), c.status == 200);
        EXPECT_EQ(statusOf(raw), c.status) << raw.substr(0, 200);
        if (c.status == 200)
        {
            EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), c.body);
        }
    }
    // After all of that the server still serves.
    EXPECT_EQ(statusOf(rawExchange(echo.path, "GET / HTTP/1.0\r\n\r\n")), 200);
}

TEST(HTTPFraming, ExpectContinueIsAnsweredBeforeTheBody)
{
    EchoServer echo;
    int fd = connectUnix(echo.path);
    ASSERT_GE(fd, 0);
    std::string head =
        "POST / HTTP/1.1\r\nContent-Length: 3\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    HTTPStream s(fd);
    s.setTimeout(std::chrono::milliseconds(3000));
    std::string line;
    ASSERT_TRUE(s.readLine(line, 100));
    EXPECT_EQ(line, "HTTP/1.1 100 Continue");
    ASSERT_TRUE(s.readLine(line, 100));
    EXPECT_EQ(line, "");
    s.write("abc");
    HTTPResponse r;
    readResponse(s, HTTPLimits(), r);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "abc");
}

TEST(HTTPServerLimits, ASlowRequestTimesOutWithoutBlockingOthers)
{
    HTTPServer::Options o;
    o.readTimeout = std::chrono::milliseconds(300);
    EchoServer echo(o);
    auto slow = std::async(
        std::launch::async,
        [&] { return rawExchange(echo.path, "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"); });
    HTTPClientConnection client(HTTPTarget::unixSocket(echo.path));
    client.setTimeout(std::chrono::milliseconds(2000));
    HTTPRequest rq;
    rq.method = "POST";
    rq.body = "fast";
    EXPECT_EQ(client.roundTrip(rq).body, "fast");
    EXPECT_EQ(statusOf(slow.get()), 408);
}

TEST(HTTPServerLimits, ConnectionsBeyondTheLimitGetServiceUnavailable)
{
    HTTPServer::Options o;
    o.maxConnections = 1;
    EchoServer echo(o);
    int held = connectUnix(echo.path);  // occupies the only slot
    ASSERT_GE(held, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(statusOf(rawExchange(echo.path, "GET / HTTP/1.0\r\n\r\n")), 503);
    ::close(held);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // the acceptor reaps it
    EXPECT_EQ(statusOf(rawExchange(echo.path, "GET / HTTP/1.0\r\n\r\n")), 200);
}

TEST(HTTPServerPeers, RefusedPeersNeverReachTheHandlerAndSeeTheirUid)
{
    std::atomic<int> seen{-2};
    HTTPServer::Options o;
    o.acceptPeer = [&](const PeerInfo& p)
    {
        seen = static_cast<int>(p.uid);
        return false;
    };
    EchoServer echo(o);
    EXPECT_EQ(rawExchange(echo.path, "GET / HTTP/1.0\r\n\r\n"), "");
    EXPECT_EQ(echo.calls, 0);
    EXPECT_EQ(seen, static_cast<int>(::geteuid()));
}

TEST(HTTPServerSocket, ModeStaleFileAndForeignFiles)
{
    HTTPServer::Options o;
    o.socketMode = 0660;
    EchoServer echo(o);
    struct stat st
    {
    };
    ASSERT_EQ(::lstat(echo.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    // A second server on a live socket is refused, and the first keeps serving.
    HTTPServer::Options o2;
    o2.unixSocketPath = echo.path;
    HTTPServer second(o2, [](const HTTPRequest&, const PeerInfo&) { return HTTPResponse(); });
    EXPECT_THROW(second.start(), HTTPServerError);
    EXPECT_EQ(statusOf(rawExchange(echo.path, "GET / HTTP/1.0\r\n\r\n")), 200);

    // A stale socket file (no server behind it) is replaced.
    std::string stale = echo.tmp.file("stale.sock");
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, stale.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::close(fd);
    }
    HTTPServer::Options o3;
    o3.unixSocketPath = stale;
    HTTPServer third(o3, [](const HTTPRequest&, const PeerInfo&) { return HTTPResponse(); });
    EXPECT_NO_THROW(third.start());
    EXPECT_EQ(statusOf(rawExchange(stale, "GET / HTTP/1.0\r\n\r\n")), 200);
    third.stop();
    EXPECT_NE(::access(stale.c_str(), F_OK), 0) << "stop removes the socket file";

    // A regular file at the path is never deleted.
    std::string plain = echo.tmp.file("plain");
    std::ofstream(plain) << "data";
    HTTPServer::Options o4;
    o4.unixSocketPath = plain;
    HTTPServer fourth(o4, [](const HTTPRequest&, const PeerInfo&) { return HTTPResponse(); });
    EXPECT_THROW(fourth.start(), HTTPServerError);
    EXPECT_EQ(::access(plain.c_str(), F_OK), 0);
}

TEST(HTTPServerStop, WaitsForRunningHandlersAndServesNothingAfterwards)
{
    EchoServer echo;
    auto inFlight = std::async(
        std::launch::async, [&] { return rawExchange(echo.path, "GET /slow HTTP/1.0\r\n\r\n"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    echo.server->stop();
    int callsAtStop = echo.calls;
    EXPECT_EQ(callsAtStop, 1);
    EXPECT_EQ(connectUnix(echo.path), -1);
    EXPECT_EQ(echo.calls, callsAtStop);
    inFlight.get();
}

TEST(HTTPClient, KeepsTheConnectionAndRecoversFromAServerSideClose)
{
    HTTPServer::Options o;
    o.keepAliveTimeout = std::chrono::milliseconds(200);
    EchoServer echo(o);
    HTTPClientConnection client(HTTPTarget::unixSocket(echo.path, "/cimom"));
    client.setTimeout(std::chrono::milliseconds(3000));
    HTTPRequest rq;
    rq.method = "POST";
    rq.body = "one";
    EXPECT_EQ(client.roundTrip(rq).body, "one");
    rq.body = "two";
    EXPECT_EQ(client.roundTrip(rq).body, "two");
    std::this_thread::sleep_for(
        std::chrono::milliseconds(500));  // server drops the idle connection
    rq.body = "three";
    EXPECT_EQ(client.roundTrip(rq).body, "three");
    EXPECT_EQ(echo.calls, 3);

    rq.target = "/throw";
    EXPECT_EQ(client.roundTrip(rq).status, 500);
}

TEST(HTTPClient, TimesOutAndReportsAnUnreachablePeer)
{
    EchoServer echo;
    HTTPClientConnection client(HTTPTarget::unixSocket(echo.path));
    client.setTimeout(std::chrono::milliseconds(100));
    HTTPRequest rq;
    rq.method = "GET";
    rq.target = "/slow";
    EXPECT_THROW(client.roundTrip(rq), HTTPError);

    HTTPClientConnection nowhere(HTTPTarget::unixSocket(echo.tmp.file("missing.sock")));
    try
    {
        (void)nowhere.roundTrip(rq);
        FAIL() << "no exception";
    }
    catch (const HTTPError& e)
    {
        EXPECT_EQ(e.status(), 0);
        EXPECT_NE(std::string(e.what()).find("missing.sock"), std::string::npos);
    }
}

TEST(HTTPClient, TCPWithBasicCredentials)
{
    HTTPServer::Options o;
    o.tcpPort = 0;
    std::string seenAuth;
    HTTPServer server(o,
                      [&](const HTTPRequest& rq, const PeerInfo& peer)
                      {
                          seenAuth = rq.headers.get("Authorization");
                          HTTPResponse r;
                          r.body = peer.address.substr(0, peer.address.find(':'));
                          return r;
                      });
    server.start();
    HTTPClientConnection client(parseHTTPTarget(
        "http://al%40ice:p%3Ass@127.0.0.1:" + std::to_string(server.tcpPort()) + "/cimom"));
    client.setTimeout(std::chrono::milliseconds(2000));
    HTTPRequest rq;
    rq.method = "POST";
    EXPECT_EQ(client.roundTrip(rq).body, "127.0.0.1");
    std::string user, password;
    ASSERT_TRUE(parseBasicAuthorization(seenAuth, user, password));
    EXPECT_EQ(user, "al@ice");
    EXPECT_EQ(password, "p:ss");
    EXPECT_EQ(client.target().display().find("p:ss"), std::string::npos);
}

TEST(HTTPCredentials, BasicAuthorizationValues)
{
    struct Case
    {
        std::string value;
        bool ok;
        std::string user, password;
        const char* why;
    } cases[] = {
        {"Basic " + base64Encode("root:secret"), true, "root", "secret", "plain"},
        {"basic   " + base64Encode("u:"), true, "u", "", "scheme without case, empty password"},
        {"Basic " + base64Encode("u:a:b"), true, "u", "a:b", "colon inside the password"},
        {"Basic " + base64Encode("nocolon"), false, "", "", "no colon"},
        {"Basic !!!!", false, "", "", "not base64"},
        {"Basic " + base64Encode("ab:c").substr(1), false, "", "", "bad length"},
        {"Digest abc", false, "", "", "another scheme"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        std::string u, p;
        EXPECT_EQ(parseBasicAuthorization(c.value, u, p), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(u, c.user);
            EXPECT_EQ(p, c.password);
        }
    }
    for (const std::string& s : {std::string(), std::string("a"), std::string("ab"),
                                 std::string("abc"), std::string("abcd"), std::string("\0\xff", 2)})
        EXPECT_EQ(base64Decode(base64Encode(s)), s);
}

TEST(HTTPTargets, URLForms)
{
    HTTPTarget t = parseHTTPTarget("unix:/tmp/a:b/l.sock:/software");
    EXPECT_TRUE(t.isUnix);
    EXPECT_EQ(t.socketPath, "/tmp/a:b/l.sock");
    EXPECT_EQ(t.path, "/software");
    t = parseHTTPTarget("unix:/tmp/l.sock");
    EXPECT_EQ(t.socketPath, "/tmp/l.sock");
    EXPECT_EQ(t.path, "/");
    t = parseHTTPTarget("http://localhost:5988");
    EXPECT_EQ(t.host, "localhost");
    EXPECT_EQ(t.port, 5988);
    EXPECT_EQ(t.path, "/");
    for (const char* bad : {"https://x", "http://", "http://h:99999/", "http://h:x/",
                            "unix:relative.sock:/p", "ftp://a"})
    {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseHTTPTarget(bad), HTTPError);
    }
}
