/*
 * Exercises the helpers for a fixed child environment, for switching to another user and for user
 * lookups. The user switch cannot be undone within a process, so that test starts this same binary
 * again as a child, passes the role and the user name in its environment, and compares the text
 * the child prints. It needs root and is skipped otherwise.
 */
#include "base/Secure.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/Exec.h"
#include "base/UserUtils.h"

using namespace base;

namespace
{
std::string selfExe()
{
    char buf[4096];
    // readlink does not terminate the text, so the string is built from the returned length. An
    // error gives an empty path.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string runAsChild(const char* user)
{
    Exec::Options o;
    o.environment = StringArray{"BASE_TEST_CHILD=runas", String(std::string("USER=") + user)};
    o.timeLimit = std::chrono::seconds(20);
    return Exec::run(StringArray{String(selfExe())}, o).output.toStdString();
}
}  // namespace

TEST(Secure, MinimalEnvironmentIsOnlyAFixedPath)
{
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string saved = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", "/tmp/evil:/usr/bin", 1);
    StringArray env = Secure::minimalEnvironment();
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_EQ(env.size(), 1u);
    EXPECT_EQ(env[0], String("PATH=") + Secure::MINIMAL_PATH);
    EXPECT_EQ(env[0].indexOf("evil"), String::npos);
}

TEST(Secure, RunAsTakesTheUsersIdsAndGroupsForGood)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "switching user needs root";
    }
    std::optional<Exec::Identity> nobody = UserUtils::getIdentity("nobody");
    ASSERT_TRUE(nobody.has_value());
    // The uid is expected twice, then the gid and the supplementary groups in their stored order.
    // With uid and gid 65534 and the single group 65534, the child must print "65534 65534 65534
    // 65534 | regain 0".
    std::string expect = std::to_string(nobody->uid) + " " + std::to_string(nobody->uid) + " " +
                         std::to_string(nobody->gid);
    for (gid_t g : nobody->supplementaryGroups)
    {
        expect += " " + std::to_string(g);
    }
    EXPECT_EQ(runAsChild("nobody"), expect + " | regain 0\n");
    EXPECT_NE(runAsChild("no-such-user-here").find("failed: runAs: unknown user"),
              std::string::npos);
    EXPECT_NO_THROW(Secure::rand_init());
}

TEST(UserUtils, LooksUpNamesAndIds)
{
    bool valid = false;
    EXPECT_EQ(UserUtils::getUserId("root", valid), 0u);
    EXPECT_TRUE(valid);
    (void)UserUtils::getUserId("no-such-user-here", valid);
    EXPECT_FALSE(valid);
    bool ok = false;
    EXPECT_EQ(UserUtils::getUserName(0, ok), "root");
    EXPECT_TRUE(ok);
    EXPECT_FALSE(UserUtils::getIdentity("no-such-user-here").has_value());
}
