// Matching an interface's driver resources (SIOCGIFMAP, scripted through the
// ioctl seam) to PCI functions, and the adapter names an interface takes from
// the match on captured lspci outputs.
#include "hardware/PCIInterfaceMatch.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "DeviceHost.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "hardware/LinuxNetworkInterface.h"
#include "hardware/MacVendors.h"
#include "hardware/PCIDatabase.h"
#include "hardware/TOVIK_MockIoctl.h"

namespace
{
using TOVIKNS2::pci_information;
using TOVIKNS2::Platform::get_interface_index_pci;

// Make a new one for each check, so that a message logged by an earlier case cannot satisfy a
// later hasMessage.
struct Log
{
    base::IntrusiveReference<base::TestLogAppender> appender{new base::TestLogAppender};
    // Declared after appender because members are built in order and destroyed in reverse: the
    // scope gets a finished appender and ends before this struct lets go of it.
    base::LogAppenderScope scope{appender};
};

// The driver's answer to SIOCGIFMAP for every interface name.
struct DriverResources
{
    // With all three addresses zero the driver counts as reporting no resources. The cases give
    // memEnd either as the window's last byte or as one beyond it.
    base::UInt64 memStart = 0;
    base::UInt64 memEnd = 0;
    base::UInt16 baseAddr = 0;
    int error = 0;  // non-zero: the request fails with it

    // The caller has to keep the returned scope in a variable for as long as the answer is needed;
    // dropping it removes the handler at once.
    TOVIKNS2::MockIoctlScope bind() const
    {
        // The handler holds its own copy of the values, so it does not depend on this object
        // staying alive or unchanged. The interface name in the request is not looked at, so any
        // name gets the same answer.
        return TOVIKNS2::MockIoctlScope(SIOCGIFMAP,
                                        [r = *this](int* err, int, int, void* argument)
                                        {
                                            // Fails the way the system call does, with -1 and an
                                            // error number, and leaves the request's map as the
                                            // caller set it.
                                            if (r.error != 0)
                                            {
                                                *err = r.error;
                                                return -1;
                                            }
                                            auto* request = static_cast<ifreq*>(argument);
                                            request->ifr_map.mem_start = r.memStart;
                                            request->ifr_map.mem_end = r.memEnd;
                                            request->ifr_map.base_addr = r.baseAddr;
                                            return 0;
                                        });
    }
};

// Ranges are pairs of first and last address, both included: 0xf7e00000 to 0xf7e1ffff is 128 KiB.
// Fields other than the address and the ranges keep their defaults.
pci_information function(const char* address, std::initializer_list<pci_information::range> mem,
                         std::initializer_list<pci_information::range> io = {})
{
    pci_information pci;
    pci.address = address;
    for (const auto& r : mem) pci.memory_ranges.push_back(r);
    for (const auto& r : io) pci.io_ranges.push_back(r);
    return pci;
}

// A case passes when both the index and the logged message fit. The message is needed because an
// exact and a near match can give the same index. For ports, 0xe010 lies within 0xe000 to 0xe0ff
// and so picks 03:00.0, while 0xd020 lies outside it and within 0xd000 to 0xd03f of 04:00.0.
TEST(PCIInterfaceMatch, ResourcesAgainstRangesInListOrder)
{
    const pci_information window = function("00:19.0", {{0xf7e00000, 0xf7e1ffff}});
    const pci_information other = function("00:1f.3", {{0xf7f00000, 0xf7f03fff}});
    const pci_information noRanges = function("00:00.0", {});
    const pci_information ioOnly = function("03:00.0", {}, {{0xe000, 0xe0ff}});
    // Has both kinds of range, so a window that fits its memory can be paired with a port, 0xe000,
    // that belongs to ioOnly instead. Neither function then satisfies both conditions.
    const pci_information ioAndMem =
        function("04:00.0", {{0xf0000000, 0xf000ffff}}, {{0xd000, 0xd03f}});
    const struct
    {
        DriverResources driver;
        base::Array<pci_information> functions;
        // Position of the matched function in the list, or the list's size when there is none: 2
        // for two functions, 0 for an empty list.
        std::size_t expected;
        // One message that must be among those logged; others may be logged beside it.
        const char* message;
        const char* why;
    } cases[] = {
        {{0xf7e00000, 0xf7e1ffff},
         {other, window},
         1,
         "Found exact match",
         "the window equals a memory range"},
        {{0xf7e00000, 0xf7e20000},
         {other, window},
         1,
         "Assuming the off-by-one match (00:19.0)",
         "the window's end one beyond the range: the only near match"},
        {{0xf7e00000, 0xf7e20000},
         {window, function("00:19.1", {{0xf7e00000, 0xf7e1ffff}})},
         2,
         "Could not find any matches for eth0",
         "two near matches are no match"},
        {{0xf7e00000, 0xf7e20000},
         {window, other, noRanges, function("00:19.2", {{0xf7e00000, 0xf7e2ffff}})},
         3,
         "Found exact match",
         "an exact match wins over a near match found before it"},
        {{0, 0, 0xe010},
         {window, noRanges, ioOnly, ioAndMem},
         2,
         "Matched port of 03:00.0",
         "only a base address: functions without I/O ranges are skipped"},
        {{0, 0, 0xd020},
         {ioOnly, ioAndMem},
         1,
         "Found exact match",
         "only a base address: the memory ranges do not matter"},
        {{0xf7f00000, 0xf7f03fff},
         {noRanges, ioOnly, other},
         2,
         "Matched mem of 00:1f.3",
         "a window: functions without memory ranges are skipped, a base address of 0 passes"},
        {{0xf0000000, 0xf000ffff, 0xe000},
         {ioAndMem, ioOnly},
         2,
         "Could not find any matches for eth0",
         "memory and port must both match"},
        {{0x4000200000, 0x400027ffff},
         {function("00:03.0", {{0x00200000, 0x0027ffff}})},
         1,
         "Could not find any matches for eth0",
         "a window above 4 GiB is not taken for its low 32 bits"},
        {{0xf7e00000, 0xf7e1ffff},
         {},
         0,
         "Could not find any matches for eth0",
         "an empty list is no match"},
        {{0, 0, 0},
         {window},
         1,
         "bailing -- Driver failed to report resources",
         "a driver without resources (the loopback's)"},
        {{0, 0, 0, ENODEV},
         {window},
         1,
         "  SIOCGIFMAP ioctl failed: No such device",
         "the request fails"},
    };
    // In the case above 4 GiB, the window 0x4000200000 to 0x400027ffff cut to 32 bits would be
    // 0x00200000 to 0x0027ffff, exactly the function's range. A match there would mean the upper
    // bits were lost.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        Log log;
        // Lives until the end of the iteration, so the next case binds its own answer to a free
        // request.
        const TOVIKNS2::MockIoctlScope scope = c.driver.bind();
        EXPECT_EQ(get_interface_index_pci("eth0", c.functions), c.expected);
        EXPECT_TRUE(log.appender->hasMessage(c.message));
    }
}

// The request's name field has 16 bytes including the closing zero, which leaves 15 for the name.
// The window matches the function exactly, so a miss (1, the list's size) can come from the name
// alone.
TEST(PCIInterfaceMatch, NameMustFitTheRequest)
{
    Log log;
    const DriverResources driver{0xf7e00000, 0xf7e1ffff};
    const TOVIKNS2::MockIoctlScope scope = driver.bind();
    const base::Array<pci_information> one = {function("00:19.0", {{0xf7e00000, 0xf7e1ffff}})};
    EXPECT_EQ(get_interface_index_pci("abcdefghijklmno", one), 0U) << "15 bytes fit";
    EXPECT_EQ(get_interface_index_pci("abcdefghijklmnop", one), 1U);
    EXPECT_EQ(get_interface_index_pci("", one), 1U);
    // Two errors over three calls, one for each refused name.
    EXPECT_EQ(log.appender->countAtLevel(base::E_ERROR_LEVEL), 2U);
}

// lspci as this kind of machine prints it: the captured virtio outputs, with
// one function added whose subsystem vendor is not listed.
void lspci(const hardware_test::DeviceHost& host)
{
    // The two empty quoted fields at the end are the subsystem's vendor and device, which forces
    // the names to come from the function's own vendor and device.
    const std::string extraMb = host.file("/fixture/extra-mb",
                                          "02:00.0 \"Ethernet controller\" \"Intel Corporation\" "
                                          "\"82574L Gigabit Network Connection\" -p00 \"\" \"\"\n");
    // The same address, 02:00.0, ties this record to the one above. Its 128K at f7c00000 end at
    // f7c1ffff and its 32 ports run from e000 to e01f; the port test below asks for e000. The
    // empty line closes the record.
    const std::string extraV = host.file("/fixture/extra-v",
                                         "02:00.0 Ethernet controller: Intel Corporation 82574L\n"
                                         "\tMemory at f7c00000 (32-bit, non-prefetchable) "
                                         "[size=128K]\n\tI/O ports at e000 [size=32]\n\n");
    // Answers by the first option: each listing is the captured output followed by the added
    // function. Other options print nothing.
    host.command("/usr/sbin/lspci", "case \"$1\" in\n-mb) cat '" +
                                        hardware_test::fixturePath("lspci/virtio-mb.out") + "' '" +
                                        extraMb + "' ;;\n-v) cat '" +
                                        hardware_test::fixturePath("lspci/virtio-v.out") + "' '" +
                                        extraV + "' ;;\nesac\n");
}

// One eth0 object is asked under three different driver answers, so the match has to be made again
// when the driver's answer changes. Each answer sits in its own block, because the end of a scope
// removes the handler instead of restoring an earlier one.
TEST(PCIInterfaceMatch, InterfaceNamesItsAdapterAfterTheMatchedFunction)
{
    const hardware_test::DeviceHost host;
    lspci(host);
    Log log;

    const TOVIKNS2::Platform::linux_network_interface eth0("eth0", 2);
    {
        // The window of 00:03.0 lies above 4 GiB.
        const DriverResources driver{0x4000100000, 0x400017ffff};
        const TOVIKNS2::MockIoctlScope scope = driver.bind();
        EXPECT_EQ(eth0.model(), "Virtio 1.0 network device");
        EXPECT_EQ(eth0.manufacturer(), "Red Hat, Inc.");
        EXPECT_TRUE(log.appender->hasMessage("Interface eth0 matched PCI device 00:03.0"));
    }
    {
        // No memory window, just a base address, so the match has to come from the I/O ports of
        // 02:00.0.
        const DriverResources driver{0, 0, 0xe000};
        const TOVIKNS2::MockIoctlScope scope = driver.bind();
        EXPECT_EQ(eth0.manufacturer(), "Intel Corporation")
            << "the vendor when no subsystem vendor is listed";
        EXPECT_EQ(eth0.model(), "82574L Gigabit Network Connection");
    }
    {
        // No longer matched: the earlier names are not given again.
        const DriverResources driver{0x10000000, 0x10000fff};
        const TOVIKNS2::MockIoctlScope scope = driver.bind();
        EXPECT_EQ(eth0.model(), "");
        // Asked under the same binding as eth0: the handler ignores the name, so lo gets the
        // unmatched window as well.
        const TOVIKNS2::Platform::linux_network_interface lo("lo", 1);
        EXPECT_EQ(lo.manufacturer(), "") << "the all-zero address guesses no maker";
        EXPECT_TRUE(log.appender->hasMessage("Interface lo did not match any PCI devices."));
    }
}
// A virtio adapter: its driver reports no resources, and the kernel links the
// interface to a virtio device whose parent is the PCI function (the layout
// and id files of this kind of machine's sysfs).
void virtioSysfs(const hardware_test::DeviceHost& host)
{
    const std::string function = "/sys/devices/pci0000:00/0000:00:03.0";
    // The first element spells out std::pair so that the list's element type can be deduced; the
    // bare braces after it are converted to that type.
    for (const auto& [file, value] : {std::pair{"vendor", "0x1af4\n"},
                                      {"device", "0x1041\n"},
                                      {"subsystem_vendor", "0x1af4\n"},
                                      {"subsystem_device", "0x1041\n"},
                                      {"class", "0x020000\n"}})
        host.file(function + "/" + file, value);
    host.file(function + "/virtio2/net/eth0/address", "52:54:00:12:34:56\n");
    // From net/eth0, three steps up is the PCI function and the link comes back down to virtio2.
    // So "device" names the virtio device, which has no id files here; they are one folder higher.
    host.link(function + "/virtio2/net/eth0/device", "../../../virtio2");
    host.link("/sys/class/net/eth0", "../../devices/pci0000:00/0000:00:03.0/virtio2/net/eth0");
    // lo gets no "device" link, which leaves it without a path to a PCI function.
    host.file("/sys/devices/virtual/net/lo/address", "00:00:00:00:00:00\n");
    host.link("/sys/class/net/lo", "../../devices/virtual/net/lo");
}

TEST(PCIInterfaceMatch, AnAdapterWithoutResourcesIsNamedFromItsSysfsFunction)
{
    // The PCI id table is the system's, loaded once per process.
    if (TOVIKNS2::PCIDatabase::findDevice(0x1af4, 0x1041).empty())
        GTEST_SKIP() << "no pci.ids naming 1af4:1041 on this machine";
    const hardware_test::DeviceHost host;
    lspci(host);
    virtioSysfs(host);
    Log log;
    // All zeros make the match by resources give up, so the names expected below have to be found
    // through the sysfs links.
    const DriverResources none{0, 0, 0};
    const TOVIKNS2::MockIoctlScope scope = none.bind();
    const TOVIKNS2::Platform::linux_network_interface eth0("eth0", 2);
    EXPECT_EQ(eth0.model(), "Virtio 1.0 network device");
    EXPECT_EQ(eth0.manufacturer(), "Red Hat, Inc.");
    EXPECT_EQ(log.appender->countAtLevel(base::E_ERROR_LEVEL), 0U)
        << "a driver without resources is no error";

    // Marker values: a lookup that returns false must leave both strings as they were. The last
    // check covers all three failed calls together.
    base::String maker = "kept";
    base::String model = "kept";
    EXPECT_FALSE(TOVIKNS2::Platform::sysfs_pci_names("lo", maker, model))
        << "a virtual device has no PCI function";
    EXPECT_FALSE(TOVIKNS2::Platform::sysfs_pci_names("eth9", maker, model)) << "no such link";
    // Seen from /sys/class/net this path leads to /sys/devices, which exists in this layout, so
    // the refusal must not depend on the target being absent.
    EXPECT_FALSE(TOVIKNS2::Platform::sysfs_pci_names("../../devices", maker, model))
        << "a name is no path";
    EXPECT_EQ(maker + model, "keptkept");
}
}  // namespace
