// Sections and values of hwinfo output: captured and written-from-format
// "hwinfo --bios" outputs, and small texts for the indentation rules.
#include "hardware/HWInfoOutput.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/TestPaths.h"

namespace
{
using TOVIKNS2::Platform::extractHWInfoSection;
using TOVIKNS2::Platform::get_value_from_hwinfo_output;

// Reads a whole fixture below the directory WEXCM_FIXTURE_DIR names and cuts it at line feeds. The
// path goes into the failure message, because a missing fixture would otherwise satisfy the checks
// below that expect an empty section or value.
base::StringArray fixtureLines(const std::string& relative)
{
    std::ifstream in(testsupport::testPath("WEXCM_FIXTURE_DIR") + "/" + relative);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fatal ASSERT form cannot stand here: it returns without a value, and this function
    // returns the lines.
    EXPECT_FALSE(text.empty()) << relative;
    return base::String(text).tokenize("\n", false, true);
}

// Looks the key up over the whole array. The key carries its own colon, since the lookup matches
// it as plain text.
base::String value(const char* key, const base::StringArray& lines)
{
    return get_value_from_hwinfo_output(key, lines.begin(), lines.end());
}

TEST(HWInfoOutput, SystemInfoOfCapturedOutputs)
{
    const base::StringArray pc = fixtureLines("hwinfo/bios-pc.txt");
    const base::StringArray system = extractHWInfoSection(pc, "System Info");
    ASSERT_EQ(system.size(), 7U) << "the header and its six keys";
    EXPECT_EQ(system[0], "  System Info: #1");
    EXPECT_EQ(system[6], "    Wake-up: 0x06 (Power Switch)");
    EXPECT_EQ(value("Serial:", system), "SN-0042");
    EXPECT_EQ(value("Manufacturer:", system), "Example Computers");
    EXPECT_EQ(value("Product:", system), "EX-4291");
    EXPECT_EQ(value("Version:", system), "Model 220");
    EXPECT_EQ(value("Serial:", extractHWInfoSection(pc, "Board Info")), "BOARD-7");
    EXPECT_EQ(value("Version:", extractHWInfoSection(pc, "BIOS Info")), "1.39 ")
        << "blanks inside the quotes stay";

    // A machine without SMBIOS: no section, so no value.
    const base::StringArray vm = fixtureLines("hwinfo/bios-vm.txt");
    EXPECT_TRUE(extractHWInfoSection(vm, "System Info").empty());
    // An empty section passes straight into the lookup, so callers can chain the two calls without
    // testing for a missing section.
    EXPECT_EQ(value("Serial:", extractHWInfoSection(vm, "System Info")), "");
    EXPECT_EQ(extractHWInfoSection(vm, "BIOS Keyboard LED Status").size(), 4U);
}

TEST(HWInfoOutput, SectionBoundaries)
{
    // In the first row the header at depth 2 comes earlier, but the one at depth 0 is taken; its
    // section holds "  y: 2" and stops at "z: 3", which is back at depth 0. In the tab row "\t\tb"
    // has two blank characters like the header, yet they are not the header's two spaces, so it
    // falls outside.
    const struct
    {
        base::StringArray lines;
        const char* name;
        base::StringArray expected;
        const char* why;
    } cases[] = {
        {{"A:", "  System Info: inner", "    x: 1", "System Info:", "  y: 2", "z: 3"},
         "System Info",
         {"System Info:", "  y: 2"},
         "the least indented header wins, wherever it stands"},
        {{"  S: 1", "   a", "  S: 2", "   b"}, "S", {"  S: 1", "   a"}, "equal depth: the first"},
        {{"S:", "", "  a"}, "S", {"S:"}, "an empty line ends the section"},
        {{"  S:", "  a: same depth"}, "S", {"  S:"}, "a line at the header's depth ends it"},
        {{"  S:", "  \ta", "\t\tb"}, "S", {"  S:", "  \ta"}, "exactly the header's indentation"},
        {{"x (1.0):", " a", "x 1.0:", " b"},
         "x (1.0)",
         {"x (1.0):", " a"},
         "pattern characters are literal"},
        {{"System Information: 1", "system info: 2"},
         "System Info",
         {},
         "the colon must follow the name, and case counts"},
        {{}, "S", {}, "no output"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(extractHWInfoSection(c.lines, c.name), c.expected);
    }
}

TEST(HWInfoOutput, ValueOfTheFirstLineWithTheKey)
{
    // The order of trimming matters in the quoted row: the outer blanks go first, which brings the
    // quotes to both ends, then the quotes go and the blanks inside them survive. Trimming once
    // more afterwards would give "quoted".
    const struct
    {
        base::StringArray lines;
        base::String expected;
        const char* why;
    } cases[] = {
        {{"Board Serial: B1", "Serial: S1"}, "B1", "the key is found inside a longer label"},
        {{"Serial:   \"  quoted  \"  "}, "  quoted  ", "blanks trimmed, then one pair of quotes"},
        {{"Serial: \"open"}, "\"open", "a lone opening quote stays"},
        {{"Serial:"}, "", "nothing after the key"},
        {{"Serial: a Serial: b"}, "a Serial: b", "after the first occurrence"},
        {{"serial: x"}, "", "case counts"},
        {{"Serial: #1", "Serial: 2"}, "#1", "the header line counts as any other"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(value("Serial:", c.lines), c.expected);
    }
    // Here begin equals end, so the lookup must not read a first line.
    const base::StringArray none;
    EXPECT_EQ(value("Serial:", none), "");
}
}  // namespace
