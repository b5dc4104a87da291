// The I/O port map, IDE and SCSI controllers and the boot device.
#include "hardware/StorageControllers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "StorageHost.h"
#include "base/IntrusiveReference.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "hardware/PublicHardware.h"

namespace
{
using base::String;
using base::StringArray;
using TOVIKNS2::DiskControllerInfo;
using TOVIKNS2::ioport_device;
using TOVIKNS2::pci_information;
namespace P = TOVIKNS2::Platform;

// A plain copy of one port record, made so that whole lists can be compared with the defaulted
// equality. That comparison is by position, so the order of ranges and nested names counts too.
struct Port
{
    std::string name;
    std::string parent;
    std::vector<std::pair<unsigned, unsigned>> ranges;
    std::vector<std::string> nested;
    bool operator==(const Port&) const = default;
};

// Copies the records in the order the parser returned them, without sorting, so that a comparison
// also checks the parser's own ordering.
std::vector<Port> portsOf(const base::Array<ioport_device>& devices)
{
    std::vector<Port> out;
    for (const ioport_device& d : devices)
    {
        Port p{d.name.toStdString(), d.parent_name.toStdString(), {}, {}};
        for (const auto& r : d.ranges) p.ranges.emplace_back(r.begin, r.end);
        for (const String& n : d.nested_devices) p.nested.push_back(n.toStdString());
        out.push_back(p);
    }
    return out;
}

TEST(IOPorts, TwoLevelsSortedByName)
{
    // The lines after ide1 probe what is refused. An all-zero range, a start that is not
    // hexadecimal, a range without a hyphen and a name holding a colon leave no record. A bad end
    // alone does not refuse the line: halfbad is kept as 0x1f0 with end 0. The refused line at
    // 0d00 would have been a new top record; as it is skipped, late still goes under the record
    // that began at ffa0.
    const StringArray lines{
        "0000-001f : dma1",
        "  0020-0021 : pic1",
        "01f0-01f7 : ide0",
        "03f6-03f6 : ide0",
        "0cf8-0cff : PCI conf1",
        "ffa0-ffaf : VIA IDE",
        "  ffa0-ffa7 : ide0",
        "    ffa8-ffaf : ide1",
        "  0000-0000 : zero",
        "  00x0-00ff : bad",
        "  00f0 : nohyphen",
        "  01f0-zz : halfbad",
        "",
        "0d00-ffff : PCI Bus 0000:00",
        "  0170-0177 : late",
    };
    // Names sort by character code, so capitals come before small letters. ide0 shows the merging:
    // two top-level lines give it two ranges and no parent, then the indented line adds 0xffa0 to
    // 0xffa7 and sets the parent. That parent's nested list does not gain ide0, since only names
    // new at that point are listed there. ide1 is indented more deeply than ide0 but gets the same
    // parent, as there are just two levels.
    const std::vector<Port> want{
        {"PCI conf1", "", {{0xcf8, 0xcff}}, {}},
        {"VIA IDE", "", {{0xffa0, 0xffaf}}, {"ide1", "halfbad", "late"}},
        {"dma1", "", {{0x0, 0x1f}}, {"pic1"}},
        {"halfbad", "VIA IDE", {{0x1f0, 0}}, {}},
        {"ide0", "VIA IDE", {{0x1f0, 0x1f7}, {0x3f6, 0x3f6}, {0xffa0, 0xffa7}}, {}},
        {"ide1", "VIA IDE", {{0xffa8, 0xffaf}}, {}},
        {"late", "VIA IDE", {{0x170, 0x177}}, {}},
        {"pic1", "dma1", {{0x20, 0x21}}, {}},
    };
    EXPECT_EQ(portsOf(P::parseIOPorts(lines)), want)
        << "a known name gains a range and its latest parent; skipped lines keep the parent";
}

TEST(IOPorts, CapturedMapAndFile)
{
    // The captured map begins with a name holding a colon: that line is left
    // out, so the first indented line accepted becomes the top record.
    const base::Array<ioport_device> ports =
        P::parseIOPorts(StorageHost::lines(StorageHost::fixture("ioports-virtual-machine.txt")));
    ASSERT_FALSE(ports.empty());
    EXPECT_EQ(ports[0].name, "PCI conf1");
    for (const ioport_device& p : ports)
    {
        // These two checks pin the effect of the lost first line: dma1 takes the place of a top
        // record, with no parent, and rtc_cmos is filed under it.
        if (p.name == "rtc_cmos")
        {
            EXPECT_EQ(p.parent_name, "dma1");
        }
        if (p.name == "dma1")
        {
            EXPECT_TRUE(p.parent_name.empty());
        }
    }

    StorageHost host;
    // A machine without the port file gives an empty list, not an error.
    EXPECT_TRUE(P::find_ioport_devices().empty());
    host.file("/proc/ioports", "01f0-01f7 : ide0\n");
    ASSERT_EQ(P::find_ioport_devices().size(), 1U);
}

TEST(IOPorts, ReadWithTheCallersPrivilege)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, as the providers run";
    // The kernel shows the ranges only to a privileged reader; a file that
    // only root may read stands in for that here.
    StorageHost host;
    const std::string file =
        host.file("/proc/ioports", StorageHost::fixture("ioports-virtual-machine.txt"));
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    // The expected count is parsed from the same fixture, so replacing the fixture needs no change
    // here.
    EXPECT_EQ(
        P::find_ioport_devices().size(),
        P::parseIOPorts(StorageHost::lines(StorageHost::fixture("ioports-virtual-machine.txt")))
            .size());
    // Without this, the comparison above would also hold if both sides were empty.
    EXPECT_FALSE(P::find_ioport_devices().empty());
}

// Builds an expected IDE record. Driver name, index and hardware version keep their defaults, and
// the empty driver name is what makes expectControllers() pass over the index.
DiskControllerInfo controller(base::UInt32 availability, const char* description, const char* id,
                              const char* manufacturer, const char* status)
{
    DiskControllerInfo c;
    c.availability = availability;
    c.description = description;
    c.device_id = id;
    c.manufacturer = manufacturer;
    c.name = "IDE Controller";
    c.status = status;
    return c;
}

// Compares two lists position by position, so callers must first settle any order that depends on
// the file system. The size check returns from this helper alone: it keeps the loop within both
// lists, while the calling test goes on.
void expectControllers(const base::Array<DiskControllerInfo>& got,
                       const std::vector<DiskControllerInfo>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
    {
        SCOPED_TRACE(want[i].device_id.toStdString());
        EXPECT_EQ(got[i].availability, want[i].availability);
        EXPECT_EQ(got[i].description, want[i].description);
        EXPECT_EQ(got[i].device_id, want[i].device_id);
        EXPECT_EQ(got[i].driver_name, want[i].driver_name);
        EXPECT_EQ(got[i].hardware_version, want[i].hardware_version);
        EXPECT_EQ(got[i].manufacturer, want[i].manufacturer);
        EXPECT_EQ(got[i].name, want[i].name);
        EXPECT_EQ(got[i].status, want[i].status);
        // The index is compared only for records with a driver name, which here are the SCSI ones;
        // the IDE expectations never set it.
        if (!want[i].driver_name.empty())
        {
            EXPECT_EQ(got[i].index, want[i].index);
        }
    }
}

TEST(IDEControllers, ActiveThenInactive)
{
    StorageHost host;
    EXPECT_TRUE(TOVIKNS2::get_all_ide_controllers().empty()) << "no /proc/ide";
    // Each port name tests one way of describing a controller: ide0 and ide3 have no parent, IDE1
    // is in capitals, ide2 shares its parent, and the parent of ide4 names no maker.
    host.file("/proc/ioports",
              "01f0-01f7 : ide0\n"
              "ffa0-ffaf : Intel Corp. 82801BA IDE U100\n"
              "  ffa0-ffa7 : IDE1\n"
              "  ffa8-ffaf : ide2\n"
              "0170-0177 : ide3\n"
              "e000-e00f : PCI IDE\n"
              "  e000-e007 : ide4\n");
    EXPECT_TRUE(P::get_all_ide_controllers().empty()) << "no /proc/ide, even with ide ports";
    host.folder("/proc/ide/ide0");
    host.folder("/proc/ide/ide1");
    // Neither this folder nor the drivers file below may show up as a controller; only the ide
    // folders do.
    host.folder("/proc/ide/hda");
    host.file("/proc/ide/drivers", "");
    base::Array<DiskControllerInfo> got = P::get_all_ide_controllers();
    // The active ones come in the order the file system lists /proc/ide.
    ASSERT_GE(got.size(), 2U);
    // Only the two active records can change places, so one swap is enough. The size check before
    // it keeps both subscripts in range.
    if (got[0].device_id == "ide1") std::swap(got[0], got[1]);
    // A folder under /proc/ide makes a controller active, with availability 3 and status OK. Names
    // known only from the port map follow with 20 and Stopped. The parent's name is appended to
    // the description and supplies the maker where it names one; "PCI IDE" does not, so ide4 has
    // an empty manufacturer. The port name IDE1 matches the folder ide1 regardless of case and is
    // not listed a second time.
    expectControllers(got, {controller(3, "IDE Controller", "ide0", "", "OK"),
                            controller(3, "IDE Controller on Intel Corp. 82801BA IDE U100", "ide1",
                                       "Intel", "OK"),
                            controller(20, "IDE Controller on Intel Corp. 82801BA IDE U100", "ide2",
                                       "Intel", "Stopped"),
                            controller(20, "IDE Controller", "ide3", "", "Stopped"),
                            controller(20, "IDE Controller on PCI IDE", "ide4", "", "Stopped")});
}

pci_information pci(const char* address, const char* cls, const char* maker, const char* name,
                    const char* subMaker, const char* revision)
{
    pci_information p;
    p.address = address;
    p.device_class = cls;
    p.manufacturer = maker;
    p.device_name = name;
    p.subsystem_manufacturer = subMaker;
    p.revision = revision;
    return p;
}

// Builds an expected SCSI record. Availability 2 and status OK are fixed because every host file
// found is reported that way, whether or not its PCI function is known.
DiskControllerInfo scsi(const char* id, const char* driver, base::UInt32 index,
                        const char* description, const char* manufacturer, const char* name,
                        const char* version)
{
    DiskControllerInfo c;
    c.availability = 2;
    c.description = description;
    c.device_id = id;
    c.driver_name = driver;
    c.hardware_version = version;
    c.index = index;
    c.manufacturer = manufacturer;
    c.name = name;
    c.status = "OK";
    return c;
}

TEST(SCSIControllers, HostFilesMatchedToPCIFunctions)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    const base::LogAppenderScope scope(log);
    StorageHost host;
    int listings = 0;
    // The injected list replaces a run of lspci and counts its calls, so the test can tell how
    // often the listing is fetched.
    const P::PCIListFunction lspci = [&listings]()
    {
        ++listings;
        return base::Array<pci_information>{
            pci("00:10.0", "SCSI storage controller", "LSI Logic", "53c1030 PCI-X", "VMware", "01"),
            pci("00:10.1", "SCSI storage controller", "LSI Logic", "53c1030 second", "", ""),
            pci("02:0b.0", "RAID bus controller", "Adaptec", "AAC-RAID", "", "")};
    };
    EXPECT_TRUE(P::get_all_scsi_controllers(lspci).empty()) << "no /proc/scsi";
    host.file("/proc/scsi/scsi", "Attached devices:\n");
    // Host files give the device in decimal, while the PCI list uses hexadecimal: device 16 is 10,
    // so this file means 00:10.0. Bus and device may stand on different lines, and a missing
    // function counts as 0.
    host.file("/proc/scsi/mptspi/0", "ioc0: LSI53C1030 B2, PCI bus 0\nPCI Device: 16\n");
    // The same device with function 1 must pick 00:10.1, which shows that the function takes part
    // in the match.
    host.file("/proc/scsi/mptspi/1", "on PCI bus 0 device 16 function 1\n");
    // Capitals are accepted in the bus and device words, and device 11 becomes 0b. The record
    // expected below is that of 02:0b.0, though this text gives function 3.
    host.file("/proc/scsi/aacraid/2", "adapter at PCI BUS 2 DEVICE 11 Function: 3\n");
    // No PCI position is given, so the record is still made, but with the Unknown texts.
    host.file("/proc/scsi/usb-storage/4", "   Host scsi4: usb-storage\n");
    // The sg folder holds no host files, so nothing from it may appear in the result.
    host.file("/proc/scsi/sg/devices", "0 0 0 0 0\n");
    // This position is well formed but 01:02.0 is not in the list; the outcome is the same Unknown
    // texts as for a file without a position.
    host.file("/proc/scsi/odd/5", "PCI bus 1 device 2\n");
    base::Array<DiskControllerInfo> got = TOVIKNS2::Platform::get_all_scsi_controllers(lspci);
    // Driver folders come in the order the file system lists them.
    std::vector<DiskControllerInfo> sorted(got.begin(), got.end());
    // Sorting by the identifier as text is enough here because each ends in a single digit.
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.device_id.compareTo(b.device_id) < 0; });
    expectControllers(base::Array<DiskControllerInfo>(sorted.begin(), sorted.end()),
                      // The chip's maker, as lspci names the function, not the
                      // board's (the subsystem vendor, VMware).
                      {scsi("SCSIController0", "mptspi", 0, "SCSI storage controller", "LSI Logic",
                            "53c1030 PCI-X", "01"),
                       scsi("SCSIController1", "mptspi", 1, "SCSI storage controller", "LSI Logic",
                            "53c1030 second", "Unknown"),
                       scsi("SCSIController2", "aacraid", 2, "RAID bus controller", "Adaptec",
                            "AAC-RAID", "Unknown"),
                       scsi("SCSIController4", "usb-storage", 4, "Unknown SCSI Controller",
                            "Unknown manufacturer", "Unknown SCSI Controller", "Unknown"),
                       scsi("SCSIController5", "odd", 5, "Unknown SCSI Controller",
                            "Unknown manufacturer", "Unknown SCSI Controller", "Unknown")});
    EXPECT_EQ(listings, 1) << "the PCI list is fetched once, at the first PCI host file";
    EXPECT_TRUE(log->hasMessage("SCSIController:     File contains 1 lines:"));
    EXPECT_EQ(log->countAtLevel(base::E_ERROR_LEVEL), 0U);
}

TEST(SCSIControllers, BusNumbersAndFailures)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    const base::LogAppenderScope scope(log);
    StorageHost host;
    int listings = 0;
    const P::PCIListFunction none = [&listings]()
    {
        ++listings;
        return base::Array<pci_information>();
    };
    const P::PCIListFunction oneTwoThree = []()
    { return base::Array<pci_information>{pci("0c:03.0", "SCSI", "M", "N", "", "")}; };
    // Bus 12 is 0c, so the file leads to 0c:03.0. The file name also serves as the host number;
    // "host" is no number, so the index falls back to 32 while the identifier keeps the name.
    host.file("/proc/scsi/d/host", "PCI bus 123 device 3\n");
    expectControllers(P::get_all_scsi_controllers(oneTwoThree),
                      {scsi("SCSIControllerhost", "d", 32, "SCSI", "M", "N", "Unknown")});
    EXPECT_TRUE(log->hasMessage(
        "SCSIController:     Unable to set the index from \"host\", using 32 instead"))
        << "a three-digit bus gives its first two digits: 12 is 0c";

    host.file("/proc/scsi/d/host", "PCI bus  1 device 3\n");
    expectControllers(P::get_all_scsi_controllers(none),
                      {scsi("SCSIControllerhost", "d", 32, "Unknown SCSI Controller",
                            "Unknown manufacturer", "Unknown SCSI Controller", "Unknown")});
    EXPECT_EQ(listings, 0) << "two blanks: no bus, so no PCI list";

    // This later host takes over as the machine although the first one still exists: two
    // controllers are expected, both from its own files. The counter stands at 0 before this call,
    // so the 2 below means one request for each file.
    StorageHost twice;
    twice.file("/proc/scsi/d/0", "PCI bus 1 device 3\n");
    twice.file("/proc/scsi/e/0", "PCI bus 1 device 3\n");
    EXPECT_EQ(P::get_all_scsi_controllers(none).size(), 2U);
    EXPECT_EQ(listings, 2) << "an empty PCI list is asked for again";

    StorageHost unreadable;
    const std::string file = unreadable.file("/proc/scsi/d/0", "PCI bus 1 device 3\n");
    ::chmod(file.c_str(), 0);
    // The only host file cannot be read, so no record is made. Two errors are expected: one for
    // the file, and a closing one that repeats it as the last error.
    EXPECT_TRUE(P::get_all_scsi_controllers(none).empty());
    EXPECT_TRUE(
        log->hasMessage("SCSIController: can't read from /proc/scsi/d/0", base::E_ERROR_LEVEL));
    EXPECT_TRUE(
        log->hasMessage("SCSIController: no controllers added.  Last error=can't read from "
                        "/proc/scsi/d/0",
                        base::E_ERROR_LEVEL));
}

TEST(SCSIControllers, FromTheMachinesPCIListing)
{
    StorageHost host;
    // In each row the quoted fields before the options are class, maker and device; those after
    // them describe the board. The first row is a decoy at another address. Device 16 selects
    // 00:10.0, and its maker must come from the second quoted field, its version from -r01.
    host.tool("/sbin/lspci",
              "00:07.1 \"IDE interface\" \"Intel Corporation\" \"82371AB/EB/MB PIIX4 IDE\" -r01 "
              "-p8a \"VMware\" \"Virtual Machine Chipset\"\n"
              "00:10.0 \"SCSI storage controller\" \"Broadcom / LSI\" \"53c1030 PCI-X Fusion-MPT "
              "Dual Ultra320 SCSI\" -r01 \"VMware\" \"LSI Logic Parallel SCSI Controller\"\n");
    host.file("/proc/scsi/mptspi/0",
              "ioc0: LSI53C1030 B0, FwRev=01032920h, Ports=1, PCI bus 0 "
              "device 16\n");
    expectControllers(
        TOVIKNS2::get_all_scsi_controllers(),
        {scsi("SCSIController0", "mptspi", 0, "SCSI storage controller", "Broadcom / LSI",
              "53c1030 PCI-X Fusion-MPT Dual Ultra320 SCSI", "01")});
    EXPECT_EQ(host.argsOf("/sbin/lspci"), "-mb\n");
}

TEST(BootDevice, TheDefaultEntrysRoot)
{
    // Each case gives the lines, the expected device and the reason. Without title lines the
    // default number counts root lines from 0; with them it counts entries. In the case with
    // "default 1" and three titles, entry 1 has only rootnoverify, so the answer is empty;
    // counting root lines would wrongly give (hd1,0). With "default 2" entry 2 is the third title,
    // whereas root lines would have run out after index 1.
    const struct
    {
        StringArray lines;
        const char* device;
        const char* why;
    } cases[] = {
        {{"default 1", "root (hd0,0)", "root (hd0,1)"}, "(hd0,1)", "default 1"},
        {{"default 0", "root (hd0,0)", "root (hd0,1)"}, "(hd0,0)", "default 0"},
        {{"root (hd0,0)", "root (hd0,1)"}, "(hd0,0)", "no default line"},
        {{"default=1", "root (hd0,0)", "root (hd0,1)"}, "(hd0,0)", "default= does not match"},
        {{"#root (hd1,0)", "  root (hd0,2) more words"},
         "(hd0,2)",
         "comment skipped; indented root line with more words"},
        {{" #root (hd1,0)"}, "(hd1,0)", "a blank before # is no comment"},
        {{"default 3", "root (hd0,0)"}, "", "beyond the root lines"},
        {{"root(hd0,0)"}, "(hd0,0)", "no blank after root"},
        {{"default 1", "timeout 5", "title Linux", "  root (hd0,0)", "  kernel /vmlinuz",
          "title Windows", "  rootnoverify (hd0,1)", "  chainloader +1", "title Rescue",
          "  root (hd1,0)"},
         "",
         "default 1 is the entry without a root line, not the next root line"},
        {{"default 2", "title Linux", "  root (hd0,0)", "title Windows", "  rootnoverify (hd0,1)",
          "title Rescue", "  root (hd1,0)"},
         "(hd1,0)",
         "entries are counted, not root lines"},
        {{"title Linux", "  root (hd0,3)", "title Other", "  root (hd0,4)"},
         "(hd0,3)",
         "titles without a default line: the first entry"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(P::bootDeviceFromLines(c.lines), String(c.device));
    }
}

TEST(BootDevice, FilesInOrder)
{
    StorageHost host;
    // With neither file present the answer is an empty string.
    EXPECT_EQ(TOVIKNS2::get_boot_device(), "");
    host.file("/boot/grub/menu.lst", "default 0\ntitle A\n root (hd0,5)\n");
    EXPECT_EQ(P::get_boot_device(), "(hd0,5)") << "grub.conf missing";
    host.file("/boot/grub/grub.conf", "default 4\ntitle A\n root (hd0,1)\n");
    // Entry 4 does not exist in grub.conf, so menu.lst is tried next. Its own default 0 must
    // apply: had the 4 been carried over, its single entry would not have matched either.
    EXPECT_EQ(P::get_boot_device(), "(hd0,5)") << "grub.conf gives nothing: menu.lst counts anew";
    host.file("/boot/grub/grub.conf", "title A\n root (hd0,1)\n");
    // Once grub.conf yields a device it wins, even though menu.lst still holds a valid one.
    EXPECT_EQ(P::get_boot_device(), "(hd0,1)");
}
}  // namespace
