// The object manager's CIM-XML server at the HTTP level, driven by curl and
// by a child process of another user: which peers and requests get in, and
// what the others get back.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/Clock.h"
#include "base/LogAppender.h"
#include "base/Socket.h"
#include "base/TestLogAppender.h"
#include "base/UnixSocket.h"
#include "cimom/server/CIMXMLServer.h"
#include "support/ChildProcess.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"
#include "support/Wbemcli.h"
#include "wbem/HTTPMessage.h"

using wbem::CIMXMLServer;

namespace
{

// Sends BYTES on the unix socket PATH and returns what comes back until the
// server closes (or 5 s pass).
std::string rawExchange(const std::string& path, const std::string& bytes)
{
    base::UnixSocket s;
    s.connect(path.c_str());
    s.write(bytes.data(), bytes.size());
    s.setReadTimeout(base::Timeout::relative(5));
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

// "<status> <CIMError>" of a raw answer.
std::string statusAndCIMError(const std::string& raw)
{
    std::string status = raw.size() > 12 ? raw.substr(9, 3) : "?";
    std::string error;
    std::size_t at = raw.find("CIMError: ");
    if (at != std::string::npos && at < raw.find("\r\n\r\n"))
        error = raw.substr(at + 10, raw.find("\r\n", at) - at - 10);
    return status + " " + error;
}

struct CIMXMLServerHTTP : ::testing::Test
{
    testsupport::TempDir tmp{"wexcm-srv"};
    std::string dir = tmp.path();
    std::string socket = dir + "/cimomd.socket";
    std::atomic<int> dispatched{0};
    base::IntrusiveReference<base::TestLogAppender> log{new base::TestLogAppender};
    base::LogAppenderScope logScope{log};
    std::unique_ptr<CIMXMLServer> server;

    void start(CIMXMLServer::Options o)
    {
        o.socketPath = socket;
        server = std::make_unique<CIMXMLServer>(
            o,
            [this](CIMXMLServer::Call& call, CIMXMLServer::Answer& answer)
            {
                ++dispatched;
                if (call.body.find("<CIM") == std::string::npos)
                    answer.fault(400, "request-not-well-formed", "not XML");
                else
                    answer.write("<CIM>" + call.cimMethod + " " + call.cimObject + "</CIM>");
            });
        server->start();
    }
    std::string logText() const
    {
        std::string text;
        for (const auto& m : log->messages()) text += m.toStdString() + "\n";
        return text;
    }
    void TearDown() override
    {
        if (server) server->stop();
    }
    // curl against the unix socket; returns "<code> <CIMError>".
    std::string curlUnix(const std::string& args)
    {
        return testsupport::runOutput(
            "timeout 20 curl -s -o /dev/null -D - --unix-socket " + socket + " " + args +
            " http://localhost/cimom | awk 'BEGIN{c=\"\";e=\"\"} /^HTTP\\//{c=$2} "
            "tolower($1)==\"cimerror:\"{e=$2} END{gsub(/\\r/,\"\",e); printf \"%s %s\", c, e}'");
    }
};

const std::string kCIMHeaders =
    "-H 'Content-Type: application/xml; charset=\"utf-8\"' -H 'CIMOperation: MethodCall' "
    "-H 'CIMMethod: EnumerateClassNames' -H 'CIMObject: root%2Fcimv2' ";

// curl with AUTH against the TCP port PORT; returns the HTTP status.
std::string curlTCP(int port, const std::string& auth)
{
    return testsupport::runOutput(
        "timeout 20 curl -s -o /dev/null -w '%{http_code}' " + auth + " " + kCIMHeaders +
        "--data '<CIM/>' http://127.0.0.1:" + std::to_string(port) + "/cimom");
}

// The head of a CIM request on TCP announcing a 16 MiB body (the default
// limit), without its blank line: a case adds its own headers.
const std::string kBigTCPHead =
    "POST /cimom HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/xml\r\n"
    "CIMOperation: MethodCall\r\nCIMMethod: EnumerateClassNames\r\nCIMObject: root%2Fcimv2\r\n"
    "Content-Length: 16777216\r\n";

CIMXMLServer::Options tcpOptions()
{
    CIMXMLServer::Options o;
    o.tcpPort = 0;
    o.tcpUser = "admin";
    o.tcpPassword = "pa55word";
    return o;
}

std::size_t countMessages(const base::TestLogAppender& log, const std::string& text)
{
    std::size_t n = 0;
    for (const auto& m : log.messages()) n += m.toStdString().find(text) != std::string::npos;
    return n;
}

}  // namespace

TEST_F(CIMXMLServerHTTP, CurlRequestsGetTheProtocolsAnswers)
{
    CIMXMLServer::Options o;
    o.maxRequestBytes = 4096;
    start(o);
    std::string big = dir + "/big.xml";
    testsupport::runOutput("head -c 10000 /dev/zero | tr '\\0' 'x' > " + big);
    struct Case
    {
        std::string args;
        std::string expected;
        const char* why;
    } cases[] = {
        {kCIMHeaders + "--data '<CIM/>'", "200 ", "a well-formed call"},
        {kCIMHeaders + "-H 'Transfer-Encoding: chunked' --data '<CIM/>'", "200 ", "chunked body"},
        {kCIMHeaders + "--data 'not xml at all'", "400 request-not-well-formed", "bad XML"},
        {"-H 'Content-Type: text/plain' -H 'CIMOperation: MethodCall' -H 'CIMMethod: X' --data "
         "'<CIM/>'",
         "415 ", "wrong content type"},
        {"-H 'Content-Type: application/xml' -H 'CIMMethod: X' --data '<CIM/>'",
         "400 header-mismatch", "no CIMOperation"},
        {kCIMHeaders + "--data @" + big, "413 ", "oversized body"},
        {kCIMHeaders + "-H 'Transfer-Encoding: chunked' --data @" + big, "413 ",
         "oversized chunked body"},
        {"", "405 ", "GET"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(curlUnix(c.args), c.expected);
    }
    EXPECT_EQ(curlUnix(kCIMHeaders + "--data '<CIM/>'"), "200 ") << "still serving";
}

TEST_F(CIMXMLServerHTTP, HeadersAreCheckedAsTheCIMMappingSaysWithItsCIMErrorValues)
{
    start(CIMXMLServer::Options());
    const std::string cim =
        "Connection: close\r\nContent-Type: application/xml\r\nCIMOperation: MethodCall\r\n"
        "CIMMethod: EnumerateClassNames\r\nCIMObject: root%2Fcimv2\r\n";
    const std::string body = "<CIM/>";
    struct Case
    {
        std::string request;
        std::string expected;
        const char* why;
    } cases[] = {
        {"M-POST /cimom HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
         "Content-Type: application/xml\r\n"
         "Man: http://www.dmtf.org/cim/mapping/http/v1.0 ; ns=73\r\n73-CIMOperation: "
         "MethodCall\r\n73-CIMMethod: EnumerateClassNames\r\n73-CIMObject: root/cimv2\r\n"
         "Content-Length: 6\r\n\r\n" +
             body,
         "200 ", "M-POST naming the mapping as the standard writes it"},
        {"M-POST /cimom HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
         "Content-Type: application/xml\r\n"
         "Man: http://www.dmtf.org/cim/mapping.http/v1.0 ; ns=73\r\n73-CIMOperation: "
         "MethodCall\r\n73-CIMMethod: EnumerateClassNames\r\nContent-Length: 6\r\n\r\n" +
             body,
         "400 ", "M-POST naming another mapping"},
        {"POST /cimom HTTP/1.1\r\nHost: localhost\r\n" + cim +
             "Content-Length: 6\r\nContent-Length: 6\r\n\r\n" + body,
         "200 ", "two Content-Length headers that agree"},
        {"POST /cimom HTTP/1.1\r\nHost: localhost\r\n" + cim +
             "Content-Length: 6\r\nContent-Length: 9\r\n\r\n" + body,
         "400 request-not-valid", "two Content-Length headers that differ"},
        {"POST /cimom HTTP/1.1\r\n" + cim + "Content-Length: 6\r\n\r\n" + body,
         "400 request-not-valid", "HTTP/1.1 without Host"},
        {"POST /cimom HTTP/1.0\r\n" + cim + "Content-Length: 6\r\n\r\n" + body, "200 ",
         "HTTP/1.0 needs no Host"},
        {"POST /cimom HTTP/1.1\r\nHost: localhost\r\n" + cim +
             "CIMProtocolVersion: 2.0\r\nContent-Length: 6\r\n\r\n" + body,
         "501 unsupported-protocol-version", "a protocol version we do not speak"},
        {"POST /cimom HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
         "Content-Type: application/xml\r\nCIMOperation: MethodRequest\r\n"
         "CIMMethod: EnumerateClassNames\r\nCIMObject: root%2Fcimv2\r\nContent-Length: 6\r\n\r\n" +
             body,
         "400 unsupported-operation",
         "CIMOperation with a value other than MethodCall: 400 Bad Request, CIMError "
         "unsupported-operation"},
        {"BREW /cimom HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + cim +
             "Content-Length: 6\r\n\r\n" + body,
         "501 ", "a request method the server does not recognize: 501 Not Implemented"},
        {"DELETE /cimom HTTP/1.1\r\nHost: localhost\r\n" + cim + "\r\n", "405 ",
         "a method HTTP defines that the resource does not allow: 405"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        const std::string raw = rawExchange(socket, c.request);
        EXPECT_EQ(statusAndCIMError(raw), c.expected) << raw;
    }
    const std::string mpost = rawExchange(socket, cases[0].request);
    EXPECT_NE(mpost.find("73-CIMOperation: MethodResponse"), std::string::npos) << mpost;
    EXPECT_NE(mpost.find("\r\nExt:"), std::string::npos) << mpost;
}

TEST_F(CIMXMLServerHTTP, OnlyRootAndConfiguredUsersGetInOnTheSocket)
{
    const uid_t nobody = 65534;
    CIMXMLServer::Options o;
    start(o);
    ::chmod(dir.c_str(), 0755);
    ::chmod(socket.c_str(), 0666);  // let the file mode pass so the peer check is what refuses
    // A child of another user connects and sends a request; it reports whether
    // any answer came back.
    auto tryAs = [&](uid_t uid)
    {
        pid_t pid = ::fork();
        if (pid == 0)
        {
            if (::setuid(uid) != 0) ::_exit(3);
            // A refused peer may be closed before its request is written: that must
            // read as "no answer", not kill the child with SIGPIPE.
            ::signal(SIGPIPE, SIG_IGN);
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::strncpy(a.sun_path, socket.c_str(), sizeof a.sun_path - 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(4);
            std::string rq =
                "POST /cimom HTTP/1.0\r\nContent-Type: application/xml\r\nCIMOperation: "
                "MethodCall\r\n"
                "CIMMethod: X\r\nContent-Length: 6\r\n\r\n<CIM/>";
            (void)!::write(fd, rq.data(), rq.size());
            alarm(10);
            char buf[64];
            ssize_t n = ::read(fd, buf, sizeof buf);
            ::_exit(n > 0 && std::strncmp(buf, "HTTP/1.1 200", 12) == 0 ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    EXPECT_EQ(tryAs(nobody), 1) << "refused without an answer";
    EXPECT_EQ(dispatched, 0);
    EXPECT_NE(logText().find("refused connection from uid 65534"), std::string::npos) << logText();

    server->stop();
    o.allowedUids = {nobody};
    start(o);
    ::chmod(dir.c_str(), 0755);
    ::chmod(socket.c_str(), 0666);
    EXPECT_EQ(tryAs(nobody), 0) << "a configured client user is served";
    EXPECT_EQ(tryAs(0), 0) << "root is always served";
}

TEST_F(CIMXMLServerHTTP, TCPNeedsBasicCredentialsThatAreNeverLogged)
{
    const std::string password = testsupport::randomPassword();
    CIMXMLServer::Options o;
    o.tcpPort = 0;
    o.tcpUser = "admin";
    o.tcpPassword = password;
    start(o);
    std::string url = "http://127.0.0.1:" + std::to_string(server->tcpPort()) + "/cimom";
    // curl reads "user:password" from a file of mode 0600 (-K), never from
    // its command line; "" sends no credentials.
    auto code = [&](const std::string& credentials)
    {
        std::string config;
        if (!credentials.empty())
        {
            testsupport::writeFile(dir + "/curl.conf", "user = \"" + credentials + "\"\n", 0600);
            config = "-K " + dir + "/curl.conf ";
        }
        return testsupport::runOutput("timeout 20 curl -s -o /dev/null -w '%{http_code}' " +
                                      config + kCIMHeaders + "--data '<CIM/>' " + url);
    };
    EXPECT_EQ(code("admin:" + password), "200");
    EXPECT_EQ(code("admin:wrong"), "401");
    EXPECT_EQ(code("other:" + password), "401");
    EXPECT_EQ(code(""), "401");
    const std::string text = logText();
    EXPECT_EQ(text.find(password), std::string::npos);
    EXPECT_EQ(text.find("wrong"), text.find("wrong credentials")) << "no password text in the log";

    CIMXMLServer::Options bad;
    bad.socketPath = dir + "/x.socket";
    bad.tcpPort = 0;
    CIMXMLServer noCredentials(bad, [](CIMXMLServer::Call&, CIMXMLServer::Answer&) {});
    EXPECT_THROW(noCredentials.start(), wbem::CIMXMLServerException);
}

// Regression: cimomd read a whole request body (up to max_request_bytes, 16
// MiB) before it looked at the Basic credentials, so 32 peers without any
// pinned 0.5-0.7 GB. Now the credentials are checked on the header block:
// the 401 comes while the peer has sent nothing but its head (it never sends
// the body it announced), no "100 Continue" goes out before the check, and
// the connection is closed after the answer.
TEST_F(CIMXMLServerHTTP, TCPCredentialsAreCheckedOnTheHeaderBlockBeforeAnyBodyIsRead)
{
    start(tcpOptions());
    const int port = server->tcpPort();
    struct Case
    {
        std::string headers;
        const char* why;
    } cases[] = {
        {"", "no credentials"},
        {"Authorization: Basic " + wbem::base64Encode("admin:wrong") + "\r\n", "a wrong password"},
        {"Authorization: Basic " + wbem::base64Encode("other:pa55word") + "\r\n", "another user"},
        {"Authorization: Basic " + wbem::base64Encode("admin:wrong") +
             "\r\nExpect: 100-continue\r\n",
         "a wrong password asking for 100 Continue"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        const testsupport::TCPAnswer got =
            testsupport::tcpExchange(port, kBigTCPHead + c.headers + "\r\n");
        EXPECT_EQ(got.bytes.substr(0, 12), "HTTP/1.1 401") << got.bytes;
        EXPECT_NE(got.bytes.find("WWW-Authenticate: Basic"), std::string::npos) << got.bytes;
        EXPECT_NE(got.bytes.find("Connection: close"), std::string::npos) << got.bytes;
        EXPECT_TRUE(got.closed);
    }
    EXPECT_EQ(dispatched, 0);

    // Good credentials: 100 Continue, then the answer to the body.
    base::Socket s;
    testsupport::connectLoopback(s, port);
    const std::string head =
        "POST /cimom HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/xml\r\n"
        "CIMOperation: MethodCall\r\nCIMMethod: EnumerateClassNames\r\nCIMObject: root%2Fcimv2\r\n"
        "Authorization: Basic " +
        wbem::base64Encode("admin:pa55word") +
        "\r\nExpect: 100-continue\r\nConnection: close\r\nContent-Length: 6\r\n\r\n";
    s.write(head.data(), head.size());
    s.setReadTimeout(base::Timeout::relative(10));
    char buf[64];
    const int n = s.read(buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "HTTP/1.1 100 Continue\r\n\r\n");
    s.write("<CIM/>", 6);
    EXPECT_EQ(testsupport::tcpAnswer(s).bytes.substr(0, 12), "HTTP/1.1 200");
    EXPECT_EQ(dispatched, 1);
}

// Regression: 32 TCP peers that never presented credentials (idle, or
// trickling a header block) held every TCP place, and a correct login got
// 503. Now a login takes the place of the oldest connection that has had no
// request admitted; the unix socket serves throughout.
TEST_F(CIMXMLServerHTTP, UnauthenticatedTCPPeersCannotKeepACorrectLoginOut)
{
    CIMXMLServer::Options o = tcpOptions();
    o.maxTCPConnections = 4;
    start(o);
    const int port = server->tcpPort();
    struct Filler
    {
        std::string sent;  // what each of the 4 peers sends before it waits
        const char* why;
    } fillers[] = {
        {"", "idle peers"},
        {"POST /cimom HTTP/1.1\r\nHost: localhost\r\nContent-Length: 16777216\r\n",
         "peers trickling a header block"},
    };
    for (const auto& f : fillers)
    {
        SCOPED_TRACE(f.why);
        std::vector<std::unique_ptr<base::Socket>> peers;
        for (int i = 0; i < 4; ++i)
        {
            peers.push_back(std::make_unique<base::Socket>());
            testsupport::connectLoopback(*peers.back(), port);
            if (!f.sent.empty()) peers.back()->write(f.sent.data(), f.sent.size());
        }
        ASSERT_TRUE(testsupport::waitFor([&] { return server->openConnections(false) == 4; }, 20))
            << "the 4 places are held";
        EXPECT_EQ(curlTCP(port, "-u admin:pa55word"), "200");
        EXPECT_EQ(curlUnix(kCIMHeaders + "--data '<CIM/>'"), "200 ");
        EXPECT_EQ(testsupport::tcpAnswer(*peers.front()).bytes.substr(0, 12), "HTTP/1.1 503")
            << "the oldest one gave its place";
    }
    EXPECT_EQ(dispatched, 4);
    EXPECT_TRUE(log->hasMessage("(no request admitted)", base::E_ERROR_LEVEL)) << logText();
}

// Regression: every refused request wrote an error line (about 250 KiB/s of
// log under a flood). Now each kind of refusal writes at most 5 lines per
// second on each side (TCP, unix socket), then one line with the count of
// those not written; no password or Authorization value ever reaches the
// log. The log's second is the test clock's, so the count does not depend
// on the machine's speed.
TEST_F(CIMXMLServerHTTP, AFloodOfRefusedTCPRequestsWritesABoundedNumberOfLogLines)
{
    base::TestClock clock;
    base::ClockScope clockScope(clock);
    start(tcpOptions());
    const int port = server->tcpPort();
    const std::string guess = "Authorization: Basic " + wbem::base64Encode("admin:guess-w0rd");
    struct Flood
    {
        std::string request;
        int count;
        std::string status;
        const char* why;
    } floods[] = {
        {kBigTCPHead + "\r\n", 30, "401", "no credentials"},
        {kBigTCPHead + guess + "\r\n\r\n", 30, "401", "a wrong password"},
        {"garbage\r\n\r\n", 20, "400", "not HTTP before any credentials"},
    };
    for (const auto& f : floods)
    {
        SCOPED_TRACE(f.why);
        for (int i = 0; i < f.count; ++i)
        {
            const testsupport::TCPAnswer got = testsupport::tcpExchange(port, f.request);
            ASSERT_EQ(got.bytes.substr(0, 12), "HTTP/1.1 " + f.status) << got.bytes;
        }
    }
    EXPECT_EQ(countMessages(*log, "refused (401)"), 5u) << logText();
    EXPECT_EQ(countMessages(*log, "bad request from 127.0.0.1"), 5u) << logText();
    // The unix socket's lines have their own budget: the flood hides none.
    EXPECT_EQ(statusAndCIMError(rawExchange(socket, "garbage\r\n\r\n")), "400 request-not-valid");
    EXPECT_EQ(countMessages(*log, "bad request from uid"), 1u) << logText();
    EXPECT_EQ(log->countAtLevel(base::E_ERROR_LEVEL), 11u) << logText();

    // When the second is over, one line each says how many were not written.
    clock.step(base::Time::TimeDuration::seconds(1));
    EXPECT_TRUE(testsupport::waitFor(
        [&]
        {
            return log->hasMessage("55 more refused requests on the TCP port not logged",
                                   base::E_ERROR_LEVEL) &&
                   log->hasMessage("15 more malformed requests on the TCP port not logged",
                                   base::E_ERROR_LEVEL);
        }))
        << logText();
    EXPECT_EQ(log->countAtLevel(base::E_ERROR_LEVEL), 13u) << logText();
    const std::string text = logText();
    EXPECT_EQ(text.find("guess"), std::string::npos) << text;
    EXPECT_EQ(text.find(wbem::base64Encode("admin:guess-w0rd")), std::string::npos) << text;
    EXPECT_EQ(text.find("Authorization"), std::string::npos) << text;
    EXPECT_EQ(dispatched, 0);
    server->stop();  // before the test clock goes: the server's loop reads it
}
