// The file search over fixture trees built here, under the machine root: the
// rule's root by whole components, links, sibling cycles, deep trees, the
// collection filter's limits, the temporary copies and the records.
#include "filesearch/FileSearch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneSoftwareInventoryFilter.h"
#include "base/FileSystem.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "base/Thread.h"
#include "base/ThreadCancelledException.h"
#include "client-common/KovoConfig.h"
#include "detail/BoundedReader.h"
#include "filecollection/FileCollectFilter.h"
#include "filesearch/FoundFiles.h"
#include "support/ChildProcess.h"
#include "support/HungMount.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace
{
using OrvaneKovo::CacheMap;
using OrvaneKovo::FileCollectFilter;
using OrvaneKovo::FileDetails;
using OrvaneKovo::FileDetailsArray;
using OrvaneKovo::FileFilter;
using OrvaneKovo::FileMatchRule;
using OrvaneKovo::FileMatchRules;

class FileSearch : public ::testing::Test
{
protected:
    testsupport::TempDir host{"wexcm-host"};
    testsupport::TempDir system{"wexcm-sys"};
    testsupport::ScopedEnv hostRoot{"WEXCM_HOST_ROOT", host.path().c_str()};
    testsupport::ScopedEnv systemRoot{"WEXCM_ROOT", system.path().c_str()};
    base::IntrusiveReference<base::TestLogAppender> log{new base::TestLogAppender};
    base::LogAppenderScope logScope{log};
    CacheMap cache;
    FileDetailsArray matched, rejected, unchanged;
    FileMatchRules searched;

    void SetUp() override { std::filesystem::create_directories(workDir()); }
    std::string workDir() const { return system.file("var/opt/brindle/wexcm/fileColTmp"); }
    std::vector<std::string> workFiles() const
    {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(workDir()))
        {
            out.push_back(e.path().filename().string());
        }
        return out;
    }

    FileMatchRule rule(const char* id, const char* wildcard, const char* root, bool subdirs,
                       base::UInt64 total = 1 << 20, base::UInt64 individual = 0)
    {
        return FileMatchRule(
            id, wildcard, 0, root,
            subdirs ? FileMatchRule::E_SEARCH_SUBDIRS : FileMatchRule::E_ROOT_ONLY,
            FileMatchRule::E_FILE,
            std::make_shared<FileCollectFilter>(total, individual, base::DateTime(), "", cache));
    }
    void search(const FileMatchRules& rules)
    {
        OrvaneKovo::findMatchingFiles(rules, matched, rejected, unchanged, searched);
    }
    static std::vector<std::string> paths(const FileDetailsArray& list)
    {
        std::vector<std::string> out;
        for (const FileDetails& f : list)
        {
            out.push_back(f.getFullFilePath().toStdString());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    bool logged(const char* text) const
    {
        for (const base::String& m : log->messages())
        {
            if (m.indexOf(text) != base::String::npos)
            {
                return true;
            }
        }
        return false;
    }
};

TEST_F(FileSearch, ARootCoversWholeComponentsOnly)
{
    host.write("data/ab/x.conf", "x");
    host.write("data/ab/sub/y.conf", "yy");
    host.write("data/abc/z.conf", "z");
    host.write("data/abc.conf", "w");
    host.write("data/ab/skip.txt", "t");
    search({rule("r", "*.conf", "/data/ab", true)});
    EXPECT_EQ(paths(matched), (std::vector<std::string>{"/data/ab/sub/y.conf", "/data/ab/x.conf"}));
    // Not below the root: a non-recursive rule takes the root's own files.
    matched.clear();
    searched.clear();
    search({rule("r2", "*.conf", "/data/ab/", false)});
    EXPECT_EQ(paths(matched), (std::vector<std::string>{"/data/ab/x.conf"}));
    // Each matched file has its own copy in the work folder, holding its bytes.
    ASSERT_EQ(matched.size(), 1u);
    EXPECT_EQ(base::FileSystem::getFileContents(matched[0].getTmpFilePath()), "x");
    EXPECT_EQ(matched[0].m_expression, "*.conf");
}

TEST_F(FileSearch, SiblingCyclesAndDeepTreesEndWithALogLine)
{
    host.write("cyc/a/f.conf", "a");
    host.write("cyc/b/g.conf", "b");
    host.symlink("cyc/a/l", "../b");
    host.symlink("cyc/b/l", "../a");
    std::string deep = "deep";
    for (std::size_t i = 0; i < OrvaneKovo::MAX_SEARCH_DEPTH + 20; ++i)
    {
        deep += "/d";
    }
    host.write(deep + "/bottom.conf", "x");
    host.write("deep/d/top.conf", "t");
    // A rule whose root lies through a link follows links out of its root:
    // from /cyc/a/l (that is /cyc/b) its link leads back to /cyc/a.
    search({rule("c", "*.conf", "/cyc", true), rule("cl", "*.conf", "/cyc/a/l", true),
            rule("d", "*.conf", "/deep", true)});
    EXPECT_TRUE(logged("(a link cycle); not entered.")) << "sibling cycle";
    EXPECT_TRUE(logged("levels below the start point; not entered.")) << "deep tree";
    const std::vector<std::string> found = paths(matched);
    EXPECT_EQ(found, (std::vector<std::string>{"/cyc/a/f.conf", "/cyc/a/l/g.conf", "/cyc/b/g.conf",
                                               "/deep/d/top.conf"}));
}

TEST_F(FileSearch, LinksAreNotCopiedAndLinksOutOfTheTreeAreNotFollowed)
{
    host.write("secret/shadow.conf", "root only");
    ASSERT_EQ(::chmod(host.file("secret/shadow.conf").c_str(), 0600), 0);
    host.write("tree/own.conf", "mine");
    host.symlink("tree/user.conf", "../secret/shadow.conf");  // a user's link
    ASSERT_EQ(::lchown(host.file("tree/user.conf").c_str(), 65534, 65534), 0);
    host.symlink("tree/out", "../secret");        // root's link to a folder out of the tree
    host.symlink("tree/alias.conf", "own.conf");  // root's link in the tree
    search({FileMatchRule(
        "any", "*.conf", 0, "/tree", FileMatchRule::E_SEARCH_SUBDIRS,
        FileMatchRule::E_FILE_OR_DIRECTORY,
        std::make_shared<FileCollectFilter>(1 << 20, 0, base::DateTime(), "", cache))});
    EXPECT_EQ(paths(matched), (std::vector<std::string>{"/tree/own.conf"}));
    EXPECT_EQ(paths(rejected), (std::vector<std::string>{"/tree/alias.conf"}))
        << "a link is matched by type 2, never copied";
    EXPECT_EQ(rejected[0].m_reason, "not a regular file");
    EXPECT_EQ(workFiles().size(), 1u) << "only the tree's own file was copied";
}

// A link to a folder that a rule walks anyway below its root is not
// followed for it: each file once, under its folder's own path. A rule that
// reaches the folder only through the link (its root lies through it), and
// a folder the rule does not reach under its own path (a skip file above
// it), are still walked through the link; links out of the tree and back
// up are not.
TEST_F(FileSearch, ALinkIntoATreeTheRulesWalkIsWalkedUnderTheTargetsPathOnly)
{
    host.write("m/usr/lib/x/a.conf", "a");
    host.write("m/usr/lib/x/sub/b.conf", "b");
    host.symlink("m/lib", "usr/lib");
    host.symlink("m/usr/lib/x/up", "../..");
    host.write("m/opt/hidden/.skip", "");
    host.write("m/opt/hidden/kept/c.conf", "c");
    host.symlink("m/alias", "opt/hidden/kept");
    host.write("elsewhere/d.conf", "d");
    host.symlink("m/out", "../elsewhere");
    const auto skipping = [&](const char* id, const char* root)
    {
        return FileMatchRule(
            id, "*.conf", 0, root, FileMatchRule::E_SEARCH_SUBDIRS, FileMatchRule::E_FILE,
            std::make_shared<FileCollectFilter>(1 << 20, 0, base::DateTime(), ".skip", cache));
    };
    const auto idsOf = [&](const std::string& path)
    {
        std::vector<std::string> ids;
        for (const FileDetails& f : matched)
        {
            if (f.getFullFilePath().toStdString() != path) continue;
            for (const base::String& id : f.matchedRuleIds()) ids.push_back(id.toStdString());
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    using Paths = std::vector<std::string>;
    const struct
    {
        FileMatchRules rules;
        Paths found;
    } cases[] = {
        {{skipping("all", "/m")},
         {"/m/alias/c.conf", "/m/usr/lib/x/a.conf", "/m/usr/lib/x/sub/b.conf"}},
        {{skipping("all", "/m"), skipping("lib", "/m/lib/x")},
         {"/m/alias/c.conf", "/m/lib/x/a.conf", "/m/lib/x/sub/b.conf", "/m/usr/lib/x/a.conf",
          "/m/usr/lib/x/sub/b.conf"}},
    };
    for (const auto& c : cases)
    {
        matched.clear();
        searched.clear();
        search(c.rules);
        EXPECT_EQ(paths(matched), c.found) << c.rules.size() << " rules";
        EXPECT_EQ(idsOf("/m/usr/lib/x/a.conf"), Paths{"all"});
        EXPECT_EQ(idsOf("/m/alias/c.conf"), Paths{"all"});
    }
    EXPECT_EQ(idsOf("/m/lib/x/a.conf"), Paths{"lib"}) << "the link's rule alone";
}

TEST_F(FileSearch, AFileReplacedAfterItsStatIsNotCopied)
{
    host.write("r/a.conf", "first");
    FileDetails swapped("/r", "a.conf");
    ASSERT_TRUE(swapped.isRegularFile());
    host.write("r/new", "other");  // a new file (inode) put at the same path
    std::filesystem::rename(host.file("r/new"), host.file("r/a.conf"));
    EXPECT_FALSE(swapped.makeTempCopy());
    EXPECT_EQ(swapped.m_reason, "the file was replaced after it was examined");
    ASSERT_EQ(::unlink(host.file("r/a.conf").c_str()), 0);
    host.write("secret", "root only");
    host.symlink("r/a.conf", "../secret");  // now a link where the file was
    EXPECT_FALSE(swapped.makeTempCopy());
    EXPECT_NE(swapped.m_reason.indexOf("could not be opened"), base::String::npos)
        << swapped.m_reason;
    EXPECT_TRUE(swapped.getTmpFilePath().empty());
    EXPECT_TRUE(workFiles().empty());
    // A file that shrank after its stat is copied whole, its size lowered.
    host.write("r/c.conf", "0123456789");
    FileDetails shrinking("/r", "c.conf");
    host.write("r/c.conf", "0123");
    ASSERT_TRUE(shrinking.makeTempCopy());
    EXPECT_EQ(shrinking.getFileSize(), 4u);
    EXPECT_FALSE(shrinking.makeTempCopy()) << "copied once";
}

TEST_F(FileSearch, LimitsRejectAndAbortWithTheirReasons)
{
    host.write("lim/big.conf", std::string(5000, 'b'));    // over the 4 KiB individual limit
    host.write("lim/empty.conf", "");                      // empty
    host.write("lim/sub/a.conf", std::string(3000, 'a'));  // the budget: 8 KiB
    host.write("lim/sub/c.conf", std::string(3000, 'c'));
    host.write("lim/sub/d.conf", std::string(3000, 'd'));
    host.write("other/ok.conf", "ok");
    search({rule("L", "*.conf", "/lim", true, base::UInt64{8} * 1024, base::UInt64{4} * 1024),
            rule("O", "*.conf", "/other", true)});
    // The third 3000-byte file passes the budget: the rule ends, its earlier
    // matches are taken back and their copies removed at once.
    EXPECT_EQ(paths(matched), (std::vector<std::string>{"/other/ok.conf"}));
    EXPECT_EQ(workFiles().size(), 1u);
    const auto reasonOf = [&](const char* path)
    {
        for (const FileDetails& f : rejected)
        {
            if (f.getFullFilePath() == path) return f.m_reason.toStdString();
        }
        return std::string("(not rejected)");
    };
    EXPECT_EQ(reasonOf("/lim/big.conf"),
              "file size (5000) exceeded max individual file size (4096)");
    EXPECT_EQ(reasonOf("/lim/empty.conf"), "File is empty");
    const FileMatchRules aborted = OrvaneKovo::getAbortedRules(searched);
    ASSERT_EQ(aborted.size(), 1u);
    EXPECT_EQ(aborted[0].getId(), "L");
    EXPECT_EQ(aborted[0].AbortReason(), "file size (9000) exceeded max size filter (8192)");
    EXPECT_EQ(aborted[0].matchedInfo().detail, "8");
}

// Each limit at its value, one byte below and one above: a file of exactly
// the individual limit is taken, one byte more is rejected; a running total
// that reaches the budget exactly keeps the rule, one byte past it ends it.
TEST_F(FileSearch, EachLimitAtJustBelowAndJustAboveItsValue)
{
    const struct
    {
        std::size_t first, second;  // two files, walked in name order
        base::UInt64 total, individual;
        std::vector<std::string> matched;
        const char* rejectedReason;  // of the second file; "" when none
        const char* abortReason;     // of the rule; "" when it is not ended
        const char* why;
    } cases[] = {
        {4095, 1, 1 << 20, 4096, {"/at/a.dat", "/at/b.dat"}, "", "", "one below the individual"},
        {4096, 1, 1 << 20, 4096, {"/at/a.dat", "/at/b.dat"}, "", "", "at the individual limit"},
        {1,
         4097,
         1 << 20,
         4096,
         {"/at/a.dat"},
         "file size (4097) exceeded max individual file size (4096)",
         "",
         "one above the individual limit"},
        {1, 4097, 1 << 20, 0, {"/at/a.dat", "/at/b.dat"}, "", "", "0: no individual limit"},
        {3000, 5191, 8192, 0, {"/at/a.dat", "/at/b.dat"}, "", "", "one below the budget"},
        {3000, 5192, 8192, 0, {"/at/a.dat", "/at/b.dat"}, "", "", "the budget reached exactly"},
        {3000,
         5193,
         8192,
         0,
         {},
         "",
         "file size (8193) exceeded max size filter (8192)",
         "one byte past the budget"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        std::filesystem::remove_all(host.file("at"));
        std::filesystem::remove_all(workDir());
        std::filesystem::create_directories(workDir());
        matched.clear();
        rejected.clear();
        unchanged.clear();
        searched.clear();
        host.write("at/a.dat", std::string(c.first, 'a'));
        host.write("at/b.dat", std::string(c.second, 'b'));
        search({rule("AT", "*.dat", "/at", false, c.total, c.individual)});
        EXPECT_EQ(paths(matched), c.matched);
        std::string reason;
        for (const FileDetails& f : rejected)
        {
            if (f.getFullFilePath() == "/at/b.dat") reason = f.m_reason.toStdString();
        }
        EXPECT_EQ(reason, c.rejectedReason);
        const FileMatchRules aborted = OrvaneKovo::getAbortedRules(searched);
        EXPECT_EQ(aborted.empty() ? std::string() : aborted[0].AbortReason().toStdString(),
                  c.abortReason);
    }
}

TEST_F(FileSearch, UnchangedFilesByTheCacheAndTheSkipFile)
{
    host.write("c/same.conf", "same");
    host.write("c/grown.conf", "grown");
    host.write("c/new.conf", "new");
    host.write("c/skipped/x.conf", "x");
    host.write("c/skipped/SKIP.DAT", "");
    const auto cached = [&](const char* path, base::UInt64 size)
    {
        wbem::CIMInstance inst("C00000000_0000_0000_0000_000000000010");
        const FileDetails now(base::String(path).substring(0, 2), base::String(path).substring(3));
        inst.setProperty("Value",
                         wbem::CIMValue(OrvaneKovo::cacheValueText(now.getModDate(), size)));
        cache.emplace(path, inst);
    };
    cached("/c/same.conf", 4);
    cached("/c/grown.conf", 3);
    search({FileMatchRule(
        "k", "*.conf", 0, "/c", FileMatchRule::E_SEARCH_SUBDIRS, FileMatchRule::E_FILE,
        std::make_shared<FileCollectFilter>(1 << 20, 0, base::DateTime(), "skip.dat", cache))});
    EXPECT_EQ(paths(matched), (std::vector<std::string>{"/c/grown.conf", "/c/new.conf"}));
    EXPECT_EQ(paths(unchanged), (std::vector<std::string>{"/c/same.conf"}));
    EXPECT_TRUE(rejected.empty());
}

TEST_F(FileSearch, RulesComparePathsAndCommitAsTheirFiltersSay)
{
    EXPECT_TRUE(OrvaneKovo::pathIsWithin("/data/ab/x", "/data/ab"));
    EXPECT_TRUE(OrvaneKovo::pathIsWithin("/data/ab", "/data/ab/"));
    EXPECT_TRUE(OrvaneKovo::pathIsWithin("/anything", "/"));
    EXPECT_FALSE(OrvaneKovo::pathIsWithin("/data/abc", "/data/ab"));
    EXPECT_FALSE(OrvaneKovo::pathIsWithin("/data", "/data/ab"));
    // An aborted rule stays aborted when a commit follows.
    host.write("m/f.conf", "f");
    FileMatchRule r("x", "*.CONF", 2, "/m", FileMatchRule::E_ROOT_ONLY, FileMatchRule::E_FILE,
                    nullptr);
    FileDetails f("/m", "f.conf");
    EXPECT_EQ(r.checkFile(f).outcome, FileFilter::E_MATCHED) << "case-insensitive option";
    r.Abort("stop", FileFilter::MatchedInfo{FileFilter::E_MATCHED, "d"});
    EXPECT_TRUE(f.commitByMatchedRule(r));
    EXPECT_TRUE(r.IsAborted());
    EXPECT_EQ(r.matchedInfo().detail, "d");
}

// A rule that searches below its root takes a file when the file's joined
// path lies within the root, however the folder text is spelled.
TEST_F(FileSearch, ARuleBelowItsRootTakesTheFilesWhosePathsLieWithinIt)
{
    struct Case
    {
        const char* dir;
        const char* name;
        const char* root;
        bool within;
    };
    const Case cases[] = {
        {"/data/ab", "x.conf", "/data/ab", true},
        {"/data/ab/", "x.conf", "/data/ab", true},
        {"/data/ab/c", "x.conf", "/data/ab/", true},
        {"/data/abc", "x.conf", "/data/ab", false},
        {"/data", "ab.conf", "/data/ab.conf", true},
        {"/data", "ab.conf", "/data/ab.conf/", true},
        {"/data", "ab.conf", "/data/ab", false},
        {"/data", "ab.conf", "/data/ab.conf/x", false},
        {"/data", "x.conf", "/dat", false},
        {"/", "x.conf", "/", true},
        {"/", "x.conf", "/x.conf", true},
        {"/", "x.conf", "/data", false},
        {"//data//ab", "x.conf", "/data/ab", true},
        {"/data//ab", "x.conf", "/data/abc", false},
    };
    base::FileSystem::FileInformation info;
    info.type = base::FileSystem::FileInformation::E_FILE_TYPE_FILE;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.dir) + " + " + c.name + " under " + c.root);
        const FileMatchRule rule("w", "*.conf", 0, c.root, FileMatchRule::E_SEARCH_SUBDIRS,
                                 FileMatchRule::E_FILE, nullptr);
        FileDetails file(c.dir, c.name, info);
        EXPECT_EQ(rule.checkFile(file).outcome == FileFilter::E_MATCHED, c.within);
        EXPECT_EQ(OrvaneKovo::pathIsWithin(file.getFullFilePath(), c.root), c.within);
    }
}

TEST_F(FileSearch, SoftwareInventoryTakesFilesAndFoldersNotLinksAndSkipsMarkedFolders)
{
    host.write("sw/app/tool.exe", "x");
    host.write("sw/app/lib/helper.exe", "x");
    host.mkdir("sw/app/plugin.exe");
    host.symlink("sw/app/alias.exe", "tool.exe");
    host.write("sw/hidden/secret.exe", "x");
    host.write("sw/hidden/SKPSWI.DAT", "");
    host.write("sw/other/skpswi.dat.bak", "");
    host.write("sw/other/ok.exe", "x");
    const auto run = [&](const char* skip)
    {
        matched.clear();
        searched.clear();
        search({FileMatchRule("s", "*.exe", 0, "/sw", FileMatchRule::E_SEARCH_SUBDIRS,
                              FileMatchRule::E_FILE_OR_DIRECTORY,
                              std::make_shared<OrvaneKovo::SoftwareInventoryFilter>(skip))});
        return paths(matched);
    };
    EXPECT_EQ(run(OrvaneKovo::DEFAULT_SOFTWARE_INVENTORY_SKIP_FILE),
              (std::vector<std::string>{"/sw/app/lib/helper.exe", "/sw/app/plugin.exe",
                                        "/sw/app/tool.exe", "/sw/other/ok.exe"}));
    EXPECT_TRUE(logged("SKPSWI.DAT was located in") || logged("skpswi.dat was located in"));
    EXPECT_TRUE(workFiles().empty()) << "software inventory copies nothing";
    const std::vector<std::string> all = run("");
    EXPECT_NE(std::find(all.begin(), all.end(), "/sw/hidden/secret.exe"), all.end())
        << "an empty skip name searches every folder";
}

// The skip check of the folders on the way to a root, the root included,
// is each rule's own, though the search reads each of those folders once
// for every rule and start point.
TEST_F(FileSearch, AMarkerOnTheWayToARootSkipsItForTheRulesThatHonourThatMarker)
{
    host.write("top/MARK.TOP", "");
    host.write("top/a/x.exe", "x");
    host.write("top/b/MARK.B", "");
    host.write("top/b/y.exe", "y");
    const auto inventory = [](const char* id, const char* root, const char* marker)
    {
        return FileMatchRule(id, "*.exe", 0, root, FileMatchRule::E_SEARCH_SUBDIRS,
                             FileMatchRule::E_FILE,
                             std::make_shared<OrvaneKovo::SoftwareInventoryFilter>(marker));
    };
    search({inventory("onTheWay", "/top/a", "mark.top"), inventory("inRoot", "/top/b", "mark.b"),
            inventory("otherMarkA", "/top/a", "mark.b"),
            inventory("otherMarkB", "/top/b", "none.dat")});
    std::vector<std::string> found;
    for (const FileDetails& f : matched)
    {
        std::string line = f.getFullFilePath().toStdString();
        for (const base::String& id : f.matchedRuleIds()) line += " " + id.toStdString();
        found.push_back(line);
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found,
              (std::vector<std::string>{"/top/a/x.exe otherMarkA", "/top/b/y.exe otherMarkB"}));
}

// A name that is not UTF-8 (0xFF 0xFE, Latin-1) used to be copied into the
// CIM strings, so the reply was no XML a client reads and the site saw no
// file at all, or one with U+FFFD in its name that exists nowhere. Such an
// entry is skipped, a folder with all it holds, with an error line that
// names its bytes; the others are found as before.
TEST_F(FileSearch, NamesThatAreNotUTF8AreSkippedWithAnErrorLine)
{
    host.write("names/good.conf", "g");
    host.write("names/\xFF\xFE.conf", "b");
    host.write("names/caf\xE9/inner.conf", "i");
    host.write("names/caf\xC3\xA9/ok.conf", "o");
    // Longer names, a byte of their own past the first eight.
    host.write("names/abcdefghij\xFF.conf", "l");
    host.write("names/abcdefgh\xC3\xA9ijklmnop.conf", "m");
    search({rule("n", "*.conf", "/names", true)});
    EXPECT_EQ(paths(matched),
              (std::vector<std::string>{"/names/abcdefgh\xC3\xA9ijklmnop.conf",
                                        "/names/caf\xC3\xA9/ok.conf", "/names/good.conf"}));
    EXPECT_TRUE(log->hasMessage("\"/names/\\xff\\xfe.conf\" is skipped: its name is not UTF-8",
                                base::E_ERROR_LEVEL));
    EXPECT_TRUE(log->hasMessage("\"/names/abcdefghij\\xff.conf\" is skipped: its name is not UTF-8",
                                base::E_ERROR_LEVEL));
    EXPECT_TRUE(log->hasMessage("\"/names/caf\\xe9\" is skipped: its name is not UTF-8",
                                base::E_ERROR_LEVEL));
    EXPECT_EQ(workFiles().size(), 3u) << "only the three found files are copied";
}
}  // namespace

namespace
{
TEST_F(FileSearch, ARootBelowANetworkMountIsSearchedOnce)
{
    // Regression: a non-recursive root below a non-local mount was a start
    // point twice, so its files counted twice against the budget (900 bytes
    // under 1 KiB: the rule aborted and nothing was collected) and were
    // copied twice.
    // The mount table is read with the process's unprivileged identity.
    ASSERT_EQ(::chmod(host.path().c_str(), 0755), 0);
    host.write("etc/mtab", "/dev/sda1 / ext4 rw 0 0\nserver:/export /net nfs rw 0 0\n");
    host.write("net/share/a.conf", std::string(600, 'a'));
    host.write("net/share/b.conf", std::string(300, 'b'));
    search({rule("N", "*.conf", "/net/share", false, 1024)});
    EXPECT_EQ(paths(matched), (std::vector<std::string>{"/net/share/a.conf", "/net/share/b.conf"}));
    EXPECT_TRUE(OrvaneKovo::getAbortedRules(searched).empty());
    EXPECT_EQ(workFiles().size(), 2u) << "one copy per file";
}

TEST_F(FileSearch, AFileTwoRulesTakeIsOneRecordWithOneCopy)
{
    for (const char* name : {"s1.dat", "s2.dat", "s3.dat"})
    {
        host.write(std::string("two/") + name, std::string(400, 'x'));
    }
    const auto ids = [](const FileDetails& f)
    {
        std::vector<std::string> out;
        for (const base::String& id : f.matchedRuleIds()) out.push_back(id.toStdString());
        return out;
    };
    // Both rules keep every file: one record names both, one copy serves both.
    search({rule("D1", "*.dat", "/two", false), rule("D2", "s*.dat", "/two", false)});
    ASSERT_EQ(paths(matched),
              (std::vector<std::string>{"/two/s1.dat", "/two/s2.dat", "/two/s3.dat"}));
    for (const FileDetails& f : matched)
    {
        EXPECT_EQ(ids(f), (std::vector<std::string>{"D1", "D2"})) << f.getFullFilePath();
    }
    EXPECT_EQ(workFiles().size(), 3u);
    // The first rule runs out of budget at the third file: the files stay
    // for the second rule, with their copies.
    for (const FileDetails& f : matched) (void)base::FileSystem::removeFile(f.getTmpFilePath());
    matched.clear();
    searched.clear();
    search({rule("D1", "*.dat", "/two", false, 1024), rule("D2", "s*.dat", "/two", false)});
    ASSERT_EQ(paths(matched),
              (std::vector<std::string>{"/two/s1.dat", "/two/s2.dat", "/two/s3.dat"}));
    for (const FileDetails& f : matched)
    {
        EXPECT_EQ(ids(f), std::vector<std::string>{"D2"}) << f.getFullFilePath();
        EXPECT_EQ(base::FileSystem::getFileContents(f.getTmpFilePath()), std::string(400, 'x'));
    }
    EXPECT_EQ(workFiles().size(), 3u);
}

TEST_F(FileSearch, TheSkipCheckJudgesTheFolderTheWalkLists)
{
    // The walk lists each folder once, from the folder it holds open; the
    // rules' skip-file checks read that listing. They used to list the folder
    // again by its path from "/", which costs a walk of the whole path per
    // folder and may reach another folder: here the system's own root holds
    // /var/opt/brindle, so the machine's folders below it were judged by
    // folders that do not exist.
    host.write("var/opt/brindle/pkg/tool.exe", "x");
    host.write("var/opt/brindle/hidden/secret.exe", "x");
    host.write("var/opt/brindle/hidden/SKPSWI.DAT", "");
    search({FileMatchRule("s", "*.exe", 0, "/var", FileMatchRule::E_SEARCH_SUBDIRS,
                          FileMatchRule::E_FILE_OR_DIRECTORY,
                          std::make_shared<OrvaneKovo::SoftwareInventoryFilter>(
                              OrvaneKovo::DEFAULT_SOFTWARE_INVENTORY_SKIP_FILE))});
    EXPECT_EQ(paths(matched), std::vector<std::string>{"/var/opt/brindle/pkg/tool.exe"});
}

TEST_F(FileSearch, TheWorkFolderIsNotSearchedByCollectionRules)
{
    // A file collection rule never takes the run's own copies, also without
    // a skip file (the copies are matched by their path in the work folder).
    // One root for the machine and the system, as on a real machine.
    const testsupport::ScopedEnv sameRoot("WEXCM_HOST_ROOT", system.path().c_str());
    std::ofstream(workDir() + "/tmpCOPY01") << "an earlier copy";
    system.write("var/opt/brindle/wexcm/logs/tmpLOG", "log");
    search({rule("w", "tmp*", "/var/opt/brindle/wexcm", true),
            rule("x", "*", "/var/opt/brindle/wexcm/fileColTmp", false)});
    EXPECT_EQ(paths(matched), std::vector<std::string>{"/var/opt/brindle/wexcm/logs/tmpLOG"});
}

// Takes regular files and folders, and aborts its rule at the file of the
// given name, as the collection filter's budget does, without copies.
class AbortAt : public FileFilter
{
public:
    explicit AbortAt(const char* stop) : m_stop(stop) {}
    MatchedInfo doesItPass(FileDetails& file) const override
    {
        MatchedInfo info;
        if (file.getFileName() == m_stop)
        {
            file.m_reason = "the stop file";
            info.outcome = E_ABORTED;
            info.detail = "stop";
        }
        else if (file.isRegularFile() || file.isDirectory())
        {
            info.outcome = E_MATCHED;
        }
        return info;
    }
    MatchedInfo doesDirPass(const FileDetails&) const override
    {
        return MatchedInfo{E_MATCHED, {}};
    }

private:
    base::String m_stop;
};

TEST_F(FileSearch, ThePackedListKeepsWhatTheRecordsGive)
{
    // The same search into both kinds of list: the same records in the same
    // order with the same rules, wildcard, folder, name and status. Rule A
    // aborts at /p/b/stop and takes its matches back: what only A took
    // leaves, what B took too stays with B alone. /q//x and /q/x are two
    // start points of one folder, both searched by D (C's root is not
    // /q/x component by component, so C takes nothing): its files are kept
    // once, as the first start point found them.
    host.write("p/top.dat", "1");
    host.write("p/a/one.dat", "22");
    host.write("p/a/two.txt", "333");
    host.write("p/b/three.dat", "4444");
    host.write("p/b/stop", "");
    host.write("p/c/four.dat", "55555");
    host.write("q/x/f.log", "666666");
    host.write("q/x/g.log", "7777777");
    const auto inventory = [] { return std::make_shared<OrvaneKovo::SoftwareInventoryFilter>(""); };
    const FileMatchRules rules{
        FileMatchRule("A", "*", 0, "/p", FileMatchRule::E_SEARCH_SUBDIRS,
                      FileMatchRule::E_FILE_OR_DIRECTORY, std::make_shared<AbortAt>("stop")),
        FileMatchRule("B", "*.dat", 0, "/p", FileMatchRule::E_SEARCH_SUBDIRS,
                      FileMatchRule::E_FILE_OR_DIRECTORY, inventory()),
        FileMatchRule("C", "*.log", 0, "/q//x", FileMatchRule::E_SEARCH_SUBDIRS,
                      FileMatchRule::E_FILE_OR_DIRECTORY, inventory()),
        FileMatchRule("D", "*.LOG", 2, "/q/x", FileMatchRule::E_SEARCH_SUBDIRS,
                      FileMatchRule::E_FILE_OR_DIRECTORY, inventory())};
    search(rules);
    OrvaneKovo::FoundFiles found;
    FileDetailsArray rejected2, unchanged2;
    FileMatchRules searched2;
    OrvaneKovo::findMatchingFiles(rules, found, rejected2, unchanged2, searched2);

    const auto ids = [](const base::StringArray& list)
    {
        std::string out;
        for (const base::String& id : list) out += id.toStdString() + " ";
        return out;
    };
    std::vector<std::string> kept;
    ASSERT_EQ(found.size(), matched.size());
    for (std::size_t i = 0; i < matched.size(); ++i)
    {
        const FileDetails& a = matched[i];
        const OrvaneKovo::FoundFile b = found[i];
        SCOPED_TRACE(a.getFullFilePath().toStdString());
        EXPECT_EQ(b.getFullFilePath(), a.getFullFilePath());
        EXPECT_EQ(b.getFileDir(), a.getFileDir());
        EXPECT_EQ(b.getFileName(), a.getFileName());
        EXPECT_EQ(ids(b.matchedRuleIds()), ids(a.matchedRuleIds()));
        EXPECT_EQ(b.expression(), a.m_expression);
        EXPECT_EQ(b.getFileSize(), a.getFileSize());
        EXPECT_TRUE(b.getModDate() == a.getModDate());
        kept.push_back(a.getFullFilePath().toStdString() + " " + ids(a.matchedRuleIds()) +
                       a.m_expression.toStdString());
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"/p/a/one.dat B *.dat", "/p/b/three.dat B *.dat",
                                              "/p/c/four.dat B *.dat", "/p/top.dat B *.dat",
                                              "/q/x/f.log D *.LOG", "/q/x/g.log D *.LOG"}));
    for (const FileDetails& f : matched)
    {
        if (f.getFileName().endsWith(".log"))
        {
            EXPECT_EQ(f.getFileDir(), "/q//x");
        }
    }
    ASSERT_EQ(OrvaneKovo::getAbortedRules(searched2).size(), 1u);
    EXPECT_EQ(OrvaneKovo::getAbortedRules(searched2)[0].AbortReason(), "the stop file");
    EXPECT_THROW((void)found[found.size()], base::ArrayOutOfBoundsException);
}

TEST_F(FileSearch, ARuleTakesOnlyTheOptionsOfLetterCase)
{
    // The rule's wildcard is matched directly: a regular expression option
    // (basic syntax, newline handling) has no meaning for it and is refused
    // with the option named, as is a pattern the engine would have cut at a
    // NUL byte.
    for (const TOVIKNS2::RegularExpression::CompilationOptions options :
         {TOVIKNS2::RegularExpression::E_BASIC, TOVIKNS2::RegularExpression::E_NO_NEWLINE})
    {
        EXPECT_THROW(FileMatchRule("x", "*.conf", options, "/m", FileMatchRule::E_ROOT_ONLY,
                                   FileMatchRule::E_FILE, nullptr),
                     TOVIKNS2::WildcardException)
            << options;
    }
    EXPECT_THROW(FileMatchRule("x", base::String(std::string("a\0b", 3)), 0, "/m",
                               FileMatchRule::E_ROOT_ONLY, FileMatchRule::E_FILE, nullptr),
                 TOVIKNS2::WildcardException);
}
}  // namespace

// The listings ahead at their bound, of folders the walk never asks for (a
// skip file's folder): a folder the walk goes into next by its path has its
// own subfolders listed at once when asked, not after the time limit.
TEST_F(FileSearch, ListingsAheadAtTheirBoundDoNotHoldUpTheFolderTheWalkAsksFor)
{
    for (std::size_t i = 0; i < OrvaneKovo::BoundedReader::MAX_AHEAD + 8; ++i)
    {
        host.write("t1/skipped/d" + std::to_string(i) + "/f.conf", "x");
    }
    host.write("t2/sub/g.conf", "g");
    const auto openFiles = []
    {
        const auto all = std::filesystem::directory_iterator("/proc/self/fd");
        return static_cast<std::size_t>(std::distance(begin(all), end(all)));
    };
    const std::size_t before = openFiles();
    OrvaneKovo::BoundedReader reader(std::chrono::seconds(30));
    OrvaneKovo::SharedDescriptor fd;
    OrvaneKovo::FolderListing entries;
    ASSERT_EQ(reader.list(-1, base::String(), "/t1/skipped", fd, entries, true),
              OrvaneKovo::BoundedReader::E_LISTED);
    // Each listing kept ahead holds its folder open.
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return openFiles() >= before + OrvaneKovo::BoundedReader::MAX_AHEAD; }, 60));
    const auto start = std::chrono::steady_clock::now();
    OrvaneKovo::SharedDescriptor t2;
    ASSERT_EQ(reader.list(-1, base::String(), "/t2", t2, entries, true),
              OrvaneKovo::BoundedReader::E_LISTED);
    OrvaneKovo::SharedDescriptor sub;
    ASSERT_EQ(reader.list(t2->get(), "sub", "/t2/sub", sub, entries, true),
              OrvaneKovo::BoundedReader::E_LISTED);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "g.conf");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

#ifdef KOVO_TEST_HANGFS
namespace
{
// The FUSE file system that stops answering at host/hung, in a mount
// namespace of this thread's own (the reader threads the search starts
// inherit it).
class HungMount
{
public:
    HungMount(const testsupport::TempDir& host, const testsupport::TempDir& system,
              const char* mode)
        : m_why(testsupport::ownMountNamespace())
    {
        if (!m_why.empty()) return;
        m_mount.emplace(host.file("hung"), system.file("hung.events"),
                        testsupport::testPath("KOVO_TEST_HANGFS"), mode);
        if (!m_mount->mounted()) m_why = "no FUSE file system can be mounted here";
    }
    // Empty when it is mounted, else why not.
    const std::string& why() const { return m_why; }
    int count(const std::string& prefix) const { return m_mount->count(prefix); }

private:
    std::string m_why;
    std::optional<testsupport::HungMount> m_mount;
};

// A search's time limit for one read, in wexcm.conf of the machine root,
// for the test's life.
class ReadLimit
{
public:
    explicit ReadLimit(const testsupport::TempDir& system)
        : m_conf(system.file("etc/opt/brindle/wexcm/wexcm.conf"))
    {
        std::filesystem::create_directories(std::filesystem::path(m_conf).parent_path());
        std::ofstream(m_conf) << "wexcm.folder_listing_timeout = 1\n";
        (void)::chmod(m_conf.c_str(), 0644);
        OrvaneKovo::loadConfigFile();
    }
    ~ReadLimit()
    {
        std::ofstream(m_conf) << "";  // the time limit of the other tests
        OrvaneKovo::loadConfigFile();
    }
    ReadLimit(const ReadLimit&) = delete;
    ReadLimit& operator=(const ReadLimit&) = delete;

private:
    std::string m_conf;
};

// A folder the walk lists ahead (a sibling of the folder it goes down into)
// that never opens: the walk's own listing below, which waits behind it, is
// asked again of a new thread, and the folder that does not answer is the
// one given up, once its time is out. Later walks never list it ahead again:
// one thread stays in the kernel for it, however many walks come.
TEST_F(FileSearch, AFolderListedAheadThatDoesNotAnswerCostsTheWalkThatFolderOnly)
{
    const HungMount hung(host, system, "--open-first");
    if (!hung.why().empty()) GTEST_SKIP() << hung.why();
    const ReadLimit limit(system);
    const std::size_t before = OrvaneKovo::BoundedReader::threadsLeft();
    for (int walk = 0; walk < 5; ++walk)
    {
        OrvaneKovo::FoundFiles found;
        OrvaneKovo::findMatchingFiles(
            {FileMatchRule("h", "*.dat", 0, "/hung", FileMatchRule::E_SEARCH_SUBDIRS,
                           FileMatchRule::E_FILE,
                           std::make_shared<OrvaneKovo::SoftwareInventoryFilter>(""))},
            found, rejected, unchanged, searched);
        std::vector<std::string> paths;
        for (const OrvaneKovo::FoundFile& f : found)
            paths.push_back(f.getFullFilePath().toStdString());
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, (std::vector<std::string>{"/hung/ok.dat", "/hung/open/inner/in.dat"}))
            << "walk " << walk;
    }
    EXPECT_EQ(hung.count("OPENDIR stuck"), 1) << "the folder that does not open is asked once";
    EXPECT_EQ(OrvaneKovo::BoundedReader::threadsLeft(), before + 1);
    EXPECT_TRUE(
        log->hasMessage("\"/hung/stuck\" is skipped: a listing of it given up earlier "
                        "has not answered yet.",
                        base::E_ERROR_LEVEL));
}

// A folder listed ahead that the walk never asks for (it ends first) is
// left waiting when its reader goes: the readers after it do not list it
// again, so threads do not pile up in the kernel, one a walk.
TEST_F(FileSearch, AFolderListedAheadAtTheEndOfAWalkIsLeftWaitingOnce)
{
    const HungMount hung(host, system, "--open-first");
    if (!hung.why().empty()) GTEST_SKIP() << hung.why();
    const std::size_t before = OrvaneKovo::BoundedReader::threadsLeft();
    for (int walk = 0; walk < 5; ++walk)
    {
        OrvaneKovo::BoundedReader reader(std::chrono::seconds(30));
        OrvaneKovo::SharedDescriptor root;
        OrvaneKovo::FolderListing entries;
        ASSERT_EQ(reader.list(-1, base::String(), "/hung", root, entries, true),
                  OrvaneKovo::BoundedReader::E_LISTED);
        // The reader's thread goes on to the folders ahead, its subfolders.
        ASSERT_TRUE(testsupport::waitFor([&] { return hung.count("OPENDIR stuck") >= 1; }, 60));
    }
    EXPECT_EQ(hung.count("OPENDIR stuck"), 1);
    // A reader that went while its thread was still on a folder that
    // answers counts that thread only until it has answered.
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return OrvaneKovo::BoundedReader::threadsLeft() == before + 1; }, 60));
    EXPECT_EQ(hung.count("OPENDIR stuck"), 1);
    // Once it has been out for its limit, it is not asked at all.
    OrvaneKovo::BoundedReader reader(std::chrono::milliseconds(50));
    OrvaneKovo::SharedDescriptor fd;
    OrvaneKovo::FolderListing entries;
    EXPECT_TRUE(testsupport::waitFor(
        [&]
        {
            return reader.list(-1, base::String(), "/hung/stuck", fd, entries) ==
                   OrvaneKovo::BoundedReader::E_STUCK;
        },
        60));
}

// A link whose target's status never comes, and a folder that never opens,
// in one folder: where the link leads is read ahead with the folder's
// listing, and each costs the walk itself alone, within the limit.
TEST_F(FileSearch, ALinkWhoseTargetDoesNotAnswerCostsTheWalkThatLinkOnly)
{
    const HungMount hung(host, system, "--frozen-file");
    if (!hung.why().empty()) GTEST_SKIP() << hung.why();
    const ReadLimit limit(system);
    const std::size_t before = OrvaneKovo::BoundedReader::threadsLeft();
    OrvaneKovo::FoundFiles found;
    OrvaneKovo::findMatchingFiles(
        {FileMatchRule("h", "*.dat", 0, "/hung", FileMatchRule::E_SEARCH_SUBDIRS,
                       FileMatchRule::E_FILE,
                       std::make_shared<OrvaneKovo::SoftwareInventoryFilter>(""))},
        found, rejected, unchanged, searched);
    std::vector<std::string> paths;
    for (const OrvaneKovo::FoundFile& f : found) paths.push_back(f.getFullFilePath().toStdString());
    EXPECT_EQ(paths, (std::vector<std::string>{"/hung/ok.dat"}));
    EXPECT_EQ(hung.count("OPENDIR stuck"), 1);
    EXPECT_EQ(hung.count("LOOKUP frozen"), 1);
    EXPECT_EQ(OrvaneKovo::BoundedReader::threadsLeft(), before + 2);
    EXPECT_TRUE(
        log->hasMessage("\"/hung/frozen.lnk\" did not answer within 1 s", base::E_ERROR_LEVEL));
}

// A start point whose way lies through a file system that answers nothing
// but its root's status: the folders on the way are read through the
// bounded reader, so the search gives that start point up within the limit
// (an error line naming the folder) and searches the others.
TEST_F(FileSearch, AStartPointBehindAFileSystemThatDoesNotAnswerIsGivenUpInTime)
{
    const HungMount hung(host, system, "--dead");
    if (!hung.why().empty()) GTEST_SKIP() << hung.why();
    const ReadLimit limit(system);
    std::filesystem::create_directories(host.file("fine"));
    std::ofstream(host.file("fine/a.log")) << "a";
    const auto started = std::chrono::steady_clock::now();
    search({rule("h", "*.log", "/hung/deep/er", true), rule("f", "*.log", "/fine", true)});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    ASSERT_EQ(matched.size(), 1u);
    EXPECT_EQ(matched[0].getFullFilePath(), "/fine/a.log");
    std::string lines;
    for (const base::String& m : log->messages()) lines += m.toStdString() + "\n";
    EXPECT_TRUE(log->hasMessage("\"/hung\" did not answer within 1 s", base::E_ERROR_LEVEL))
        << lines;
    EXPECT_GE(hung.count("LOOKUP") + hung.count("OPENDIR root"), 1);
}

// Reads given up stay in the kernel until their file system answers: at
// most MAX_THREADS_LEFT of them. Past that every read is refused at once,
// with an error line naming its path, whatever path it is; once the file
// system answers (here: its end), the threads come back and reads run again.
TEST_F(FileSearch, ThreadsLeftInAFileSystemThatDoesNotAnswerAreBounded)
{
    std::optional<HungMount> hung;
    hung.emplace(host, system, "--dead");
    if (!hung->why().empty()) GTEST_SKIP() << hung->why();
    using Reader = OrvaneKovo::BoundedReader;
    const std::size_t before = Reader::threadsLeft();
    ASSERT_LT(before, Reader::MAX_THREADS_LEFT);
    Reader reader(std::chrono::milliseconds(50));
    OrvaneKovo::SharedDescriptor fd;
    OrvaneKovo::FolderListing entries;
    for (std::size_t i = before; i < Reader::MAX_THREADS_LEFT; ++i)
    {
        EXPECT_EQ(
            reader.list(-1, base::String(), ("/hung/f" + std::to_string(i)).c_str(), fd, entries),
            Reader::E_TIMED_OUT);
    }
    EXPECT_EQ(Reader::threadsLeft(), Reader::MAX_THREADS_LEFT);
    EXPECT_EQ(reader.list(-1, base::String(), "/hung/more", fd, entries), Reader::E_REFUSED);
    // Another path, on a file system that answers, through another way in.
    std::filesystem::create_directories(host.file("fine"));
    EXPECT_THROW((void)OrvaneKovo::statusOfPath("/fine"), base::FileSystemException);
    EXPECT_TRUE(
        log->hasMessage("\"/fine\" is not read: 16 reads of file systems that do not "
                        "answer are still waiting (at most 16)",
                        base::E_ERROR_LEVEL));
    hung.reset();
    EXPECT_TRUE(testsupport::waitFor([&] { return Reader::threadsLeft() == before; }, 60));
    EXPECT_EQ(OrvaneKovo::statusOfPath("/fine").type,
              base::FileSystem::FileInformation::E_FILE_TYPE_DIRECTORY);
}

// A read whose caller was cancelled while it waited on a path that answers
// (a FIFO whose writer comes later) is out, not given up: the next read of
// that path runs, and once it answers its thread is counted no more.
TEST_F(FileSearch, ACancelledReadOfAPathThatAnswersDoesNotBlockIt)
{
    using Reader = OrvaneKovo::BoundedReader;
    const std::size_t before = Reader::threadsLeft();
    const std::string fifo = host.file("slow.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto started = std::make_shared<std::atomic<bool>>(false);
    class Caller : public base::Thread
    {
    public:
        Caller(std::string path, std::shared_ptr<std::atomic<bool>> started)
            : m_path(std::move(path)), m_started(std::move(started))
        {
        }
        std::atomic<bool> cancelled{false};

    protected:
        base::Int32 run() override
        {
            Reader reader(std::chrono::seconds(60));
            try
            {
                (void)reader.run(m_path.c_str(),
                                 [path = m_path, started = m_started]
                                 {
                                     started->store(true);
                                     const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                                     if (fd >= 0) ::close(fd);
                                 });
            }
            catch (const base::ThreadCancelledException&)
            {
                cancelled = true;
            }
            return 0;
        }

    private:
        std::string m_path;
        std::shared_ptr<std::atomic<bool>> m_started;
    };
    base::IntrusiveReference<Caller> caller(new Caller(fifo, started));
    caller->start();
    ASSERT_TRUE(testsupport::waitFor([&] { return started->load(); }, 60));
    caller->cooperativeCancel();
    (void)caller->join();
    EXPECT_TRUE(caller->cancelled.load());
    Reader next(std::chrono::seconds(30));
    EXPECT_EQ(next.run(fifo.c_str(), [] {}), Reader::E_LISTED) << "the path is asked again at once";
    // Its writer comes: the read left out answers, and its thread is no longer counted.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ::close(writer);
    EXPECT_TRUE(testsupport::waitFor([&] { return Reader::threadsLeft() == before; }, 60));
}

// Reads started together each take their place among the threads that may
// be left in the kernel before they start: however many start at once, at
// most MAX_THREADS_LEFT are left there, the others are refused, and the
// refusal gives the true count.
TEST_F(FileSearch, ReadsStartedTogetherLeaveAtMostTheBoundInTheKernel)
{
    std::optional<HungMount> hung;
    hung.emplace(host, system, "--dead");
    if (!hung->why().empty()) GTEST_SKIP() << hung->why();
    using Reader = OrvaneKovo::BoundedReader;
    const std::size_t before = Reader::threadsLeft();
    ASSERT_LT(before, Reader::MAX_THREADS_LEFT);
    constexpr int READS = 40;
    std::vector<Reader::Outcome> outcomes(READS, Reader::E_LISTED);
    {
        std::latch go(READS);
        std::vector<std::jthread> readers;
        for (int i = 0; i < READS; ++i)
        {
            readers.emplace_back(
                [&outcomes, &go, i]
                {
                    Reader reader(std::chrono::milliseconds(500));
                    OrvaneKovo::SharedDescriptor fd;
                    OrvaneKovo::FolderListing entries;
                    const std::string path = "/hung/t" + std::to_string(i);
                    go.arrive_and_wait();
                    outcomes[static_cast<std::size_t>(i)] =
                        reader.list(-1, base::String(), path.c_str(), fd, entries);
                });
        }
    }
    const auto timedOut = std::count(outcomes.begin(), outcomes.end(), Reader::E_TIMED_OUT);
    EXPECT_EQ(static_cast<std::size_t>(timedOut), Reader::MAX_THREADS_LEFT - before);
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), Reader::E_REFUSED), READS - timedOut);
    EXPECT_EQ(Reader::threadsLeft(), Reader::MAX_THREADS_LEFT);
    // (the kernel may hold some of them before the file system: lookups in
    // one folder wait for each other)
    EXPECT_LE(static_cast<std::size_t>(hung->count("LOOKUP")), Reader::MAX_THREADS_LEFT - before)
        << "no read past the bound reached the file system";
    // A read of a file system that answers is refused with the true count.
    std::filesystem::create_directories(host.file("fine"));
    EXPECT_THROW((void)OrvaneKovo::statusOfPath("/fine"), base::FileSystemException);
    EXPECT_TRUE(
        log->hasMessage("\"/fine\" is not read: 16 reads of file systems that do not "
                        "answer are still waiting (at most 16)",
                        base::E_ERROR_LEVEL));
    hung.reset();
    EXPECT_TRUE(testsupport::waitFor([&] { return Reader::threadsLeft() == before; }, 60));
}
}  // namespace
#endif

// A rule that takes one name finds it in every folder of its tree, each
// record with its own folder as its Path, in both kinds of list; a folder's
// records that come after those of a folder below it keep their folder too.
TEST_F(FileSearch, AFileTakenByNameHasItsOwnFolderInEveryFolder)
{
    host.write("n/a/x.conf", "1");
    host.write("n/a/sub/x.conf", "22");
    host.write("n/a/zz/x.conf", "333");
    host.write("n/b/x.conf", "4444");
    host.write("n/b/other.conf", "5");
    host.write("n/x.conf", "66");
    const FileMatchRules rules{FileMatchRule(
        "N", "x.conf", 0, "/n", FileMatchRule::E_SEARCH_SUBDIRS, FileMatchRule::E_FILE_OR_DIRECTORY,
        std::make_shared<OrvaneKovo::SoftwareInventoryFilter>(""))};
    search(rules);
    OrvaneKovo::FoundFiles found;
    FileDetailsArray rejected2, unchanged2;
    FileMatchRules searched2;
    OrvaneKovo::findMatchingFiles(rules, found, rejected2, unchanged2, searched2);
    std::vector<std::string> details, packed;
    for (const FileDetails& f : matched)
        details.push_back(f.getFileDir().toStdString() + " | " + f.getFileName().toStdString() +
                          " | " + std::to_string(f.getFileSize()));
    for (const OrvaneKovo::FoundFile f : found)
        packed.push_back(f.getFileDir().toStdString() + " | " + f.getFileName().toStdString() +
                         " | " + std::to_string(f.getFileSize()));
    std::sort(details.begin(), details.end());
    std::sort(packed.begin(), packed.end());
    const std::vector<std::string> expected = {"/n | x.conf | 2", "/n/a | x.conf | 1",
                                               "/n/a/sub | x.conf | 2", "/n/a/zz | x.conf | 3",
                                               "/n/b | x.conf | 4"};
    EXPECT_EQ(details, expected);
    EXPECT_EQ(packed, expected);
}

// A link to a folder that two rules reach, each searching its own way: the
// rule that walks the link's target anyway finds the files there under the
// target's path, and the other finds them below the link, so that neither
// loses them to the other.
TEST_F(FileSearch, FilesBelowALinkTwoRulesReachAreFoundForEach)
{
    host.write("m/t/x.conf", "x");
    host.write("m/t/deep/y.conf", "y");
    host.mkdir("m/sub");
    host.symlink("m/sub/l", "../t");
    const auto conf = [&](const char* id, const char* root, bool subdirs)
    { return rule(id, "*.conf", root, subdirs); };
    const auto found = [&]
    {
        std::vector<std::string> out;
        for (const FileDetails& f : matched)
        {
            std::string ids;
            for (const base::String& id : f.matchedRuleIds()) ids += " " + id.toStdString();
            out.push_back(f.getFullFilePath().toStdString() + ids);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    using Found = std::vector<std::string>;
    const struct
    {
        FileMatchRules rules;
        Found found;
        const char* why;
    } cases[] = {
        {{conf("A", "/m", true), conf("B", "/m/sub/l", false)},
         {"/m/sub/l/x.conf B", "/m/t/deep/y.conf A", "/m/t/x.conf A"},
         "below its root; at the link as its root, its files only"},
        {{conf("A", "/m", true), conf("B", "/m/sub/l", true)},
         {"/m/sub/l/deep/y.conf B", "/m/sub/l/x.conf B", "/m/t/deep/y.conf A", "/m/t/x.conf A"},
         "below its root; at the link as its root, the whole tree"},
        {{conf("A", "/m/t", false), conf("B", "/m", true)},
         {"/m/t/deep/y.conf B", "/m/t/x.conf A B"},
         "the target's files only; below the common root"},
        // Both go through the link (neither's root holds its target); a
        // third rule makes /m the searched tree.
        {{rule("C", "*.none", "/m", true), conf("A", "/m/sub", true), conf("B", "/m/sub/l", false)},
         {"/m/sub/l/deep/y.conf A", "/m/sub/l/x.conf A B"},
         "through the link: one below it, one at its root only"},
        {{rule("C", "*.none", "/m", true), conf("B", "/m/sub/l", false), conf("A", "/m/sub", true)},
         {"/m/sub/l/deep/y.conf A", "/m/sub/l/x.conf B A"},
         "the same rules in the other order: the record names them in that order"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        matched.clear();
        searched.clear();
        search(c.rules);
        EXPECT_EQ(found(), c.found);
    }
}
