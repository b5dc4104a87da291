// The records' initial values and the PCI address split.
#include "hardware/HardwareRecords.h"

#include <gtest/gtest.h>

#include <tuple>

namespace
{
using TOVIKNS2::pci_information;

TEST(HardwareRecords, DefaultsAreTheDocumentedOnes)
{
    const TOVIKNS2::bios_information bios;
    // Comparing tuples checks the fields together. The release date starts empty, unlike the other
    // unset texts, which start as "unknown".
    EXPECT_EQ(std::make_tuple(bios.name, bios.software_element_id, bios.target_operating_system,
                              bios.software_element_state, bios.version, bios.manufacturer,
                              bios.serial_number, bios.smbios_bios_version, bios.release_date),
              std::make_tuple(base::String("System BIOS"), base::String("Default System BIOS"), 36,
                              3, base::String("unknown"), base::String("unknown"),
                              base::String("unknown"), base::String("unknown"), base::String()));

    const TOVIKNS2::logical_disk_information disk;
    EXPECT_EQ(disk.availability, 2);
    EXPECT_EQ(disk.block_size, 1U);
    EXPECT_EQ(disk.drive_type, TOVIKNS2::logical_disk_information::UNKNOWN_DRIVE);
    EXPECT_EQ(TOVIKNS2::video_properties().current_scan_mode, 2);

    const TOVIKNS2::modem_information modem;
    EXPECT_EQ(
        std::make_tuple(modem.answer_mode, modem.device_type, modem.status, modem.string_format),
        std::make_tuple(1, base::String("Unknown"), base::String("Unknown"),
                        base::String("ASCII string format")));
    // The size starts at -1 and not 0, so code that adds up sizes has to expect a negative value
    // in a record nobody filled in.
    EXPECT_EQ(TOVIKNS2::disk_partition_information().size, -1);
}

// Changes the copy in two ways, by appending and by writing into an existing element, since an
// array with shared storage would have to separate for both.
TEST(HardwareRecords, CopiesDoNotShareChangedArrays)
{
    pci_information original;
    original.io_ranges.push_back({0xe000, 0xe01f});
    pci_information copy = original;
    copy.io_ranges.push_back({0xf000, 0xf0ff});
    copy.io_ranges[0].end = 0;
    // Fatal on purpose: the next line reads element 0.
    ASSERT_EQ(original.io_ranges.size(), 1U);
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(original.io_ranges[0], (pci_information::range{0xe000, 0xe01f}));
}

TEST(HardwareRecords, ExtractAddress)
{
    // No row expects 77 as a parsed number, so it can stand for an output left alone.
    constexpr base::UInt32 U = 77;  // an output the call did not write
    struct Case
    {
        const char* address;
        bool ok;
        // The outputs are stored one by one: "03:00." leaves bus 3 and device 0 behind although
        // the call fails. A missing or misplaced separator is noticed before the first store.
        base::UInt32 bus, device, function;
        const char* why;
    } const cases[] = {
        {"00:1f.2", true, 0, 31, 2, "the usual form"},
        {"0a:00.0", true, 10, 0, 0, "the parts are hexadecimal"},
        {"", false, U, U, U, "empty address"},
        {"001f.2", false, U, U, U, "no colon"},
        {"00:1f", false, U, U, U, "no dot after the colon"},
        {"00.1:f", false, U, U, U, "the dot stands before the colon"},
        {"00:zz.0", false, 0, U, U, "the bus is stored before the device fails"},
        {"03:00.", false, 3, 0, U, "an empty function part fails last"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        pci_information pci;
        pci.address = c.address;
        // Set anew for each row; otherwise numbers parsed in the row before would look like
        // outputs of a failed call.
        base::UInt32 bus = U, device = U, function = U;
        EXPECT_EQ(pci.extract_address(bus, device, function), c.ok);
        EXPECT_EQ(std::make_tuple(bus, device, function),
                  std::make_tuple(c.bus, c.device, c.function));
    }
}
}  // namespace
