/*
 * Checks the operating system record and the platform line against invented machines. A test
 * places release files and fake programs in a MachineRoot, replaces uname through a
 * MockUnameScope, runs the query and compares the fields, flattened into one string by text(). The
 * root and the mock act only while they live, so both are made before the query and in the same
 * scope as it. One test at the end asks the real machine instead and compares with the real uname.
 */
#include "software/OSDetails.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <map>
#include <sstream>

#include "MachineRoot.h"
#include "software/TOVIK_MockUname.h"
#include "software/TOVIK_SystemInformation.h"

namespace
{
using base::String;
using software_test::fixture;
using TOVIKNS2::OSDetails;
using TOVIKNS2::UTSName;

// Joins ten fields with nine bars, so an empty field shows as two bars in a row and a value in the
// wrong field changes the string. The order matters to the table below: the three kernel fields
// come last and can be appended as one piece.
std::string text(const OSDetails& d)
{
    std::ostringstream out;
    out << d.osType << "|" << d.prettyOSType << "|" << d.architecture << "|" << d.osVendor << "|"
        << d.distributionName << "|" << d.distributionVersion << "|" << d.updateRevision << "|"
        << d.kernelVersion << "|" << d.acronym << "|" << d.kernelBuild;
    return out.str();
}

// Files and rpm answers name fixtures below release/, while commands carry their output literally.
// The cases fill this as an aggregate, so the order of the members is the order of the braces in
// the table.
struct Machine
{
    UTSName uname;
    std::map<std::string, std::string> files;                     // machine path -> fixture
    std::map<std::string, std::string> rpm;                       // package -> fixture output
    std::map<std::string, std::pair<std::string, int>> commands;  // path -> output, status
};

void install(const software_test::MachineRoot& root, const Machine& m)
{
    for (const auto& [path, name] : m.files)
    {
        root.file(path, fixture("release/" + name));
    }
    std::map<std::string, std::string> rpm;
    for (const auto& [package, name] : m.rpm)
    {
        // The fixture name is replaced by its content here, because rpmQuery takes the text to
        // print.
        rpm[package] = fixture("release/" + name);
    }
    // The rpm is placed even when the case names no package. It then answers "not installed" for
    // every name, and the database that rpmQuery adds means that it can be asked.
    root.rpmQuery("/bin/rpm", rpm);
    for (const auto& [path, run] : m.commands)
    {
        root.command(path, run.first, run.second);
    }
}

// The shared Linux kernel answer. The second value comes back as kernelVersion, the third as
// kernelBuild, and "i686" as the architecture x86.
const UTSName LINUX{"Linux", "2.6.9-42.ELsmp", "#1 SMP Wed Jul 12 23:32:02 EDT 2006", "i686",
                    "pc042"};

TEST(OSDetails, RecordOfEachSystem)
{
    // The return value and the record are checked separately, since a machine that no probe
    // recognises returns false and still has fields filled in.
    struct Case
    {
        Machine machine;
        bool result;
        const char* expected;
        const char* why;
    };
    // The last three fields of a Linux record: kernel version, an empty acronym, and kernel build.
    // It begins with a bar because it continues a string that ends with the update revision.
    const char* const K = "|2.6.9-42.ELsmp||#1 SMP Wed Jul 12 23:32:02 EDT 2006";
    // The cases pin both the values and the order of the probes. Red Hat update 4 stays apart as
    // version 4 with "Update 4", whereas update 5 is folded into version 4.5 with an empty
    // revision. The SLES row spells out its kernel fields because its acronym is not empty. AIX
    // puts version before release, so release 3 and version 5 read 5.3, and the oslevel answer
    // 5300-06 gives Maintenance Level 6; when oslevel fails, only the revision is lost. For the
    // unknown FreeBSD the uname version and release land in the version and revision fields, and
    // the kernel fields stay empty.
    const Case cases[] = {
        {{LINUX, {{"/etc/redhat-release", "redhat-release.el4-as-u4"}}, {}, {}},
         true,
         "linux|Linux|x86|Red Hat|Red Hat Enterprise Linux AS|4|Update 4",
         "RHEL 4 AS update 4"},
        {{LINUX, {{"/etc/redhat-release", "redhat-release.el4-as-u5"}}, {}, {}},
         true,
         "linux|Linux|x86|Red Hat|Red Hat Enterprise Linux AS|4.5|",
         "RHEL 4 update 5 becomes version 4.5"},
        {{LINUX, {{"/etc/redhat-release", "redhat-release.el5-client"}}, {}, {}},
         true,
         "linux|Linux|x86|Red Hat|Red Hat Enterprise Linux Desktop|5|",
         "Client reads Desktop"},
        {{LINUX, {{"/etc/redhat-release", "redhat-release.el5.3-server"}}, {}, {}},
         true,
         "linux|Linux|x86|Red Hat|Red Hat Enterprise Linux Server|5.3|",
         "Server 5.3"},
        {{LINUX, {{"/etc/redhat-release", "redhat-release.centos-5.2"}}, {}, {}},
         true,
         "linux|Linux|x86|CentOS|CentOS|5.2|",
         "CentOS after the Red Hat probe declined"},
        {{LINUX, {{"/etc/redhat-release", "redhat-release.centos-no-number"}}, {}, {}},
         false,
         "linux|Linux|x86|CentOS|CentOS||",
         "CentOS without a number: no probe recognises it, the written fields stay"},
        {{LINUX, {}, {{"VMware-esx", "rpm-vmware-esx.out"}}, {}},
         true,
         "linux|Linux|x86|VMware|VMware ESX Server|3.5.0|",
         "VMware ESX from its package"},
        {{LINUX,
          {{"/etc/redhat-release", "redhat-release.el5-client"}},
          {{"vmware-release", "rpm-vmware-three.out"}},
          {}},
         true,
         "linux|Linux|x86|Red Hat|Red Hat Enterprise Linux Desktop|5|",
         "a VMware answer of three elements is refused; Red Hat follows"},
        {{LINUX,
          {{"/etc/SuSE-release", "SuSE-release.sles10-sp2"}},
          {{"sles-release", "rpm-sles-release.out"}},
          {}},
         true,
         "linux|Linux|x86|Novell|SUSE Linux Enterprise Server|10|Patchlevel 2|2.6.9-42.ELsmp|SLES|"
         "#1 SMP Wed Jul 12 23:32:02 EDT 2006",
         "SLES: the second row answers"},
        {{LINUX, {{"/etc/lsb-release", "lsb-release.ubuntu-22.04"}}, {}, {}},
         true,
         "linux|Linux|x86||Ubuntu|22.04.3|",
         "Ubuntu: an empty vendor; the point release of the description"},
        {{LINUX, {{"/etc/lsb-release", "lsb-release.ubuntu-quoted"}}, {}, {}},
         false,
         "linux|Linux|x86|UNKNOWN|Linux||",
         "a quoted identifier is not Ubuntu"},
        {{LINUX,
          {{"/etc/os-release", "os-release.debian12"},
           {"/etc/debian_version", "debian_version.debian12"}},
          {},
          {}},
         true,
         "linux|Linux|x86||Debian GNU/Linux|12.11|",
         "Debian: named by os-release after the older release files; the point release of "
         "debian_version (regression: \"12\" where the machine runs 12.11)"},
        {{LINUX, {{"/etc/os-release", "os-release.fedora39"}}, {}, {}},
         true,
         "linux|Linux|x86||Fedora Linux|39|",
         "Fedora: an unquoted VERSION_ID"},
        {{LINUX, {{"/usr/lib/os-release", "os-release.arch"}}, {}, {}},
         true,
         "linux|Linux|x86||Arch Linux||",
         "Arch: the file of /usr/lib where /etc has none; a rolling release has no version"},
        {{LINUX, {{"/etc/os-release", "os-release.alpine319"}}, {}, {}},
         true,
         "linux|Linux|x86||Alpine Linux|3.19.1|",
         "Alpine"},
        {{LINUX,
          {{"/etc/os-release", "os-release.debian12"},
           {"/etc/redhat-release", "redhat-release.el5.3-server"}},
          {},
          {}},
         true,
         "linux|Linux|x86|Red Hat|Red Hat Enterprise Linux Server|5.3|",
         "the older release files answer first"},
        {{LINUX,
          {{"/etc/os-release", "os-release.debian12"},
           {"/etc/lsb-release", "lsb-release.ubuntu-22.04"}},
          {},
          {}},
         true,
         "linux|Linux|x86||Ubuntu|22.04.3|",
         "Ubuntu's lsb-release answers before os-release"},
        {{LINUX,
          {{"/etc/os-release", "os-release.ubuntu-24.04"},
           {"/etc/lsb-release", "lsb-release.ubuntu-24.04"},
           {"/etc/debian_version", "debian_version.ubuntu-24.04"}},
          {},
          {}},
         true,
         "linux|Linux|x86||Ubuntu|24.04.1|",
         "Ubuntu 24.04.1: the point release of os-release's VERSION (regression: \"24.04\"); "
         "its debian_version names no release of its own"},
        {{{"FreeBSD", "13.2-RELEASE", "FreeBSD 13.2-RELEASE GENERIC", "amd64", ""}, {}, {}, {}},
         true,
         "freebsd|Unknown(FreeBSD)|x86-64|UNKNOWN|Unknown(FreeBSD)|FreeBSD 13.2-RELEASE "
         "GENERIC|13.2-RELEASE|||",
         "an unknown system gets the generic clean-up only"},
        {{{"SunOS", "5.10", "Generic_141445-09", "sun4u", ""}, {}, {}, {}},
         true,
         "sunos|Solaris|SPARC|Sun|Solaris|10||||",
         "Solaris 5.10 is 10"},
        {{{"AIX", "3", "5", "00C4A5D14C00", ""}, {}, {}, {{"/usr/bin/oslevel", {"5300-06\n", 0}}}},
         true,
         "aix|AIX|POWER|IBM|AIX|5.3|Maintenance Level 6|||",
         "AIX maintenance level"},
        {{{"AIX", "3", "5", "00C4A5D14C00", ""},
          {},
          {},
          {{"/usr/bin/oslevel", {"oslevel: not found\n", 1}}}},
         true,
         "aix|AIX|POWER|IBM|AIX|5.3||||",
         "AIX level command failing"},
        {{{"HP-UX", "B.11.23", "U", "9000/800", ""}, {}, {}, {}},
         true,
         "hpux|HP-UX|PA-RISC|HP|HP-UX|11i v2||||",
         "HP-UX B.11.23"},
        {{{"HP-UX", "B.11.00", "U", "ia64", ""}, {}, {}, {}},
         true,
         "hpux|HP-UX|Itanium|HP|HP-UX|B.11.00||||",
         "an HP-UX release outside the table stays"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // A fresh root for each case keeps the release files of one machine from answering for the
        // next.
        software_test::MachineRoot root;
        install(root, c.machine);
        // The mock captures its own copy of the answer and reports success by returning true.
        const UTSName u = c.machine.uname;
        TOVIKNS2::MockUnameScope scope(
            [u](UTSName* out)
            {
                *out = u;
                return true;
            });
        OSDetails details;
        // The acronym starts with a value that no case expects, so a query that left old fields in
        // place would fail, even on machines for which no acronym is set.
        details.acronym = "stale";
        EXPECT_EQ(c.result, TOVIKNS2::getOSDetails(details));
        std::string expected = c.expected;
        // Six bars mean seven fields, a Linux case without its kernel part; adding K brings it to
        // nine bars and ten fields. The cases written in full already have nine bars and are left
        // alone.
        if (std::count(expected.begin(), expected.end(), '|') == 6)
        {
            expected += K;  // the Linux kernel fields
        }
        EXPECT_EQ(expected, text(details));
    }
}

// Both VMware packages are known here, so the rpm exits 0 with two answers. The first is a full
// ESX answer and the second the three-element one that the table test shows to be refused.
TEST(OSDetails, OneRpmRunAsksForBothESXPackages)
{
    software_test::MachineRoot root;
    install(root,
            {LINUX,
             {},
             {{"VMware-esx", "rpm-vmware-esx.out"}, {"vmware-release", "rpm-vmware-three.out"}},
             {}});
    const UTSName u = LINUX;
    TOVIKNS2::MockUnameScope scope(
        [u](UTSName* out)
        {
            *out = u;
            return true;
        });
    OSDetails details;
    EXPECT_TRUE(TOVIKNS2::getOSDetails(details));
    EXPECT_EQ(details.distributionName, "VMware ESX Server") << "VMware-esx answers first";
    // The second query must give an equal record without another rpm run. The fake rpm appends its
    // arguments, so a further run would lengthen the record compared below.
    OSDetails again;
    EXPECT_TRUE(TOVIKNS2::getOSDetails(again));
    EXPECT_EQ(text(again), text(details));
    // The record holds one argument per line. In the format argument the backslash and n are two
    // characters passed on to rpm, and the line end after them comes from the script's printf.
    EXPECT_EQ(root.arguments("/bin/rpm"),
              "-q\n--qf\n%{SUMMARY}|%{VERSION}\\n\nVMware-esx\nvmware-release\n")
        << "one run for both packages, and none for the second query of the pass";
}

// A Debian machine that carries the rpm program but no RPM database: rpm is
// not asked about the VMware packages (nothing can be installed).
TEST(OSDetails, RpmWithoutADatabaseIsNotAsked)
{
    software_test::MachineRoot root;
    root.file("/etc/os-release", fixture("release/os-release.debian12"));
    // rpmQuery would also create the database file, so the program is placed by
    // commandByLastArgument instead. It would answer as a VMware machine, so a run of it could
    // show in the name as well as in the arguments.
    root.commandByLastArgument("/bin/rpm", {{"vmware-release", "VMware ESX Server|3.5.0\n"}});
    const UTSName u = LINUX;
    TOVIKNS2::MockUnameScope scope(
        [u](UTSName* out)
        {
            *out = u;
            return true;
        });
    OSDetails details;
    EXPECT_TRUE(TOVIKNS2::getOSDetails(details));
    EXPECT_EQ(details.distributionName, "Debian GNU/Linux");
    // An empty record proves that rpm was not started, since the script writes at least one line
    // whenever it runs.
    EXPECT_EQ(root.arguments("/bin/rpm"), "");
}

// The product name fills only the distribution name: "Mac OS X Server" appears there while the
// pretty type stays "Mac OS X". The version comes from sw_vers without its line end, "10.5.8\n"
// giving 10.5.8, and the kernel version comes from uname. Neither the sw_vers build number nor the
// uname version text is expected in the record.
TEST(OSDetails, MacOSProducts)
{
    struct Case
    {
        const char* product;
        const char* version;
        const char* release;
        const char* expected;
    };
    const Case cases[] = {
        {"Mac OS X", "10.5.8\n", "9.8.0", "macos|Mac OS X|x86|Apple|Mac OS X|10.5.8||9.8.0||"},
        {"Mac OS X Server", "10.4.11\n", "8.11.0",
         "macos|Mac OS X|x86|Apple|Mac OS X Server|10.4.11||8.11.0||"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.product);
        software_test::MachineRoot root;
        // sw_vers prints one value per option, so the fake picks its answer by the last argument.
        root.commandByLastArgument("/usr/bin/sw_vers", {{"-productName", c.product},
                                                        {"-productVersion", c.version},
                                                        {"-buildVersion", "9L30\n"}});
        const String release = c.release;
        TOVIKNS2::MockUnameScope scope(
            [release](UTSName* out)
            {
                *out = UTSName{"Darwin", release, "Darwin Kernel", "i386", ""};
                return true;
            });
        OSDetails details;
        EXPECT_TRUE(TOVIKNS2::getOSDetails(details));
        EXPECT_EQ(c.expected, text(details));
    }
}

// The line is made of type, architecture, quoted vendor, and in brackets the distribution name,
// version, update revision and kernel version. The inner block ends the first root and mock before
// uname is made to fail.
TEST(OSDetails, PlatformID)
{
    {
        software_test::MachineRoot root;
        root.file("/etc/redhat-release", fixture("release/redhat-release.el4-as-u4"));
        // This rpm knows no package and comes without a database, so no VMware answer can get
        // ahead of the Red Hat file.
        root.commandByLastArgument("/bin/rpm", {});
        TOVIKNS2::MockUnameScope scope(
            [](UTSName* out)
            {
                *out = LINUX;
                return true;
            });
        EXPECT_EQ(
            "linux x86 \"Red Hat\" (Red Hat Enterprise Linux AS Version 4 Update 4 Kernel "
            "2.6.9-42.ELsmp)",
            TOVIKNS2::getPlatformID());
    }
    // With uname failing, the record must return to its defaults, which the "stale" type set
    // beforehand makes visible. The platform line then reads UNKNOWN for the missing values and
    // leaves out both the revision and the Kernel part.
    TOVIKNS2::MockUnameScope failing([](UTSName*) { return false; });
    OSDetails details;
    details.osType = "stale";
    EXPECT_FALSE(TOVIKNS2::getOSDetails(details));
    EXPECT_EQ(text(OSDetails()), text(details)) << "every field back at its default";
    EXPECT_EQ("UNKNOWN UNKNOWN \"UNKNOWN\" (UNKNOWN Version UNKNOWN)", TOVIKNS2::getPlatformID());
}

// The result of the query is ignored on purpose: a Linux whose distribution is not recognised
// returns false, yet its type and kernel fields are filled, and only those are compared here.
TEST(OSDetails, ThisMachine)
{
    struct utsname real;
    ASSERT_EQ(0, ::uname(&real));
    if (String(real.sysname) != "Linux")
    {
        GTEST_SKIP() << "not a Linux machine";
    }
    OSDetails details;
    (void)TOVIKNS2::getOSDetails(details);
    EXPECT_EQ("linux", details.osType);
    EXPECT_EQ("Linux", details.prettyOSType);
    EXPECT_EQ(String(real.release), details.kernelVersion);
    EXPECT_EQ(String(real.version), details.kernelBuild);
    // The architecture is checked only for x86_64, whose expected name is fixed; on other
    // processors the rest of the test still counts.
    if (String(real.machine) == "x86_64")
    {
        EXPECT_EQ("x86-64", details.architecture);
    }
}
}  // namespace
