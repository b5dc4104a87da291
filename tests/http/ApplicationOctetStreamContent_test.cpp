#include "http/ApplicationOctetStreamContent.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "ContentTestUtil.h"
#include "support/TempDir.h"

using namespace TOVIKNS2::MIME;
using httptest::readAll;
using Results = std::vector<long long>;

namespace
{
class FileContentTest : public ::testing::Test
{
protected:
    base::String file(const char* name, const std::string& bytes)
    {
        return base::String(m_dir.write(name, bytes));
    }
    base::String path(const char* name) const { return base::String(m_dir.file(name)); }
    testsupport::TempDir m_dir{"http-files"};
};
}  // namespace

TEST(ApplicationOctetStreamContent, CopiesItsBytesAndReadsThemInPieces)
{
    char data[] = "abcde";
    ContentRef c(new ApplicationOctetStreamContent(data, 5));
    data[0] = 'X';
    EXPECT_EQ(toString(c->getContentType()), "application/octet-stream");
    EXPECT_EQ(c->getContentLength(), 5u);
    httptest::ReadLog r = readAll(c, 2);
    EXPECT_EQ(r.results, (Results{2, 2, 1, -1}));
    EXPECT_EQ(r.bytes, "abcde");
    ContentRef empty(new ApplicationOctetStreamContent(base::Array<base::UInt8>()));
    EXPECT_EQ(readAll(empty, 2).results, (Results{-1}));
}

TEST_F(FileContentTest, DeliversTheFilesOneAfterAnother)
{
    const base::StringArray paths{file("a", "abc"), file("b", "de")};
    struct Case
    {
        std::size_t n;
        Results results;
        const char* why;
    };
    const Case cases[] = {
        {4, {3, 2, -1}, "a read past a file's end meets it"},
        {3, {3, 0, 2, -1}, "a read of exactly the rest does not: the next call gives 0"},
        {1, {1, 1, 1, 0, 1, 1, 0, -1}, "byte by byte: each end shows as a 0"},
    };
    ContentRef c(new FileApplicationOctetStreamContent(paths));
    EXPECT_EQ(c->getContentLength(), 5u);
    EXPECT_EQ(toString(c->getContentType()), "application/octet-stream");
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.why);
        httptest::ReadLog r = readAll(c, k.n);
        EXPECT_EQ(r.results, k.results);
        EXPECT_EQ(r.bytes, "abcde");
    }
    ContentRef none(new FileApplicationOctetStreamContent(base::StringArray()));
    EXPECT_EQ(none->getContentLength(), 0u);
    EXPECT_EQ(readAll(none, 4).results, (Results{0, -1}));
}

// A file that cannot be read used to end the data silently, so a post
// announced with the stat-ed length was sent short and reported as sent:
// 1. getContentLength stats the files and the request announces the sum;
// 2. reading meets the unreadable or missing file and stopped there (-1);
// 3. the peer got fewer bytes than announced.
// Reading now throws at the file that fails.
TEST_F(FileContentTest, AFileThatCannotBeReadFailsTheReading)
{
    m_dir.mkdir("dir");
    ContentRef unreadable(new FileApplicationOctetStreamContent({path("dir")}));
    EXPECT_NO_THROW(unreadable->getContentLength()) << "stat works on it";
    char buf[8];
    EXPECT_THROW(unreadable->getData(buf, 8, unreadable->createInitialStreamState()),
                 ContentException);

    ContentRef missing(new FileApplicationOctetStreamContent({file("a", "abc"), path("gone")}));
    try
    {
        (void)missing->getContentLength();
        FAIL() << "no exception";
    }
    catch (const ContentException& e)
    {
        EXPECT_EQ(std::string(e.getMessage()).rfind("stat: ", 0), 0u) << e.getMessage();
        EXPECT_EQ(e.getErrorCode(), ENOENT);
    }
    ContentStreamStateRef st = missing->createInitialStreamState();
    EXPECT_EQ(missing->getData(buf, 8, st), 3u);
    EXPECT_THROW(missing->getData(buf, 8, st), ContentException);
}

// A file that shrinks while it is read would deliver fewer bytes than were
// announced; one that grows, more. Each file gives exactly its size when
// opened, or the reading fails.
TEST_F(FileContentTest, AFileThatChangesWhileReadIsCaught)
{
    const base::String grows = file("grows", "abc");
    ContentRef c(new FileApplicationOctetStreamContent({grows}));
    ContentStreamStateRef st = c->createInitialStreamState();
    char buf[8];
    ASSERT_EQ(c->getData(buf, 1, st), 1u);
    std::ofstream(grows.c_str(), std::ios::app) << "more";
    EXPECT_EQ(readAll(c, 8, st).bytes, "bc") << "the size at opening holds";

    const base::String shrinks = file("shrinks", "abcdef");
    ContentRef s(new FileApplicationOctetStreamContent({shrinks}));
    ContentStreamStateRef st2 = s->createInitialStreamState();
    ASSERT_EQ(s->getData(buf, 2, st2), 2u);
    ASSERT_EQ(::truncate(shrinks.c_str(), 3), 0);
    EXPECT_THROW(readAll(s, 8, st2), ContentException);
}
