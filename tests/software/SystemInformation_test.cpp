/*
 * Checks the system facts that getSystemInfo, get_sms_arch_text, getOSType and get_os_install_date
 * derive from uname, mostly against a mocked uname. A table test feeds in one uname answer per
 * row, with optional sw_vers and isainfo outputs, and compares the corrected facts. Further tests
 * cover a failing uname, the lookup of a type code by name and the date taken from the kernel's
 * version text. The last test uses no mock and compares the results with the real machine. A mock
 * holds only while its MockUnameScope is alive, so each call under test sits in the same block as
 * its scope.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/utsname.h>

#include <fstream>

#include "MachineRoot.h"
#include "software/TOVIK_MockUname.h"
#include "software/TOVIK_SystemInformation.h"

namespace
{
using base::String;
using TOVIKNS2::UTSName;

// The lambda captures the four pointers, not the texts, and builds the strings only when it is
// called. What they point to must therefore outlive the scope that holds the mock; literals and
// the rows of a table do. The fifth field is fixed here, so the empty one in the table rows goes
// unused.
TOVIKNS2::MockUnameFunction uname(const char* sysname, const char* release, const char* version,
                                  const char* machine)
{
    return [=](UTSName* u)
    {
        *u = UTSName{sysname, release, version, machine, "pc042"};
        return true;
    };
}

TEST(SystemInformation, FactsAreCorrectedPerSystem)
{
    struct Case
    {
        UTSName uname;
        const char* swName;  // null: no sw_vers
        // Read only when swName is set, and must not be null then; an empty text stands for a
        // command that prints nothing.
        const char* swVersion;
        const char* isainfo;   // null: no isainfo
        // The order here differs from what some systems put into uname: HP-UX gives release
        // "B.11.23" and version "U", and the expected text is "HP-UX|U|B.11.23|parisc". For AIX,
        // version "5" and release "3" join to "5.3" and the release becomes empty, hence the two
        // bars in a row.
        const char* expected;  // os|release|version|arch
        const char* archText;
        int osType;
        const char* why;
    };
    const Case cases[] = {
        {{"Linux", "6.1.0-13-amd64", "#1 SMP Debian 6.1.55-1", "x86_64", ""},
         nullptr,
         nullptr,
         nullptr,
         "Linux|6.1.0-13-amd64|#1 SMP Debian 6.1.55-1|x86_64",
         "X86-based PC (64-Bit)",
         36,
         "Linux as uname reports it"},
        {{"AIX", "3", "5", "00C4A5D14C00", ""},
         nullptr,
         nullptr,
         nullptr,
         "AIX||5.3|POWER",
         "IBM Power Series",
         9,
         "AIX: version.release, no release"},
        {{"HP-UX", "B.11.23", "U", "9000/800", ""},
         nullptr,
         nullptr,
         nullptr,
         "HP-UX|U|B.11.23|parisc",
         "PA-RISC",
         8,
         "HP-UX PA-RISC: exchanged"},
        {{"HP-UX", "B.11.31", "U", "ia64", ""},
         nullptr,
         nullptr,
         nullptr,
         "HP-UX|U|B.11.31|ia64",
         "Itanium Server",
         8,
         "HP-UX Itanium keeps ia64"},
        {{"Darwin", "8.11.0", "Darwin Kernel Version 8.11.0", "i386", ""},
         "Mac OS X",
         "10.4.11",
         nullptr,
         "Mac OS X|8S2167|10.4.11 (Darwin Version 8.11.0)|i386",
         "X86-based PC",
         2,
         "Darwin with sw_vers"},
        {{"Darwin", "9.8.0", "Darwin Kernel", "i386", ""},
         "Mac OS X Server",
         "",
         nullptr,
         "Mac OS X Server|8S2167|Darwin Version 9.8.0|i386",
         "X86-based PC",
         2,
         "Darwin without a product version"},
        {{"Darwin", "8.11.0", "Darwin Kernel", "Power Macintosh", ""},
         "",
         "",
         nullptr,
         "Darwin|8.11.0|Darwin Kernel|Power Macintosh",
         "Power Macintosh",
         0,
         "sw_vers printing nothing changes nothing"},
        {{"SunOS", "5.10", "Generic_141445-09", "i86pc", ""},
         nullptr,
         nullptr,
         "64\n",
         "SunOS|Generic_141445-09|5.10|x86_64",
         "X86-based PC (64-Bit)",
         30,
         "64-bit i86pc"},
        {{"SunOS", "5.10", "Generic_141445-09", "i86pc", ""},
         nullptr,
         nullptr,
         "32\n",
         "SunOS|Generic_141445-09|5.10|i86pc",
         "X86-based PC",
         30,
         "32-bit i86pc"},
        {{"SunOS", "5.10", "Generic", "sun4v", ""},
         nullptr,
         nullptr,
         nullptr,
         "SunOS|Generic|5.10|sun4v",
         "Sun SPARC",
         30,
         "SPARC asks no bus width"},
        {{"Linux", "6.1", "#1", "armv7l", ""},
         nullptr,
         nullptr,
         nullptr,
         "Linux|6.1|#1|armv7l",
         "Unknown",
         36,
         "a machine outside the table"},
        {{"Linux", "6.1", "#1", "I686", ""},
         nullptr,
         nullptr,
         nullptr,
         "Linux|6.1|#1|I686",
         "X86-based PC",
         36,
         "machine names ignore case"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Built anew for each row, so a command set up for one row is not carried into the next
        // row's root.
        software_test::MachineRoot root;
        if (c.swName != nullptr)
        {
            // The answer depends on the last argument. The build version ends in a newline but the
            // expected release "8S2167" does not, so this also checks that the output is trimmed.
            // It is given even in the row with an empty product name, where uname's own release
            // must stay.
            root.commandByLastArgument("/usr/bin/sw_vers", {{"-productName", c.swName},
                                                            {"-productVersion", c.swVersion},
                                                            {"-buildVersion", "8S2167\n"}});
        }
        if (c.isainfo != nullptr)
        {
            root.command("/usr/bin/isainfo", c.isainfo);
        }
        TOVIKNS2::MockUnameScope scope(uname(c.uname.sysname.c_str(), c.uname.release.c_str(),
                                             c.uname.version.c_str(), c.uname.machine.c_str()));
        // The letters are markers: an output left untouched would show up in the joined text. The
        // AIX row needs this, as its release must be emptied and not merely left at "r".
        String os("o"), release("r"), version("v"), arch("a");
        ASSERT_TRUE(TOVIKNS2::getSystemInfo(os, release, version, arch));
        EXPECT_EQ(String(c.expected), os + "|" + release + "|" + version + "|" + arch);
        // These two calls take no arguments and do not use the outputs above; they depend on the
        // mock, so they must run before scope ends.
        EXPECT_EQ(String(c.archText), TOVIKNS2::get_sms_arch_text());
        EXPECT_EQ(c.osType, TOVIKNS2::getOSType());
    }
}

TEST(SystemInformation, FailingUnameLeavesTheOutputs)
{
    // Reports failure without writing to the struct, so nothing in it may be used.
    TOVIKNS2::MockUnameScope scope([](UTSName*) { return false; });
    String os("o"), release("r"), version("v"), arch("a");
    EXPECT_FALSE(TOVIKNS2::getSystemInfo(os, release, version, arch));
    // The four markers joined in order: a failure must leave every output as the caller set it.
    EXPECT_EQ("orva", os + release + version + arch);
    EXPECT_EQ("Unknown", TOVIKNS2::get_sms_arch_text());
    EXPECT_EQ(0, TOVIKNS2::getOSType());
    EXPECT_EQ(base::DateTime(), TOVIKNS2::get_os_install_date());
}

TEST(SystemInformation, OSTypeOfANameIgnoresCase)
{
    struct Case
    {
        const char* name;
        int code;
    };
    // The whole name must match, not just its start: "Linux2" gives 0 although "LINUX" gives 36.
    // "Darwin" gives 0 too, which is why the table row whose sw_vers prints nothing expects type 0
    // while the other Darwin rows expect 2.
    const Case cases[] = {{"gnu/linux", 36}, {"LINUX", 36},        {"Mac OS X Server", 2},
                          {"hp-ux", 8},      {"Windows 2000", 58}, {"TPF", 62},
                          {"", 0},           {"Darwin", 0},        {"Linux2", 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.code, TOVIKNS2::getOSType(c.name));
    }
}

TEST(SystemInformation, InstallDateIsTheKernelBuildDate)
{
    struct Case
    {
        const char* version;
        base::DateTime expected;
        const char* why;
    };
    // Only the weekday form of a date counts. The first row must give the same value as parsing
    // its text from "Wed" on; the bracketed 2023-09-29 and the day padded with two spaces both
    // give a default DateTime.
    const Case cases[] = {
        {"#1 SMP Wed Jul 12 23:32:02 EDT 2006", base::DateTime("Wed Jul 12 23:32:02 EDT 2006"),
         "a build text with a zone"},
        {"#1 SMP PREEMPT_DYNAMIC Debian 6.1.55-1 (2023-09-29)", base::DateTime(), "no date"},
        {"#1 SMP Mon Jul  3 10:09:05 EDT 2006", base::DateTime(), "a padded day is not found"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        TOVIKNS2::MockUnameScope scope(uname("Linux", "2.6.9", c.version, "i686"));
        EXPECT_EQ(c.expected, TOVIKNS2::get_os_install_date());
    }
}

TEST(SystemInformation, ThisMachinesFacts)
{
    struct utsname real;
    // The leading colons are needed: a plain uname would find the four-argument helper of this
    // namespace and not the system call.
    ASSERT_EQ(0, ::uname(&real));
    String os, release, version, arch;
    ASSERT_TRUE(TOVIKNS2::getSystemInfo(os, release, version, arch));
    // Other systems have their facts corrected, so a direct comparison with uname holds only on
    // Linux. The skip leaves the test, so the load average checks below run on Linux only.
    if (String(real.sysname) != "Linux")
    {
        GTEST_SKIP() << "not a Linux machine";
    }
    EXPECT_EQ(String(real.sysname), os);
    EXPECT_EQ(String(real.release), release);
    EXPECT_EQ(String(real.version), version);
    EXPECT_EQ(String(real.machine), arch);
    EXPECT_EQ(36, TOVIKNS2::getOSType());

    // A load is not negative, so -1 marks a sample that was not filled in.
    double samples[3] = {-1, -1, -1};
    ASSERT_EQ(3, TOVIKNS2::get_load_average(samples, 3));
    std::ifstream loadavg("/proc/loadavg");
    double first = -1;
    loadavg >> first;
    EXPECT_NEAR(first, samples[0], 5.0) << "read moments apart";
    EXPECT_EQ(0, TOVIKNS2::get_load_average(samples, 0));
}
}  // namespace
