// The provider's package sources against the real tools: this machine's
// dpkg database as dpkg-query prints it, and an RPM database built for the
// test, queried through a fixture rpm that runs the real one on it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "MachineRoot.h"
#include "ProgramsEngine.h"
#include "client-common/KovoConfig.h"
#include "detail/InventoryCommon.h"
#include "support/RunCommand.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace
{
using programs_test::byName;
using programs_test::text;

std::vector<std::string> split(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator))
    {
        fields.push_back(field);
    }
    if (!line.empty() && line.back() == separator)
    {
        fields.emplace_back();
    }
    return fields;
}

// A text property as the tool prints it: null reads as the empty text.
std::string printed(const wbem::CIMInstance& i, const char* name)
{
    const std::string t = text(i, name);
    return t == "<null>" ? std::string() : t;
}

// Names, instances and getInstance agree: the same paths, and each path
// found again with the instance enumerated for it.
void expectPathsAgree(programs_test::ProgramsEngine& e, const wbem::CIMInstanceArray& all,
                      std::size_t getEvery)
{
    std::vector<std::string> fromInstances;
    for (const wbem::CIMInstance& i : all)
    {
        fromInstances.push_back(wbem::CIMObjectPath(programs_test::NS, i).toString().toStdString());
    }
    std::vector<std::string> fromNames;
    const wbem::CIMObjectPathArray paths = e.names();
    for (const wbem::CIMObjectPath& p : paths)
    {
        fromNames.push_back(p.toString().toStdString());
    }
    EXPECT_EQ(fromNames, fromInstances);
    for (std::size_t n = 0; n < paths.size(); n += getEvery)
    {
        SCOPED_TRACE(fromNames[n]);
        for (const wbem::CIMProperty& key : e.cls.getKeys())
        {
            ASSERT_TRUE(paths[n].getKeyValue(key.getName())) << "every key has a value";
        }
        const wbem::CIMInstance got = e.engine->getInstance(programs_test::NS, paths[n]);
        EXPECT_EQ(got.toMOF(), all[n].toMOF());
    }
}

// expectDpkgQueryFields: the dpkg instances among enumerated against what
// query (the dpkg-query command, with its database option) prints for every
// package, field by field.
void expectDpkgQueryFields(programs_test::ProgramsEngine& e,
                           const wbem::CIMInstanceArray& enumerated, const std::string& query,
                           std::size_t getEvery)
{
    wbem::CIMInstanceArray all;
    for (const wbem::CIMInstance& i : enumerated)
    {
        if (base::String(text(i, "FileName")).endsWith(".dpkg"))
        {
            all.push_back(i);
        }
    }

    // The fields of every package, tab-separated: none of them holds a tab
    // or a line end (Description is compared on its own below). The
    // installed ones are those whose abbreviated status has "i" (installed),
    // "t" or "W" (waiting for triggers) in its second place.
    const testsupport::CommandResult listing = testsupport::runCommand(
        query +
        " -W -f '${Package}\\t${Version}\\t${Architecture}\\t${Installed-Size}\\t"
        "${Maintainer}\\t${Section}\\t${Replaces}\\t${Recommends}\\t${Suggests}\\t${Priority}\\t"
        "${Status}\\t${db:Status-Abbrev}\\n'");
    ASSERT_TRUE(listing.ok()) << listing.errorOutput;
    std::istringstream lines(listing.output);
    std::map<std::string, std::vector<std::string>> expected;
    std::size_t notInstalled = 0;
    for (std::string line; std::getline(lines, line);)
    {
        const std::vector<std::string> f = split(line, '\t');
        ASSERT_EQ(f.size(), 12U) << line;
        ASSERT_GE(f[11].size(), 2U) << line;
        if (std::string("itW").find(f[11][1]) == std::string::npos)
        {
            ++notInstalled;
            continue;
        }
        expected[f[0] + ":" + f[2]] = f;
    }
    ASSERT_EQ(all.size(), expected.size()) << "one instance per installed package, none skipped";

    std::size_t withBar = 0;
    for (const wbem::CIMInstance& i : all)
    {
        const std::string key = text(i, "Name") + ":" + text(i, "Architecture");
        SCOPED_TRACE(key);
        ASSERT_EQ(expected.count(key), 1U);
        const std::vector<std::string>& f = expected[key];
        EXPECT_EQ(text(i, "Version"), f[1]);
        const unsigned long long bytes = std::strtoull(f[3].c_str(), nullptr, 10) * 1024ULL;
        EXPECT_EQ(text(i, "Installed_Size"), std::to_string(std::min(bytes, 4294967295ULL)));
        EXPECT_EQ(printed(i, "Publisher"), f[4]);
        EXPECT_EQ(printed(i, "Section"), f[5]);
        EXPECT_EQ(printed(i, "Replaces"), f[6]);
        EXPECT_EQ(printed(i, "Recommends"), f[7]);
        EXPECT_EQ(printed(i, "Suggests"), f[8]);
        EXPECT_EQ(printed(i, "Priority"), f[9]);
        EXPECT_EQ(printed(i, "Status"), f[10]);
        EXPECT_EQ(text(i, "ProdID"), f[0] + "-" + f[1]);
        EXPECT_EQ(text(i, "FileName"), f[0] + "-" + f[1] + "-" + f[2] + ".dpkg");
        EXPECT_EQ(text(i, "TargetOperatingSystem"), "36");
        const std::string description = printed(i, "Description");
        bool bar = description.find('|') != std::string::npos;
        for (std::size_t n = 6; n <= 8; ++n)
        {
            bar = bar || f[n].find('|') != std::string::npos;
        }
        if (description.find('|') != std::string::npos)
        {
            EXPECT_EQ(description, testsupport::runOutput(std::string(query)
                                                              .append(" -W -f '${Description}' '")
                                                              .append(key)
                                                              .append("'")));
        }
        withBar += bar ? 1 : 0;
    }
    std::cout << "[ info ] " << all.size() << " installed packages (" << notInstalled
              << " others left out), " << withBar << " with \"|\" in a field\n";
    expectPathsAgree(e, e.instances(), getEvery);
}

// This machine: the host root unset, the system's root empty (no scripts).
TEST(DPKGInventory, MatchesDpkgQueryOnThisMachine)
{
    if (testsupport::runOutput("command -v dpkg-query").empty())
    {
        GTEST_SKIP() << "no dpkg-query here";
    }
    testsupport::TempDir system("programs-test", 0755);
    testsupport::ScopedEnv systemRoot("WEXCM_ROOT", system.path().c_str());
    testsupport::ScopedEnv hostRoot("WEXCM_HOST_ROOT", nullptr);
    programs_test::ProgramsEngine e;
    e.serve();
    // Packages installed or removed meanwhile (on a shared machine) void the comparison.
    const std::string before = testsupport::runOutput("dpkg-query -W");
    const wbem::CIMInstanceArray enumerated = e.instances();
    if (testsupport::runOutput("dpkg-query -W") != before)
    {
        GTEST_SKIP() << "the package database changed during the test";
    }
    expectDpkgQueryFields(e, enumerated, "dpkg-query", 97);
}

// A database with a package in each state dpkg knows (tests/fixtures/dpkg/
// states), every package's name, version, description and other fields
// different from each other's: the installed ones are those dpkg-query
// abbreviates with "i", "t" or "W" (triggers-pending, triggers-awaited).
TEST(DPKGInventory, MatchesDpkgQueryInEveryState)
{
    if (testsupport::runOutput("command -v dpkg-query").empty())
    {
        GTEST_SKIP() << "no dpkg-query here";
    }
    software_test::MachineRoot root;
    root.copyFixture("dpkg/states", "/fixture/dpkg");
    const std::string query = "/usr/bin/dpkg-query --admindir='" + root.path() + "/fixture/dpkg'";
    root.script("/usr/bin/dpkg-query", "exec " + query + " \"$@\"");
    programs_test::ProgramsEngine e;
    e.serve();
    const wbem::CIMInstanceArray all = e.instances();
    std::vector<std::string> names;
    for (const wbem::CIMInstance& i : all) names.push_back(text(i, "Name"));
    EXPECT_EQ(names, (std::vector<std::string>{"acorn", "birch", "cedar"}))
        << "installed, triggers-awaited, triggers-pending; not the five others";
    expectDpkgQueryFields(e, all, query, 1);
}

// The tool's output is read again while the database is as it was, and the
// tool asked again once it changed (its status file replaced, as dpkg
// replaces it) or while a journal entry waits to be folded in. The database
// is a real one, at the machine's own place under the root.
TEST(DPKGInventory, TheToolRunsAgainOnlyWhenTheDatabaseMayHaveChanged)
{
    if (testsupport::runOutput("command -v dpkg-query").empty())
    {
        GTEST_SKIP() << "no dpkg-query here";
    }
    software_test::MachineRoot root;
    root.copyFixture("dpkg/states", "/var/lib/dpkg");
    const std::string admin = root.path() + "/var/lib/dpkg";
    root.script("/usr/bin/dpkg-query", "echo run >>'" + root.path() +
                                           "/runs'\nexec /usr/bin/dpkg-query --admindir='" + admin +
                                           "' \"$@\"");
    // The tool runs unprivileged: its count is a file every user may write.
    testsupport::runOutput("install -m 666 /dev/null '" + root.path() + "/runs'");
    const auto runs = [&] { return testsupport::runOutput("wc -l <'" + root.path() + "/runs'"); };
    programs_test::ProgramsEngine e;
    e.serve();
    const auto descriptions = [&]
    {
        std::vector<std::string> out;
        for (const wbem::CIMInstance& i : e.instances()) out.push_back(text(i, "Description"));
        return out;
    };
    const std::vector<std::string> before = descriptions();
    ASSERT_EQ(before.size(), 3U);
    EXPECT_EQ(descriptions(), before);
    EXPECT_EQ(runs(), "1\n") << "the second enumeration read the kept output";

    // A new status file in its place: acorn's description changed.
    testsupport::runOutput("sed 's/seeds of a tree, installed/acorns/' '" + admin + "/status' >'" +
                           admin + "/status-new' && mv '" + admin + "/status-new' '" + admin +
                           "/status'");
    const std::vector<std::string> after = descriptions();
    EXPECT_EQ(runs(), "2\n");
    ASSERT_EQ(after.size(), 3U);
    EXPECT_EQ(after[0], "acorns");

    // A journal entry not yet folded in: the tool is asked every time.
    testsupport::runOutput("mkdir -p '" + admin + "/updates' && : >'" + admin + "/updates/0001'");
    EXPECT_EQ(descriptions(), after);
    EXPECT_EQ(descriptions(), after);
    EXPECT_EQ(runs(), "4\n");
}

// Regression: a package removed with its configuration kept ("rc") and one
// only unpacked were reported as installed, and libgreet1 of two
// architectures got one object path, so getInstance found one of them
// twice. The database is one that dpkg itself wrote (tests/fixtures/dpkg).
TEST(DPKGInventory, OnlyInstalledPackagesEachWithAPathOfItsOwn)
{
    software_test::MachineRoot root;
    root.copyFixture("dpkg/multiarch", "/fixture/dpkg");
    root.script("/usr/bin/dpkg-query",
                "exec /usr/bin/dpkg-query --admindir='" + root.path() + "/fixture/dpkg' \"$@\"");
    programs_test::ProgramsEngine e;
    e.serve();
    const wbem::CIMInstanceArray all = e.instances();
    std::vector<std::string> got;
    for (const wbem::CIMInstance& i : all)
    {
        got.push_back(text(i, "Name") + ":" + text(i, "Architecture") + " " + text(i, "Version") +
                      " id=" + text(i, "SoftwareElementID") + " " + text(i, "Status"));
    }
    EXPECT_EQ(got, (std::vector<std::string>{
                       "hello:amd64 2.1-3 id=1 install ok installed",
                       "libgreet1:amd64 1.0 id=amd64 install ok installed",
                       "libgreet1:i386 1.0 id=i386 install ok installed",
                   }))
        << "a single-architecture package keeps \"1\"; one of two architectures names its own";
    EXPECT_TRUE(e.logged("Not installed: oldtool:amd64 (deinstall ok config-files)"));
    EXPECT_TRUE(e.logged("Not installed: halfway:amd64 (install ok unpacked)"));
    expectPathsAgree(e, all, 1);
}

// An enumeration that names its properties gives what the whole one shaped
// to the list gives: the keys and the listed properties (in any case), with
// their values, qualifiers and class origins, in the class's order; with
// qualifiers and origins asked for or not. The dpkg instances are then built
// of those properties alone.
TEST(InstalledPrograms, APropertyListGivesTheWholeInstancesShapedToIt)
{
    software_test::MachineRoot root;
    root.copyFixture("dpkg/states", "/fixture/dpkg");
    root.script("/usr/bin/dpkg-query",
                "exec /usr/bin/dpkg-query --admindir='" + root.path() + "/fixture/dpkg' \"$@\"");
    programs_test::ProgramsEngine e;
    e.serve();
    // Every property written out: the MOF, then each one's qualifiers and origin.
    const auto whole = [](const wbem::CIMInstance& i)
    {
        std::string t = i.toMOF().toStdString();
        for (const wbem::CIMProperty& p : i.getProperties())
        {
            t += "\n" + p.getName().toString().toStdString() + " from " +
                 p.getOriginClass().toString().toStdString() + ":";
            for (const wbem::CIMQualifier& q : p.getQualifiers())
            {
                t += " " + q.toMOF().toStdString();
            }
        }
        return t;
    };
    const std::vector<base::StringArray> lists = {
        {"Name", "Version", "Publisher"},
        {"publisher", "DESCRIPTION", "FileName"},
        {"Installed_Size", "State", "SerialNumber", "Status", "ProdID"},
        {"NoSuchProperty"},
        {},
    };
    namespace F = wbem::WBEMFlags;
    for (const bool qualified : {true, false})
    {
        const F::EIncludeQualifiersFlag iq =
            qualified ? F::E_INCLUDE_QUALIFIERS : F::E_EXCLUDE_QUALIFIERS;
        const F::EIncludeClassOriginFlag ico =
            qualified ? F::E_INCLUDE_CLASS_ORIGIN : F::E_EXCLUDE_CLASS_ORIGIN;
        wbem::CIMInstanceArrayBuilder all;
        e.engine->enumInstances(programs_test::NS, programs_test::CLASS, all, F::E_DEEP,
                                F::E_NOT_LOCAL_ONLY, F::E_INCLUDE_QUALIFIERS,
                                F::E_INCLUDE_CLASS_ORIGIN);
        const wbem::CIMInstanceArray full = all.releaseArray();
        ASSERT_EQ(full.size(), 3U);
        for (const base::StringArray& list : lists)
        {
            std::string named = qualified ? "with qualifiers:" : "without qualifiers:";
            for (const base::String& name : list) named += " " + name.toStdString();
            SCOPED_TRACE(named);
            wbem::CIMInstanceArrayBuilder out;
            e.engine->enumInstances(programs_test::NS, programs_test::CLASS, out, F::E_DEEP,
                                    F::E_NOT_LOCAL_ONLY, iq, ico, &list);
            const wbem::CIMInstanceArray shaped = out.releaseArray();
            ASSERT_EQ(shaped.size(), full.size());
            for (std::size_t n = 0; n < full.size(); ++n)
            {
                EXPECT_EQ(whole(shaped[n]), whole(full[n].clone(qualified, qualified, &list)));
            }
        }
    }
    // The dpkg inventory itself, before any shaping: the keys and the listed
    // properties, nothing more.
    OrvaneKovo::DPKGInventory dpkg;
    const wbem::CIMInstanceArray full = e.collect(dpkg);
    for (const base::StringArray& list : lists)
    {
        wbem::CIMInstanceArrayBuilder out;
        dpkg.enumerate(wbem::ProviderEnvironmentIFCRef(), programs_test::NS, e.cls, out, &list);
        const wbem::CIMInstanceArray built = out.releaseArray();
        ASSERT_EQ(built.size(), full.size());
        for (std::size_t n = 0; n < full.size(); ++n)
        {
            EXPECT_EQ(whole(built[n]), whole(full[n].clone(true, true, &list)));
        }
    }
}

// A record of the package tools is cut at every separator byte into exactly
// the fields asked for: empty fields are kept, the one separator after the
// last field is optional, and any other count refuses the whole record.
TEST(PackageRecords, SplitRecordGivesExactlyTheFieldsOrNone)
{
    const struct
    {
        const char* record;
        std::vector<std::string> fields;  // empty: refused
    } cases[] = {
        {"a\x1f"
         "b\x1f"
         "c\x1f",
         {"a", "b", "c"}},
        {"a\x1f"
         "b\x1f"
         "c",
         {"a", "b", "c"}},
        {"\x1f\x1f\x1f", {"", "", ""}},
        {"a\x1f\x1f"
         "c\x1f",
         {"a", "", "c"}},
        {"one\nline two\x1f|b|\x1f"
         "c\x1f",
         {"one\nline two", "|b|", "c"}},
        {"a\x1f"
         "b\x1f",
         {}},
        {"a\x1f"
         "b\x1f"
         "c\x1f"
         "d\x1f",
         {}},
        {"a\x1f"
         "b\x1f"
         "c\x1f\x1f",
         {}},
        {"\x1f", {}},
        {"", {}},
    };
    for (const auto& c : cases)
    {
        base::StringArray fields{"left", "over"};
        const bool ok = OrvaneKovo::installed::splitRecord(c.record, "\x1f", 3, fields);
        std::vector<std::string> got;
        for (const base::String& f : std::as_const(fields))
        {
            got.push_back(f.toStdString());
        }
        EXPECT_EQ(ok, !c.fields.empty()) << c.record;
        EXPECT_EQ(got, c.fields) << c.record;
    }
}

// Regression: a package tool that is there but failed (dpkg-query or rpm -qa
// exiting with an error) gave an empty list that looked complete, and the
// software inventory reported a machine without programs. The enumeration
// now ends with CIM_ERR_FAILED after the other sources ran.
TEST(InstalledPrograms, AFailingPackageToolFailsTheEnumeration)
{
    const struct
    {
        const char* machinePath;
        const char* body;
        const char* error;
    } cases[] = {
        {"/usr/bin/dpkg-query", "echo 'dpkg-query: error: parsing file status' >&2\nexit 2",
         "DPKG execution failed: exit status 2: dpkg-query: error: parsing file status"},
        {"/usr/bin/rpm",
         "if [ \"$1\" = --querytags ]; then printf 'NAME\\nVERSION\\nOS\\n'; exit 0; fi\n"
         "echo 'error: cannot open Packages index' >&2\nexit 1",
         "RPM execution failed: exit status 1: error: cannot open Packages index"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.machinePath);
        software_test::MachineRoot root;
        root.script(c.machinePath, c.body);
        root.file("/var/lib/rpm/rpmdb.sqlite", "");
        programs_test::ProgramsEngine e;
        e.serve();
        wbem::CIMInstanceArrayBuilder out;
        try
        {
            e.engine->enumInstances(programs_test::NS, programs_test::CLASS, out);
            ADD_FAILURE() << "the enumeration succeeded";
        }
        catch (const wbem::CIMException& error)
        {
            EXPECT_EQ(error.getErrNo(), wbem::CIMException::FAILED);
            EXPECT_NE(std::string(error.getMessage()).find(c.error), std::string::npos)
                << error.getMessage();
        }
        EXPECT_TRUE(e.log->hasMessage(c.error, base::E_ERROR_LEVEL));
    }
}

// Two tiny packages built and installed into a database of their own: hello
// (a summary with "|") and hello-doc.
const char* const SPEC = R"(Name: hello
Version: 2.1
Release: 3
Summary: Greets | politely
License: MIT
Group: Applications/Text
Packager: Some Team <team@example.com>
BuildArch: noarch
%description
greets
%package -n hello-doc
Summary: Docs of hello
Group: Documentation
%description -n hello-doc
docs
%install
mkdir -p %{buildroot}/usr/bin %{buildroot}/usr/share/doc/hello
echo hi > %{buildroot}/usr/bin/hello
echo doc > %{buildroot}/usr/share/doc/hello/readme
%files
/usr/bin/hello
%files -n hello-doc
/usr/share/doc/hello/readme
)";

class RPMInventoryTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_tree = std::make_unique<tovik_test::TempTree>();
        s_db = software_test::buildRpmDatabase(*s_tree, SPEC);
        s_built = !s_db.empty();
    }
    static void TearDownTestSuite() { s_tree.reset(); }

    void SetUp() override
    {
        if (!s_built)
        {
            GTEST_SKIP() << "rpmbuild could not build the fixture packages";
        }
    }
    // fixtureRpm: rpm on the database db, which the machine has where rpm
    // keeps its database.
    void fixtureRpm(const std::string& db = s_db) const
    {
        m_root.script("/usr/bin/rpm", "exec /usr/bin/rpm --dbpath '" + db + "' \"$@\"");
        std::filesystem::create_directories(m_root.path() + "/var/lib");
        std::filesystem::create_directory_symlink(db, m_root.path() + "/var/lib/rpm");
    }

    software_test::MachineRoot m_root;
    static std::unique_ptr<tovik_test::TempTree> s_tree;
    static std::string s_db;
    static bool s_built;
};
std::unique_ptr<tovik_test::TempTree> RPMInventoryTest::s_tree;
std::string RPMInventoryTest::s_db;
bool RPMInventoryTest::s_built = false;

TEST_F(RPMInventoryTest, MatchesRpmQueryWithBarsInSummaries)
{
    fixtureRpm();
    // A custom script too, so that names and getInstance cover its instance.
    const std::string scripts = m_root.path() + "/var/opt/brindle/wexcm/sinv_scripts";
    m_root.script("/var/opt/brindle/wexcm/sinv_scripts/tool",
                  "echo 'Tool|2024-01-01|TOOL-1|Example Corp|1.0'");
    ::chmod(scripts.c_str(), 0755);
    programs_test::ProgramsEngine e;
    e.serve();
    const wbem::CIMInstanceArray all = e.instances();
    ASSERT_EQ(all.size(), 3U);
    EXPECT_TRUE(e.logged("DPKG not installed.")) << "no dpkg-query below this machine's root";

    const testsupport::CommandResult listing = testsupport::runCommand(
        "rpm --dbpath '" + s_db +
        "' -qa --queryformat '%{NAME}\\t%{VERSION}\\t%{RELEASE}\\t%{ARCH}\\t%{SUMMARY}\\t%{GROUP}"
        "\\t%{SIZE}\\t%{INSTALLTIME:date}\\t%{PACKAGER}\\t%{FILEMD5S}\\n'");
    ASSERT_TRUE(listing.ok()) << listing.errorOutput;
    std::istringstream lines(listing.output);
    std::size_t n = 0;
    for (std::string line; std::getline(lines, line); ++n)
    {
        const std::vector<std::string> f = split(line, '\t');
        ASSERT_EQ(f.size(), 10U) << line;
        SCOPED_TRACE(f[0]);
        const wbem::CIMInstance& i = all[n];
        EXPECT_EQ(text(i, "Name"), f[0]) << "in rpm's order";
        EXPECT_EQ(text(i, "Version"), f[1]);
        EXPECT_EQ(text(i, "BuildNumber"), f[2]);
        EXPECT_EQ(text(i, "Architecture"), f[3]);
        EXPECT_EQ(text(i, "Description"), f[4]) << "the whole summary, \"|\" included";
        EXPECT_EQ(text(i, "Section"), f[5]);
        EXPECT_EQ(text(i, "Installed_Size"), f[6]);
        EXPECT_EQ(text(i, "InstallDate"), f[7]);
        EXPECT_EQ(text(i, "Publisher"), f[8]) << "no vendor: the packager";
        EXPECT_EQ(printed(i, "MD5sum"), f[9]);
        EXPECT_EQ(text(i, "ProdID"), f[0] + "-" + f[1] + "-" + f[2]);
        EXPECT_EQ(text(i, "FileName"), f[0] + "-" + f[1] + "-" + f[2] + "-" + f[3] + ".rpm");
        EXPECT_EQ(text(i, "SerialNumber"), "<null>") << "SERIAL is not a tag of this rpm";
        EXPECT_EQ(text(i, "Status"), "Installed");
        EXPECT_EQ(text(i, "Replaces"), "<null>");
    }
    EXPECT_EQ(n, 2U);
    EXPECT_EQ(byName(all, "hello").getPropertyValue("Description").toString(), "Greets | politely");
    EXPECT_EQ(text(all[2], "Name"), "Tool") << "the scripts come last";
    expectPathsAgree(e, all, 1);
}

// Regression: on a machine of another package system that has the rpm
// program but no RPM database (Debian), every enumeration ran rpm for
// nothing. rpm runs only where a database is.
TEST_F(RPMInventoryTest, AnRpmWithoutTheNeededTagsOrADatabaseCountsAsMissing)
{
    const struct
    {
        const char* tags;      // nullptr: no rpm at all
        const char* database;  // nullptr: none
        const char* logged;
        const char* why;
    } cases[] = {
        {nullptr, "/var/lib/rpm/rpmdb.sqlite", "RPM not installed.",
         "no rpm at any candidate path"},
        {"NAME\nVERSION\nARCH\n", "/var/lib/rpm/Packages", "RPM not installed.",
         "an rpm that does not know OS"},
        {"NAME\nVERSION\nOS\n", nullptr, "No RPM database on this machine; rpm is not run.",
         "rpm without a database is never run"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        software_test::MachineRoot root;
        if (c.tags != nullptr)
        {
            root.command("/usr/bin/rpm", c.tags);
        }
        if (c.database != nullptr)
        {
            root.file(c.database, "");
        }
        programs_test::ProgramsEngine e;
        e.serve();
        EXPECT_TRUE(e.instances().empty());
        EXPECT_TRUE(e.logged(std::string("RPM Inventory: ") + c.logged));
        EXPECT_TRUE(e.logged("DPKG Inventory: DPKG not installed."));
        EXPECT_EQ(root.arguments("/usr/bin/rpm"),
                  c.database != nullptr && c.tags != nullptr ? "--querytags\n" : "")
            << "what rpm was last given";
    }
}

// Regression: packages that differ only in release (two kernels of one
// version) or in architecture (a library for i686 and x86_64) shared one
// object path. Each gets rpm's own release.arch as SoftwareElementID; a
// package whose name and version are its own keeps "1".
TEST_F(RPMInventoryTest, PackagesOfOneNameAndVersionGetAPathEach)
{
    const std::string top = s_tree->mkdir("rpm-many-top");
    const std::string db = s_tree->mkdir("rpm-many-db");
    const std::string library = s_tree->write("libgreet.spec", R"(Name: libgreet
Version: 1.0
Release: 1
Summary: greeting library
License: MIT
Packager: Lib Team <libs@example.com>
%description
lib
%install
mkdir -p %{buildroot}/usr/share/doc/libgreet-%{_target_cpu}
echo x > %{buildroot}/usr/share/doc/libgreet-%{_target_cpu}/readme
%files
/usr/share/doc/libgreet-%{_target_cpu}/readme
)");
    const std::string kernel = s_tree->write("kern.spec", R"(Name: kern
Version: 5.14.0
Release: %{rel}
Summary: a kernel
License: MIT
BuildArch: noarch
%description
k
%install
mkdir -p %{buildroot}/boot
echo x > %{buildroot}/boot/kern-%{rel}
%files
/boot/kern-%{rel}
)");
    const std::string rpmbuild =
        "rpmbuild -bb --quiet --define '_topdir " + top + "' --define '_build_id_links none' ";
    const std::string build =
        rpmbuild + "--target i686 '" + library + "' && " + rpmbuild + "--target x86_64 '" +
        library + "' && " + rpmbuild + "--define 'rel 362.el9' '" + kernel + "' && " + rpmbuild +
        "--define 'rel 427.el9' '" + kernel + "' && rpm --dbpath '" + db +
        "' --justdb --nodeps --noscripts --ignoresize --ignorearch -i $(find '" + top +
        "/RPMS' -name '*.rpm') && chmod -R a+rX '" + s_tree->path() + "'";
    if (!testsupport::runCommand(build + " >/dev/null 2>&1").ok())
    {
        GTEST_SKIP() << "rpmbuild could not build the packages";
    }
    fixtureRpm(db);
    programs_test::ProgramsEngine e;
    e.serve();
    const wbem::CIMInstanceArray all = e.instances();
    std::map<std::string, std::string> ids;
    for (const wbem::CIMInstance& i : all)
    {
        ids[text(i, "FileName")] = text(i, "SoftwareElementID");
    }
    EXPECT_EQ(ids, (std::map<std::string, std::string>{
                       {"kern-5.14.0-362.el9-noarch.rpm", "362.el9.noarch"},
                       {"kern-5.14.0-427.el9-noarch.rpm", "427.el9.noarch"},
                       {"libgreet-1.0-1-i686.rpm", "1.i686"},
                       {"libgreet-1.0-1-x86_64.rpm", "1.x86_64"},
                   }));
    EXPECT_EQ(all.size(), 4U);
    expectPathsAgree(e, all, 1);
}
}  // namespace
