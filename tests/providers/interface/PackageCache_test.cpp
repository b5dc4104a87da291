// The package cache: the removal of a package's folder and the ids that name
// one.
#include "distribution/PackageCache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/FileSystem.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace kovotest
{
namespace
{
using base::String;

TEST(PackageCache, RemovalTakesTheTreeAndLeavesWhatLinksPointTo)
{
    testsupport::TempDir root;
    testsupport::ScopedEnv systemRoot{"WEXCM_ROOT", root.path().c_str()};
    const std::string outside = root.mkdir("outside");
    root.write("outside/keep.txt", "keep");
    root.write("var/opt/brindle/wexcm/packagecache/P1/a/b/c.txt", "c");
    root.write("var/opt/brindle/wexcm/packagecache/P1/.hidden", "h");
    ASSERT_EQ(::symlink(outside.c_str(),
                        (root.path() + "/var/opt/brindle/wexcm/packagecache/P1/a/link").c_str()),
              0);
    OrvaneKovo::recursiveDeleteFiles("/var/opt/brindle/wexcm/packagecache/P1", true);
    EXPECT_FALSE(
        base::FileSystem::exists((root.path() + "/var/opt/brindle/wexcm/packagecache/P1").c_str()));
    EXPECT_TRUE(base::FileSystem::exists((outside + "/keep.txt").c_str()));
    OrvaneKovo::recursiveDeleteFiles("/var/opt/brindle/wexcm/packagecache/none", true);
    for (const char* id : {"", ".", "..", "a/b", "TST00001"})
    {
        SCOPED_TRACE(id);
        EXPECT_EQ(OrvaneKovo::isValidPackageID(id), std::string(id) == "TST00001");
    }
}
}  // namespace
}  // namespace kovotest
