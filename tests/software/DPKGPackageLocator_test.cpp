#include "software/DPKGPackageLocator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>

#include "MachineRoot.h"
#include "PackageRecords.h"
#include "base/Process.h"
#include "base/Secure.h"
#include "software/DPKGFileOwners.h"
#include "software/KeptToolOutput.h"
#include "software/PackageQueryRecord.h"
#include "support/RunCommand.h"
#include "tovikcommon/Execute.h"

namespace
{
using base::String;
using base::StringArray;
using software_test::describe;
using software_test::MachineRoot;
using TOVIKNS2::DPKGPackageLocator;
using TOVIKNS2::PackageInformation;

const char* const QUERY = "/usr/bin/dpkg-query";

// The owners of a file, as a set: a file several packages share has them in
// dpkg's order, which follows where their file lists lie on disk, and a list
// not yet written back has no place yet (a fixture just copied, a package
// just installed), so two runs of the tool may give two orders.
template <typename Packages>
std::multiset<std::string> ownersOf(const Packages& packages)
{
    const std::vector<std::string> texts = describe(packages);
    return std::multiset<std::string>(texts.begin(), texts.end());
}

// A machine whose dpkg-query is the real one, reading the fixture database.
struct FixtureDatabase
{
    MachineRoot root;
    FixtureDatabase()
    {
        root.copyFixture("dpkg/admin", "/var/lib/dpkg");
        root.script(
            QUERY, "exec /usr/bin/dpkg-query --admindir='" + root.path() + "/var/lib/dpkg' \"$@\"");
    }
};

PackageInformation record(const char* name, const char* version, const char* arch, const char* size,
                          const char* vendor, const char* description, const char* status)
{
    PackageInformation p;
    p.name = name;
    p.packageType = "DPKG";
    p.vendor = vendor;
    p.version = version;
    p.architecture = arch;
    p.installedSize = size;
    p.description = description;
    p.identifier = String(name) + "-" + version;
    p.extraProperties["PackageFileName"] = p.identifier + "-" + arch + ".dpkg";
    if (*status != '\0')
    {
        p.extraProperties["Status"] = status;
    }
    return p;
}

const PackageInformation HELLO =
    record("hello", "2.1-3", "amd64", "120", "Some Team <team@example.com>",
           "greets | politely\n The hello program prints a greeting."
           "\n .\n It takes no options.",
           "install ok installed");
const PackageInformation HELLO_DOC =
    record("hello-doc", "2.1-3", "all", "8", "Some Team <team@example.com>",
           "documentation of hello", "install ok installed");
const PackageInformation LIBGREET =
    record("libgreet1", "1.0", "amd64", "40", "Lib Team <libs@example.com>", "greeting library",
           "install ok installed");
const PackageInformation OLDTOOL =
    record("oldtool", "0.9", "amd64", "10", "Old Team <old@example.com>", "a removed tool",
           "deinstall ok config-files");

TEST(DPKGPackageLocator, ListsEveryPackageOfTheDatabaseWhole)
{
    const FixtureDatabase db;
    const DPKGPackageLocator dpkg;
    EXPECT_EQ(describe(dpkg.locatePackages()),
              describe(std::vector<PackageInformation>{HELLO, HELLO_DOC, LIBGREET, OLDTOOL}))
        << "a description with \"|\" and several lines stays whole; every status is listed";
    EXPECT_EQ(dpkg.name(), "DPKG");
    EXPECT_TRUE(dpkg.reverseLookupPossible());
}

TEST(DPKGPackageLocator, FindsPackagesByNameAndOwnersOfFiles)
{
    const FixtureDatabase db;
    const DPKGPackageLocator dpkg;
    EXPECT_EQ(describe(dpkg.getPackageByName("hello")),
              describe(std::vector<PackageInformation>{HELLO}));
    EXPECT_EQ(describe(dpkg.getPackageByName("libgreet1")),
              describe(std::vector<PackageInformation>{LIBGREET}));
    EXPECT_TRUE(dpkg.getPackageByName("nothere").empty());
    EXPECT_TRUE(dpkg.getPackageByName("").empty());

    struct Case
    {
        const char* file;
        std::vector<PackageInformation> owners;
        const char* why;
    };
    const Case cases[] = {
        {"/usr/bin/hello", {HELLO}, "one owner"},
        {"/opt/a b/readme", {HELLO, HELLO_DOC}, "a shared file with a blank: both owners"},
        {"/usr/lib/libgreet.so.1", {LIBGREET}, "the owner's \":amd64\" is taken away"},
        {"/usr/share/doc/hello-doc/[index]*", {HELLO_DOC}, "pattern characters match themselves"},
        {"/usr/share/doc/hello-doc/i", {}, "no pattern matches a neighbour"},
        {"/usr/bin/nothing", {}, "no package claims it"},
        {"--help", {}, "an option-like path is a path"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(ownersOf(dpkg.getPackageInformation(c.file)), ownersOf(c.owners));
    }
}

// The owners of many files at once are those of each file asked alone, from
// one owner query and one record query; duplicates and files without owner
// keep their places.
// A record query asked again of an unchanged database reads the output kept
// from the first run; once dpkg has replaced its status file, the tool runs
// again and its new answer is the one given.
TEST(DPKGPackageLocator, ARecordQueryRunsAgainOnlyOnceTheDatabaseChanged)
{
    const FixtureDatabase db;
    const std::string admin = db.root.path() + "/var/lib/dpkg";
    const std::string counter = db.root.path() + "/runs";
    // The tool runs unprivileged: its count is a file every user may write.
    testsupport::runOutput("install -m 666 /dev/null '" + counter + "'");
    db.root.script(QUERY, "echo run >>'" + counter + "'\nexec /usr/bin/dpkg-query --admindir='" +
                              admin + "' \"$@\"");
    const auto runs = [&] { return testsupport::runOutput("wc -l <'" + counter + "'"); };
    const DPKGPackageLocator dpkg;
    EXPECT_EQ(describe(dpkg.getPackageByName("hello")), describe(std::vector{HELLO}));
    EXPECT_EQ(describe(DPKGPackageLocator().getPackageByName("hello")),
              describe(std::vector{HELLO}))
        << "another locator reads the same kept output";
    EXPECT_EQ(runs(), "1\n");

    testsupport::runOutput("sed 's/^Version: 2.1-3$/Version: 2.1-4/' '" + admin + "/status' >'" +
                           admin + "/status-new' && mv '" + admin + "/status-new' '" + admin +
                           "/status'");
    const std::vector<std::string> after = describe(dpkg.getPackageByName("hello"));
    EXPECT_EQ(runs(), "2\n");
    ASSERT_EQ(after.size(), 1U);
    EXPECT_NE(after[0].find("2.1-4"), std::string::npos) << after[0];
}

TEST(DPKGPackageLocator, OwnersOfManyFilesFromOneQueryEach)
{
    const FixtureDatabase db;
    // The same dpkg-query, recording the option of every run.
    const std::string runs = db.root.path() + "/fixture-args/dpkg-runs";
    db.root.script(QUERY, "echo \"$1\" >> '" + runs + "'\nexec /usr/bin/dpkg-query --admindir='" +
                              db.root.path() + "/var/lib/dpkg' \"$@\"");
    const DPKGPackageLocator dpkg;
    const StringArray files{"/usr/bin/hello",
                            "/opt/a b/readme",
                            "/usr/bin/nothing",
                            "/usr/lib/libgreet.so.1",
                            "/usr/share/doc/hello-doc/[index]*",
                            "--help",
                            "/usr/bin/hello",
                            "/usr/share/doc/hello-doc/i",
                            "/usr/share/doc"};
    const base::Array<TOVIKNS2::PackageInfoArray> owners = dpkg.getPackagesForFiles(files);
    std::ifstream in(runs);
    std::stringstream ran;
    ran << in.rdbuf();
    EXPECT_EQ(ran.str(), "-S\n-f\n") << "one owner query, one record query";
    ASSERT_EQ(owners.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
    {
        SCOPED_TRACE(files[i].c_str());
        EXPECT_EQ(ownersOf(owners[i]), ownersOf(dpkg.getPackageInformation(files[i])));
    }
    EXPECT_EQ(ownersOf(owners[1]), ownersOf(std::vector<PackageInformation>{HELLO, HELLO_DOC}));
    EXPECT_TRUE(owners[2].empty());
    EXPECT_TRUE(dpkg.getPackagesForFiles(StringArray()).empty());
}

// This machine's files, whatever they are: diverted ones, ones seen through
// a folder link (/bin -> usr/bin), folders many packages share, files no
// package owns. The batch gives what the real dpkg-query gives file by file.
TEST(DPKGPackageLocator, OwnersOfThisMachinesFilesAsTheToolGivesThemOneByOne)
{
    StringArray listed;
    if (!TOVIKNS2::executeUnprivilegedA(StringArray{QUERY, "-L", "dpkg"}, listed, "", "\n", "",
                                        nullptr, 60, base::Secure::minimalEnvironment()))
    {
        GTEST_SKIP() << "no dpkg database on this machine";
    }
    StringArray files{"/usr/bin",    "/bin/sh",       "/usr/bin/sh",       "/bin/ls",
                      "/usr/bin/ls", "/no/such/file", "/etc/dpkg/dpkg.cfg"};
    for (std::size_t i = 0; i < listed.size() && i < 40; i += 8)
    {
        files.push_back(listed[i]);
    }
    StringArray diversions;
    (void)TOVIKNS2::executeUnprivilegedA(StringArray{"/usr/bin/dpkg-divert", "--list"}, diversions,
                                         "", "\n", "", nullptr, 60,
                                         base::Secure::minimalEnvironment());
    // Three diversions show the rule; each file asked alone costs two tool runs
    // that read the whole database (seconds each on a loaded machine).
    std::size_t divertedKept = 0;
    for (const String& line : diversions)
    {
        // "diversion of A to B by P": both paths.
        const StringArray words = line.tokenize(" ");
        if (words.size() >= 5 && divertedKept++ < 3)
        {
            files.push_back(words[2]);
            files.push_back(words[4]);
        }
    }
    const DPKGPackageLocator dpkg;
    const base::Array<TOVIKNS2::PackageInfoArray> owners = dpkg.getPackagesForFiles(files);
    ASSERT_EQ(owners.size(), files.size());
    // The files asked one by one, four at a time: the tool's runs wait on the
    // disk more than on the processor.
    std::vector<std::future<TOVIKNS2::PackageInfoArray>> alone;
    for (std::size_t i = 0; i < files.size(); ++i)
    {
        if (i >= 4) alone[i - 4].wait();
        alone.push_back(std::async(std::launch::async, [&dpkg, file = files[i]]
                                   { return dpkg.getPackageInformation(file); }));
    }
    bool someOwned = false;
    for (std::size_t i = 0; i < files.size(); ++i)
    {
        SCOPED_TRACE(files[i].c_str());
        EXPECT_EQ(ownersOf(owners[i]), ownersOf(alone[i].get()));
        someOwned = someOwned || !owners[i].empty();
    }
    EXPECT_TRUE(someOwned);
}

// The owners the database's own files give, beside the tool: each file's
// answer is what dpkg-query gives it alone, and the owner query is run only
// for the files whose answer the files leave uncertain (two lists, a list of
// a removed package, a diversion, a pending journal, a path the tool would
// read as a pattern or rewrite; every file when a list cannot be read or
// holds a line not spelled as a plain path).
TEST(DPKGPackageLocator, OwnersFromTheDatabaseFilesAreTheToolsAnswers)
{
    struct Case
    {
        const char* path;
        bool asksTool;
        const char* why;
    };
    struct Group
    {
        const char* fixture;
        const char* variant;  // "", "diversions" or "journal"
        std::vector<Case> cases;
    };
    const Group groups[] = {
        {"dpkg/admin",
         "",
         {{"/usr/bin/hello", false, "one list of an installed package"},
          {"/usr/lib/libgreet.so.1", false, "a list named with its architecture"},
          {"/usr/bin/nothing", false, "no list holds it"},
          {"/usr/share/doc/hello-doc/i", false, "no list holds it whole"},
          {"/opt/a b/readme", true, "two lists hold it"},
          {"/usr/share/doc", true, "a shared folder"},
          {"/etc/oldtool.conf", true, "the list of a package with its configuration left"},
          {"/usr/share/doc/hello-doc/[index]*", true, "pattern characters"},
          {"/usr//bin/hello", true, "an empty component"},
          {"/usr/./bin/hello", true, "a \".\" component"},
          {"/usr/bin/hello/", true, "a final \"/\""},
          {"usr/bin/hello", true, "not absolute"},
          {"/", true, "the root"}}},
        {"dpkg/admin",
         "diversions",
         {{"/usr/bin/hello", true, "diverted from"},
          {"/usr/bin/hello.distrib", true, "diverted to"},
          {"/usr/lib/libgreet.so.1", false, "not diverted"}}},
        {"dpkg/admin",
         "journal",
         {{"/usr/bin/hello", true, "a journal entry not folded in"},
          {"/usr/lib/libgreet.so.1", true, "a journal entry not folded in"}}},
        {"dpkg/admin",
         "link",
         {{"/usr/bin/hello", true, "a list that is a link is not read: every path to the tool"},
          {"/usr/lib/libgreet.so.1", true,
           "a list that is a link is not read: every path to the tool"}}},
        {"dpkg/admin",
         "odd lines",
         {{"/usr/bin/greet-a", true, "hello's list spells it without its leading \"/\""},
          {"/usr/bin/greet-b", true, "hello's list spells it with a doubled \"/\""},
          {"/usr/bin/greet-c", true, "hello's list spells it with a final \"/\""},
          {"/usr/lib/libgreet.so.1", true,
           "another list, but an odd line may be any path: every path to the tool"}}},
        {"dpkg/states",
         "",
         {{"/usr/share/doc/birch", false, "triggers-awaited, another architecture"},
          {"/usr/share/doc/fir", false, "half-installed"},
          {"/usr/share/doc/elm", false, "unpacked"},
          {"/etc/ginkgo.conf", true, "configuration left"}}},
        {"dpkg/multiarch",
         "",
         {{"/usr/share/doc/libgreet1/README.i386", false, "one architecture's list"},
          {"/usr/share/doc/libgreet1", true, "both architectures' lists"},
          {"/usr/share/doc/halfway/README.amd64", false, "unpacked"}}},
    };
    for (const Group& group : groups)
    {
        SCOPED_TRACE(std::string(group.fixture) + " " + group.variant);
        MachineRoot root;
        root.copyFixture(group.fixture, "/var/lib/dpkg");
        const std::string admin = root.path() + "/var/lib/dpkg";
        if (std::string(group.variant) == "diversions")
        {
            root.file("/var/lib/dpkg/diversions",
                      "/usr/bin/hello\n/usr/bin/hello.distrib\nhello\n");
        }
        if (std::string(group.variant) == "journal")
        {
            // A journal entry that repeats hello's record as the status has it.
            std::ifstream in(admin + "/status");
            std::stringstream status;
            status << in.rdbuf();
            root.file("/var/lib/dpkg/updates/0001",
                      status.str().substr(0, status.str().find("\n\n") + 1));
        }
        if (std::string(group.variant) == "odd lines")
        {
            std::ofstream(admin + "/info/hello.list", std::ios::app)
                << "usr/bin/greet-a\n/usr//bin/greet-b\n/usr/bin/greet-c/\n";
        }
        if (std::string(group.variant) == "link")
        {
            ASSERT_EQ(std::rename((admin + "/info/hello.list").c_str(),
                                  (admin + "/info/hello.list.kept").c_str()),
                      0);
            ASSERT_EQ(::symlink("hello.list.kept", (admin + "/info/hello.list").c_str()), 0);
        }
        const std::string runs = root.path() + "/fixture-args/dpkg-runs";
        root.script(QUERY, "printf '%s\\n' \"$@\" END >> '" + runs +
                               "'\nexec /usr/bin/dpkg-query --admindir='" + admin + "' \"$@\"");
        const DPKGPackageLocator dpkg;
        StringArray files;
        for (const Case& c : group.cases)
        {
            files.push_back(c.path);
        }
        const base::Array<TOVIKNS2::PackageInfoArray> owners = dpkg.getPackagesForFiles(files);
        // The paths the owner query was given.
        std::set<std::string> asked;
        {
            std::ifstream in(runs);
            std::string line;
            bool search = false;
            while (std::getline(in, line))
            {
                if (line == "END")
                {
                    search = false;
                }
                else if (line == "-S")
                {
                    search = true;
                }
                else if (search && line != "--")
                {
                    asked.insert(line);
                }
            }
        }
        ASSERT_EQ(owners.size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i)
        {
            const Case& c = group.cases[i];
            SCOPED_TRACE(std::string(c.path) + ": " + c.why);
            EXPECT_EQ(ownersOf(owners[i]), ownersOf(dpkg.getPackageInformation(c.path)));
            // The tool is given patterns: a path with "*?[\" reaches it escaped.
            const bool escaped = String(c.path).indexOf('[') != String::npos;
            EXPECT_EQ(escaped ? !asked.empty() : asked.count(c.path) != 0, c.asksTool);
        }
    }
}

// The answers read from the database's files are kept while the database
// stays as it was: files asked again read no list (a list spoiled in place,
// which dpkg never does, goes unseen), and a list renamed over, a new status
// file or a pending journal entry each give the answers of the new state on
// the very next call.
TEST(DPKGPackageLocator, OwnersFromTheDatabaseFilesAreKeptWhileItIsUnchanged)
{
    MachineRoot root;
    root.copyFixture("dpkg/admin", "/var/lib/dpkg");
    const std::string admin = root.path() + "/var/lib/dpkg";
    // The folder's times set far back: renaming a list over surely moves them.
    const struct timespec old[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (admin + "/info").c_str(), old, 0), 0);
    const std::string runs = root.path() + "/fixture-args/dpkg-runs";
    root.script(QUERY, "printf '%s\\n' \"$@\" END >> '" + runs +
                           "'\nexec /usr/bin/dpkg-query --admindir='" + admin + "' \"$@\"");
    const auto replace = [&](const std::string& name, const std::string& text)
    {
        std::ofstream(admin + "/" + name + "-new") << text;
        ASSERT_EQ(std::rename((admin + "/" + name + "-new").c_str(), (admin + "/" + name).c_str()),
                  0);
    };
    const auto contents = [&](const std::string& name)
    {
        std::ifstream in(admin + "/" + name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const DPKGPackageLocator dpkg;
    // One call: each file's owners as the tool gives them alone, and the
    // files the owner query was given.
    const auto ask = [&](const StringArray& files)
    {
        std::remove(runs.c_str());  // the tool runs unprivileged: it makes the file anew
        const base::Array<TOVIKNS2::PackageInfoArray> owners = dpkg.getPackagesForFiles(files);
        std::set<std::string> asked;
        std::ifstream in(runs);
        std::string line;
        bool search = false;
        while (std::getline(in, line))
        {
            search = line == "-S" || (search && line != "END");
            if (search && line != "-S" && line != "--")
            {
                asked.insert(line);
            }
        }
        EXPECT_EQ(owners.size(), files.size());
        for (std::size_t i = 0; i < files.size() && i < owners.size(); ++i)
        {
            SCOPED_TRACE(files[i].c_str());
            EXPECT_EQ(ownersOf(owners[i]), ownersOf(dpkg.getPackageInformation(files[i])));
        }
        return std::pair(owners, asked);
    };
    const StringArray files{"/usr/bin/hello", "/usr/lib/libgreet.so.1", "/usr/bin/nothing"};
    const std::set<std::string> none;
    {
        SCOPED_TRACE("read from the files");
        const auto [owners, asked] = ask(files);
        EXPECT_EQ(asked, none);
        EXPECT_EQ(ownersOf(owners[0]), ownersOf(std::vector{HELLO}));
    }
    const std::string helloList = contents("info/hello.list");
    // Spoiled in place: read again, its odd line would send every file to the tool.
    std::ofstream(admin + "/info/hello.list", std::ios::in | std::ios::out) << "usr/bin/odd\n";
    {
        SCOPED_TRACE("kept: the lists are not read again");
        EXPECT_EQ(ask(files).second, none);
        EXPECT_EQ(ask(StringArray{"/usr/bin/nothing", "/usr/bin/hello"}).second, none);
    }
    {
        SCOPED_TRACE("a list renamed over");
        std::string without = helloList;
        without.erase(without.find("/usr/bin/hello\n"), 15);
        replace("info/hello.list", without);
        const auto [owners, asked] = ask(files);
        EXPECT_EQ(asked, none);
        EXPECT_TRUE(owners[0].empty()) << "no list holds it now";
    }
    {
        SCOPED_TRACE("a new status file");
        std::string status = contents("status");
        const std::size_t at =
            status.find("Status: install ok installed", status.find("libgreet1"));
        ASSERT_NE(at, std::string::npos);
        status.replace(at, 28, "Status: deinstall ok config-files");
        replace("status", status);
        EXPECT_EQ(ask(files).second, std::set<std::string>{"/usr/lib/libgreet.so.1"})
            << "the list of a package with its configuration left";
    }
    {
        SCOPED_TRACE("a journal entry not folded in");
        const std::string status = contents("status");
        root.file("/var/lib/dpkg/updates/0001", status.substr(0, status.find("\n\n") + 1));
        EXPECT_EQ(ask(files).second, (std::set<std::string>{"/usr/bin/hello", "/usr/bin/nothing",
                                                            "/usr/lib/libgreet.so.1"}));
    }
}

// What is kept of owners: one stamp's answers, grown while the stamp stays,
// replaced under another, and nothing past the bound.
TEST(DPKGPackageLocator, KeptOwnersHoldOneStampWithinTheBound)
{
    using TOVIKNS2::KeptOwner;
    const auto owners = [](std::size_t n, const char* prefix)
    {
        StringArray paths;
        for (std::size_t i = 0; i < n; ++i)
        {
            paths.push_back(String(prefix) + String(std::to_string(i).c_str()));
        }
        return paths;
    };
    const StringArray few = owners(3, "/few/");
    const std::vector<KeptOwner> fewAnswers{{true, "a"}, {false, ""}, {true, ""}};
    std::vector<KeptOwner> got;
    TOVIKNS2::keepOwners("s1", few, fewAnswers);
    ASSERT_TRUE(TOVIKNS2::keptOwners("s1", few, got));
    ASSERT_EQ(got.size(), 3U);
    EXPECT_TRUE(got[0].known && got[0].owner == "a" && !got[1].known && got[2].known &&
                got[2].owner.empty());
    EXPECT_FALSE(TOVIKNS2::keptOwners("s2", few, got)) << "another stamp";
    EXPECT_FALSE(TOVIKNS2::keptOwners("s1", StringArray{"/few/0", "/other"}, got))
        << "a path not kept";

    TOVIKNS2::keepOwners("s1", StringArray{"/other"}, std::vector<KeptOwner>{{true, "b"}});
    EXPECT_TRUE(TOVIKNS2::keptOwners("s1", StringArray{"/few/0", "/other"}, got))
        << "the same stamp's answers grow";
    TOVIKNS2::keepOwners("s2", StringArray{"/other"}, std::vector<KeptOwner>{{true, "c"}});
    EXPECT_FALSE(TOVIKNS2::keptOwners("s1", few, got)) << "replaced";
    ASSERT_TRUE(TOVIKNS2::keptOwners("s2", StringArray{"/other"}, got));
    EXPECT_EQ(got[0].owner, "c");

    const StringArray many = owners(TOVIKNS2::MAX_KEPT_OWNER_PATHS + 1, "/many/");
    TOVIKNS2::keepOwners("s3", many, std::vector<KeptOwner>(many.size(), KeptOwner{true, "p"}));
    EXPECT_FALSE(TOVIKNS2::keptOwners("s3", StringArray{"/many/0"}, got)) << "past the bound";
    EXPECT_FALSE(TOVIKNS2::keptOwners("s2", StringArray{"/other"}, got)) << "nor the older";
    const StringArray bound(many.begin(), many.end() - 1);
    TOVIKNS2::keepOwners("s3", bound, std::vector<KeptOwner>(bound.size(), KeptOwner{true, "p"}));
    EXPECT_TRUE(TOVIKNS2::keptOwners("s3", bound, got)) << "at the bound";
    TOVIKNS2::keepOwners("s3", StringArray{"/one/more"}, std::vector<KeptOwner>{{true, "q"}});
    EXPECT_TRUE(TOVIKNS2::keptOwners("s3", StringArray{"/one/more"}, got))
        << "past the bound together: the newest call's answers alone";
    EXPECT_FALSE(TOVIKNS2::keptOwners("s3", StringArray{"/many/0"}, got));
}

// Which list texts count as plainly spelled: each spelling as a line of a
// list at every offset across the scan's sixteen-byte steps, first, in the
// middle, and last with and without its line break.
TEST(DPKGPackageLocator, ListLinesArePlainWhereverTheyLie)
{
    struct Case
    {
        const char* line;
        bool plain;
    };
    const Case cases[] = {
        {"/.", true},         {"/usr/bin/hello", true}, {"/.hidden/x", true},    {"/a/..b", true},
        {"/a/b.", true},      {"/a/.../b", true},       {"/a/.b/..c/d..", true}, {"", false},
        {"/", false},         {"usr/bin", false},       {" /usr", false},        {"//usr", false},
        {"/usr//bin", false}, {"/usr/bin/", false},     {"/usr/./bin", false},   {"/usr/.", false},
        {"/./usr", false},    {"/usr/../bin", false},   {"/usr/..", false},      {"/..", false},
        {"/../x", false},
    };
    const std::string plainLine = "/usr/share/doc/package/changelog.gz\n";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("line \"") + c.line + "\"");
        EXPECT_EQ(TOVIKNS2::dpkgListLinesArePlain(std::string(c.line) + "\n"), c.plain);
        for (std::size_t pad = 0; pad < 40; ++pad)
        {
            SCOPED_TRACE("after " + std::to_string(pad) + " bytes more");
            const std::string before = "/." + std::string("\n/x") + std::string(pad, 'b') + "\n";
            const std::string middle = before + c.line + "\n" + plainLine + plainLine;
            EXPECT_EQ(TOVIKNS2::dpkgListLinesArePlain(middle), c.plain);
            EXPECT_EQ(TOVIKNS2::dpkgListLinesArePlain(before + plainLine + c.line + "\n"), c.plain);
            if (*c.line != '\0')
            {
                EXPECT_EQ(TOVIKNS2::dpkgListLinesArePlain(before + plainLine + c.line), c.plain);
            }
        }
    }
    EXPECT_TRUE(TOVIKNS2::dpkgListLinesArePlain(""));
    EXPECT_FALSE(TOVIKNS2::dpkgListLinesArePlain("\n"));
}

// A list of a megabyte is read in pieces of whole lines: the lines that lie
// across every 4 KiB of it, its first and its last are found whole, beside a
// line longer than any piece, and the tool agrees.
TEST(DPKGPackageLocator, OwnersInAListOfMegabytesWhereverTheyLie)
{
    MachineRoot root;
    root.copyFixture("dpkg/admin", "/var/lib/dpkg");
    const std::string admin = root.path() + "/var/lib/dpkg";
    std::string list = "/.\n/usr\n/usr/share\n/usr/share/hello\n";
    StringArray files{"/usr/share/hello"};
    const std::size_t firstOffset = list.size();
    for (std::size_t n = 0; list.size() < (std::size_t{1} << 20); ++n)
    {
        // Lines of 37 to 99 bytes, so that the ends fall everywhere.
        std::string line = "/usr/share/hello/f" + std::to_string(n) + std::string(n % 63 + 10, 'x');
        if (n == 5000)
        {
            list += "/usr/share/hello/" + std::string(200000, 'y') + "\n";
        }
        const std::size_t begin = list.size();
        list += line + "\n";
        if (begin == firstOffset || begin / 4096 != (list.size() - 1) / 4096)
        {
            files.push_back(line);
        }
    }
    list += "/usr/share/hello/last\n";
    files.push_back("/usr/share/hello/last");
    files.push_back("/usr/share/hello/f1");                          // a line's start only
    files.push_back("/usr/share/hello/f12xxxxxxxxxxxxxxxxxxxxxxx");  // too long
    root.file("/var/lib/dpkg/info/hello.list", list);
    const std::string runs = root.path() + "/fixture-args/dpkg-runs";
    root.script(QUERY, "printf '%s\\n' \"$@\" END >> '" + runs +
                           "'\nexec /usr/bin/dpkg-query --admindir='" + admin + "' \"$@\"");
    const DPKGPackageLocator dpkg;
    const base::Array<TOVIKNS2::PackageInfoArray> owners = dpkg.getPackagesForFiles(files);
    {
        std::ifstream in(runs);
        std::string line;
        while (std::getline(in, line))
        {
            EXPECT_NE(line, "-S") << "every answer comes from the database's files";
        }
    }
    // The listed ones only: a path no package claims fails the tool's run.
    StringArray argv{"/usr/bin/dpkg-query", "--admindir=" + admin, "-S", "--"};
    for (std::size_t i = 0; i + 2 < files.size(); ++i) argv.push_back(files[i]);
    StringArray lines;
    (void)TOVIKNS2::executeUnprivilegedA(argv, lines, "", "\n", "", nullptr, 60,
                                         base::Secure::minimalEnvironment());
    std::set<std::string> byTool;
    for (const String& line : lines)
    {
        if (TOVIKNS2::dpkgOwnersFromSearchLine(line) == StringArray{"hello"})
        {
            byTool.insert(TOVIKNS2::dpkgPathOfSearchLine(line).toStdString());
        }
    }
    ASSERT_EQ(owners.size(), files.size());
    EXPECT_GT(files.size(), 200U);
    for (std::size_t i = 0; i < files.size(); ++i)
    {
        SCOPED_TRACE(files[i].c_str());
        const bool listed = i + 2 < files.size();
        EXPECT_EQ(byTool.count(files[i].toStdString()), listed ? 1U : 0U);
        EXPECT_EQ(describe(owners[i]),
                  listed ? std::vector<std::string>{describe(HELLO)} : std::vector<std::string>());
    }
}

// The owners of a sample of every file this machine's dpkg database lists,
// and of its libraries' folder, are those one dpkg-query -S of them all
// gives.
TEST(DPKGPackageLocator, OwnersOfThisMachinesDatabaseAsOneToolQueryGivesThem)
{
    StringArray lists;
    if (!TOVIKNS2::executeUnprivilegedA(
            StringArray{"/bin/sh", "-c",
                        "ls /var/lib/dpkg/info/*.list | head -2000 | "
                        "xargs cat | awk 'NR % 20 == 1' | "
                        "grep -v '[][*?\\\\]'; "
                        "ls -d /usr/lib/x86_64-linux-gnu/* 2>/dev/null"},
            lists, "", "\n", "", nullptr, 60, base::Secure::minimalEnvironment()) ||
        lists.size() < 10)
    {
        GTEST_SKIP() << "no dpkg database on this machine";
    }
    std::set<std::string> seen;
    StringArray files;
    for (const String& path : lists)
    {
        if (seen.insert(path.toStdString()).second)
        {
            files.push_back(path);
        }
    }
    StringArray argv{QUERY, "-S", "--"};
    for (const String& path : files)
    {
        argv.push_back(path);
    }
    StringArray lines;
    base::Process::Status status;
    (void)TOVIKNS2::executeUnprivilegedA(argv, lines, "", "\n", "", &status, 60,
                                         base::Secure::minimalEnvironment());
    // Names as sets: see ownersOf.
    std::map<std::string, std::multiset<std::string>> byTool;
    for (const String& line : lines)
    {
        for (const String& name : TOVIKNS2::dpkgOwnersFromSearchLine(line))
        {
            byTool[TOVIKNS2::dpkgPathOfSearchLine(line).toStdString()].insert(name.toStdString());
        }
    }
    const DPKGPackageLocator dpkg;
    const base::Array<TOVIKNS2::PackageInfoArray> owners = dpkg.getPackagesForFiles(files);
    ASSERT_EQ(owners.size(), files.size());
    std::size_t owned = 0;
    for (std::size_t i = 0; i < files.size(); ++i)
    {
        std::multiset<std::string> names;
        for (const TOVIKNS2::PackageInfoRef& p : owners[i])
        {
            names.insert(p->name.toStdString());
        }
        const auto at = byTool.find(files[i].toStdString());
        EXPECT_EQ(names, at == byTool.end() ? std::multiset<std::string>() : at->second)
            << files[i];
        owned += names.empty() ? 0 : 1;
    }
    EXPECT_GT(owned, files.size() / 2);
}

TEST(DPKGPackageLocator, ListsTheFilesOfAPackage)
{
    const FixtureDatabase db;
    const DPKGPackageLocator dpkg;
    StringArray files;
    ASSERT_TRUE(
        dpkg.getFilesForPackage(TOVIKNS2::PackageInfoRef(new PackageInformation(HELLO)), files));
    EXPECT_EQ(software_test::join(files),
              "/.,/usr,/usr/bin,/usr/bin/hello,/usr/share,/usr/share/doc,/opt/a b/readme");
    StringArray untouched{"kept"};
    EXPECT_FALSE(dpkg.getFilesForPackage(
        TOVIKNS2::PackageInfoRef(new PackageInformation(record("nothere", "", "", "", "", "", ""))),
        untouched));
    EXPECT_EQ(software_test::join(untouched), "kept");
    EXPECT_FALSE(dpkg.getFilesForPackage(TOVIKNS2::PackageInfoRef(), untouched));
}

TEST(DPKGPackageLocator, WithoutTheQueryProgramNothingRuns)
{
    const MachineRoot root;
    const DPKGPackageLocator dpkg;
    StringArray files;
    EXPECT_TRUE(dpkg.locatePackages().empty());
    EXPECT_TRUE(dpkg.getPackageByName("hello").empty());
    EXPECT_TRUE(dpkg.getPackageInformation("/usr/bin/hello").empty());
    EXPECT_FALSE(
        dpkg.getFilesForPackage(TOVIKNS2::PackageInfoRef(new PackageInformation(HELLO)), files));
    EXPECT_TRUE(dpkg.reverseLookupPossible());
}

TEST(DPKGPackageLocator, OwnersOfRealSearchLines)
{
    // Captured: a diversion of /bin/sh and a folder shared by many packages.
    const String captured(software_test::fixture("dpkg/search-diverted-and-shared.out"));
    const StringArray lines = captured.tokenize("\n");
    ASSERT_GE(lines.size(), 4u);
    EXPECT_TRUE(TOVIKNS2::dpkgOwnersFromSearchLine(lines[0]).empty()) << lines[0];
    EXPECT_TRUE(TOVIKNS2::dpkgOwnersFromSearchLine(lines[1]).empty()) << lines[1];
    EXPECT_EQ(software_test::join(TOVIKNS2::dpkgOwnersFromSearchLine(lines[2])), "dash");
    const StringArray shared = TOVIKNS2::dpkgOwnersFromSearchLine(lines[3]);
    ASSERT_GE(shared.size(), 3u);
    EXPECT_EQ(software_test::join(StringArray{shared[0], shared[1], shared[2]}),
              "hwinfo,libhd21,libx86emu3");
    for (const String& owner : shared)
    {
        EXPECT_EQ(owner.indexOf(':'), String::npos) << owner;
        EXPECT_EQ(owner.indexOf(' '), String::npos) << owner;
    }
    EXPECT_TRUE(TOVIKNS2::dpkgOwnersFromSearchLine("").empty());
}

TEST(DPKGPackageLocator, RecordsThatDoNotFitAreDropped)
{
    const StringArray tags = TOVIKNS2::dpkgQueryTags();
    base::Map<String, int> positions;
    const String format = DPKGPackageLocator().formatQuery(tags, "|", positions);
    EXPECT_EQ(format,
              "${Package}|${Version}|${Architecture}|${Installed-Size}|${Maintainer}|"
              "${Description}|${Section}|${Replaces}|${Recommends}|${Suggests}|"
              "${Priority}|${Status}|");
    struct Case
    {
        const char* record;
        bool parsed;
        const char* identifier;
        const char* why;
    };
    const Case cases[] = {
        {"hello|2.1|amd64|120|Some Team|greets|misc|||||install ok installed|", true, "hello-2.1",
         "a whole record"},
        {"hello||||||||||||", true, "hello-", "empty version and architecture"},
        {"hello|2.1|amd64|120|Some Team|greets|misc||||", false, "", "cut after eleven fields"},
        {"", false, "", "empty"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        StringArray values;
        ASSERT_EQ(TOVIKNS2::processQueryLine(c.record, "|", tags, positions, values), c.parsed);
        if (c.parsed)
        {
            EXPECT_EQ(TOVIKNS2::dpkgPackageFromValues(values)->identifier, c.identifier);
        }
    }
    StringArray values;
    ASSERT_TRUE(TOVIKNS2::processQueryLine("hello||||||||||||", "|", tags, positions, values));
    EXPECT_EQ(describe(*TOVIKNS2::dpkgPackageFromValues(values)),
              describe(record("hello", "", "", "", "", "", "")))
        << "no Status property for an empty status; file name hello--.dpkg";
}

// This machine's own database: the same names and versions as dpkg-query -W.
TEST(DPKGPackageLocator, ListsThisMachinesPackagesAsTheToolDoes)
{
    const DPKGPackageLocator dpkg;
    StringArray lines;
    if (!TOVIKNS2::executeUnprivilegedA(StringArray{QUERY, "-W", "-f", "${Package}\t${Version}\n"},
                                        lines, "", "\n", "", nullptr, 60,
                                        base::Secure::minimalEnvironment()))
    {
        GTEST_SKIP() << "no dpkg database on this machine";
    }
    std::multiset<std::string> expected;
    for (const String& line : lines)
    {
        expected.insert(line.toStdString());
    }
    std::multiset<std::string> listed;
    for (const TOVIKNS2::PackageInfoRef& p : dpkg.locatePackages())
    {
        listed.insert(p->name.toStdString() + "\t" + p->version.toStdString());
    }
    EXPECT_EQ(listed, expected);
    EXPECT_FALSE(listed.empty());
}
}  // namespace
