/*
 * Checks two lookups against a made-up machine: who is logged in on the console, read from utmp
 * records, and which Windows domain or workgroup the machine belongs to, read from Samba files,
 * the DNS domain program or an AD tool. A test fills a MachineRoot with files and commands at the
 * paths the lookups use, calls the lookup and compares the answer. The plain
 * get_windows_domain_or_workgroup keeps its answer for a pass while the Platform one reads anew,
 * so the order of commands, calls and clearPassCaches in the last test matters.
 */
#include <gtest/gtest.h>

#include "MachineRoot.h"
#include "software/ConsoleUser.h"
#include "software/OrvaneCommonLinux.h"
#include "software/PassCache.h"
#include "software/Workgroup.h"

namespace
{
using base::String;
using software_test::fixture;

// Each case is asked in both modes, which part ways only when no user is found: one gives "" and
// the other "unknown".
TEST(ConsoleUser, FirstLoginOnAConsoleWithoutAnEarlierLogout)
{
    struct Case
    {
        const char* utmp;  // null: no utmp file
        const char* user;
        const char* orUnknown;
        const char* why;
    };
    const Case cases[] = {
        {"console-operator", "operator", "operator", "operator on tty1, nothing before it"},
        {"logout-before-login", "admin", "admin",
         "guest's login follows a logout on pts/3; ttyS0 is no console"},
        {"no-console-user", "", "unknown", "a LOGIN record marks tty1; ttyS0 is no console"},
        {nullptr, "", "unknown", "no utmp file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // A new root for each case, so the utmp file of one case cannot answer for the case that
        // has none.
        software_test::MachineRoot root;
        if (c.utmp != nullptr)
        {
            root.file("/var/run/utmp", fixture(std::string("utmp/") + c.utmp + ".utmp"));
        }
        EXPECT_EQ(c.user, TOVIKNS2::get_console_user(TOVIKNS2::E_CONSOLE_USER_OR_EMPTY));
        EXPECT_EQ(c.orUnknown, TOVIKNS2::get_console_user(TOVIKNS2::E_CONSOLE_USER_OR_UNKNOWN));
    }
}

TEST(ConsoleUser, StateCarriesAcrossFilesAndPartialRecordsAreNotRead)
{
    software_test::MachineRoot root;
    // The records of the first file without its last one, and a cut record.
    const std::string records = fixture("utmp/logout-before-login.utmp");
    const std::size_t size = TOVIKNS2::ConsoleUserScan::RECORD_SIZE;
    // Records 0 and 1 whole, then the first 100 bytes of record 4. Record 2 goes to the second
    // file and record 3 to neither.
    root.file("/var/log/one", records.substr(0, 2 * size) + records.substr(4 * size, 100));
    // guest's login on pts/3, now in the second file: the logout of the first is known.
    root.file("/var/log/two", records.substr(2 * size, size));
    // The list ends at the null pointer. The missing file comes first to show that it does not end
    // the scan.
    const char* files[] = {"/var/log/missing", "/var/log/one", "/var/log/two", nullptr};
    EXPECT_EQ("unknown",
              TOVIKNS2::get_console_user_from_utmp(files, TOVIKNS2::E_CONSOLE_USER_OR_UNKNOWN));

    // Read alone, the same login has no logout before it, so guest now counts.
    const char* second[] = {"/var/log/two", nullptr};
    EXPECT_EQ("guest",
              TOVIKNS2::get_console_user_from_utmp(second, TOVIKNS2::E_CONSOLE_USER_OR_EMPTY));
}

TEST(Workgroup, SambaWorkgroupLines)
{
    struct Case
    {
        const char* file;
        const char* workgroup;
        const char* why;
    };
    const Case cases[] = {
        {"smb/smb.conf.workgroup", "MYGROUP", "blanks around the equals sign"},
        {"smb/smb.conf.two-lines", "MY", "the last line wins; the name ends at a blank"},
        {"smb/smb.conf.capital", "", "Workgroup with a capital is not the setting"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        const base::StringArray lines = String(fixture(c.file)).tokenize("\n");
        EXPECT_EQ(c.workgroup, TOVIKNS2::sambaWorkgroupFromLines(lines));
    }
    EXPECT_EQ("ACME", TOVIKNS2::sambaWorkgroupFromLines({"    workgroup=ACME"}));
}

TEST(Workgroup, SambaThenDnsDomain)
{
    {
        software_test::MachineRoot root;
        root.file("/etc/smb.conf", fixture("smb/smb.conf.workgroup"));
        // Together with the checks below this fixes the search order: /etc/samba/smb.conf, then
        // /etc/smb.conf, then /etc/opt/samba/smb.conf. The first has no usable setting yet, so
        // MYGROUP comes from the second and LAST is not reached.
        root.file("/etc/samba/smb.conf", fixture("smb/smb.conf.capital"));
        root.file("/etc/opt/samba/smb.conf", "[global]\n workgroup = LAST\n");
        root.command("/bin/dnsdomainname", "example.org\n");
        EXPECT_EQ("MYGROUP", TOVIKNS2::get_samba_workgroup())
            << "a file without the setting does not end the search";
        EXPECT_EQ("MYGROUP", TOVIKNS2::Platform::get_windows_domain_or_workgroup());
        root.file("/etc/samba/smb.conf", "[global]\nworkgroup = FIRST\n");
        EXPECT_EQ("FIRST", TOVIKNS2::get_samba_workgroup()) << "the first place wins";
    }
    {
        software_test::MachineRoot root;
        // Only the first line of the output is the domain.
        root.command("/bin/dnsdomainname", "example.org\nignored\n");
        EXPECT_EQ("example.org", TOVIKNS2::Platform::get_windows_domain_or_workgroup());
        EXPECT_EQ("example.org", TOVIKNS2::get_windows_domain_or_workgroup())
            << "no AD tool: the Samba and DNS answer";
        root.command("/bin/dnsdomainname", "");
        EXPECT_EQ("example.org", TOVIKNS2::get_windows_domain_or_workgroup())
            << "the answer found for the pass";
        EXPECT_EQ("", TOVIKNS2::Platform::get_windows_domain_or_workgroup())
            << "the back-end reads anew";
        TOVIKNS2::clearPassCaches();  // each answer below is a new pass's
        EXPECT_EQ("", TOVIKNS2::get_windows_domain_or_workgroup());
        // The third argument is the exit status, here a failure.
        root.command("/bin/dnsdomainname", "example.org\n", 1);
        TOVIKNS2::clearPassCaches();
        EXPECT_EQ("example.org", TOVIKNS2::get_windows_domain_or_workgroup())
            << "what a program that ran printed counts whatever its exit status";

        // The AD tool answers with an empty domain: that is the answer.
        root.command("/opt/glent/bin/glenttool", "Warning: cached\n");
        // DNS has an answer here, so a fall back to it would show as example.org instead of the
        // empty string.
        root.command("/bin/dnsdomainname", "example.org\n");
        TOVIKNS2::clearPassCaches();
        EXPECT_EQ("", TOVIKNS2::get_windows_domain_or_workgroup());
        root.command("/opt/glent/bin/glenttool", "CORP.EXAMPLE.COM\n");
        // Without this the empty answer kept from the call above could be given again.
        TOVIKNS2::clearPassCaches();
        EXPECT_EQ("CORP.EXAMPLE.COM", TOVIKNS2::get_windows_domain_or_workgroup());
    }
}
}  // namespace
