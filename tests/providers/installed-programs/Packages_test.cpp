// The provider's package sources against the real tools: this machine's
// dpkg database as dpkg-query prints it, and an RPM database built for the
// test, queried through a fixture rpm that runs the real one on it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>

#include "MachineRoot.h"
#include "ProgramsEngine.h"
#include "client-common/KovoConfig.h"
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
    wbem::CIMInstanceArray all;
    for (const wbem::CIMInstance& i : enumerated)
    {
        if (base::String(text(i, "FileName")).endsWith(".dpkg"))
        {
            all.push_back(i);
        }
    }

    // The fields of every package, tab-separated: none of them holds a tab
    // or a line end (Description is compared on its own below).
    const testsupport::CommandResult listing = testsupport::runCommand(
        "dpkg-query -W -f '${Package}\\t${Version}\\t${Architecture}\\t${Installed-Size}\\t"
        "${Maintainer}\\t${Section}\\t${Replaces}\\t${Recommends}\\t${Suggests}\\t${Priority}\\t"
        "${Status}\\n'");
    ASSERT_TRUE(listing.ok()) << listing.errorOutput;
    std::istringstream lines(listing.output);
    std::map<std::string, std::vector<std::string>> expected;
    for (std::string line; std::getline(lines, line);)
    {
        const std::vector<std::string> f = split(line, '\t');
        ASSERT_EQ(f.size(), 11U) << line;
        expected[f[0] + ":" + f[2]] = f;
    }
    ASSERT_EQ(all.size(), expected.size()) << "one instance per package, none skipped";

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
            EXPECT_EQ(description,
                      testsupport::runOutput("dpkg-query -W -f '${Description}' '" + key + "'"));
        }
        withBar += bar ? 1 : 0;
    }
    std::cout << "[ info ] " << all.size() << " packages, " << withBar
              << " with \"|\" in a field\n";
    expectPathsAgree(e, e.instances(), 97);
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
    void fixtureRpm() const
    {
        m_root.script("/usr/bin/rpm", "exec /usr/bin/rpm --dbpath '" + s_db + "' \"$@\"");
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

TEST_F(RPMInventoryTest, AnRpmWithoutTheNeededTagsCountsAsMissing)
{
    const struct
    {
        const char* tags;  // nullptr: no rpm at all
        const char* why;
    } cases[] = {
        {nullptr, "no rpm at any candidate path"},
        {"NAME\nVERSION\nARCH\n", "an rpm that does not know OS"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        software_test::MachineRoot root;
        if (c.tags != nullptr)
        {
            root.command("/usr/bin/rpm", c.tags);
        }
        programs_test::ProgramsEngine e;
        e.serve();
        EXPECT_TRUE(e.instances().empty());
        EXPECT_TRUE(e.logged("RPM Inventory: RPM not installed."));
        EXPECT_TRUE(e.logged("DPKG Inventory: DPKG not installed."));
    }
}
}  // namespace
