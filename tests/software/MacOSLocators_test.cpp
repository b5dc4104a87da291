// The Mac OS X locators and their shared functions, on fixture trees and
// fixture commands under the machine root.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "MachineRoot.h"
#include "PackageRecords.h"
#include "software/MacOSAppLocator.h"
#include "software/MacOSPackageHelpers.h"
#include "software/MacOSPackageLocator.h"
#include "software/MacOSPkgutilPkgLocator.h"
#include "support/ScopedEnv.h"

namespace
{
using base::String;
using base::StringArray;
using software_test::describe;
using software_test::MachineRoot;
using TOVIKNS2::PackageInfoArray;
using TOVIKNS2::PackageInfoRef;
using TOVIKNS2::PackageInformation;
namespace MacOS = TOVIKNS2::MacOS;

// Returns the described text rather than the record, so expected and found packages compare as
// strings. An empty directory leaves PackageDirectory unset instead of storing an empty value.
std::string record(const char* name, const char* vendor, const char* version, const char* language,
                   const char* size, const char* date, const char* description, const char* group,
                   const char* identifier, const char* directory)
{
    PackageInformation p;
    p.name = name;
    p.packageType = "MacOS";
    p.vendor = vendor;
    p.version = version;
    p.language = language;
    p.installedSize = size;
    p.installDate = date;
    p.description = description;
    p.group = group;
    p.identifier = identifier;
    if (*directory != '\0') p.extraProperties["PackageDirectory"] = directory;
    return describe(p);
}

// A Mac: the fixture trees at their places, propdump printing a bundle's or
// receipt's Contents/Info.plist (and noting each path it is given), lsbom
// printing the listing kept in the bill of materials, and pkgutil answering
// from tests/fixtures/macos/pkgutil.
struct MacMachine
{
    MachineRoot root;
    // Install dates are expected as text with "UTC" in it, so the host's own time zone must not
    // show through.
    testsupport::ScopedTimeZone utc{"UTC"};
    explicit MacMachine(bool withTools = true)
    {
        root.copyFixture("macos/Applications", "/Applications");
        root.copyFixture("macos/Library", "/Library");
        root.copyFixture("macos/System", "/System");
        if (!withTools) return;
        const std::string r = root.path();
        root.copyFixture("macos/pkgutil", "/fixture/pkgutil");
        ::chmod(root.path().c_str(), 0755);
        // Both logs are made beforehand and opened to everyone, because propdump may run as
        // another user than the test. That user could not append to files owned by root with
        // ordinary permissions, nor reach them if the root folder were closed to it.
        for (const char* log : {"/fixture/propdump.log", "/fixture/propdump.ids"})
        {
            root.file(log, "");
            ::chmod((r + log).c_str(), 0666);
        }
        // The path and the ids are logged before the property list is looked for, so a run that
        // finds nothing still counts. The script puts the root folder in front of the path it is
        // given: for /Applications/backup.sh it looks for Contents/Info.plist below that file,
        // finds none and exits 1.
        root.script("/opt/brindle/tovik/bin/propdump",
                    "echo \"$1\" >> '" + r + "/fixture/propdump.log'\necho \"$(id -ru) $(id -u) " +
                        "$(id -rg) $(id -g) groups $(id -G)\" >> '" + r +
                        "/fixture/propdump.ids'\n[ -f '" + r +
                        "'\"$1\"/Contents/Info.plist ] || exit 1\ncat '" + r +
                        "'\"$1\"/Contents/Info.plist");
        // Answers only when called with "-p f" and a file. The bill of materials in the fixture is
        // already the text to print.
        root.script("/usr/bin/lsbom", "[ \"$1 $2\" = '-p f' ] && cat '" + r + "'\"$3\"");
        const std::string d = r + "/fixture/pkgutil";
        const std::string argv = r + "/fixture-args/pkgutil.argv";
        // The shell's printf repeats its format for each argument, so the log shows where
        // arguments begin and end: "a b" passed whole is noted as [a b], but split as [a][b]. The
        // echo then closes the line, giving one line for each run.
        root.script(
            "/usr/sbin/pkgutil",
            "printf '[%s]' \"$@\" >> '" + argv + "'\necho >> '" + argv +
                "'\ncase \"$1\" in\n--pkgs) cat '" + d + "/pkgs.txt';;\n--pkg-info-plist) [ -f '" +
                d + "/'\"$2\".plist ] || exit 1; cat '" + d + "/'\"$2\".plist;;\n--files) cat '" +
                d + "/'\"$2\".files;;\n--file-info) [ \"$2\" = /usr/local/bin/tool ] && cat '" + d +
                "/file-info-tool.txt';;\n*) exit 2;;\nesac");
        // The file listing of a receipt keeps only what exists on the machine, so these files must
        // be there. FilesOfAPackage expects the first two and must not get the third.
        root.file("/usr/local/bin/tool", "binary\n");
        root.file("/usr/local/share/tool.1", "manual\n");
        root.file("/usr/share/man/man1/other.1", "manual\n");
    }
    StringArray propdumpCalls() const { return lines("/fixture/propdump.log"); }
    // propdumpIdentities: for each run, "<real uid> <effective uid> <real
    // gid> <effective gid> groups <all group ids>".
    StringArray propdumpIdentities() const { return lines("/fixture/propdump.ids"); }
    // pkgutilArguments: each pkgutil run's arguments, every one in brackets.
    StringArray pkgutilArguments() const { return lines("/fixture-args/pkgutil.argv"); }
    // Takes a path as the machine sees it and adds the root folder. A log that does not exist yet
    // reads as an empty list, which is the case for pkgutil.argv before the first run.
    StringArray lines(const char* machinePath) const
    {
        std::ifstream in(root.path() + machinePath);
        StringArray calls;
        for (std::string line; std::getline(in, line);) calls.push_back(String(line));
        return calls;
    }
};

// Sorts its own copy, for comparisons where the order of a folder walk must not matter.
std::vector<std::string> sorted(std::vector<std::string> texts)
{
    std::sort(texts.begin(), texts.end());
    return texts;
}

const std::string TOOLS = record("Tools", "Example", "3.0.3.2", "", "1024", "", "Tools 3.0.3.2", "",
                                 "com.example.tools 3.0.3.2", "/Library/Receipts/Tools.pkg");
const std::string EDITOR =
    record("Editor", "Example", "2.1", "1033", "", "", "Editor 2.1, (c) Example Inc.", "",
           "com.example.editor 2.1", "/Applications/Editor.app");
// The vendor is empty because manufacturerFromPkgID draws one only from ids that begin with "com";
// this one begins with "org".
const std::string TERMINAL =
    record("Terminal", "", "345", "2057", "", "", "Terminal 345", "", "org.example.terminal 345",
           "/Applications/Utilities/Terminal.app");
// The upper-case ending stays in the name, as trimPackageName removes only the lower-case form.
// The identifier is name and version, which is what buildProductID makes when it gets an empty id.
const std::string OLD = record("Old.APP", "", ".1.0", "1031", "", "", "Old.APP .1.0", "",
                               "Old.APP .1.0", "/Applications/Utilities/Old.APP");
const std::string FINDER =
    record("Finder", "Apple", "10.4", "", "", "", "Finder 10.4", "", "com.apple.finder 10.4",
           "/System/Library/CoreServices/Finder.app");

TEST(MacOSReceipts, ListsReceiptsBundlesAndPrograms)
{
    MacMachine mac;
    mac.root.script("/Applications/backup.sh", "exit 0");
    mac.root.file("/Applications/readme.txt", "not executable\n");
    TOVIKNS2::MacOSPackageLocator locator;
    const std::vector<std::string> all = describe(locator.locatePackages());
    // Stops the test here on a wrong count, since front() and back() must not be called on an
    // empty vector.
    ASSERT_EQ(all.size(), 5U);
    EXPECT_EQ(all.front(), TOOLS) << "receipts first";
    EXPECT_EQ(all.back(), FINDER) << "/System/Library after /Applications";
    EXPECT_EQ(sorted(all), sorted({TOOLS, EDITOR, TERMINAL, OLD, FINDER}))
        << "no plain-file receipt, no bundle inside a bundle";

    // The fourth search hands the executable outside bundles to propdump,
    // which prints nothing for it; no file inside a bundle is tried.
    const StringArray calls = mac.propdumpCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "/Applications/backup.sh"), calls.end());
    for (const String& call : calls)
    {
        EXPECT_EQ(call.indexOf("Inner.app"), String::npos) << call;
        EXPECT_EQ(call.indexOf("readme"), String::npos) << call;
    }

    EXPECT_EQ(describe(locator.getPackageByName("Editor")), std::vector<std::string>{EDITOR});
    EXPECT_TRUE(locator.getPackageByName("editor").empty()) << "names compare with case";
    // The file does lie inside a listed bundle, yet no owner is given: this locator has no reverse
    // lookup.
    EXPECT_TRUE(
        locator.getPackageInformation("/Applications/Editor.app/Contents/Info.plist").empty());
    EXPECT_FALSE(locator.reverseLookupPossible());
    EXPECT_EQ(locator.name(), "MacOSX");
}

// propdump parses property lists found by walking folders that users may
// write to (and paths that the Spotlight index gives), so it must never run
// as root: as root, every locator that uses it runs it as the unprivileged
// user (the default "nobody", no configuration being there), real and
// effective ids alike, without the root group.
TEST(MacOSReceipts, PropdumpRunsAsTheUnprivilegedUser)
{
    // A process that is not root cannot switch users, so the ids would be its own and the
    // comparison would mean nothing.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: only then does the unprivileged user differ from the process";
    const struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "no user nobody on this machine";
    // The ids are copied into strings at once, because getpwnam returns storage that a later
    // lookup may overwrite.
    const std::string uid = std::to_string(nobody->pw_uid);
    const std::string gid = std::to_string(nobody->pw_gid);
    // The beginning each logged line must have; for user and group 99 it is "99 99 99 99 groups ".
    // The blank after each id keeps 99 from matching 990, and what follows the prefix is just the
    // group list.
    const String expected(uid + " " + uid + " " + gid + " " + gid + " groups ");

    MacMachine mac;
    // Only the app locator asks mdfind. Without a path from it, that locator would have nothing to
    // give propdump.
    mac.root.command("/usr/bin/mdfind", "/Applications/Editor.app\n");
    const TOVIKNS2::MacOSPackageLocator receipts;
    const TOVIKNS2::MacOSAppLocator apps;
    for (const TOVIKNS2::PackageLocatorIFC* locator :
         std::initializer_list<const TOVIKNS2::PackageLocatorIFC*>{&receipts, &apps})
    {
        SCOPED_TRACE(locator->name().toStdString());
        // Both locators write to the same log, so the count taken here marks where this one's runs
        // begin.
        const std::size_t before = mac.propdumpIdentities().size();
        EXPECT_FALSE(locator->locatePackages().empty());
        const StringArray identities = mac.propdumpIdentities();
        // Without this check the loop below could run zero times and the test would pass having
        // compared nothing.
        ASSERT_GT(identities.size(), before) << "propdump ran";
        for (std::size_t i = before; i < identities.size(); ++i)
        {
            SCOPED_TRACE(identities[i].toStdString());
            EXPECT_TRUE(identities[i].startsWith(expected));
            // The groups are compared as whole words, so a group such as 100 is not mistaken for
            // group 0.
            const StringArray groups = identities[i].substring(expected.length()).tokenize(" ");
            EXPECT_EQ(std::find(groups.begin(), groups.end(), "0"), groups.end());
        }
    }
}

TEST(MacOSReceipts, FilesOfAPackage)
{
    MacMachine mac;
    TOVIKNS2::MacOSPackageLocator locator;
    const PackageInfoArray tools = locator.getPackageByName("Tools");
    ASSERT_EQ(tools.size(), 1U);
    StringArray files;
    ASSERT_TRUE(locator.getFilesForPackage(tools[0], files));
    EXPECT_EQ(files, (StringArray{"/usr/local/bin/tool", "/usr/local/share/tool.1"}))
        << "the listing's existing plain files, made absolute";

    // Without a bill of materials: everything below the bundle.
    const PackageInfoArray editor = locator.getPackageByName("Editor");
    ASSERT_EQ(editor.size(), 1U);
    ASSERT_TRUE(locator.getFilesForPackage(editor[0], files));
    std::sort(files.begin(), files.end());
    const String bundle = "/Applications/Editor.app/Contents";
    const String inner = bundle + "/PlugIns/Inner.app";
    // Here folders are listed as well as files, and the nested bundle's contents too, but not the
    // bundle folder itself. With a bill of materials only plain files are returned.
    EXPECT_EQ(files, (StringArray{bundle, bundle + "/Info.plist", bundle + "/PlugIns", inner,
                                  inner + "/Contents", inner + "/Contents/Info.plist"}));

    // A record without PackageDirectory gives no place to look. The call fails and also empties
    // the list, so a caller cannot take old entries for a result.
    const PackageInfoRef noDirectory(new PackageInformation);
    files = StringArray{"stale"};
    EXPECT_FALSE(locator.getFilesForPackage(noDirectory, files));
    EXPECT_TRUE(files.empty());
}

TEST(MacOSReceipts, NothingOnAHostWithoutTheFolders)
{
    // A bare root, with neither folders nor tools: each locator must answer with empty results
    // instead of failing.
    MachineRoot root;
    TOVIKNS2::MacOSPackageLocator receipts;
    TOVIKNS2::MacOSAppLocator apps;
    TOVIKNS2::MacOSPkgutilPkgLocator pkgutil;
    for (const TOVIKNS2::PackageLocatorIFC* locator :
         std::initializer_list<const TOVIKNS2::PackageLocatorIFC*>{&receipts, &apps, &pkgutil})
    {
        SCOPED_TRACE(locator->name().toStdString());
        EXPECT_TRUE(locator->locatePackages().empty());
        EXPECT_TRUE(locator->getPackageByName("Editor").empty());
        EXPECT_TRUE(locator->getPackageInformation("/usr/local/bin/tool").empty());
    }
    EXPECT_TRUE(pkgutil.reverseLookupPossible()) << "also without the tool";
    StringArray files;
    PackageInfoRef package(new PackageInformation);
    package->identifier = "com.example.tools.pkg 3.0";
    EXPECT_FALSE(pkgutil.getFilesForPackage(package, files));
}

TEST(MacOSApps, ListsWhatSpotlightPrints)
{
    MacMachine mac;
    TOVIKNS2::MacOSAppLocator locator;
    // Three paths give two records: propdump exits 1 for missing.app, and Editor.app is reported
    // once for each line that names it.
    mac.root.command(
        "/usr/bin/mdfind",
        "/Applications/Editor.app\n/Applications/missing.app\n/Applications/Editor.app\n");
    EXPECT_EQ(describe(locator.locatePackages()), (std::vector<std::string>{EDITOR, EDITOR}))
        << "no duplicate removed, a path without a property list dropped";
    EXPECT_EQ(describe(locator.getPackageByName("Editor")),
              (std::vector<std::string>{EDITOR, EDITOR}));
    EXPECT_EQ(locator.name(), "MacOSX-App");

    // Replaces the earlier mdfind with one that fails and prints nothing.
    mac.root.command("/usr/bin/mdfind", "", 1);
    EXPECT_TRUE(locator.locatePackages().empty()) << "a failed search";
}

TEST(MacOSPkgutil, PackagesFilesAndOwners)
{
    MacMachine mac;
    TOVIKNS2::MacOSPkgutilPkgLocator locator;
    const std::string editor =
        record("com.example.pkg.Editor", "Example", "2.1.0", "", "", "Fri Feb 13 23:31:30 UTC 2009",
               "com.example.pkg.Editor 2.1.0", "com.example.group.apps",
               "com.example.pkg.Editor 2.1.0", "");
    // The name loses ".pkg" but the identifier keeps it, because the id has to be given back to
    // pkgutil unchanged when files are asked for. An install time of zero is a valid time and
    // prints as the first second of 1970.
    const std::string tools =
        record("com.example.tools", "Example", "3.0", "", "", "Thu Jan  1 00:00:00 UTC 1970",
               "com.example.tools 3.0", "", "com.example.tools.pkg 3.0", "");
    // A property list that is not well-formed, and one whose install time is
    // no number, are skipped; the listing goes on with the next id.
    EXPECT_EQ(describe(locator.locatePackages()), (std::vector<std::string>{editor, tools}));
    EXPECT_TRUE(locator.getPackageByName("com.example.unknown").empty());

    // Owners: a repeated id is asked once, a "pkgid:" line without an id is
    // skipped, an id with a ":" is cut there (and not known).
    EXPECT_EQ(describe(locator.getPackageInformation("/usr/local/bin/tool")),
              (std::vector<std::string>{tools, editor}));
    EXPECT_TRUE(locator.getPackageInformation("/etc/hosts").empty());

    const PackageInfoArray found = locator.getPackageByName("com.example.pkg.Editor");
    ASSERT_EQ(found.size(), 1U);
    StringArray files;
    // The identifier also holds the version, so it is cut at the blank: "com.example.pkg.Editor
    // 2.1.0" is asked for as "com.example.pkg.Editor". The script finds the listing by that exact
    // name.
    ASSERT_TRUE(locator.getFilesForPackage(found[0], files)) << "asked for the id alone";
    // The paths stay relative as pkgutil prints them, unlike those from a bill of materials, which
    // are made absolute.
    EXPECT_EQ(files, (StringArray{"Applications/Editor.app",
                                  "Applications/Editor.app/Contents/Info.plist"}));
    PackageInfoRef noId(new PackageInformation);
    EXPECT_FALSE(locator.getFilesForPackage(noId, files)) << "an identifier without a word";
    EXPECT_EQ(locator.name(), "MacOSX-pkgutil");
}

// An id or a path reaches pkgutil as one argument, right after the command
// option that takes it. No "--" goes before it: pkgutil's documented syntax
// gives the id or path as the argument of the command option itself
// ("--files package-id") and names no end-of-options marker, so a "--" there
// would stand where the id belongs.
TEST(MacOSPkgutil, TheIdOrPathIsTheCommandsOwnArgument)
{
    MacMachine mac;
    const TOVIKNS2::MacOSPkgutilPkgLocator locator;
    // The lookups here matter for the arguments they send. Both values contain a blank, so
    // splitting would show in the log as an extra pair of brackets.
    EXPECT_TRUE(locator.getPackageByName("com.example.no such").empty());
    EXPECT_TRUE(locator.getPackageInformation("/Applications/My Editor.app/x").empty());
    PackageInfoRef tools(new PackageInformation);
    tools->identifier = "com.example.tools.pkg 3.0";
    StringArray files;
    (void)locator.getFilesForPackage(tools, files);
    // Compares the entire log, so an additional run, a changed order or an added option also fails
    // the test. The last line shows the id without its version.
    EXPECT_EQ(mac.pkgutilArguments(), (StringArray{"[--pkg-info-plist][com.example.no such]",
                                                   "[--file-info][/Applications/My Editor.app/x]",
                                                   "[--files][com.example.tools.pkg]"}));
}

TEST(MacOSHelpers, TextRules)
{
    // Only a final lower-case ".app" or ".pkg" is trimmed, and the dot is needed, so "app" stays
    // whole. The vendor is the next non-empty part after "com" with a capital first letter:
    // "com..example" gives "Example", while "com" alone gives none.
    const struct
    {
        const char* in;
        const char* trimmed;
        const char* vendor;
    } names[] = {
        {"Editor.app", "Editor", ""},
        {"a.b.pkg", "a.b", ""},
        {"Tool.APP", "Tool.APP", ""},
        {"app", "app", ""},
        {"com.example.editor", "com.example.editor", "Example"},
        {"com..example", "com..example", "Example"},
        {"org.example.editor", "org.example.editor", ""},
        {"com", "com", ""},
        {"", "", ""},
    };
    for (const auto& c : names)
    {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(MacOS::trimPackageName(c.in), c.trimmed);
        EXPECT_EQ(MacOS::manufacturerFromPkgID(c.in), c.vendor);
    }
    PackageInfoRef editor(new PackageInformation);
    editor->name = "Editor";
    editor->version = "2.1";
    EXPECT_EQ(MacOS::buildProductID(editor, ""), "Editor 2.1");
    // A given id takes the place of the name, and the version follows after a blank.
    EXPECT_EQ(MacOS::buildProductID(editor, "com.example.editor"), "com.example.editor 2.1");
    EXPECT_EQ(MacOS::buildShortDescription(editor, ""), "Editor 2.1");
    // A given description is used as it stands, with no version added.
    EXPECT_EQ(MacOS::buildShortDescription(editor, "An editor"), "An editor");
    // With no version the blank is dropped too, so the id does not end in one.
    editor->version = "";
    EXPECT_EQ(MacOS::buildProductID(editor, "com.example.editor"), "com.example.editor");

    // No region and an unknown region differ: the first gives an empty text, the last case below
    // gives "0". A short code and the language's English name lead to the same number, as "de" and
    // "German" show.
    EXPECT_EQ(MacOS::languageCodeFromDevelopmentRegion(""), "");
    EXPECT_EQ(MacOS::languageCodeFromDevelopmentRegion("en_GB"), "2057");
    EXPECT_EQ(MacOS::languageCodeFromDevelopmentRegion("de"), "1031");
    EXPECT_EQ(MacOS::languageCodeFromDevelopmentRegion("German"), "1031");
    EXPECT_EQ(MacOS::languageCodeFromDevelopmentRegion("Klingon"), "0");
}

TEST(MacOSHelpers, SearchRules)
{
    MacMachine mac;
    // Puts a link to /Applications inside /Applications itself. A walk that followed it would
    // report the bundles again below Loop, or not end. The assertion makes sure the link exists,
    // as the search would otherwise prove nothing.
    ASSERT_EQ(::symlink((mac.root.path() + "/Applications").c_str(),
                        (mac.root.path() + "/Applications/Loop").c_str()),
              0);
    // Old.APP is among the results, so this pattern is matched without regard to case, unlike the
    // trimming of names. Without E_DESCEND_ON_MATCH the walk stops at each matching folder, which
    // keeps Inner.app out.
    const MacOS::RecursiveMatchCondition apps(".*\\.app$", "^$", MacOS::E_IS_DIRECTORY);
    StringArray found = MacOS::recursiveLocateFiles("/Applications/", apps);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (StringArray{"/Applications/Editor.app", "/Applications/Utilities/Old.APP",
                                  "/Applications/Utilities/Terminal.app"}))
        << "a link back up the tree is not followed";
    found = MacOS::recursiveLocateFiles(
        "/Applications", MacOS::RecursiveMatchCondition(
                             ".*\\.app$", "^$", MacOS::E_IS_DIRECTORY | MacOS::E_DESCEND_ON_MATCH));
    EXPECT_NE(std::find(found.begin(), found.end(),
                        "/Applications/Editor.app/Contents/PlugIns/Inner.app"),
              found.end())
        << "descending into matches finds the nested bundle";
    EXPECT_TRUE(MacOS::recursiveLocateFiles("/Library/Receipts/stray.pkg", apps).empty());
    EXPECT_TRUE(apps.matches("/Applications/Editor.app")) << "the entry's own name is tested";
    // Contents is a folder, so its type fits; it is refused because its own name does not end in
    // ".app", though its parent's does.
    EXPECT_FALSE(apps.matches("/Applications/Editor.app/Contents"));
}
}  // namespace
