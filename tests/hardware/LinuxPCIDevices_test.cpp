// The PCI list: the "-mb" parser, the ranges of the verbose listing, and the
// whole query on lspci outputs captured on a virtual machine.
#include "hardware/LinuxPCIDevices.h"

#include <gtest/gtest.h>

#include "DeviceHost.h"

namespace
{
using TOVIKNS2::pci_information;
using TOVIKNS2::Platform::get_pci_devices;
using TOVIKNS2::Platform::parse_pci_listing;
using TOVIKNS2::Platform::pci_functions::extend_pci_information;
using Range = pci_information::range;

// The seven strings come in the order the fields have on a "-mb" line. The two range lists are not
// touched, so the tests for the verbose listing start from records without ranges.
pci_information pci(const char* address, const char* cls, const char* vendor, const char* device,
                    const char* revision, const char* subVendor, const char* subName)
{
    pci_information p;
    p.address = address;
    p.device_class = cls;
    p.manufacturer = vendor;
    p.device_name = device;
    p.revision = revision;
    p.subsystem_manufacturer = subVendor;
    p.subsystem_name = subName;
    return p;
}

TEST(PCIListing, LineCases)
{
    // Each line is parsed as a listing of its own. The "-p" option appears in no expected field,
    // while "-r" counts only when it stands after the device name, outside quotes and followed by
    // a blank: "-r04 " gives "04", but "-r02" at the end of the line gives an empty revision.
    struct Case
    {
        const char* line;
        // The address is also the key under which the verbose listing is matched later, so its
        // form matters: "0000:00:1f.3" loses its zero domain and becomes "00:1f.3", whereas
        // "10000:e1:00.0" stays whole.
        pci_information expected;
        const char* why;
    } const cases[] = {
        {"00:01.0 \"Unassigned class [ffff]\" \"Red Hat, Inc.\" \"Virtio 1.0 memory balloon\" -r01 "
         "-p00 \"Red Hat, Inc.\" \"Virtio 1.0 memory balloon\"",
         pci("00:01.0", "Unassigned class [ffff]", "Red Hat, Inc.", "Virtio 1.0 memory balloon",
             "01", "Red Hat, Inc.", "Virtio 1.0 memory balloon"),
         "a captured line with every field"},
        {"00:00.0 \"Host bridge\" \"Intel Corporation\" \"Device 0d57\" -p00 \"\" \"\"",
         pci("00:00.0", "Host bridge", "Intel Corporation", "Device 0d57", "", "", ""),
         "no revision option; empty quoted subsystem names"},
        {"   ", pci("", "", "", "", "", "", ""), "a line of blanks is a record of empty fields"},
        {"0000:00:1f.3 \"Audio device\" \"Intel\" \"HDA\" -r04 \"Intel\" \"Board\"",
         pci("00:1f.3", "Audio device", "Intel", "HDA", "04", "Intel", "Board"),
         "domain 0 in its short form, as the verbose listing names it"},
        {"10000:e1:00.0 \"Non-Volatile memory controller\" \"Samsung\" \"PM9A1\" -p02 \"\" \"\"",
         pci("10000:e1:00.0", "Non-Volatile memory controller", "Samsung", "PM9A1", "", "", ""),
         "another domain (a VMD domain has five digits) keeps its number"},
        {"0:1f.3 \"Audio device\" \"Intel\" \"HDA\" -r04 \"Intel\" \"Board\"",
         pci("0:1f.3", "Audio device", "Intel", "HDA", "04", "Intel", "Board"),
         "one-digit bus, kept as printed"},
        {"00:02.0 \"VGA\" \"Acme\" \"Card\" -p00 \"Acme -rev2 Inc\" \"Sub -r9 x\"",
         pci("00:02.0", "VGA", "Acme", "Card", "", "Acme -rev2 Inc", "Sub -r9 x"),
         "a \"-r\" inside a later quoted name is no revision option"},
        {"00:02.0 \"VGA\" \"Acme\" \"Card\" -r02",
         pci("00:02.0", "VGA", "Acme", "Card", "", "", ""),
         "a revision at the very end has no blank after it"},
        {"00:1f.2 \"SATA\" \"Intel\" \"AHCI\" -r02 -p01",
         pci("00:1f.2", "SATA", "Intel", "AHCI", "02", "", ""), "no subsystem strings"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        const base::Array<pci_information> got = parse_pci_listing({c.line});
        // The size must be settled before got[0] is read; a parser that dropped the line would
        // otherwise cause a read past the end.
        ASSERT_EQ(got.size(), 1U);
        EXPECT_EQ(got[0], c.expected);
    }
    // This is the counterpart of the case with three blanks: a line of length zero is skipped, but
    // a line holding only blanks still yields a record.
    EXPECT_TRUE(parse_pci_listing({"", ""}).empty()) << "empty lines give no record";
}

TEST(PCIRanges, BlockCases)
{
    // Only the addresses are filled, because blocks are matched to records by address alone. The
    // second record gives "00:1f.6" headers something they could match, so the upper-case header
    // "00:1F.6" fails because of its spelling and not for want of a record.
    const base::Array<pci_information> devices = {pci("00:19.0", "", "", "", "", "", ""),
                                                  pci("00:1f.6", "", "", "", "", "", "")};
    struct Case
    {
        base::StringArray lines;
        // The expected return value: true once a range has been added to a record, false when the
        // listing matched headers but gave no usable range.
        bool added;
        // Both ends of a range are inclusive, so the end is base + size - 1: f080 with size 32
        // gives 0xf080 + 0x20 - 1 = 0xf09f. Without a size the range is the single address, and a
        // size of 0 gives no range at all.
        base::Array<Range> io;      // of 00:19.0
        // Sizes carry a K, M or G suffix in powers of 1024: 128K is 0x20000, so f7c00000 ends at
        // 0xf7c1ffff. Base and size need 64 bits, since 4G alone is 0x100000000. Where the sum
        // would pass 2^64 the end stays at 0xffffffffffffffff.
        base::Array<Range> memory;  // of 00:19.0
        const char* why;
    } const cases[] = {
        {{"00:19.0 Ethernet controller: Intel Corporation 82579LM",
          "\tMemory at f7c00000 (32-bit, non-prefetchable) [size=128K]",
          "\tI/O ports at f080 [size=32]"},
         true,
         {{0xf080, 0xf09f}},
         {{0xf7c00000, 0xf7c1ffff}},
         "the worked example"},
        {{"00:19.0 x", "\tI/O ports at e000 Memory at f000 [size=16]"},
         true,
         {{0xe000, 0xe00f}},
         {},
         "a line with both gives a port range only"},
        {{"00:19.0 x", "\tMemory at zz [size=16]", "\tFlags: bus master"},
         false,
         {},
         {},
         "no hex digit after the marker: skipped"},
        {{"00:19.0 x", "\tMemory at 4000000000 (64-bit, non-prefetchable) [size=512K]"},
         true,
         {},
         {{0x4000000000ULL, 0x400007ffffULL}},
         "a base above 32 bits is kept whole"},
        {{"00:19.0 x", "\tMemory at 2000000000 (64-bit, prefetchable) [size=4G]"},
         true,
         {},
         {{0x2000000000ULL, 0x20ffffffffULL}},
         "a size of 4G does not wrap"},
        {{"00:19.0 x", "\tMemory at ffffffffffff0000 [size=1G]"},
         true,
         {},
         {{0xffffffffffff0000ULL, 0xffffffffffffffffULL}},
         "a range past the top ends there"},
        {{"00:19.0 x", "\tMemory at 10000000000000000 [size=1K]"},
         false,
         {},
         {},
         "a base beyond 64 bits does not convert"},
        {{"00:19.0 x", "\tI/O ports at f080 [size=0]"}, false, {}, {}, "a size of 0 adds nothing"},
        {{"00:19.0 x", "\tI/O ports at f080"},
         true,
         {{0xf080, 0xf080}},
         {},
         "no size: one address"},
        {{"0000:00:19.0 x", "\tI/O ports at f080 [size=8]"},
         true,
         {{0xf080, 0xf087}},
         {},
         "a header with a domain"},
        {{"00:19.0 x", "\tI/O ports at f080 [size=8]", "\tsee 00:1f.6 too", "\tI/O ports at e000"},
         true,
         {{0xf080, 0xf087}},
         {},
         "a slot in a body line ends the block"},
        {{"00:1F.6 x", "\tI/O ports at f080"}, false, {}, {}, "upper-case digits match no record"},
        {{"00:19.0 x", "0:1f.6 y", "\tI/O ports at f080"},
         true,
         {{0xf080, 0xf080}},
         {},
         "a one-digit slot is no header: its lines stay with the block"},
        {{"00:19.0 x", "00:1f.6 y"}, false, {}, {}, "headers without body lines"},
        {{}, false, {}, {}, "an empty listing"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // The call edits the array in place and appends, so each case needs a fresh copy;
        // otherwise ranges of earlier cases would still be there.
        base::Array<pci_information> got = devices;
        EXPECT_EQ(extend_pci_information(got, c.lines), c.added);
        EXPECT_EQ(got[0].io_ranges, c.io);
        EXPECT_EQ(got[0].memory_ranges, c.memory);
    }

    // Two records share one address here. The block goes to the first match only, after the range
    // that was already in it: 0x10 with size 2 adds {0x10, 0x11} behind {1, 2}.
    base::Array<pci_information> twice = {devices[0], devices[0]};
    twice[0].io_ranges.push_back({1, 2});
    EXPECT_TRUE(extend_pci_information(twice, {"00:19.0 x", "\tI/O ports at 10 [size=2]"}));
    EXPECT_EQ(twice[0].io_ranges, (base::Array<Range>{{1, 2}, {0x10, 0x11}}))
        << "ranges are appended to what was there";
    EXPECT_TRUE(twice[1].io_ranges.empty()) << "a second record of the address gets nothing";
    base::Array<pci_information> none;
    // The listing itself is usable, but with no record to receive the range nothing is added and
    // the result is false.
    EXPECT_FALSE(extend_pci_information(none, {"00:19.0 x", "\tI/O ports at 10"}));
}

// lspci as the machine has it: the captured outputs, by option.
void capturedLspci(const hardware_test::DeviceHost& host, const std::string& at,
                   const std::string& exitCode = "0")
{
    host.command(at, "case \"$1\" in\n-mb) cat '" +
                         hardware_test::fixturePath("lspci/virtio-mb.out") + "' ;;\n-v) cat '" +
                         hardware_test::fixturePath("lspci/virtio-v.out") + "' ;;\nesac\nexit " +
                         exitCode);
}

// Both devices sit in slot 00:00.0, so the domain is all that tells them apart. The header
// "0000:00:00.0" has to find the record "00:00.0", and "0001:00:00.0" must not fall back to it.
TEST(PCIRanges, TwoDomainsKeepTheirOwnRanges)
{
    // lspci -mb prints a domain only where it is not 0; -v prints it on every
    // header once a machine has more than one.
    base::Array<pci_information> devices = parse_pci_listing(
        {"00:00.0 \"Host bridge\" \"Intel\" \"Root\" -p00 \"\" \"\"",
         "0001:00:00.0 \"Ethernet controller\" \"Intel\" \"X710\" -p00 \"\" \"\""});
    ASSERT_EQ(devices.size(), 2U);
    EXPECT_EQ(devices[1].address, "0001:00:00.0");
    ASSERT_TRUE(extend_pci_information(
        devices, {"0000:00:00.0 Host bridge: Intel Root", "\tMemory at fe000000 (32-bit) [size=4K]",
                  "", "0001:00:00.0 Ethernet controller: Intel X710",
                  "\tMemory at 3a000000000 (64-bit, prefetchable) [size=8M]",
                  "\tI/O ports at 2000 [size=32]"}));
    // 4K is 0x1000, which puts the last address at 0xfe000fff; the port range of the second block
    // must not end up here.
    EXPECT_EQ(devices[0].memory_ranges, (base::Array<Range>{{0xfe000000, 0xfe000fff}}));
    EXPECT_TRUE(devices[0].io_ranges.empty());
    // 8M is 0x800000, so the inclusive end lies 0x7fffff above the base.
    EXPECT_EQ(devices[1].memory_ranges,
              (base::Array<Range>{{0x3a000000000ULL, 0x3a000000000ULL + 0x7fffff}}));
    EXPECT_EQ(devices[1].io_ranges, (base::Array<Range>{{0x2000, 0x201f}}));
    // The values start at 9 so that the zeros checked below prove that extract_address wrote them.
    // Taking the domain 0001 for the bus would make the sum 1.
    base::UInt32 bus = 9, device = 9, function = 9;
    ASSERT_TRUE(devices[1].extract_address(bus, device, function));
    EXPECT_EQ(bus + device + function, 0U);
}

TEST(PCIDevices, CapturedMachine)
{
    const hardware_test::DeviceHost host;
    // This has to come before the script is installed: without the program the query returns an
    // empty list even when ranges are asked for.
    EXPECT_TRUE(get_pci_devices(TOVIKNS2::PCI_EXTENDED_INFORMATION).empty())
        << "no lspci on the search path";

    capturedLspci(host, "/usr/sbin/lspci");
    const base::Array<pci_information> basic = get_pci_devices(TOVIKNS2::PCI_BASIC_INFORMATION);
    ASSERT_EQ(basic.size(), 6U);
    EXPECT_EQ(basic[3],
              pci("00:03.0", "Ethernet controller", "Red Hat, Inc.", "Virtio 1.0 network device",
                  "01", "Red Hat, Inc.", "Virtio 1.0 network device"));
    // The value 7 names no flag; it must behave like the basic query and not like "anything but
    // 0".
    EXPECT_EQ(get_pci_devices(static_cast<TOVIKNS2::PCIExtensionFlag>(7)), basic)
        << "a flag other than 1 reads no ranges";

    const base::Array<pci_information> extended =
        get_pci_devices(TOVIKNS2::PCI_EXTENDED_INFORMATION);
    ASSERT_EQ(extended.size(), 6U);
    EXPECT_TRUE(extended[0].memory_ranges.empty()) << "the host bridge has no window";
    // Starts at 1 because the host bridge at index 0 has no memory window.
    for (std::size_t i = 1; i < extended.size(); ++i)
    {
        SCOPED_TRACE(i);
        // The captured windows are 512K (0x80000) each and lie end to end: for i = 3 the start is
        // 0x4000100000 and the end 0x400017ffff.
        const base::UInt64 start = 0x4000000000ULL + (i - 1) * 0x80000;
        EXPECT_EQ(extended[i].memory_ranges, (base::Array<Range>{{start, start + 0x7ffff}}));
        EXPECT_TRUE(extended[i].io_ranges.empty());
        // With its memory ranges removed, an extended record must equal the basic one, which shows
        // that the second listing changes nothing but the ranges.
        pci_information withoutRanges = extended[i];
        withoutRanges.memory_ranges.clear();
        EXPECT_EQ(withoutRanges, basic[i]);
    }
}

TEST(PCIDevices, AListingThatExitsNonZeroIsStillRead)
{
    const hardware_test::DeviceHost host;
    // Both options exit with 1 here. Six records show that the "-mb" output was used, and the
    // range of the last record shows the same for "-v". The script is in /sbin this time, so that
    // folder has to be searched as well as /usr/sbin.
    capturedLspci(host, "/sbin/lspci", "1");
    const base::Array<pci_information> got = get_pci_devices(TOVIKNS2::PCI_EXTENDED_INFORMATION);
    ASSERT_EQ(got.size(), 6U);
    EXPECT_EQ(got[5].memory_ranges.size(), 1U);
}
}  // namespace
