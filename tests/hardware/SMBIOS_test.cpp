// SMBIOS decoding and the reader, on dumps built here and cross-checked
// with dmidecode --from-dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <utility>

#include "SMBIOSDump.h"
#include "hardware/SMBIOSDecoder.h"
#include "hardware/SMBIOSReader.h"
#include "support/RunCommand.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace
{
using namespace TOVIKNS2::DMI;
using hardware_test::Structure;
using Props = base::Map<base::String, base::String>;

// Lays the one structure out as table bytes and walks them with a count of 1, so a decoder test
// gets the same input the reader would. The size check is an EXPECT because an ASSERT cannot stand
// in a function that returns a value; the default entry then keeps front() off an empty vector.
TableEntry entryOf(const Structure& s)
{
    const std::string bytes = hardware_test::table({s});
    const std::vector<TableEntry> all = walkStructureTable(bytes, 1);
    EXPECT_EQ(all.size(), 1U);
    return all.empty() ? TableEntry() : all.front();
}

// The default version 2.4 is that of the 2.4 desktop dump, so its entries can be compared with
// decoded(d[i]). Pass the version when the dump has another one: the UUID's byte order and the
// presence of some fields depend on it.
DMIEntry decoded(const Structure& s, base::UInt8 major = 2, base::UInt8 minor = 4)
{
    return decodeStructure(entryOf(s), major, minor);
}

DMIEntry entry(DMIClass c, base::UInt16 handle, Props p)
{
    DMIEntry e(c, handle);
    e.properties = std::move(p);
    return e;
}

// What d[1] decodes to before version 2.6: the UUID digits follow the table bytes 44 45 4c 4c 36
// 00 and so on without any swapping. From 2.6 on the same bytes give another text, so this map
// does not fit the 3.2 dump.
const Props DESKTOP_SYSTEM = {{"Manufacturer", "Acme Computers"},
                              {"Product", "Model 7"},
                              {"Version", "Rev B"},
                              {"Serial Number", "CZ1234XYZ"},
                              {"UUID", "44454c4c360010318052b4c04f375131"},
                              {"Wake Up", "Power Switch"}};

TEST(SMBIOSDecoder, DesktopStructures)
{
    const std::vector<Structure> d = hardware_test::desktop();
    // The ROM size byte counts 64 KByte blocks less one: 7 gives (7 + 1) * 64 = 512. The start
    // address is the segment word 00 E8, read low byte first and printed as it is, not multiplied
    // by 16.
    EXPECT_EQ(decoded(d[0]), entry(DMI_BIOS, 0,
                                   {{"Vendor", "Acme BIOS Works"},
                                    {"Version", "V1.07"},
                                    {"Date", "03/14/2011"},
                                    {"ROM Size", "512 KBytes"},
                                    {"Start Address", "0x0000E800"}}));
    EXPECT_EQ(decoded(d[1]), entry(DMI_SYSTEM, 1, DESKTOP_SYSTEM));
    EXPECT_EQ(decoded(d[2]), entry(DMI_BASE_BOARD, 2,
                                   {{"Manufacturer", "Acme Boards"},
                                    {"Product", "MB-7"},
                                    {"Version", "1.0"},
                                    {"Serial Number", "MB0042"}}));
    // Type byte 83h carries the lock in its top bit; the low seven bits are 3, Desktop, and
    // TypeNumber shows them without the lock. String number 0 makes Version present but empty, and
    // the blank that ends "CHASSIS-77 " is cut.
    EXPECT_EQ(decoded(d[3]), entry(DMI_SYSTEM_ENCLOSURE, 3,
                                   {{"Manufacturer", "Acme Computers"},
                                    {"Version", ""},
                                    {"Serial Number", "CHASSIS-77"},
                                    {"Asset Tag Number", "ASSET-1"},
                                    {"Type", "Desktop"},
                                    {"TypeNumber", "3"},
                                    {"Bootup State", "Safe"},
                                    {"Power Supply State", "Safe"},
                                    {"Thermal State", "Safe"},
                                    {"Security Status", "None"}}));
    // The ID swaps the bytes within each pair: A5 06 03 00 becomes 06a5 0003. Voltage 8Eh has its
    // top bit set, which leaves 0Eh = 14 tenths. Words are low byte first: 85 00 is 133, B8 0B is
    // 3000 and F0 0A is 2800. In status 41h bit 6 means populated and the low bits, 1, mean
    // enabled.
    EXPECT_EQ(decoded(d[4]), entry(DMI_PROCESSOR, 4,
                                   {{"Socket Designation", "CPU 1"},
                                    {"Processor Type", "Central Processor"},
                                    {"Processor Family", "Pentium 4"},
                                    {"Processor Manufacturer", "GenuineIntel"},
                                    {"Processor ID", "06a50003fbffbfeb"},
                                    {"Processor Version", "Intel(R) Pentium(R) 4 CPU 2.80GHz"},
                                    {"Voltage", "1.4"},
                                    {"External Clock (MHz)", "133"},
                                    {"Max Speed (MHz)", "3000"},
                                    {"Current Speed (MHz)", "2800"},
                                    {"Socket Populated", "True"},
                                    {"Status", "CPU Enabled"}}));
    // The formatted byte 2 of this structure yields no property; the names come from each string's
    // position, counted from 1 and padded to four digits.
    EXPECT_EQ(decoded(d[5]),
              entry(static_cast<DMIClass>(11), 5,
                    {{"string_value_0001", "oem one"}, {"string_value_0002", "oem two"}}));
    EXPECT_EQ(decoded(d[6]), entry(DMI_END_OF_TABLE, 6, {}));

    // The printed properties stand in key order, Serial Number before Version, although the
    // structure holds them the other way round.
    std::ostringstream text;
    text << decoded(d[2]);
    EXPECT_EQ(text.str(),
              "type=Base Board, handle=2, Properties={ { \"Manufacturer\"=\"Acme Boards\" }"
              "{ \"Product\"=\"MB-7\" }{ \"Serial Number\"=\"MB0042\" }{ \"Version\"=\"1.0\" } }");
}

TEST(SMBIOSDecoder, FieldCases)
{
    std::vector<std::uint8_t> uuid(16, 0xFF);
    // String numbers for manufacturer, product, version and serial. With the one-string set
    // {"Acme"}, 1 is found, 0 means no string and 9 points beyond the set.
    std::vector<std::uint8_t> system = {1, 0, 9, 0};
    // Puts the 16 UUID bytes after the four string numbers and a wake-up byte of 1 (Other) last.
    // With the 4-byte header the formatted area is 4 + 4 + 16 + 1 = 25 bytes, just enough for the
    // wake-up type. A vector of another size would move that byte.
    const auto withUuid = [&](std::vector<std::uint8_t> bytes)
    {
        std::vector<std::uint8_t> f = system;
        f.insert(f.end(), bytes.begin(), bytes.end());
        f.push_back(1);
        return f;
    };
    // Fifteen equal bytes and a different last one: a check for a repeated byte that stopped early
    // would drop this UUID.
    std::vector<std::uint8_t> lastDiffers(16, 0x00);
    lastDiffers[15] = 1;
    // Each byte is its own index, so the decoded text shows directly where a byte went: 03020100
    // at the front means that the first four were reversed.
    std::vector<std::uint8_t> counting(16, 0x00);
    for (std::uint8_t i = 0; i < 16; ++i) counting[i] = i;
    // A row decodes one structure and looks at one property. Structures are repeated from row to
    // row where several of their properties matter, which keeps a failure tied to a single reason.
    struct Case
    {
        Structure s;
        base::UInt8 major, minor;
        const char* name;
        const char* value;  // nullptr: the property is absent
        const char* why;
    } const cases[] = {
        {{1, 9, withUuid(uuid), {"Acme"}},
         2,
         4,
         "Product",
         "",
         "string number 0 gives the empty text"},
        {{1, 9, withUuid(uuid), {"Acme"}},
         2,
         4,
         "Version",
         "",
         "a string number beyond the set is empty, not an error"},
        {{1, 9, withUuid(uuid), {"Acme"}},
         2,
         4,
         "UUID",
         nullptr,
         "a UUID of one repeated byte is left out"},
        {{1, 9, withUuid(lastDiffers), {"Acme"}},
         2,
         4,
         "UUID",
         "00000000000000000000000000000001",
         "a UUID differing in its last byte is kept"},
        {{1, 9, withUuid(counting), {"Acme"}},
         2,
         5,
         "UUID",
         "000102030405060708090a0b0c0d0e0f",
         "before 2.6 every byte in table order"},
        {{1, 9, withUuid(counting), {"Acme"}},
         2,
         6,
         "UUID",
         "030201000504070608090a0b0c0d0e0f",
         "from 2.6 the first three fields little-endian, as dmidecode prints them"},
        {{1, 9, withUuid(counting), {"Acme"}},
         3,
         0,
         "UUID",
         "030201000504070608090a0b0c0d0e0f",
         "and in SMBIOS 3"},
        {{0, 9, {1, 2, 0x00, 0xE8, 3, 7}, {"Acme   ", "SABR1.86J.0012.P12.0103051047   ", "   "}},
         2,
         4,
         "Version",
         "SABR1.86J.0012.P12.0103051047",
         "a captured BIOS version's padding is cut"},
        {{0, 9, {1, 2, 0x00, 0xE8, 3, 7}, {"Acme   ", "SABR1.86J.0012.P12.0103051047   ", "   "}},
         2,
         4,
         "Date",
         "",
         "an all-blank string is empty"},
        {{1, 9, withUuid(lastDiffers), {"Acme"}},
         2,
         0,
         "Wake Up",
         nullptr,
         "revision 2.0 has no wake-up type"},
        {{1, 9, withUuid(lastDiffers), {"Acme"}},
         0,
         0,
         "UUID",
         nullptr,
         "revision 0.0 counts as before 2.1"},
        {{1, 9, withUuid(lastDiffers), {"Acme"}},
         3,
         0,
         "Wake Up",
         "Other",
         "revision 3.0 is after 2.1"},
        {{1, 9, system, {"Acme"}},
         2,
         4,
         "Wake Up",
         nullptr,
         "a short structure leaves out what lies beyond it"},
        {{3, 9, {0, 0x19, 0, 0, 0}, {}}, 2, 4, "Type", "", "chassis type 25 has no name"},
        {{3, 9, {0, 0x19, 0, 0, 0}, {}}, 2, 4, "TypeNumber", "25", "but its number is there"},
        {{3, 9, {0, 0x03, 0, 0, 0}, {}}, 2, 4, "Bootup State", nullptr, "length 9 has no states"},
        {{3, 9, {0, 0x03, 0, 0, 0, 3, 3}, {}},
         2,
         4,
         "Power Supply State",
         "Safe",
         "length 11 has the first two"},
        {{3, 9, {0, 0x03, 0, 0, 0, 3, 3}, {}},
         2,
         4,
         "Security Status",
         nullptr,
         "but not what lies beyond it"},
        {{4, 9, {0, 3, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x21}, {}},
         2,
         4,
         "Voltage",
         "FIXME!",
         "the legacy voltage form is not decoded"},
        {{4, 9, {0, 3, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x21}, {}},
         2,
         4,
         "Processor Family",
         "K5 Family",
         "family 18h is K5 in this numbering"},
        {{4, 9, {0, 3, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xB0}, {}},
         2,
         4,
         "Processor Family",
         "",
         "family FEh has no name"},
        {{4, 9, {0, 3, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xB0}, {}},
         2,
         4,
         "Voltage",
         "4.8",
         "48 tenths"},
        {{4, 9, {0, 3, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xB0}, {}},
         2,
         4,
         "Status",
         nullptr,
         "a processor structure of 18 bytes has no status byte"},
        {{4, 9, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05}, {}},
         2,
         4,
         "Status",
         "",
         "status 5 has the empty name"},
        {{4, 9, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05}, {}},
         2,
         4,
         "Socket Populated",
         "False",
         "bit 6 clear"},
        {{0, 9, {0, 0, 0, 0, 0, 0}, {}}, 2, 4, "ROM Size", "64 KBytes", "ROM size byte 0"},
        {{0, 9, {0, 0, 0, 0, 0, 0xFF}, {}}, 2, 4, "ROM Size", "16384 KBytes", "ROM size byte FFh"},
        {{34, 9, {}, {"x"}}, 2, 4, "string_value_0001", "x", "an unknown type keeps its strings"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        const DMIEntry e = decoded(c.s, c.major, c.minor);
        const auto found = e.properties.find(c.name);
        // An absent property and an empty one are different results, so nullptr and "" must not be
        // mixed up in the rows. The ASSERT keeps found from being dereferenced at end(); when it
        // fails, the whole test ends and later rows do not run.
        if (c.value == nullptr)
            EXPECT_EQ(found, e.properties.end());
        else
        {
            ASSERT_NE(found, e.properties.end());
            EXPECT_EQ(found->second, c.value);
        }
    }
    // A class without a name still prints its number, so structures of unlisted types can be told
    // apart in a log.
    EXPECT_EQ(toString(static_cast<DMIClass>(34)), "Unknown(34)");
    EXPECT_EQ(toString(DMI_END_OF_TABLE), "End of table");
    // A default entry is recognisable by both its class name and the handle FFFFh. Handle 0 could
    // not serve as the mark, since the desktop's BIOS has it.
    EXPECT_EQ(toString(DMIEntry().dmiClass), "UNINITIALIZED");
    EXPECT_EQ(DMIEntry().handle, 0xFFFF);
    EXPECT_TRUE(decoded({5, 9, {}, {}}).properties.empty());
    // The std::string makes this a comparison of text, not of addresses. A code past the names
    // gives nullptr, so a caller has to test the result before using it as text.
    EXPECT_EQ(locate_value(0, dmi_wake_up_type), std::string("Reserved"));
    EXPECT_EQ(locate_value(9, dmi_wake_up_type), nullptr);
}

TEST(SMBIOSDecoder, WalkStaysInsideTheTable)
{
    // The first structure takes 10 bytes: 5 of formatted area, "A" and "B" with a NUL each, and
    // the NUL that closes the set. The second takes 6: its header and two NULs, as an empty set
    // still needs both. The cut cases below take prefixes of these 16 bytes.
    const std::string two = hardware_test::table({{2, 1, {1}, {"A", "B"}}, {5, 2, {}, {}}});
    std::vector<TableEntry> all = walkStructureTable(two, 2);
    ASSERT_EQ(all.size(), 2U);
    // Index 0 holds an empty text, so a string number from the structure indexes the array
    // directly: 1 is "A", 2 is "B" and 0 means no string. The structure without strings has that
    // first element too.
    EXPECT_EQ(all[0].strings, (base::StringArray{"", "A", "B"}));
    // The formatted area includes the 4-byte header, so offsets into it count from the type byte:
    // 4 + 1 field = 5.
    EXPECT_EQ(all[0].formatted.size(), 5U);
    EXPECT_EQ(all[1].strings, (base::StringArray{""}));

    struct Case
    {
        // Tables contain NUL bytes, so the literals among the rows give their length explicitly;
        // built from the pointer alone they would end at the first NUL.
        std::string bytes;
        base::UInt32 count;
        // Whole structures only: one whose formatted area or string set runs past the end is not
        // counted, and the walk stops there, keeping those before it.
        std::size_t expected;
        const char* why;
    } const cases[] = {
        {two, 5, 2, "a count above what the table holds stops at its end"},
        {two, 1, 1, "the count alone drives the walk"},
        {two, 0, 0, "a count of 0"},
        {"", 3, 0, "an empty table"},
        {two.substr(0, two.size() - 1), 2, 1, "the last string set is cut off"},
        {two.substr(0, 7), 2, 0, "a string without its NUL at the end of the table"},
        {std::string("\x02\x03\x00\x00\x00\x00", 6), 1, 0, "a length byte below 4"},
        {std::string("\x02\x40\x00\x00\x00\x00", 6), 1, 0, "a formatted area beyond the table"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(walkStructureTable(c.bytes, c.count).size(), c.expected);
    }
}

// A machine whose /dev/mem is a dump.
class SMBIOSReader : public ::testing::Test
{
protected:
    // Stands for the contents of the machine's memory device. A reader that has already read does
    // not notice a new dump until updateDMIInformation() is called.
    void dump(const std::string& bytes) { m_dir.write("dev/mem", bytes); }
    std::string dumpPath() const { return m_dir.file("dev/mem"); }

    // The order of these members matters: m_root takes its value from m_dir's path, so the
    // directory has to be constructed first. Being destroyed in reverse, the environment
    // variable's guard also goes before the directory does.
    testsupport::TempDir m_dir{"smbios-test", 0755};
    testsupport::ScopedEnv m_root{"WEXCM_HOST_ROOT", m_dir.path().c_str()};
    // Constructing the reader reads nothing, so a test can still write its dump in the body before
    // the first query.
    DMIRetriever m_r;
};

TEST_F(SMBIOSReader, ReadsEveryStructureOfADump)
{
    const std::vector<Structure> d = hardware_test::desktop();
    dump(hardware_test::smbiosDump(hardware_test::table(d), static_cast<std::uint16_t>(d.size()), 2,
                                   4, 0x24));
    // Reading is lazy: the reader stays uninitialized until a query is made, and the getClasses()
    // call below triggers the read.
    EXPECT_FALSE(m_r.initialized());
    const base::Array<DMIEntry> systems = m_r.getClasses(DMI_SYSTEM);
    EXPECT_TRUE(m_r.initialized());
    EXPECT_TRUE(m_r.dmiAvailable());
    EXPECT_EQ(systems, base::Array<DMIEntry>{entry(DMI_SYSTEM, 1, DESKTOP_SYSTEM)});
    // The version entry has handle 0, the same as the BIOS structure. It can be reached by class,
    // but stays out of the lookup by handle, where the two would collide.
    EXPECT_EQ(m_r.getClasses(DMI_SMBIOS),
              base::Array<DMIEntry>{entry(DMI_SMBIOS, 0, {{"version", "2.4"}})});
    const auto all = m_r.getAllEntries();
    // The ASSERT guards the loop that follows, which uses a handle as an index into d. That works
    // because the desktop's handles run from 0 to 6 in the order of the vector.
    ASSERT_EQ(all.size(), d.size()) << "the version entry is not among the handles";
    for (const auto& [handle, e] : all) EXPECT_EQ(e, decoded(d[handle]));

    // The class and handle 77 are marks that differ from a default entry, so a lookup that failed
    // but still reset or overwrote its output would show.
    DMIEntry out(DMI_BASE_BOARD, 77);
    EXPECT_FALSE(m_r.getEntry(0x99, out));
    EXPECT_EQ(out, DMIEntry(DMI_BASE_BOARD, 77)) << "a missing handle leaves the entry alone";
    ASSERT_TRUE(m_r.getEntry(0, out));
    EXPECT_EQ(out.dmiClass, DMI_BIOS) << "handle 0 is the BIOS, never the version entry";

    // Later lookups answer from memory: the device is gone, the answers stay.
    m_dir.write("dev/mem", "");
    EXPECT_EQ(m_r.getClasses(DMI_SYSTEM), systems);
}

// Two System structures of one handle, the entry point cases' table.
std::string repeatedHandleTable()
{
    // The first structure's serial is string 2, "SN-1"; the second has string number 0 there and
    // so an empty serial. That difference tells which of the two a lookup by handle returned.
    return hardware_test::table(
        {{1, 0x10, {1, 0, 0, 2}, {"Maker", "SN-1"}}, {1, 0x10, {1, 0, 0, 0}, {"Later"}}});
}

TEST_F(SMBIOSReader, EntryPointCases)
{
    const std::string t = repeatedHandleTable();
    // In the row with the bad SMBIOS sum the DMI part at offset 16 has a checksum of its own,
    // computed before the outer one was spoiled. It still adds up, so the legacy search can find
    // it, but no SMBIOS version comes with it.
    struct Case
    {
        std::string bytes;
        bool available;
        // Counted by class, where both structures of a repeated handle remain; the lookup by
        // handle keeps one of them.
        std::size_t systems;
        std::size_t versions;
        // nullptr means that the handle must not be found at all, while "" means it is found and
        // its serial is empty, as in the later of the two structures.
        const char* serial;  // of the entry of handle 0x10
        const char* why;
    } const cases[] = {
        {hardware_test::smbiosDump(t, 2, 2, 4, 0x00), true, 2, 1, "",
         "two structures of one handle: the later wins"},
        {hardware_test::legacyDump(t, 2, 0x21), true, 2, 0, "",
         "a legacy entry point alone gives no version entry"},
        {hardware_test::smbiosDump(t, 2, 2, 4, 0x21, true), true, 2, 0, "",
         "a bad SMBIOS sum: the legacy search takes its DMI part"},
        {hardware_test::smbiosDump(t, 0, 2, 4, 0x21), true, 0, 1, nullptr, "zero structures"},
        {hardware_test::smbiosDump("", 2, 2, 4, 0x21), true, 0, 1, nullptr,
         "a table length of 0 gives no structures and no error"},
        {std::string(64, 'x'), false, 0, 0, nullptr, "no entry point at all"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        dump(c.bytes);
        // Each row needs its own reader: one that had found something in an earlier row would keep
        // it and report it as available in the rows that expect nothing.
        DMIRetriever r;
        EXPECT_EQ(r.updateDMIInformation(), c.available);
        // Initialized means that a read was attempted, not that it found anything; it is true in
        // the row without an entry point too.
        EXPECT_TRUE(r.initialized());
        EXPECT_EQ(r.getClasses(DMI_SYSTEM).size(), c.systems);
        EXPECT_EQ(r.getClasses(DMI_SMBIOS).size(), c.versions);
        DMIEntry e;
        EXPECT_EQ(r.getEntry(0x10, e), c.serial != nullptr);
        if (c.serial != nullptr)
        {
            EXPECT_EQ(e.properties["Serial Number"], c.serial);
        }
    }
    // A later read that finds nothing keeps what an earlier one found.
    dump(hardware_test::legacyDump(t, 2, 0x21));
    EXPECT_TRUE(m_r.updateDMIInformation());
    dump(std::string(64, 'x'));
    // The result says whether the reader holds information. This second read finds no entry point,
    // yet it returns true because the two structures of the first are still there.
    EXPECT_TRUE(m_r.updateDMIInformation());
    EXPECT_EQ(m_r.getClasses(DMI_SYSTEM).size(), 2U);
}

TEST_F(SMBIOSReader, WithoutADeviceNothingIsAvailable)
{
    // No dump is written in this test, so the temporary root has no device file. The query comes
    // back empty and still counts as the one attempt that sets initialized().
    EXPECT_TRUE(m_r.getClasses(DMI_BIOS).empty());
    EXPECT_TRUE(m_r.initialized());
    EXPECT_FALSE(m_r.dmiAvailable());
    EXPECT_TRUE(m_r.getAllEntries().empty());
    // Both calls hand out the same object, so its users share one set of entries.
    EXPECT_EQ(GetDMIRetriever().get(), GetDMIRetriever().get());
}

// The value dmidecode prints for "Name:" inside the block of the handle.
std::string dmidecodeField(const std::string& output, unsigned handle, const std::string& name)
{
    // dmidecode prints handles as four upper-case hex digits, so 0x77 is looked up as "Handle
    // 0x0077,". The comma ends the number.
    char header[32];
    std::snprintf(header, sizeof header, "Handle 0x%04X,", handle);
    std::size_t at = output.find(header);
    if (at == std::string::npos) return "<no handle>";
    // A blank line closes a block. For the last block there may be none; end is then npos, and no
    // position compares greater than it.
    const std::size_t end = output.find("\n\n", at);
    // The tab in front anchors the name at its start: a search for "ID" must not hit the tail of
    // "UUID: ".
    at = output.find("\t" + name + ": ", at);
    // find() runs on into later blocks, so a hit past end belongs to another structure and counts
    // as missing here.
    if (at == std::string::npos || at > end) return "<no field>";
    // The 3 covers the tab before the name and the colon and blank after it.
    at += name.size() + 3;
    return output.substr(at, output.find('\n', at) - at);
}

// The tests that compare with dmidecode skip that part when the program is absent, so machines
// without it still run the rest.
bool haveDmidecode() { return testsupport::runCommand("test -x /usr/sbin/dmidecode").ok(); }

// One structure as dmidecode prints it: its type and its "Name: value" lines
// (the lines of a nested list left out).
struct PrintedStructure
{
    unsigned type;
    std::map<std::string, std::string> fields;
};

// Goes through the output line by line: a handle line opens a new structure, and the field lines
// after it go to the latest one. Structures keep the order of the table, which
// expectSameAsDmidecode relies on for pairing.
std::vector<PrintedStructure> dmidecodeStructures(const std::string& output)
{
    std::vector<PrintedStructure> all;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
    {
        unsigned handle = 0;
        unsigned type = 0;
        // Both numbers must be read for a line to count as a header. Until the first header all is
        // empty, and the test in the else branch keeps the banner lines from reaching back().
        if (std::sscanf(line.c_str(), "Handle 0x%x, DMI type %u,", &handle, &type) == 2)
            all.push_back({type, {}});
        else if (!all.empty() && line.size() > 1 && line[0] == '\t' && line[1] != '\t')
        {
            // The first ": " splits the line, so a value may contain another. For "\tVendor: Acme
            // BIOS Works" the colon is at 7: the name is characters 1 to 6 and the value starts at
            // 9. A list heading ends in a bare colon and is passed over.
            const std::size_t colon = line.find(": ");
            if (colon != std::string::npos)
                all.back().fields[line.substr(1, colon - 1)] = line.substr(colon + 2);
        }
    }
    return all;
}

// Our property names and dmidecode's for the same fields, by type. Strings
// of type 11 are "string_value_000n" and "String n".
const std::map<unsigned, std::vector<std::pair<const char*, const char*>>> SAME_FIELDS = {
    {0, {{"Vendor", "Vendor"}, {"Version", "Version"}, {"Date", "Release Date"}}},
    {1,
     {{"Manufacturer", "Manufacturer"},
      {"Product", "Product Name"},
      {"Version", "Version"},
      {"Serial Number", "Serial Number"},
      {"Wake Up", "Wake-up Type"}}},
    {2,
     {{"Manufacturer", "Manufacturer"},
      {"Product", "Product Name"},
      {"Version", "Version"},
      {"Serial Number", "Serial Number"}}},
    {3,
     {{"Manufacturer", "Manufacturer"},
      {"Version", "Version"},
      {"Serial Number", "Serial Number"},
      {"Type", "Type"},
      {"Asset Tag Number", "Asset Tag"},
      {"Bootup State", "Boot-up State"},
      {"Power Supply State", "Power Supply State"},
      {"Thermal State", "Thermal State"},
      {"Security Status", "Security Status"}}},
    {4,
     {{"Socket Designation", "Socket Designation"},
      {"Processor Type", "Type"},
      {"Processor Family", "Family"},
      {"Processor Manufacturer", "Manufacturer"},
      {"Processor Version", "Version"}}},
};

// Every structure of the decoded types and of type 11, in table order: the
// same count as dmidecode prints, and each field dmidecode prints has the
// same value ("Not Specified" and "<BAD INDEX>" are our empty text).
void expectSameAsDmidecode(DMIRetriever& r, const std::string& output)
{
    const std::vector<PrintedStructure> printed = dmidecodeStructures(output);
    for (const unsigned type : {0U, 1U, 2U, 3U, 4U, 11U})
    {
        SCOPED_TRACE("type " + std::to_string(type));
        // Structures are paired by their position within a type, not by handle, because the
        // repeated-handle table has two System structures that share one.
        const base::Array<DMIEntry> ours = r.getClasses(static_cast<DMIClass>(type));
        // The pointers refer to elements of printed, which is not changed after this and outlives
        // them.
        std::vector<const PrintedStructure*> theirs;
        for (const PrintedStructure& s : printed)
            if (s.type == type) theirs.push_back(&s);
        // Guards the indexing of theirs below. A failing ASSERT leaves this function only; the
        // calling test goes on.
        ASSERT_EQ(ours.size(), theirs.size());
        for (std::size_t i = 0; i < ours.size(); ++i)
        {
            std::vector<std::pair<std::string, std::string>> names;
            if (type == 11)
            {
                // Counts up from "String 1" until a number is missing, so the names come from what
                // dmidecode printed. The size comparison after the loop then catches a string that
                // only our side has, or one that it lacks.
                for (std::size_t n = 1; theirs[i]->fields.count("String " + std::to_string(n)) != 0;
                     ++n)
                {
                    char own[32];
                    std::snprintf(own, sizeof own, "string_value_%04zu", n);
                    names.emplace_back(own, "String " + std::to_string(n));
                }
                EXPECT_EQ(ours[i].properties.size(), names.size()) << "every OEM string";
            }
            else
            {
                // at() throws for a type without a row in SAME_FIELDS, so a type added to the loop
                // above needs a row there as well, unless it is handled like type 11.
                for (const auto& [own, printedName] : SAME_FIELDS.at(type))
                    names.emplace_back(own, printedName);
            }
            for (const auto& [own, printedName] : names)
            {
                SCOPED_TRACE(own + " of structure " + std::to_string(i));
                const auto field = theirs[i]->fields.find(printedName);
                // The comparison runs one way: a field dmidecode prints must be among our
                // properties, but a property it does not print is not reported.
                if (field == theirs[i]->fields.end()) continue;  // not printed at this length
                const auto property = ours[i].properties.find(own.c_str());
                ASSERT_NE(property, ours[i].properties.end());
                const bool none =
                    field->second == "Not Specified" || field->second == "<BAD INDEX>";
                // dmidecode prints the firmware's padding; the property cuts it.
                std::string value = none ? "" : field->second;
                // For "CHASSIS-77 " the last character that is no blank is at 9, so the erase
                // starts at 10. For an empty or all-blank value find_last_not_of gives npos, npos
                // + 1 wraps to 0, and the whole text goes.
                value.erase(value.find_last_not_of(" \t") + 1);
                EXPECT_EQ(property->second.toStdString(), value);
            }
        }
    }
}

TEST_F(SMBIOSReader, KernelTablesComeFirst)
{
    // The kernel's two files: the entry point alone (its table address the
    // firmware's, not an offset of the table file) and the table alone.
    const std::vector<Structure> d = hardware_test::desktop();
    const std::string t = hardware_test::table(d);
    // The first 31 bytes of this dump serve as the kernel's entry point file; the whole dump
    // serves as /dev/mem in the last row and as dmidecode's input at the end.
    const std::string dump32 =
        hardware_test::smbiosDump(t, static_cast<std::uint16_t>(d.size()), 2, 7, 0x27);
    const std::string dump64 = hardware_test::smbios3Dump(t, 3, 2);
    struct Case
    {
        std::string entryPoint;
        // Filled with 'x' where the kernel's files must be enough: nothing in it looks like an
        // entry point, so the structures cannot have come from there.
        std::string mem;
        std::size_t structures;
        // Shows which entry point was used: 3.2 can only come from the 64-bit one.
        const char* version;
        const char* why;
    } const cases[] = {
        {dump32.substr(0, 31), std::string(64, 'x'), d.size(), "2.7",
         "a 32-bit entry point; no entry point in /dev/mem (UEFI, lockdown)"},
        {dump64.substr(0, 24), std::string(64, 'x'), d.size(), "3.2", "a 64-bit entry point"},
        {std::string(31, 'x'), dump32, d.size(), "2.7", "no valid entry point there: /dev/mem"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        m_dir.write("sys/firmware/dmi/tables/smbios_entry_point", c.entryPoint);
        m_dir.write("sys/firmware/dmi/tables/DMI", t);
        dump(c.mem);
        // A new reader per row, as an old one would keep its structures if a read failed and so
        // hide the failure.
        DMIRetriever r;
        ASSERT_TRUE(r.updateDMIInformation());
        EXPECT_EQ(r.getAllEntries().size(), c.structures);
        EXPECT_EQ(r.getClasses(DMI_SMBIOS),
                  base::Array<DMIEntry>{entry(DMI_SMBIOS, 0, {{"version", c.version}})});
    }
    // Placed after the loop so that the rows above are checked even without dmidecode.
    if (!haveDmidecode()) GTEST_SKIP() << "no /usr/sbin/dmidecode to compare with";
    // The last row left an invalid entry point here and a usable dump in /dev/mem. Both are set
    // back, so that the comparison below is about the kernel's tables.
    m_dir.write("sys/firmware/dmi/tables/smbios_entry_point", dump32.substr(0, 31));
    dump(std::string(64, 'x'));
    DMIRetriever r;
    ASSERT_TRUE(r.updateDMIInformation());
    // dmidecode reads the same bytes from a dump in its own layout.
    const std::string same = m_dir.write("same.dump", dump32);
    // dmidecode gets a separate file because --from-dump expects the entry point and the table
    // together, whereas the reader here has them in two files.
    const testsupport::CommandResult out =
        testsupport::runCommand("/usr/sbin/dmidecode --from-dump " + same);
    ASSERT_TRUE(out.ok()) << out.errorOutput;
    expectSameAsDmidecode(r, out.output);
}

TEST_F(SMBIOSReader, SixtyFourBitEntryPoint)
{
    std::vector<Structure> d = hardware_test::desktop();
    // After the end of table: padding up to the table's maximum size.
    const std::string t = hardware_test::table(d) + hardware_test::table({{2, 0x77, {}, {}}});
    dump(hardware_test::smbios3Dump(t, 3, 2));
    ASSERT_TRUE(m_r.updateDMIInformation());
    EXPECT_EQ(m_r.getClasses(DMI_SMBIOS),
              base::Array<DMIEntry>{entry(DMI_SMBIOS, 0, {{"version", "3.2"}})});
    EXPECT_EQ(m_r.getClasses(DMI_SYSTEM).size(), 1U);
    const auto all = m_r.getAllEntries();
    EXPECT_EQ(all.size(), d.size()) << "nothing after the end-of-table structure";
    EXPECT_EQ(all.count(0x77), 0U);
    // At 3.2 the first three UUID fields are swapped, so an entry decoded at the default 2.4 would
    // not be equal to this one.
    EXPECT_EQ(all.at(1), decoded(d[1], 3, 2)) << "decoded at the entry point's version";

    // A separate reader, because m_r already holds the good dump's entries and would still report
    // them as available. This layout has no "_DMI_" part either, so a bad sum leaves nothing to
    // fall back on.
    DMIRetriever broken;
    dump(hardware_test::smbios3Dump(t, 3, 2, true));
    EXPECT_FALSE(broken.updateDMIInformation()) << "a 64-bit entry point that does not add up";

    if (!haveDmidecode())
        GTEST_SKIP() << "no /usr/sbin/dmidecode: the 64-bit dump is read but not cross-checked";
    // Puts the good dump back for dmidecode, which reads the file itself; m_r still answers from
    // its earlier read.
    dump(hardware_test::smbios3Dump(t, 3, 2));
    const testsupport::CommandResult r =
        testsupport::runCommand("/usr/sbin/dmidecode --from-dump " + dumpPath());
    ASSERT_TRUE(r.ok()) << r.errorOutput;
    // The last 0 is the revision byte at offset 9, which smbios3Dump leaves at zero.
    EXPECT_NE(r.output.find("SMBIOS 3.2.0 present."), std::string::npos) << r.output;
    EXPECT_EQ(all.at(1).properties.at("Serial Number"),
              dmidecodeField(r.output, 1, "Serial Number"));
    EXPECT_EQ(all.at(3).properties.at("Manufacturer"), dmidecodeField(r.output, 3, "Manufacturer"));
    EXPECT_EQ(dmidecodeField(r.output, 0x77, "Manufacturer"), "<no handle>");
    expectSameAsDmidecode(m_r, r.output);
    // From 2.6 on the first three UUID fields are little-endian, as dmidecode
    // prints them.
    EXPECT_EQ(dmidecodeField(r.output, 1, "UUID"), "4c4c4544-0036-3110-8052-b4c04f375131");
    EXPECT_EQ(all.at(1).properties.at("UUID"), "4c4c4544003631108052b4c04f375131");
}

TEST_F(SMBIOSReader, AgreesWithDmidecode)
{
    if (!haveDmidecode()) GTEST_SKIP() << "no /usr/sbin/dmidecode to compare with";
    const std::vector<Structure> d = hardware_test::desktop();
    const std::string t = hardware_test::table(d);
    const auto count = static_cast<std::uint16_t>(d.size());
    const std::string repeated = repeatedHandleTable();
    // The entry point cases that dmidecode --from-dump cannot follow are left
    // out: it reads only the entry point at offset 0 (no legacy search after
    // a bad SMBIOS sum), takes a structure count of 0 for "no count", and
    // fails on a table of length 0.
    const struct
    {
        std::string bytes;
        const char* banner;
        // False for the repeated-handle table, which has none of the handles looked up at the end
        // of the loop.
        bool desktop;
    } dumps[] = {
        {hardware_test::smbiosDump(t, count, 2, 4, 0x24), "SMBIOS 2.4 present.", true},
        {hardware_test::legacyDump(t, count, 0x24), "Legacy DMI 2.4 present.", true},
        {hardware_test::smbiosDump(repeated, 2, 2, 4, 0x00), "SMBIOS 2.4 present.", false},
        {hardware_test::legacyDump(repeated, 2, 0x21), "Legacy DMI 2.1 present.", false},
    };
    for (const auto& one : dumps)
    {
        SCOPED_TRACE(std::string(one.banner) + (one.desktop ? " desktop" : " repeated handle"));
        dump(one.bytes);
        DMIRetriever reader;
        ASSERT_TRUE(reader.updateDMIInformation());
        const testsupport::CommandResult r =
            testsupport::runCommand("/usr/sbin/dmidecode --from-dump " + dumpPath());
        ASSERT_TRUE(r.ok()) << r.errorOutput;
        const std::string& out = r.output;
        // The legacy banner takes its version from the BCD byte: 24h reads as 2.4 and 21h as 2.1.
        EXPECT_NE(out.find(one.banner), std::string::npos);
        expectSameAsDmidecode(reader, out);
        // The lookups below use at(), which would throw on a table without the desktop's handles.
        if (!one.desktop) continue;

        const auto all = reader.getAllEntries();
        const auto p = [&](unsigned h, const char* n)
        { return all.at(static_cast<base::UInt16>(h)).properties.at(n).toStdString(); };
        // The same values in dmidecode's own notation.
        EXPECT_EQ(p(0, "ROM Size"), "512 KBytes");
        EXPECT_EQ(dmidecodeField(out, 0, "ROM Size"), "512 kB");
        // dmidecode prints the linear address, the segment times 16: E800h becomes E8000h. Our
        // Start Address keeps the segment, so the two texts are not compared with each other.
        EXPECT_EQ(dmidecodeField(out, 0, "Address"), "0xE8000");
        // At 2.4 dmidecode does not swap either: without the dashes these are the digits of
        // DESKTOP_SYSTEM.
        EXPECT_EQ(dmidecodeField(out, 1, "UUID"), "44454c4c-3600-1031-8052-b4c04f375131");
        // dmidecode lists the ID bytes in table order, while our property swaps them in pairs, so
        // A5 06 here is 06a5 there.
        EXPECT_EQ(dmidecodeField(out, 4, "ID"), "A5 06 03 00 FF FB EB BF");
        EXPECT_EQ(p(4, "Voltage") + " V", dmidecodeField(out, 4, "Voltage"));
        EXPECT_EQ(p(4, "Max Speed (MHz)") + " MHz", dmidecodeField(out, 4, "Max Speed"));
        EXPECT_EQ(p(4, "Current Speed (MHz)") + " MHz", dmidecodeField(out, 4, "Current Speed"));
        EXPECT_EQ(p(4, "External Clock (MHz)") + " MHz", dmidecodeField(out, 4, "External Clock"));
        // This is the top bit of the enclosure's type byte 83h, which our Type and TypeNumber
        // leave out.
        EXPECT_EQ(dmidecodeField(out, 3, "Lock"), "Present");
        EXPECT_EQ(dmidecodeField(out, 4, "Status"), "Populated, Enabled");
        // The second argument is a handle, not a type: the OEM Strings structure is type 11 but
        // has handle 5, so there is no block 0x000B. Its text is therefore looked for in the whole
        // output.
        EXPECT_EQ(dmidecodeField(out, 11, "String 2"), "<no handle>");
        EXPECT_NE(out.find("String 2: oem two"), std::string::npos);
    }
}
}  // namespace
