// The HTTP layer under the client handle, the object manager's server and
// the listener: framing, limits, time-outs, peer checks, the admission of a
// request on its head (and what a refused peer costs), and shutdown, over
// real sockets.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/ServerSocket.h"
#include "base/Socket.h"
#include "base/SocketAddress.h"
#include "base/UnixSocket.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/ThreadCpu.h"
#include "wbem/HTTPClient.h"
#include "wbem/HTTPServer.h"

using namespace wbem;

namespace
{

std::string repeatText(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Leaves the socket file of a server that is gone at path (bound, then
// closed): false when it cannot be made.
bool leaveStaleSocket(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) ::close(fd);
    return bound;
}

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

// Waits up to 10 s for COND; true when it held.
template <class F>
bool waitUntil(F cond)
{
    for (int i = 0; i < 1000; ++i)
    {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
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
    std::atomic<bool> holding{false};  // a /hold request is in the handler
    std::unique_ptr<HTTPServer> server;

    explicit EchoServer(HTTPServer::Options o = {})
    {
        o.unixSocketPath = path;
        if (o.limits.maxBodyBytes == HTTPLimits().maxBodyBytes) o.limits.maxBodyBytes = 1024;
        server = std::make_unique<HTTPServer>(
            o,
            [this](HTTPRequest& rq, const PeerInfo& peer, HTTPResponder& out)
            {
                ++calls;
                HTTPResponse r;
                r.headers.set("X-Method", rq.method);
                r.headers.set("X-Uid", std::to_string(peer.uid));
                r.body = rq.body;
                if (rq.target == "/slow")
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                if (rq.target == "/hold")
                {
                    // Until the test lets go (at most 60 s).
                    holding = true;
                    for (int i = 0; i < 6000 && holding; ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                if (rq.target == "/throw") throw std::runtime_error("handler failure");
                out.send(std::move(r));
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
        {"POST /cimom HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello", 200, "hello",
         "plain body"},
        {"POST /cimom HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: "
         "chunked\r\n\r\n3\r\nhel\r\n2;x=y\r\nlo\r\n0\r\nT: v\r\n\r\n",
         200, "hello", "chunked body with extension and trailer"},
        {"M-POST /cimom HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nok", 200, "ok",
         "M-POST is a method like any"},
        {"GET / HTTP/1.0\r\n\r\n", 200, "", "HTTP/1.0 without body"},
        {"POST /cimom HTTP/1.1\r\nHost: h\r\n\r\n", 411, "", "POST without length"},
        {"POST /cimom HTTP/1.1\r\nHost: h\r\nContent-Length: 2000\r\n\r\n" + big, 413, "",
         "declared body over the limit"},
        {"POST /cimom HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + big +
             "\r\n0\r\n\r\n",
         413, "", "chunked body over the limit"},
        {"POST /cimom HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400, "",
         "bad chunk size"},
        {"POST /cimom HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" +
             repeatText("1;" + std::string(1000, 'e') + "\r\nx\r\n", 1100) + "0\r\n\r\n",
         413, "", "chunk extensions beyond the framing the data allows"},
        {"POST /cimom HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n1;" +
             std::string(1000, 'e') + "\r\nx\r\n" + repeatText("1\r\ny\r\n", 30) + "0\r\n\r\n",
         200, "x" + std::string(30, 'y'), "one long size line among short ones"},
        {"POST /cimom HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n", 400,
         "", "chunk data longer than its size"},
        {"POST /cimom HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", 501, "",
         "unknown transfer coding"},
        {"POST /cimom HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400,
         "", "conflicting lengths"},
        {"POST /cimom HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", 400, "",
         "negative length"},
        {"POST /cimom HTTP/2.0\r\n\r\n", 505, "", "unsupported version"},
        {"garbage\r\n\r\n", 400, "", "no request line"},
        {"POST /cimom HTTP/1.1\r\nHost: h\r\nBad Header\r\n\r\n", 400, "", "header without colon"},
        {"POST /cimom HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", 400, "", "HTTP/1.1 without Host"},
        {"POST /cimom HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\nok", 200,
         "ok", "lengths that agree, names in another case"},
        {"POST /cimom HTTP/1.1\r\nHost: h\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", 431, "",
         "header block too large"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        std::string raw = rawExchange(echo.path, c.request, c.status == 200);
        EXPECT_EQ(statusOf(raw), c.status) << raw.substr(0, 200);
        if (c.status == 200)
        {
            EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), c.body);
        }
    }
    // After all of that the server still serves.
    EXPECT_EQ(statusOf(rawExchange(echo.path, "GET / HTTP/1.0\r\n\r\n")), 200);
}

// A chunked body is decoded as it arrives: the reader keeps what it decoded
// and no more than the unfinished line of the wire bytes, so a body of
// 1-byte chunks fed a chunk at a time costs each byte one reading, and its
// bytes come out whole; the request after it in the same bytes is kept.
TEST(HTTPFraming, ChunkedBodiesAreDecodedOnceAsTheyArrive)
{
    HTTPRequestReader reader;
    const std::string head = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
    reader.append(head.data(), head.size());
    HTTPRequest rq;
    ASSERT_FALSE(reader.next(rq));
    constexpr int kChunks = 20000;
    std::size_t mostHeld = 0;
    const auto started = testsupport::threadCpu();
    for (int i = 0; i < kChunks; ++i)
    {
        const char chunk[] = {'1', '\r', '\n', static_cast<char>('a' + i % 26), '\r', '\n'};
        // In two pieces, each ending a line.
        reader.append(chunk, 3);
        ASSERT_FALSE(reader.next(rq));
        reader.append(chunk + 3, 3);
        ASSERT_FALSE(reader.next(rq));
        mostHeld = std::max(mostHeld, reader.buffered());
    }
    const std::string end = "0\r\nX-T: v\r\n\r\nGET /next HTTP/1.0\r\n\r\n";
    reader.append(end.data(), end.size());
    ASSERT_TRUE(reader.next(rq));
    EXPECT_LT(testsupport::threadCpu() - started, std::chrono::seconds(60));
    EXPECT_LE(mostHeld, std::size_t{8}) << "the reader keeps the wire bytes it decoded";
    ASSERT_EQ(rq.body.size(), std::size_t{kChunks});
    EXPECT_EQ(rq.body.substr(0, 27), "abcdefghijklmnopqrstuvwxyza");
    ASSERT_TRUE(reader.next(rq));
    EXPECT_EQ(rq.target, "/next");
}

TEST(HTTPFraming, ExpectContinueIsAnsweredBeforeTheBody)
{
    EchoServer echo;
    base::UnixSocket s;
    s.connect(echo.path.c_str());
    s.setReadTimeout(base::Timeout::relative(3));
    std::string head =
        "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nExpect: 100-continue\r\n"
        "Connection: close\r\n\r\n";
    s.write(head.data(), head.size());
    char buf[256];
    int n = s.read(buf, sizeof buf);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "HTTP/1.1 100 Continue\r\n\r\n");
    s.write("abc", 3);
    std::string rest;
    while ((n = s.read(buf, sizeof buf)) > 0) rest.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(statusOf(rest), 200);
    EXPECT_EQ(rest.substr(rest.find("\r\n\r\n") + 4), "abc");
}

TEST(HTTPServerLimits, ASlowRequestTimesOutWithoutBlockingOthers)
{
    HTTPServer::Options o;
    o.requestTimeout = std::chrono::milliseconds(300);
    EchoServer echo(o);
    auto slow = std::async(std::launch::async,
                           [&]
                           {
                               return rawExchange(echo.path,
                                                  "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: "
                                                  "10\r\n\r\nabc");
                           });
    HTTPClientConnection client(HTTPTarget::unixSocket(echo.path));
    client.setTimeout(std::chrono::milliseconds(2000));
    HTTPRequest rq;
    rq.method = "POST";
    rq.body = "fast";
    EXPECT_EQ(client.roundTrip(rq).body, "fast");
    EXPECT_EQ(statusOf(slow.get()), 408);
}

// A connection beyond the limit gets 503 when every place is held by a
// request being answered (no connection can give way).
TEST(HTTPServerLimits, ConnectionsBeyondTheLimitGetServiceUnavailable)
{
    HTTPServer::Options o;
    o.maxUnixConnections = 1;
    EchoServer echo(o);
    int held = connectUnix(echo.path);  // occupies the only slot, in the handler
    ASSERT_GE(held, 0);
    const std::string hold = "GET /hold HTTP/1.0\r\n\r\n";
    ASSERT_EQ(::send(held, hold.data(), hold.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(hold.size()));
    ASSERT_TRUE(waitUntil([&] { return echo.holding.load(); }));
    EXPECT_EQ(statusOf(rawExchange(echo.path, "GET / HTTP/1.0\r\n\r\n")), 503);
    echo.holding = false;
    ::close(held);
    ASSERT_TRUE(waitUntil([&] { return echo.server->openConnections(true) == 0; }));
    EXPECT_EQ(statusOf(rawExchange(echo.path, "GET / HTTP/1.0\r\n\r\n")), 200);
}

// When the unix socket is full, a caller who sends its request at once is
// served: a connection waiting between requests is closed first (without an
// answer, which it would take for its next request's), then the one whose
// request has been arriving longest is told 503; the others are left alone.
TEST(HTTPServerLimits, ASlowPeerOnAFullUnixSocketGivesWayToANewCaller)
{
    HTTPServer::Options o;
    o.maxUnixConnections = 3;
    // One worker: once it has answered a second caller, it has handed the
    // first connection back to the loop (a connection still in a worker is
    // not between requests there, and is not a candidate for eviction).
    o.unixWorkers = 1;
    // The slow peers are still within their deadlines however loaded the
    // machine is: what gives way here is eviction, never a 408.
    o.headerTimeout = std::chrono::minutes(10);
    o.requestTimeout = std::chrono::minutes(10);
    o.keepAliveTimeout = std::chrono::minutes(10);
    EchoServer echo(o);
    auto held = [&] { return echo.server->openConnections(true); };
    char buf[512];
    // Reads from FD until TEXT has come (whole answers' heads here).
    auto readUntil = [&](int fd, const std::string& text)
    {
        std::string got;
        while (got.find(text) == std::string::npos)
        {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 60000) != 1) break;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    };
    const int idle = connectUnix(echo.path);
    ASSERT_GE(idle, 0);
    const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
    ASSERT_EQ(::send(idle, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
    ASSERT_EQ(statusOf(readUntil(idle, "\r\n\r\n")), 200);
    ASSERT_EQ(statusOf(rawExchange(echo.path, "GET / HTTP/1.0\r\n\r\n")), 200);
    ASSERT_TRUE(waitUntil([&] { return held() == 1; }));
    // A slow peer's head asks for "100 Continue": once that has come, the
    // server has read its first bytes, so the peers' requests are known to
    // have started in the order they were added.
    std::vector<int> slow;
    auto addSlow = [&](std::size_t open)
    {
        const int fd = connectUnix(echo.path);
        ASSERT_GE(fd, 0);
        slow.push_back(fd);
        const std::string head =
            "POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 1000\r\n\r\n";
        ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(head.size()));
        ASSERT_EQ(readUntil(fd, "\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
        ASSERT_EQ(::send(fd, "abc", 3, MSG_NOSIGNAL), 3);
        ASSERT_EQ(held(), open);
    };
    auto newCaller = [&]
    {
        const std::string raw =
            rawExchange(echo.path,
                        "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\nConnection: "
                        "close\r\n\r\nok");
        EXPECT_EQ(statusOf(raw), 200) << raw.substr(0, 200);
        ASSERT_TRUE(waitUntil([&] { return held() == 2; }));
    };
    addSlow(2);
    addSlow(3);
    newCaller();
    pollfd p{idle, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 60000), 1);
    EXPECT_EQ(::recv(idle, buf, sizeof buf, 0), 0) << "closed without an answer";
    ::close(idle);

    addSlow(3);
    newCaller();
    EXPECT_EQ(statusOf(readUntil(slow[0], "\r\n\r\n")), 503);
    for (std::size_t i = 1; i < slow.size(); ++i)
    {
        pollfd q{slow[i], POLLIN, 0};
        EXPECT_EQ(::poll(&q, 1, 0), 0) << "connection " << i << " is left alone";
    }
    for (const int fd : slow) ::close(fd);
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
    HTTPServer second(
        o2, [](HTTPRequest&, const PeerInfo&, HTTPResponder& out) { out.send(HTTPResponse()); });
    EXPECT_THROW(second.start(), HTTPServerException);
    EXPECT_EQ(statusOf(rawExchange(echo.path, "GET / HTTP/1.0\r\n\r\n")), 200);

    // A stale socket file (no server behind it) is replaced.
    std::string stale = echo.tmp.file("stale.sock");
    ASSERT_TRUE(leaveStaleSocket(stale));
    HTTPServer::Options o3;
    o3.unixSocketPath = stale;
    HTTPServer third(
        o3, [](HTTPRequest&, const PeerInfo&, HTTPResponder& out) { out.send(HTTPResponse()); });
    EXPECT_NO_THROW(third.start());
    EXPECT_EQ(statusOf(rawExchange(stale, "GET / HTTP/1.0\r\n\r\n")), 200);
    third.stop();
    EXPECT_NE(::access(stale.c_str(), F_OK), 0) << "stop removes the socket file";

    // A regular file at the path is never deleted.
    std::string plain = echo.tmp.file("plain");
    std::ofstream(plain) << "data";
    HTTPServer::Options o4;
    o4.unixSocketPath = plain;
    HTTPServer fourth(
        o4, [](HTTPRequest&, const PeerInfo&, HTTPResponder& out) { out.send(HTTPResponse()); });
    EXPECT_THROW(fourth.start(), HTTPServerException);
    EXPECT_EQ(::access(plain.c_str(), F_OK), 0);
}

// A TCP port held by a live process fails the start before the socket file
// is touched: a caller who tries the socket all through the failing start
// never gets in (a request it sent there would be reset when the start gives
// up, and whoever waits for the socket would take the server for started),
// and the stale file of an earlier server is left as it was.
TEST(HTTPServerSocket, AStartThatFailsOnItsTCPPortNeverTakesACaller)
{
    testsupport::TempDir tmp{"wexcm-http"};
    const std::string path = tmp.file("s.sock");
    ASSERT_TRUE(leaveStaleSocket(path));
    struct stat before
    {
    };
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    const base::ServerSocket holder(base::SocketAddress::getByName("127.0.0.1", 0));
    HTTPServer::Options o;
    o.unixSocketPath = path;
    o.tcpPort = holder.getLocalAddress().getPort();
    o.bindWait = std::chrono::seconds(30);  // for a holder that is ending, which this one is not
    HTTPServer server(
        o, [](HTTPRequest&, const PeerInfo&, HTTPResponder& out) { out.send(HTTPResponse()); });
    std::atomic<bool> started{false};
    std::atomic<int> connected{0};
    std::thread caller(
        [&]
        {
            while (!started)
            {
                const int fd = connectUnix(path);
                if (fd >= 0)
                {
                    ++connected;
                    ::close(fd);
                }
                std::this_thread::yield();
            }
        });
    EXPECT_THROW(server.start(), HTTPServerException);
    started = true;
    caller.join();
    EXPECT_EQ(connected, 0) << "a caller got in while the start was failing";
    struct stat after
    {
    };
    ASSERT_EQ(::lstat(path.c_str(), &after), 0) << "the earlier server's file was removed";
    EXPECT_EQ(after.st_ino, before.st_ino) << "the socket file was replaced";
}

TEST(HTTPServerStop, WaitsForRunningHandlersAndServesNothingAfterwards)
{
    EchoServer echo;
    auto inFlight = std::async(
        std::launch::async, [&] { return rawExchange(echo.path, "GET /slow HTTP/1.0\r\n\r\n"); });
    ASSERT_TRUE(waitUntil([&] { return echo.calls == 1; }));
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
    // The server drops the idle connection.
    ASSERT_TRUE(waitUntil([&] { return echo.server->openConnections(true) == 0; }));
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
    EXPECT_THROW(client.roundTrip(rq), HTTPException);

    HTTPClientConnection nowhere(HTTPTarget::unixSocket(echo.tmp.file("missing.sock")));
    try
    {
        (void)nowhere.roundTrip(rq);
        FAIL() << "no exception";
    }
    catch (const HTTPException& e)
    {
        EXPECT_EQ(e.getErrorCode(), 0);
        EXPECT_NE(std::string(e.what()).find("missing.sock"), std::string::npos);
    }
}

TEST(HTTPClient, TCPWithBasicCredentials)
{
    HTTPServer::Options o;
    o.tcpPort = 0;
    std::string seenAuth;
    HTTPServer server(o,
                      [&](HTTPRequest& rq, const PeerInfo& peer, HTTPResponder& out)
                      {
                          seenAuth = rq.headers.get("Authorization");
                          HTTPResponse r;
                          r.body = peer.address.substr(0, peer.address.find(':'));
                          out.send(std::move(r));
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
        EXPECT_THROW(parseHTTPTarget(bad), HTTPException);
    }
}

namespace
{

// A peer that sends a request one byte a second, as a slow or hostile
// client does, and keeps what the server answers.
class Trickler
{
public:
    Trickler(const std::string& unixPath, int tcpPort)
    {
        if (tcpPort > 0)
        {
            tcp_.connect(
                base::SocketAddress::getByName("127.0.0.1", static_cast<base::UInt16>(tcpPort)));
            io_ = &tcp_;
        }
        else
        {
            unix_.connect(unixPath.c_str());
            io_ = &unix_;
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Trickler()
    {
        stop_ = true;
        thread_.join();
    }
    Trickler(const Trickler&) = delete;
    Trickler& operator=(const Trickler&) = delete;
    // answer: what came back once the server closed (waits for it).
    std::string answer()
    {
        thread_.join();
        thread_ = std::thread([] {});
        return got_;
    }

private:
    void run()
    {
        const std::string rq = "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nslow";
        try
        {
            for (std::size_t i = 0; i < rq.size() && !stop_; ++i)
            {
                io_->write(&rq[i], 1);
                for (int t = 0; t < 10 && !stop_; ++t)
                {
                    // One byte a second; watch for the server's answer meanwhile.
                    bool ready = io_ == &tcp_ ? tcp_.waitForInput(base::Timeout::relative(0.1))
                                              : unix_.waitForInput(base::Timeout::relative(0.1));
                    if (ready)
                    {
                        char buf[4096];
                        for (int n; (n = io_->read(buf, sizeof buf)) > 0;)
                            got_.append(buf, static_cast<std::size_t>(n));
                        return;
                    }
                }
            }
        }
        catch (const base::SocketException&)
        {
            // The server closed: what came before is the answer.
        }
    }

    base::UnixSocket unix_;
    base::Socket tcp_;
    base::IOIFC* io_ = nullptr;
    std::atomic<bool> stop_{false};
    std::string got_;
    std::thread thread_;
};

std::string rawTCP(int port, const std::string& bytes)
{
    base::Socket s;
    s.connect(base::SocketAddress::getByName("127.0.0.1", static_cast<base::UInt16>(port)));
    s.setReadTimeout(base::Timeout::relative(5));
    s.write(bytes.data(), bytes.size());
    std::string out;
    char buf[4096];
    try
    {
        for (int n; (n = s.read(buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<std::size_t>(n));
    }
    catch (const base::SocketException&)
    {
    }
    return out;
}

}  // namespace

TEST(HTTPServerLimits, SlowClientsFillOnlyTheirOwnSideAndAreDroppedAtTheHeaderDeadline)
{
    HTTPServer::Options o;
    o.tcpPort = 0;
    o.maxUnixConnections = 2;
    o.maxTCPConnections = 2;
    o.headerTimeout = std::chrono::milliseconds(2500);
    o.requestTimeout = std::chrono::milliseconds(5000);
    EchoServer echo(o);
    const int port = echo.server->tcpPort();
    const std::string quick = "GET / HTTP/1.0\r\n\r\n";
    for (bool slowOnUnix : {false, true})
    {
        SCOPED_TRACE(slowOnUnix ? "slow peers on the unix socket" : "slow peers on the TCP port");
        std::vector<std::unique_ptr<Trickler>> slow;
        slow.reserve(2);
        for (int i = 0; i < 2; ++i)
            slow.push_back(std::make_unique<Trickler>(echo.path, slowOnUnix ? 0 : port));
        ASSERT_TRUE(waitUntil([&] { return echo.server->openConnections(slowOnUnix) == 2; }));
        // Their side is full: on TCP (no credentials to tell peers apart)
        // the newcomer is refused; on the unix socket the trickler that came
        // first gives way. The other side serves as ever.
        EXPECT_EQ(statusOf(slowOnUnix ? rawExchange(echo.path, quick) : rawTCP(port, quick)),
                  slowOnUnix ? 200 : 503);
        EXPECT_EQ(statusOf(slowOnUnix ? rawTCP(port, quick) : rawExchange(echo.path, quick)), 200);
        // A header block that has not arrived within its deadline ends the
        // connection with 408, however steadily its bytes trickle in.
        // The trickler that gave way was told 503, or, when its first bytes had
        // not reached the server yet (a loaded machine), closed as an idle
        // connection without an answer (-1).
        std::vector<int> ends;
        for (auto& t : slow)
        {
            const int status = statusOf(t->answer());
            ends.push_back(slowOnUnix && status == -1 ? 503 : status);
        }
        std::sort(ends.begin(), ends.end());
        EXPECT_EQ(ends, (slowOnUnix ? std::vector<int>{408, 503} : std::vector<int>{408, 408}));
        ASSERT_TRUE(waitUntil([&] { return echo.server->openConnections(slowOnUnix) == 0; }));
        EXPECT_EQ(statusOf(slowOnUnix ? rawExchange(echo.path, quick) : rawTCP(port, quick)), 200);
    }
    EXPECT_EQ(echo.calls, 5);
}

TEST(HTTPServerAnswers, StreamedAnswersAreChunkedWhenLargeAndCarryTheirTrailers)
{
    const std::string piece(1000, 'p');
    struct Case
    {
        std::string target;
        std::string version;
        std::size_t pieces;
        bool chunked;
        const char* why;
    } cases[] = {
        {"/stream", "HTTP/1.1", 3, false, "a small streamed answer has a length"},
        {"/stream", "HTTP/1.1", 300, true, "a large one goes out in chunks as it is written"},
        {"/stream", "HTTP/1.0", 300, false, "HTTP/1.0 knows no chunks"},
    };
    testsupport::TempDir dir("wexcm-http");
    HTTPServer::Options o;
    o.unixSocketPath = dir.file("stream.sock");
    HTTPServer server(o,
                      [&](HTTPRequest& rq, const PeerInfo&, HTTPResponder& out)
                      {
                          HTTPResponse head;
                          head.headers.set("Trailer", "X-Done");
                          out.begin(head);
                          const std::size_t n = std::stoul(rq.headers.get("X-Pieces"));
                          for (std::size_t i = 0; i < n; ++i) out.write(piece);
                          if (rq.target == "/fail") throw std::runtime_error("failed midway");
                          HTTPHeaders trailers;
                          trailers.set("X-Done", "yes");
                          out.finish(trailers);
                      });
    server.start();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        HTTPClientConnection client(HTTPTarget::unixSocket(o.unixSocketPath));
        client.setTimeout(std::chrono::milliseconds(5000));
        HTTPRequest rq;
        rq.method = "GET";
        rq.target = c.target;
        rq.version = c.version;
        rq.headers.set("X-Pieces", std::to_string(c.pieces));
        HTTPResponse r = client.roundTrip(rq);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body.size(), c.pieces * piece.size());
        EXPECT_EQ(r.headers.find("Transfer-Encoding") != nullptr, c.chunked);
        EXPECT_EQ(r.headers.find("Content-Length") == nullptr, c.chunked);
        EXPECT_EQ(r.trailers.get("X-Done"), c.chunked ? "yes" : "");
    }
    // A handler that fails before anything went out gives 500; after the
    // answer has started, the connection ends without its last chunk.
    HTTPClientConnection client(HTTPTarget::unixSocket(o.unixSocketPath));
    client.setTimeout(std::chrono::milliseconds(5000));
    HTTPRequest rq;
    rq.method = "GET";
    rq.target = "/fail";
    rq.headers.set("X-Pieces", "3");
    EXPECT_EQ(client.roundTrip(rq).status, 500);
    rq.headers.set("X-Pieces", "300");
    EXPECT_THROW(client.roundTrip(rq), HTTPException);
    server.stop();
}

namespace
{

// The status lines of every answer in RAW, in order ("100 200").
std::string statuses(const std::string& raw)
{
    std::string out;
    for (std::size_t at = raw.find("HTTP/1.1 "); at != std::string::npos;
         at = raw.find("HTTP/1.1 ", at + 1))
        out += (out.empty() ? "" : " ") + raw.substr(at + 9, 3);
    return out;
}

// An echo server on TCP whose admitRequest wants "X-Key: k" and records
// every head it was shown.
struct KeyedServer
{
    std::mutex mutex;
    std::vector<HTTPRequest> heads;  // guarded by mutex
    std::unique_ptr<EchoServer> echo;

    explicit KeyedServer(HTTPServer::Options o = {})
    {
        o.tcpPort = 0;
        o.limits.maxBodyBytes = std::size_t{32} * 1024 * 1024;  // the 16 MiB announced fit
        o.admitRequest = [this](const HTTPRequest& head, const PeerInfo&, HTTPResponse& refusal)
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                heads.push_back(head);
            }
            if (head.headers.get("X-Key") == "k") return true;
            refusal.status = 401;
            refusal.body = "no key\n";
            return false;
        };
        echo = std::make_unique<EchoServer>(o);
    }
    int port() const { return echo->server->tcpPort(); }
    std::size_t headsSeen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return heads.size();
    }
};

const std::string kBigHead =
    "POST /cimom HTTP/1.1\r\nHost: h\r\nContent-Length: 16777216\r\n";  // 16 MiB announced

}  // namespace

// Regression: an unauthenticated TCP peer could make the server read and
// hold a whole body (up to the 16 MiB limit) before its credentials were
// looked at: 32 such peers pinned 0.5-0.7 GB. Now the head is judged as soon
// as it is complete: the answer comes while the peer has sent nothing but
// its header block, no "100 Continue" goes out first, and the connection is
// closed, so nothing sent behind the head is read as a request.
TEST(HTTPServerAdmission, TheHeadIsJudgedBeforeTheBodyAndARefusalEndsTheConnection)
{
    KeyedServer keyed;
    const std::string small =
        "POST /cimom HTTP/1.1\r\nHost: h\r\nX-Key: k\r\nContent-Length: 2\r\n\r\nok";
    struct Case
    {
        std::string sent;
        std::string statuses;  // of every answer, in order
        int calls;             // handler calls it causes
        const char* why;
    } cases[] = {
        {kBigHead + "\r\n", "401", 0, "no key, a 16 MiB body announced, only the head sent"},
        {kBigHead + "X-Key: wrong\r\n\r\n", "401", 0, "a wrong key"},
        {kBigHead + "Expect: 100-continue\r\n\r\n", "401", 0, "no 100 Continue before the check"},
        {"POST /cimom HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nok" + small, "401", 0,
         "a body and a good request pipelined behind a refused one are never served"},
        {small + "POST /cimom HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nno", "200 401", 1,
         "a refused request behind an admitted one on the same connection"},
    };
    int calls = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        const testsupport::TCPAnswer got = testsupport::tcpExchange(keyed.port(), c.sent);
        EXPECT_EQ(statuses(got.bytes), c.statuses) << got.bytes;
        EXPECT_NE(got.bytes.find("Connection: close"), std::string::npos) << got.bytes;
        EXPECT_TRUE(got.closed) << "the server closes after a refusal";
        calls += c.calls;
        EXPECT_EQ(keyed.echo->calls, calls);
    }
    std::lock_guard<std::mutex> lock(keyed.mutex);
    ASSERT_FALSE(keyed.heads.empty());
    const HTTPRequest& first = keyed.heads.front();
    EXPECT_EQ(first.method + " " + first.target + " " + first.headers.get("Content-Length"),
              "POST /cimom 16777216");
    for (const HTTPRequest& h : keyed.heads)
        EXPECT_TRUE(h.body.empty()) << "a body that came with its head is not shown";
}

// A request refused on its head on the unix socket: the server reads its
// body away (up to 2 MiB) after the answer, so that a caller that writes its
// whole body before it reads always gets to the answer, never a broken pipe.
TEST(HTTPServerAdmission, ACallerOnTheUnixSocketWritesItsRefusedBodyAndReadsTheAnswer)
{
    KeyedServer keyed;
    for (const std::size_t size : {std::size_t{400}, std::size_t{400} * 1024, std::size_t{1} << 20})
    {
        SCOPED_TRACE(size);
        const int fd = connectUnix(keyed.echo->path);
        ASSERT_GE(fd, 0);
        const timeval limit{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        const std::string request =
            "POST /cimom HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(size) +
            "\r\n\r\n" + std::string(size, 'b');
        std::size_t sent = 0;
        int error = 0;
        while (sent < request.size())
        {
            const ssize_t n =
                ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
            {
                error = errno;
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        EXPECT_EQ(error, 0) << std::strerror(error);
        std::string answer;
        char buf[4096];
        for (;;)
        {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0) break;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
        EXPECT_EQ(statusOf(answer), 401) << answer.substr(0, 200);
    }
    EXPECT_EQ(keyed.echo->calls, 0);
}

TEST(HTTPServerAdmission, AnAdmittedHeadGetsItsContinueAndItsAnswer)
{
    KeyedServer keyed;
    base::Socket s;
    testsupport::connectLoopback(s, keyed.port());
    const std::string head =
        "POST / HTTP/1.1\r\nHost: h\r\nX-Key: k\r\nContent-Length: 3\r\nExpect: 100-continue\r\n"
        "Connection: close\r\n\r\n";
    s.write(head.data(), head.size());
    s.setReadTimeout(base::Timeout::relative(10));
    char buf[256];
    const int n = s.read(buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "HTTP/1.1 100 Continue\r\n\r\n");
    s.write("abc", 3);
    const testsupport::TCPAnswer rest = testsupport::tcpAnswer(s);
    EXPECT_EQ(statusOf(rest.bytes), 200);
    EXPECT_EQ(rest.bytes.substr(rest.bytes.find("\r\n\r\n") + 4), "abc");
    EXPECT_EQ(keyed.headsSeen(), 1u) << "one check per request";
}

// Regression: with the TCP places all held by peers that never presented a
// key (idle, trickling a header block, or refused and still sending), a peer
// with the right key got 503. Now the newcomer takes the place of a refused
// connection still closing, else of the oldest one never admitted (which is
// told 503 and closed); places held by admitted connections are kept.
TEST(HTTPServerAdmission, UnprovenTCPConnectionsGiveWayToANewOne)
{
    HTTPServer::Options o;
    o.maxTCPConnections = 2;
    o.lingerTimeout = std::chrono::milliseconds(60000);  // a refused one stays while it sends
    KeyedServer keyed(o);
    const int port = keyed.port();
    auto open = [&] { return keyed.echo->server->openConnections(false); };
    base::Socket idle;
    testsupport::connectLoopback(idle, port);
    ASSERT_TRUE(waitUntil([&] { return open() == 1; }));
    base::Socket refused;
    testsupport::connectLoopback(refused, port);
    const std::string sent = kBigHead + "\r\n" + std::string(1000, 'x');
    refused.write(sent.data(), sent.size());
    refused.setReadTimeout(base::Timeout::relative(10));
    std::string answer;
    char buf[4096];
    while (answer.find("\r\n\r\n") == std::string::npos)
    {
        const int n = refused.read(buf, sizeof buf);
        ASSERT_GT(n, 0);
        answer.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(statusOf(answer), 401);
    ASSERT_EQ(open(), 2u) << "the refused one holds its place while it closes";

    const std::string good = "GET / HTTP/1.1\r\nHost: h\r\nX-Key: k\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(statusOf(testsupport::tcpExchange(port, good).bytes), 200);
    EXPECT_FALSE(idle.waitForInput(base::Timeout::relative(0)))
        << "the refused one gave way first, though the idle one is older";
    base::Socket trickling;
    testsupport::connectLoopback(trickling, port);
    trickling.write("POST / HTTP/1.1\r\nHost:", 23);
    ASSERT_TRUE(waitUntil([&] { return open() == 2; }));
    EXPECT_EQ(statusOf(testsupport::tcpExchange(port, good).bytes), 200);
    const testsupport::TCPAnswer evicted = testsupport::tcpAnswer(idle);
    EXPECT_EQ(statusOf(evicted.bytes), 503) << "then the oldest one never admitted";
    EXPECT_TRUE(evicted.closed);

    // Two admitted connections kept open hold their places.
    std::vector<std::unique_ptr<HTTPClientConnection>> admitted;
    for (int i = 0; i < 2; ++i)
    {
        admitted.push_back(std::make_unique<HTTPClientConnection>(
            parseHTTPTarget("http://127.0.0.1:" + std::to_string(port) + "/")));
        admitted.back()->setTimeout(std::chrono::milliseconds(10000));
        HTTPRequest rq;
        rq.method = "GET";
        rq.headers.set("X-Key", "k");
        EXPECT_EQ(admitted.back()->roundTrip(rq).status, 200);
    }
    EXPECT_EQ(statusOf(testsupport::tcpAnswer(trickling).bytes), 503)
        << "the trickling one gave way too";
    ASSERT_TRUE(waitUntil([&] { return open() == 2; }));
    EXPECT_EQ(statusOf(testsupport::tcpExchange(port, good).bytes), 503)
        << "no place is taken from an admitted connection";
    EXPECT_EQ(keyed.echo->calls, 4);
}

// The bodies being read stay within the read budget: 12 TCP peers sending
// 40 KiB bodies slowly share the TCP class's 128 KiB (the others wait,
// unread, and each is served in its turn), a caller on the socket (the class
// the rest is kept for) is served while that share is full, and a body that
// could never fit the TCP class alone gets 413 while the socket's caller
// sends the same one and is served. Every byte is given back at the end.
TEST(HTTPServerLimits, BodiesBeingReadStayWithinTheReadBudgetAndWaitTheirTurn)
{
    constexpr std::size_t kKiB = 1024;
    HTTPServer::Options o;
    o.tcpPort = 0;
    o.tcpWorkers = 4;
    o.limits.maxHeaderBytes = 4 * kKiB;
    o.limits.maxBodyBytes = 200 * kKiB;
    const auto budget = std::make_shared<ByteBudget>(
        256 * kKiB, std::vector<ByteBudget::Share>{ByteBudget::Share{256 * kKiB, 0},
                                                   ByteBudget::Share{128 * kKiB, 128 * kKiB}});
    o.readBudget = budget;
    o.readBudgetClass = [](const PeerInfo& p) -> std::size_t { return p.isUnix ? 0 : 1; };
    EchoServer echo(o);
    const int port = echo.server->tcpPort();
    auto post = [](const std::string& body)
    {
        return "POST /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n";
    };

    std::atomic<bool> sampling{true};
    std::atomic<std::size_t> mostByTCP{0};
    std::thread sampler(
        [&]
        {
            while (sampling)
            {
                mostByTCP = std::max(mostByTCP.load(), budget->held(1));
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    std::vector<std::future<std::string>> slow;
    for (int i = 0; i < 12; ++i)
        slow.push_back(std::async(
            std::launch::async,
            [&, i]
            {
                const std::string body(40 * kKiB, static_cast<char>('a' + i));
                base::Socket s;
                s.connect(
                    base::SocketAddress::getByName("127.0.0.1", static_cast<base::UInt16>(port)));
                s.setReadTimeout(base::Timeout::relative(60));
                s.setWriteTimeout(base::Timeout::relative(60));
                const std::string head = post(body);
                s.write(head.data(), head.size());
                for (std::size_t at = 0; at < body.size(); at += 2 * kKiB)
                {
                    s.write(body.data() + at, 2 * kKiB);
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a slow peer
                }
                std::string out;
                char buf[16384];
                try
                {
                    for (int n; (n = s.read(buf, sizeof buf)) > 0;)
                        out.append(buf, static_cast<std::size_t>(n));
                }
                catch (const base::SocketException&)
                {
                }
                return statusOf(out) == 200 && out.find(body) != std::string::npos
                           ? std::string("echoed")
                           : out.substr(0, 200);
            }));
    // Root's class finds room while the TCP peers fill their share (bodies
    // being read side by side).
    ASSERT_TRUE(waitUntil([&] { return budget->held(1) >= 80 * kKiB; }));
    const std::string small = rawExchange(echo.path, post("ok") + "ok");
    EXPECT_EQ(statusOf(small), 200) << small.substr(0, 200);
    for (auto& f : slow) EXPECT_EQ(f.get(), "echoed");
    sampling = false;
    sampler.join();
    EXPECT_LE(mostByTCP.load(), 128 * kKiB);
    EXPECT_LE(budget->peak(), 256 * kKiB);

    const std::string large(150 * kKiB, 'L');
    EXPECT_EQ(statusOf(rawTCP(port, post(large) + large)), 413);
    const std::string onSocket = rawExchange(echo.path, post(large) + large);
    EXPECT_EQ(statusOf(onSocket), 200);
    EXPECT_NE(onSocket.find(large), std::string::npos);
    EXPECT_TRUE(waitUntil([&] { return budget->held() == 0; })) << budget->held();
}
