// The name tables: partition and filesystem types, processor families, MAC
// address prefixes and PCI ids.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "hardware/MacVendors.h"
#include "hardware/PCIDatabase.h"
#include "hardware/PartitionTypes.h"
#include "hardware/ProcessorFunctions.h"
#include "support/TestPaths.h"

namespace
{
using LD = TOVIKNS2::logical_disk_information;

// A file that cannot be opened gives an empty string, so a wrong path shows up as a failed
// comparison in the test and not as an error here.
std::string fixture(const std::string& relative)
{
    std::ifstream in(testsupport::testPath("WEXCM_FIXTURE_DIR") + "/" + relative, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const char* path)
{
    // The word struct is needed because a function has the same name; the empty braces zero the
    // buffer.
    struct stat st
    {
    };
    return ::stat(path, &st) == 0;
}

TEST(PartitionTypes, MbrAndGptNames)
{
    EXPECT_EQ(TOVIKNS2::get_partition_type(0x83), "Linux Native");
    EXPECT_EQ(TOVIKNS2::get_partition_type(0x00), "Empty");
    EXPECT_EQ(TOVIKNS2::get_partition_type(0xFF), "Bad Block Table");
    // 256 and -1 must not be cut to a byte: they would become 0x00 and 0xFF, and give "Empty" and
    // "Bad Block Table".
    for (const int unknown : {0x0D, 256, -1})
        EXPECT_EQ(TOVIKNS2::get_partition_type(unknown), "Unknown") << unknown;

    struct Case
    {
        const char* guid;
        const char* name;
        bool nonData;
        const char* why;
    } const cases[] = {
        {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI System partition", true,
         "the EFI system partition"},
        {"c12a7328-f81f-11d2-ba4b-00a0c93ec93b",
         "Unknown GUID: c12a7328-f81f-11d2-ba4b-00a0c93ec93b", false, "lower case is not folded"},
        {"{C12A7328-F81F-11D2-BA4B-00A0C93EC93B}",
         "Unknown GUID: {C12A7328-F81F-11D2-BA4B-00A0C93EC93B}", false, "braces are not removed"},
        {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "Data partition (FAT or NTFS)", false,
         "a repeated GUID: first row"},
        {"6A8D2AC7-1DD2-11B2-99A6-080020736631", "Reserved partition", true, "the last row"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Starts as the opposite of the expected value, so a call that leaves it alone fails the
        // row; an unknown GUID has to set it to false.
        bool nonData = !c.nonData;
        // The GUID is compared as exact text, and one that is in no row comes back inside the
        // name, just as it was given.
        EXPECT_EQ(TOVIKNS2::get_gpt_partition_type(c.guid, nonData), c.name);
        EXPECT_EQ(nonData, c.nonData);
    }
}

// The description is the type's text, followed by " filesystem" for some types and by " mounted on
// " and the mount point if there is one. ext4 gives "EXT4" and "EXT4 filesystem"; proc on /proc
// gives "System Data (proc) mounted on /proc".
TEST(PartitionTypes, FileSystemDescriptions)
{
    struct Case
    {
        const char* mount;
        // What follows nfs is taken as the version, so nfs42 gives Version 42. nfsd has to be kept
        // out of that rule, or it would become a network drive of Version d.
        const char* type;
        const char* typeText;
        const char* description;
        LD::DriveTypes drive;
        const char* why;
    } const cases[] = {
        {"/home", "EXT3", "Journaling Extended Filesystem (ext3)",
         "Journaling Extended Filesystem (ext3) mounted on /home", LD::LOCAL_DISK,
         "case is ignored"},
        {"", "iso9660", "ISO9660", "ISO9660 filesystem", LD::COMPACT_DISC,
         "a suffixed type, no mount point"},
        {"", "nfs4", "Network Filesystem (nfs) Version 4", "Network Filesystem (nfs) Version 4",
         LD::NETWORK_DRIVE, "an nfs version"},
        {"", "NFS", "Network Filesystem (nfs)", "Network Filesystem (nfs)", LD::NETWORK_DRIVE,
         "plain nfs"},
        {"", "nfsd", "NFS Server Interface (nfsd)", "NFS Server Interface (nfsd)",
         LD::UNKNOWN_DRIVE, "the NFS server's interface holds no storage; no nfs version"},
        {"", "nfs42", "Network Filesystem (nfs) Version 42", "Network Filesystem (nfs) Version 42",
         LD::NETWORK_DRIVE, "any other nfs prefix takes the version form"},
        {"", "ext4", "EXT4", "EXT4 filesystem", LD::LOCAL_DISK, "an unknown type"},
        {"", "usbfs", "USB Device Interface (usbfs)", "USB Device Interface (usbfs)",
         LD::UNKNOWN_DRIVE, "the USB device interface holds no storage"},
        {"", "ufs", "Standard Unix", "Standard Unix filesystem", LD::LOCAL_DISK, "ufs is suffixed"},
        {"/proc", "proc", "System Data (proc)", "System Data (proc) mounted on /proc",
         LD::UNKNOWN_DRIVE, "no storage behind it: no logical disk"},
        {"", "tmpfs", "Dynamic Ramdisk", "Dynamic Ramdisk", LD::RAM_DISK, "memory: a RAM disk"},
        {"/sys/fs/cgroup/cpu", "cgroup", "Control Groups (cgroup)",
         "Control Groups (cgroup) mounted on /sys/fs/cgroup/cpu", LD::UNKNOWN_DRIVE,
         "regression: a cgroup mount was a local disk"},
        {"", "fuse.sshfs", "Network Filesystem (sshfs)", "Network Filesystem (sshfs)",
         LD::NETWORK_DRIVE, "regression: an sshfs mount was a local disk"},
        {"", "smbfs", "Network Filesystem (smbfs)", "Network Filesystem (smbfs)", LD::NETWORK_DRIVE,
         "smbfs comes after the nfs rule"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // An old text in the output must be replaced, not added to.
        base::String typeText = "stale";
        LD::DriveTypes drive = LD::UNKNOWN_DRIVE;
        EXPECT_EQ(TOVIKNS2::GetDescriptionAndType(c.mount, c.type, typeText, drive), c.description);
        EXPECT_EQ(typeText, c.typeText);
        EXPECT_EQ(drive, c.drive);
    }
}

TEST(ProcessorFunctions, FamilyCodes)
{
    EXPECT_EQ(TOVIKNS2::get_processor_family("80486"), 6);
    EXPECT_EQ(TOVIKNS2::get_processor_family("Unknown"), 2);
    // A name without a row gives 0, and so does the empty one; 2 is the code of the name "Unknown"
    // itself.
    EXPECT_EQ(TOVIKNS2::get_processor_family(""), 0);
    // More text may follow the name, but the (R) and the case of the letters count.
    EXPECT_EQ(TOVIKNS2::get_processor_family("Pentium(R) brand"), 11);
    EXPECT_EQ(TOVIKNS2::get_processor_family("Pentium brand"), 0);
    EXPECT_EQ(TOVIKNS2::get_processor_family("pentium(r) brand"), 0);
    EXPECT_EQ(TOVIKNS2::get_processor_family("Video Processor"), 500);

    struct Case
    {
        unsigned family, model;
        const char* vendor;
        // 2 is given for a family of 3 or less, a model above 15, an unknown vendor and a vendor
        // without a row for the family; 0 marks a listed model that has no family.
        base::UInt16 code;
        // The maker is set once the vendor is recognised, even if the code is 2, as for SiS. With
        // family 3 or an unknown vendor the text is left alone.
        const char* maker;
        const char* why;
    } const cases[] = {
        {6, 8, "GenuineIntel", 17, "Intel", "a Pentium III"},
        {6, 2, "genuineintel", 0, "Intel", "a listed model without a family; vendor case ignored"},
        {6, 16, "GenuineIntel", 2, "Intel", "a model above 15"},
        {3, 0, "GenuineIntel", 2, "unchanged", "family 3 or less"},
        {15, 4, "AuthenticAMD", 185, "AMD", "an Opteron"},
        {5, 4, "GenuineTMx86", 121, "Transmeta", "a Crusoe"},
        {6, 0, "SiS SiS SiS ", 2, "SiS", "a vendor without a row for the family"},
        {6, 1, "NoSuchVendor", 2, "unchanged", "an unknown vendor"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        base::String maker = "unchanged";
        EXPECT_EQ(TOVIKNS2::ProcessorFunctions::Family(c.family, c.model, c.vendor, maker), c.code);
        EXPECT_EQ(maker, c.maker);
        // The type is 3 in every row, whether or not the family or the vendor is known.
        EXPECT_EQ(TOVIKNS2::ProcessorFunctions::ProcessorType(c.family, c.model, c.vendor), 3);
    }
}

TEST(MacVendors, RegistryExcerpt)
{
    const auto table = TOVIKNS2::parseOuiRegistry(fixture("ieee-data/oui.txt.excerpt"));
    // One prefix can have several makers, and each keeps its row: 0x0001C8 has two, 0x080030
    // three. The order is part of the comparison.
    const std::vector<std::pair<base::UInt32, base::String>> expected = {
        {0x00000C, "Cisco Systems, Inc"},
        {0x0001C8, "CONRAD CORP."},
        {0x0001C8, "THOMAS CONRAD CORP."},
        {0x000C29, "VMware, Inc."},
        {0x000EC6, "ASIX ELECTRONICS CORP."},
        {0x0050C2, "IEEE Registration Authority"},
        {0x080030, "CERN"},
        {0x080030, "NETWORK RESEARCH CORPORATION"},
        {0x080030, "ROYAL MELBOURNE INST OF TECH"},
        {0xAA0004, "DIGITAL EQUIPMENT CORPORATION"},
    };
    EXPECT_EQ(table, expected) << "sorted by prefix, then name; no carriage return kept";
}

TEST(MacVendors, LiveRegistry)
{
    if (!exists("/usr/share/ieee-data/oui.txt")) GTEST_SKIP() << "ieee-data is not installed";
    EXPECT_EQ(TOVIKNS2::get_ethernet_manufacturer(0x000C29), "VMware, Inc.");
    // The prefix has two makers in the excerpt above, and the first by name is given. The same
    // goes for 0x080030, where CERN comes first of three.
    EXPECT_EQ(TOVIKNS2::get_ethernet_manufacturer(0x0001C8), "CONRAD CORP.");
    EXPECT_EQ(TOVIKNS2::get_ethernet_manufacturer(0x080030), "CERN");
    EXPECT_EQ(TOVIKNS2::get_ethernet_manufacturer(0xFFFFFF), "");
}

TEST(PCIDatabase, IdListExcerpt)
{
    std::vector<TOVIKNS2::PCIDatabase::PciRow> vendors;
    std::vector<TOVIKNS2::PCIDatabase::PciRow> devices;
    TOVIKNS2::PCIDatabase::parsePciIds(fixture("pciids/pci.ids.excerpt"), vendors, devices);
    using Row = TOVIKNS2::PCIDatabase::PciRow;
    // A vendor row has device 0. The short name is empty in these rows and in the device rows
    // below: the parser fills only the full name.
    EXPECT_EQ(vendors, (std::vector<Row>{{0x0001, 0, "", "SafeNet (wrong ID)"},
                                         {0x1af4, 0, "", "Red Hat, Inc."},
                                         {0x8086, 0, "", "Intel Corporation"},
                                         {0xffff, 0, "", "Illegal Vendor ID"}}));
    // The rows are in order of vendor, then device. Each carries its vendor's id, as a device id
    // has a meaning only within one vendor.
    EXPECT_EQ(devices,
              (std::vector<Row>{{0x1af4, 0x1000, "", "Virtio network device"},
                                {0x1af4, 0x1001, "", "Virtio block device"},
                                {0x1af4, 0x1002, "", "Virtio memory balloon"},
                                {0x1af4, 0x1003, "", "Virtio console"},
                                {0x1af4, 0x1004, "", "Virtio SCSI"},
                                {0x8086, 0x0007, "", "82379AB"},
                                {0x8086, 0x0008, "", "Extended Express System Support Controller"},
                                {0x8086, 0x0039, "", "21145 Fast Ethernet"},
                                {0x8086, 0x0040, "", "Core Processor DRAM Controller"},
                                {0x8086, 0x0041, "", "Core Processor PCI Express x16 Root Port"}}))
        << "subsystems and the class section are no devices";
}

TEST(PCIDatabase, ClassNames)
{
    // The name is put together from subclass, interface and base class, in that order: 0x07, 0x01,
    // 0x00 gives "Parallel", "Standard" and "Simple Communications Controller". A part without a
    // name is left out, as interface 0x07 of the display controller or subclass 0x05 of mass
    // storage; a base class without a name gives an empty text.
    struct Case
    {
        base::UInt8 base, sub, interface;
        const char* name;
    } const cases[] = {
        {0x02, 0x00, 0x00, "Ethernet Network Controller"},
        {0x03, 0x00, 0x00, "PC Compatible VGA Display Controller"},
        {0x03, 0x00, 0x07, "PC Compatible Display Controller"},
        {0x01, 0x05, 0x00, "Mass Storage Controller"},
        {0x07, 0x01, 0x00, "Parallel Standard Simple Communications Controller"},
        {0x07, 0x01, 0x01, "Parallel ECP 1.X Compliant Simple Communications Controller"},
        {0xFF, 0x00, 0x00, "Device Does Not Fit In Class Codes UDF Unknown"},
        {0xFF, 0x00, 0x01, "Device Does Not Fit In Class Codes Unknown"},
        {0x0D, 0x00, 0x00, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TOVIKNS2::PCIDatabase::findDeviceClass(c.base, c.sub, c.interface), c.name);
    }
}

TEST(PCIDatabase, LiveIdList)
{
    if (!exists("/usr/share/misc/pci.ids") && !exists("/usr/share/hwdata/pci.ids"))
        GTEST_SKIP() << "no pci.ids on this machine";
    base::String shortName = "kept";
    base::String fullName = "kept";
    // A vendor that is not found returns false and leaves both strings as they were; the form with
    // one argument gives an empty string instead.
    EXPECT_FALSE(TOVIKNS2::PCIDatabase::findVendor(0x0000, shortName, fullName));
    EXPECT_EQ(shortName + fullName, "keptkept");
    EXPECT_EQ(TOVIKNS2::PCIDatabase::findVendor(0x0000), "");
    ASSERT_TRUE(TOVIKNS2::PCIDatabase::findVendor(0x8086, shortName, fullName));
    // A hit replaces both strings, so the old short name is gone even though there is no new one.
    EXPECT_EQ(shortName, "");
    EXPECT_EQ(fullName, "Intel Corporation");
    EXPECT_EQ(TOVIKNS2::PCIDatabase::findVendor(0x1af4), "Red Hat, Inc.");
    EXPECT_EQ(TOVIKNS2::PCIDatabase::findDevice(0x1af4, 0x1000), "Virtio network device");
    // The vendor exists but the device does not: the result is empty, with no vendor name in its
    // place.
    EXPECT_EQ(TOVIKNS2::PCIDatabase::findDevice(0x1af4, 0xfffe), "");
}
}  // namespace

// A prefix's digits are read in either case, every one of them: a row whose
// prefix holds a digit the parser misreads would lose its maker or give it
// to another prefix. A row with a character that is no hex digit is left out.
TEST(MacVendors, EveryHexDigitInEitherCase)
{
    // The colon comes right after 9 in ASCII, and g and G right after f and F, so a range check
    // one too wide would let the last three rows in. In the mixed row 0f-0F-f0 gives 0x0F0FF0.
    const auto table = TOVIKNS2::parseOuiRegistry(
        "01-23-45   (hex)\t\tLow digits\n"
        "67-89-ab   (hex)\t\tLower a b\n"
        "cd-ef-fa   (hex)\t\tLower c to f\n"
        "AB-CD-EF   (hex)\t\tUpper A to F\n"
        "0f-0F-f0   (hex)\t\tMixed f\n"
        "0g-00-00   (hex)\t\tNot hex g\n"
        "00-00-0G   (hex)\t\tNot hex G\n"
        "00-:0-00   (hex)\t\tNot hex colon\n");
    // In order of prefix, not of input: AB-CD-EF comes before cd-ef-fa, which stands above it in
    // the text.
    const std::vector<std::pair<base::UInt32, base::String>> expected = {
        {0x012345, "Low digits"},   {0x0F0FF0, "Mixed f"},      {0x6789AB, "Lower a b"},
        {0xABCDEF, "Upper A to F"}, {0xCDEFFA, "Lower c to f"},
    };
    EXPECT_EQ(table, expected);
}
