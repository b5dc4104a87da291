/*
 * Tests the HP-UX depot locator against a scripted swlist that answers from fixture files and logs
 * how it was called. The locator asks swlist for products, for the title of each product it found,
 * and for one listing of all files, from which both the files of a package and the owners of a
 * path are taken. The tests compare whole records, count the listing runs to check how long the
 * listing is kept, and compare the exact argument lists.
 */
#include "software/SDUXPackageLocator.h"

#include <gtest/gtest.h>

#include <fstream>

#include "MachineRoot.h"
#include "PackageRecords.h"
#include "base/Clock.h"

namespace
{
using base::String;
using base::StringArray;
using software_test::describe;
using software_test::MachineRoot;
using TOVIKNS2::PackageInformation;
using TOVIKNS2::SDUXPackageLocator;

// Serves both as a pattern in the swlist script and as the log line that listingRuns counts, so it
// must match the locator's arguments word for word.
const char* const LISTING = "-a none -l file";

// An HP-UX machine: swlist answers from the outputs of tests/fixtures/sdux and
// writes each run's arguments as one line.
struct HpuxMachine
{
    // Holds the machine's files, among them the script, its logs and the copied fixture.
    MachineRoot root;
    std::string dir;
    // The script logs every run first, also those that fail, and then chooses an answer by the
    // joined arguments. Other arguments than the four known forms end with status 2, so a changed
    // query shows up as missing results.
    HpuxMachine()
    {
        root.copyFixture("sdux", "/fixture/sdux");
        // The script text contains this full path, so dir must be set before the script is
        // written.
        dir = root.path() + "/fixture/sdux";
        const std::string q = "-l product -a revision -a install_date -a size -a vendor_tag";
        // ${*##* } keeps what follows the last blank, here the product name. The name query greps
        // for it with two blanks before and one after, so PROD does not also find PRODUCT, and -F
        // takes the "+" of C++Tools literally. A grep without a match makes the run fail with
        // status 1.
        root.script("/usr/sbin/swlist",
                    "echo \"$*\" >> '" + root.path() +
                        "/fixture-args/swlist'\nprintf '[%s]' \"$@\" >> '" + root.path() +
                        "/fixture-args/swlist.argv'\necho >> '" + root.path() +
                        "/fixture-args/swlist.argv'\ncase \"$*\" in\n'" + LISTING + "') [ -f '" +
                        dir + "/fail' ] && exit 1; cat '" + dir +
                        "/files.out';;\n'-l product -a title '*) name=${*##* }; echo '# title'; "
                        "printf '  %s    Title of %s  \\n' \"$name\" \"$name\";;\n'" +
                        q + "') cat '" + dir + "/products.out';;\n'" + q +
                        " '*) name=${*##* }; grep -F \"  $name \" '" + dir +
                        "/products.out' || exit 1;;\n*) exit 2;;\nesac");
    }
    // Only lines equal to LISTING count, so product and title queries do not disturb the number.
    // Before the first run there is no log to read and the count is 0.
    int listingRuns() const
    {
        std::ifstream runs(root.path() + "/fixture-args/swlist");
        int count = 0;
        for (std::string line; std::getline(runs, line);)
        {
            count += line == LISTING ? 1 : 0;
        }
        return count;
    }
    // argumentVectors: each run's arguments, every one in brackets.
    std::vector<std::string> argumentVectors() const
    {
        // The brackets keep what the joined log loses: one argument "PROD X" reads [PROD X], two
        // would read [PROD][X].
        std::ifstream runs(root.path() + "/fixture-args/swlist.argv");
        std::vector<std::string> all;
        for (std::string line; std::getline(runs, line);) all.push_back(line);
        return all;
    }
    // The script looks for the file "fail" at each run, so a switch takes effect with the next
    // listing. The other queries are not affected.
    void failListing(bool fail) const
    {
        if (fail)
        {
            // The temporary stream is closed at the end of this statement, so the file is there
            // before swlist can run again.
            std::ofstream(dir + "/fail") << "x";
        }
        else
        {
            std::remove((dir + "/fail").c_str());
        }
    }
};

// Builds an expected record. The identifier joins name and version with nothing between them, so
// PROD gives "PROD1.0".
PackageInformation product(const char* name, const char* version, const char* date,
                           const char* size, const char* vendor)
{
    PackageInformation p;
    p.name = name;
    p.packageType = "Depot";
    p.version = version;
    p.installDate = date;
    p.installedSize = size;
    p.vendor = vendor;
    p.identifier = String(name) + version;
    // The two blanks at the end are those the script prints after each title.
    p.description = String("Title of ") + name + "  ";
    return p;
}

// PROD is the beginning of PRODUCT, so a search that matches only the start of a name would mix up
// the two.
const PackageInformation PROD = product("PROD", "1.0", "200901011200.00", "1234", "VEND");
const PackageInformation PRODUCT = product("PRODUCT", "2.0", "200902021200.00", "99", "HP");
// Has no date, size or vendor, which checks that a product line with just a name and a revision
// still gives a record.
const PackageInformation TOOLS = product("C++Tools", "3.1", "", "", "");

// Each record joins two answers, the product line and the title asked for by name.
TEST(SDUXPackageLocator, ListsAndFindsProducts)
{
    const HpuxMachine hpux;
    const SDUXPackageLocator sd;
    EXPECT_EQ(describe(sd.locatePackages()),
              describe(std::vector<PackageInformation>{PROD, PRODUCT, TOOLS}))
        << "comment lines, an empty line and a line of one word give no record; the title "
           "follows the name, trailing blanks kept";
    EXPECT_EQ(describe(sd.getPackageByName("PRODUCT")),
              describe(std::vector<PackageInformation>{PRODUCT}));
    EXPECT_TRUE(sd.getPackageByName("").empty());
    // The script's grep finds no such product and fails, which the locator turns into an empty
    // list.
    EXPECT_TRUE(sd.getPackageByName("NONE").empty());
    EXPECT_EQ(sd.name(), "HP-Depot");
}

// Names and paths hold "+" and ".", which have a meaning in regular expressions and must not have
// one here.
TEST(SDUXPackageLocator, FilesAndOwnersFromTheListingTakenLiterally)
{
    const HpuxMachine hpux;
    const SDUXPackageLocator sd;
    struct FilesCase
    {
        PackageInformation package;
        const char* files;
        const char* why;
    };
    const FilesCase filesCases[] = {
        {PROD, "/opt/prod/a.b,/usr/bin/x,/usr/lib/libx+.so",
         "the product and its filesets, sorted, each once; not PRODUCT.X"},
        {TOOLS, "/usr/bin/c++", "a name with \"+\" matches itself"},
    };
    for (const FilesCase& c : filesCases)
    {
        SCOPED_TRACE(c.why);
        StringArray files;
        EXPECT_TRUE(sd.getFilesForPackage(
            TOVIKNS2::PackageInfoRef(new PackageInformation(c.package)), files));
        EXPECT_EQ(software_test::join(files), c.files);
    }

    struct OwnerCase
    {
        const char* file;
        std::vector<PackageInformation> owners;
        const char* why;
    };
    // "bin/x" is the end of the listed "/usr/bin/x" and would be found if the comparison were not
    // bound to the start of the path.
    const OwnerCase ownerCases[] = {
        {"/usr/bin/x", {PROD}, "two filesets of one product: one query"},
        {"/usr/lib/libx+.so", {PROD}, "\"+\" and \".\" match themselves"},
        {"/usr/lib/libxx.so", {}, "\".\" matches no other character"},
        {"bin/x", {}, "the tail of a path is no path"},
        {"/usr/bin/c++", {TOOLS}, "a product with \"+\""},
    };
    for (const OwnerCase& c : ownerCases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(describe(sd.getPackageInformation(c.file)), describe(c.owners));
    }
    // Two file lookups and five owner lookups came before, all on the same locator.
    EXPECT_EQ(hpux.listingRuns(), 1) << "one listing serves every call";
}

// Steps a test clock to both sides of the limit, so the test needs no waiting.
TEST(SDUXPackageLocator, TheFileListingIsKeptFor1800Seconds)
{
    base::TestClock clock;
    const base::ClockScope scope(clock);
    const HpuxMachine hpux;
    const SDUXPackageLocator sd;
    // The first run fails so that the next call shows the empty answer was not kept; the 1800
    // seconds count from the second run.
    hpux.failListing(true);
    EXPECT_TRUE(sd.getPackageInformation("/usr/bin/x").empty());
    EXPECT_EQ(hpux.listingRuns(), 1);
    hpux.failListing(false);
    EXPECT_EQ(sd.getPackageInformation("/usr/bin/x").size(), 1u) << "a failed run is retried";
    EXPECT_EQ(hpux.listingRuns(), 2);
    clock.step(base::Time::TimeDuration::seconds(1800));
    // The result does not matter here, only whether the call ran swlist again.
    sd.getPackageInformation("/usr/bin/x");
    EXPECT_EQ(hpux.listingRuns(), 2) << "1800 s old: kept";
    clock.step(base::Time::TimeDuration::seconds(1));
    sd.getPackageInformation("/usr/bin/x");
    EXPECT_EQ(hpux.listingRuns(), 3) << "1801 s old: renewed";
}

// A product name reaches swlist as one argument, the last, after the
// options. No "--" goes before it: swlist's documented syntax is options,
// then software selections, then "@" target selections, and names no
// end-of-options marker.
TEST(SDUXPackageLocator, TheNameIsOneArgumentAfterTheOptions)
{
    const HpuxMachine hpux;
    const SDUXPackageLocator sd;
    // The script takes the last word, "X", as the name and finds no such product, so no title
    // query follows in the log.
    EXPECT_TRUE(sd.getPackageByName("PROD X").empty());
    EXPECT_EQ(sd.getPackageByName("PRODUCT").size(), 1U);
    EXPECT_EQ(sd.getPackageInformation("/usr/bin/x").size(), 1U);
    const std::string query =
        "[-l][product][-a][revision][-a][install_date][-a][size][-a][vendor_tag]";
    // PRODUCT needs a query and a title; the path needs the listing, then a query and a title for
    // its owner PROD. With the one failed query that makes six runs, in this order.
    EXPECT_EQ(hpux.argumentVectors(),
              (std::vector<std::string>{query + "[PROD X]", query + "[PRODUCT]",
                                        "[-l][product][-a][title][PRODUCT]", "[-a][none][-l][file]",
                                        query + "[PROD]", "[-l][product][-a][title][PROD]"}));
}

TEST(SDUXPackageLocator, WithoutSwlistNothingRuns)
{
    // Nothing is put into this root, so there is no swlist to find.
    const MachineRoot root;
    const SDUXPackageLocator sd;
    StringArray files;
    EXPECT_TRUE(sd.locatePackages().empty());
    EXPECT_TRUE(sd.getPackageByName("PROD").empty());
    EXPECT_TRUE(sd.getPackageInformation("/usr/bin/x").empty());
    EXPECT_FALSE(
        sd.getFilesForPackage(TOVIKNS2::PackageInfoRef(new PackageInformation(PROD)), files));
    EXPECT_TRUE(sd.reverseLookupPossible());
    // The line does not start with the product name, so only its leading blanks go and the rest,
    // with the trailing blank, is the title.
    EXPECT_EQ(TOVIKNS2::sduxTitleFromOutput("PROD", "  other text "), "other text ");
}
}  // namespace
