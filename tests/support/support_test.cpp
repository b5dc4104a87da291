#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "support/RunCommand.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

using testsupport::runCommand;

namespace
{
bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}
}  // namespace

TEST(TempDirTest, MakesAPrivateFolderAndRemovesTheWholeTree)
{
    std::string kept;
    {
        testsupport::TempDir dir("support-test");
        kept = dir.path();
        struct stat st;
        ASSERT_EQ(::stat(kept.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_NE(kept.find("/support-test-"), std::string::npos);

        const std::string f = dir.write("etc/deep/a.conf", "key = value\n", 0600);
        EXPECT_EQ(f, dir.file("etc/deep/a.conf"));
        std::ifstream in(f);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "key = value");
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        dir.mkdir("var/run");
        dir.symlink("link", "/nonexistent-target");

        testsupport::TempDir other("support-test");
        EXPECT_NE(other.path(), kept) << "two folders never collide";
    }
    EXPECT_FALSE(exists(kept)) << "removed with everything in it";

    testsupport::TempDir open("support-test", 0755);
    struct stat st;
    ASSERT_EQ(::stat(open.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    testsupport::ScopedEnv badTmp("TMPDIR", "/nonexistent-folder");
    EXPECT_THROW(testsupport::TempDir(), std::runtime_error);
}

TEST(ScopedEnvTest, RestoresTheValueOrTheAbsence)
{
    ::unsetenv("SUPPORT_TEST_VAR");
    {
        testsupport::ScopedEnv set("SUPPORT_TEST_VAR", "one");
        EXPECT_STREQ(std::getenv("SUPPORT_TEST_VAR"), "one");
        {
            testsupport::ScopedEnv unset("SUPPORT_TEST_VAR", nullptr);
            EXPECT_EQ(std::getenv("SUPPORT_TEST_VAR"), nullptr);
            testsupport::ScopedEnv empty("SUPPORT_TEST_VAR", "");
            EXPECT_STREQ(std::getenv("SUPPORT_TEST_VAR"), "");
        }
        EXPECT_STREQ(std::getenv("SUPPORT_TEST_VAR"), "one") << "inner scopes put it back";
    }
    EXPECT_EQ(std::getenv("SUPPORT_TEST_VAR"), nullptr) << "unset before, unset after";
}

TEST(ScopedEnvTest, TimeZoneReachesTheCLibraryAndIsPutBack)
{
    testsupport::ScopedTimeZone utc("UTC");
    const std::time_t noon = std::time_t{12} * 3600;
    std::tm tm{};
    {
        testsupport::ScopedTimeZone tokyo("Asia/Tokyo");
        ::localtime_r(&noon, &tm);
        EXPECT_EQ(tm.tm_hour, 21);
    }
    ::localtime_r(&noon, &tm);
    EXPECT_EQ(tm.tm_hour, 12) << "tzset ran again after TZ was restored";
}

TEST(RunCommandTest, CapturesOutputStatusAndEnvironment)
{
    testsupport::ScopedEnv var("SUPPORT_TEST_VAR", "inherited");
    struct Case
    {
        const char* command;
        int status;
        const char* output;
        const char* errorOutput;
    };
    const Case cases[] = {
        {"printf 'a\\nb'", 0, "a\nb", ""},
        {"echo $SUPPORT_TEST_VAR", 0, "inherited\n", ""},
        {"echo out; echo err >&2; exit 3", 3, "out\n", "err\n"},
        {"cat", 0, "", ""},  // standard input is empty, not the test's own
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.command);
        const testsupport::CommandResult r = runCommand(c.command);
        EXPECT_EQ(r.exitStatus, c.status);
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(r.errorOutput, c.errorOutput);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.ok(), c.status == 0);
    }
    EXPECT_EQ(testsupport::runOutput("echo x; exit 1"), "x\n");
}

TEST(RunCommandTest, TimeLimitEndsTheWholeGroup)
{
    testsupport::TempDir dir;
    const auto start = std::chrono::steady_clock::now();
    // The shell starts a child that would outlive it; the group ends both.
    const testsupport::CommandResult r = runCommand(
        "(sleep 30; touch " + dir.file("late") + ") & sleep 30", std::chrono::milliseconds(200));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.exitStatus, -1);
    EXPECT_FALSE(exists(dir.file("late")));
}
