/*
 * Checks three ways of draining a content: getContentData(), the OpenSSL BIO and the input stream.
 * All of them sit on getData(), which gives a byte count, 0 for a pause, or END_OF_DATA.
 * RecordingText logs those calls, so a test can check the sizes that were asked for as well as the
 * bytes that arrived.
 */
#include "http/MIMEContentIStream.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>

#include <iterator>
#include <string>
#include <vector>

#include "ContentTestUtil.h"
#include "http/MultipartMixedContent.h"
#include "http/TextContent.h"

using namespace TOVIKNS2::MIME;
using TOVIKNS2::HTTP::MIMEContentIStream;

namespace
{
// A text content that records what each getData call asked for and gave,
// and that can pause (return 0) before every piece.
class RecordingText : public TextPlainContent
{
public:
    explicit RecordingText(const std::string& text, bool pauses = false)
        : TextPlainContent(base::String(text)), m_pauses(pauses)
    {
    }
    std::size_t getData(char* buffer, std::size_t n, const ContentStreamStateRef& state) override
    {
        // The flag flips on each call, so calls alternate: the first returns 0, the second reads,
        // the third returns 0 again. It belongs to the object, not to the stream state. Without
        // m_pauses it is never touched.
        if (m_pauses && (m_paused = !m_paused))
        {
            calls.push_back({n, 0});
            return 0;
        }
        const std::size_t got = TextPlainContent::getData(buffer, n, state);
        calls.push_back({n, got == END_OF_DATA ? -1 : static_cast<long long>(got)});
        return got;
    }
    std::vector<std::pair<std::size_t, long long>> calls;

private:
    bool m_pauses;
    bool m_paused = false;
};
using Calls = std::vector<std::pair<std::size_t, long long>>;
}  // namespace

TEST(GetContentData, ReadsInStepsOf2048UpToTheMaximum)
{
    const std::string text(5000, 'x');
    RecordingText* all = new RecordingText(text);
    ContentRef a(all);
    base::Array<char> bytes = getContentData(a, END_OF_DATA);
    EXPECT_EQ(bytes.size(), 5000u);
    // 5000 = 2048 + 2048 + 904. The short third piece does not count as the end; a fourth call has
    // to report it.
    EXPECT_EQ(all->calls, (Calls{{2048, 2048}, {2048, 2048}, {2048, 904}, {2048, -1}}));

    RecordingText* part = new RecordingText(text);
    ContentRef p(part);
    EXPECT_EQ(getContentData(p, 3000).size(), 3000u);
    // The second request is cut to 3000 - 2048 = 952. Once the maximum is reached, the content is
    // not asked for its end.
    EXPECT_EQ(part->calls, (Calls{{2048, 2048}, {952, 952}}));

    EXPECT_EQ(getContentData(p, 0).size(), 0u);
    ContentStreamStateRef st = p->createInitialStreamState();
    // Leaves the state at 4990 of 5000, so the next call with the same state has ten bytes to
    // deliver.
    ASSERT_EQ(getContentData(p, st, 4990).size(), 4990u);
    base::Array<char> tail = getContentData(p, st, END_OF_DATA);
    EXPECT_EQ(std::string(tail.begin(), tail.end()), "xxxxxxxxxx") << "the caller's state goes on";

    try
    {
        (void)getContentData(ContentRef(), END_OF_DATA);
        FAIL() << "no exception";
    }
    catch (const ContentException& e)
    {
        EXPECT_STREQ(e.getMessage(), "Unable to get content data: Null content supplied");
    }
}

TEST(ContentBIO, ReadsTheContentAndAnswersNoControl)
{
    ContentRef text(new TextPlainContent("0123456789"));
    BIO* bio = BIO_new_httpcontent(text);
    ASSERT_NE(bio, nullptr);
    char buf[8];
    std::vector<int> results;
    std::string bytes;
    for (int i = 0; i < 4; ++i)
    {
        const int n = BIO_read(bio, buf, 4);
        results.push_back(n);
        if (n > 0) bytes.append(buf, n);
    }
    // Ten bytes in steps of four give 4, 4 and 2; the end is then reported as -1, not 0.
    EXPECT_EQ(results, (std::vector<int>{4, 4, 2, -1}));
    EXPECT_EQ(bytes, "0123456789");
    // Both answers are 0 even though the content is used up, so a caller learns of the end from
    // BIO_read() alone. BIO_flush() is a control call too and gets the same 0.
    EXPECT_EQ(BIO_ctrl(bio, BIO_CTRL_PENDING, 0, nullptr), 0);
    EXPECT_EQ(BIO_ctrl(bio, BIO_CTRL_EOF, 0, nullptr), 0);
    EXPECT_EQ(BIO_flush(bio), 0);
    EXPECT_STREQ(BIO_method_name(bio), "HTTP Content BIO");
    BIO_free(bio);

    // A null content does not stop the BIO from being made; the failure shows at the first read.
    BIO* empty = BIO_new_httpcontent(ContentRef());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(BIO_read(empty, buf, 4), -1);
    BIO_free(empty);
}

// A content may return 0 before its end. The stream buffer and the BIO took
// 0 as the end, so a body whose content paused (a file content between two
// files) was cut short:
// 1. the content returns 0 between two pieces;
// 2. the stream saw end of file, OpenSSL saw the end of its input;
// 3. the rest was never sent or encrypted.
TEST(ContentAdapters, APauseOfTheContentIsNotTheEnd)
{
    ContentRef streamed(new RecordingText("abcdef", true));
    MIMEContentIStream in(streamed);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abcdef");

    ContentRef viaBio(new RecordingText("abcdef", true));
    BIO* bio = BIO_new_httpcontent(viaBio);
    char buf[16];
    // The first getData() call returns 0, so getting 6 here shows that the BIO asked again instead
    // of passing the pause on.
    EXPECT_EQ(BIO_read(bio, buf, sizeof buf), 6);
    EXPECT_EQ(BIO_read(bio, buf, sizeof buf), -1);
    BIO_free(bio);
}

TEST(MIMEContentIStream, DeliversExactlyTheMultipartLength)
{
    ContentRef body(
        new MultipartMixedContent({ContentRef(new TextXMLContent(std::string(10000, 'x'))),
                                   ContentRef(new TextPlainContent("y"))},
                                  "bnd"));
    MIMEContentIStream in(body);
    EXPECT_TRUE(in.hasContentLength());
    const std::string all(std::istreambuf_iterator<char>(in), {});
    // The length is worked out ahead of reading, so it must agree with the bytes that really come,
    // part headers and boundaries included.
    EXPECT_EQ(all.size(), in.getContentLength());
    const base::Array<char> direct = getContentData(body, END_OF_DATA);
    EXPECT_EQ(all, std::string(direct.begin(), direct.end()));
    const ContentRef none;
    // The braces matter: with parentheses the statement would declare a variable called none.
    // Unlike the BIO, the stream refuses a null content on construction.
    EXPECT_THROW(MIMEContentIStream{none}, base::NULLReferenceException);
}
