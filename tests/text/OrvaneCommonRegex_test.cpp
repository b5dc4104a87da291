/*
 * Exercises sed-like rewriting at three levels: realSed runs a sed command on text line by line,
 * sed replaces the first match in a whole text using a percent template, and unprivilegedSed
 * applies such a template to the lines of a file. The file tests share a fixture that provides a
 * temporary directory, and look beyond the contents at mode, symbolic link and leftover entries.
 * Two of them change permissions or process limits and put them back before their final checks.
 */
#include "text/OrvaneCommonRegex.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "base/BaseExceptions.h"
#include "support/TempDir.h"
#include "text_log_helper.h"

namespace
{
using base::String;
using TOVIKNS2::realSed;

// The clean-up command the client applies to every report: 29 characters,
// every backslash one character.
const char* const CLEANUP = "s/\\\\u([0-9a-fA-F]{4})/\\\\x\\1/g";

TEST(RealSed, CommandsOnLines)
{
    // Guards the C++ escaping of the literal: a lost or doubled backslash would change the count,
    // and the clean-up rows would then test another command.
    ASSERT_EQ(std::string(CLEANUP).size(), 29u);
    // An unrecognised command returns the text unchanged instead of throwing. In the row "start
    // end\nx\nend\ny" the first line opens the range, its own "end" is not considered, and the
    // third line closes it, so only "y" is left.
    struct Case
    {
        const char* command;
        const char* text;
        const char* expected;
        const char* why;
    } cases[] = {
        {CLEANUP, "a\\u00e9b", "a\\x00e9b", "clean-up rewrites the escape"},
        {CLEANUP, "\\u0041 and \\u00FF\nnext \\u1234", "\\x0041 and \\x00FF\nnext \\x1234",
         "every escape on every line"},
        {CLEANUP, "a\\u12g4b", "a\\u12g4b", "non-hex digit stays"},
        {"s/a/b/", "aaa\naa", "baa\nba", "first match per line"},
        {"s/a/b/g", "aaa\naa", "bbb\nbb", "every match"},
        {"s/^a/b/g", "aaa", "bbb", "each rest searched as a text of its own"},
        {"s/(x)(y)/\\2\\1/", "axyb", "ayxb", "subexpressions"},
        {"s/x/\\0\\0/", "x", "xx", "whole match twice"},
        {"s/a/100%/", "a", "100%", "percent is literal"},
        {"s/a/b", "a", "b", "no closing delimiter"},
        {"s/a/b/x", "a", "a", "unknown trailing character: not recognised"},
        {"s/a/b\\", "a", "a", "trailing escape: not recognised"},
        {"s/a/b/gz", "aa", "bb", "garbage after g is ignored"},
        {"s/a/\\tb/", "a", "\\tb", "other escapes keep the backslash"},
        {"s/a/\\\\/", "a", "\\", "escaped backslash"},
        {"s|a/b|c|", "a/b", "c", "any delimiter"},
        {"x", "abc", "abc", "unknown command"},
        {"", "abc", "abc", "empty command"},
        {"/^#/d", "a\n#b\nc", "a\nc", "delete matching lines"},
        {"/start/,/end/d", "a\nstart\nb\nend\nc", "a\nc", "delete a range"},
        {"/start/,/end/d", "a\nstart\nb", "a\nstart\nb", "unclosed range stays"},
        {"/start/,/end/d", "start end\nx\nend\ny", "y",
         "a line matching both does not close itself"},
        {"/s/,/e/d", "s\ne\nk\ns\ne", "k", "several ranges"},
        {"s/a/b/", "a\n", "b\n", "trailing newline survives"},
        {"s/a/b/", "\na", "\nb", "leading newline survives"},
        {"/a/d", "a\n\nb", "\nb", "empty lines are lines"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.why) + ": " + c.command);
        // The call takes the text first and the command second, the reverse of the column order in
        // the table.
        EXPECT_EQ(realSed(c.text, c.command), c.expected);
    }
}

TEST(RealSed, LogsUnderItsCategory)
{
    // The capture has to exist before the calls whose messages it collects.
    test::CapturedLog log;
    EXPECT_EQ(realSed("abc", "x"), "abc");
    EXPECT_EQ(realSed("aa", "s/a/b/gz"), "bb");
    base::StringArray lines = log.messages("tovik.common.regex", "regex: ");
    // Looks for a whole message, so other lines and their order do not matter. The level checks
    // below pass only the beginning of a message.
    auto has = [&](const char* text)
    { return std::find(lines.begin(), lines.end(), String(text)) != lines.end(); };
    EXPECT_TRUE(has("regex: Unknown sed operation (ignored): \"x\""));
    EXPECT_TRUE(has("regex: Invalid traling garbage (\"z\") in sed string \"s/a/b/gz\""));
    EXPECT_TRUE(has("regex: Resulting line with replacements is \"bb\""));
    EXPECT_EQ(log.level("tovik.common.regex", "regex: Unknown sed"), test::CapturedLog::DEBUG);
    EXPECT_EQ(log.level("tovik.common.regex", "regex: Resulting line"), test::CapturedLog::DEBUG3);
}

TEST(RealSed, EmptyMatchesInGlobalModeEnd)
{
    // Each of these loops forever when an empty match does not move the scan.
    struct Case
    {
        const char* command;
        const char* text;
        const char* expected;
    } cases[] = {
        {"s/x*/-/g", "abc", "-a-b-c-"},
        {"s/b*/-/g", "abc", "-a-c-"},
        {"s/b*/-/g", "", "-"},
        {"s/$/!/g", "ab", "ab!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(realSed(c.text, c.command), c.expected);
    }
}

TEST(RealSed, OptionsCompileTheCarriedExpression)
{
    EXPECT_EQ(realSed("ABC", "s/b/x/"), "ABC");
    // The third argument reaches the compilation of the expression inside the command: "b" finds
    // nothing in "ABC" by default but matches "B" here.
    EXPECT_EQ(realSed("ABC", "s/b/x/", TOVIKNS2::RegularExpression::E_CASE_INSENSITIVE), "AxC");
    // A recognised command with a broken expression throws, in the substitute form as well as the
    // delete form.
    EXPECT_THROW(realSed("abc", "s/(/x/"), TOVIKNS2::RegularExpressionException);
    EXPECT_THROW(realSed("abc", "/(/d"), TOVIKNS2::RegularExpressionException);
}

TEST(Sed, FirstMatchOfWholeText)
{
    EXPECT_EQ(TOVIKNS2::sed("abc", String("b"), "[%0]"), "a[b]c");
    EXPECT_EQ(TOVIKNS2::sed("abc", String("x"), "[%0]"), "abc");
    // In this template %1 is the first group and %% a literal percent sign, unlike realSed, where
    // percent has no meaning. Only the first match in the whole text is replaced, so "k=v" becomes
    // "v%" and the second line stays.
    EXPECT_EQ(TOVIKNS2::sed("k=v\nk=w", String("k=([a-z])"), "%1%%"), "v%\nk=w");
    EXPECT_THROW(TOVIKNS2::sed("abc", String("("), "x"), TOVIKNS2::RegularExpressionException);
}

class UnprivilegedSed : public ::testing::Test
{
protected:
    // The stream is a temporary that ends with the statement, so the contents are flushed and the
    // file is closed before the next step. Binary mode keeps the bytes as given.
    void write(const std::string& contents) { std::ofstream(m_file, std::ios::binary) << contents; }
    std::string read() const
    {
        std::ifstream in(m_file, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Answers 1 when the directory holds exactly one entry and 0 otherwise, also when the command
    // cannot be run. ls -A lists dot files too, so a leftover with a hidden name is noticed.
    int entries() const
    {
        std::string command = "test $(ls -A '" + m_dir + "' | wc -l) -eq 1";
        return std::system(command.c_str()) == 0 ? 1 : 0;
    }

    // Has to stay the first member: members are initialised in declaration order, and the two
    // paths below are taken from it.
    testsupport::TempDir m_tmp{"text-sed"};
    std::string m_dir = m_tmp.path();
    std::string m_file = m_tmp.file("conf");
};

TEST_F(UnprivilegedSed, RewritesEachLineKeepingMode)
{
    write("port=80\nhost=a\nport=8080\n");
    // Set explicitly so that the expected mode does not depend on the umask.
    ASSERT_EQ(chmod(m_file.c_str(), 0640), 0);
    // The template puts a 1 in front of the captured digits, so 80 becomes 180 and 8080 becomes
    // 18080. The anchor matches on the first and third lines, which shows that each line is
    // searched separately.
    TOVIKNS2::unprivilegedSed(m_file, String("^port=([0-9]+)"), "port=1%1");
    EXPECT_EQ(read(), "port=180\nhost=a\nport=18080\n");
    struct stat info;
    ASSERT_EQ(stat(m_file.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permission bits to compare.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(), 1) << "a temporary file was left";
}

TEST_F(UnprivilegedSed, FollowsASymbolicLink)
{
    write("a\n");
    std::string link = m_dir + "/link";
    ASSERT_EQ(symlink(m_file.c_str(), link.c_str()), 0);
    TOVIKNS2::unprivilegedSed(link, String("a"), "b");
    EXPECT_EQ(read(), "b\n");
    struct stat info;
    // lstat describes the link itself. stat would follow it and report a regular file whether or
    // not the link had been replaced by one.
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST_F(UnprivilegedSed, RefusesWhatItCannotRewrite)
{
    try
    {
        TOVIKNS2::unprivilegedSed(m_dir, String("a"), "b");
        FAIL() << "no exception";
    }
    catch (const base::FileSystemException& e)
    {
        EXPECT_EQ(String(e.getMessage()), String("File is not a regular file: ") + m_dir);
    }
    EXPECT_THROW(TOVIKNS2::unprivilegedSed(m_dir + "/missing", String("a"), "b"),
                 base::FileSystemException);
    // This test never writes to m_file, and the broken expression is still what has to be
    // reported.
    EXPECT_THROW(TOVIKNS2::unprivilegedSed(m_file, String("("), "b"),
                 TOVIKNS2::RegularExpressionException);
}

// What a process without write rights meets: 0 when every check holds, else
// the number of the check that failed.
int refusalsWithoutRights(const std::string& dir, const std::string& file)
{
    try
    {
        TOVIKNS2::unprivilegedSed(file, String("a"), "b");
        return 1;
    }
    catch (const base::FileSystemException& e)
    {
        if (String(e.getMessage()) != String("File cannot be written file: ") + file.c_str())
        {
            return 2;
        }
    }
    // The file may be written but its folder refuses the temporary file: an
    // error, and the file keeps its contents.
    std::string writable = dir + "/open";
    std::ifstream in(writable);
    std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try
    {
        TOVIKNS2::unprivilegedSed(writable, String("a"), "b");
        return 3;
    }
    catch (const base::FileSystemException&)
    {
    }
    std::ifstream again(writable);
    std::string after((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    // The comparison with "a\n" rules out that both reads failed and two empty strings compared
    // equal.
    return before == after && before == "a\n" ? 0 : 4;
}

TEST_F(UnprivilegedSed, RefusesWithoutWriteRights)
{
    write("a\n");
    std::string open = m_dir + "/open";
    std::ofstream(open) << "a\n";
    // The modes are set only after both files exist, since a directory of mode 0555 refuses new
    // entries to an ordinary user. One file is read-only and the other writable, so the two
    // refusals have different causes.
    ASSERT_EQ(chmod(m_file.c_str(), 0444), 0);
    ASSERT_EQ(chmod(open.c_str(), 0666), 0);
    ASSERT_EQ(chmod(m_dir.c_str(), 0555), 0);
    int result;
    if (geteuid() != 0)
    {
        result = refusalsWithoutRights(m_dir, m_file);
    }
    else
    {
        // Root may write anything: the checks run in a child that has
        // become an unprivileged user.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            // The group has to change first: once the user is no longer root, the process may not
            // change its group.
            if (setgid(65534) != 0 || setuid(65534) != 0)
            {
                // 90 lies outside the numbers that refusalsWithoutRights returns, so a failed
                // switch of user can be told from a failed check.
                _exit(90);
            }
            // _exit ends the child without running exit handlers or the destructors of the copied
            // fixture, which belong to the parent.
            _exit(refusalsWithoutRights(m_dir, m_file));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The exit status has a meaning only if the child ended normally and not by a signal.
        ASSERT_TRUE(WIFEXITED(status));
        result = WEXITSTATUS(status);
    }
    // Write permission returns before the checks below, so the directory can be emptied again
    // whatever they find.
    ASSERT_EQ(chmod(m_dir.c_str(), 0755), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read(), "a\n");
    std::string command = "test $(ls -A '" + m_dir + "' | wc -l) -eq 2";
    EXPECT_EQ(std::system(command.c_str()), 0) << "a temporary file was left";
}

// Regression: rewriting truncated the file first, so a write that failed half
// way (a full disk, a size limit) lost the rest of it. Step by step: a file of
// one short line; a replacement far longer than the size limit the process
// may write; the rewrite must fail with an error, the file keep its old
// contents and no temporary file stay behind.
TEST_F(UnprivilegedSed, FailedWriteLeavesFileIntact)
{
    write("a\nkeep me\n");
    // 65536 characters against a limit of 4096 bytes, so the rewritten first line alone cannot
    // fit.
    String longText(std::string(std::size_t{64} * 1024, 'x'));
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With the signal ignored, a write beyond the limit fails with an error code instead of ending
    // the process.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so an ordinary user can raise the soft
    // one again afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try
    {
        TOVIKNS2::unprivilegedSed(m_file, String("^a$"), longText);
    }
    catch (const base::FileSystemException&)
    {
        threw = true;
    }
    // Limit and signal handling apply to the whole process, so they are restored before the
    // checks, which may write output of their own.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_TRUE(threw);
    EXPECT_EQ(read(), "a\nkeep me\n");
    EXPECT_EQ(entries(), 1) << "a temporary file was left";
}

}  // namespace
