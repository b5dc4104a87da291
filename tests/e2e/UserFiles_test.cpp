// Files that local users control, end to end: the hardware inventory looks
// for a rootless X server's log in every home. On a machine whose homes hold
// a FIFO kept open for writing, a link to a device that never ends and a
// gigabyte sparse file where that log would be, the daemon's scheduled hardware
// inventory still reaches the site, so do the other scheduled actions after
// it, and the object manager's memory stays small.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "SystemUnderTest.h"
#include "base/AutoDescriptor.h"
#include "support/TempDir.h"

namespace
{
// The peak resident size of a process in KiB (VmHWM), 0 when unknown.
long peakKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
    {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// Regression, in steps: (1) a local user makes a FIFO at
// ~/.local/share/xorg/Xorg.0.log and keeps its write end open; (2) the
// hardware inventory reads it as an X server log and waits for ever; (3) the
// daemon's one worker waits with it, so discovery and the metering report
// never run. A link to /dev/zero there grew the object manager until an
// allocation failed, a 256 MiB sparse file by half a gigabyte.
TEST(UserFilesEndToEnd, AHomesXLogNeitherHoldsTheActionsNorGrowsTheObjectManager)
{
    testsupport::TempDir machine("e2e-machine", 0755);
    const std::string xlog = ".local/share/xorg/Xorg.0.log";
    machine.mkdir("home/alice/.local/share/xorg");
    ASSERT_EQ(::mkfifo(machine.file("home/alice/" + xlog).c_str(), 0644), 0);
    const base::AutoDescriptor writer(
        ::open(machine.file("home/alice/" + xlog).c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(writer) << "the test holds the write end";
    if (::geteuid() == 0)
    {
        machine.mkdir("dev");
        ASSERT_EQ(::mknod(machine.file("dev/zero").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
        (void)machine.symlink("home/bob/" + xlog, "/dev/zero");
    }
    const std::string sparse = machine.write("home/carol/" + xlog, "");
    ASSERT_EQ(::truncate(sparse.c_str(), off_t(1) << 30), 0);

    e2etest::SystemUnderTest sut(
        {"registration=0", "policy_set=base+inventory", "inventory_items=all"});
    sut.hostRoot = machine.path();
    const std::string failed = sut.start();
    if (failed.find("no user") == 0) GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "") << sut.daemonLogs();

    sut.recordFinishedMeteredRun();  // so the metering report has one

    base::String error;
    ASSERT_EQ(sut.invoke("updateSMSPolicy", &error), 0) << error << sut.daemonLogs();

    const auto hinv = sut.waitForRequests("MP_HinvEndpoint", 1, 240);
    const auto ddr = sut.waitForRequests("MP_DdrEndpoint", 1, 240);
    const auto swm = sut.waitForRequests("MP_RelayEndpoint", 1, 240);
    ASSERT_EQ(hinv.size(), 1u) << sut.daemonLogs();
    EXPECT_EQ(hinv[0].at("report"), "ok");
    EXPECT_EQ(hinv[0].at("report_action_id"), "{00000000-0000-0000-0000-000000000001}");
    ASSERT_EQ(ddr.size(), 1u) << "discovery runs after the inventory" << sut.daemonLogs();
    EXPECT_EQ(ddr[0].at("report"), "ok");
    ASSERT_EQ(swm.size(), 1u) << "so does the metering report" << sut.daemonLogs();
    EXPECT_EQ(swm[0].at("swm_runs"), "metered-tool|{e2e-run}|jdoe|0");

    // The sparse file is read up to the X log bound (4 MiB), never whole: read
    // whole, its gigabyte would be in memory at once. The bound leaves room
    // for what a sanitizer build keeps (AddressSanitizer holds up to 256 MiB
    // of freed memory back before it reuses it).
    const long peak = peakKiB(sut.cimomdPid());
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 512 * 1024) << "cimomd's peak resident size in KiB";
    const std::string logs = sut.daemonLogs();
    EXPECT_NE(logs.find("/home/carol/" + xlog + "\" is larger than"), std::string::npos)
        << "the cut is logged";
}
}  // namespace
