/*
 * Tests the RPM locator in two ways: against a real rpm database holding two small packages, and
 * against scripted rpm programs with fixed answers. The fixture builds the database once for its
 * suite, then gives each test a MachineRoot whose rpm is a wrapper leading to that database.
 * Expected records take the values that vary from build to build from the same database and the
 * rest from the spec text. The plain tests use a MachineRoot alone and cover availability, the
 * query format and the mapping of records.
 */
#include "software/RPMPackageLocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "MachineRoot.h"
#include "PackageRecords.h"
#include "TestSupport.h"
#include "base/Secure.h"
#include "software/PackageQueryRecord.h"
#include "tovikcommon/Execute.h"

namespace
{
using base::String;
using base::StringArray;
using software_test::describe;
using software_test::MachineRoot;
using TOVIKNS2::PackageInformation;
using TOVIKNS2::RPMPackageLocator;

const char* const RPM = "/usr/bin/rpm";

// Two tiny packages built and installed into a database of their own: hello
// (a summary with "|") and hello-doc, which share a file with a blank.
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
mkdir -p %{buildroot}/usr/bin "%{buildroot}/opt/a b"
echo hi > %{buildroot}/usr/bin/hello
echo doc > "%{buildroot}/opt/a b/readme"
%files
/usr/bin/hello
"/opt/a b/readme"
%files -n hello-doc
"/opt/a b/readme"
)";

// The tests of the suite share one database, but each has its own m_root, because gtest makes a
// new fixture object for every test.
class RPMPackageLocatorTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite. An empty path from buildRpmDatabase means the
    // packages could not be built, which s_built keeps for SetUp.
    static void SetUpTestSuite()
    {
        s_tree = std::make_unique<tovik_test::TempTree>();
        s_db = software_test::buildRpmDatabase(*s_tree, SPEC);
        s_built = !s_db.empty();
    }
    // Without the reset the static pointer would hold the tree until the program ends.
    static void TearDownTestSuite() { s_tree.reset(); }

    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the body may rely on a filled
        // database.
        if (!s_built)
        {
            GTEST_SKIP() << "rpmbuild could not build the fixture packages";
        }
        // The quoted "$@" hands on each argument unchanged, which the path with a blank needs, and
        // exec makes rpm's exit status the wrapper's own.
        m_root.script(RPM, "exec /usr/bin/rpm --dbpath '" + s_db + "' \"$@\"");
        m_root.file("/var/lib/rpm/rpmdb.sqlite", "");  // rpm is asked only where one exists
    }

    // A value rpm gives for the installed package (install time, digests).
    static String query(const char* name, const char* format)
    {
        // This passes --dbpath itself, so the answer comes from the fixture database and does not
        // rest on the wrapper.
        String out;
        TOVIKNS2::executeUnprivileged(
            StringArray{RPM, "--dbpath", s_db.c_str(), "-q", "--queryformat", format, name}, out,
            "", "", nullptr, 60, base::Secure::minimalEnvironment());
        return out;
    }

    // Builds the record the locator should give. Size, install time and digests are asked from rpm
    // because they depend on the build; the other values repeat SPEC and must change with it.
    static PackageInformation record(const char* name, const char* summary, const char* group)
    {
        PackageInformation p;
        p.name = name;
        p.packageType = "RPM";
        // SPEC sets a Packager and no Vendor, and the locator is expected to report the packager
        // here.
        p.vendor = "Some Team <team@example.com>";
        p.version = "2.1";
        p.architecture = "noarch";
        p.installedSize = query(name, "%{SIZE}");
        p.installDate = query(name, "%{INSTALLTIME:date}");
        p.description = summary;
        p.group = group;
        p.identifier = String(name) + "-2.1-3";
        p.extraProperties["MD5sum"] = query(name, "%{FILEMD5S}");
        p.extraProperties["BuildNumber"] = "3";
        // A hyphen, not a dot, stands before the architecture: hello gives
        // "hello-2.1-3-noarch.rpm".
        p.extraProperties["PackageFileName"] = p.identifier + "-noarch.rpm";
        p.extraProperties["Status"] = "Installed";
        return p;
    }

    MachineRoot m_root;
    static std::unique_ptr<tovik_test::TempTree> s_tree;
    static std::string s_db;
    static bool s_built;
};
std::unique_ptr<tovik_test::TempTree> RPMPackageLocatorTest::s_tree;
std::string RPMPackageLocatorTest::s_db;
bool RPMPackageLocatorTest::s_built = false;

// Compares whole records, so a field that slips into its neighbour's place fails the test even
// when the package is found.
TEST_F(RPMPackageLocatorTest, ListsAndFindsPackagesWhole)
{
    const RPMPackageLocator rpm;
    const PackageInformation hello = record("hello", "Greets | politely", "Applications/Text");
    const PackageInformation doc = record("hello-doc", "Docs of hello", "Documentation");
    // rpm lists the newest installation first.
    EXPECT_EQ(describe(rpm.locatePackages()), describe(std::vector<PackageInformation>{doc, hello}))
        << "a summary with \"|\" shifts no field; SERIAL, unknown to rpm, gives no property";
    EXPECT_EQ(describe(rpm.getPackageByName("hello")),
              describe(std::vector<PackageInformation>{hello}));
    EXPECT_TRUE(rpm.getPackageByName("nothere").empty());
    EXPECT_TRUE(rpm.getPackageByName("").empty());
    // For rpm, -q -a lists the whole database, so a name passed on as an option would return both
    // packages instead of none.
    EXPECT_TRUE(rpm.getPackageByName("-a").empty()) << "a name is never an option";
    EXPECT_EQ(rpm.name(), "RPM");

    struct Case
    {
        const char* file;
        std::vector<PackageInformation> owners;
        const char* why;
    };
    // Owners are compared in order, and for the shared file hello-doc comes first, as in the full
    // listing.
    const Case cases[] = {
        {"/usr/bin/hello", {hello}, "one owner"},
        {"/opt/a b/readme", {doc, hello}, "a path with a blank, two owners"},
        {"/usr/bin/nothing", {}, "no package owns it (rpm exits 1)"},
        {"-a", {}, "an option-like path is a path"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(describe(rpm.getPackageInformation(c.file)), describe(c.owners));
    }

    StringArray files;
    ASSERT_TRUE(
        rpm.getFilesForPackage(TOVIKNS2::PackageInfoRef(new PackageInformation(hello)), files));
    // The paths come in path order, not in the order of SPEC, where /usr/bin/hello is named first.
    EXPECT_EQ(software_test::join(files), "/opt/a b/readme,/usr/bin/hello");
}

// An unusable rpm must give empty results and false, not errors, and must not be run again for
// each call.
TEST(RPMPackageLocator, UnavailableWithoutRpmOrItsMainTags)
{
    struct Case
    {
        const char* tags;  // what "rpm --querytags" prints; null: no rpm
        bool database;     // the machine has an RPM database
        const char* ran;   // what rpm was asked
        const char* why;
    };
    // In the second case the one "--querytags" line stands for all the calls below: the answer
    // lacks OS, and the locator does not ask again.
    const Case cases[] = {
        {nullptr, true, "", "no rpm on the machine"},
        {"NAME\nVERSION\nARCH\n", true, "--querytags\n", "rpm without the OS tag"},
        {"NAME\nVERSION\nOS\nARCH\n", false, "", "rpm without a database: never run"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // A new root for each case starts with an empty record of rpm runs, so the count of one
        // case cannot leak into the next.
        const MachineRoot root;
        if (c.tags != nullptr)
        {
            root.command(RPM, c.tags);
        }
        if (c.database)
        {
            root.file("/usr/lib/sysimage/rpm/rpmdb.sqlite", "");
        }
        const RPMPackageLocator rpm;
        StringArray files;
        EXPECT_TRUE(rpm.locatePackages().empty());
        EXPECT_TRUE(rpm.getPackageByName("hello").empty());
        EXPECT_TRUE(rpm.getPackageInformation("/usr/bin/hello").empty());
        EXPECT_FALSE(
            rpm.getFilesForPackage(TOVIKNS2::PackageInfoRef(new PackageInformation), files));
        // This tells what the locator can do in principle, so it stays true on a machine where
        // each lookup comes back empty.
        EXPECT_TRUE(rpm.reverseLookupPossible());
        // The result has an entry for each path asked, even without owners; index 1 is the entry
        // of "/bin/sh".
        EXPECT_TRUE(rpm.getPackagesForFiles(StringArray{"/usr/bin/hello", "/bin/sh"})[1].empty());
        EXPECT_EQ(root.arguments(RPM), c.ran) << "nothing runs after the tag list";
    }
}

// Follows one record through the three steps: formatQuery fills positions, processQueryLine uses
// them to split the line into values, and rpmPackageFromValues turns these into a package.
TEST(RPMPackageLocator, RecordsMapToPackages)
{
    const MachineRoot root;
    root.command(RPM, "NAME\nVERSION\nOS\nARCH\nRELEASE\nSUMMARY\n");
    root.file("/var/lib/rpm/Packages", "");
    const RPMPackageLocator rpm;
    const StringArray tags = TOVIKNS2::rpmQueryTags();
    base::Map<String, int> positions;
    // RELEASE is reported before SUMMARY but asked after it, so the order comes from the wanted
    // tags and not from rpm.
    EXPECT_EQ(rpm.formatQuery(tags, "|", positions),
              "%{NAME}|%{VERSION}|%{OS}|%{ARCH}|%{SUMMARY}|%{RELEASE}|")
        << "only the tags rpm reports, in the wanted order";
    // Position 0 is the first field, so a tag that rpm does not report needs -1 to be told apart.
    EXPECT_EQ(positions["INSTALLTIME:date"], -1);

    struct Case
    {
        const char* record;
        const char* identifier;  // null: not parsed
        const char* fileName;
        const char* why;
    };
    // Six tags were asked, so a record needs six pieces. "hi||" still has them, the last one
    // empty, and leaves a trailing hyphen in the identifier; the record ending in "hi" has five
    // and is refused.
    const Case cases[] = {
        {"hello|2.1|linux|x86_64|hi|3|", "hello-2.1-3", "hello-2.1-3-x86_64.rpm", "whole"},
        {"hello|2.1|linux|x86_64|hi||", "hello-2.1-", "hello-2.1--x86_64.rpm", "empty release"},
        {"hello|2.1|linux|x86_64|hi", nullptr, "", "too few pieces"},
        {"", nullptr, "", "empty record"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        StringArray values;
        const bool parsed = TOVIKNS2::processQueryLine(c.record, "|", tags, positions, values);
        // The assertion ends the test on a mismatch, since values may not be used after a failed
        // parse.
        ASSERT_EQ(parsed, c.identifier != nullptr);
        if (parsed)
        {
            const TOVIKNS2::PackageInfoRef p = TOVIKNS2::rpmPackageFromValues(values);
            EXPECT_EQ(p->identifier, c.identifier);
            EXPECT_EQ(p->extraProperties["PackageFileName"], c.fileName);
            // An empty release sets no BuildNumber at all. The expectation hangs on the label
            // "whole", so renaming that case changes what is checked.
            EXPECT_EQ(p->extraProperties.find("BuildNumber") != p->extraProperties.end(),
                      String(c.why) == "whole");
            // INSTALLTIME is not among the reported tags, so no record can fill the date.
            EXPECT_TRUE(p->installDate.empty());
        }
    }
}
}  // namespace
