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

base::String deviceId(base::UInt64 number)
{
    char text[32];
    std::snprintf(text, sizeof text, "cpu%02llu", static_cast<unsigned long long>(number));
    return base::String(text);
}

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
    if (!(value >= 0.0)) return 0;
    const base::Real64 rounded = std::floor(value + 0.5);
    if (rounded >= static_cast<base::Real64>(std::numeric_limits<base::UInt32>::max()))
        return std::numeric_limits<base::UInt32>::max();
    return static_cast<base::UInt32>(rounded);
}

void setCodes(const base::Logger& logger, processor_information& p)
{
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
        base::String name = p.manufacturer + " ";
        for (std::size_t i = 3; i < n; ++i) name += words[i] + " ";
        p.name = name.trim() + " processor";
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
        n = getVMwareInfo("system.cpu.number");
        PROCESSOR_DEBUG(logger, base::Format("Got %1 CPUs", n));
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
    text << in.rdbuf();
    in.close();
    base::Array<processor_information> records = parse_cpuinfo(base::String(text.str()));

    base::UInt64 n = 0;
    if (hostCount(logger, "get_all_processors", n) && records.size() == 1 && n > 1)
    {
        const processor_information first = records[0];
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
        return n > std::numeric_limits<base::UInt32>::max()
                   ? std::numeric_limits<base::UInt32>::max()
                   : static_cast<base::UInt32>(n);
    }
    PROCESSOR_DEBUG(logger, "  Trying to open /proc/cpuinfo");
    const auto count = static_cast<base::UInt32>(
        grep_unpriv("^processor", CPUINFO, base::String(), 0, base::E_DEBUG_LEVEL).size());
    if (!FileUtils::catToLogUnprivileged(CPUINFO, logger, "Processor:   ", true))
        PROCESSOR_ERROR(logger, "  Unable to open \"/proc/cpuinfo\"");
    else if (count == 0)
        PROCESSOR_DEBUG(logger, "  No processors found");
    else
        PROCESSOR_DEBUG(logger, base::Format("  Found %1 processors", count));
    PROCESSOR_DEBUG(logger, "get_number_of_processors() done");
    return count;
}
}  // namespace Platform
}  // namespace TOVIKNS2
