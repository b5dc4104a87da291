/*
 * Checks how the AIX locator turns lslpp and instfix output into package records. Each machine
 * test builds an AixMachine, whose shell scripts answer from fixture files, then asks a locator
 * for packages, owners or files and compares described records with the constants below. Leaving
 * out the lslpp script shows what remains when only instfix can answer. The last test skips the
 * machine and feeds single lines straight to the parsing functions.
 */
#include "software/LPPPackageLocator.h"

#include <gtest/gtest.h>

#include "MachineRoot.h"
#include "PackageRecords.h"

namespace
{
using base::String;
using base::StringArray;
using software_test::describe;
using software_test::MachineRoot;
using TOVIKNS2::LPPPackageLocator;
using TOVIKNS2::PackageInformation;

const char* const LSLPP = "/usr/bin/lslpp";
const char* const INSTFIX = "/usr/sbin/instfix";

// An AIX machine: lslpp and instfix answer from the outputs of tests/fixtures/lpp.
struct AixMachine
{
    MachineRoot root;
    explicit AixMachine(bool withLslpp = true)
    {
        root.copyFixture("lpp", "/fixture/lpp");
        const std::string d = root.path() + "/fixture/lpp";
        const std::string log = root.path() + "/fixture-args/lslpp";
        if (withLslpp)
        {
            // The arguments are logged before the case, so failing runs are noted too. With "--"
            // and a name, -Lcq prints just the lines whose second field is that name; otherwise it
            // prints the whole listing. The -wq and -fcq branches accept one operand each and exit
            // 1 for another, which is how a file without an owner or an unknown fileset is played.
            root.script(LSLPP, "echo \"$*\" >> '" + log +
                                   "'\ncase \"$1\" in\n"
                                   "-Lcq) if [ \"$2\" = -- ]; then grep \"^[^:]*:$3:\" '" +
                                   d + "/lslpp-L.out'; else cat '" + d +
                                   "/lslpp-L.out'; fi;;\n"
                                   "-hcq) cat '" +
                                   d +
                                   "/lslpp-h.out';;\n"
                                   "-wq) [ \"$2 $3\" = '-- /usr/bin/ls' ] || exit 1; cat '" +
                                   d +
                                   "/lslpp-w.out';;\n"
                                   "-fcq) [ \"$2 $3\" = '-- bos.rte.commands' ] || exit 1; cat '" +
                                   d +
                                   "/lslpp-f.out';;\n"
                                   "*) exit 2;;\nesac");
        }
        // A keyword query has -k as third argument and the keyword as fourth, and gets the lines
        // that begin with that keyword and a colon. Other calls get the full fix list.
        root.script(INSTFIX, "if [ \"$3\" = -k ]; then grep \"^$4:\" '" + d +
                                 "/instfix.out'; else cat '" + d + "/instfix.out'; fi");
    }
    std::string lslppRuns() const { return root.arguments(LSLPP); }
};

PackageInformation fileset(const char* name, const char* version, const char* description,
                           const char* date)
{
    PackageInformation p;
    p.name = name;
    p.packageType = "LPP";
    p.version = version;
    p.identifier = String(name) + "-" + version + "-lpp";
    p.description = description;
    p.installDate = date;
    return p;
}

// A fix is identified by its keyword alone, without the level, and carries no install date.
PackageInformation fix(const char* keyword, const char* level, const char* description)
{
    PackageInformation p;
    p.name = keyword;
    p.packageType = "APAR";
    p.version = level;
    p.identifier = keyword;
    p.description = description;
    return p;
}

const PackageInformation BOS_RTE =
    fileset("bos.rte", "5.3.0.0", "Base Operating System Runtime", "01/01/09");
const PackageInformation LIBC = fileset("bos.rte.libc", "5.3.0.40", "libc Library", "03/15/10");
const PackageInformation COMMANDS = fileset("bos.rte.commands", "5.3.0.10", "Commands", "");
// Kept in the order the locator must report them, since the tests compare these lists unsorted.
const std::vector<PackageInformation> FIXES = {
    fix("IY12345", "5.3.0.1", "APAR IY12345 (Correct level)"),
    fix("IY22222", "5.3.0.30", "APAR IY22222 (Down level)"),
    fix("IY33333", "5.3.0.2", "APAR IY33333 (Superseded)"),
    fix("IY66666", "5.3.0.1", "APAR IY66666"),
};

TEST(LPPPackageLocator, ListsFilesetsThenInstalledFixes)
{
    const AixMachine aix;
    const LPPPackageLocator lpp;
    std::vector<PackageInformation> expected{BOS_RTE, LIBC, COMMANDS};
    expected.insert(expected.end(), FIXES.begin(), FIXES.end());
    EXPECT_EQ(describe(lpp.locatePackages()), describe(expected))
        << "bos.rte is dated by its own history line, not by bos.rte.libc's; a short history "
           "line gives no date; a short listing line, comments, fixes not installed or unknown "
           "and a short fix line give no record";
    EXPECT_EQ(lpp.name(), "LPP");
    EXPECT_TRUE(lpp.reverseLookupPossible());
}

TEST(LPPPackageLocator, FindsByNameOwnersAndFiles)
{
    const AixMachine aix;
    const LPPPackageLocator lpp;
    // Exactly one record: bos.rte.libc and bos.rte.commands share the prefix but must not match.
    EXPECT_EQ(describe(lpp.getPackageByName("bos.rte")),
              describe(std::vector<PackageInformation>{BOS_RTE}));
    EXPECT_EQ(describe(lpp.getPackageByName("IY12345")),
              describe(std::vector<PackageInformation>{FIXES[0]}));
    EXPECT_TRUE(lpp.getPackageByName("").empty());

    struct Case
    {
        const char* file;
        std::vector<PackageInformation> owners;
        const char* why;
    };
    // In the last case a path split at the blank would reach the script as "-- /usr/bin/ls" and
    // wrongly find COMMANDS. Passed whole, its third argument is "/usr/bin/ls -a" and the script
    // exits 1.
    const Case cases[] = {
        {"/usr/bin/ls", {COMMANDS}, "the owner column; a one-column line is passed over"},
        {"/usr/bin/nothing", {}, "no owner (the tool fails)"},
        {"/usr/bin/ls -a", {}, "a path with a blank is one argument"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(describe(lpp.getPackageInformation(c.file)), describe(c.owners));
    }

    StringArray files;
    ASSERT_TRUE(
        lpp.getFilesForPackage(TOVIKNS2::PackageInfoRef(new PackageInformation(COMMANDS)), files));
    EXPECT_EQ(software_test::join(files), "/usr/bin/ls,/usr/bin/a b")
        << "lines of fewer than three fields are passed over";
    // The script refuses bos.rte.libc, so the call fails and must leave the caller's list as it
    // was.
    StringArray untouched{"kept"};
    EXPECT_FALSE(
        lpp.getFilesForPackage(TOVIKNS2::PackageInfoRef(new PackageInformation(LIBC)), untouched));
    EXPECT_EQ(software_test::join(untouched), "kept");
}

TEST(LPPPackageLocator, WithoutLslppOnlyFixesAreReported)
{
    const AixMachine aix(false);
    const LPPPackageLocator lpp;
    EXPECT_EQ(describe(lpp.locatePackages()), describe(FIXES));
    EXPECT_FALSE(lpp.reverseLookupPossible());
    EXPECT_TRUE(lpp.getPackageInformation("/usr/bin/ls").empty());
    StringArray files;
    EXPECT_FALSE(
        lpp.getFilesForPackage(TOVIKNS2::PackageInfoRef(new PackageInformation(FIXES[0])), files));
}

TEST(LPPPackageLocator, LinesOfThePublishedFormats)
{
    // The description is the eighth field of the listing line and the date the seventh of the
    // history line; both lose their surrounding blanks. The colons inside the time come after the
    // date and do not disturb it.
    const TOVIKNS2::PackageInfoRef rte = TOVIKNS2::lppFilesetFromLines(
        "bos.rte:bos.rte:5.3.0.0: : :C:F:Base Operating System Runtime : : : : : : :0:0:/:",
        {"/usr/lib/objrepos:bos.rte:5.3.0.0: :COMMIT:COMPLETE: 01/01/09 :12:00:00"});
    ASSERT_TRUE(rte);
    EXPECT_EQ(describe(*rte), describe(BOS_RTE));
    EXPECT_FALSE(TOVIKNS2::lppFilesetFromLines("a:b:c: : :C:F:d: : : ::", {})) << "13 fields";
    // Without a history line the fileset still gives a record, with an empty date.
    EXPECT_EQ(
        TOVIKNS2::lppFilesetFromLines("bos.rte:bos.rte:5.3.0.0: : :C:F:x : : : : : : :0:0:/:", {})
            ->installDate,
        "");
    // Four fields are too few for a fix, so no record comes back.
    EXPECT_FALSE(TOVIKNS2::lppFixFromLine("IY12345:bos.rte:5.3.0.1:5.3.0.1"));
}
}  // namespace
