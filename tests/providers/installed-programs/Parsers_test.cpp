// The inventories of the other package systems (AIX, Solaris, HP-UX, Mac OS
// X) over the captured tool outputs of tests/fixtures, run by fixture
// commands under the machine root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "BundleInventory.h"
#include "LPPInventory.h"
#include "MachineRoot.h"
#include "ProgramsEngine.h"
#include "SDUXInventory.h"
#include "SunPackageInventory.h"
#include "client-common/KovoConfig.h"

namespace
{
using programs_test::byName;
using programs_test::text;
using software_test::fixture;
using software_test::MachineRoot;
using Flag = wbem::CppSimpleInstanceProviderIFC::EPropertiesFlag;

// The expectations run one inventory class at a time over fake tools and compare the CIM instances
// it builds as text. In each test the machine root comes first and the ProgramsEngine next,
// because the engine's constructor reads the configuration from the current root. The inventory is
// then created and passed to collect, which returns its instances in the order they were
// delivered. Order and duplicates therefore count in the name lists, and a null property reads
// "<null>" where an empty one reads "".
std::vector<std::string> names(const wbem::CIMInstanceArray& all)
{
    std::vector<std::string> out;
    for (const wbem::CIMInstance& i : all)
    {
        out.push_back(text(i, "Name"));
    }
    return out;
}

// The five keys of an instance, "Name|Version|State|ID|OS".
std::string keys(const wbem::CIMInstance& i)
{
    // A null key would show as "<null>", while an empty one leaves nothing between the bars, as in
    // "lonely||1|1|8" for a product without a version.
    return text(i, "Name") + "|" + text(i, "Version") + "|" + text(i, "SoftwareElementState") +
           "|" + text(i, "SoftwareElementID") + "|" + text(i, "TargetOperatingSystem");
}

TEST(LPPInventory, FilesetsTakeTheHistoryOfTheirWholeName)
{
    MachineRoot root;
    // The inventory runs the same tool twice, once for the list and once for the history, so the
    // last argument selects which capture is printed.
    root.commandByLastArgument("/usr/bin/lslpp", {{"-Lcq", fixture("lpp/lslpp-L.out")},
                                                  {"-hcq", fixture("lpp/lslpp-h.out")}});
    programs_test::ProgramsEngine e;
    OrvaneKovo::LPPInventory lpp;
    // The path is known before anything is collected, so the tool has to be in the root before the
    // inventory is constructed.
    ASSERT_EQ(lpp.toolPath(), "/usr/bin/lslpp") << "the first candidate that exists";

    const wbem::CIMInstanceArray all = e.collect(lpp);
    // The list is not alphabetical: "commands" would sort before "libc". It pins the order of
    // delivery.
    EXPECT_EQ(names(all), (std::vector<std::string>{"bos.rte", "bos.rte.libc", "bos.rte.commands"}))
        << "a line of 13 fields is skipped";
    EXPECT_TRUE(e.logged("Skipping: Line contains 13 tokens instead of the 14 (required)."));
    const wbem::CIMInstance rte = byName(all, "bos.rte");
    EXPECT_EQ(keys(rte), "bos.rte|5.3.0.0|1|1|9");
    // The identifier is name, version and the fixed ending "lpp", joined by dashes.
    EXPECT_EQ(text(rte, "ProdID"), "bos.rte-5.3.0.0-lpp");
    // Matching by substring would take the libc line for bos.rte and give 03/15/10 here, so the
    // history has to be looked up by the whole fileset name.
    EXPECT_EQ(text(rte, "InstallDate"), "01/01/09")
        << "not the date of bos.rte.libc, whose history line comes first and contains the name";
    EXPECT_EQ(text(rte, "Description"), "Base Operating System Runtime");
    EXPECT_EQ(text(rte, "Installed_Size"), "0");
    EXPECT_EQ(text(rte, "Status"), "<null>");
    EXPECT_EQ(text(byName(all, "bos.rte.libc"), "InstallDate"), "03/15/10");
    EXPECT_EQ(text(byName(all, "bos.rte.commands"), "InstallDate"), "<null>")
        << "a history line of 5 fields is padded: no date, but the fileset is reported";

    const wbem::CIMInstanceArray onlyKeys = e.collect(lpp, Flag::E_KEY_PROPERTIES_ONLY);
    // An assertion, since the lines below index the array.
    ASSERT_EQ(onlyKeys.size(), 3U);
    EXPECT_EQ(text(onlyKeys[0], "ProdID"), "bos.rte-5.3.0.0-lpp") << "also for key-only requests";
    EXPECT_EQ(text(onlyKeys[0], "DisplayName"), "<null>");
}

TEST(SunPackageInventory, OneInstancePerRecordAndPatch)
{
    MachineRoot root;
    root.command("/usr/bin/pkginfo", fixture("sunpkg/pkginfo-l.out"));
    root.command("/usr/sbin/patchadd", fixture("sunpkg/patchadd-p.out"));
    programs_test::ProgramsEngine e;
    OrvaneKovo::SunPackageInventory sun;
    // Two tools feed one array: the three packages come first and the three patches after them,
    // which is what the indexes 0 to 3 below rely on.
    const wbem::CIMInstanceArray all = e.collect(sun);

    // Two records without PKGINST (one of them empty) make no instance of
    // their own and repeat no earlier one; "Patch:" alone has no patch id.
    EXPECT_EQ(names(all), (std::vector<std::string>{"SUNWcsu", "SMCtool", "SMCbare", "100-01",
                                                    "118822-25", "120000-01"}));
    EXPECT_TRUE(e.logged("Skipping a package record without PKGINST"));
    EXPECT_TRUE(e.logged("Skipping a patch line of fewer than two words: Patch:"));

    const wbem::CIMInstance& core = all[0];
    EXPECT_EQ(keys(core), "SUNWcsu|11.10.0|1|1|30") << "the version is cut before ,REV=";
    // Built from the version after its cut, plus the architecture, so the ,REV= part must not
    // reappear here.
    EXPECT_EQ(text(core, "ProdID"), "SUNWcsu-11.10.0-sparc");
    EXPECT_EQ(text(core, "DisplayName"), "Core Solaris, (Usr)");
    EXPECT_EQ(text(core, "InstallDate"), "Jan 22 2005 09:51");
    EXPECT_EQ(text(core, "Installed_Size"), "42856") << "the first word of the record's last line";
    EXPECT_EQ(text(core, "Maintainer"), "") << "an empty EMAIL is an empty text, not null";
    EXPECT_EQ(text(all[1], "Section"), "application") << "the first of two CATEGORY lines";
    // The dash before the architecture stays even when there is none, so the identifier ends in
    // "-".
    EXPECT_EQ(text(all[2], "ProdID"), "SMCbare-1.0-");
    EXPECT_EQ(text(all[2], "Architecture"), "<null>");
    // Unreadable text gives a set value of 0, not null; the Mac inventory below leaves an empty
    // size null instead.
    EXPECT_EQ(text(all[2], "Installed_Size"), "0") << "a FILES text that is no number";

    const wbem::CIMInstance& patch = all[3];
    // The prefix belongs to the display name alone; Name stays the bare patch id.
    EXPECT_EQ(text(patch, "DisplayName"), "Patch: 100-01");
    // A patch has no version property, so its identifier is just the id and the architecture.
    EXPECT_EQ(text(patch, "ProdID"), "100-01-sparc");
    EXPECT_EQ(text(patch, "Version"), "<null>");
    // The list is cut without trimming, so the second entry keeps its leading space.
    EXPECT_EQ(patch.getPropertyValue("Depends"),
              wbem::CIMValue(base::StringArray{"200-01", " 300-02"}));
    EXPECT_EQ(patch.getPropertyValue("Provides"), wbem::CIMValue(base::StringArray{"abc", " def"}));
    EXPECT_EQ(text(patch, "Replaces"), "<null>") << "nothing between Obsoletes: and Requires:";

    const wbem::CIMInstanceArray onlyKeys = e.collect(sun, Flag::E_KEY_PROPERTIES_ONLY);
    ASSERT_EQ(onlyKeys.size(), 6U);
    EXPECT_EQ(text(onlyKeys[0], "DisplayName"), "<null>");
    EXPECT_EQ(text(onlyKeys[0], "ProdID"), "SUNWcsu-11.10.0-sparc");
}

TEST(SDUXInventory, ProductLinesWithEveryKey)
{
    // The same capture is printed with exit status 0 and then 1. Apart from the log record, both
    // passes must give the same result.
    for (const int status : {0, 1})
    {
        SCOPED_TRACE(status == 0 ? "swlist succeeds" : "swlist fails: its lines still count");
        MachineRoot root;
        root.command("/usr/sbin/swlist", fixture("sdux/products-inventory.out"), status);
        programs_test::ProgramsEngine e;
        OrvaneKovo::SDUXInventory sdux;
        // Install date and publisher are checked below although only keys are requested: this
        // inventory fills them in anyway, unlike DisplayName in the two tests above.
        const wbem::CIMInstanceArray all = e.collect(sdux, Flag::E_KEY_PROPERTIES_ONLY);
        ASSERT_EQ(names(all), (std::vector<std::string>{"PHCO_X", "PROD", "C++Tools", "lonely"}))
            << "comments and blank lines give nothing";
        // Checks both directions: the record must be there after a failure and absent after a
        // success.
        EXPECT_EQ(e.logged("/usr/sbin/swlist failed: err output:"), status != 0);
        EXPECT_EQ(keys(all[0]), "PHCO_X|B.11.11|1|1|8");
        // The three package inventories above and here report dates in three different forms, so
        // InstallDate has no common format to rely on.
        EXPECT_EQ(text(all[0], "InstallDate"), "200901011200.00");
        EXPECT_EQ(text(all[0], "Publisher"), "HP");
        EXPECT_EQ(text(all[0], "ProdID"), "PHCO_X-B.11.11");
        EXPECT_EQ(text(all[1], "Publisher"), "VEND") << "words after the fourth are dropped";
        EXPECT_EQ(text(all[2], "Publisher"), "<null>");
        EXPECT_EQ(keys(all[3]), "lonely||1|1|8") << "every key is set, the version empty";
        // With an empty version the dash is dropped too: "lonely", not "lonely-".
        EXPECT_EQ(text(all[3], "ProdID"), "lonely");
    }
}

// A Mac: the receipts and bundles of tests/fixtures/macos, propdump printing a
// bundle's or receipt's Info.plist, and pkgutil answering from the fixtures.
void macMachine(const MachineRoot& root)
{
    root.copyFixture("macos/Applications", "/Applications");
    root.copyFixture("macos/Library", "/Library");
    root.copyFixture("macos/System", "/System");
    root.copyFixture("macos/pkgutil", "/fixture/pkgutil");
    ::chmod(root.path().c_str(), 0755);
    // The inventory passes paths as the Mac would see them, so the scripts put the real root in
    // front: for /Applications/X.app, propdump prints
    // <root>/Applications/X.app/Contents/Info.plist, or exits with 1 if that file is missing.
    const std::string& r = root.path();
    root.script("/opt/brindle/tovik/bin/propdump", "[ -f '" + r +
                                                       "'\"$1\"/Contents/Info.plist ] || exit 1\n"
                                                       "cat '" +
                                                       r + "'\"$1\"/Contents/Info.plist");
    // Prints the named file just for the options "-p f"; with others the test in brackets fails
    // and nothing is printed.
    root.script("/usr/bin/lsbom", "[ \"$1 $2\" = '-p f' ] && cat '" + r + "'\"$3\"");
    const std::string d = r + "/fixture/pkgutil";
    // Answers two requests: the list of package identifiers, and the plist of one identifier, with
    // status 1 for an unknown one. Other options end with status 2.
    root.script("/usr/sbin/pkgutil", "case \"$1\" in\n--pkgs) cat '" + d +
                                         "/pkgs.txt';;\n--pkg-info-plist) [ -f '" + d +
                                         "/'\"$2\".plist ] || exit 1; cat '" + d +
                                         "/'\"$2\".plist;;\n*) exit 2;;\nesac");
}

TEST(BundleInventory, MergesTheLocatorsInProductOrder)
{
    MachineRoot root;
    macMachine(root);
    programs_test::ProgramsEngine e;
    OrvaneKovo::BundleInventory bundles;
    // The order of the cases matters. They share one root and the configuration file is not
    // removed between them, so the case without a file must come first, and the last one sets what
    // the checks after the loop see.
    const struct
    {
        const char* config;  // nullptr: no configuration file at all
        std::vector<std::string> names;
        const char* why;
    } cases[] = {
        {nullptr,
         {"com.example.pkg.Editor", "com.example.tools"},
         "no configuration: both searches off, pkgutil alone"},
        {"wexcm.osx.use_packages_search = True\n",
         {"com.example.pkg.Editor", "com.example.tools"},
         "only exactly \"true\" turns a search on; the missing spotlight key counts as off"},
        {"wexcm.osx.use_packages_search = true\nwexcm.osx.use_spotlight_search = false\n",
         {"Old.APP", "Finder", "Editor", "com.example.pkg.Editor", "Tools", "com.example.tools",
          "Terminal"},
         "receipts and pkgutil, sorted by product identifier (byte order)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        if (c.config != nullptr)
        {
            root.file("/etc/opt/brindle/wexcm/wexcm.conf", c.config);
        }
        // The engine read the configuration when it was constructed; without this call the later
        // cases would still run with the settings of the first.
        programs_test::ProgramsEngine::reloadConfig();
        const wbem::CIMInstanceArray all = e.collect(bundles);
        EXPECT_EQ(names(all), c.names);
    }
    // Still under the last case's configuration, with the receipts search on, hence seven
    // instances.
    const wbem::CIMInstanceArray all = e.collect(bundles);
    const wbem::CIMInstance tools = byName(all, "Tools");
    EXPECT_EQ(keys(tools), "Tools|3.0.3.2|1|1|2") << "SoftwareElementID is set too";
    EXPECT_EQ(text(tools, "FileName"), "Tools.app");
    EXPECT_EQ(text(tools, "Installed_Size"), "1024");
    EXPECT_EQ(text(tools, "Status"), "Installed");
    EXPECT_EQ(text(byName(all, "Editor"), "Installed_Size"), "<null>") << "an empty size";
    const wbem::CIMInstanceArray onlyKeys = e.collect(bundles, Flag::E_KEY_PROPERTIES_ONLY);
    ASSERT_EQ(onlyKeys.size(), 7U);
    EXPECT_EQ(keys(onlyKeys[0]), "Old.APP|.1.0|1|1|2");
    EXPECT_EQ(text(onlyKeys[0], "FileName"), "<null>");
}
}  // namespace
