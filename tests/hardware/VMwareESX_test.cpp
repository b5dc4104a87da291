// The VMware ESX service console: the probes, both host tools' roads, the
// memory query, and the exception.
#include "hardware/VMwareESX.h"

#include <gtest/gtest.h>

#include <memory>

#include "DeviceHost.h"

namespace
{
using namespace TOVIKNS2::Platform;

// Shell body handed to DeviceHost::rpm as the package database's answer: the vendor's product name
// and a version, split by a bar. A test that leaves it out runs on a host without the vendor.
const char* const VMWARE_RPM = "printf 'VMware ESX Server|3.5.0'";

TEST(ESXProbes, ToolsAndVendor)
{
    // The rows vary the two tools and the vendor separately, because ESX is reported only when at
    // least one tool and the vendor are both present. The first and last rows each supply just one
    // half and expect false.
    struct Case
    {
        bool vimsh;
        bool vmwareCmd;
        const char* rpm;  // the package database's answer, null: no rpm
        bool esx;
        const char* why;
    } const cases[] = {
        {false, false, VMWARE_RPM, false, "no tool: the vendor is not asked"},
        {false, true, VMWARE_RPM, true, "vmware-cmd and the vendor"},
        {true, false, VMWARE_RPM, true, "vimsh and the vendor"},
        {true, false, nullptr, false, "a tool without the vendor"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Built anew for each row, so that a tool installed for one row cannot satisfy the next;
        // vmware-cmd from the second row would otherwise still be there in the third.
        const hardware_test::DeviceHost host;
        if (c.vimsh) host.command("/usr/bin/vimsh", "exit 0");
        if (c.vmwareCmd) host.command("/usr/bin/vmware-cmd", "exit 0");
        if (c.rpm != nullptr) host.rpm(c.rpm);
        EXPECT_EQ(runningOnVMwareESX(), c.esx);
        // This probe follows vimsh alone: the second row is ESX through vmware-cmd, yet expects
        // false here.
        EXPECT_EQ(vimshCmdAvail(), c.vimsh);
    }
}

TEST(ESXQueries, VimshRoad)
{
    const hardware_test::DeviceHost host;
    // The script exits with 2 unless its arguments are exactly the host summary query, so the
    // values below also prove the command line.
    host.command("/usr/bin/vimsh",
                 "[ \"$*\" = '-n -e hostsvc/hostsummary' ] || exit 2\n"
                 "printf '      numCpuCores = 16,\\n      memorySize = 8589934592,\\n"
                 "      overallMemoryUsage = 2048,\\n      MemoryUsage = 2048,\\n'");
    EXPECT_EQ(getVMwareInfo("system.cpu.number"), 16U);
    // 8589934592 / 1024 = 8388608.
    EXPECT_EQ(getVMwareInfo("system.mem.totalMem"), 8388608U) << "bytes to KiB";
    EXPECT_THROW(getVMwareInfo("system.mem.avail"), FailedToGetVariableException)
        << "two lines hold MemoryUsage";
    // The answer is the numCpuCores figure, although the name also ends like the memory query.
    EXPECT_EQ(getVMwareInfo("cpu.avail"), 16U) << "the first row wins";

    // Now a single line holds MemoryUsage, so the query that threw above succeeds: 2048 * 1024 =
    // 2097152. The numCpuCores line is gone, which sets up the failure below.
    host.command("/usr/bin/vimsh", "printf '      MemoryUsage = 2048,\\n   x = y\\n'");
    EXPECT_EQ(getVMwareInfo("system.mem.avail"), 2097152U) << "MiB to KiB";
    try
    {
        (void)getVMwareInfo("system.cpu.number");
        // Without this the test would pass silently if nothing were thrown, since the checks sit
        // in the catch block.
        ADD_FAILURE() << "no numCpuCores line";
    }
    catch (const FailedToGetVariableException& e)
    {
        EXPECT_STREQ(e.getMessage(), "system.cpu.number: ");
        EXPECT_STREQ(e.type(), "FailedToGetVariableException");
        EXPECT_EQ(e.getErrorCode(), -1);
        EXPECT_EQ(e.getSubClassId(), -1);
        // The clone belongs to the caller, hence the unique_ptr. Rethrowing it must raise the
        // derived type; a copy cut down to base::Exception would fail the last check.
        const std::unique_ptr<base::Exception> copy(e.clone());
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy->getMessage(), e.getMessage());
        EXPECT_THROW(copy->rethrow(), FailedToGetVariableException);
    }

    // A name that matches no row is vmware-cmd's, vimsh or not.
    host.command("/usr/bin/vmware-cmd",
                 "[ \"$*\" = '-s getresource system.disk.count' ] || exit 2\necho 3");
    EXPECT_EQ(getVMwareInfo("system.disk.count"), 3U);
}

TEST(ESXQueries, VmwareCmdRoad)
{
    // With no vimsh installed, the queries go to vmware-cmd. One host serves the whole loop, as
    // each row replaces the script at the same path.
    const hardware_test::DeviceHost host;
    struct Case
    {
        const char* body;
        bool throws;
        base::UInt64 value;
        const char* why;
    } const cases[] = {
        {"echo '0x10 units'", false, 16, "a hex literal first"},
        {"echo '4 (0x4)'", false, 4, "a decimal number first"},
        {"echo 'no digits'", true, 0, "no number"},
        {"echo 12; exit 3", true, 0, "a tool that fails gives no value"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        host.command("/usr/bin/vmware-cmd", c.body);
        if (c.throws)
            EXPECT_THROW(getVMwareInfo("system.cpu.number"), FailedToGetVariableException);
        else
            EXPECT_EQ(getVMwareInfo("system.cpu.number"), c.value);
    }
    host.command("/usr/bin/vmware-cmd", "echo 'no digits'");
    try
    {
        (void)getVMwareInfo("system.cpu.number");
    }
    catch (const FailedToGetVariableException& e)
    {
        // The tool's output follows the name unchanged, including the newline from echo.
        EXPECT_STREQ(e.getMessage(), "system.cpu.number: no digits\n");
    }
}

TEST(ESXQueries, MemoryOfTheHost)
{
    const hardware_test::DeviceLog log;
    // Nonzero starting values make an unwanted write visible: four sevens add up to 28.
    base::UInt64 total = 7;
    base::UInt64 free = 7;
    base::UInt64 swap = 7;
    base::UInt64 freeSwap = 7;
    {
        const hardware_test::DeviceHost host;
        EXPECT_FALSE(getVMwareMemoryInformation(total, free, swap, freeSwap));
        EXPECT_EQ(total + free + swap + freeSwap, 28U) << "outside ESX nothing is written";
    }
    {
        const hardware_test::DeviceHost host;
        host.rpm(VMWARE_RPM);
        host.command("/usr/bin/vimsh",
                     "printf '   memorySize = 8589934592,\\n   overallMemoryUsage = 2048,\\n'");
        ASSERT_TRUE(getVMwareMemoryInformation(total, free, swap, freeSwap));
        EXPECT_EQ(total, 8388608U);
        // 2048 MiB in use is 2097152 KiB, which leaves 6291456 free.
        EXPECT_EQ(free, 8388608U - 2097152U) << "free is the total less the memory in use";
        EXPECT_EQ(swap + freeSwap, 0U);
    }
    {
        const hardware_test::DeviceHost host;
        host.rpm(VMWARE_RPM);
        // The third argument is the resource name, after "-s getresource", so the script can give
        // the total and the available memory different answers.
        host.command("/usr/bin/vmware-cmd",
                     "case \"$3\" in system.mem.totalMem) echo 1000;; *) echo 600;; esac");
        ASSERT_TRUE(getVMwareMemoryInformation(total, free, swap, freeSwap));
        EXPECT_EQ(total, 1000U);
        // On this road the tool's figure is already the free memory; it is not subtracted from the
        // total, which would give 400.
        EXPECT_EQ(free, 600U);
    }
    {
        const hardware_test::DeviceHost host;
        host.rpm(VMWARE_RPM);
        host.command("/usr/bin/vmware-cmd", "exit 1");
        // Set again because the blocks above stored real results in both; a sum of 10 then shows
        // that the failed query wrote neither.
        total = free = 5;
        EXPECT_FALSE(getVMwareMemoryInformation(total, free, swap, freeSwap))
            << "a tool that cannot answer sends the caller to /proc/meminfo";
        EXPECT_EQ(total + free, 10U);
        EXPECT_TRUE(log.error("vmware-cmd could not be run"));
    }
}
}  // namespace
