/*
 * Checks how absolute paths are placed below a configurable root and how that root is taken off
 * again. A table of roots and paths runs through both directions, and a second test covers paths
 * that the root does not contain.
 */
#include "tovikcommon/FixedPath.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "TestSupport.h"

namespace
{
TEST(FixedPath, RootFromTheEnvironmentMovesAbsolutePathsOnly)
{
    struct Case
    {
        const char* root;  // null: unset
        const char* path;
        const char* placed;
        const char* why;
    };
    const Case cases[] = {
        {nullptr, "/proc/cpuinfo", "/proc/cpuinfo", "production: unset leaves paths alone"},
        {"", "/etc/mtab", "/etc/mtab", "an empty value counts as unset"},
        {"/", "/etc/mtab", "/etc/mtab", "the real root changes nothing"},
        {"/tmp/t1", "/proc/cpuinfo", "/tmp/t1/proc/cpuinfo", "absolute path moves"},
        {"/tmp/t1//", "/etc/mtab", "/tmp/t1/etc/mtab", "trailing slashes of the root ignored"},
        {"/tmp/t1", "relative/name", "relative/name", "relative paths do not move"},
        {"/tmp/t1", "", "", "empty path stays empty"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Lives for one pass of the loop, so each case runs under its own root.
        const tovik_test::RootScope root(c.root);
        EXPECT_EQ(base::String(c.placed), TOVIKNS2::fixedPath(c.path));
        // Taking the root off must give back the original path in every case, including those
        // where nothing was added.
        EXPECT_EQ(base::String(c.path), TOVIKNS2::unfixedPath(TOVIKNS2::fixedPath(c.path)));
    }
}

TEST(FixedPath, UnfixedPathLeavesPathsOutsideTheRootAlone)
{
    const tovik_test::RootScope root("/tmp/t1");
    EXPECT_EQ(base::String("/"), TOVIKNS2::unfixedPath("/tmp/t1"));
    // "/tmp/t1" is a prefix of this path as text, but not as a folder. The match has to end at a
    // component boundary, or "0/x" would be left over.
    EXPECT_EQ(base::String("/tmp/t10/x"), TOVIKNS2::unfixedPath("/tmp/t10/x"));
    EXPECT_EQ(base::String("/usr/bin"), TOVIKNS2::unfixedPath("/usr/bin"));
}
}  // namespace
