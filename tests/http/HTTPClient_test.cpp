/*
 * Runs getPage against peers on the loopback interface and checks both directions: the bytes the
 * peer received, and the parts, exceptions or log messages the caller gets. Typically a test
 * starts a LoopbackServer with a script of steps, sends a request to its port and then draws parts
 * from the Response. Bodies are streamed, so a failure can surface in getPage itself or only
 * later, while a part is being read; the tests for broken bodies therefore cover the reading too.
 * Some cases use other peers: a socket that listens but never accepts, and a Python process.
 */
#include "http/HTTPClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ContentTestUtil.h"
#include "LoopbackServer.h"
#include "base/AutoDescriptor.h"
#include "base/SocketException.h"
#include "base/TestLogAppender.h"
#include "http/ApplicationOctetStreamContent.h"
#include "http/HTTPException.h"
#include "http/MIMEContentIStream.h"
#include "http/MultipartMixedContent.h"
#include "http/TextContent.h"
#include "http/UnbufferedContent.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

using namespace TOVIKNS2::HTTP;
using namespace TOVIKNS2::MIME;
using httptest::LoopbackServer;
using httptest::Step;
using Clock = std::chrono::steady_clock;

namespace
{
// Longer than the three-second bounds the tests put on elapsed time, so a call that wrongly waits
// for the peer breaks the bound instead of passing late.
const base::Timeout FIVE_SECONDS = base::Timeout::relative(5);

// The host and port only steer the connection: the expected requests below contain neither them
// nor a Host field. With the default null context the exchange is plain text; the TLS test passes
// a context.
Request get(const std::string& hostPort, const base::SSLClientCtxRef& ctx = {})
{
    return Request(RequestLine("GET", "/SMS_MP/.sms_aut?MPCERT1", hostPort, HTTP_1_1), Headers(),
                   ctx);
}

// Takes just the next part of the response and reads it to its end, which may block on the
// connection and throw. Enough for a response that is not multipart.
std::string bodyOf(Response& r)
{
    ContentRef part = r.getNextPart();
    EXPECT_FALSE(part.isNull());
    // The ASSERT macros cannot be used in a function that returns a value, so the check above
    // records the failure and goes on; a null part has to be turned away here before it is read.
    if (!part)
    {
        return "";
    }
    const base::Array<char> bytes = getContentData(part, END_OF_DATA);
    return std::string(bytes.begin(), bytes.end());
}

// The CA file is the only option set, so whether a handshake succeeds depends on the certificate
// the server shows, not on the client's setup.
base::SSLClientCtxRef trustingTestCA()
{
    base::SSLOpts opts;
    opts.caCertFile = base::String(httptest::TestCertificates::get().ca());
    return base::SSLClientCtxRef(new base::SSLClientCtx(opts));
}

// One chunk of chunked transfer coding.
std::string chunk(const std::string& data)
{
    // Room for 16 hex digits, CR, LF and the closing zero, 19 bytes in all. The size is
    // hexadecimal: 16 bytes of data are announced as "10". Empty data would give "0" and a blank
    // line, which ends the whole body, so pass at least one byte.
    char size[20];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

// Stops before the blank line that closes the header, so a case can either add that line at once
// or put a Transfer-Encoding field in first.
const std::string MULTIPART_HEAD =
    "HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n";
const std::string MULTIPART_BODY =
    "--b\r\nContent-Type: text/plain\r\n\r\nreply\r\n--b\r\nContent-Type: application/x\r\n\r\n"
    "\x01\x02\r\n--b--\r\n";
}  // namespace

// The test sets the header fields itself, and the comparison is on the whole request: a field that
// getPage added, dropped or reordered would fail it.
TEST(GetPage, SendsTheRequestAsBuiltAndStreamsTheBodyAfterReturning)
{
    // The peer keeps the connection open after the reply, so the body must end by its
    // Content-Length of 5; a reader waiting for the close would time out.
    LoopbackServer srv({Step::send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"
                                   "Content-Type: text/plain; charset=UTF-8\r\n\r\nhello"),
                        Step::waitClose()});
    ContentRef body(new MultipartMixedContent({ContentRef(new TextPlainContent("hi"))}, "xyz"));
    Headers h;
    h.addHeader("Content-Type", toString(body->getContentType()));
    h.addHeader("Content-Length",
                base::String(static_cast<base::UInt64>(body->getContentLength())));
    h.addHeader("Connection", "Close");
    Request req(RequestLine("CCM_POST", "/ccm_system/request", srv.hostPort(), HTTP_1_1), h, body,
                base::SSLClientCtxRef());
    Response r = getPage(req, FIVE_SECONDS);
    // The 61 announced bytes are the multipart body: 7 for the opening delimiter line, 41 for the
    // part's type line, 2 for the blank line, 2 for "hi", 2 for the line break and 7 for the
    // closing delimiter.
    EXPECT_EQ(srv.request(0),
              "CCM_POST /ccm_system/request HTTP/1.1\r\n"
              "Content-Type: multipart/mixed; boundary=xyz\r\n"
              "Content-Length: 61\r\n"
              "Connection: Close\r\n\r\n"
              "--xyz\r\ncontent-type: text/plain; charset=UTF-8\r\n\r\nhi\r\n--xyz--");
    EXPECT_EQ(r.getStatusLine().code, 200);
    ContentRef part = r.getNextPart();
    ASSERT_TRUE(part.cast_to<UnbufferedContent>());
    EXPECT_TRUE(part->hasContentLength());
    EXPECT_EQ(part->getContentLength(), 5u);
    EXPECT_EQ(toString(part->getContentType()), "text/plain; charset=UTF-8");
    const base::Array<char> bytes = getContentData(part, END_OF_DATA);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello")
        << "read after getPage returned, from the open connection, up to its length";
    // The bytes were already taken from the connection by getContentData, so a second reader would
    // find nothing. Wrapping the part must throw rather than yield an empty body.
    try
    {
        BIO* bio = BIO_new_httpcontent(part);
        BIO_free(bio);
        ADD_FAILURE() << "a one-time body was wrapped twice";
    }
    catch (const ContentException& e)
    {
        EXPECT_STREQ(e.getMessage(), "Attempted reuse of a one-time http stream");
    }
}

// Each case expects either a list of parts or an error text. Reading the parts belongs to the
// attempt, because a body cut short is noticed only there, after getPage has returned.
TEST(GetPage, ReadsEveryResponseShapeOrFailsClearly)
{
    struct Case
    {
        std::vector<Step> script;
        std::vector<std::string> parts;  // the bytes of each part, when it succeeds
        const char* error;               // a piece of the exception's message, else null
        const char* why;
    };
    // Scripts ending in waitClose prove that the client finds the end from the framing alone;
    // those ending in close show what an ending connection means, which is a normal end without a
    // length and an error with one. In the chunked multipart case the first 16 bytes end inside a
    // field name, after "Content-Typ", so the splitter must work across chunk borders.
    const Case cases[] = {
        {{Step::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "4\r\nchun\r\n3;ext=1\r\nked\r\n0\r\n\r\n"),
          Step::waitClose()},
         {"chunked"},
         nullptr,
         "chunked: ends after the last chunk while the peer keeps the connection"},
        {{Step::send("HTTP/1.0 200 OK\r\n\r\nuntil close"), Step::close()},
         {"until close"},
         nullptr,
         "no length: the body ends when the peer closes"},
        {{Step::send(MULTIPART_HEAD + "\r\n" + MULTIPART_BODY), Step::waitClose()},
         {"reply", "\x01\x02"},
         nullptr,
         "multipart: reading stops at the closing delimiter, the peer keeps the connection"},
        {{Step::send(MULTIPART_HEAD + "Transfer-Encoding: chunked\r\n\r\n" +
                     chunk(MULTIPART_BODY.substr(0, 16)) + chunk(MULTIPART_BODY.substr(16)) +
                     "0\r\n\r\n"),
          Step::waitClose()},
         {"reply", "\x01\x02"},
         nullptr,
         "chunked multipart: decoded before it is split"},
        {{Step::send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"), Step::close()},
         {},
         "Error response from http server: HTTP/1.1 404 Not Found",
         "an error status"},
        {{Step::close()}, {}, "Status lines in HTTP response are empty.", "closed without a word"},
        {{Step::send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this"), Step::close()},
         {},
         "closed the connection after 9 of the 100 bytes",
         "a peer that closes early"},
        {{Step::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\ncut"),
          Step::close()},
         {},
         "Malformed chunked body",
         "a chunked body cut off"},
        {{Step::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nxx"), Step::close()},
         {},
         "Unsupported transfer encoding \"gzip\"",
         "a coding that cannot be undone"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        LoopbackServer srv(c.script);
        const auto start = Clock::now();
        try
        {
            Response r = getPage(get(srv.hostPort()), FIVE_SECONDS);
            std::vector<std::string> parts;
            // A null part ends the loop. Each part is read to its end before the next is asked
            // for, since they follow one another on the same connection.
            for (ContentRef p; (p = r.getNextPart());)
            {
                const base::Array<char> bytes = getContentData(p, END_OF_DATA);
                parts.emplace_back(bytes.begin(), bytes.end());
            }
            EXPECT_EQ(c.error, nullptr) << "succeeded";
            EXPECT_EQ(parts, c.parts);
        }
        catch (const base::Exception& e)
        {
            // Also ends the test when a case meant to succeed throws, as the null error text could
            // not be searched for below.
            ASSERT_NE(c.error, nullptr) << e;
            EXPECT_NE(std::string(e.getMessage()).find(c.error), std::string::npos) << e;
        }
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << "nothing waited for the peer";
        EXPECT_EQ(srv.request(0), "GET /SMS_MP/.sms_aut?MPCERT1 HTTP/1.1\r\n\r\n");
    }
}

// The only time-out used to be the connect's: a peer that accepted and then
// said nothing, read nothing, or stopped in the middle of a body, held the
// caller for the socket's default. The caller's time-out now bounds each read
// and write.
TEST(GetPage, APeerThatStallsEndsInATimeOut)
{
    // Short, so that a stall shows quickly; the wider bounds below leave room for a slow machine.
    const base::Timeout oneSecond = base::Timeout::relative(1);
    {
        LoopbackServer silent({Step::waitClose()});
        const auto start = Clock::now();
        EXPECT_THROW(getPage(get(silent.hostPort()), oneSecond), base::SocketTimeoutException);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    }
    {
        // A peer that never reads: the kernel accepts the connection, the
        // socket buffers fill, then the write stalls.
        base::AutoDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // The port stays 0, which lets the kernel pick a free one; getsockname then reads it back
        // for the request.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        ASSERT_EQ(::listen(listener.get(), 1), 0);
        ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&sa), &len), 0);
        // The body is 32 << 20 bytes, 32 MiB, meant to exceed what the socket buffers on both ends
        // take in, so that a write has to block.
        Request post(
            RequestLine("POST", "/", "127.0.0.1:" + std::to_string(ntohs(sa.sin_port)), HTTP_1_1),
            Headers(), ContentRef(new TextPlainContent(std::string(32 << 20, 'x'))),
            base::SSLClientCtxRef());
        const auto start = Clock::now();
        EXPECT_THROW(getPage(post, oneSecond), base::SocketTimeoutException);
        // Wider than the other bounds because the time-out applies to each write: the time spent
        // filling the buffers comes on top of the second that the stalled write waits.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    }
    LoopbackServer halfway(
        {Step::send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome"), Step::waitClose()});
    // The header is complete, so getPage returns normally. The stall comes after 4 of the 100
    // bytes, which shows that the time-out given to getPage still governs reads made later through
    // the part.
    Response r = getPage(get(halfway.hostPort()), oneSecond);
    const auto start = Clock::now();
    EXPECT_THROW(getContentData(r.getNextPart(), END_OF_DATA), base::SocketTimeoutException);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

// A matching certificate gives an ordinary exchange over TLS. A bad one must fail in the
// handshake, before any byte of the request leaves the client.
TEST(GetPage, SpeaksTLSAsTheContextVerifies)
{
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret";
    {
        LoopbackServer srv({Step::send(reply), Step::waitClose()}, 1, "server");
        Response r = getPage(get(srv.hostPort(), trustingTestCA()), FIVE_SECONDS);
        EXPECT_EQ(bodyOf(r), "secret");
        EXPECT_EQ(srv.request(0), "GET /SMS_MP/.sms_aut?MPCERT1 HTTP/1.1\r\n\r\n");
    }
    struct Case
    {
        const char* cert;
        const char* why;
    };
    const Case wrong[] = {
        {"selfsigned", "a certificate no trusted CA signed"},
        {"othername", "a certificate for another host"},
    };
    for (const Case& c : wrong)
    {
        SCOPED_TRACE(c.why);
        LoopbackServer srv({Step::send(reply), Step::close()}, 1, c.cert);
        EXPECT_THROW(getPage(get(srv.hostPort(), trustingTestCA()), FIVE_SECONDS),
                     base::SSLException);
        // Lets the server finish first, so that an empty request means nothing arrived and not
        // that the server had yet to record it.
        srv.join();
        EXPECT_EQ(srv.request(0), "") << "nothing was sent";
    }
}

// The text after the first colon of the host field is the port. When it is missing or not a valid
// number, port 80 is used, and the log message tells which case was met.
TEST(GetPage, TakesThePortFromTheHostField)
{
    LoopbackServer srv({Step::send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
    Response r = getPage(get(" 127.0.0.1 :" + std::to_string(srv.port())), FIVE_SECONDS);
    EXPECT_EQ(bodyOf(r), "ok") << "blanks around the name are trimmed";

    struct Case
    {
        const char* host;
        const char* log;
        base::ELogLevel level;
        const char* why;
    };
    // Some entries hold only a piece of the logged message. With an empty port the message has two
    // blanks after "convert", where the text would stand. "80:81" is refused whole, not cut to 80,
    // and 70000 exceeds the highest port, 65535.
    const Case port80[] = {
        {"127.0.0.1", "HTTP Client: No port in requested URL: GET", base::E_DEBUG3_LEVEL,
         "no colon"},
        {"127.0.0.1:", "HTTP Client: Could not convert  to a port number.  Going with port 80.",
         base::E_ERROR_LEVEL, "an empty port"},
        {"127.0.0.1:8o8o", "Could not convert 8o8o to a port number", base::E_ERROR_LEVEL,
         "letters"},
        {"127.0.0.1:80:81", "Could not convert 80:81 to a port number", base::E_ERROR_LEVEL,
         "the first colon splits"},
        {"127.0.0.1:70000", "Could not convert 70000 to a port number", base::E_ERROR_LEVEL,
         "above 16 bits"},
    };
    for (const Case& c : port80)
    {
        SCOPED_TRACE(c.why);
        // A new appender for each case, so a message logged by an earlier case cannot satisfy this
        // one.
        base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
        base::ThreadLogAppenderScope scope(log);
        try
        {
            (void)getPage(get(c.host), base::Timeout::relative(0.5));
        }
        catch (const base::Exception&)
        {
            // Nothing listens on port 80 here, or it answers: only the choice
            // of port is under test.
        }
        EXPECT_TRUE(log->hasMessage(c.log, c.level)) << c.log;
    }
}

// The server is set up for two connections and plays its script on each; a client that kept the
// first one for the second request would leave the count at 1.
TEST(GetPage, EachCallOpensItsOwnConnection)
{
    LoopbackServer srv({Step::send("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx"), Step::close()},
                       2);
    for (int i = 0; i < 2; ++i)
    {
        Response r = getPage(get(srv.hostPort()), FIVE_SECONDS);
        EXPECT_EQ(bodyOf(r), "x");
    }
    srv.join();
    EXPECT_EQ(srv.accepted(), 2);
}

TEST(GetPage, AStreamedBodyReadsToItsEndThenEnds)
{
    struct Case
    {
        std::string head;
        std::size_t n;
        std::vector<long long> results;
        const char* why;
    };
    // Ten bytes follow each head. Reads of 4 give 4, 4 and a short 2 that meets the end, so the
    // next call reports it. Reads of 5 take exactly the rest without meeting the end, so one call
    // returns 0 before the end is reported. A result of 0 is therefore not the end of the data.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", 4, {4, 4, 2, -1}, "a short last read"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", 5, {5, 5, 0, -1}, "then a read of 0"},
        {"HTTP/1.0 200 OK\r\n\r\n", 4, {4, 4, 2, -1}, "no length: to the close"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        LoopbackServer srv({Step::send(c.head + "0123456789"), Step::close()});
        Response r = getPage(get(srv.hostPort()), FIVE_SECONDS);
        ContentRef part = r.getNextPart();
        // The case without a length must say so: hasContentLength is false and the length is
        // UNKNOWN_LENGTH, not 0 or the number of bytes that will come.
        const bool known = c.head.find("Length") != std::string::npos;
        EXPECT_EQ(part->hasContentLength(), known);
        EXPECT_EQ(part->getContentLength(), known ? 10u : UNKNOWN_LENGTH);
        httptest::ReadLog log = httptest::readAll(part, c.n);
        EXPECT_EQ(log.results, c.results);
        EXPECT_EQ(log.bytes, "0123456789");
    }
}

// Python's HTTP server and MIME parser read what the client sends.
TEST(GetPage, AnIndependentServerReadsTheRequest)
{
    testsupport::TempDir dir("http-reader");
    const std::string portFile = dir.file("port");
    testsupport::CommandResult peer;
    // runCommand returns only when the Python process has ended, so it needs its own thread while
    // this one acts as the client. That thread writes peer, which may be read only after the join.
    std::thread runner(
        [&]
        {
            peer = testsupport::runCommand("/usr/bin/python3 " +
                                               testsupport::testPath("WEXCM_SOURCE_DIR") +
                                               "/tests/http/request_reader.py " + portFile,
                                           std::chrono::seconds(20));
        });
    std::string port;
    // The server's port arrives through the file. Until the file exists and has content, the
    // extraction leaves port empty and the loop tries again after 20 ms, for up to 10 seconds.
    for (const auto until = Clock::now() + std::chrono::seconds(10);
         port.empty() && Clock::now() < until;)
    {
        std::ifstream(portFile) >> port;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A zero byte, a control character and a byte above 127 show that binary data passes
    // unchanged. The size is passed explicitly, since a zero byte would end a C string at once.
    const char bin[] = {'\0', '\x7f', '\xff'};
    MultipartMixedContent* mp =
        new MultipartMixedContent({ContentRef(new TextXMLContent("<Msg/>")),
                                   ContentRef(new ApplicationOctetStreamContent(bin, sizeof bin))},
                                  "aAbB-1234");
    ContentRef body(mp);
    Headers h;
    h.addHeader("User-Agent", "WEX/1.0");
    h.addHeader("Content-Type", toString(body->getContentType()));
    h.addHeader("Content-Length",
                base::String(static_cast<base::UInt64>(body->getContentLength())));
    std::string answer;
    // An exception must not leave the test from here: destroying a thread that was not joined
    // terminates the whole program. It is recorded as a failure, and the code goes on to the join.
    try
    {
        Response r = getPage(
            Request(RequestLine("CCM_POST", "/ccm_system/request", "127.0.0.1:" + port, HTTP_1_1),
                    h, body, base::SSLClientCtxRef()),
            FIVE_SECONDS);
        answer = bodyOf(r);
    }
    catch (const base::Exception& e)
    {
        ADD_FAILURE() << e;
    }
    runner.join();
    EXPECT_TRUE(peer.ok()) << peer.errorOutput;
    // The peer reports the request line, the fields in the order they were added, and each part's
    // type with its bytes in hex: "<Msg/>" is 3c4d73672f3e and the three binary bytes are 007fff.
    EXPECT_EQ(answer,
              "CCM_POST /ccm_system/request HTTP/1.1\n"
              "User-Agent: WEX/1.0\n"
              "Content-Type: multipart/mixed; boundary=aAbB-1234\n"
              "Content-Length: " +
                  std::to_string(body->getContentLength()) +
                  "\n"
                  "part text/xml 3c4d73672f3e\n"
                  "part application/octet-stream 007fff\n");
}
