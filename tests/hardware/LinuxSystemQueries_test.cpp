// System, BIOS and chassis from SMBIOS dumps (and hwinfo), and the memory
// amounts from meminfo files.
#include "hardware/LinuxSystemQueries.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "DeviceHost.h"
#include "SMBIOSDump.h"
#include "hardware/HWInfoOutput.h"
#include "hardware/PublicHardware.h"
#include "hardware/SMBIOSReader.h"
#include "software/PassCache.h"

namespace
{
using hardware_test::Structure;
using namespace TOVIKNS2::Platform;
using TOVIKNS2::bios_array_t;

// A machine whose SMBIOS tables hold the structures given, read into the
// process's retriever; an empty device at the end.
class SMBIOSMachine : public ::testing::Test
{
protected:
    // The structure count is taken from the same vector as the table bytes, so the two agree. The
    // file must be written before the update, which reads it. An empty vector gives a machine
    // without structures.
    void tables(const std::vector<Structure>& s)
    {
        m_host.file("/dev/mem",
                    hardware_test::smbiosDump(hardware_test::table(s),
                                              static_cast<std::uint16_t>(s.size()), 2, 4, 0x24));
        (void)TOVIKNS2::DMI::GetDMIRetriever()->updateDMIInformation();
    }
    // The retriever belongs to the process and outlives the fixture: without this second read the
    // next test would start with the structures of this one.
    void TearDown() override
    {
        m_host.file("/dev/mem", "");
        (void)TOVIKNS2::DMI::GetDMIRetriever()->updateDMIInformation();
    }
    // hwinfo --bios printing the text given.
    void hwinfo(const std::string& output)
    {
        // The command fails with 2 unless its first argument is --bios. The quotes round EOF keep
        // the shell from expanding the text. The text must be empty or end in a newline: "x" would
        // make the line "xEOF", which does not end the here-document.
        m_host.command("/usr/sbin/hwinfo",
                       "[ \"$1\" = --bios ] || exit 2\ncat <<'EOF'\n" + output + "EOF");
    }

    hardware_test::DeviceHost m_host;
};

// A System structure; an empty text is string number 0 (a string set holds
// no empty strings).
Structure systemOf(const std::string& maker, const std::string& product, const std::string& version,
                   const std::string& serial)
{
    Structure s{1, 0x100, {}, {}};
    for (const std::string& text : {maker, product, version, serial})
    {
        // The text goes in before its number is taken: string numbers count from 1, so the size
        // after the push is the number of the text just added. The texts "Acme", "", "Rev B", "SN"
        // give three strings and the fields 1, 0, 2, 3.
        if (!text.empty()) s.strings.push_back(text);
        s.fields.push_back(static_cast<std::uint8_t>(text.empty() ? 0 : s.strings.size()));
    }
    return s;
}

const std::string HWINFO_SYSTEM =
    "01: None 00.0: 10105 BIOS\n"
    "  [Created at bios.186]\n"
    "  Hardware Class: bios\n"
    "  System Info: #3\n"
    "    Manufacturer: \"HW Maker\"\n"
    "    Product: \"HW Box\"\n"
    "    Version: \"2\"\n"
    "    Serial: \"HW-SN\"\n"
    "  Board Info: #2\n"
    "    Serial: \"BOARD\"\n";

// hwinfo comes in where SMBIOS leaves the serial number empty or unknown, and then fills what is
// still empty: in the third row Acme stays from SMBIOS while the model comes from hwinfo. In the
// row with two structures the serial number is 2, so hwinfo is not asked and the empty maker stays
// empty.
TEST_F(SMBIOSMachine, SystemSources)
{
    struct Case
    {
        std::vector<Structure> structures;
        std::string hwinfo;  // the output of hwinfo --bios
        // In the order maker, model, description, serial number. The model is product and version
        // joined by " - ", or the product alone when the version is empty.
        TOVIKNS2::computer_system_information expected;
        const char* why;
    } const cases[] = {
        {{systemOf(" Acme ", "Model 100", "Rev B", "SN1")},
         HWINFO_SYSTEM,
         {"Acme", "Model 100 - Rev B", "Computer System", "SN1"},
         "SMBIOS alone, trimmed"},
        {{systemOf("Acme", "Model 100", "", "Not Specified")},
         HWINFO_SYSTEM,
         {"Acme", "Model 100", "Computer System", "Not Specified"},
         "no version; a placeholder serial stays and hwinfo is not run"},
        {{systemOf("Acme", "", "Rev B", "  Unknown ")},
         HWINFO_SYSTEM,
         {"Acme", "HW Box - 2", "Computer System", "HW-SN"},
         "an unknown serial asks hwinfo, which fills the empty model"},
        {{systemOf("Acme", "Model 100", "", "")},
         "01: None\n  System Info: #3\n    Product: x\n",
         {"Acme", "Model 100", "Computer System", ""},
         "hwinfo without a serial: the serial ends empty; SMBIOS fields stay"},
        {{systemOf("First", "A", "", "1"), systemOf("", "B", "", "2")},
         HWINFO_SYSTEM,
         {"", "B", "Computer System", "2"},
         "the last structure wins, empty fields included"},
        {{}, "", {"", "", "Computer System", ""}, "neither source"},
        {{},
         HWINFO_SYSTEM,
         {"HW Maker", "HW Box - 2", "Computer System", "HW-SN"},
         "no SMBIOS: hwinfo gives everything"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        tables(c.structures);
        hwinfo(c.hwinfo);
        // The fourth row would otherwise get the third row's listing and end with HW-SN in place
        // of an empty serial number.
        TOVIKNS2::clearPassCaches();  // a new pass: hwinfo's listing is shared within one
        const TOVIKNS2::computer_system_information got = TOVIKNS2::get_system_information();
        EXPECT_EQ(got.manufacturer, c.expected.manufacturer);
        EXPECT_EQ(got.model, c.expected.model);
        EXPECT_EQ(got.description, c.expected.description);
        EXPECT_EQ(got.serial_number, c.expected.serial_number);
    }
}

TEST_F(SMBIOSMachine, HwinfoInPlaceOfSMBIOSOnSUSE)
{
    tables({systemOf("Acme", "Model 100", "", "SN1")});
    hwinfo(HWINFO_SYSTEM);
    // A SUSE system: its release file and release package.
    m_host.file("/etc/SuSE-release", "SUSE Linux Enterprise Server 10 (x86_64)\nVERSION = 10\n");
    m_host.rpm("case \"$*\" in *sles-release*) printf 'SLES|10';; *) exit 1;; esac");
    struct Case
    {
        const char* config;  // null: no configuration file
        const char* serial;
        const char* why;
    } const cases[] = {
        {"USE_HWINFO_ON_SUSE = 1\n", "HW-SN", "hwinfo replaces SMBIOS"},
        {"USE_HWINFO_ON_SUSE = yes\n", "SN1", "only 1 counts"},
        {"OTHER = 1\n", "SN1", "the item missing"},
        {nullptr, "SN1", "no configuration"},
    };
    const testsupport::ScopedEnv systemRoot("WEXCM_ROOT", m_host.root().c_str());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // The row before has left its file behind, so the row without a configuration has to
        // delete it; otherwise it would only test that text again.
        if (c.config != nullptr)
            m_host.file("/etc/opt/brindle/wexcm/tovikcommon.conf", c.config);
        else
            ::unlink((m_host.root() + "/etc/opt/brindle/wexcm/tovikcommon.conf").c_str());
        // The file changes from row to row and no cache is cleared, so the setting has to be read
        // at each query: HW-SN in the first row, SN1 in the second.
        EXPECT_EQ(TOVIKNS2::get_system_information().serial_number, c.serial);
    }
}

TEST_F(SMBIOSMachine, BIOSRecords)
{
    const TOVIKNS2::bios_information defaults;
    tables({});
    // A machine without a BIOS entry still gets one record, made of defaults, so a caller finds a
    // BIOS either way.
    bios_array_t none = TOVIKNS2::gather_bios_info();
    ASSERT_EQ(none.size(), 1U);
    EXPECT_EQ(none[0].name, "System BIOS");
    EXPECT_EQ(none[0].version, "unknown");
    EXPECT_EQ(none[0].manufacturer, "unknown");
    EXPECT_EQ(none[0].target_operating_system, 36);
    EXPECT_EQ(none[0].software_element_state, 3);
    EXPECT_EQ(none[0].software_element_id, "Default System BIOS");
    EXPECT_EQ(none[0].release_date, "");

    // The first, second and fifth field bytes are the string numbers of maker, version and release
    // date. The first entry names its strings 1, 2 and 3; the second names only a version, V2,
    // which must not show up in the result.
    tables({{0,
             0,
             {1, 2, 0x00, 0xE8, 3, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
             {"Acme BIOS", " V1.07 ", "03/14/2011"}},
            {0, 1, {0, 1, 0x00, 0xE8, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"V2"}}});
    // Regression: the SMBIOS BIOS version stayed "unknown" beside the version
    // the entry gives, and a second BIOS entry (an option ROM's) gave a
    // second BIOS with the same name, the key of the instance.
    const bios_array_t one = TOVIKNS2::gather_bios_info();
    ASSERT_EQ(one.size(), 1U) << "the first BIOS entry is the system's";
    EXPECT_EQ(one[0].manufacturer, "Acme BIOS");
    EXPECT_EQ(one[0].version, " V1.07") << "trailing blanks cut, the leading one kept";
    EXPECT_EQ(one[0].release_date, "03/14/2011");
    EXPECT_EQ(one[0].serial_number, "unknown");
    EXPECT_EQ(one[0].smbios_bios_version, " V1.07");
    EXPECT_EQ(one[0].name, defaults.name);

    tables({{0, 1, {0, 0, 0x00, 0xE8, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}}});
    const bios_array_t blank = TOVIKNS2::gather_bios_info();
    ASSERT_EQ(blank.size(), 1U);
    EXPECT_EQ(blank[0].manufacturer, "") << "string number 0 is empty, not unknown";
    EXPECT_EQ(blank[0].version, "");
    // The two version fields part here: the empty text replaces the default of version, but is not
    // passed on to smbios_bios_version.
    EXPECT_EQ(blank[0].smbios_bios_version, "unknown") << "no version to give";
}

TEST_F(SMBIOSMachine, EnclosureRecord)
{
    tables({});
    TOVIKNS2::enclosure_information e = TOVIKNS2::get_enclosure_information();
    EXPECT_TRUE(e.manufacturer.empty() && e.model.empty() && e.serial_number.empty() &&
                e.smbios_asset_tag.empty() && e.reserved.empty() && e.chassis_types.empty());

    // Regression: a laptop on its dock took the dock's serial number (the
    // last enclosure entry) for its own.
    tables({{3, 3, {1, 0x0A, 0, 2, 3, 3, 3, 3, 3, 0, 0, 0, 0}, {"Acme", "CHASSIS-77 ", "ASSET-1"}},
            {3, 4, {0, 0x0C, 0, 1, 0, 3, 3, 3, 3, 0, 0, 0, 0}, {"DOCK-SN2"}}});
    // The first field byte is the maker's string number, the second the chassis type, the fourth
    // and fifth the string numbers of serial number and asset tag. The dock's entry has no maker
    // and the serial number DOCK-SN2.
    e = TOVIKNS2::get_enclosure_information();
    // The types are collected from both entries in table order, 0x0A giving 10 and 0x0C giving 12,
    // while the texts come from the first entry alone.
    EXPECT_EQ(e.chassis_types, (base::Array<base::UInt16>{10, 12})) << "notebook, docking station";
    EXPECT_EQ(e.manufacturer, "Acme") << "the first structure is the computer's own";
    EXPECT_EQ(e.serial_number, "CHASSIS-77");
    EXPECT_EQ(e.smbios_asset_tag, "ASSET-1");

    // A captured firmware's padding: an asset tag of 31 blanks.
    tables({{3,
             3,
             {1, 0x03, 0, 2, 3, 3, 3, 3, 3, 0, 0, 0, 0},
             {"Acme", "CHASSIS-77 ", std::string(31, ' ')}}});
    e = TOVIKNS2::get_enclosure_information();
    EXPECT_EQ(e.serial_number, "CHASSIS-77") << "trailing blanks are cut";
    EXPECT_EQ(e.smbios_asset_tag, "") << "an all-blank string is empty";
}

TEST(HWInfoOutput, SectionsAndValues)
{
    const base::StringArray lines = {"01: x",
                                     "  System Info: #3",
                                     "  \tSerial: inner",
                                     "  System Information: no",
                                     "System Info: top",
                                     "  Board Serial: \"B1\"",
                                     "  Serial:   \"S1\"  ",
                                     "  Open: \"half",
                                     "  Empty:",
                                     "\t\tDeeper: no",
                                     "System Info: second"};
    // The header at the margin beats the indented one before it, and of the two at the margin the
    // first is taken. The last line is as deep as that header, so it ends the section.
    const base::StringArray top = extractHWInfoSection(lines, "System Info");
    EXPECT_EQ(top, (base::StringArray{"System Info: top", "  Board Serial: \"B1\"",
                                      "  Serial:   \"S1\"  ", "  Open: \"half",
                                      "  Empty:", "\t\tDeeper: no"}))
        << "the least indented header; its body ends at a line of its own depth";
    const auto value = [&](const char* key)
    { return get_value_from_hwinfo_output(key, top.begin(), top.end()).toStdString(); };
    // The key is looked for anywhere in a line, so "Serial:" is found in "Board Serial:" first.
    // The quotes round the value are removed, but only as a pair.
    EXPECT_EQ(value("Serial:"), "B1") << "a longer label holding the key comes first";
    EXPECT_EQ(value("Open:"), "\"half");
    EXPECT_EQ(value("Empty:"), "");
    EXPECT_EQ(value("System Info:"), "top") << "the header is part of the section";
    EXPECT_EQ(value("Missing:"), "");

    // Read as a pattern, the brackets would be a group and the dot any character. The line "  x"
    // is as deep as the header and ends the section.
    EXPECT_EQ(extractHWInfoSection({"  A (b).c: 1", "    k: v", "  x"}, "A (b).c"),
              (base::StringArray{"  A (b).c: 1", "    k: v"}))
        << "pattern characters are literal";
    // Tabs are not widened to columns: two blanks and a tab are deeper than two blanks, two tabs
    // are not.
    EXPECT_EQ(extractHWInfoSection({"  H:", "  \tin", "\t\tout"}, "H"),
              (base::StringArray{"  H:", "  \tin"}));
    EXPECT_EQ(extractHWInfoSection({"H:", "", "  k: v"}, "H"), (base::StringArray{"H:"}));
    EXPECT_TRUE(extractHWInfoSection({"system info: x", "System Infos: y"}, "System Info").empty());
}

// Amounts come out in kB whatever the unit: 2048 MB is 2048 * 1024 = 2097152. A product too large
// is capped in bytes: 2^64 - 1 bytes divided by 1024 is 18014398509481983 kB, the figure expected
// in the PB row.
TEST(MemoryParse, Cases)
{
    struct Case
    {
        base::StringArray lines;
        // False does not mean that nothing was read: figures found before the failure stay.
        // Without a SwapFree line the first three are set and the fourth is 0.
        bool ok;
        base::UInt64 total, free, swap, freeSwap;
        const char* why;
    } const cases[] = {
        {{"MemTotal:        4096 kB", "MemFree: 1 KB", "SwapTotal:\t0\tkb", "SwapFree: 0 Kb"},
         true,
         4096,
         1,
         0,
         0,
         "units in any case, tabs between the parts"},
        {{"MemTotal: 2048 MB", "MemFree: 1 GB", "SwapTotal: 1 TB", "SwapFree: 0 kB"},
         true,
         2097152,
         1048576,
         1073741824,
         0,
         "larger units"},
        {{"MemTotal: 4096 kB", "MemFree: 1 kB", "SwapTotal: 2 kB"},
         false,
         4096,
         1,
         2,
         0,
         "no SwapFree line"},
        {{"MemTotal: 1000 bytes", "MemFree: 1 kB", "SwapTotal: 2 kB", "SwapFree: 0 kB"},
         false,
         0,
         0,
         0,
         0,
         "a figure that does not match stops the rest"},
        {{"memtotal: 1 kB", "MemFree: 1 kB", "SwapTotal: 2 kB", "SwapFree: 0 kB"},
         false,
         0,
         0,
         0,
         0,
         "the key's case counts"},
        {{"MemTotal: 99999999999999999999 kB", "MemFree: 1 kB", "SwapTotal: 0 kB",
          "SwapFree: 0 kB"},
         false,
         0,
         0,
         0,
         0,
         "a number beyond 64 bits"},
        {{"MemTotal: 18014398509481984 PB", "MemFree: 1 kB", "SwapTotal: 0 kB", "SwapFree: 0 kB"},
         true,
         18014398509481983ULL,
         1,
         0,
         0,
         "a product past 64 bits ends at the top"},
        {{"MemTotal: 4096 kB", "MemFree: 100 kB", "MemAvailable: 3000 kB", "SwapTotal: 2 kB",
          "SwapFree: 1 kB"},
         true,
         4096,
         3000,
         2,
         1,
         "MemAvailable is what is free: the page cache it counts can be had (regression: "
         "MemFree alone made 86-96 % of memory look used where free showed 38 %)"},
        {{"MemTotal: 4096 kB", "MemFree: 100 kB", "MemAvailable: many", "SwapTotal: 2 kB",
          "SwapFree: 1 kB"},
         true,
         4096,
         100,
         2,
         1,
         "an unreadable MemAvailable leaves MemFree"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // 7 is not expected in any row, so a 0 afterwards proves that the parser cleared the
        // variable itself.
        base::UInt64 t = 7, f = 7, s = 7, fs = 7;
        EXPECT_EQ(parseMemoryInformation(c.lines, t, f, s, fs), c.ok);
        EXPECT_EQ(t, c.total);
        // MemAvailable, when it can be read, takes the place of MemFree: 3000, not 100. It is
        // optional, so a bad one does not make the call fail.
        EXPECT_EQ(f, c.free);
        EXPECT_EQ(s, c.swap);
        EXPECT_EQ(fs, c.freeSwap);
    }
}

TEST(Memory, CapturedAndESX)
{
    const hardware_test::DeviceLog log;
    base::UInt64 t = 7, f = 7, s = 7, fs = 7;
    {
        const hardware_test::DeviceHost host;
        // Fails before the parser runs, which would have set the four to 0.
        EXPECT_FALSE(TOVIKNS2::get_memory_information(t, f, s, fs));
        EXPECT_EQ(t + f + s + fs, 28U) << "no file: nothing written";
        EXPECT_TRUE(log.error("Memory: Unable to open /proc/meminfo"));
        host.file("/proc/meminfo", hardware_test::fixture("proc/meminfo-vm"));
        ASSERT_TRUE(TOVIKNS2::get_memory_information(t, f, s, fs));
        EXPECT_EQ(t, 24682172U);
        EXPECT_EQ(f, 17014720U) << "MemAvailable";
        EXPECT_EQ(s + fs, 0U);
    }
    {
        const hardware_test::DeviceHost host;
        host.file("/proc/meminfo", hardware_test::fixture("proc/meminfo-vm"));
        host.rpm("printf 'VMware ESX Server|3.5.0'");
        // The doubled backslash leaves \n for the shell's printf to turn into a newline.
        // memorySize is in bytes: 8589934592 / 1024 = 8388608 kB.
        host.command("/usr/bin/vimsh",
                     "printf '   memorySize = 8589934592,\\n   overallMemoryUsage = 2048,\\n'");
        ASSERT_TRUE(TOVIKNS2::get_memory_information(t, f, s, fs));
        EXPECT_EQ(t, 8388608U) << "the host's memory, not the console's";
        host.command("/usr/bin/vimsh", "exit 1");
        // t still holds 8388608 from the query before, so the console's figure proves that the
        // file was read after the command failed.
        ASSERT_TRUE(TOVIKNS2::get_memory_information(t, f, s, fs));
        EXPECT_EQ(t, 24682172U) << "the host query failed: the console's file";
        EXPECT_TRUE(
            log.error("Memory: getVMwareMemoryInformation() failed getting a system "
                      "resource variable: "));
    }
}

// This machine's figures against what its /proc/meminfo says.
TEST(Memory, ThisMachine)
{
    std::ifstream in("/proc/meminfo");
    if (!in) GTEST_SKIP() << "no /proc/meminfo";
    base::UInt64 expected = 0;
    for (std::string line; std::getline(in, line);)
    {
        // "MemTotal:" has 9 characters; stoull skips the blanks after it and stops at the unit, so
        // the figure is taken as kB.
        if (line.rfind("MemTotal:", 0) == 0) expected = std::stoull(line.substr(9));
    }
    base::UInt64 t = 0, f = 0, s = 0, fs = 0;
    ASSERT_TRUE(TOVIKNS2::get_memory_information(t, f, s, fs));
    // Only the total is compared exactly, because free memory and swap can change between the two
    // reads.
    EXPECT_EQ(t, expected);
    EXPECT_LE(f, t);
    EXPECT_LE(fs, s);
}
}  // namespace
