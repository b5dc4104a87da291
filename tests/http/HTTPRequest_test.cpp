/*
 * Checks the exact bytes produced by streaming a request or its request line, how a header list
 * looks up names and behaves once copied, and how a request hands out its body. The byte checks go
 * through a helper that writes a whole request into a string stream, so the expected values are
 * complete messages rather than fragments. The failing-body test writes to its own stream instead,
 * because it must see what was sent before the exception.
 */
#include "http/HTTPRequest.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "http/ApplicationOctetStreamContent.h"
#include "http/MultipartMixedContent.h"
#include "http/TextContent.h"

using namespace TOVIKNS2::HTTP;
using TOVIKNS2::MIME::ContentException;
using TOVIKNS2::MIME::ContentRef;

namespace
{
std::string wire(const Request& r)
{
    std::ostringstream os;
    os << r;
    // Standard << on a stream buffer sets failbit when it inserts no characters. The empty-body
    // case depends on this check, since its bytes would match either way.
    EXPECT_TRUE(os.good());
    return os.str();
}
}  // namespace

TEST(Request, IsWrittenExactlyAsBuilt)
{
    Headers two;
    two.addHeader("X-Dup", "first");
    two.addHeader("x-dup", "second");
    two.addHeader("Empty", "");
    Headers mp;
    // 64 is the true size of the multipart body below: 7 bytes for the opening delimiter line, 41
    // for the part's header line, 2 for the blank line, 5 for hello and 9 for the closing
    // delimiter with its leading CRLF.
    mp.addHeader("Content-Length", "64");
    struct Case
    {
        RequestLine line;
        Headers headers;
        ContentRef body;
        std::string bytes;
        const char* why;
    };
    const Case cases[] = {
        {RequestLine("GET", "/SMS_MP/.sms_aut?MPCERT1", "mp.example:8080", HTTP_1_1), Headers(),
         ContentRef(), "GET /SMS_MP/.sms_aut?MPCERT1 HTTP/1.1\r\n\r\n",
         "no headers, no body; the host is never written"},
        {RequestLine("CCM_POST", "/ccm_system/request", "h", HTTP_1_0), two, ContentRef(),
         "CCM_POST /ccm_system/request HTTP/1.0\r\nX-Dup: first\r\nx-dup: second\r\nEmpty: "
         "\r\n\r\n",
         "version 0; repeated names in call order; an empty value"},
        {RequestLine("GET", "/", "h", static_cast<Version>(7)), Headers(), ContentRef(),
         "GET / HTTP/1.1\r\n\r\n", "any other version is 1.1"},
        {RequestLine("CCM_POST", "/ccm_system/request", "h", HTTP_1_1), mp,
         ContentRef(new TOVIKNS2::MIME::MultipartMixedContent(
             {ContentRef(new TOVIKNS2::MIME::TextPlainContent("hello"))}, "xyz")),
         "CCM_POST /ccm_system/request HTTP/1.1\r\nContent-Length: 64\r\n\r\n"
         "--xyz\r\ncontent-type: text/plain; charset=UTF-8\r\n\r\nhello\r\n--xyz--",
         "the body's bytes follow the blank line, nothing added"},
        {RequestLine("POST", "/x", "h", HTTP_1_1), Headers(),
         ContentRef(new TOVIKNS2::MIME::TextPlainContent(base::String())),
         "POST /x HTTP/1.1\r\n\r\n", "an empty body leaves the stream good"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(wire(Request(c.line, c.headers, c.body, base::SSLClientCtxRef())), c.bytes);
    }
    std::ostringstream line;
    // Streamed alone, the line has no CRLF at its end, and the host and port are left out here
    // too.
    line << RequestLine("GET", "/a", "h:1", HTTP_1_0);
    EXPECT_EQ(line.str(), "GET /a HTTP/1.0");
}

TEST(Headers, FindTheFirstNameIgnoringCaseAndCopyOnWrite)
{
    Headers h;
    h.addHeader("Content-Length", "10");
    h.addHeader("CONTENT-LENGTH", "20");
    EXPECT_EQ(h.getHeaderValue("content-length"), "10");
    // A missing name gives an empty string, so this call alone cannot tell it from a header whose
    // value is empty.
    EXPECT_EQ(h.getHeaderValue("Missing"), "");
    Headers copy = h;
    copy.addHeader("X", "1");
    EXPECT_EQ(h.size(), 2u);
    EXPECT_EQ(copy.size(), 3u);
    EXPECT_EQ(h.getHeaderValue("x"), "");
}

TEST(Request, EntityBodyIsAFreshStreamEachTime)
{
    Request none(RequestLine("GET", "/", "h", HTTP_1_1), Headers(), base::SSLClientCtxRef());
    EXPECT_TRUE(none.getEntityBody().isNull());
    Request with(RequestLine("POST", "/", "h", HTTP_1_1), Headers(),
                 ContentRef(new TOVIKNS2::MIME::TextPlainContent("abc")), base::SSLClientCtxRef());
    // A second round is needed: the first reads its stream to the end, so a shared stream would
    // give an empty string next time.
    for (int i = 0; i < 2; ++i)
    {
        PayloadIStreamRef s = with.getEntityBody();
        ASSERT_FALSE(s.isNull());
        EXPECT_TRUE(s->hasContentLength());
        EXPECT_EQ(s->getContentLength(), 3u);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*s), {}), "abc");
    }
}

// A body whose content failed while it was copied used to leave only a
// failed stream behind: the request went out short of its Content-Length
// and the reason was lost ("Unable to parse status line" came instead).
// The content's own exception now leaves the writer.
TEST(Request, ABodyThatFailsWhileCopiedThrowsItsOwnException)
{
    // Building the request with a path that cannot be opened must succeed; the failure may surface
    // only while the body is being written.
    Request r(RequestLine("POST", "/", "h", HTTP_1_1), Headers(),
              ContentRef(new TOVIKNS2::MIME::FileApplicationOctetStreamContent(
                  {"/nonexistent/http-test-file"})),
              base::SSLClientCtxRef());
    std::ostringstream os;
    EXPECT_THROW(os << r, ContentException);
    EXPECT_EQ(os.str(), "POST / HTTP/1.1\r\n\r\n") << "line and headers were written";
}
