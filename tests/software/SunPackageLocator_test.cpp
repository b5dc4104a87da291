/*
 * Tests the Solaris locator, which joins two sources into one list: packages from pkginfo and
 * patches from patchadd. Scripts stand in for these tools and for pkgchk, which gives the owners
 * of a path and the files of a package, and they answer from copied fixture files. The expected
 * records are built by two helpers and shared by the tests. The last test calls the parsing
 * functions directly with small texts for the edge cases.
 */
#include "software/SunPackageLocator.h"

#include <gtest/gtest.h>

#include "MachineRoot.h"
#include "PackageRecords.h"

namespace
{
using base::String;
using base::StringArray;
using software_test::describe;
using software_test::MachineRoot;
using TOVIKNS2::PackageInformation;
using TOVIKNS2::SunPackageLocator;

// A Solaris machine: its tools answer from the outputs of tests/fixtures/sunpkg.
struct SolarisMachine
{
    // Must outlive the calls of a locator, since the scripts and their answers lie in it.
    MachineRoot root;
    // The scripts check the position of their arguments, so the tests also pin down how the
    // locator calls each tool.
    SolarisMachine()
    {
        root.copyFixture("sunpkg", "/fixture/sunpkg");
        const std::string d = root.path() + "/fixture/sunpkg";
        // With "--" as the second argument the third is a package name, answered from a file of
        // its own or with status 1. Any other call gets the full listing.
        root.script("/usr/bin/pkginfo", "if [ \"$2\" = -- ]; then [ -f '" + d +
                                            "/pkginfo-'\"$3\".out ] || exit 1; cat '" + d +
                                            "/pkginfo-'\"$3\".out; else cat '" + d +
                                            "/pkginfo-l.out'; fi");
        // Without -p the test fails and so does the script, so patches appear only if the locator
        // asks in this form.
        root.script("/usr/sbin/patchadd", "[ \"$1\" = -p ] && cat '" + d + "/patchadd-p.out'");
        // Two forms are known: "-l -p" with a path, where only /usr/bin/ls has an answer, and "--"
        // with a package name, answered if there is a fixture for it. The rest fails with status
        // 1.
        root.script("/usr/sbin/pkgchk",
                    "if [ \"$1 $2\" = '-l -p' ]; then [ \"$3\" = /usr/bin/ls ] || exit 1; cat '" +
                        d + "/pkgchk-ls.out'; elif [ \"$2\" = -- ] && [ -f '" + d +
                        "/pkgchk-'\"$3\".out ]; then cat '" + d +
                        "/pkgchk-'\"$3\".out; else exit 1; fi");
    }
};

// Builds an expected package record. All arguments must be texts and not null, because email and
// status are read to see whether they are empty.
PackageInformation package(const char* name, const char* vendor, const char* version,
                           const char* arch, const char* size, const char* date,
                           const char* description, const char* group, const char* email,
                           const char* status)
{
    PackageInformation p;
    p.name = name;
    p.packageType = "PKG";
    p.vendor = vendor;
    p.version = version;
    p.architecture = arch;
    p.installedSize = size;
    p.installDate = date;
    p.description = description;
    p.group = group;
    // An empty part still leaves its hyphen: BARE has no architecture and gets "SMCbare-1.0-".
    p.identifier = String(name) + "-" + version + "-" + arch;
    // An empty text means no property at all, which is not the same record as a property with an
    // empty value.
    if (*email != '\0')
    {
        p.extraProperties["Maintainer"] = email;
    }
    if (*status != '\0')
    {
        p.extraProperties["Status"] = status;
    }
    return p;
}

// Builds an expected patch record. The lists are taken by value so that they can be moved into it;
// the identifier gets "-sparc" whatever the patch is.
PackageInformation patch(const char* id, StringArray required, StringArray packages)
{
    PackageInformation p;
    p.name = id;
    p.identifier = String(id) + "-sparc";
    p.vendor = "Sun Microsystems, Inc";
    p.requiredPatches = std::move(required);
    p.patchedPackages = std::move(packages);
    return p;
}

const PackageInformation CSU =
    package("SUNWcsu", "Sun Microsystems, Inc.", "11.10.0", "sparc", "42856", "Jan 22 2005 09:51",
            "core software for a specific instruction-set architecture", "system", "",
            "completely installed");
const PackageInformation TOOL =
    package("SMCtool", "Example Tools", "2.4", "i386", "0", "Mar 03 2010 10:15", "a tool",
            "application", "tools@example.com", "completely installed");
// Shows the least a package needs: name and version. Its size is "0" and not empty.
const PackageInformation BARE = package("SMCbare", "", "1.0", "", "0", "", "", "", "", "");
// The blank in " 300-02" and " def" belongs to the expected value: the lists are split at the
// commas and the pieces are not trimmed.
const std::vector<PackageInformation> PATCHES = {
    patch("100-01", {"200-01", " 300-02"}, {"abc", " def"}),
    patch("118822-25", {"118833-03 Packages: SUNWcsu"}, {"SUNWcsu"}),
    patch("120000-01", {}, {"SMCtool"}),
};

// One call covers both sources, and the order is part of the check: packages first, as pkginfo
// lists them, then the patches.
TEST(SunPackageLocator, ListsPackagesThenPatches)
{
    const SolarisMachine sun;
    const SunPackageLocator locator;
    std::vector<PackageInformation> expected{CSU, TOOL, BARE};
    expected.insert(expected.end(), PATCHES.begin(), PATCHES.end());
    EXPECT_EQ(describe(locator.locatePackages()), describe(expected))
        << "the first of a doubled key wins; lines after FILES are no keys; a size line of "
           "blanks gives 0 and does not end the listing; an entry without PKGINST and the text "
           "after the last empty line give nothing; a patch line of one word is passed over";
    EXPECT_EQ(locator.name(), "SunPKG");
}

// Covers the lookups that start from a single name, path or package.
TEST(SunPackageLocator, FindsByNameOwnersAndFiles)
{
    const SolarisMachine sun;
    const SunPackageLocator locator;
    EXPECT_EQ(describe(locator.getPackageByName("SUNWcsu")),
              describe(std::vector<PackageInformation>{CSU}));
    // A patch can be found by its number through the same call as a package.
    EXPECT_EQ(describe(locator.getPackageByName("118822-25")),
              describe(std::vector<PackageInformation>{PATCHES[1]}));
    EXPECT_TRUE(locator.getPackageByName("").empty());

    struct Case
    {
        const char* file;
        std::vector<PackageInformation> owners;
        const char* why;
    };
    // The script compares its third argument with /usr/bin/ls. Were the second path split at the
    // blank, that argument would match and give two owners, so the empty result shows that it
    // arrives whole.
    const Case cases[] = {
        {"/usr/bin/ls", {CSU, TOOL}, "both owners between the two marker lines, in order"},
        {"/usr/bin/ls /etc/passwd", {}, "a path with a blank is one path"},
        {"/usr/bin/none", {}, "pkgchk fails"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(describe(locator.getPackageInformation(c.file)), describe(c.owners));
    }

    StringArray files;
    ASSERT_TRUE(
        locator.getFilesForPackage(TOVIKNS2::PackageInfoRef(new PackageInformation(CSU)), files));
    // The comma at the end stands for a third, empty path.
    EXPECT_EQ(software_test::join(files), "/usr/bin/ls,/usr/bin/a b,")
        << "a Pathname line without a slash gives an empty path";
    // The list starts with an entry so that a failed call that cleared or extended it would be
    // noticed.
    StringArray untouched{"kept"};
    EXPECT_FALSE(locator.getFilesForPackage(TOVIKNS2::PackageInfoRef(new PackageInformation(TOOL)),
                                            untouched));
    EXPECT_EQ(software_test::join(untouched), "kept");
}

// With no tools in the root, lists are empty and the file lookup reports failure, while
// reverseLookupPossible stays true because it does not depend on the tools.
TEST(SunPackageLocator, WithoutTheToolsEverythingIsEmpty)
{
    const MachineRoot root;
    const SunPackageLocator locator;
    StringArray files;
    EXPECT_TRUE(locator.locatePackages().empty());
    EXPECT_TRUE(locator.getPackageByName("SUNWcsu").empty());
    EXPECT_TRUE(locator.getPackageInformation("/usr/bin/ls").empty());
    EXPECT_FALSE(
        locator.getFilesForPackage(TOVIKNS2::PackageInfoRef(new PackageInformation(CSU)), files));
    EXPECT_TRUE(locator.reverseLookupPossible());
}

// Owners are the words on the lines between the "Referenced by" marker and the status line, and
// both must be present.
TEST(SunPackageLocator, OwnerMarkersAndEntries)
{
    struct Case
    {
        StringArray lines;
        const char* owners;
        const char* why;
    };
    // In the first case " a b" gives two names and " c" one, hence "a,b,c", while X on the marker
    // line is left out. Without a closing status line even a good name is dropped.
    const Case cases[] = {
        {{"Referenced by the following packages: X", " a b", " c", "Current status: installed"},
         "a,b,c",
         "names on the marker line itself are not seen"},
        {{"referenced BY the following PACKAGES:", " a", "current STATUS: x"}, "a", "any case"},
        {{"Referenced by the following packages:", " a"}, "", "no status line after it"},
        {{"Current status: x", " a"}, "", "no marker"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(software_test::join(TOVIKNS2::sunOwnersFromOutput(c.lines)), c.owners);
    }
    // The text is cut after each pair of line feeds: "a", then an empty entry, then "b". No pair
    // follows "c", so it is not counted, which makes 3.
    EXPECT_EQ(TOVIKNS2::sunPackageEntries("a\n\n\n\nb\n\nc").size(), 3u)
        << "four line feeds make an empty entry; text after the last empty line is none";
    // An empty entry gives a false reference and not an empty package, and so does a patch line
    // without a number.
    EXPECT_FALSE(TOVIKNS2::sunPackageFromEntry(""));
    EXPECT_FALSE(TOVIKNS2::sunPatchFromLine("Patch:"));
}
}  // namespace
