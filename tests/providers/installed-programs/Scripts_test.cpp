// The custom inventory scripts: which scripts run, how their lines become
// instances, and what the configuration keys do; run for real (unprivileged)
// from a scripts folder below the system's root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "MachineRoot.h"
#include "ProgramsEngine.h"
#include "ScriptInventory.h"

namespace
{
using programs_test::byName;
using programs_test::text;
using software_test::MachineRoot;

// These tests put shell scripts and a configuration file below a machine root, run them through
// the script inventory, and check both the resulting instances and the log. The first test serves
// the whole provider, so packages and scripts are merged; the others call the inventory or its
// tokenizer directly. Files, modes and links have to be in place before the engine is created,
// since the configuration is read at that point. A rejected script or line shows up twice: as a
// missing name and, where checked, as a log record of a given level.
const std::string DIR = "/var/opt/brindle/wexcm/sinv_scripts";
// Paths as the inventory sees them. The root's helpers take them as they are, the direct chmod and
// symlink calls need the root's path in front, and the log messages name them without it.
const std::string CONFIG = "/etc/opt/brindle/wexcm/wexcm.conf";

std::vector<std::string> sortedNames(const wbem::CIMInstanceArray& all)
{
    std::vector<std::string> out;
    for (const wbem::CIMInstance& i : all)
    {
        out.push_back(text(i, "Name"));
    }
    // Sorting takes the order of delivery out of the comparison. It is by bytes, so "Tool" comes
    // before "hello".
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ScriptInventory, OnlyTrustedScriptsRunAndTheirGoodLinesCount)
{
    MachineRoot root;
    const std::string& r = root.path();
    // One second is enough to end the script that sleeps for 60 and keeps the test short.
    root.file(CONFIG, "wexcm.custom_inventory.timeout = 1\n");
    // A dpkg database of its own, so that a package source reports before the scripts.
    root.copyFixture("dpkg/admin", "/fixture/dpkg");
    // The path inside the script is the host's own dpkg-query, outside the root, so the wrapper
    // does not call itself; it just points the real tool at the fixture's database.
    root.script("/usr/bin/dpkg-query",
                "exec /usr/bin/dpkg-query --admindir='" + r + "/fixture/dpkg' \"$@\"");
    // The space in the name checks that the path reaches the shell as one word. The lines cover a
    // full record, no delimiter, two fields, empty fields, and seven fields with blanks around
    // them.
    root.script(DIR + "/good script",
                "cat <<'EOF'\n"
                "Editor|D|EDIT-1|Example Corp|1.2\n"
                "no delimiter here\n"
                "a|b\n"
                "Tool||TOOL-1||2.0\n"
                "Extra | d | X-1 | P | 3 | more | fields\n"
                "EOF");
    // The output of the refused scripts would make a good instance, so a "Bad" in the result can
    // only mean that the script was run.
    root.script(DIR + "/world-writable", "echo 'Bad|d|BAD-1|p|1'");
    ::chmod((r + DIR + "/world-writable").c_str(), 0757);
    root.script(DIR + "/group-writable", "echo 'Bad2|d|BAD-2|p|1'");
    ::chmod((r + DIR + "/group-writable").c_str(), 0775);
    root.script("/opt/elsewhere/linked", "echo 'Linked|d|LINK-1|p|1'");
    ASSERT_EQ(::symlink((r + "/opt/elsewhere/linked").c_str(), (r + DIR + "/link").c_str()), 0);
    // The good line is written before the hang and must still not count, because the script did
    // not finish. With exec the sleep replaces the shell, so the signal reaches it and no child is
    // left behind.
    root.script(DIR + "/hangs", "echo 'Early|d|EARLY-1|p|1'\nexec sleep 60");
    // Same rule for a failing script: the line it wrote before exit 3 is dropped.
    root.script(DIR + "/fails", "echo 'Failed|d|FAILED-1|p|1'\nexit 3");
    ::chmod((r + DIR).c_str(), 0755);

    programs_test::ProgramsEngine e;
    // Comes after all files are in place, as the provider looks for its tools when it is
    // constructed.
    e.serve();
    const wbem::CIMInstanceArray all = e.instances();
    EXPECT_EQ(sortedNames(all), (std::vector<std::string>{"Editor", "Extra", "Tool", "hello",
                                                          "hello-doc", "libgreet1"}))
        << "the installed packages first (not oldtool, removed), then the good lines of the one "
           "trusted script";
    // The unsorted array starts with a package, which shows that the packages are delivered before
    // the scripts.
    EXPECT_EQ(text(all[0], "FileName").substr(text(all[0], "FileName").size() - 5), ".dpkg");
    const struct
    {
        std::string message;
        const char* why;
        // Refused and failed scripts are errors; the two cases about single lines override this
        // with the debug level.
        base::ELogLevel level = base::E_ERROR_LEVEL;
    } logs[] = {
        {"Not running the script \"" + DIR + "/world-writable\": it is writable by others",
         "writable by others"},
        {"Not running the script \"" + DIR + "/group-writable\": it is writable by its group",
         "writable by the group"},
        {"Not running the script \"" + DIR + "/link\": it is a symbolic link", "a link"},
        {"The script \"" + DIR + "/hangs\" failed (terminated by signal", "ended at its limit"},
        {"The script \"" + DIR + "/fails\" failed (exit status 3)", "a failing script"},
        {"Script output does not appear to match delimiter \"|\".  Skipping line \"no "
         "delimiter here\"",
         "a line without the delimiter", base::E_DEBUG_LEVEL},
        {"Expected 5 tokens, found 2.", "a line of too few fields", base::E_DEBUG_LEVEL},
    };
    for (const auto& l : logs)
    {
        EXPECT_TRUE(e.log->hasMessage(l.message, l.level)) << l.why << ": " << l.message;
    }

    // The five default fields are taken by position: display name, install date, product
    // identifier, publisher, version. Name gets the first field as well.
    const wbem::CIMInstance editor = byName(all, "Editor");
    EXPECT_EQ(text(editor, "DisplayName"), "Editor");
    EXPECT_EQ(text(editor, "InstallDate"), "D");
    EXPECT_EQ(text(editor, "ProdID"), "EDIT-1");
    EXPECT_EQ(text(editor, "Publisher"), "Example Corp");
    EXPECT_EQ(text(editor, "Version"), "1.2");
    EXPECT_EQ(text(editor, "SoftwareElementState"), "1") << "keys the fields do not name are set";
    EXPECT_EQ(text(editor, "SoftwareElementID"), "1");
    EXPECT_EQ(text(editor, "TargetOperatingSystem"), "36");
    // The line is "Tool||TOOL-1||2.0". The empty tokens hold their places; dropping them would
    // leave three fields and shift the rest.
    EXPECT_EQ(text(byName(all, "Tool"), "InstallDate"), "") << "an empty field, not null";
    EXPECT_EQ(text(byName(all, "Tool"), "Publisher"), "");
    EXPECT_EQ(text(byName(all, "Extra"), "Version"), "3") << "trimmed, extra fields dropped";
}

TEST(ScriptInventory, AnUntrustedFolderRunsNothing)
{
    const struct
    {
        bool link;  // the folder is a link to a trusted one; else writable by all
        const char* reason;
    } cases[] = {
        {false, "it is writable by others (mode 0777)"},
        {true, "it is a symbolic link"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.reason);
        MachineRoot root;
        const std::string& r = root.path();
        const std::string folder = c.link ? "/opt/real-scripts" : DIR;
        // The script itself would give a good line, so an empty result is due to its folder.
        root.script(folder + "/good", "echo 'Editor|D|EDIT-1|Example Corp|1.2'");
        ::chmod((r + folder).c_str(), c.link ? 0755 : 0777);
        if (c.link)
        {
            // Written for its side effect: it creates the parent folder in which the link is made.
            root.file("/var/opt/brindle/wexcm/placeholder", "");
            ASSERT_EQ(::symlink((r + folder).c_str(), (r + DIR).c_str()), 0);
        }
        programs_test::ProgramsEngine e;
        // Used without the provider, so no package source can add instances to the result.
        OrvaneKovo::ScriptInventory scripts;
        EXPECT_TRUE(e.collect(scripts).empty());
        EXPECT_TRUE(e.log->hasMessage("Not running the scripts in \"" + DIR + "\": " + c.reason,
                                      base::E_ERROR_LEVEL));
    }
}

TEST(ScriptInventory, ConfigurationKeys)
{
    // A time-out that is missing or not a number becomes 60; a number is brought into 1 to 3600,
    // so 0 and -5 give 1, and 7200 gives 3600.
    const struct
    {
        const char* config;  // nullptr: no configuration file
        int timeout;
        std::vector<std::string> names;
        const char* why;
    } cases[] = {
        {nullptr, 60, {"A"}, "no file: the defaults"},
        {"wexcm.site_code = XYZ\n", 60, {"A"}, "the time-out key missing"},
        {"wexcm.custom_inventory.timeout = soon\n", 60, {"A"}, "no number"},
        {"wexcm.custom_inventory.timeout = 0\n", 1, {"A"}, "0 would be no limit"},
        {"wexcm.custom_inventory.timeout = -5\n", 1, {"A"}, "below the range"},
        {"wexcm.custom_inventory.timeout = 7200\n", 3600, {"A"}, "above the range"},
        {"wexcm.custom_inventory.timeout = 5\n", 5, {"A"}, "in range"},
        {"wexcm.software_script_delim = ::\n", 60, {"B"}, "two characters, cut after each match"},
        {"wexcm.software_script_fields = DisplayName, InstallDate,ProdID ,Publisher,Version\n",
         60,
         {"A"},
         "names are trimmed"},
        {"wexcm.software_script_fields = DisplayName,InstallDate,prodid,Publisher,Version\n",
         60,
         {},
         "no field named exactly ProdID: no script runs"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        MachineRoot root;
        if (c.config != nullptr)
        {
            root.file(CONFIG, c.config);
        }
        // One line per delimiter: with "|" the first splits into five fields and the second has no
        // match, with "::" it is the other way round. The name that comes out tells which
        // delimiter was used.
        root.script(DIR + "/lines", "echo 'A|d|A-1|p|1'\necho 'B::d::B-1::p::2'");
        programs_test::ProgramsEngine e;
        OrvaneKovo::ScriptInventory scripts;
        const wbem::CIMInstanceArray all = e.collect(scripts);
        EXPECT_EQ(sortedNames(all), c.names);
        // Reports the value after the limits are applied, and does so even in the case where no
        // script runs.
        EXPECT_TRUE(e.logged("Using a timeout of " + std::to_string(c.timeout) + " seconds"));
        if (c.names == std::vector<std::string>{"B"})
        {
            // Moving on by one character after a match would leave a colon in front: ":B-1".
            EXPECT_EQ(text(all[0], "ProdID"), "B-1");
            EXPECT_EQ(text(all[0], "Version"), "2");
        }
    }
}

TEST(ScriptInventory, TokenizeLineCutsAfterEachMatch)
{
    // A line with n matches gives n + 1 tokens: "a||b|" has three delimiters and gives four
    // tokens, two of them empty.
    const struct
    {
        const char* line;
        const char* delimiter;
        base::StringArray tokens;
        const char* why;
    } cases[] = {
        {"a::b::c", "::", {"a", "b", "c"}, "the search goes on after the whole delimiter"},
        {"a||b|", "|", {"a", "", "b", ""}, "empty tokens are kept, at the end too"},
        {" x , y ,z", ",", {"x", "y", "z"}, "each token trimmed"},
        {"x, y,z", ", ", {"x", "y,z"}, "a comma alone is no match for \", \""},
        {"plain", "|", {"plain"}, "no delimiter: the whole line"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        // An entry that is already there shows that the function appends and does not clear the
        // array.
        base::StringArray tokens{"before"};
        OrvaneKovo::ScriptInventory::tokenizeLine(tokens, c.line, c.delimiter);
        base::StringArray expected{"before"};
        for (const base::String& t : c.tokens)
        {
            expected.push_back(t);
        }
        EXPECT_EQ(tokens, expected) << "appended";
    }
}

// A script that writes Latin-1 (or any bytes that are not UTF-8) used to have
// them copied into the CIM strings, and the object manager's reply was no
// XML a client reads: no instance reached the site. Its invalid bytes are
// now replaced with U+FFFD, with a warning, and the other lines stay as
// they are.
TEST(ScriptInventory, LinesThatAreNotUTF8HaveTheirInvalidBytesReplaced)
{
    MachineRoot root;
    // The shell's printf turns the octal escapes into bytes: \351 is E9, a Latin-1 e acute that is
    // invalid here, and \303\251 is C3 A9, the same letter in UTF-8, which must pass unchanged.
    root.script(DIR + "/latin1",
                "printf 'Caf\\351|d|CAFE-1|Soci\\351t\\351|1\\n'\n"
                "printf 'Caf\\303\\251 Pro|d|CAFE-2|p|2\\n'");
    programs_test::ProgramsEngine e;
    OrvaneKovo::ScriptInventory scripts;
    const wbem::CIMInstanceArray all = e.collect(scripts);
    // EF BF BD is U+FFFD in UTF-8. The valid name sorts first because C3 is less than EF.
    EXPECT_EQ(sortedNames(all), (std::vector<std::string>{"Caf\xC3\xA9 Pro", "Caf\xEF\xBF\xBD"}));
    // Replacement is per invalid byte: two E9 bytes in the field, two U+FFFD.
    EXPECT_EQ(text(byName(all, "Caf\xEF\xBF\xBD"), "Publisher"), "Soci\xEF\xBF\xBDt\xEF\xBF\xBD");
    EXPECT_TRUE(
        e.log->hasMessage("The script \"" + DIR +
                              "/latin1\" wrote a line that is not UTF-8; its invalid bytes "
                              "are replaced with U+FFFD: \"Caf\\xe9|d|CAFE-1|Soci\\xe9t\\xe9|1\"",
                          base::E_WARNING_LEVEL));
}
}  // namespace
