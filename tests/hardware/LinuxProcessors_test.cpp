// Processors: the cpuinfo parse, the query on a captured file and on this
// machine, and the VMware ESX host's count.
#include "hardware/LinuxProcessors.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "DeviceHost.h"
#include "base/Format.h"
#include "hardware/ProcessorFunctions.h"

namespace
{
using TOVIKNS2::processor_information;
using TOVIKNS2::Platform::get_all_processors;
using TOVIKNS2::Platform::get_number_of_processors;
using TOVIKNS2::Platform::parse_cpuinfo;

// One processor in the kernel's layout, with tabs before the colons. The ESX tests use it too,
// where it matters that it yields exactly one record.
const char* const PENTIUM4 =
    "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 15\nmodel\t\t: 2\n"
    "model name\t: Intel(R) Pentium(R) 4 CPU 2.80GHz\nstepping\t: 9\ncpu MHz\t\t: 2800.105\n";

processor_information pentium4()
{
    processor_information p;
    p.device_id = "cpu00";
    p.vendor_id = "GenuineIntel";
    p.cpu_family = 15;
    p.cpu_model = 2;
    p.revision = 9;
    p.version = "model 2, stepping 9";
    // The parser knows only the clock in the text, so both speeds are the same: 2800.105 is
    // rounded to 2800.
    p.current_clock_speed = p.max_clock_speed = 2800;
    p.status = "OK";
    // Family also writes the maker into p.manufacturer, which is why that field is not set by
    // hand. As the family code comes from the same function the parser's result is held against,
    // this record pins no number; other tests do that with literal codes.
    p.family = TOVIKNS2::ProcessorFunctions::Family(15, 2, "GenuineIntel", p.manufacturer);
    p.processor_type = 3;
    p.name = "Intel(R) Pentium(R) 4 CPU 2.80GHz";
    return p;
}

bool operator==(const processor_information& a, const processor_information& b)
{
    // A field left out here would go unchecked in the tests that compare whole records, so a new
    // field of processor_information has to be added.
    return a.current_clock_speed == b.current_clock_speed && a.device_id == b.device_id &&
           a.family == b.family && a.manufacturer == b.manufacturer &&
           a.max_clock_speed == b.max_clock_speed && a.name == b.name &&
           a.processor_id == b.processor_id && a.processor_type == b.processor_type &&
           a.revision == b.revision && a.status == b.status && a.version == b.version &&
           a.vendor_id == b.vendor_id && a.cpu_family == b.cpu_family && a.cpu_model == b.cpu_model;
}

TEST(ProcessorParse, AKernelBlockGivesTheWholeRecord)
{
    const base::Array<processor_information> got = parse_cpuinfo(PENTIUM4);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_TRUE(got[0] == pentium4()) << got[0].name << " / " << got[0].version;
    // Checks the helper itself: the maker came out of the Family call, and if it were empty on
    // both sides the comparison above would still pass.
    EXPECT_EQ(pentium4().manufacturer, "Intel");
}

TEST(ProcessorParse, LineCases)
{
    struct Case
    {
        const char* text;
        std::size_t records;
        // Numbers are padded to two digits and longer ones kept: 2 gives cpu02, 128 gives cpu128.
        // A word that is no number gives 1000 plus the record's index, so the second record
        // becomes cpu1001. With no word at all the id stays empty, yet the record exists.
        const char* deviceIds;  // joined by ","
        // Rounded to the nearest whole MHz: 1866.5 gives 1867 and 1866.49 gives 1866. Negative or
        // unreadable speeds give 0, and 1e30 stops at 4294967295, the largest 32-bit value.
        unsigned speed;         // of the last record
        unsigned revision;      // of the last record
        // The text is put together when the stepping line is read, from the model seen before it.
        // Without a model the revision is still stored, but the version stays empty; a stepping
        // that does not convert leaves both alone.
        const char* version;    // of the last record
        const char* why;
    } const cases[] = {
        {"", 0, "", 0, 0, "", "an empty file"},
        {"vendor_id : GenuineIntel\nmodel : 2\n", 0, "", 0, 0, "", "no processor line"},
        {"processor : 12\nprocessor : 128\nprocessor : 12\n", 3, "cpu12,cpu128,cpu12", 0, 0, "",
         "numbers kept, repeated ones too"},
        {"processor : x\nProcessor : y\n", 2, "cpu1000,cpu1001", 0, 0, "",
         "not a number: index plus 1000; keys in any case"},
        {"processor :\ncpu MHz : 800.000\n", 1, "", 800, 0, "",
         "no number: no device id, later lines still fill the record"},
        {"processor : 2 extra words\n", 1, "cpu02", 0, 0, "", "extra words after the number"},
        {"processor : 0\ncpu MHz : 1866.5\n", 1, "cpu00", 1867, 0, "", "rounded up"},
        {"processor : 0\nCPU mhz : 1866.49\n", 1, "cpu00", 1866, 0, "", "rounded down"},
        {"processor : 0\ncpu MHz : fast\n", 1, "cpu00", 0, 0, "", "a speed that is no number"},
        {"processor : 0\ncpu MHz : -5\n", 1, "cpu00", 0, 0, "", "a negative speed is 0"},
        {"processor : 0\ncpu MHz : 1e30\n", 1, "cpu00", 4294967295U, 0, "",
         "a speed past 32 bits is clamped"},
        {"processor : 0\nmodel : 3\nstepping : x\n", 1, "cpu00", 0, 0, "",
         "a stepping that is no number leaves the version"},
        {"processor : 0\nstepping : 4\n", 1, "cpu00", 0, 4, "", "no model: no version"},
        {"processor : 0\nmodel : 3\nstepping : 4\n", 1, "cpu00", 0, 4, "model 3, stepping 4",
         "model then stepping"},
        {"processor : 0\nmodel : 3\nstepping : 4 5\n", 1, "cpu00", 0, 0, "",
         "a stepping line of four words changes nothing"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        const base::Array<processor_information> got = parse_cpuinfo(c.text);
        ASSERT_EQ(got.size(), c.records);
        base::String ids;
        for (const processor_information& p : got)
        {
            if (!ids.empty()) ids += ",";
            ids += p.device_id;
            // The status does not depend on the other lines; even a record with nothing but a
            // processor line is "OK".
            EXPECT_EQ(p.status, "OK");
        }
        EXPECT_EQ(ids, c.deviceIds);
        // The checks below read the last record, which an empty result does not have.
        if (got.empty()) continue;
        EXPECT_EQ(got.back().current_clock_speed, c.speed);
        // The parser by itself sets the maximum to the current clock; a better value is looked up
        // only by get_all_processors.
        EXPECT_EQ(got.back().max_clock_speed, c.speed);
        EXPECT_EQ(got.back().revision, c.revision);
        EXPECT_EQ(got.back().version, c.version);
    }
}

TEST(ProcessorParse, NamesVendorsAndCodes)
{
    // The first block is made of cut-off lines: names without values, and the lone words "cpu" and
    // "model". They must leave their fields at the defaults without disturbing the second block.
    // "cpu cores : 2" starts with the same word as the family line but must not set cpu_family.
    base::Array<processor_information> got = parse_cpuinfo(
        "processor : 0\nvendor_id : Geode by NSC\nmodel name :\ncpu cores : 2\ncpu family :\n"
        "cpu\nmodel\nprocessor : 1\nvendor_id : AuthenticAMD\ncpu family : 15\nmodel : 5\n"
        "model name : AMD Opteron(tm) Processor 248\n");
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[0].vendor_id, "Geode by NSC");
    EXPECT_EQ(got[0].name, "") << "a model name line of three words";
    EXPECT_EQ(got[0].cpu_family, 0) << "a family line without value";
    EXPECT_EQ(got[0].cpu_model, 0) << "a lone model word";
    EXPECT_EQ(got[1].manufacturer, "AMD");
    EXPECT_EQ(got[1].name, "AMD Opteron(tm) Processor 248") << "no doubled maker or kind";
    EXPECT_EQ(got[1].processor_type, 3);
    // Family needs somewhere to write the maker; the value is not used here, since
    // got[1].manufacturer is checked above.
    base::String maker;
    EXPECT_EQ(got[1].family, TOVIKNS2::ProcessorFunctions::Family(15, 5, "AuthenticAMD", maker));
}

TEST(ProcessorParse, CurrentProcessorsNamedOnce)
{
    struct Case
    {
        const char* text;
        // Runs of blanks in the brand string shrink to one: "CPU       M 350  @" becomes "CPU M
        // 350 @". Nothing is added before or after it.
        const char* name;
        // The brand in the name decides the code where the family number is shared: family 6 gives
        // 206, 43 or 2 in these cases, depending on the name alone or on its lacking a known
        // brand.
        base::UInt16 family;
        const char* why;
    } const cases[] = {
        {"processor : 0\nvendor_id : GenuineIntel\ncpu family : 6\nmodel : 37\n"
         "model name : Intel(R) Core(TM) i3 CPU       M 350  @ 2.27GHz\n",
         "Intel(R) Core(TM) i3 CPU M 350 @ 2.27GHz", 206,
         "a name holding maker and kind; family 6 above model 15 by the brand"},
        {"processor : 0\nvendor_id : AuthenticAMD\ncpu family : 23\nmodel : 1\n"
         "model name : AMD EPYC\n",
         "AMD EPYC", 107,
         "the maker once; family 23 (Zen) by the brand; the brand string as lscpu shows it "
         "(regression: \"AMD EPYC processor\")"},
        {"processor : 0\nvendor_id : AuthenticAMD\ncpu family : 25\nmodel : 1\n"
         "model name : AMD EPYC 7763 64-Core Processor\n",
         "AMD EPYC 7763 64-Core Processor", 107, "the kind once"},
        {"processor : 0\nvendor_id : GenuineIntel\ncpu family : 6\nmodel : 28\n"
         "model name : Intel(R) Atom(TM) CPU N270   @ 1.60GHz\n",
         "Intel(R) Atom(TM) CPU N270 @ 1.60GHz", 43, "Atom"},
        {"processor : 0\nvendor_id : GenuineIntel\ncpu family : 6\nmodel : 167\n"
         "model name : Genuine Intel(R) 0000\n",
         "Genuine Intel(R) 0000", 2, "no brand known: Unknown"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        const base::Array<processor_information> got = parse_cpuinfo(c.text);
        ASSERT_EQ(got.size(), 1U);
        EXPECT_EQ(got[0].name, c.name);
        EXPECT_EQ(got[0].family, c.family);
    }
}

TEST(ProcessorParse, AlphaAndPowerPCForms)
{
    // This form states how many processors there are instead of giving each a block, so the one
    // description has to be repeated for three records that differ in their device ids.
    const base::Array<processor_information> alpha =
        parse_cpuinfo(hardware_test::fixture("proc/cpuinfo-alpha-3cpu"));
    ASSERT_EQ(alpha.size(), 3U) << "cpus detected";
    for (std::size_t i = 0; i < alpha.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(alpha[i].device_id, base::Format("cpu0%1", i));
        EXPECT_EQ(alpha[i].name, "Alpha EV56 processor");
        EXPECT_EQ(alpha[i].current_clock_speed, 533U);
        EXPECT_EQ(alpha[i].family, 53) << "EV56 is the 21164a";
        EXPECT_EQ(alpha[i].status, "OK");
    }
    // This form has to give the same kind of record, with a name, a family and both clocks,
    // although it describes no x86 processor.
    const base::Array<processor_information> power =
        parse_cpuinfo(hardware_test::fixture("proc/cpuinfo-power9"));
    ASSERT_EQ(power.size(), 2U);
    EXPECT_EQ(power[1].device_id, "cpu01");
    EXPECT_EQ(power[1].name, "POWER9 (architected) processor");
    EXPECT_EQ(power[1].current_clock_speed, 2200U);
    EXPECT_EQ(power[1].max_clock_speed, 2200U);
    EXPECT_EQ(power[1].family, 32) << "Power PC Family";
}

TEST(Processors, MaximumClockFromCpufreqAndAlphaCount)
{
    const hardware_test::DeviceHost host;
    // A scaled-down Atom: cpuinfo gives the current clock.
    host.file("/proc/cpuinfo",
              "processor : 0\nvendor_id : GenuineIntel\ncpu family : 6\nmodel : 28\n"
              "model name : Intel(R) Atom(TM) CPU N270   @ 1.60GHz\ncpu MHz : 800.000\n"
              "processor : 1\ncpu MHz : 800.000\n");
    // The kernel gives this value in kHz, so 1600000 becomes 1600 MHz. Only cpu0 has the file; the
    // second processor has neither the file nor a model name and falls back to its current 800
    // MHz.
    host.file("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "1600000\n");
    const base::Array<processor_information> got = get_all_processors();
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[0].current_clock_speed, 800U);
    EXPECT_EQ(got[0].max_clock_speed, 1600U);
    EXPECT_EQ(got[1].max_clock_speed, 800U) << "no cpufreq nor brand: the current clock";

    // Regression: without cpufreq the most was the current clock, an Atom
    // idling at 800 MHz whose name says 1.60 GHz.
    host.file("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "");
    // The file was emptied, not removed, and an empty one counts as no value. The maximum then
    // comes from the name: "@ 1.60GHz" gives 1600.
    EXPECT_EQ(get_all_processors()[0].max_clock_speed, 1600U) << "the brand's rated clock";

    // Replaces the Atom's text on the same host. The count and the list must agree on three
    // processors even though this form is not counted by processor lines.
    host.file("/proc/cpuinfo", hardware_test::fixture("proc/cpuinfo-alpha-3cpu"));
    EXPECT_EQ(get_number_of_processors(), 3U);
    EXPECT_EQ(get_all_processors().size(), 3U);
}

// A count made without the parser, to hold its result against. Calling rfind with position 0 tests
// only the start of the line, so "processor" further along does not count.
std::size_t processorLines(const std::string& text)
{
    std::istringstream in(text);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("processor", 0) == 0) ++n;
    return n;
}

TEST(Processors, CapturedMachine)
{
    const hardware_test::DeviceHost host;
    const hardware_test::DeviceLog log;
    // Nothing has been put on the host yet, so both queries fail to open the file. They return an
    // empty list and 0 and report it in the log, which was set up beforehand to catch the
    // messages.
    EXPECT_TRUE(get_all_processors().empty()) << "no /proc/cpuinfo";
    EXPECT_EQ(get_number_of_processors(), 0U);
    EXPECT_TRUE(log.error("Processor: Could not open /proc/cpuinfo"));
    EXPECT_TRUE(log.error("Processor:   Unable to open \"/proc/cpuinfo\""));

    host.file("/proc/cpuinfo", hardware_test::fixture("proc/cpuinfo-xeon-vm"));
    const base::Array<processor_information> got = get_all_processors();
    ASSERT_EQ(got.size(), 8U);
    for (std::size_t i = 0; i < got.size(); ++i)
    {
        SCOPED_TRACE(i);
        // The fixed "0" in the format is enough for the eight processors here; from index 10 on it
        // would no longer match the two-digit ids.
        EXPECT_EQ(got[i].device_id, base::Format("cpu0%1", i));
        EXPECT_EQ(got[i].name, "Intel(R) Xeon(R) Processor");
        EXPECT_EQ(got[i].family, 179) << "family 6 model 167: Xeon from the name";
        EXPECT_EQ(got[i].current_clock_speed, 2600U);
        EXPECT_EQ(got[i].version, "model 167, stepping 1");
        EXPECT_EQ(got[i].vendor_id, "GenuineIntel");
    }
    EXPECT_EQ(get_number_of_processors(), 8U);
}

// The ESX service console: vimsh installed, the package database naming
// VMware, and a host summary with the given core count line.
void esxConsole(const hardware_test::DeviceHost& host, const std::string& summary)
{
    host.rpm("printf 'VMware ESX Server|3.5.0'");
    // The summary becomes the format of a shell printf, so the "\\n" in the cases reaches it as a
    // backslash and an n and is printed as a line end. A percent sign or single quote in a summary
    // would break the script.
    host.command("/usr/bin/vimsh", "printf '" + summary + "'");
    host.file("/proc/cpuinfo", PENTIUM4);
}

TEST(Processors, ESXHostCount)
{
    struct Case
    {
        std::string summary;
        // Only a single parsed record is multiplied: with a host count of 4 it becomes cpu00 to
        // cpu03. Without a usable count the parsed records stand as they are.
        std::size_t records;
        base::UInt32 count;
        const char* why;
    } const cases[] = {
        {"   numCpuCores = 4,\\n", 4, 4, "one parsed record copied up to the host's count"},
        {"   numCpuCores = 1,\\n", 1, 1, "a count of 1 adds nothing"},
        {"   nothing here\\n", 1, 1, "no count from the host: the parsed record and the lines"},
        {"   numCpuCores = 0,\\n", 1, 1, "a count of 0 is no count"},
    };
    // Declared outside the loop so that messages logged during the cases can still be checked
    // after it.
    const hardware_test::DeviceLog log;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // A new host for each case, so that no summary or file of the case before is left over.
        const hardware_test::DeviceHost host;
        esxConsole(host, c.summary);
        const base::Array<processor_information> got = get_all_processors();
        ASSERT_EQ(got.size(), c.records);
        for (std::size_t i = 0; i < got.size(); ++i)
        {
            // Copies differ from the parsed record only in their device id; everything else,
            // clocks and version included, must be the same.
            processor_information expected = pentium4();
            expected.device_id = base::Format("cpu0%1", i);
            EXPECT_TRUE(got[i] == expected) << i;
        }
        EXPECT_EQ(get_number_of_processors(), c.count);
    }
    const hardware_test::DeviceHost host;
    esxConsole(host, "   numCpuCores = 4,\\n");
    // The added line makes a second record, so the host's count of 4 no longer applies to the
    // list.
    host.file("/proc/cpuinfo", std::string(PENTIUM4) + "processor : 1\n");
    EXPECT_EQ(get_all_processors().size(), 2U) << "two parsed records stay two";
    EXPECT_TRUE(
        log.error("Processor: get_number_of_processors() failed getting a system "
                  "resource variable: "));
    EXPECT_TRUE(log.error("Processor: get_all_processors() got no processor count from the host"));
}

TEST(Processors, ThisMachine)
{
    // No DeviceHost is created in this test, so the queries see the real machine. Where the file
    // cannot be opened the test is skipped, not failed.
    std::ifstream in("/proc/cpuinfo");
    if (!in) GTEST_SKIP() << "no /proc/cpuinfo";
    std::ostringstream text;
    text << in.rdbuf();
    // Counted from the text directly, so the list and the number are each checked against
    // something other than one another.
    const std::size_t expected = processorLines(text.str());
    const base::Array<processor_information> got = get_all_processors();
    EXPECT_EQ(got.size(), expected);
    EXPECT_EQ(get_number_of_processors(), expected);
    for (const processor_information& p : got) EXPECT_TRUE(p.device_id.startsWith("cpu"));
}
}  // namespace
