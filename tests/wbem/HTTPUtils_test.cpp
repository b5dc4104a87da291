/*
 * Feeds literal HTTP text through string streams to the header parser, the URL escaping functions
 * and the chunked body stream. A reader has to stop right at the end of its own part, so the tests
 * drain the underlying stream afterwards and compare what is left. Malformed input has to show up
 * as a false result or through isBad, with the data decoded so far still delivered. The last test
 * also measures how far the input was read before the refusal.
 */
#include "wbem/HTTPUtils.h"

#include <gtest/gtest.h>

#include <iterator>
#include <sstream>

#include "wbem/HTTPChunkedIStream.h"

using namespace wbem;
using base::String;
using base::StringArray;

TEST(HTTPUtils, ParseHeaderLeavesTheStreamAtTheBody)
{
    // Mixes the accepted forms: no blank after a colon, a value folded onto a second line, a
    // header given twice, and blanks around a value.
    std::istringstream in(
        "HTTP/1.1 200 OK\r\nContent-Type: application/xml; "
        "charset=\"utf-8\"\r\nCIMOperation:MethodResponse\r\n"
        "X-Long: part one\r\n  part two\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\nContent-Length:  "
        "4 \r\n\r\nBODY");
    HTTPHeaderMap map;
    StringArray status;
    ASSERT_TRUE(HTTPUtils::parseHeader(map, status, in));
    ASSERT_EQ(status.size(), 3u);
    EXPECT_EQ(status[1], "200");
    // The lookup ignores case, and the blanks around the value are gone: "  4 " gives "4".
    EXPECT_EQ(HTTPUtils::getHeaderValue(map, "content-length"), "4");
    EXPECT_EQ(HTTPUtils::getHeaderValue(map, "CIMOperation"), "MethodResponse");
    // The line end and the indent of the folded line shrink to one blank.
    EXPECT_EQ(HTTPUtils::getHeaderValue(map, "X-Long"), "part one part two");
    // Repeated headers are joined in the order they came, with a comma and a blank between them.
    EXPECT_EQ(HTTPUtils::getHeaderValue(map, "Set-Cookie"), "a=1, b=2");
    EXPECT_FALSE(HTTPUtils::headerHasValue(map, "Absent"));
    EXPECT_EQ(map.begin()->first, "CIMOperation");  // bytewise: upper case sorts first
    std::string rest((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(rest, "BODY");

    // A multipart part's header block with bare LF line ends.
    std::istringstream part("Content-Type: text/plain\nContent-ID: <x>\n\npayload");
    HTTPHeaderMap pm;
    // buildMap takes a block without a status line, so the first line is a header already.
    ASSERT_TRUE(HTTPUtils::buildMap(pm, part));
    EXPECT_EQ(HTTPUtils::getHeaderValue(pm, "content-id"), "<x>");
}

TEST(HTTPUtils, MalformedHeaderBlocksAreRefused)
{
    const char* bad[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n",  // ends before the blank line
        "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n",  // not a header
        "HTTP/1.1\r\n\r\n",                          // status line of one token
        "",                                          // nothing at all
    };
    for (const char* t : bad)
    {
        SCOPED_TRACE(t);
        std::istringstream in(t);
        HTTPHeaderMap map;
        StringArray status;
        EXPECT_FALSE(HTTPUtils::parseHeader(map, status, in));
    }
    // Well formed apart from its length, so the size of the block is the reason left for refusing
    // it.
    std::istringstream huge("HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a') + "\r\n\r\n");
    HTTPHeaderMap map;
    StringArray status;
    EXPECT_FALSE(HTTPUtils::parseHeader(map, status, huge));
}

TEST(HTTPUtils, URLEscaping)
{
    // Escapes work on bytes: the two bytes of one UTF-8 letter become %C3%A9, while the marks - .
    // _ ~ stay as they are.
    EXPECT_EQ(HTTPUtils::escapeAllButUnreserved("a b/c?d=e&f%\xC3\xA9-._~"),
              "a%20b%2Fc%3Fd%3De%26f%25%C3%A9-._~");
    // Lower case hex digits are accepted, a plus sign stays a plus sign, and the broken escapes
    // %zz and %4 are copied unchanged.
    EXPECT_EQ(HTTPUtils::unescapeForURL("a%20b%2fc%C3%A9+%zz%4"), "a b/c\xC3\xA9+%zz%4");
    const String raw("/SMS_DP_SMSPKGC$/ABC00001/file name#1.txt");
    EXPECT_EQ(HTTPUtils::unescapeForURL(HTTPUtils::escapeAllButUnreserved(raw)), raw);
}

TEST(HTTPChunkedIStream, YieldsChunkDataAndStopsAfterTheLastChunk)
{
    // Sizes are hexadecimal: E is 14, which covers " in" (3), two line ends (4) and "chunks." (7).
    // Line ends inside a chunk are data, so the chunk must be taken by its size and not by lines.
    std::istringstream in(
        "4\r\nWiki\r\n5;ext=1\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nExpires: "
        "never\r\n\r\nNEXT");
    HTTPChunkedIStream body(in);
    std::string all((std::istreambuf_iterator<char>(body)), {});
    EXPECT_EQ(all, "Wikipedia in\r\n\r\nchunks.");
    EXPECT_TRUE(body.isComplete());
    EXPECT_FALSE(body.isBad());
    EXPECT_EQ(HTTPUtils::getHeaderValue(body.getTrailers(), "expires"), "never");
    std::string next((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(next, "NEXT");  // the connection's next message is untouched
}

TEST(HTTPChunkedIStream, MalformedChunkingEndsWithAnError)
{
    struct Case
    {
        const char* text;
        const char* data;
        const char* why;
    };
    const Case cases[] = {
        {"zz\r\nabc\r\n0\r\n\r\n", "", "size not hexadecimal"},
        {"3\r\nabcX\r\n0\r\n\r\n", "abc", "data longer than its size"},
        {"5\r\nabc", "abc", "stream ends inside a chunk"},
        {"3\r\nabc\r\n", "abc", "stream ends before the last chunk"},
        {"FFFFFFFFFF\r\n", "", "size too large"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        std::istringstream in(c.text);
        HTTPChunkedIStream body(in);
        std::string all((std::istreambuf_iterator<char>(body)), {});
        // The end of the data alone does not tell a whole body from a broken one: "abc" arrives in
        // three of the cases, and isBad makes the difference.
        EXPECT_EQ(all, c.data);
        EXPECT_TRUE(body.isBad());
        EXPECT_FALSE(body.getError().empty());
    }
}

// Chunk framing is bounded by the data it frames plus a fixed allowance
// (the server's request reader: e2e_reply_bounds_test.cpp), and a line is
// read no further than its bound.
TEST(HTTPChunkedIStream, FramingIsBoundedByItsData)
{
    auto repeat = [](const std::string& s, int n)
    {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // One-byte chunks with 59-byte extensions: refused once the framing
    // outgrows the data by the allowance, having read about that much.
    const std::string hostile = repeat("1;" + std::string(59, 'e') + "\r\nx\r\n", 40000);
    {
        // One piece is 66 bytes long: a size line of 61, its line end, one byte of data and
        // another line end. The 40000 pieces make 2,640,000 bytes for 40,000 bytes of data.
        std::istringstream in(hostile + "0\r\n\r\n");
        HTTPChunkedIStream body(in);
        const std::string got((std::istreambuf_iterator<char>(body)), {});
        EXPECT_TRUE(body.isBad());
        EXPECT_EQ(body.getError(), String(ChunkFraming::TOO_MUCH));
        // tellg gives -1 once the stream has failed, which the cast turns into a huge number, so
        // reading on to the end of the input fails this check too.
        EXPECT_LT(static_cast<std::size_t>(in.tellg()),
                  2 * got.size() + CHUNK_FRAMING_ALLOWANCE + 2 * MAX_CHUNK_SIZE_LINE);
    }
    {
        // A size line that never ends is refused after its bound, not held.
        std::istringstream in("1" + std::string(10 << 20, ' '));
        // The input is a digit and 10,485,760 blanks with no line end, so a reader waiting for the
        // end of the line would take in all of it.
        HTTPChunkedIStream body(in);
        const std::string got((std::istreambuf_iterator<char>(body)), {});
        EXPECT_TRUE(body.isBad());
        EXPECT_LT(static_cast<std::size_t>(in.tellg()), 2 * MAX_CHUNK_SIZE_LINE);
    }
}
