/*
 * Feeds literal HTTP replies to a response through string streams and checks what it accepts, what
 * it refuses and which parts it returns. Two helpers carry the body tests: one checks the status
 * and then parses the body from the same stream, the other drains the resulting parts into
 * kind:bytes strings that a table can list. Draining uses the parts up, so it works once per
 * response. Limits handed to the reader bound the number of parts and the memory they cost. The
 * last test exercises the delimiter search on its own.
 */
#include "http/HTTPResponse.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/TestLogAppender.h"
#include "http/ApplicationOctetStreamContent.h"
#include "http/HTTPException.h"
#include "http/MIMEContentIStream.h"
#include "http/TextContent.h"
#include "http/detail/BoyerMooreSearch.h"

using namespace TOVIKNS2::HTTP;
using namespace TOVIKNS2::MIME;

namespace
{
// The order matters: checkStatus consumes the status line and the header block, which leaves the
// stream at the first body byte for parseResponseData. Exceptions from either step pass through to
// the test.
Response read(const std::string& text, const Limits& limits = Limits())
{
    std::istringstream in(text);
    Response r;
    r.checkStatus(in);
    r.parseResponseData(in, limits);
    return r;
}

std::string bytesOf(const ContentRef& c)
{
    const base::Array<char> a = getContentData(c, END_OF_DATA);
    // Building from the iterator pair keeps embedded zero bytes, which the UTF-16 test needs.
    return std::string(a.begin(), a.end());
}

// Kind and bytes of each part: "text/plain:hello".
std::vector<std::string> partsOf(Response& r)
{
    // Each getNextPart call moves on to the next part and a null reference ends the loop, so a
    // second call on the same response would return an empty list.
    std::vector<std::string> out;
    for (ContentRef p; (p = r.getNextPart());)
    {
        // The kind comes from the class of the content object, not from its type text. That is how
        // text/xml can show up as "text".
        std::string kind = dynamic_cast<TextPlainContent*>(p.getPtr())                ? "text"
                           : dynamic_cast<ApplicationOctetStreamContent*>(p.getPtr()) ? "octets"
                                                                                      : "other";
        out.push_back(kind + ":" + bytesOf(p));
    }
    return out;
}

// Ends with the blank line that closes the headers, so a test appends its body directly. The
// body's delimiters must use the boundary bnd.
const std::string MP = "HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=\"bnd\"\r\n\r\n";
}  // namespace

TEST(Response, StatusLinesOutside2xxOrUnparsedThrow)
{
    struct Case
    {
        std::string head;
        const char* error;  // null: accepted
        // The code the exception must carry: the server's own status when the line was understood
        // but lies outside 2xx, and -1 when the reply could not be parsed. The 0 in accepted rows
        // is not looked at.
        int code;
        const char* line;  // toString of the accepted status line
        const char* why;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n", nullptr, 0, "HTTP/1.1 200 OK", "the usual"},
        {"HTTP/1.0 203 Non  Authoritative Information\r\n", nullptr, 0,
         "HTTP/1.0 203 Non Authoritative Information", "a reason of several words, single blanks"},
        {"HTTP/1.1 200\r\n", nullptr, 0, "HTTP/1.1 200 ", "two tokens: empty reason"},
        {"HTTP/1.1 299 X\r\n", nullptr, 0, "HTTP/1.1 299 X", "the last 2xx"},
        {"HTTP/1.1 199 X\r\n", "Error response from http server: HTTP/1.1 199 X", 199, nullptr,
         "below 200"},
        {"HTTP/1.1 300 Multiple Choices\r\n",
         "Error response from http server: HTTP/1.1 300 Multiple Choices", 300, nullptr, "3xx"},
        {"HTTP/1.0 404 Not Found\r\n", "Error response from http server: HTTP/1.0 404 Not Found",
         404, nullptr, "an error status carries its code"},
        {"HTTP/1.1 100 Continue\r\n", "Error response from http server: HTTP/1.1 100 Continue", 100,
         nullptr, "an interim status is not skipped"},
        {"http/1.1 200 OK\r\n",
         "Unrecognizable HTTP version in response from HTTP server: http/1.1 200 OK.", -1, nullptr,
         "the version is compared with case"},
        {"HTTP/2 200 OK\r\n",
         "Unrecognizable HTTP version in response from HTTP server: HTTP/2 200 OK.", -1, nullptr,
         "another version"},
        {"HTTP/1.1 70000 Big\r\n",
         "Unrecognizable status code (70000) in response from HTTP server: HTTP/1.1 70000 Big", -1,
         nullptr, "above 16 bits"},
        {"HTTP/1.1 2x0 OK\r\n",
         "Unrecognizable status code (2x0) in response from HTTP server: HTTP/1.1 2x0 OK", -1,
         nullptr, "a letter among the digits"},
        {"", "Status lines in HTTP response are empty.", -1, nullptr, "nothing at all"},
        {"HTTP/1.1\r\n", "Unable to parse status line: HTTP/1.1", -1, nullptr, "one token"},
        // Regression: a header block that did not parse was accepted when the
        // status line had 2 or 4+ tokens, and the response went on without
        // its headers (the content type fell back to octet-stream).
        {"HTTP/1.1 200 All Good\r\nContent-Type: text/plain\r\nbroken line\r\n",
         "Unable to parse status line: HTTP/1.1200AllGood", -1, nullptr,
         "a broken header block after a reason of two words"},
        {"HTTP/1.1 200\r\nContent-Type: text/plain", "Unable to parse status line: HTTP/1.1200", -1,
         nullptr, "a header block cut off after two tokens"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // The added CRLF is normally the blank line that ends the header block. In the row that is
        // cut off after "Content-Type: text/plain" it only ends that header line, so the block
        // stays without its closing blank line. For the empty head it is the whole input.
        std::istringstream in(c.head + "\r\n");
        Response r;
        if (!c.error)
        {
            ASSERT_NO_THROW(r.checkStatus(in));
            EXPECT_EQ(r.getStatusLine().toString(), c.line);
            // The call above has already consumed the stream, so an accepted row must not go on to
            // the second checkStatus below.
            continue;
        }
        try
        {
            r.checkStatus(in);
            // Without this, a reply that is wrongly accepted would skip the catch block and the
            // row would pass unnoticed.
            ADD_FAILURE() << "accepted";
        }
        catch (const HTTPException& e)
        {
            EXPECT_STREQ(e.getMessage(), c.error);
            EXPECT_EQ(e.getErrorCode(), c.code);
        }
    }
    // An empty reason still leaves the blank after the code, the same form the two-token row
    // expects from a parsed line.
    EXPECT_EQ(StatusLine(HTTP_1_0, 200, "").toString(), "HTTP/1.0 200 ");
}

TEST(Response, ContentTypeIsKeptApartFromTheHeaders)
{
    Response r = read(
        "HTTP/1.1 200 OK\r\nX-B: 2\r\ncontent-TYPE: text/xml; charset=utf-8\r\n"
        "A: 1\r\n\r\nhello");
    // The full header text keeps the name as the server spelled it, although the lookup that
    // recognised it ignored case. The next check shows that toString gives the value alone.
    EXPECT_EQ(r.getContentType().getHeaderText(), "content-TYPE: text/xml; charset=utf-8");
    EXPECT_EQ(toString(r.getContentType()), "text/xml; charset=utf-8");
    std::vector<std::string> names;
    for (const Header& h : r.getHeaders())
    {
        names.push_back(h.name.toStdString());
    }
    // The reply sends X-B before A, yet A is expected first, so code that walks these headers
    // cannot count on the order in which they were sent.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "X-B"})) << "parser order, no content type";
    EXPECT_EQ(partsOf(r), (std::vector<std::string>{"text:hello"}));
    EXPECT_TRUE(r.getNextPart().isNull());
    EXPECT_TRUE(r.getNextPart().isNull()) << "and stays null";

    // Without a Content-Type the whole body becomes a single octet-stream part.
    Response untyped = read("HTTP/1.1 200 OK\r\n\r\nab");
    EXPECT_EQ(toString(untyped.getContentType()), "application/octet-stream");
    EXPECT_EQ(partsOf(untyped), (std::vector<std::string>{"octets:ab"}));
}

TEST(Response, MultipartBodiesSplitIntoParts)
{
    const std::string textPart = "Content-Type: text/plain; charset=UTF-8\r\n\r\nthe text";
    struct Case
    {
        std::string body;
        std::vector<std::string> parts;
        const char* why;
    };
    // The CRLF before a delimiter belongs to the delimiter, which is why "the text" comes back
    // without a line break at its end. A part that opens with a blank line has no headers and
    // becomes octets. The part holding just "x" is too short even for that blank line and comes
    // back as text with no bytes.
    const Case cases[] = {
        {"preamble\r\n--bnd\r\n" + textPart + "\r\n--bnd--\r\nepilogue",
         {"text:the text"},
         "preamble and epilogue dropped"},
        {"--bnd\r\n" + textPart + "\r\n--bnd--", {"text:the text"}, "delimiter at the very start"},
        {"--bnd \t\r\n" + textPart + "\r\n--bnd--",
         {"text:the text"},
         "blanks after the boundary are discarded"},
        {"--bnd\r\nContent-Type: application/octet-stream\r\n\r\n\x01\x02\r\n--bnd\r\n"
         "content-type: text/xml\r\n\r\n<a/>\r\n--bnd--",
         {"octets:\x01\x02", "text:<a/>"},
         "two parts in body order; text/xml is text"},
        {"--bnd\r\n\r\nraw bytes\r\n--bnd--", {"octets:raw bytes"}, "a part without headers"},
        {"--bnd\r\nContent-Type: image/png\r\n\r\nPNG\r\n--bnd\r\n" + textPart + "\r\n--bnd--",
         {"text:the text"},
         "an unsupported part is dropped, later parts still come"},
        {"--bnd\r\n" + textPart, {"text:the text"}, "no closing delimiter: up to the end"},
        {"--bnd\r\nx\r\n--bnd--", {"text:"}, "a part of fewer than two bytes is empty text"},
        {"no delimiter at all", {}, "no part"},
        {"--bnd--\r\n", {}, "closed at once"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Reading must succeed for these rows, including the body with no delimiter: that one
        // gives an empty list rather than an exception.
        Response r = read(MP + c.body);
        EXPECT_EQ(partsOf(r), c.parts);
    }
}

TEST(Response, MultipartPartsDecodeUTF16AndLogDroppedParts)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    // Put in place before the reply is read, so that messages logged while parts are split or
    // fetched reach the appender queried below.
    base::ThreadLogAppenderScope scope(log);
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes, where a plain literal turned into a string would stop at
    // the first one. The part's data is A, 0, B, 0, C: two whole 2-byte units are kept and the odd
    // C is dropped.
    Response r = read(MP + "--bnd\r\nContent-Type: text/plain; charset=utf-16\r\n\r\nA\0B\0C\r\n"s +
                      "--bnd\r\nContent-Type: image/png\r\n\r\nPNG\r\n--bnd--");
    ContentRef p = r.getNextPart();
    ASSERT_FALSE(p.isNull());
    EXPECT_EQ(toString(p->getContentType()), "text/plain; charset=UTF-16");
    EXPECT_EQ(bytesOf(p), std::string("A\0B\0", 4)) << "5 bytes: 2 units";
    // The image part was the last one and was dropped, so the caller sees the normal end of the
    // parts; the log is the only trace of it checked here.
    EXPECT_TRUE(r.getNextPart().isNull());
    EXPECT_TRUE(log->hasMessage("response: Invalid header type given to createContent(): image",
                                base::E_ERROR_LEVEL));
    EXPECT_TRUE(
        log->hasMessage("response: Failed to create content for part .. (FIXME: Bad error "
                        "message).: multipart",
                        base::E_ERROR_LEVEL));
}

TEST(Response, MultipartWithoutBoundaryOrOverItsBoundFails)
{
    // The second type does carry a boundary parameter, but with a capital B. It is expected to
    // fail just like the first, so the parameter name is matched with case.
    for (const char* type : {"multipart/mixed", "multipart/mixed; Boundary=bnd"})
    {
        SCOPED_TRACE(type);
        try
        {
            read(std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + type + "\r\n\r\n--bnd--");
            ADD_FAILURE() << "accepted";
        }
        catch (const ContentException& e)
        {
            EXPECT_EQ(std::string(e.getMessage()),
                      std::string("Content-Type says multipart, but no boundary supplied.  "
                                  "Content-Type: ") +
                          type + ",");
        }
    }
    Limits small;
    small.maxBodyInMemory = 100 + PART_OVERHEAD;  // one part of 100 bytes
    // The blank line counts towards the part, so this one has 2 + 90 = 92 bytes and fits in 100.
    // The next has 2 + 200 = 202 and does not. The last reply has no multipart type, which shows
    // that a plain body is held to the same bound.
    EXPECT_NO_THROW(read(MP + "--bnd\r\n\r\n" + std::string(90, 'x') + "\r\n--bnd--", small));
    EXPECT_THROW(read(MP + "--bnd\r\n\r\n" + std::string(200, 'x') + "\r\n--bnd--", small),
                 HTTPException);
    EXPECT_THROW(read("HTTP/1.1 200 OK\r\n\r\n" + std::string(400, 'x'), small), HTTPException);
}

// The parts of a multipart reply are bounded in number, and each is counted
// with what holding it costs, so a reply of many tiny parts cannot hold more
// memory than the limit says.
// Guards against: 3,000,000 one-byte parts all kept (791 MB at the peak).
TEST(Response, MultipartPartsAreBoundedInNumberAndCost)
{
    // Builds a reply with n one-byte parts. The CRLF after each x also serves as the line break
    // that the following delimiter needs; for n = 1 the body is "--bnd", a blank line, "x" and
    // "--bnd--".
    const auto parts = [](int n)
    {
        std::string body = MP;
        for (int i = 0; i < n; ++i)
        {
            body += "--bnd\r\n\r\nx\r\n";
        }
        return body + "--bnd--";
    };
    // Each row leaves one limit roomy so that the other decides. In the cost rows the 3 stands for
    // a part's raw bytes, two for the blank line and one for the x, so four parts use up the
    // allowance and a fifth goes over it.
    struct Case
    {
        int parts;
        std::size_t maxParts;
        std::size_t maxBody;
        bool accepted;
        const char* why;
    } cases[] = {
        {8, 8, 1 << 20, true, "as many parts as allowed"},
        {9, 8, 1 << 20, false, "one part more than allowed"},
        {4, 100, 4 * (PART_OVERHEAD + 3), true, "four parts and their cost fit"},
        {5, 100, 4 * (PART_OVERHEAD + 3), false, "the fifth tiny part's cost does not"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Limits limits;
        limits.maxParts = c.maxParts;
        limits.maxBodyInMemory = c.maxBody;
        if (c.accepted)
        {
            // Counts through getParts, which needs no draining of the response.
            EXPECT_EQ(read(parts(c.parts), limits).getParts().size(),
                      static_cast<std::size_t>(c.parts));
        }
        else
        {
            EXPECT_THROW(read(parts(c.parts), limits), HTTPException);
        }
    }
}

// A chunked multipart reply was split without undoing the chunking, so the
// chunk-size lines ended up inside the parts. The body is now always read
// through its transfer decoding; a coding that cannot be undone is refused.
TEST(Response, BodiesAreReadThroughTheirTransferCoding)
{
    const std::string parts = "--bnd\r\nContent-Type: text/plain\r\n\r\nthe text\r\n--bnd--";
    // The body is cut after 10 bytes, hex a, which falls inside the name Content-Type: the first
    // chunk ends with "Con". The lambda writes the size of the rest in hex: 52 bytes in total less
    // 10 is 42, or 2a. Parsing works only if the chunks are joined before headers and delimiters
    // are looked for.
    const std::string chunked = "a\r\n" + parts.substr(0, 10) + "\r\n" +
                                [&]
    {
        char size[16];
        std::snprintf(size, sizeof size, "%zx", parts.size() - 10);
        return std::string(size);
    }() + "\r\n" + parts.substr(10) +
                                "\r\n0\r\n\r\n";
    Response r = read(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n"
        "Content-Type: multipart/mixed; boundary=bnd\r\n\r\n" +
        chunked);
    EXPECT_EQ(partsOf(r), (std::vector<std::string>{"text:the text"}));

    Response single =
        read("HTTP/1.1 200 OK\r\ntransfer-encoding: CHUNKED\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    EXPECT_EQ(partsOf(single), (std::vector<std::string>{"octets:abc"}));

    struct Case
    {
        std::string response;
        const char* why;
    };
    // The last two lengths fail for different reasons. The 20 nines do not fit in 64 bits at all,
    // while 18446744073709551615 is the largest value that does and has to be caught by the limit.
    // Adding even 1 to it would wrap to 0.
    const Case bad[] = {
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         "a list of codings"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", "no last chunk"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
         "a malformed chunk size"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "shorter than its Content-Length"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nabc",
         "a length over 64 bits"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\nabc",
         "a length over the bound"},
    };
    for (const Case& c : bad)
    {
        SCOPED_TRACE(c.why);
        // Only the refusal is pinned here, not the type of the exception.
        EXPECT_ANY_THROW(read(c.response));
    }
    Response exact = read("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef");
    EXPECT_EQ(partsOf(exact), (std::vector<std::string>{"octets:abc"})) << "no more than announced";
}

TEST(Response, StreamInputLogsAndRethrows)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::ThreadLogAppenderScope scope(log);
    std::istringstream in("HTTP/1.1 500 Oops\r\n\r\n");
    Response r;
    // The operator covers both status check and body. A failure in either is logged and then
    // thrown again, but at different levels: a refused status at debug, a broken body at error.
    EXPECT_THROW(in >> r, HTTPException);
    // The server's answer is the caller's to judge: debug, not error (a
    // probe answered 404 is expected on every cycle).
    EXPECT_TRUE(log->hasMessage(
        "response: The http server answered: Error response from http server: HTTP/1.1 500 Oops",
        base::E_DEBUG_LEVEL));
    EXPECT_FALSE(log->hasMessage("HTTP/1.1 500 Oops", base::E_ERROR_LEVEL));
    // The status here is fine, so this failure comes from the body: 10 bytes are announced and 3
    // arrive.
    std::istringstream broken("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    Response cut;
    EXPECT_THROW(broken >> cut, HTTPException);
    EXPECT_TRUE(log->hasMessage("response: Error retrieving http response: ", base::E_ERROR_LEVEL));

    std::istringstream ok("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nbody");
    Response good;
    ok >> good;
    EXPECT_EQ(partsOf(good), (std::vector<std::string>{"text:body"}));
}

TEST(BoyerMooreSearch, SearchesAStreamOnce)
{
    using Searcher = TOVIKNS2::boyer_moore_search<char, base::UInt64, base::Int32>;
    struct Case
    {
        std::string pattern;
        std::string text;
        std::vector<std::string> pieces;  // output of each search until not found
        const char* why;
    };
    // With "--b" in "x--by--b--bz" the searches yield x, y, an empty piece between the two
    // adjacent delimiters, and finally z. That last piece comes with a result other than found: it
    // is whatever was left when the stream ended.
    const Case cases[] = {
        {"--b", "x--by--b--bz", {"x", "y", "", "z"}, "adjacent delimiters give empty pieces"},
        {"abcab", "aabcaabcabz", {"aabca", "z"}, "overlapping prefix of the pattern"},
        {"\r\n--bnd", "a\r\n--bn\r\n--bnd", {"a\r\n--bn", ""}, "a near miss before the match"},
        {"longpattern", "short", {"short"}, "a pattern longer than the stream"},
        {"anpanman", "xxanpanmaanpanman", {"xxanpanma", ""}, "good-suffix shift"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Searcher s(c.pattern.data(), c.pattern.size());
        std::istringstream in(c.text);
        std::vector<std::string> got;
        std::vector<char> out;
        // The cap makes a searcher that keeps reporting a match fail the comparison instead of
        // looping for good.
        for (int i = 0; i < 10; ++i)
        {
            const Searcher::EResult res = s.searchStream(in, out);
            // Stored before the result is tested, so the remainder after the last match is
            // compared too. The output must start afresh on each search, or the second piece would
            // be "xy" instead of "y".
            got.emplace_back(out.begin(), out.end());
            if (res != Searcher::E_FOUND) break;
        }
        EXPECT_EQ(got, c.pieces);
    }
    Searcher s("--b", 3);
    std::istringstream in("0123456789--b");
    std::vector<char> out;
    // Ten bytes come before the pattern and only 5 are allowed, so the search gives up although a
    // match lies further on.
    EXPECT_EQ(s.searchStream(in, out, {}, 5), Searcher::E_TOO_LONG);
    std::istringstream seeded("b rest--b");
    // The seed "--" and the stream's first "b" together form the pattern, so the match is at the
    // very start and nothing comes before it. Without the seed the output would be "b rest". The
    // same searcher and buffer are used again after the search that gave up, so neither may carry
    // anything over from it.
    EXPECT_EQ(s.searchStream(seeded, out, "--"), Searcher::E_FOUND) << "the seed comes first";
    EXPECT_TRUE(out.empty());
}
