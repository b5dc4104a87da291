/*
 * Checks file queries, folder listings, exclusive creation, temporary files, reading and streams
 * on real files. Each test gets its own fixture object and with it a new temporary folder, where
 * path() turns a short name into a full path and put() writes content. Failure shows in two ways:
 * some calls throw FileSystemException, others return false or an empty File, and the tests fix
 * which call does which. Much of the setup uses plain system calls, so it does not lean on the
 * functions being tested.
 */
#include "base/FileSystem.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/IFileStream.h"
#include "base/OFileStream.h"
#include "support/TempDir.h"

using namespace base;

namespace
{

// A fresh folder per test, removed with everything in it.
class FileSystemTest : public ::testing::Test
{
protected:
    String path(const char* name) const { return String(m_dir + "/" + name); }
    void put(const char* name, const std::string& data) const
    {
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file, so the next call already sees the data.
        std::ofstream(m_dir + "/" + name, std::ios::binary) << data;
    }
    // Must stay declared before m_dir: members are initialised in this order, and m_dir takes its
    // value from m_tmp.
    testsupport::TempDir m_tmp{"base-fs"};
    std::string m_dir = m_tmp.path();
};

}  // namespace

TEST_F(FileSystemTest, FileInformationTellsTypeSizeAndTimes)
{
    put("f", "12345");
    ASSERT_EQ(::mkdir(path("d").c_str(), 0700), 0);
    // The target is the relative name f, which the kernel resolves from the link's own folder and
    // not from the working folder.
    ASSERT_EQ(::symlink("f", path("l").c_str()), 0);
    struct
    {
        String path;
        bool follow;
        FileSystem::FileInformation::EFileType type;
        const char* why;
    } cases[] = {
        {path("f"), true, FileSystem::FileInformation::E_FILE_TYPE_FILE, "regular file"},
        {path("d"), true, FileSystem::FileInformation::E_FILE_TYPE_DIRECTORY, "folder"},
        {path("l"), false, FileSystem::FileInformation::E_FILE_TYPE_SYMLINK, "link itself"},
        {path("l"), true, FileSystem::FileInformation::E_FILE_TYPE_FILE, "link followed"},
        {"/dev/null", true, FileSystem::FileInformation::E_FILE_TYPE_SPECIAL, "device"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(FileSystem::getFileInformation(c.path, c.follow).type, c.type);
    }
    struct stat st;
    // The times depend on when the test runs, so a plain stat of the same file supplies the
    // expected values.
    ASSERT_EQ(::stat(path("f").c_str(), &st), 0);
    FileSystem::FileInformation info = FileSystem::getFileInformation(path("f"));
    EXPECT_EQ(info.size, 5u);
    EXPECT_EQ(info.mtime.get(), st.st_mtime);
    EXPECT_EQ(info.ctime.get(), st.st_ctime);
    UInt64 size = 0;
    EXPECT_TRUE(FileSystem::getFileSize(path("f"), size));
    EXPECT_EQ(size, 5u);
    EXPECT_FALSE(FileSystem::getFileSize(path("missing"), size));
}

TEST_F(FileSystemTest, ExaminingAMissingPathThrowsWithPathAndErrnoText)
{
    try
    {
        (void)FileSystem::getFileInformation(path("missing"));
        FAIL() << "no exception";
    }
    catch (const FileSystemException& e)
    {
        std::string msg = e.getMessage();
        EXPECT_NE(msg.find(m_dir + "/missing"), std::string::npos) << msg;
        EXPECT_NE(msg.find("No such file or directory"), std::string::npos) << msg;
        // The exception carries the errno value besides the text, so a caller can test for ENOENT
        // without searching the message.
        EXPECT_EQ(e.getErrorCode(), ENOENT);
    }
    EXPECT_THROW(FileSystem::getFileContents(path("missing")), FileSystemException);
    EXPECT_THROW(FileSystem::getFileLines(path("missing")), FileSystemException);
    EXPECT_THROW(FileSystem::realPath(path("missing/x")), FileSystemException);
}

TEST_F(FileSystemTest, QueriesAnswerFalseOnFailure)
{
    put("f", "x");
    ASSERT_EQ(::chmod(path("f").c_str(), 0755), 0);
    // The target never exists. exists() follows the link and answers false, while isLink() looks
    // at the link itself and answers true.
    ASSERT_EQ(::symlink("nowhere", path("dangling").c_str()), 0);
    EXPECT_TRUE(FileSystem::exists(path("f")));
    EXPECT_TRUE(FileSystem::canRead(path("f")));
    EXPECT_TRUE(FileSystem::canWrite(path("f")));
    EXPECT_TRUE(FileSystem::isExecutable(path("f")));
    EXPECT_FALSE(FileSystem::isDirectory(path("f")));
    EXPECT_TRUE(FileSystem::isDirectory(String(m_dir)));
    EXPECT_FALSE(FileSystem::exists(path("dangling")));
    EXPECT_TRUE(FileSystem::isLink(path("dangling")));
    // The second path lacks its parent folder too; both kinds of absence have to give a plain
    // false and no exception.
    for (const char* p : {"missing", "missing/deeper"})
    {
        SCOPED_TRACE(p);
        EXPECT_FALSE(FileSystem::exists(path(p)));
        EXPECT_FALSE(FileSystem::canRead(path(p)));
        EXPECT_FALSE(FileSystem::canWrite(path(p)));
        EXPECT_FALSE(FileSystem::isExecutable(path(p)));
        EXPECT_FALSE(FileSystem::isDirectory(path(p)));
        EXPECT_FALSE(FileSystem::removeFile(path(p)));
    }
}

TEST_F(FileSystemTest, DirectoryContentsIncludeDotEntries)
{
    put("a", "");
    put("b", "");
    StringArray names;
    ASSERT_TRUE(FileSystem::getDirectoryContents(String(m_dir), names));
    std::set<std::string> got;
    for (const String& n : names)
    {
        got.insert(n.toStdString());
    }
    // Compared as a set because the order in which a folder lists its entries is not fixed.
    EXPECT_EQ(got, (std::set<std::string>{".", "..", "a", "b"}));
    EXPECT_FALSE(FileSystem::getDirectoryContents(path("missing"), names));
    // names still held the four entries of the call before, so a failed call has to empty it and
    // not leave old names behind.
    EXPECT_EQ(names.size(), 0u);
}

TEST_F(FileSystemTest, CreateFileIsExclusiveAndNeverFollowsALink)
{
    File f = FileSystem::createFile(path("marker"));
    ASSERT_TRUE(f);
    EXPECT_EQ(FileSystem::write(f, "ab", 2), 2);
    EXPECT_EQ(FileSystem::close(f), 0);

    File again = FileSystem::createFile(path("marker"));
    EXPECT_FALSE(again);
    // errno is read before another file call can change it. EEXIST tells a caller that the file
    // was already there, as opposed to, say, a missing permission.
    EXPECT_EQ(errno, EEXIST);

    // A planted link must not make the creation land on its target.
    ASSERT_EQ(::symlink((m_dir + "/target").c_str(), path("trap").c_str()), 0);
    // The link points to a file that does not exist, so a creation that followed it would succeed
    // and leave a file at target.
    EXPECT_FALSE(FileSystem::createFile(path("trap")));
    EXPECT_FALSE(FileSystem::exists(path("target")));

    EXPECT_TRUE(FileSystem::makeDirectory(path("sub"), 0700));
    EXPECT_FALSE(FileSystem::makeDirectory(path("sub"), 0700));
    EXPECT_TRUE(FileSystem::removeDirectory(path("sub")));
}

TEST_F(FileSystemTest, TempFilesAreUniquePrivateAndNamed)
{
    String a, b;
    // The first argument receives the path of the new file, the second says in which folder to
    // create it.
    File fa = FileSystem::createTempFile(a, String(m_dir));
    File fb = FileSystem::createTempFile(b, String(m_dir));
    ASSERT_TRUE(fa);
    ASSERT_TRUE(fb);
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.startsWith(String(m_dir + "/")));
    struct stat st;
    ASSERT_EQ(::fstat(fa.getFd(), &st), 0);
    // The mask 0777 drops the file type and keeps the permission bits; 0600 means that only the
    // owner may read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(FileSystem::removeFile(a));
    String c;
    EXPECT_THROW(FileSystem::createTempFile(c, path("missing")), FileSystemException);
}

TEST_F(FileSystemTest, LinesAndWholeText)
{
    struct
    {
        std::string data;
        std::vector<std::string> lines;
        const char* why;
    } cases[] = {
        {"a\nb", {"a", "b"}, "last line without newline counts"},
        {"a\n\nb\n", {"a", "", "b"}, "inner empty line kept, none after the final newline"},
        {"", {}, "empty file"},
        {"a\r\n", {"a\r"}, "carriage return kept"},
    };
    // The file is written anew for each case, so no text of a longer earlier case remains.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        put("lines", c.data);
        StringArray got = FileSystem::getFileLines(path("lines"));
        ASSERT_EQ(got.size(), c.lines.size());
        for (size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_EQ(got[i].toStdString(), c.lines[i]);
        }
    }
    // The length is given because the text holds a null byte: a, null, b and 0xff make 4 bytes,
    // and without it the string would end after the a.
    const std::string binary("a\0b\xff", 4);
    put("bin", binary);
    EXPECT_EQ(FileSystem::getFileContents(path("bin")).toStdString(), binary);
}

TEST_F(FileSystemTest, PositionedReadGivesExactCountsAndShortAtEnd)
{
    put("data", "0123456789");
    File f = FileSystem::openFile(path("data"), O_RDONLY);
    ASSERT_TRUE(f);
    char buf[8] = {0};
    // The arguments are buffer, count and offset in the file, so four bytes from offset 3 of
    // 0123456789 are 3456.
    EXPECT_EQ(f.read(buf, 4, 3), 4);
    EXPECT_EQ(std::string(buf, 4), "3456");
    EXPECT_EQ(f.read(buf, 8, 6), 4);  // only four bytes remain
    // An offset beyond the end is no error: the read gives 0, just as at the end of the file.
    EXPECT_EQ(f.read(buf, 8, 100), 0);
    // The positioned reads left the file position at the start.
    EXPECT_EQ(FileSystem::read(f, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "01");
    File none = FileSystem::openFile(path("missing"), O_RDONLY);
    EXPECT_FALSE(none);
    // Reading from an empty File is allowed and reports -1, like a failed read.
    EXPECT_EQ(none.read(buf, 1), -1);
}

TEST_F(FileSystemTest, FileStreamsTakeStringPaths)
{
    {
        // The inner block ends the life of out, which flushes and closes the file before it is
        // read back.
        OFileStream out(path("s"));
        out << "one\ntwo\n";
    }
    IFileStream in(path("s"));
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "one");
    IFileStream missing(path("missing"));
    EXPECT_FALSE(missing);
}
