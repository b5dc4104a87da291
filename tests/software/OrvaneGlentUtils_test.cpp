/*
 * Checks how answers of the glenttool program and lines of its configuration file become a site, a
 * domain or a realm. A fake tool in a MachineRoot prints a fixture and records its arguments, so a
 * test can compare both the value handed back and the command line used. Output variables start as
 * "old" or "stale", which shows whether a call replaced, emptied or left them. The parts that need
 * no machine, the configuration lines and the filter escaping, are called directly.
 */
#include "software/OrvaneGlentUtils.h"

#include <gtest/gtest.h>

#include "MachineRoot.h"
#include "tovikcommon/HostInfo.h"

namespace
{
using base::String;
using base::StringArray;
using software_test::fixture;

// One of two places where the tests put the tool; the other is below /opt/orvane, and the look-ups
// find it in either.
const char* const TOOL = "/opt/glent/bin/glenttool";

// A run is sound only when the status is 0 and the output is neither empty nor a usage or
// unknown-command text. The lines are handed back in either case, so a caller has to look at the
// result and not at the lines.
TEST(GlentUtils, RunsAreSoundOnlyForACleanSensibleAnswer)
{
    struct Case
    {
        const char* output;
        int status;
        bool sound;
        const char* lines;  // the output handed back, lines joined by "|"
        const char* why;
    };
    // The cases keep pointers into these strings, so the strings must be named variables that
    // outlive the table.
    const std::string note = fixture("glent/info-domain-note.out");
    const std::string warnings = fixture("glent/info-domain-warnings.out");
    const std::string unknown = fixture("glent/unknown-command.out");
    const std::string usage = fixture("glent/usage.out");
    const Case cases[] = {
        {note.c_str(), 0, true, "CORP.EXAMPLE.COM", "a note line is removed"},
        {warnings.c_str(), 0, true, "", "only warnings: sound, nothing left"},
        {usage.c_str(), 0, false, "glenttool version 4.1|USAGE of this tool: see the manual",
         "a usage text, whatever the status"},
        {unknown.c_str(), 0, false,
         "Unknown command \"infoo\"|Usage: glenttool [-u principal] "
         "command [arguments]",
         "an unknown command"},
        {"CORP.EXAMPLE.COM\n", 2, false, "CORP.EXAMPLE.COM", "a non-zero status"},
        {"", 0, false, "", "nothing printed"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        software_test::MachineRoot root;
        root.command(TOOL, c.output, c.status);
        StringArray lines{"stale"};
        EXPECT_EQ(c.sound, TOVIKNS2::runGlenttool("info domain", lines));
        String joined;
        for (std::size_t i = 0; i < lines.size(); ++i)
        {
            // The bar goes before each line but the first, so "a" and "b" read "a|b" and no lines
            // read "".
            joined += (i ? "|" : "") + lines[i];
        }
        EXPECT_EQ(c.lines, joined);
        // The single string "info domain" must reach the tool as two arguments, split at the
        // blank.
        EXPECT_EQ("info\ndomain\n", root.arguments(TOOL));
    }
    software_test::MachineRoot none;
    StringArray untouched{"stale"};
    EXPECT_FALSE(TOVIKNS2::runGlenttoolPrivileged({"info", "site"}, untouched));
    EXPECT_EQ(1u, untouched.size()) << "no tool: output untouched";
}

// Each command() call puts a new answer at the same path, and the next look-up must already see
// it. The two look-ups differ when they find nothing: a failed site look-up empties its output,
// while a sound run without a domain returns true and leaves the old value.
TEST(GlentUtils, SiteAndDomain)
{
    software_test::MachineRoot root;
    root.command("/opt/orvane/glent/bin/glenttool", fixture("glent/info-site.out"));
    String site("old");
    EXPECT_TRUE(TOVIKNS2::get_glent_ADSiteName(site));
    EXPECT_EQ("Default-First-Site-Name", site);
    EXPECT_EQ("info\nsite\n", root.arguments("/opt/orvane/glent/bin/glenttool"));

    root.command("/opt/orvane/glent/bin/glenttool", "", 1);
    site = "old";
    EXPECT_FALSE(TOVIKNS2::get_glent_ADSiteName(site));
    EXPECT_EQ("", site) << "a failed look-up empties the site";

    root.command("/opt/orvane/glent/bin/glenttool", fixture("glent/info-domain-note.out"));
    String domain("old");
    EXPECT_TRUE(TOVIKNS2::get_glent_domain(domain));
    EXPECT_EQ("CORP.EXAMPLE.COM", domain);
    root.command("/opt/orvane/glent/bin/glenttool", fixture("glent/info-domain-warnings.out"));
    domain = "old";
    EXPECT_TRUE(TOVIKNS2::get_glent_domain(domain)) << "a sound run with an empty domain";
    EXPECT_EQ("old", domain);
}

// The function works on lines already read, so no machine is needed. A line for the host is
// preferred to default_realm, and when neither is usable the result is false and the output stays
// "old".
TEST(GlentUtils, ConfigFileRealmOfThisHost)
{
    const StringArray conf = String(fixture("glent/glent.conf")).tokenize("\n");
    struct Case
    {
        StringArray lines;
        const char* host;
        bool ok;
        const char* domain;
        const char* why;
    };
    const Case cases[] = {
        {conf, "pc042", true, "SALES.EXAMPLE.COM",
         "the host's own line; longer and shorter names do not count"},
        {conf, "pc0421", true, "WRONG.EXAMPLE.COM", "the longer name has its own line"},
        {conf, "pc.42", true, "OLD.EXAMPLE.COM",
         "no line for the host (a dot is no pattern): the last default_realm, even commented"},
        {{"default_realm=CORP.EXAMPLE.COM"},
         "pc042",
         false,
         "old",
         "the realm needs a blank, tab or * right after the equals sign"},
        {{"pc042 = HOST.EXAMPLE.COM", "  default_realm = CORP.EXAMPLE.COM"},
         "pc042",
         true,
         "HOST.EXAMPLE.COM",
         "the host wins wherever its line stands"},
        {{"# nothing here"}, "pc042", false, "old", "no usable line"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        String domain("old");
        EXPECT_EQ(c.ok, TOVIKNS2::glentDomainFromConfig(c.lines, c.host, domain));
        EXPECT_EQ(c.domain, domain);
    }
}

TEST(GlentUtils, DomainFallsBackToTheConfigFile)
{
    software_test::MachineRoot root;
    // The look-up searches the file for the name of the machine the test runs on, so the line has
    // to be written with that real name.
    const String host = TOVIKNS2::getMyHostname();
    root.file("/etc/opt/orvane/glent/glent.conf",
              "[libdefaults]\n default_realm = CORP.EXAMPLE.COM\n" + host.toStdString() +
                  " = HOST.EXAMPLE.COM\n");
    String domain("old");
    EXPECT_TRUE(TOVIKNS2::get_glent_domain(domain)) << "no tool: the file answers";
    EXPECT_EQ("HOST.EXAMPLE.COM", domain);

    // The usage text makes the tool's answer unsound, so the file is consulted again. The file
    // below /etc/opt/glent is now found first, and its lack of a realm ends the search although
    // the /etc/opt/orvane file still holds one.
    root.command(TOOL, fixture("glent/usage.out"));
    root.file("/etc/opt/glent/glent.conf", "# first place, nothing usable\n");
    domain = "old";
    EXPECT_FALSE(TOVIKNS2::get_glent_domain(domain)) << "the first file found is the one read";
    EXPECT_EQ("old", domain);
}

TEST(GlentUtils, RealmOfAUserWithTheNameEscapedInTheFilter)
{
    software_test::MachineRoot root;
    root.command(TOOL, fixture("glent/search-upn.out"));
    EXPECT_EQ("CORP.EXAMPLE.COM", TOVIKNS2::getGlentDomainForUsername("jdoe"));
    EXPECT_EQ(
        "-u\nhost/\nsearch\n-q\n(&(sAMAccountName=jdoe)(objectCategory=Person))\n"
        "userPrincipalName\n",
        root.arguments(TOOL));

    // Each special character becomes a backslash and two hex digits: ")" turns into \29, "(" into
    // \28, "*" into \2a and the backslash into \5c. Blanks and the equals sign stay as they are.
    EXPECT_EQ("CORP.EXAMPLE.COM", TOVIKNS2::getGlentDomainForUsername("x)(cn=*) \\ y"));
    EXPECT_EQ(
        "-u\nhost/\nsearch\n-q\n(&(sAMAccountName=x\\29\\28cn=\\2a\\29 \\5c "
        "y)(objectCategory=Person))\nuserPrincipalName\n",
        root.arguments(TOOL))
        << "the name stays one argument and cannot close the assertion";

    root.command(TOOL, "jdoe\n");
    EXPECT_EQ("", TOVIKNS2::getGlentDomainForUsername("jdoe")) << "no realm in the principal";
    root.command(TOOL, "", 1);
    EXPECT_EQ("", TOVIKNS2::getGlentDomainForUsername("jdoe"));
}

TEST(GlentUtils, FilterValueEscapes)
{
    EXPECT_EQ("a\\2ab\\28c\\29d\\5ce", TOVIKNS2::ldapFilterValue("a*b(c)d\\e"));
    // The length is given because a plain C string would end at the zero byte and leave only "x".
    EXPECT_EQ("x\\00y", TOVIKNS2::ldapFilterValue(String("x\0y", 3)));
    EXPECT_EQ("plain.name-1", TOVIKNS2::ldapFilterValue("plain.name-1"));
}
}  // namespace
