/*
 * Checks the grep helpers on a file and on the output of commands. Both return the matching lines
 * in their original order. A source that cannot be read or run gives an empty result, while a
 * pattern that does not compile throws KovoLibraryException, so callers can tell a bad pattern
 * from no match.
 */
#include "tovikcommon/Grep.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "tovikcommon/KovoLibraryException.h"

namespace
{
using base::String;
using base::StringArray;

TEST(Grep, FileLinesThatMatchInOrder)
{
    tovik_test::TempTree tree;
    // Shaped to separate near matches: "eth01" begins with "eth0", so only a pattern that includes
    // the following tab picks out the one interface. The blank line serves the "^$" case, which
    // expects one result; the newline at the end of the file adds no further line.
    const String route(tree.write("route",
                                  "Iface\tDestination\tGateway\n"
                                  "eth0\t00000000\t0101A8C0\n"
                                  "eth01\t0000FEA9\t00000000\n"
                                  "\n"
                                  "eth0\t0001A8C0\t00000000\n"));
    struct Case
    {
        const char* pattern;
        unsigned options;
        StringArray lines;
        const char* why;
    };
    const Case cases[] = {
        {"^eth0",
         0,
         {"eth0\t00000000\t0101A8C0", "eth01\t0000FEA9\t00000000", "eth0\t0001A8C0\t00000000"},
         "prefix also matches longer names"},
        {"^eth0\t", 0, {"eth0\t00000000\t0101A8C0", "eth0\t0001A8C0\t00000000"}, "exact field"},
        {"^IFACE", 2, {"Iface\tDestination\tGateway"}, "option 2 ignores case"},
        {"^$", 0, {""}, "an empty line is a line"},
        {"(Gateway)|(FEA9)",
         0,
         {"Iface\tDestination\tGateway", "eth01\t0000FEA9\t00000000"},
         "extended syntax by default"},
        {"\\(FEA9\\)", 1, {"eth01\t0000FEA9\t00000000"}, "option 1: basic syntax"},
        {"wlan0", 0, {}, "no match"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.lines, TOVIKNS2::grep_unpriv(c.pattern, route, "", c.options, 5));
        EXPECT_EQ(c.lines, TOVIKNS2::grep_priv(c.pattern, route, "", c.options, 5));
    }
    EXPECT_TRUE(TOVIKNS2::grep_unpriv(".", String(tree.path() + "/missing"), "", 0, 5).empty());
    // The parenthesis is an error because option 0 means extended syntax, where it opens a group
    // that is never closed.
    EXPECT_THROW(TOVIKNS2::grep_unpriv("(", route, "", 0, 5), TOVIKNS2::KovoLibraryException);
}

TEST(Grep, CommandOutputLinesAndNoneOnFailure)
{
    // As used here, the first argument is the exit status, and the remaining ones are expected
    // back as one output line each.
    const String exitWith(tovik_test::fixtureCommand("exit-with"));
    // The command is a single string whose quotes are honoured: '' becomes an empty argument and
    // so an empty output line.
    EXPECT_EQ(StringArray({"NAME", "", "VERSION"}),
              TOVIKNS2::command_grep_unpriv("^.*$", exitWith + " 0 NAME '' VERSION", 10, "", 0, 5))
        << "every line, the empty one too";
    EXPECT_EQ(
        StringArray({"Pathname: /usr/bin/x"}),
        TOVIKNS2::command_grep_unpriv(
            "^Pathname:.*$", exitWith + " 0 'Pathname: /usr/bin/x' 'Type: file'", 10, "", 0, 5));
    // The line "partial" would match the pattern, but the exit status of 1 discards the output.
    EXPECT_TRUE(
        TOVIKNS2::command_grep_unpriv("^.*$", exitWith + " 1 partial", 10, "", 0, 5).empty())
        << "a failed command gives no lines";
    EXPECT_TRUE(TOVIKNS2::command_grep_unpriv("^.*$", "/no/such/tool", 10, "", 0, 5).empty());
    // This form takes the arguments as an array, so "pkgid: com.example.tool" stays one argument
    // without quotes in spite of its blank.
    EXPECT_EQ(StringArray({"pkgid: com.example.tool"}),
              TOVIKNS2::command_grep_unprivA(
                  "pkgid:", {exitWith, "0", "pkgid: com.example.tool", "volume: /"}, 10, "", 0, 5));
    EXPECT_EQ(
        StringArray({"memorySize = 4096"}),
        TOVIKNS2::command_grep_priv("memorySize", exitWith + " 0 'cpus = 2' 'memorySize = 4096'",
                                    "root", 10, "", 0, 5));
    // The bracket expression is never closed, so the pattern itself is at fault; the command named
    // here would succeed.
    EXPECT_THROW(TOVIKNS2::command_grep_priv("[", "/bin/true", "root", 10, "", 0, 5),
                 TOVIKNS2::KovoLibraryException);
}
}  // namespace
