/*
 * Checks how fixedPath places absolute paths below one of two roots named by environment
 * variables, and how unfixedPath takes the root away again. Paths in /etc/opt/brindle,
 * /var/opt/brindle and /opt/brindle go below the system root, other absolute paths below the host
 * root. Both variables are set before the calls, with a null pointer in the tables for an unset
 * one.
 */
#include "base/FixedPath.h"

#include <gtest/gtest.h>

#include "support/ScopedEnv.h"

namespace
{
TEST(FixedPath, EachPathGoesUnderItsOwnRoot)
{
    struct Case
    {
        const char* system;  // null: unset
        const char* host;
        const char* path;
        const char* placed;
        const char* why;
    };
    // The roots work apart: with only the system root set, /proc/cpuinfo stays where it is. A
    // folder matches only as a whole name, so /opt/brindle goes to /tmp/s but /opt/brindlex/bin
    // goes to /tmp/h.
    const Case cases[] = {
        {nullptr, nullptr, "/proc/cpuinfo", "/proc/cpuinfo",
         "production: unset leaves paths alone"},
        {nullptr, nullptr, "/etc/opt/brindle/wexcm/wexcm.conf", "/etc/opt/brindle/wexcm/wexcm.conf",
         "production: the system's files stay too"},
        {"/tmp/s", "/tmp/h", "/etc/opt/brindle/wexcm/wexcm.conf",
         "/tmp/s/etc/opt/brindle/wexcm/wexcm.conf", "configuration is the system's"},
        {"/tmp/s", "/tmp/h", "/var/opt/brindle/wexcm/cimomd/cimomd.socket",
         "/tmp/s/var/opt/brindle/wexcm/cimomd/cimomd.socket", "state is the system's"},
        {"/tmp/s", "/tmp/h", "/opt/brindle", "/tmp/s/opt/brindle", "the folder itself"},
        {"/tmp/s", "/tmp/h", "/opt/brindlex/bin", "/tmp/h/opt/brindlex/bin",
         "a longer name is not the system's folder"},
        {"/tmp/s", "/tmp/h", "/etc/opt/other", "/tmp/h/etc/opt/other", "a neighbour is the host's"},
        {"/tmp/s", "/tmp/h", "/proc/cpuinfo", "/tmp/h/proc/cpuinfo", "devices are the host's"},
        {"/tmp/s", "/tmp/h", "/usr/bin/lspci", "/tmp/h/usr/bin/lspci", "programs are the host's"},
        {"/tmp/s", nullptr, "/proc/cpuinfo", "/proc/cpuinfo", "the demo: the real machine"},
        {"/tmp/s", nullptr, "/opt/brindle/wexcm/bin/x", "/tmp/s/opt/brindle/wexcm/bin/x",
         "the demo: its own tree"},
        {nullptr, "/tmp/h", "/var/opt/brindle/x", "/var/opt/brindle/x",
         "the host root never places the system's files"},
        {"", "", "/etc/mtab", "/etc/mtab", "an empty value counts as unset"},
        {"/", "/", "/etc/mtab", "/etc/mtab", "the real root changes nothing"},
        {"/tmp/s//", "/tmp/h//", "/etc/mtab", "/tmp/h/etc/mtab", "trailing slashes ignored"},
        {"/tmp/s", "/tmp/h", "relative/name", "relative/name", "relative paths do not move"},
        {"/tmp/s", "/tmp/h", "", "", "empty path stays empty"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // The roots change from row to row, so fixedPath has to follow the current environment and
        // must not keep the roots of its first call.
        const testsupport::ScopedEnv system(base::SYSTEM_ROOT_VARIABLE, c.system);
        const testsupport::ScopedEnv host(base::HOST_ROOT_VARIABLE, c.host);
        const base::String placed = base::fixedPath(c.path);
        EXPECT_EQ(base::String(c.placed), placed);
        // The way back holds for each row: /tmp/s/opt/brindle loses /tmp/s, and a path that was
        // not moved comes back as it was.
        EXPECT_EQ(base::String(c.path), base::unfixedPath(placed));
    }
}

TEST(FixedPath, RootOfAPathFollowsItsLocation)
{
    const testsupport::ScopedEnv system(base::SYSTEM_ROOT_VARIABLE, "/tmp/s");
    const testsupport::ScopedEnv host(base::HOST_ROOT_VARIABLE, "/tmp/h");
    EXPECT_EQ(base::String("/tmp/s"), base::fixedPathRoot("/var/opt/brindle/wexcm"));
    EXPECT_EQ(base::String("/tmp/h"), base::fixedPathRoot("/proc"));
    EXPECT_EQ(base::String("/tmp/h"), base::fixedPathRoot("/"));
    EXPECT_EQ(base::String(), base::fixedPathRoot("proc"));
    // A trailing slash does not change which folder is meant, but the parent folder /etc/opt does
    // not belong to the system.
    EXPECT_TRUE(base::isSystemPath("/etc/opt/brindle/"));
    EXPECT_FALSE(base::isSystemPath("/etc/opt"));
}

TEST(FixedPath, UnfixedPathTakesAwayOnlyAWholeRoot)
{
    struct Case
    {
        const char* system;
        const char* host;
        const char* path;
        const char* unfixed;
        const char* why;
    };
    // /tmp/h/sys/etc/x lies in both /tmp/h and /tmp/h/sys. The longer root has to be taken away,
    // as the shorter would leave /sys/etc/x instead of /etc/x. A path equal to the root becomes /
    // and not an empty string.
    const Case cases[] = {
        {"/tmp/t1", "/tmp/t1", "/tmp/t1", "/", "the root itself is /"},
        {"/tmp/t1", "/tmp/t1", "/tmp/t10/x", "/tmp/t10/x", "a longer name is not in the root"},
        {"/tmp/t1", "/tmp/t1", "/usr/bin", "/usr/bin", "outside both roots"},
        {"/tmp/h/sys", "/tmp/h", "/tmp/h/sys/etc/x", "/etc/x", "nested roots: the longer one"},
        {"/tmp/h/sys", "/tmp/h", "/tmp/h/proc", "/proc", "nested roots: the outer one"},
        {nullptr, nullptr, "/tmp/t1/x", "/tmp/t1/x", "no root set"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        const testsupport::ScopedEnv system(base::SYSTEM_ROOT_VARIABLE, c.system);
        const testsupport::ScopedEnv host(base::HOST_ROOT_VARIABLE, c.host);
        EXPECT_EQ(base::String(c.unfixed), base::unfixedPath(c.path));
    }
}
}  // namespace
