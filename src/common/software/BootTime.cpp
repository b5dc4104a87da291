/*
 * Works out the boot time from one of two sources. get_last_boot_time first has parseStatBootTime
 * look through the lines of /proc/stat, and only when that fails runs uptime and subtracts the
 * result of parseUptimeRunningTime from the current time. The uptime parser relies on one large
 * pattern built from the small ones below: the large one finds the line, and the small ones then
 * pick the numbers out of the match.
 */
#include "software/BootTime.h"

#include <ctime>

#include "base/Clock.h"
#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"
#include "base/Secure.h"
#include "software/detail/CommandRan.h"
#include "text/OrvaneTextOperations.h"
#include "text/RegularExpression.h"
#include "tovikcommon/Execute.h"
#include "tovikcommon/FileUtils.h"
#include "tovikcommon/TovikConstants.h"

namespace TOVIKNS2
{
namespace
{
base::LazyGlobal<base::String, const char*> COMPONENT_NAME =
    BASE_LAZY_GLOBAL_INIT("tovik.common.system");

// These constants are built in the order they are written, so a pattern has to stand below the
// ones it is made of.
const base::String REQUIRED_BLANKS("[ \t]+");
const base::String OPTIONAL_BLANKS("[ \t]*");
const base::String NUMBER("[0-9]+");
// The empty alternative () makes the ending optional, here and in the patterns below: "1 day", "3
// days" and "2 day(s)" all fit.
const base::String DAYS =
    base::Format("(%1%2[Dd][Aa][Yy](()|[Ss]|\\([Ss]\\)))", NUMBER, REQUIRED_BLANKS);
const base::String HOURS_AND_MINUTES("((([0-2][0-9])|([0-9])):[0-5][0-9])");
const base::String CLOCK_WITH_SECONDS = base::Format("(%1:[0-5][0-9])", HOURS_AND_MINUTES);
const base::String CLOCK = base::Format("((%1|%2)%3(([AaPp][Mm])|()))", CLOCK_WITH_SECONDS,
                                        HOURS_AND_MINUTES, OPTIONAL_BLANKS);
const base::String MINUTES = base::Format("(%1%2min(ute|())(s|()))", NUMBER, OPTIONAL_BLANKS);
const base::String HOURS = base::Format("(%1%2((hour|hr)(s|())))", NUMBER, OPTIONAL_BLANKS);
const base::String RUNNING_TIME =
    base::Format("(%1|%2|%3|%4)", CLOCK_WITH_SECONDS, HOURS_AND_MINUTES, HOURS, MINUTES);
// After "up" come days with a running time, days alone, or a running time alone. "10:15:02 up 3
// days, 4:05" fits the first form, with the comma optional.
const base::String FULL_PATTERN = base::Format("(%2%1up%1((%3([,]|())%1%4)|(%3)|(%4)))",
                                               OPTIONAL_BLANKS, CLOCK, DAYS, RUNNING_TIME);

base::String match(const base::String& pattern, const base::String& text)
{
    return RegularExpression(pattern).matching_substring(text);
}
}  // namespace

bool parseUptimeRunningTime(const base::StringArray& lines, base::UInt64& seconds)
{
    base::Logger logger(COMPONENT_NAME);
    base::String matched = RegularExpression(FULL_PATTERN).first_matching_substring(lines);
    BASE_LOG_DEBUG3(logger, base::Format("BootTime:   Full time pattern: %1", FULL_PATTERN));
    BASE_LOG_DEBUG3(logger, base::Format("BootTime:   Matched: %1", matched));
    // A match holds at least a clock and "up", so an empty string can only mean that no line
    // fitted.
    if (matched.empty())
    {
        BASE_LOG_DEBUG(logger, "BootTime:   Unable to locate running time in output of uptime.");
        return false;
    }
    // Drops the leading time of day. Otherwise the search for hours and minutes below would find
    // the 10:15 of "10:15:02 up 3 days, 4:05" instead of the 4:05.
    matched = matched.substring(match(base::String("^") + CLOCK, matched).length());

    base::UInt64 days = 0, hours = 0, minutes = 0;
    bool good = true;
    const base::String daysText = match(DAYS, matched);
    if (!daysText.empty() &&
        !extract_numbers(daysText, days, "  Unable to extract number of days.", "BootTime: "))
    {
        good = false;
    }
    const base::String clockText = match(HOURS_AND_MINUTES, matched);
    if (!clockText.empty())
    {
        const std::size_t colon = clockText.indexOf(':');
        if (colon == base::String::npos)
        {
            BASE_LOG_DEBUG(logger, base::Format("BootTime:   Internal error.  Unable to extract "
                                                "time (hours:minutes) from \"%1\"",
                                                clockText));
            good = false;
        }
        else
        {
            // The call stands before "&& good" so that it runs, and can log its own failure, even
            // when the days have already failed.
            good = extract_numbers(clockText.substring(0, colon), hours,
                                   "  Unable to extract number of hours.", "BootTime: ") &&
                   good;
            // The text passed on still begins with the colon, ":05" for "4:05".
            good = extract_numbers(clockText.substring(colon), minutes,
                                   "  Unable to extract number of minutes.", "BootTime: ") &&
                   good;
        }
    }
    else
    {
        const base::String rest = matched.substring(daysText.length());
        const base::String hoursText = match(HOURS, rest);
        const base::String minutesText = match(MINUTES, rest);
        if (!hoursText.empty())
        {
            good = extract_numbers(hoursText, hours, "  Unable to extract number of hours.",
                                   "BootTime: ") &&
                   good;
        }
        if (!minutesText.empty())
        {
            good = extract_numbers(minutesText, minutes, "  Unable to extract number of minutes.",
                                   "BootTime: ") &&
                   good;
        }
        // Days alone are enough: "up 3 days" leaves hours and minutes at 0 and is still a valid
        // result.
        if (hoursText.empty() && minutesText.empty() && daysText.empty())
        {
            BASE_LOG_DEBUG(logger, base::Format("BootTime:   Internal error.  No hour or minute "
                                                "found in %1",
                                                rest));
            good = false;
        }
    }
    if (!good)
    {
        BASE_LOG_DEBUG(logger, "BootTime:   Unable to determine boot time.");
        return false;
    }
    BASE_LOG_DEBUG(logger, base::Format("BootTime:   It looks like this machine has been up for %1 "
                                        "days, %2 hours, and %3 minutes",
                                        days, hours, minutes));
    // 3 days and 4:05 give (3 * 24 + 4) * 60 + 5 = 4565 minutes, or 273900 seconds. The output is
    // written only here, after every check has passed.
    seconds = ((days * 24 + hours) * 60 + minutes) * 60;
    return true;
}

bool parseStatBootTime(const base::StringArray& lines, base::Int64& seconds)
{
    for (const base::String& line : lines)
    {
        const base::StringArray words = line.tokenize(" \t");
        // Lines with another first word or another number of words are passed over, which skips
        // the longer counter lines.
        if (words.size() != 2 || words[0] != "btime") continue;
        const base::Int64 value = string_to_number_nothrow<base::Int64>(words[1], -1, 10);
        // The fallback of -1 for text that does not convert is caught together with zero and
        // negative numbers. The first btime line decides; later ones are not tried.
        if (value <= 0) return false;
        seconds = value;
        return true;
    }
    return false;
}

base::DateTime get_last_boot_time()
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "BootTime: get_last_boot_time() called");
    base::DateTime result;
    base::StringArray stat;
    base::Int64 btime = 0;
    // The order matters: btime is still 0 until the parser returns true, so it is used only inside
    // this branch.
    if (FileUtils::readContentsUnprivileged("/proc/stat", stat) && parseStatBootTime(stat, btime))
    {
        BASE_LOG_DEBUG(logger, base::Format("BootTime:   btime of /proc/stat: %1", btime));
        return base::DateTime(static_cast<std::time_t>(btime));
    }
    const base::String uptime =
        FileUtils::locateExecutable("uptime", TovikConstants::EXECUTABLE_DEFAULT_PATH);
    base::StringArray lines;
    base::Process::Status status;
    const bool exitedZero =
        executeUnprivilegedA(uptime.tokenize(" \t\n\r\v"), lines, "OperatingSystem: ", "\n", "",
                             &status, 60, base::Secure::minimalEnvironment());
    if (detail::commandRan(exitedZero, status))
    {
        // The clock is read right after uptime returns, before logging and parsing, so that the
        // delay between the two readings stays small.
        const std::time_t now = base::getClock().now().get();
        BASE_LOG_DEBUG3(logger, base::Format("BootTime:   Output contains %1 lines", lines.size()));
        for (const base::String& line : lines)
        {
            BASE_LOG_DEBUG3(logger, base::Format("BootTime:     Line: %1", line));
        }
        base::UInt64 seconds = 0;
        if (lines.empty())
        {
            BASE_LOG_DEBUG(logger,
                           base::Format("BootTime:   Expected at least 1 line, found %1.", 0));
        }
        else if (parseUptimeRunningTime(lines, seconds))
        {
            // With now at 1000000 and 273900 seconds of running time, boot is 726100.
            const std::time_t boot = now - static_cast<std::time_t>(seconds);
            // ctime_r needs room for at least 26 characters and ends its text with a newline. The
            // zero fill leaves an empty string to log should the conversion fail.
            char text[64] = {};
            ::ctime_r(&boot, text);
            BASE_LOG_DEBUG(logger, base::Format("BootTime:   The machine booted %1 seconds ago, "
                                                "which was on \"%2\"",
                                                seconds, text));
            result = base::DateTime(boot);
        }
    }
    BASE_LOG_DEBUG(logger, "BootTime: get_last_boot_time() done");
    // Still the default DateTime unless the uptime branch has filled it; the /proc/stat branch
    // returned earlier.
    return result;
}
}  // namespace TOVIKNS2
