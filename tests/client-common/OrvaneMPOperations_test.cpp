// Endpoints, the management point request and the URL helpers, against a
// scripted loopback peer (plain and TLS) that records the bytes it received.
#include "client-common/OrvaneMPOperations.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <sstream>
#include <string>

#include "LoopbackServer.h"
#include "base/AutoDescriptor.h"
#include "base/Format.h"
#include "base/SocketException.h"
#include "base/TestLogAppender.h"
#include "client-common/detail/MPOperationsLog.h"
#include "http/HTTPException.h"
#include "http/MIMEContentIStream.h"
#include "http/TextContent.h"
#include "tovikcommon/KovoLibraryException.h"

using base::String;
using httptest::LoopbackServer;
using httptest::Step;
using namespace OrvaneKovo;
namespace HTTP = TOVIKNS2::HTTP;
namespace MIME = TOVIKNS2::MIME;

namespace
{
const base::Timeout FIVE_SECONDS = base::Timeout::relative(5);
// Content-Length must match the body: the two bytes of "ok". Change one and the other has to
// follow.
const std::string OK_REPLY = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

MPParametersRef paramsFor(const std::string& host, base::UInt16 port,
                          const base::SSLClientCtxRef& ctx = {})
{
    MPParametersRef mp(new MPParameters);
    mp->m_host = String(host);
    mp->m_address = base::SocketAddress::getByName("127.0.0.1", port);
    mp->m_sslCtx = ctx;
    return mp;
}

// The headers in the exact order they are sent, as the tests compare whole requests byte for byte.
// The text ends after the last header's line break and without the blank line, so a caller can
// append either more headers or the "\r\n" that closes the block.
std::string commonHeaders(const std::string& host)
{
    return "User-Agent: WEX/" + getProductVersion().toStdString() + "\r\nHost: " + host +
           "\r\nConnection: Close\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n"
           "Accept-Encoding: identity\r\nAccept: */*\r\n";
}

// Takes the next part off the response and reads it to its end, so it can serve a given body just
// once.
std::string bodyOf(HTTP::Response& r)
{
    const MIME::ContentRef part = r.getNextPart();
    const base::Array<char> bytes = MIME::getContentData(part, MIME::END_OF_DATA);
    return std::string(bytes.begin(), bytes.end());
}
}  // namespace

TEST(MPEndpoint, NamesAndActionIDs)
{
    struct Case
    {
        EEndpoint endpoint;
        const char* name;
        const char* actionID;
    };
    // An endpoint without an action ID gives an empty string, not an error. The two casts at the
    // end are values outside the named endpoints, one on either side; for them the name is empty
    // as well.
    const Case cases[] = {
        {ddr, "ddr", "{00000000-0000-0000-0000-000000000003}"},
        {hinv, "hinv", "{00000000-0000-0000-0000-000000000001}"},
        {sinv, "sinv", "{00000000-0000-0000-0000-000000000002}"},
        {swmtr, "swmtr", "{00000000-0000-0000-0000-000000000106}"},
        {policy, "policy", ""},
        {status, "status", ""},
        {locateDP, "locateDP", ""},
        {fileColl, "fileColl", "{00000000-0000-0000-0000-000000000010}"},
        {registration, "registration", ""},
        {UploadProtocol, "UploadProtocol", ""},
        {StateMessage, "StateMessage", ""},
        {static_cast<EEndpoint>(11), "", ""},
        {static_cast<EEndpoint>(-1), "", ""},
    };
    for (const Case& c : cases)
    {
        // The number is traced and not the name, since the name is empty for the last two cases.
        SCOPED_TRACE(static_cast<int>(c.endpoint));
        std::ostringstream os;
        // The bar is a probe: had writing the endpoint put the stream into a failed state, nothing
        // after it would be written and the bar would be missing.
        os << c.endpoint << "|";
        EXPECT_EQ(os.str(), std::string(c.name) + "|") << "the stream stays usable";
        EXPECT_EQ(getActionIDForEndpoint(c.endpoint), c.actionID);
    }
    EXPECT_EQ(String(base::Format("to %1", StateMessage)), "to StateMessage");
}

TEST(MPExceptions, KovoMPExceptionRethrowsAsItself)
{
    // The offset points at the BASE_THROW below, five lines further down. Adding or removing a
    // line in between means changing it too. The check on getLine() then shows that a rethrow
    // keeps the place of the first throw.
    const int line = __LINE__ + 5;
    try
    {
        try
        {
            BASE_THROW(KovoMPException, "no header rules");
        }
        catch (const base::Exception& e)
        {
            // Called through a reference to the base class. A plain "throw e" here would copy just
            // the base::Exception part, and the handler for KovoMPException further down would not
            // match.
            e.rethrow();
        }
        FAIL() << "rethrow returned";
    }
    catch (const KovoMPException& e)
    {
        EXPECT_STREQ(e.getMessage(), "no header rules");
        EXPECT_EQ(e.getLine(), line);
        EXPECT_STREQ(e.type(), "KovoMPException");
    }
    // The messaging SSLException is not the socket's.
    EXPECT_THROW(
        {
            try
            {
                // The type is written with its namespace because two classes share this short
                // name. The inner handler must let this one pass, so that it reaches EXPECT_THROW
                // with its own type.
                BASE_THROW(OrvaneKovo::SSLException, "x");
            }
            catch (const base::SSLException&)
            {
                FAIL() << "caught by the socket's SSLException";
            }
        },
        OrvaneKovo::SSLException);
}

// Both requests are compared as complete strings, which pins the order and spelling of the headers
// and also what is absent: without a body there is no Content-Length and no Content-Type.
TEST(MakeMPRequest, HeadersInOrderWithAndWithoutBody)
{
    {
        LoopbackServer srv({Step::send(OK_REPLY), Step::close()});
        HTTP::Response r =
            makeMPRequest(paramsFor("0x7f.0.0.1", srv.port()), "GET", "/SMS_MP/.sms_aut?MPCERT1",
                          MIME::ContentRef(), FIVE_SECONDS);
        EXPECT_EQ(bodyOf(r), "ok");
        // The peer is joined before its record is read, so that the comparison sees the finished
        // request.
        srv.join();
        EXPECT_EQ(srv.request(0), "GET /SMS_MP/.sms_aut?MPCERT1 HTTP/1.1\r\n" +
                                      commonHeaders("0x7f.0.0.1") + "\r\n")
            << "seven headers, the Host without a port";
    }
    {
        LoopbackServer srv({Step::send(OK_REPLY), Step::close()});
        HTTP::Headers extra;
        extra.addHeader("Depth", "infinity");
        extra.addHeader("Accept", "text/xml");
        MIME::ContentRef body(new MIME::TextPlainContent(String("hello")));
        // The blank in "/a b" reaches the request line unescaped. makeMPRequest leaves the path
        // alone, so escaping is up to the caller, for example with escapeURL.
        HTTP::Response r = makeMPRequest(paramsFor("0x7f.0.0.1", srv.port()), "PROPFIND", "/a b",
                                         extra, body, FIVE_SECONDS);
        srv.join();
        EXPECT_EQ(srv.request(0), "PROPFIND /a b HTTP/1.1\r\n" + commonHeaders("0x7f.0.0.1") +
                                      "Content-Length: 5\r\nContent-Type: text/plain; "
                                      "charset=UTF-8\r\nDepth: infinity\r\nAccept: text/xml\r\n"
                                      "\r\nhello")
            << "extra headers last, a repeated name sent twice, the path as given";
    }
}

TEST(MakeMPRequest, SSLContextSelectsTLSAndNothingElseChanges)
{
    // The peer check that mode detection installs reads the configuration
    // another test left behind; this test is about the request alone.
    base::SSLCtxMgr::m_serverCertVerifyCB = nullptr;
    base::SSLOpts opts;
    opts.caCertFile = String(httptest::TestCertificates::get().ca());
    const base::SSLClientCtxRef ctx(new base::SSLClientCtx(opts));
    // Declared outside the block because it outlives the first server: these bytes are the
    // yardstick for the TLS request.
    std::string plainBytes;
    {
        LoopbackServer srv({Step::send(OK_REPLY), Step::close()});
        HTTP::Response r =
            makeMPRequest(paramsFor("127.0.0.1", srv.port()), "HEAD",
                          "/WEXCM_MP_Proxy/mp_proxy.aspx", MIME::ContentRef(), FIVE_SECONDS);
        srv.join();
        plainBytes = srv.request(0);
    }
    LoopbackServer srv({Step::send(OK_REPLY), Step::close()}, 1, "server");
    HTTP::Response r =
        makeMPRequest(paramsFor("127.0.0.1", srv.port(), ctx), "HEAD",
                      "/WEXCM_MP_Proxy/mp_proxy.aspx", MIME::ContentRef(), FIVE_SECONDS);
    srv.join();
    EXPECT_EQ(srv.request(0), plainBytes);
    // Two empty records would also be equal, so the comparison proves something just when this
    // holds.
    EXPECT_FALSE(plainBytes.empty());
}

TEST(MakeMPRequest, FailuresPassUnchangedAfterTheDebugLine)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope(log);
    {
        LoopbackServer srv(
            {Step::send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"), Step::close()});
        try
        {
            (void)makeMPRequest(paramsFor("0x7f.0.0.1", srv.port()), "GET", "/x",
                                MIME::ContentRef(), FIVE_SECONDS);
            FAIL() << "a 404 was accepted";
        }
        catch (const HTTP::HTTPException& e)
        {
            // The caller gets the HTTP exception itself with its status code; the debug line is
            // logged on the way and does not replace it.
            EXPECT_EQ(e.getErrorCode(), 404);
        }
        EXPECT_TRUE(log->hasMessage("MPOperations: Making the MP request was unsuccessful: ",
                                    base::E_DEBUG_LEVEL));
    }
    {
        // A port that is bound but not listening refuses the connection.
        const base::AutoDescriptor bound(::socket(AF_INET, SOCK_STREAM, 0));
        // The port stays zero, so bind() lets the kernel choose a free one and getsockname()
        // writes it back into the same structure. The descriptor stays open until the end of the
        // block, which keeps the port reserved while the request tries to connect.
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(::bind(bound.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::getsockname(bound.get(), reinterpret_cast<sockaddr*>(&a), &len), 0);
        EXPECT_THROW((void)makeMPRequest(paramsFor("0x7f.0.0.1", ntohs(a.sin_port)), "GET", "/x",
                                         MIME::ContentRef(), FIVE_SECONDS),
                     base::SocketException);
    }
    // Null parameters are reported with an exception of their own, which the caller can tell from
    // a connection failure.
    EXPECT_THROW(
        (void)makeMPRequest(MPParametersRef(), "GET", "/x", MIME::ContentRef(), FIVE_SECONDS),
        base::NULLReferenceException);
}

TEST(MPAddress, HostAndPortFromText)
{
    struct Case
    {
        const char* text;
        base::UInt16 port;
        bool defaultLogged;
        const char* why;
    };
    // A port that is left out is normal and takes the default without a word, while a colon
    // followed by nothing usable takes it with a log message. Hex is accepted: 0x1F90 is 4096 +
    // 3840 + 144 = 8080. In "81:82" the number ends at the second colon, so 81 is used and nothing
    // is logged.
    const Case cases[] = {
        {"127.0.0.1:8080", 8080, false, "a decimal port"},
        {"127.0.0.1", 80, false, "no colon: the default, silently"},
        {"127.0.0.1:", 80, true, "nothing after the colon"},
        {"127.0.0.1:abc", 80, true, "letters only"},
        {"127.0.0.1:0x1F90", 8080, false, "a hex literal"},
        {"127.0.0.1:81:82", 81, false, "the host ends at the first colon"},
    };
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope(log);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.text) + ": " + c.why);
        // Without this a message from an earlier case would still be found, and the silent cases
        // would fail.
        log->clear();
        const base::SocketAddress a = MPOperationsImpl::getAddressFromString(c.text, 80);
        EXPECT_EQ(a.getPort(), c.port);
        EXPECT_EQ(a.getAddress(), "127.0.0.1");
        EXPECT_EQ(log->hasMessage("Using default MP port, since the target port is unusable."),
                  c.defaultLogged);
    }
    // The top-level domain "invalid" is reserved and does not resolve, so the lookup fails on a
    // properly configured network.
    EXPECT_THROW((void)MPOperationsImpl::getAddressFromString("no-such-host.invalid:80", 80),
                 base::UnknownHostException);
}

TEST(MPURL, ParseURL)
{
    struct Case
    {
        const char* url;
        bool found;
        const char *protocol, *host, *port, *path, *query;
        const char* why;
    };
    const Case cases[] = {
        {"http://dp1.example.com:8080/SMS_DP/pkg/a.txt?x=1&y", true, "http", "dp1.example.com",
         "8080", "/SMS_DP/pkg/a.txt", "x=1&y", "every piece"},
        {"dp1.example.com/a", true, "", "dp1.example.com", "", "/a", "", "no protocol"},
        {"HTTP://server/a", true, "", "HTTP", "", "://server/a", "",
         "protocols are case-sensitive"},
        {"https://10.1.2.3?q", true, "https", "10.1.2.3", "", "", "q", "a dotted quad, no path"},
        {"http://[fe80::1]:81/p", true, "http", "[fe80::1]", "81", "/p", "", "bracketed IPv6"},
        {"http:///p", false, "http", "", "", "/p", "", "no host: the other steps go on"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.url) + ": " + c.why);
        // Filled with "x" so that a piece missing from the URL has to be set to empty by parseURL;
        // an output left untouched would show up as "x".
        String protocol = "x", host = "x", port = "x", path = "x", query = "x";
        EXPECT_EQ(parseURL(c.url, protocol, host, port, path, query), c.found);
        EXPECT_EQ(protocol, c.protocol);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(query, c.query);
    }
}

TEST(MPURL, Escaping)
{
    struct Case
    {
        const char* in;
        const char* fragment;  // escapeForURL
        const char* url;       // escapeURL
        const char* why;
    };
    // A % that does not start a valid escape becomes %25, and in "%=" the following character is
    // escaped with it: "=" stays as it is in the first row but turns into %3D here. A valid escape
    // such as %41 is kept, so text that is already escaped is not escaped twice. In a URL a slash
    // separates path pieces and stays, but after the "?" it is data: "d e/f" becomes "d%20e%2Ff".
    const Case cases[] = {
        {"abc_.!~&=\\()-09", "abc_.!~&=\\()-09", "abc_.!~&=\\()-09", "allowed characters"},
        {"a b", "a%20b", "a%20b", "a blank"},
        {"a/b:c?d", "a%2Fb%3Ac%3Fd", "a/b%3Ac?d", "separators in a fragment, kept in a URL"},
        {"%41x", "%41x", "%41x", "a well-formed escape stays"},
        {"%zz", "%25zz", "%25zz", "% and a non-hex letter go together, the rest anew"},
        {"%=", "%25%3D", "%25%3D", "% before an allowed character that is not hex"},
        {"%4z", "%254z", "%254z", "% with one hex digit and a non-hex one"},
        {"a%", "a%", "a%", "a lone % at the end stays"},
        {"http://h.example.com:81/a b/c?d e/f", "", "http://h.example.com:81/a%20b/c?d%20e%2Ff",
         "prefix kept, path pieces and the query escaped separately"},
        {"http://h.example.com", "", "http://h.example.com", "no path"},
        {"/a//b c", "", "/a//b%20c", "one leading slash, two inner slashes stay"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.in) + ": " + c.why);
        // An empty fragment marks the rows meant for escapeURL alone, as escapeForURL would also
        // escape the slashes that separate their pieces.
        if (*c.fragment != '\0')
        {
            EXPECT_EQ(escapeForURL(c.in), c.fragment);
        }
        EXPECT_EQ(escapeURL(c.in), c.url);
    }
    // Installed after the table, so the message found below can come from the one call that
    // follows and from no row above.
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope(log);
    (void)escapeForURL("plain");
    EXPECT_TRUE(
        log->hasMessage("MPOperations: Nothing wrong with source string fragment: "
                        "\"plain\""));
}

TEST(MPURL, SplitStagedLocationAndSubstring)
{
    String server, path;
    // The port stays with the server and the query with the path; neither is split off further.
    MPOperationsImpl::splitUrl("http://stage.example:8080/ccm_system/x?y", server, path);
    EXPECT_EQ(server, "stage.example:8080");
    EXPECT_EQ(path, "/ccm_system/x?y");
    // Both strings still hold the results of the first call, so the empty path shows that the
    // output is overwritten when the URL has none.
    MPOperationsImpl::splitUrl("http://stage.example", server, path);
    EXPECT_EQ(server, "stage.example");
    EXPECT_EQ(path, "");
    try
    {
        // A staged location is accepted over plain http only. The message carries the whole URL.
        MPOperationsImpl::splitUrl("https://stage.example/x", server, path);
        FAIL() << "https accepted";
    }
    catch (const TOVIKNS2::KovoLibraryException& e)
    {
        EXPECT_STREQ(e.getMessage(), "Unable to parse the staged URL: https://stage.example/x");
    }
    // The pair is a start and an end offset, the end not included: {1, 4} takes offsets 1 to 3,
    // "bcd". An end beyond the text is cut back to its length, and a start beyond it gives an
    // empty string.
    EXPECT_EQ(regexSubstring("abcdef", {1, 4}), "bcd");
    EXPECT_EQ(regexSubstring("abc", {2, 9}), "c");
    EXPECT_EQ(regexSubstring("abc", {5, 9}), "");
}
