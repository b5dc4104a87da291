// LinuxProcessors.cpp - processors from /proc/cpuinfo, with the ESX host's
// count on a service console.
#include "hardware/LinuxProcessors.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/LogAppender.h"
#include "base/Logger.h"
#include "hardware/ProcessorFunctions.h"
#include "hardware/VMwareESX.h"
#include "software/TOVIK_MockUname.h"
#include "text/OrvaneTextOperations.h"
#include "tovikcommon/FileUtils.h"
#include "tovikcommon/Grep.h"

// Messages are built only when the level admits them, and name the
// function that logs.
#define PROCESSOR_DEBUG(LOGGER, MESSAGE) \
    BASE_LOG_DEBUG(LOGGER, base::String("Processor: ") + (MESSAGE))
#define PROCESSOR_ERROR(LOGGER, MESSAGE) \
    BASE_LOG_ERROR(LOGGER, base::String("Processor: ") + (MESSAGE))

namespace TOVIKNS2
{
namespace Platform
{
namespace
{
const char* const CPUINFO = "/proc/cpuinfo";

// Numbers get at least two digits: 7 gives "cpu07", 123 gives "cpu123". cpufreqMaximum reads the
// number back from the text after "cpu", so a change of prefix or number form has to be made in
// both places.
base::String deviceId(base::UInt64 number)
{
    char text[32];
    std::snprintf(text, sizeof text, "cpu%02llu", static_cast<unsigned long long>(number));
    return base::String(text);
}

// Puts the words of a value back together with one blank between them, so runs of blanks in the
// line are lost. A first at or past the end gives an empty string.
base::String joinFrom(const base::StringArray& words, std::size_t first)
{
    base::String out;
    for (std::size_t i = first; i < words.size(); ++i)
    {
        if (i > first) out += " ";
        out += words[i];
    }
    return out;
}

bool is(const base::String& word, const char* key) { return word.equalsIgnoreCase(key); }

// Whole MHz of a speed text, rounded; out-of-range speeds are clamped.
base::UInt32 megahertz(const base::String& text)
{
    const base::Real64 value = text.toReal64();
    // Written as a negated test so that NaN, for which this comparison is false, gives 0 along
    // with the negative speeds.
    if (!(value >= 0.0)) return 0;
    const base::Real64 rounded = std::floor(value + 0.5);
    // Tested before the cast, since converting a floating value outside the target's range is
    // undefined in C++; positive infinity ends here too.
    if (rounded >= static_cast<base::Real64>(std::numeric_limits<base::UInt32>::max()))
        return std::numeric_limits<base::UInt32>::max();
    return static_cast<base::UInt32>(rounded);
}

constexpr base::UInt16 POWER_PC_FAMILY = 32;
constexpr base::UInt16 ALPHA_FAMILY = 48;
// Distinct from 0, which is a family never set. parse_cpuinfo treats both as open and tries
// familyOfBrand, which can itself give this code back.
constexpr base::UInt16 UNKNOWN_FAMILY = 2;

bool containsIgnoringCase(const base::String& text, const char* part)
{
    return base::String(text).toLowerCase().indexOf(base::String(part).toLowerCase()) !=
           base::String::npos;
}

bool hasWordIgnoringCase(const base::String& text, const char* word)
{
    // Whole words between blanks count: "Processor" matches "processor", but "coprocessor" does
    // not, so a name with only that word still gets its suffix.
    for (const base::String& w : text.tokenize(" \t"))
    {
        if (w.equalsIgnoreCase(word)) return true;
    }
    return false;
}

// The name of a model text: the maker before it and " processor" after it,
// each only where the text does not already hold it ("Intel(R) Core(TM) i3
// CPU M 350 @ 2.27GHz" stays as it is).
base::String processorName(const base::String& maker, const base::String& model)
{
    base::String name;
    if (!maker.empty() && !containsIgnoringCase(model, maker.c_str())) name = maker + " ";
    name += model;
    name.trim();
    if (!hasWordIgnoringCase(name, "processor") && !hasWordIgnoringCase(name, "CPU"))
        name += " processor";
    return name;
}

// The name of a brand string: the maker before it where it does not hold
// it already.
base::String brandName(const base::String& maker, const base::String& brand)
{
    // fieldLine passes the manufacturer that setCodes has filled in by then; while it is still
    // empty the name is the brand string alone.
    base::String name;
    if (!maker.empty() && !containsIgnoringCase(brand, maker.c_str())) name = maker + " ";
    name += brand;
    return name.trim();
}

// The rated clock of a brand string ("... CPU N270 @ 1.60GHz" gives 1600,
// "... @ 800MHz" 800); 0 where it names none.
base::UInt32 ratedClock(const base::String& name)
{
    const std::size_t at = name.lastIndexOf('@');
    if (at == base::String::npos) return 0;
    base::String text = name.substring(at + 1);
    text.trim();
    double value = 0;
    char unit[4] = {};
    // Both the number and the unit have to be read. %3[ stores at most three letters and a
    // terminator, which just fills unit, and unlike %lf it skips no blanks: the unit has to follow
    // the number directly. !(value > 0) turns away NaN as well as zero and negative clocks.
    if (std::sscanf(text.c_str(), "%lf%3[GMHzgmhz]", &value, unit) != 2 || !(value > 0)) return 0;
    const base::String u(unit);
    // For "1.60GHz", 1.60 * 1000 + 0.5 is 1600.5 and the floor gives 1600. The added half makes up
    // for products that land just below a whole number.
    if (u.equalsIgnoreCase("GHz")) return static_cast<base::UInt32>(std::floor(value * 1000 + 0.5));
    if (u.equalsIgnoreCase("MHz")) return static_cast<base::UInt32>(std::floor(value + 0.5));
    return 0;
}

// The width of the running system's addresses from its machine name: 64
// for the 64-bit kernels, 32 for the others named here, 0 when unknown.
base::UInt16 addressWidth()
{
    // This is the kernel's width, not the processor's: a 64-bit processor under an i686 kernel
    // gives 32.
    base::String os, release, version, machine;
    if (!callUname(os, release, version, machine)) return 0;
    // Whole names are tried before the prefixes below: "ppc64", "arm64", "s390x", "sparc64" and
    // "mips64" also begin with a narrow name and would give 32 if the order were turned round.
    for (const char* wide : {"x86_64", "amd64", "aarch64", "arm64", "ppc64", "ppc64le", "s390x",
                             "sparc64", "riscv64", "mips64", "ia64", "alpha", "loongarch64"})
        if (machine.equalsIgnoreCase(wide)) return 64;
    if (machine.startsWith("i") && machine.endsWith("86")) return 32;
    for (const char* narrow : {"arm", "ppc", "s390", "sparc", "mips", "riscv32"})
        if (machine.startsWith(narrow)) return 32;
    return 0;
}

// The CIM family of a processor the model table gives no code for, from
// the brand its name holds; UNKNOWN_FAMILY when it holds none known.
base::UInt16 familyOfBrand(const base::String& name)
{
    struct Brand
    {
        const char* text;
        base::UInt16 code;
    };
    // The first row whose text occurs in the name wins, so order counts: "Pentium III Xeon" holds
    // two brands and gives 179, as Xeon stands before Pentium. The Core brands are listed with and
    // without "(TM)" because the text has to occur as written, apart from case.
    static const Brand BRANDS[] = {
        {"Core(TM) i3", 206}, {"Core i3", 206}, {"Core(TM) i5", 205}, {"Core i5", 205},
        {"Core(TM) i7", 198}, {"Core i7", 198}, {"Core(TM) i9", 207}, {"Core i9", 207},
        {"Xeon", 179},        {"Atom", 43},     {"Celeron", 15},      {"Pentium", 11},
        {"EPYC", 107},        {"Ryzen", 107},   {"Opteron", 132},     {"Athlon", 28},
    };
    for (const Brand& brand : BRANDS)
    {
        if (containsIgnoringCase(name, brand.text)) return brand.code;
    }
    return UNKNOWN_FAMILY;
}

// The Alpha's processor codes by "cpu model" (EV56 is the 21164a).
base::UInt16 alphaFamily(const base::String& model)
{
    // Compared as whole names, unlike the brands above, so "EV5" and "EV56" cannot be taken for
    // each other and the order of the rows does not matter.
    static const std::pair<const char*, base::UInt16> MODELS[] = {
        {"EV4", 49},    {"EV45", 49},   {"LCA4", 50}, {"EV5", 51},  {"EV56", 53},
        {"PCA56", 52},  {"PCA57", 52},  {"EV6", 54},  {"EV67", 54}, {"EV68CB", 54},
        {"EV68AL", 54}, {"EV68CX", 54}, {"EV7", 55},  {"EV79", 55}};
    for (const auto& [name, code] : MODELS)
    {
        if (model.equalsIgnoreCase(name)) return code;
    }
    return ALPHA_FAMILY;
}

// An Alpha's cpuinfo has no "processor" lines: one block for the machine
// with "cpus detected : N". N records, each named from "cpu" and "cpu
// model", clocked from "cycle frequency [Hz]".
base::Array<processor_information> parseAlpha(const base::String& text)
{
    // parse_cpuinfo comes here only when the text gave no "processor" record. The fields are
    // gathered over the whole text first and the records made at the end, so the lines may come in
    // any order.
    base::Array<processor_information> records;
    base::String cpu;
    base::String model;
    base::UInt32 speed = 0;
    base::UInt64 detected = 0;
    for (const base::String& line : text.tokenize("\n"))
    {
        const std::size_t colon = line.indexOf(':');
        if (colon == base::String::npos) continue;
        base::String key = line.substring(0, colon);
        key.trim();
        base::String value = line.substring(colon + 1);
        value.trim();
        try
        {
            if (key.equalsIgnoreCase("cpu"))
                cpu = value;
            else if (key.equalsIgnoreCase("cpu model"))
                model = value;
            else if (key.equalsIgnoreCase("cycle frequency [Hz]"))
            {
                const base::StringArray words = value.tokenize(" \t");
                const base::Real64 hertz = words.empty() ? 0.0 : words[0].toReal64();
                // 599999994 Hz gives 600 MHz. The upper bound keeps the result within 1e9, which
                // fits 32 bits, so the cast is defined; a value outside the bounds leaves the
                // speed as it was.
                if (hertz > 0.0 && hertz < 1e15)
                    speed = static_cast<base::UInt32>(std::floor(hertz / 1e6 + 0.5));
            }
            else if (key.equalsIgnoreCase("cpus detected"))
                detected = value.toUInt32();
        }
        catch (const base::StringConversionException&)
        {
            // A value that is no number leaves its field.
        }
    }
    // The cap of 4096 bounds the number of records that a wildly large count in the text can make.
    for (base::UInt64 i = 0; i < detected && i < 4096; ++i)
    {
        processor_information p;
        p.status = "OK";
        p.device_id = deviceId(i);
        p.name = processorName(base::String(), (cpu + " " + model).trim());
        p.current_clock_speed = p.max_clock_speed = speed;
        // The model table speaks for the Alpha alone, so another "cpu" value gives UNKNOWN_FAMILY
        // without a look at the model.
        p.family = cpu.equalsIgnoreCase("Alpha") ? alphaFamily(model) : UNKNOWN_FAMILY;
        p.processor_type = 3;
        records.push_back(p);
    }
    return records;
}

// The most the processor's clock can be, in MHz, from cpufreq
// ("cpuinfo_max_freq", kHz); 0 where the kernel gives none.
base::UInt32 cpufreqMaximum(const base::String& deviceIdText)
{
    if (!deviceIdText.startsWith("cpu")) return 0;
    try
    {
        // "cpu00" gives 0 and so the directory cpu0: the kernel's directory names carry no
        // padding, hence the trip through a number.
        const base::UInt32 number = deviceIdText.substring(3).toUInt32();
        std::ifstream in(
            base::fixedPath(
                base::Format("/sys/devices/system/cpu/cpu%1/cpufreq/cpuinfo_max_freq", number))
                .c_str());
        unsigned long long kilohertz = 0;
        if (!(in >> kilohertz)) return 0;
        // Adding 500 rounds to the nearest MHz: 2266500 kHz gives 2267, 2266499 gives 2266.
        return static_cast<base::UInt32>((kilohertz + 500) / 1000);
    }
    catch (const base::StringConversionException&)
    {
        return 0;
    }
}

void setCodes(const base::Logger& logger, processor_information& p)
{
    // The manufacturer goes to Family to be filled in, and the "model name" branch of fieldLine
    // then puts it before the brand string. This works because cpuinfo usually lists family and
    // model ahead of the name; a name line that came first would be stored without the maker.
    p.family = ProcessorFunctions::Family(p.cpu_family, p.cpu_model, p.vendor_id, p.manufacturer);
    p.processor_type = ProcessorFunctions::ProcessorType(p.cpu_family, p.cpu_model, p.vendor_id);
    PROCESSOR_DEBUG(logger,
                    base::Format("  Setting family to %1, processor type to %2, and manufacturer "
                                 "to %3",
                                 p.family, p.processor_type, p.manufacturer));
}

void startRecord(const base::Logger& logger, base::Array<processor_information>& records,
                 const base::StringArray& words, const base::String& line)
{
    const std::size_t index = records.size();
    PROCESSOR_DEBUG(logger, base::Format("  Found processor #%1", index));
    processor_information p;
    p.status = "OK";
    // The record is added even so: it keeps its place in the count, and the field lines that
    // follow go to it rather than overwriting the record before.
    if (words.size() < 3)
    {
        PROCESSOR_DEBUG(logger,
                        base::Format("  Expected different text on procesor line: found %1 items, "
                                     "expected 3",
                                     words.size()));
        records.push_back(p);
        return;
    }
    if (words.size() > 3)
        PROCESSOR_DEBUG(logger, "  Discarded extra text after CPU number: " + joinFrom(words, 3));
    // Stands when the number does not convert: the third record (index 2) becomes "cpu1002", clear
    // of the low numbers of the properly listed ones.
    base::UInt64 number = index + 1000;
    try
    {
        number = words[2].toUInt32();
        PROCESSOR_DEBUG(logger, base::Format("  CPU number was listed as %1", number));
    }
    catch (const base::StringConversionException&)
    {
        PROCESSOR_DEBUG(logger, base::Format("Unable to get CPU number from line \"%1\"", line));
    }
    p.device_id = deviceId(number);
    PROCESSOR_DEBUG(logger, "  Setting the device id as " + p.device_id);
    records.push_back(p);
}

// One field line of the current record.
void fieldLine(const base::Logger& logger, processor_information& p, const base::StringArray& words)
{
    // The caller passes at least one word, so words[0] can be read at once, while words[1] needs
    // the test below. The order of the branches matters: "model name" has to come before the plain
    // "model" branch, which looks at the first word only and would turn most name lines away for
    // their word count.
    const std::size_t n = words.size();
    const bool second = n >= 2;
    if (is(words[0], "vendor_id"))
    {
        if (n >= 3)
        {
            p.vendor_id = joinFrom(words, 2);
            PROCESSOR_DEBUG(logger, "  CPU vendor string is " + p.vendor_id);
        }
        else
            PROCESSOR_DEBUG(logger,
                            base::Format("  Could not parse vendor id: not enough items on line: "
                                         "%1, expected 3",
                                         n));
    }
    else if (second && is(words[0], "cpu") && is(words[1], "family"))
    {
        // A wrong number of words leaves cpu_family as it was, whereas a value that does not
        // convert sets it to 0 below.
        if (n != 4)
        {
            PROCESSOR_DEBUG(
                logger,
                n > 4 ? base::Format("  Could not convert cpu family (%1) to an integer", words[3])
                      : base::Format("  (cpu family) Found %1 items on the line, but "
                                     "expected 4",
                                     n));
            return;
        }
        try
        {
            p.cpu_family = static_cast<base::UInt16>(words[3].toUInt32());
            // The codes need both numbers, and whichever of "cpu family" and "model" comes second
            // sets them. 0 counts as not seen yet, so a processor whose model number is 0 gets no
            // codes here and is left to the brand lookup in parse_cpuinfo.
            if (p.cpu_model != 0) setCodes(logger, p);
        }
        catch (const base::StringConversionException&)
        {
            PROCESSOR_DEBUG(
                logger,
                base::Format("  Could not convert cpu family (%1) to an integer", words[3]));
            p.cpu_family = 0;
        }
    }
    else if (second && is(words[0], "model") && is(words[1], "name"))
    {
        if (n < 4)
        {
            PROCESSOR_DEBUG(
                logger,
                base::Format("  (model name) Found %1 items on the line, but expected >=4", n));
            return;
        }
        // The brand string as the processor gives it (and as lscpu shows it):
        // no " processor" added.
        p.name = brandName(p.manufacturer, joinFrom(words, 3));
    }
    else if (is(words[0], "model"))
    {
        if (n != 3)
        {
            PROCESSOR_DEBUG(
                logger, base::Format("  (model) Found %1 items on the line, but expected 3", n));
            return;
        }
        try
        {
            p.cpu_model = static_cast<base::UInt16>(words[2].toUInt32());
            if (p.cpu_family != 0) setCodes(logger, p);
        }
        catch (const base::StringConversionException&)
        {
            PROCESSOR_DEBUG(
                logger, base::Format("  Could not convert cpu model (%1) to an integer", words[2]));
            p.cpu_model = 0;
        }
    }
    else if (is(words[0], "stepping"))
    {
        if (n != 3)
        {
            PROCESSOR_DEBUG(
                logger, base::Format("  (stepping) Found %1 items on the line, but expected 3", n));
            return;
        }
        try
        {
            p.revision = static_cast<base::UInt16>(words[2].toUInt32());
            // The version is built in this branch alone, so the model has to come before the
            // stepping; model 28 and stepping 2 give "model 28, stepping 2".
            if (p.cpu_model != 0)
            {
                p.version = base::Format("model %1, stepping %2", p.cpu_model, p.revision);
                PROCESSOR_DEBUG(logger, "  Setting the version to " + p.version);
            }
        }
        catch (const base::StringConversionException&)
        {
            PROCESSOR_DEBUG(
                logger,
                base::Format("  Could not convert cpu revision (%1) to an integer", words[2]));
            p.revision = 0;
        }
    }
    else if (n >= 3 && is(words[0], "cpu") && words[1] == ":")
    {
        // PowerPC: "cpu : POWER9 (architected), altivec supported"; the text
        // before the first comma names it.
        base::String model = joinFrom(words, 2);
        // The example above is cut to "POWER9 (architected)" and, with no manufacturer known,
        // named "POWER9 (architected) processor".
        const std::size_t comma = model.indexOf(',');
        if (comma != base::String::npos) model = model.substring(0, comma);
        if (p.name.empty()) p.name = processorName(p.manufacturer, model.trim());
        if (p.family == 0) p.family = POWER_PC_FAMILY;
        if (p.processor_type == 0) p.processor_type = 3;
    }
    else if (n == 3 && is(words[0], "clock") && words[2].endsWith("MHz"))
    {
        // PowerPC: "clock : 2200.000000MHz".
        try
        {
            p.current_clock_speed = p.max_clock_speed =
                megahertz(words[2].substring(0, words[2].length() - 3));
        }
        catch (const base::StringConversionException&)
        {
            PROCESSOR_DEBUG(logger, "  Could not convert the clock " + words[2]);
        }
    }
    else if (second && is(words[0], "cpu") && is(words[1], "MHZ"))
    {
        if (n != 4)
        {
            PROCESSOR_DEBUG(
                logger, base::Format("  (speed) Found %1 items on the line, but expected 4", n));
            return;
        }
        try
        {
            p.current_clock_speed = p.max_clock_speed = megahertz(words[3]);
        }
        catch (const base::StringConversionException&)
        {
            PROCESSOR_DEBUG(
                logger, base::Format("  Could not convert cpu revision (%1) to a float", words[3]));
            p.current_clock_speed = p.max_clock_speed = 0;
        }
    }
    else
        PROCESSOR_DEBUG(logger, "  Ignoring: not a field that matters");
}

// The host's processor count on an ESX console; false elsewhere and when the
// host gives none.
bool hostCount(const base::Logger& logger, const char* caller, base::UInt64& n)
{
    if (!runningOnVMwareESX()) return false;
    PROCESSOR_DEBUG(logger, "Detected ESX Server, getting the real number of CPUs");
    try
    {
        // n is overwritten before it is judged, so it may hold 0 when the result is false; both
        // callers use it only after true.
        n = getVMwareInfo("system.cpu.number");
        PROCESSOR_DEBUG(logger, base::Format("Got %1 CPUs", n));
        // A count of 0 is treated like a failed query: it is logged as an error and the callers
        // fall back to cpuinfo.
        if (n != 0) return true;
        PROCESSOR_ERROR(logger, base::Format("%1() got no processor count from the host", caller));
    }
    catch (const FailedToGetVariableException& e)
    {
        PROCESSOR_ERROR(
            logger, base::Format("%1() failed getting a system resource variable: %2", caller, e));
    }
    return false;
}
}  // namespace

base::Array<processor_information> parse_cpuinfo(const base::String& text)
{
    const base::Logger logger("tovik.common");
    base::Array<processor_information> records;
    for (const base::String& line : text.tokenize("\n"))
    {
        PROCESSOR_DEBUG(logger, "  Line: " + line);
        const base::StringArray words = line.tokenize(" \t\n\r\v");
        if (words.empty())
            PROCESSOR_DEBUG(logger, "  Ignoring: empty line");
        else if (is(words[0], "processor"))
            startRecord(logger, records, words, line);
        else if (records.empty())
            PROCESSOR_DEBUG(logger, "  Skipping: waiting for \"processor\"");
        else
            fieldLine(logger, records.back(), words);
    }
    if (records.empty()) records = parseAlpha(text);
    // The last test below spares a record with neither a family nor a model number, such as one
    // from parseAlpha: it keeps the code its own parsing gave.
    for (processor_information& p : records)
    {
        // Models the table has no code for (family 6 above 15, the families
        // after 15): the brand of the name.
        if ((p.family == 0 || p.family == UNKNOWN_FAMILY) && !p.name.empty() &&
            (p.cpu_family != 0 || p.cpu_model != 0))
        {
            p.family = familyOfBrand(p.name);
            PROCESSOR_DEBUG(logger, base::Format("  Family %1 from the name", p.family));
        }
    }
    return records;
}

base::Array<processor_information> get_all_processors()
{
    const base::Logger logger("tovik.common");
    PROCESSOR_DEBUG(logger, "get_all_processors() called");
    std::ifstream in(base::fixedPath(CPUINFO).c_str(), std::ios::binary);
    if (!in)
    {
        PROCESSOR_ERROR(logger, base::Format("Could not open %1", CPUINFO));
        return base::Array<processor_information>();
    }
    PROCESSOR_DEBUG(logger, base::Format("%1 open for reading:", CPUINFO));
    std::ostringstream text;
    // Read to the end of the stream rather than by size, since files under /proc commonly report a
    // size of 0.
    text << in.rdbuf();
    in.close();
    base::Array<processor_information> records = parse_cpuinfo(base::String(text.str()));
    const base::UInt16 width = addressWidth();
    for (processor_information& p : records)
    {
        // cpuinfo's clock is the current one, scaled down when idle: the
        // most is cpufreq's, else the rated clock of the brand string.
        base::UInt32 maximum = cpufreqMaximum(p.device_id);
        if (maximum == 0) maximum = ratedClock(p.name);
        // Idle at 800 MHz with 2270000 kHz in cpufreq, current_clock_speed stays 800 and
        // max_clock_speed becomes 2270. Where neither source gives a figure, the maximum stays the
        // clock that was parsed.
        if (maximum != 0) p.max_clock_speed = maximum;
        p.address_width = width;
    }

    base::UInt64 n = 0;
    // Copies are made only from a single parsed record: with several, cpuinfo already tells the
    // processors apart and a copy's id could meet a parsed one. hostCount stands first so that n
    // is set when n > 1 is tested.
    if (hostCount(logger, "get_all_processors", n) && records.size() == 1 && n > 1)
    {
        // Taken by value, so that it does not depend on records while records grows below. The
        // loop above has already run, so the copies carry the same maximum clock and address
        // width.
        const processor_information first = records[0];
        // Starts at 1 as the parsed record counts for the first: n of 4 adds cpu01, cpu02 and
        // cpu03.
        for (base::UInt64 i = 1; i < n; ++i)
        {
            processor_information copy = first;
            copy.device_id = deviceId(i);
            PROCESSOR_DEBUG(logger, " Setting the device id as " + copy.device_id);
            records.push_back(copy);
        }
    }
    PROCESSOR_DEBUG(logger, base::Format("Done with %1:", CPUINFO));
    PROCESSOR_DEBUG(logger, base::Format("%1 processors found", records.size()));
    return records;
}

base::UInt32 get_number_of_processors()
{
    const base::Logger logger("tovik.common");
    PROCESSOR_DEBUG(logger, "get_number_of_processors() called");
    base::UInt64 n = 0;
    if (hostCount(logger, "get_number_of_processors", n))
    {
        PROCESSOR_DEBUG(logger, "get_number_of_processors() done");
        // Clamped so that a count beyond 32 bits does not wrap round to a small one.
        return n > std::numeric_limits<base::UInt32>::max()
                   ? std::numeric_limits<base::UInt32>::max()
                   : static_cast<base::UInt32>(n);
    }
    PROCESSOR_DEBUG(logger, "  Trying to open /proc/cpuinfo");
    const auto count = static_cast<base::UInt32>(
        grep_unpriv("^processor", CPUINFO, base::String(), 0, base::E_DEBUG_LEVEL).size());
    // Besides logging the file, this call tells an unreadable one from one without "processor"
    // lines. An unreadable file is logged as an error and the grep's count is returned as it is;
    // only a readable one with a count of 0 goes on to the Alpha route.
    if (!FileUtils::catToLogUnprivileged(CPUINFO, logger, "Processor:   ", true))
        PROCESSOR_ERROR(logger, "  Unable to open \"/proc/cpuinfo\"");
    else if (count == 0)
    {
        // An Alpha lists no "processor" lines: its "cpus detected" counts.
        const base::UInt32 alpha = static_cast<base::UInt32>(get_all_processors().size());
        PROCESSOR_DEBUG(logger, base::Format("  No processor lines; %1 processors", alpha));
        PROCESSOR_DEBUG(logger, "get_number_of_processors() done");
        return alpha;
    }
    else
        PROCESSOR_DEBUG(logger, base::Format("  Found %1 processors", count));
    PROCESSOR_DEBUG(logger, "get_number_of_processors() done");
    return count;
}
}  // namespace Platform
}  // namespace TOVIKNS2
