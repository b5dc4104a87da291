/*
 * Checks how the owners of a file are found from two kinds of package system: those that answer
 * reverse lookups themselves, and those whose packages must first be listed into a cache.
 * TableLocator plays both kinds from a table and counts its listings, which shows when the cache
 * was built or reused. The locator list and the cache outlive a single call, so tests install
 * their locators first and put the defaults back at the end. A test clock moves the cache's age
 * without waiting, and one test compares with the real dpkg.
 */
#include "software/OrvanePackageInformation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "support/RunCommand.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace
{
using base::String;
using base::StringArray;
using TOVIKNS2::E_CACHE_DISABLED;
using TOVIKNS2::E_CACHE_ENABLED;
using TOVIKNS2::PackageInfoArray;
using TOVIKNS2::PackageInfoRef;
using TOVIKNS2::PackageInformation;
using TOVIKNS2::PackageLocatorRef;

// Only the name is set, because the tests compare packages by name; the table below tells them
// apart by pointer.
PackageInfoRef package(const char* name)
{
    PackageInfoRef p(new PackageInformation);
    p->name = name;
    return p;
}

// A package system given by a table: its packages with their files, and
// whether it answers reverse lookups itself (then from the same table).
class TableLocator : public TOVIKNS2::PackageLocatorIFC
{
public:
    TableLocator(const char* name, bool reverse,
                 std::vector<std::pair<PackageInfoRef, StringArray>> packages)
        : m_name(name), m_reverse(reverse), m_packages(std::move(packages))
    {
    }
    // Grows by one per full listing of this system. The cache tests read it before and after a
    // call to tell a rebuild from a reuse.
    int listings() const { return m_listings; }

protected:
    PackageInfoArray doLocatePackages() const override
    {
        // The method is const and may run on several threads at once, hence the mutable atomic
        // counter.
        ++m_listings;
        PackageInfoArray all;
        for (const auto& entry : m_packages)
        {
            all.push_back(entry.first);
        }
        return all;
    }
    // Answers from the table whatever m_reverse says; whether a system is able to do this is told
    // by canDoReverseLookup alone. The comparison is exact, and owners come in table order.
    PackageInfoArray doReversePackageLookup(const String& file) const override
    {
        PackageInfoArray owners;
        for (const auto& [p, files] : m_packages)
        {
            for (const String& f : files)
            {
                if (f == file)
                {
                    owners.push_back(p);
                }
            }
        }
        return owners;
    }
    PackageInfoArray doGetPackageByName(const String& name) const override
    {
        PackageInfoArray found;
        for (const auto& entry : m_packages)
        {
            if (entry.first->name == name)
            {
                found.push_back(entry.first);
            }
        }
        return found;
    }
    bool canDoReverseLookup() const override { return m_reverse; }
    // Matches the package object itself and not its name. A package without files gives false and
    // leaves the output as it was, which is how "nofiles" behaves in the tests.
    bool doGetFilesForPackage(const PackageInfoRef& p, StringArray& files) const override
    {
        for (const auto& entry : m_packages)
        {
            if (entry.first.get() == p.get() && !entry.second.empty())
            {
                files = entry.second;
                return true;
            }
        }
        return false;
    }
    String doGetName() const override { return m_name; }

private:
    String m_name;
    bool m_reverse;
    std::vector<std::pair<PackageInfoRef, StringArray>> m_packages;
    mutable std::atomic<int> m_listings{0};
};

// Keeps the order of the array, so the expected strings check the order of the owners as well as
// who they are.
std::string names(const PackageInfoArray& packages)
{
    std::string text;
    for (const PackageInfoRef& p : packages)
    {
        text += (text.empty() ? "" : ",") + p->name.toStdString();
    }
    return text;
}

// Sets up one system of each kind. "Direct" answers reverse lookups; "Listed" does not, so its
// packages are found for a file only through the cache. /bin/tool belongs to a package of the
// first and to two of the second, which makes the merging visible. The clock is declared before
// the scope that refers to it.
class PackageCacheTest : public ::testing::Test
{
protected:
    PackageCacheTest()
        : m_clock(),
          m_scope(m_clock),
          m_direct(new TableLocator("Direct", true, {{package("direct"), {"/bin/tool"}}})),
          m_listed(new TableLocator("Listed", false,
                                    {{package("app"), {"/Applications/App", "/bin/tool"}},
                                     {package("helper"), {"/bin/tool", "/lib/helper"}},
                                     {package("nofiles"), {}}}))
    {
        // The references take over the two raw pointers, which the fixture keeps only to read the
        // listing counts. They are valid until the locators are reset.
        TOVIKNS2::setPackageLocators({PackageLocatorRef(m_direct), PackageLocatorRef(m_listed)});
    }
    // The reset runs before the members are destroyed, so the table locators leave the list while
    // the test clock still stands.
    ~PackageCacheTest() override { TOVIKNS2::resetPackageLocators(); }

    base::TestClock m_clock;
    base::ClockScope m_scope;
    TableLocator* m_direct;  // owned by the locator list
    TableLocator* m_listed;
};

TEST_F(PackageCacheTest, OwnersComeFromReverseLookupsThenTheCache)
{
    struct Case
    {
        const char* file;
        TOVIKNS2::PackageInfoCacheTypes type;
        const char* owners;
        const char* why;
    };
    // With the cache on, /bin/tool gets "direct" from the reverse lookup first and then "app" and
    // "helper" from the cache. With it off, the packages of "Listed" drop out, so /lib/helper has
    // no owner.
    const Case cases[] = {
        {"/bin/tool", E_CACHE_ENABLED, "direct,app,helper", "direct owners, then cached ones"},
        {"/lib/helper", E_CACHE_ENABLED, "helper", "only the cache knows it"},
        {"/lib/helper/", E_CACHE_ENABLED, "", "the path must match exactly"},
        {"/LIB/HELPER", E_CACHE_ENABLED, "", "case counts"},
        {"/bin/tool", E_CACHE_DISABLED, "direct", "cache off: reverse lookups only"},
        {"/lib/helper", E_CACHE_DISABLED, "", "cache off, no capable owner"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(names(TOVIKNS2::findPackagesForFile(c.file, c.type)), c.owners);
    }
    EXPECT_EQ(names(TOVIKNS2::getPackagesByName("helper")), "helper");
    EXPECT_TRUE(TOVIKNS2::getPackagesByName("unknown").empty());
}

TEST_F(PackageCacheTest, TheCacheLivesForAnHour)
{
    // Erases the cache when the test ends, so that entries stamped with the test clock are not
    // left behind.
    TOVIKNS2::PackageCacheAutoCleaner cleaner;
    TOVIKNS2::findPackagesForFile("/lib/helper", E_CACHE_ENABLED);
    EXPECT_EQ(m_listed->listings(), 1) << "the first call builds the cache";
    // The limit is inclusive: at an age of exactly 3600 seconds the cache still serves, and the
    // one second added below makes it 3601 and forces a new listing.
    m_clock.step(base::Time::TimeDuration::seconds(3600));
    TOVIKNS2::findPackagesForFile("/lib/helper", E_CACHE_ENABLED);
    EXPECT_EQ(m_listed->listings(), 1) << "exactly 3600 s old: reused";
    m_clock.step(base::Time::TimeDuration::seconds(1));
    EXPECT_EQ(names(TOVIKNS2::findPackagesForFile("/lib/helper", E_CACHE_ENABLED)), "helper");
    EXPECT_EQ(m_listed->listings(), 2) << "3601 s old: rebuilt";
    EXPECT_EQ(m_direct->listings(), 0) << "a locator with reverse lookup is never listed";
}

TEST_F(PackageCacheTest, TheCleanerErasesTheCacheAlsoOnUnwinding)
{
    try
    {
        // The cleaner stands inside the try block so that the exception destroys it before the
        // handler is entered.
        TOVIKNS2::PackageCacheAutoCleaner cleaner;
        TOVIKNS2::findPackagesForFile("/lib/helper", E_CACHE_ENABLED);
        throw std::runtime_error("run ends");
    }
    catch (const std::runtime_error&)
    {
    }
    EXPECT_EQ(m_listed->listings(), 1);
    // The clock has not moved, so age cannot explain a second listing; only the erasing can.
    TOVIKNS2::findPackagesForFile("/lib/helper", E_CACHE_ENABLED);
    EXPECT_EQ(m_listed->listings(), 2) << "an erased cache is built again at once";

    // Packages of the direct system come first, and "nofiles" is included although no file lookup
    // could ever return it.
    EXPECT_EQ(names(TOVIKNS2::getAllInstalledPackages(E_CACHE_ENABLED)),
              "direct,app,helper,nofiles")
        << "every package once: the listed ones from the cache";
    EXPECT_EQ(m_listed->listings(), 2);
    EXPECT_EQ(names(TOVIKNS2::getAllInstalledPackages(E_CACHE_DISABLED)),
              "direct,app,helper,nofiles");
    // The count goes from 2 to 4 over the listing with the cache off and this forced rebuild,
    // although the cache has not aged.
    TOVIKNS2::recreatePackageCache(E_CACHE_ENABLED);
    EXPECT_EQ(m_listed->listings(), 4);
}

// Lookups with the cache on always see it, while other threads erase it.
TEST_F(PackageCacheTest, ConcurrentLookupsWhileOthersErase)
{
    std::atomic<bool> stop{false};
    // The threads only count mismatches, and the check is made once after they have ended. If an
    // erase could slip in between building and reading the cache, a lookup would return "direct"
    // alone.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int i = 0; i < 4; ++i)
    {
        threads.emplace_back(
            [&]
            {
                for (int n = 0; n < 200; ++n)
                {
                    if (names(TOVIKNS2::findPackagesForFile("/bin/tool", E_CACHE_ENABLED)) !=
                        "direct,app,helper")
                    {
                        ++wrong;
                    }
                }
            });
    }
    // Each turn does a lookup with the cache off and then erases the cache as the cleaner leaves
    // the loop body, so erasing goes on for as long as the lookups do.
    std::thread eraser(
        [&]
        {
            while (!stop)
            {
                TOVIKNS2::findPackagesForFile("/bin/tool", E_CACHE_DISABLED);
                TOVIKNS2::PackageCacheAutoCleaner cleaner;
            }
        });
    // The lookup threads are joined before stop is set, so all 800 lookups run against the eraser.
    // Every thread must be joined before the function returns: they use its local variables by
    // reference, and destroying a joinable std::thread ends the program.
    for (std::thread& t : threads)
    {
        t.join();
    }
    stop = true;
    eraser.join();
    EXPECT_EQ(wrong, 0);
}

// Merged /usr: "/bin" and "/lib" are links into /usr on the machine (here a
// host root), "/sbin" a folder of its own. A file no package claims under
// its path takes the owners of its other spelling, from the direct look-ups
// and the cache alike; a file claimed under its own path keeps its owners.
TEST(MergedUsr, AFileTakesTheOwnersOfItsOtherSpelling)
{
    testsupport::TempDir host;
    for (const char* d : {"usr/bin", "usr/lib", "sbin"})
        std::filesystem::create_directories(host.path() + "/" + d);
    // The link targets are relative, so they resolve inside the temporary host; "/usr/bin" would
    // lead to the real machine.
    std::filesystem::create_directory_symlink("usr/bin", host.path() + "/bin");
    std::filesystem::create_directory_symlink("usr/lib", host.path() + "/lib");
    std::filesystem::create_directory_symlink("usr/lib32", host.path() + "/lib32");  // dangling
    // The variable must be set before the first lookup, because it decides whose /bin and /lib are
    // examined for links.
    const testsupport::ScopedEnv root("WEXCM_HOST_ROOT", host.path().c_str());
    // Paths are claimed under old and new spellings on purpose. The file named "both" has a
    // different owner under each, which shows that the other spelling is tried only when the given
    // one has no owner. "Listed" repeats the question for files known from the cache.
    TOVIKNS2::setPackageLocators(
        {PackageLocatorRef(new TableLocator("Direct", true,
                                            {{package("coreutils"), {"/bin/ls"}},
                                             {package("newer"), {"/usr/lib/libnew.so"}},
                                             {package("usrbin"), {"/usr/bin/both"}},
                                             {package("bin"), {"/bin/both"}},
                                             {package("admin"), {"/sbin/tool"}},
                                             {package("old32"), {"/lib32/libold.so"}}})),
         PackageLocatorRef(
             new TableLocator("Listed", false, {{package("listed"), {"/lib/cached.so"}}}))});
    const struct
    {
        const char* file;
        const char* owners;
        const char* why;
    } cases[] = {
        {"/usr/bin/ls", "coreutils", "the database knows /bin/ls"},
        {"/bin/ls", "coreutils", "its own spelling"},
        {"/lib/libnew.so", "newer", "the database knows the /usr spelling"},
        {"/usr/lib/cached.so", "listed", "the cache's files too"},
        {"/usr/bin/both", "usrbin", "claimed under its own path: that owner alone"},
        {"/usr/sbin/tool", "", "/sbin is no link: no other spelling"},
        {"/usr/binx/ls", "", "whole folder names only"},
        {"/usr/bin", "", "the folder itself has no other spelling"},
        {"/usr/lib32/libold.so", "", "a link that leads nowhere gives no other spelling"},
        {"/lib32/libold.so", "old32", "and its own spelling still counts"},
    };
    StringArray files;
    for (const auto& c : cases) files.push_back(c.file);
    // The answers come back in the order of the files, one array per file, so found[i] belongs to
    // cases[i].
    const base::Array<PackageInfoArray> found =
        TOVIKNS2::findPackagesForFiles(files, E_CACHE_ENABLED);
    // A fatal check, since the loop below indexes the result by the number of files.
    ASSERT_EQ(found.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
    {
        SCOPED_TRACE(cases[i].why);
        EXPECT_EQ(names(found[i]), cases[i].owners) << cases[i].file;
        // The single lookup must agree with the batch for every path, so neither can treat
        // spellings in its own way.
        EXPECT_EQ(names(TOVIKNS2::findPackagesForFile(cases[i].file, E_CACHE_ENABLED)),
                  cases[i].owners)
            << "one file at a time: " << cases[i].file;
    }
    // This test has no fixture class to tidy up, so it erases the cache built from its table
    // before putting the default locators back.
    TOVIKNS2::erasePackageCache();
    TOVIKNS2::resetPackageLocators();
}

// This machine: where /bin is a link into /usr (Debian 12), a program run as
// /usr/bin/X gets the package dpkg-query names for /bin/X.
TEST(MergedUsr, ThisMachinesProgramsUnderUsrHaveTheirPackages)
{
    std::error_code ec;
    // The error_code form returns false instead of throwing when /bin cannot be examined, which
    // leads to the skip.
    if (!std::filesystem::is_symlink("/bin", ec) || ::access("/usr/bin/dpkg-query", X_OK) != 0)
        GTEST_SKIP() << "no merged /usr with dpkg here";
    int compared = 0;
    for (const char* program : {"ls", "sleep", "cat"})
    {
        SCOPED_TRACE(program);
        const std::string shipped = std::string("/bin/") + program;
        const std::string own = testsupport::runOutput("dpkg-query -S -- /usr/bin/" +
                                                       std::string(program) + " 2>/dev/null");
        const std::string line =
            testsupport::runOutput("dpkg-query -S -- " + shipped + " 2>/dev/null");
        // A program is compared only if dpkg-query finds nothing under /usr/bin but does name an
        // owner under /bin; otherwise the other spelling would not be needed.
        if (!own.empty() || line.find(": ") == std::string::npos) continue;  // not this case
        // Cuts at the first colon or comma, so "coreutils: /bin/ls" gives "coreutils", and a name
        // followed by an architecture or by a second owner is shortened to the first name.
        const std::string owner = line.substr(0, line.find_first_of(":,"));
        EXPECT_EQ(names(TOVIKNS2::findPackagesForFile(("/usr/bin/" + std::string(program)).c_str(),
                                                      E_CACHE_DISABLED)),
                  owner);
        ++compared;
    }
    // Without this a run in which no program was compared would count as passed.
    if (compared == 0) GTEST_SKIP() << "dpkg here knows these programs under /usr/bin";
}
}  // namespace
