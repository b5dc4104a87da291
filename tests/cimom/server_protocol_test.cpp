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

#include "cimom/server/CIMXMLServer.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

using wbem::CIMXMLServer;

namespace
{

struct CIMXMLServerHTTP : ::testing::Test
{
    std::unique_ptr<testsupport::TempDir> tmp;  // one folder for every start
    std::string dir;
    std::string socket;
    std::atomic<int> dispatched{0};
    std::mutex logMutex;
    std::string logText;
    std::unique_ptr<CIMXMLServer> server;

    void start(CIMXMLServer::Options o)
    {
        if (!tmp) tmp = std::make_unique<testsupport::TempDir>("wexcm-srv");
        dir = tmp->path();
        socket = dir + "/cimomd.socket";
        o.socketPath = socket;
        server = std::make_unique<CIMXMLServer>(
            o,
            [this](const CIMXMLServer::Call& call)
            {
                ++dispatched;
                CIMXMLServer::Answer a;
                if (call.body.find("<CIM") == std::string::npos)
                {
                    a.status = 400;
                    a.cimError = "request-not-well-formed";
                    a.body = "not XML";
                }
                else
                {
                    a.body = "<CIM>" + call.cimMethod + "</CIM>";
                }
                return a;
            },
            [this](CIMXMLServer::LogLevel, const std::string& text)
            {
                std::lock_guard<std::mutex> lock(logMutex);
                logText += text + "\n";
            });
        server->start();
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
    EXPECT_NE(logText.find("refused connection from uid 65534"), std::string::npos) << logText;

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
    CIMXMLServer::Options o;
    o.tcpPort = 0;
    o.tcpUser = "admin";
    o.tcpPassword = "pa55word";
    start(o);
    std::string url = "http://127.0.0.1:" + std::to_string(server->tcpPort()) + "/cimom";
    auto code = [&](const std::string& auth)
    {
        return testsupport::runOutput("timeout 20 curl -s -o /dev/null -w '%{http_code}' " + auth +
                                      " " + kCIMHeaders + "--data '<CIM/>' " + url);
    };
    EXPECT_EQ(code("-u admin:pa55word"), "200");
    EXPECT_EQ(code("-u admin:wrong"), "401");
    EXPECT_EQ(code("-u other:pa55word"), "401");
    EXPECT_EQ(code(""), "401");
    EXPECT_EQ(logText.find("pa55word"), std::string::npos);
    EXPECT_EQ(logText.find("wrong"), logText.find("wrong credentials"))
        << "no password text in the log";

    CIMXMLServer::Options bad;
    bad.socketPath = dir + "/x.socket";
    bad.tcpPort = 0;
    CIMXMLServer noCredentials(bad,
                               [](const CIMXMLServer::Call&) { return CIMXMLServer::Answer(); });
    EXPECT_THROW(noCredentials.start(), wbem::CIMXMLServerError);
}
