/*
 * Checks how the boot time and the locale are worked out from system text, in two layers. The
 * parsers parseUptimeRunningTime, parseStatBootTime and parseLanguageLine get literal lines, while
 * get_last_boot_time, get_locale_information and get_language_code mostly run against a
 * MachineRoot that supplies the programs and files they read. A TestClock under a ClockScope fixes
 * the current time where a result depends on it, and LangScope controls the LANG fallback. Outputs
 * start with marker values, so the tests also prove that a failed parse or lookup leaves them
 * alone.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>

#include "MachineRoot.h"
#include "base/Clock.h"
#include "software/BootTime.h"
#include "software/LocaleInformation.h"
#include "software/PassCache.h"
#include "tovikcommon/FileUtils.h"
#include "tovikcommon/TovikConstants.h"

namespace
{
using base::String;
using software_test::fixture;

// Sets (or, for null, unsets) LANG for its lifetime.
class LangScope
{
public:
    explicit LangScope(const char* value)
    {
        // The old value has to be copied into m_old before LANG is changed, because the pointer
        // from getenv may dangle or show the new text after setenv or unsetenv.
        const char* old = ::getenv("LANG");
        if (old != nullptr) m_old = old;
        value ? ::setenv("LANG", value, 1) : ::unsetenv("LANG");
    }
    ~LangScope() { m_old ? ::setenv("LANG", m_old->c_str(), 1) : ::unsetenv("LANG"); }

private:
    // Empty means LANG was not set at all, which differs from set to an empty string, so the
    // destructor then unsets it. LANG belongs to the whole process, so nested scopes must end in
    // reverse order to restore it properly.
    std::optional<std::string> m_old;
};

TEST(BootTime, RunningTimeOfUptimeOutput)
{
    struct Case
    {
        const char* line;
        int seconds;  // -1: no running time
        const char* why;
    };
    // Expected values are spelled out as arithmetic: 3 days and 4:05 is (3 * 24 + 4) * 60 + 5 =
    // 4565 minutes, or 273900 seconds. The user count and load averages after the running time
    // must not add to it.
    const Case cases[] = {
        {" 06:59:00 up 13 min,  0 user,  load average: 17.08, 8.09, 4.14", 13 * 60,
         "captured: minutes"},
        {"10:15:02 up 3 days,  4:05,  2 users,  load average: 0.00, 0.01, 0.05",
         ((3 * 24 + 4) * 60 + 5) * 60, "days and hours:minutes"},
        {"10:15:02 up 45 min,  1 user,  load average: 0.00", 45 * 60, "minutes only"},
        {"10:15:02 up 2 days, 45 min,  1 user", (2 * 24 * 60 + 45) * 60, "days and minutes"},
        {"10:15am  up 1 day(s),  2 hr(s),  3 users", (24 + 2) * 3600, "old form with am"},
        {"10:15:02 up 12 days,  2 users,  load average: 0.00", 12 * 24 * 3600, "days alone"},
        {"10:15:02 up 1:01,  1 user", 61 * 60, "hours:minutes"},
        {"10:15:02 up 0 min,  0 users", 0, "just booted"},
        {"10:15:02 is the time, nothing is up", -1, "no up phrase"},
        {"", -1, "nothing printed"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // 7 is a marker that no case expects as a running time, so line by line it shows whether
        // the parser wrote to its output.
        base::UInt64 seconds = 7;
        const bool ok = TOVIKNS2::parseUptimeRunningTime({c.line}, seconds);
        // Zero seconds is a valid answer for a machine that has just booted, so success is told by
        // the return value and not by a nonzero time.
        EXPECT_EQ(c.seconds >= 0, ok);
        EXPECT_EQ(c.seconds >= 0 ? base::UInt64(c.seconds) : 7u, seconds);
    }
}

TEST(BootTime, BootMomentIsNowMinusTheRunningTime)
{
    const base::DateTime now(2026, 3, 1, 12, 0, 0, 0, base::DateTime::E_UTC_TIME);
    // The clock stands still, so the subtraction can be compared exactly. This root is given no
    // /proc/stat, which leaves uptime as the source of the boot time.
    base::TestClock clock(now);
    base::ClockScope clockScope(clock);
    software_test::MachineRoot root;

    root.command("/usr/bin/uptime", fixture("uptime/debian12.txt"));
    EXPECT_EQ(now - base::Time::TimeDuration::minutes(13), TOVIKNS2::get_last_boot_time());

    root.command("/usr/bin/uptime", "10:15:02 up 3 days,  4:05,  2 users\n");
    EXPECT_EQ(now - base::Time::TimeDuration::minutes((3 * 24 + 4) * 60 + 5),
              TOVIKNS2::get_last_boot_time());

    root.command("/usr/bin/uptime", "10:15:02 up 45 min\n", 1);
    EXPECT_EQ(now - base::Time::TimeDuration::minutes(45), TOVIKNS2::get_last_boot_time())
        << "an uptime that ran is read whatever its exit status";

    const struct
    {
        const char* output;
        int status;
        const char* why;
    } failures[] = {{"", 0, "nothing printed"}, {"uptime: cannot read\n", 0, "no running time"}};
    // Both programs exit with 0 here, so it is the output without a running time that leads to the
    // default DateTime, the value that means the boot time is unknown.
    for (const auto& f : failures)
    {
        SCOPED_TRACE(f.why);
        root.command("/usr/bin/uptime", f.output, f.status);
        EXPECT_EQ(base::DateTime(), TOVIKNS2::get_last_boot_time());
    }
    // This puts a plain file where the program was. Its text would parse as 45 minutes, so a
    // default DateTime shows that the file was not simply read as output.
    root.file("/usr/bin/uptime", "10:15:02 up 45 min\n");
    EXPECT_EQ(base::DateTime(), TOVIKNS2::get_last_boot_time()) << "not a program";
    std::remove((root.path() + "/usr/bin/uptime").c_str());
    EXPECT_EQ(base::DateTime(), TOVIKNS2::get_last_boot_time()) << "no uptime program";
}

// Regression: the boot time was now minus uptime's whole minutes, so five
// readings within 25 minutes gave five different times and every inventory
// sent a changed operating system. The kernel's btime is the same second on
// every reading, whatever the clock says now.
TEST(BootTime, KernelBootTimeFromProcStat)
{
    software_test::MachineRoot root;
    root.file("/proc/stat", fixture("proc/stat-current"));
    root.command("/usr/bin/uptime", "10:15:02 up 45 min\n");
    const base::DateTime btime(static_cast<std::time_t>(1797381808));
    // The clock moves while uptime keeps saying 45 minutes. Taken from uptime, the first round
    // would give 3600 - 2700 = 900 seconds after btime, and the later rounds 7 and 25 minutes
    // more, so equality holds only if /proc/stat takes precedence.
    for (const int minutes : {0, 7, 25})
    {
        const base::DateTime now(static_cast<std::time_t>(1797381808 + 3600 + minutes * 60));
        base::TestClock clock(now);
        base::ClockScope clockScope(clock);
        EXPECT_EQ(TOVIKNS2::get_last_boot_time(), btime) << minutes;
    }
    const struct
    {
        base::StringArray lines;
        base::Int64 seconds;
        const char* why;
    } cases[] = {
        {{"cpu  1 2 3", "btime 1797381808", "processes 5"}, 1797381808, "the btime line"},
        {{"btime"}, -1, "no number"},
        {{"btime 0"}, -1, "not after the epoch"},
        {{"btime 12x"}, -1, "not a number"},
        {{"cpu 1 2"}, -1, "no btime line"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        // The rejected cases expect -1 afterwards, so the parser may not store a value it refuses:
        // "btime 0" must not leave 0 behind.
        base::Int64 seconds = -1;
        EXPECT_EQ(TOVIKNS2::parseStatBootTime(c.lines, seconds), c.seconds > 0);
        EXPECT_EQ(seconds, c.seconds);
    }
    // Replaces the fixture with a stat file lacking a btime line. The uptime command installed at
    // the start of the test is still there and now decides the result.
    root.file("/proc/stat", "cpu 1 2\n");
    const base::DateTime now(2026, 3, 1, 12, 0, 0, 0, base::DateTime::E_UTC_TIME);
    base::TestClock clock(now);
    base::ClockScope clockScope(clock);
    EXPECT_EQ(TOVIKNS2::get_last_boot_time(), now - base::Time::TimeDuration::minutes(45))
        << "no btime: uptime's reading";
}

TEST(BootTime, ThisMachineBootedWhenProcSays)
{
    // No MachineRoot is used here, so this reads the real machine and is skipped where uptime
    // cannot be found.
    if (TOVIKNS2::FileUtils::locateExecutable("uptime",
                                              TOVIKNS2::TovikConstants::EXECUTABLE_DEFAULT_PATH)
            .empty())
    {
        GTEST_SKIP() << "this machine has no uptime program";
    }
    // The first number in /proc/uptime is the seconds since boot, with a fraction, which gives a
    // reference independent of the uptime program's text.
    std::ifstream in("/proc/uptime");
    double up = 0;
    ASSERT_TRUE(in >> up);
    const base::DateTime boot = TOVIKNS2::get_last_boot_time();
    ASSERT_NE(base::DateTime(), boot);
    const double expected = double(base::DateTime::getCurrent().get()) - up;
    // uptime shows whole minutes: the reading lies up to a minute after the boot.
    EXPECT_GE(double(boot.get()), expected - 5);
    // If uptime drops 59 seconds, as in showing 13 min for 13:59, the computed boot is 59 seconds
    // late. The bound allows 60 seconds for that and 5 for the time between the readings.
    EXPECT_LE(double(boot.get()), expected + 65);
}

TEST(Locale, PartsOfTheLanguageLine)
{
    struct Case
    {
        const char* line;
        bool ok;
        const char* parts;  // country|language|locale
    };
    // An underscore splits language from country, so en_US.UTF-8 gives en and US, while the locale
    // keeps the whole value. Without one, as in es-mx, the country is empty and the whole value
    // serves as the language. POSIX and C succeed with both parts empty.
    const Case cases[] = {
        {"LANG=en_US.UTF-8", true, "US|en|en_US.UTF-8"},
        {"LANG=de_DE.UTF-8", true, "DE|de|de_DE.UTF-8"},
        {"LANG=POSIX", true, "||POSIX"},
        {"LANG=C.UTF-8", true, "||C.UTF-8"},
        {"LANG=C.utf8", true, "||C.utf8"},
        {"LANG=es-mx", true, "|es-mx|es-mx"},
        {"LANG=", false, "c|l|x"},
        {"", false, "c|l|x"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        // These starting values reappear as "c|l|x" in the failing cases, which tells untouched
        // outputs apart from outputs cleared to empty.
        String country("c"), language("l"), locale("x");
        EXPECT_EQ(c.ok, TOVIKNS2::parseLanguageLine(c.line, country, language, locale));
        EXPECT_EQ(String(c.parts), country + "|" + language + "|" + locale);
    }
}

TEST(Locale, FromTheLocaleProgramElseTheEnvironment)
{
    struct Case
    {
        const char* output;  // null: no locale program
        const char* lang;    // null: LANG unset
        bool ok;
        const char* parts;
        const char* why;
    };
    // The cases store only c_str() pointers, so these strings must outlive the loop and stay
    // unmodified.
    const std::string german = fixture("locale/de_DE.txt");
    const std::string posix = fixture("locale/POSIX.txt");
    const std::string unset = "LANG=\nLANGUAGE=\nLC_CTYPE=\"POSIX\"\nLC_ALL=\n";
    const Case cases[] = {
        {german.c_str(), "fr_FR.UTF-8", true, "DE|de|de_DE.UTF-8", "the program's answer wins"},
        {posix.c_str(), nullptr, true, "||POSIX", "POSIX: no language, still a locale"},
        {unset.c_str(), "en_GB.UTF-8", true, "GB|en|en_GB.UTF-8",
         "the program reports no LANG: the variable answers"},
        {nullptr, "pt_BR.ISO-8859-1", true, "BR|pt|pt_BR.ISO-8859-1", "no program"},
        {nullptr, nullptr, false, "c|l|x", "no program and no LANG"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // A new root for each case keeps an earlier case's locale program from answering where
        // output is null.
        software_test::MachineRoot root;
        if (c.output != nullptr)
        {
            root.command("/usr/bin/locale", c.output);
        }
        // LANG is set for every case, also when the program should win, so the result does not
        // depend on the environment the tests run in.
        LangScope lang(c.lang);
        String country("c"), language("l"), locale("x");
        EXPECT_EQ(c.ok, TOVIKNS2::get_locale_information(country, language, locale));
        EXPECT_EQ(String(c.parts), country + "|" + language + "|" + locale);
    }
}

TEST(Locale, LanguageCode)
{
    software_test::MachineRoot root;
    // With LANG unset, no language can come from the environment when the program reports POSIX.
    LangScope lang(nullptr);
    base::UInt32 code = 7;
    root.command("/usr/bin/locale", fixture("locale/de_DE.txt"));
    ASSERT_TRUE(TOVIKNS2::get_language_code(code));
    EXPECT_EQ(1031u, code);
    root.command("/usr/bin/locale", fixture("locale/POSIX.txt"));
    // Putting the marker back proves that the second call writes 1031 itself. The program now
    // reports POSIX, so that value can only come from the answer kept since the first call.
    code = 7;
    ASSERT_TRUE(TOVIKNS2::get_language_code(code)) << "the pass's one run of the program";
    EXPECT_EQ(1031u, code);
    TOVIKNS2::clearPassCaches();  // a new pass runs the program again
    code = 7;
    EXPECT_FALSE(TOVIKNS2::get_language_code(code)) << "POSIX names no language";
    EXPECT_EQ(7u, code);
}
}  // namespace
