/*
 * Checks the exact bytes of a multipart body and that the length announced beforehand matches
 * them. The same body is read bytewise, in small pieces and whole, and is written with writeTo();
 * the results must not depend on the route. Python's parser then confirms that another reader
 * finds the same parts.
 */
#include "http/MultipartMixedContent.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ContentTestUtil.h"
#include "http/ApplicationOctetStreamContent.h"
#include "http/TextContent.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

using namespace TOVIKNS2::MIME;
using httptest::readAll;

namespace
{
// A content whose length is not known in advance (as a streamed body).
class UnknownLength : public TextPlainContent
{
public:
    using TextPlainContent::TextPlainContent;
    // Overrides this one answer and leaves getContentLength() alone, so the multipart has to
    // respect hasContentLength() to notice that the length is unknown.
    bool hasContentLength() override { return false; }
};

// 7 bytes of opening boundary line, 39 of header, 4 for its end, 5 of text and 9 for the closing
// boundary make 64. No CRLF follows the final "--".
const std::string BODY64 =
    "--xyz\r\ncontent-type: text/plain; charset=UTF-8\r\n\r\nhello\r\n--xyz--";
}  // namespace

TEST(MultipartMixedContent, OneTextPartIsSixtyFourExactBytes)
{
    ContentRef body(new MultipartMixedContent({ContentRef(new TextPlainContent("hello"))}, "xyz"));
    ASSERT_EQ(BODY64.size(), 64u);
    EXPECT_TRUE(body->hasContentLength());
    EXPECT_EQ(body->getContentLength(), 64u);
    EXPECT_EQ(toString(body->getContentType()), "multipart/mixed; boundary=xyz");
    // One byte at a time stops at each border between boundary, header and data. 64 single bytes
    // and the end mark make 65 results.
    httptest::ReadLog bytewise = readAll(body, 1);
    EXPECT_EQ(bytewise.bytes, BODY64);
    EXPECT_EQ(bytewise.results.size(), 65u);
    EXPECT_EQ(bytewise.results.back(), -1);
    httptest::ReadLog whole = readAll(body, 1000);
    EXPECT_EQ(whole.results, (std::vector<long long>{64, -1}));
    EXPECT_EQ(whole.bytes, BODY64);
    char buf[1];
    ContentStreamStateRef st = body->createInitialStreamState();
    // END_OF_DATA here does not mean that the body is finished: the next line reads all of it with
    // the same state.
    EXPECT_EQ(body->getData(buf, 0, st), END_OF_DATA) << "n = 0 delivers nothing";
    EXPECT_EQ(readAll(body, 1000, st).bytes, BODY64) << "and leaves the state as it was";
}

TEST(MultipartMixedContent, ManyPartsMatchTheirLengthAndParseAsMIME)
{
    // The zero byte would cut the part short if it were handled as a C string; 0xFF is not valid
    // UTF-8 either.
    const char bin[] = {'\0', '\x01', '\xFF', 'z'};
    // This boundary holds a slash, a blank and '=', so the content type must quote it while the
    // body lines carry it bare. raw is kept for addPart() after body has taken the object.
    MultipartMixedContent* raw = new MultipartMixedContent({}, "b/o u=nd");
    ContentRef body(raw);
    EXPECT_EQ(readAll(body, 10).bytes, "") << "no parts: no bytes";
    raw->addPart(ContentRef(new TextXMLContent("<Report/>")));
    raw->addPart(ContentRef(new ApplicationOctetStreamContent(bin, sizeof bin)));
    raw->addPart(ContentRef(new TextPlainContent(base::String())));
    const std::string wire = readAll(body, 7).bytes;
    EXPECT_EQ(wire.size(), body->getContentLength());
    EXPECT_EQ(wire.find("--b/o u=nd\r\ncontent-type: text/xml; charset=UTF-8\r\n\r\n<Report/>\r\n"
                        "--b/o u=nd\r\ncontent-type: application/octet-stream\r\n\r\n"),
              0u);
    // 2 for CRLF, 2 dashes, 8 for the boundary and 2 dashes make 14.
    EXPECT_EQ(wire.substr(wire.size() - 14), "\r\n--b/o u=nd--");
    // Written whole (parts held in memory go out as they lie), it is the
    // same bytes.
    std::ostringstream written;
    body->writeTo(written);
    EXPECT_TRUE(written.str() == wire);

    // An independent reader: Python's MIME parser.
    testsupport::TempDir dir("http-multipart");
    // The body alone does not name its boundary, so the parser needs this header in front.
    const std::string path =
        dir.write("body", "Content-Type: " + toString(body->getContentType()).toStdString() +
                              "\r\n\r\n" + wire);
    const testsupport::CommandResult r = testsupport::runCommand(
        "/usr/bin/python3 -c \"import email,sys\n"
        "m=email.message_from_binary_file(open(sys.argv[1],'rb'))\n"
        "for p in m.get_payload():\n"
        "  print(p.get_content_type(), p.get_payload(decode=True).hex())\" " +
            path,
        std::chrono::seconds(30));
    ASSERT_TRUE(r.ok()) << r.errorOutput;
    const std::string& out = r.output;
    // Payloads are printed in hex so that binary bytes survive the output; 0001ff7a is bin. The
    // empty part leaves just its type and a blank.
    EXPECT_EQ(out,
              "text/xml 3c5265706f72742f3e\n"
              "application/octet-stream 0001ff7a\n"
              "text/plain \n");
}

TEST(MultipartMixedContent, APartOfUnknownLengthIsReadButNotCounted)
{
    ContentRef body(new MultipartMixedContent(
        {ContentRef(new TextPlainContent("a")), ContentRef(new UnknownLength("bc"))}, "q"));
    // A single part without a length is enough to make the total unknown, although the first part
    // has one.
    EXPECT_FALSE(body->hasContentLength());
    try
    {
        (void)body->getContentLength();
        FAIL() << "no exception";
    }
    catch (const ContentException& e)
    {
        EXPECT_STREQ(e.getMessage(), "No ContentLength");
        EXPECT_EQ(e.getErrorCode(), 0);
    }
    EXPECT_EQ(readAll(body, 4096).bytes,
              "--q\r\ncontent-type: text/plain; charset=UTF-8\r\n\r\na\r\n"
              "--q\r\ncontent-type: text/plain; charset=UTF-8\r\n\r\nbc\r\n--q--");
}
