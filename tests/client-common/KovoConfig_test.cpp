/*
 * Checks how the client's configuration file is found, read and refused, and how its getters turn
 * the text of a value into ports, numbers, flags and fingerprints. A test writes a file below a
 * temporary system root, loads it into a map that the getters share, and reads from that map; a
 * changed file shows up after the next load, or at the next lookup while the map is empty.
 * Mistakes in the file's form stop the load, while a bad value shows when its key is read, as an
 * exception or as a warning with a fallback. Log checks therefore depend on whether the appender
 * is installed before or after the load.
 */
#include "client-common/KovoConfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "tovikcommon/KovoLibraryException.h"
#include "wbem/ConfigFile.h"

using namespace OrvaneKovo;

namespace
{
// Has no leading slash because it is joined to the temporary root, to which WEXCM_ROOT points the
// reader.
const char* const CONF = "etc/opt/brindle/wexcm/wexcm.conf";

// Printed when a log check fails, so that the output shows what was logged instead of the expected
// line.
std::string joined(const base::StringArray& lines)
{
    std::string out;
    for (const base::String& l : lines) out += l.toStdString() + "\n";
    return out;
}

// A system root holding the client's configuration file.
class ConfigTest : public ::testing::Test
{
protected:
    // Has to stand before the environment setting, whose initialiser asks it for its path; members
    // are built in the order they are declared.
    testsupport::TempDir dir;
    testsupport::ScopedEnv root{"WEXCM_ROOT", dir.path().c_str()};

    // Puts the text on disk and nothing more: the map keeps its old values until something loads
    // the file.
    void write(const std::string& text) { dir.write(CONF, text); }
    // The configured path outlives a test, so it is put back here even when a test ends early on a
    // failed assertion.
    void TearDown() override { setConfigFilePath(""); }
};

TEST_F(ConfigTest, LaterLineWinsKeysAreExactAndReadsWaitForReload)
{
    write(
        "wexcm.site_code = AAA\n"
        "# a comment\n"
        "wexcm.mpe = mp.example\n"
        "wexcm.site_code = BBB\n");
    loadConfigFile();
    // Both lines for the key are accepted, and the later one replaces the value of the earlier.
    EXPECT_EQ("BBB", getConfigItem("wexcm.site_code"));
    EXPECT_EQ("mp.example", getConfigItem("wexcm.mpe"));
    EXPECT_THROW(getConfigItem("WEXCM.SITE_CODE"), TOVIKNS2::KovoLibraryException);
    try
    {
        getConfigItem("wexcm.absent");
        FAIL() << "no exception";
    }
    catch (const TOVIKNS2::KovoLibraryException& e)
    {
        EXPECT_STREQ("Unable to get config item wexcm.absent", e.getMessage());
    }

    // A changed file is seen only after a reload.
    write("wexcm.site_code = CCC\n");
    EXPECT_EQ("BBB", getConfigItem("wexcm.site_code"));
    loadConfigFile();
    EXPECT_EQ("CCC", getConfigItem("wexcm.site_code"));
    // A load replaces the whole map and does not merge into it: a key that has gone from the file
    // is gone from the lookups too.
    EXPECT_THROW(getConfigItem("wexcm.mpe"), TOVIKNS2::KovoLibraryException);
}

TEST_F(ConfigTest, EmptyOrMissingFileIsReadAgainOnEveryLookup)
{
    write("");
    loadConfigFile();
    // The exception is the one for a missing key and not the one for the file: reading an empty
    // file succeeds, it just leaves nothing to find.
    EXPECT_THROW(getConfigItem("wexcm.site_code"), TOVIKNS2::KovoLibraryException);
    // The map is empty, so the next lookup reads the file again and sees the new line.
    write("wexcm.site_code = NEW\n");
    EXPECT_EQ("NEW", getConfigItem("wexcm.site_code"));

    ::unlink(dir.file(CONF).c_str());
    // The failed load also empties the map. The lookup after it tries the file again and reports
    // the file's own error, where an old map would still have answered NEW. Once the file is back,
    // a plain lookup recovers without a load.
    EXPECT_THROW(loadConfigFile(), wbem::ConfigException);
    EXPECT_THROW(getConfigItem("wexcm.site_code"), wbem::ConfigException);
    write("wexcm.site_code = BAK\n");
    EXPECT_EQ("BAK", getConfigItem("wexcm.site_code"));
}

TEST_F(ConfigTest, DaemonCanNameAnotherFile)
{
    write("wexcm.site_code = DEF\n");
    // Choosing a path is one step and loading is another: the test loads after each switch,
    // because the values come from the map.
    setConfigFilePath(dir.write("other.conf", "wexcm.site_code = OTH\n").c_str());
    loadConfigFile();
    EXPECT_EQ("OTH", getConfigItem("wexcm.site_code"));
    setConfigFilePath("");
    loadConfigFile();
    EXPECT_EQ("DEF", getConfigItem("wexcm.site_code"));
}

TEST_F(ConfigTest, PackageCacheSetting)
{
    // The setting is decided by a single word, not by the rules for flags: yes switches a flag on
    // but leaves the cache off. Case, outer blanks and one pair of quotes do not count, while the
    // key itself must match exactly.
    const struct
    {
        const char* line;  // nullptr: key absent
        TOVIKNS2::PackageInfoCacheTypes expected;
        const char* why;
    } cases[] = {
        {"wexcm.package_cache = enabled", TOVIKNS2::E_CACHE_ENABLED, "the word"},
        {"wexcm.package_cache = EnAbLeD", TOVIKNS2::E_CACHE_ENABLED, "case ignored"},
        {"wexcm.package_cache =   enabled   ", TOVIKNS2::E_CACHE_ENABLED, "blanks around"},
        {"wexcm.package_cache = \"enabled\"", TOVIKNS2::E_CACHE_ENABLED, "one pair of quotes"},
        {"wexcm.package_cache = yes", TOVIKNS2::E_CACHE_DISABLED, "another word"},
        {"wexcm.package_cache = disabled", TOVIKNS2::E_CACHE_DISABLED, "disabled"},
        {"wexcm.package_cache =", TOVIKNS2::E_CACHE_DISABLED, "empty value"},
        {"WEXCM.PACKAGE_CACHE = enabled", TOVIKNS2::E_CACHE_DISABLED, "key in capitals"},
        {nullptr, TOVIKNS2::E_CACHE_DISABLED, "key absent"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        // The site code keeps the map filled when the row gives no key, so the row tests a missing
        // key and not an empty map, which would be read from disk again.
        write(std::string("wexcm.site_code = X\n") + (c.line ? c.line : "") + "\n");
        loadConfigFile();
        EXPECT_EQ(c.expected, getPackageCacheTypeFromConfigFile());
    }

    // No file at all: off, with the debug line that says why.
    ::unlink(dir.file(CONF).c_str());
    EXPECT_THROW(loadConfigFile(), wbem::ConfigException);
    // Installed after the failed load, so the debug line found below comes from the getter, which
    // tries the file again, catches the error and answers with the cache off.
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    const base::LogAppenderScope scope(log);
    EXPECT_EQ(TOVIKNS2::E_CACHE_DISABLED, getPackageCacheTypeFromConfigFile());
    EXPECT_TRUE(
        log->hasMessage("Not enabling the package cache.  Could not obtain config file option",
                        base::E_DEBUG_LEVEL));
}

// Each setting through the getter its readers use, with their ranges and
// fallbacks: a good value and the default work as before; a value of the
// wrong type fails with an error, or falls back with a warning, that names
// the file and line, the key, the value and what is expected.
TEST_F(ConfigTest, TypedSettingsNameTheFileKeyAndValueOfAMistake)
{
    using Read = std::function<std::string()>;
    const auto port = [](const char* key, int fallback) -> Read
    { return [=] { return std::to_string(getConfigPort(key, fallback)); }; };
    const auto number = [](const char* key, base::Int64 fallback, base::Int64 lo,
                           base::Int64 hi) -> Read
    { return [=] { return std::to_string(getConfigNumber(key, fallback, lo, hi)); }; };
    const auto flag = [](const char* key) -> Read
    { return [=] { return std::string(getConfigFlag(key) ? "true" : "false"); }; };
    const Read cache = []
    {
        return std::string(getPackageCacheTypeFromConfigFile() == TOVIKNS2::E_CACHE_ENABLED
                               ? "enabled"
                               : "disabled");
    };
    const Read plainPort = port("wexcm.mpe.port", 80);
    const Read securePort = port("wexcm.mpe.secureport", 443);
    // The form without a fallback has nothing to go on with, so a bad value that gives the other
    // port readers a warning gives this one an exception.
    const Read requiredPort = [] { return std::to_string(getConfigPort("wexcm.mpe.port")); };
    const Read timeout = number("wexcm.connect_timeout", 60, 1, 86400);
    const Read poll = number("wexcm.poll_interval", 300, 1, 2147483647);
    // The fallback of -1 is also the lowest accepted value, so a user may write it out and get the
    // same result without a warning.
    const Read level = number("wexcm.mpe.ssl_security_level", -1, -1, 5);
    const Read fallback = flag("wexcm.mpe.allow_http_fallback");

    enum Outcome
    {
        OK,       // the value, nothing logged above debug
        WARNING,  // the value is the fallback, named in a warning
        ERROR     // KovoLibraryException, logged at error level
    };
    // The value 0x1BB is hexadecimal: 256 + 11 * 16 + 11 = 443. An empty value or a missing key
    // takes the fallback silently, whereas a value that cannot be used takes it with a warning. In
    // 4O863 the second character is the letter O, so the whole value is refused rather than read
    // as 4.
    const struct
    {
        const char* line;  // the second line of the file
        Read read;
        const char* value;  // what read gives (for OK and WARNING)
        Outcome outcome;
        const char* expected;  // in the message, after the key and value
    } cases[] = {
        {"wexcm.mpe.port = 8080", plainPort, "8080", OK, ""},
        {"wexcm.mpe.port = \"0x1BB\"", plainPort, "443", OK, ""},
        {"wexcm.mpe.port =", plainPort, "80", OK, ""},
        {"# no port", plainPort, "80", OK, ""},
        {"wexcm.mpe.port = eighty", plainPort, "80", WARNING, "not a port number from 1 to 65535"},
        {"wexcm.mpe.port = 4O863", plainPort, "80", WARNING, "not a port number from 1 to 65535"},
        {"wexcm.mpe.port = 4O863", requiredPort, "", ERROR, "not a port number from 1 to 65535"},
        {"wexcm.mpe.port = 70000", plainPort, "80", WARNING, "not a port number from 1 to 65535"},
        {"wexcm.mpe.port = -5", plainPort, "80", WARNING, "not a port number"},
        {"wexcm.mpe.port = 8080", requiredPort, "8080", OK, ""},
        {"wexcm.mpe.port = 70000", requiredPort, "", ERROR, "not a port number from 1 to 65535"},
        {"wexcm.mpe.secureport = 4433", securePort, "4433", OK, ""},
        {"wexcm.mpe.secureport = 70000", securePort, "443", WARNING, "not a port number"},
        {"wexcm.mpe.secureport = https", securePort, "443", WARNING, "not a port number"},
        {"wexcm.connect_timeout = 10", timeout, "10", OK, ""},
        {"# no time-out", timeout, "60", OK, ""},
        {"wexcm.connect_timeout = ten", timeout, "60", WARNING,
         "not a whole number from 1 to 86400"},
        {"wexcm.connect_timeout = 0", timeout, "60", WARNING, "not a whole number from 1"},
        {"wexcm.connect_timeout = 10s", timeout, "60", WARNING, "not a whole number"},
        {"wexcm.poll_interval = 300", poll, "300", OK, ""},
        {"wexcm.poll_interval = 5 minutes", poll, "300", WARNING, "not a whole number"},
        {"wexcm.mpe.ssl_security_level = 2", level, "2", OK, ""},
        {"wexcm.mpe.ssl_security_level = high", level, "-1", WARNING,
         "not a whole number from -1 to 5"},
        {"wexcm.mpe.allow_http_fallback = Yes", fallback, "true", OK, ""},
        {"wexcm.mpe.allow_http_fallback = off", fallback, "false", OK, ""},
        {"wexcm.mpe.allow_http_fallback = ture", fallback, "false", WARNING,
         "not a flag (true, yes, on, 1 or false, no, off, 0)"},
        {"wexcm.mpe.allow_http_fallback = 1", fallback, "true", OK, ""},
        {"wexcm.mpe.allow_http_fallback = NO", fallback, "false", OK, ""},
        {"wexcm.package_cache = enabled", cache, "enabled", OK, ""},
        {"wexcm.package_cache = disabled", cache, "disabled", OK, ""},
        {"wexcm.package_cache = enable", cache, "disabled", WARNING,
         "not \"enabled\" or \"disabled\""},
    };
    const std::string file = dir.file(CONF);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        write(std::string("wexcm.site_code = X\n") + c.line + "\n");
        loadConfigFile();
        // A new appender for each row, so that messages of earlier rows cannot satisfy a check,
        // and installed after the load, so that it holds what the getter logs.
        base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
        const base::LogAppenderScope scope(log);
        // "<file>:2: <key> = \"<value>\": <expected>", the value unquoted.
        const std::string text(c.line);
        // Rebuilds from the row what the message should quote. For a port of "0x1BB" in quotes,
        // the key ends at the first blank, the rest after the equals sign loses its leading blank,
        // and the quotes are cut off, leaving 0x1BB. A comment row has no equals sign: npos + 1
        // wraps to 0 and the value becomes the whole line, which does no harm because OK rows do
        // not use the text built here.
        const std::string key = text.substr(0, text.find(' '));
        std::string value = text.substr(text.find('=') + 1);
        value.erase(0, value.find_first_not_of(' '));
        if (!value.empty() && value.front() == '"') value = value.substr(1, value.size() - 2);
        const std::string named = file + ":2: " + key + " = \"" + value + "\": " + c.expected;
        switch (c.outcome)
        {
            case OK:
                EXPECT_EQ(c.value, c.read());
                // Searches for the bare key, so a complaint about it in whatever wording fails the
                // row.
                EXPECT_FALSE(log->hasMessage(key, base::E_WARNING_LEVEL));
                EXPECT_FALSE(log->hasMessage(key, base::E_ERROR_LEVEL));
                break;
            case WARNING:
                EXPECT_EQ(c.value, c.read());
                EXPECT_TRUE(log->hasMessage(named, base::E_WARNING_LEVEL))
                    << joined(log->messages());
                // The warning has to say two things: what is wrong, checked above, and which value
                // is used instead, for example 80 for the port.
                EXPECT_TRUE(log->hasMessage("; " + std::string(c.value) + " is used",
                                            base::E_WARNING_LEVEL))
                    << joined(log->messages());
                break;
            case ERROR:
                try
                {
                    c.read();
                    // Does not leave the test, so the check of the error line below still runs.
                    ADD_FAILURE() << "no exception";
                }
                catch (const TOVIKNS2::KovoLibraryException& e)
                {
                    // Searched for anywhere in the message, so text in front of the file name is
                    // allowed.
                    EXPECT_NE(std::string(e.getMessage()).find(named), std::string::npos)
                        << e.getMessage();
                }
                EXPECT_TRUE(log->hasMessage(named, base::E_ERROR_LEVEL)) << joined(log->messages());
                break;
        }
    }

    // The form without a fallback: a missing key fails as getConfigItem does.
    write("wexcm.site_code = X\n");
    loadConfigFile();
    // Here the key is absent rather than wrong, and the getter without a fallback fails for that
    // too.
    EXPECT_THROW(getConfigPort("wexcm.mpe.port"), TOVIKNS2::KovoLibraryException);
}

// Every key that neither the client nor its daemon reads is warned about
// once, naming the file and line, however often the file is read again; a
// key that differs from a setting only in letter case is named as such. A
// line without "=" is refused, as the daemon refuses it.
TEST_F(ConfigTest, UnknownKeysAreWarnedAboutOnceAndStrayLinesRefused)
{
    write("wexcm.mpe = mp.example\nsite code TST\n");
    try
    {
        loadConfigFile();
        ADD_FAILURE() << "no exception";
    }
    catch (const wbem::ConfigException& e)
    {
        EXPECT_NE(std::string(e.getMessage()).find(dir.file(CONF) + ":2: a \"key = value\" line"),
                  std::string::npos)
            << e.getMessage();
    }
    // The good first line must not survive the refused second one. The map is left empty, so this
    // lookup reads the file again and meets the same bad line, hence the exception for the file
    // and not a missing key.
    EXPECT_THROW(getConfigItem("wexcm.mpe"), wbem::ConfigException);  // no half-read map

    write(
        "wexcm.site_cod = TST\n"
        "wexcm.mpe = mp.example\n"
        "# site code TST\n"
        "cimomd.http_prot = 5988\n"
        "tovik.metering.poll_interval = 60\n"
        "wexcm.site_cod = TST2\n"
        "WEXCM.mpe.port = 46293\n"
        "wexcmd.pidfile = /run/wexcmd.pid\n"
        "log.wexcmd.level = debug\n");
    // Installed before the load this time, because unknown keys are reported while the file is
    // read.
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    const base::LogAppenderScope scope(log);
    loadConfigFile();
    // The second load must add no warnings; the comparison of the whole list below would show a
    // repeated one.
    loadConfigFile();
    EXPECT_EQ("mp.example", getConfigItem("wexcm.mpe"));
    // The key in other letter case is not taken as the setting: its 46293 is ignored and the
    // fallback of 80 is returned.
    EXPECT_EQ(80, getConfigPort("wexcm.mpe.port", 80));
    const std::string file = dir.file(CONF);
    // Kept in sorted order, as the collected warnings are sorted too. The texts differ first in
    // the line number, which has one digit here, so text order is also line order.
    const std::vector<std::string> expected = {
        file + ":1: wexcm.site_cod = \"TST\": not a setting of the client (mistyped?); ignored",
        file + ":4: cimomd.http_prot = \"5988\": not a setting of the client (mistyped?); ignored",
        file +
            ":5: tovik.metering.poll_interval = \"60\": not a setting of the client "
            "(mistyped?); ignored",
        file +
            ":7: WEXCM.mpe.port = \"46293\": not a setting of the client: keys are compared "
            "exactly, and the setting is \"wexcm.mpe.port\" (the letter case differs); ignored",
    };
    std::vector<std::string> warned;
    for (const base::TestLogAppender::Record& r : log->records())
    {
        if (r.level != base::E_WARNING_LEVEL) continue;
        const std::string m = r.message.toStdString();
        // Cuts off what comes before the file name, so the comparison does not depend on how the
        // message begins.
        if (m.find("not a setting") != std::string::npos) warned.push_back(m.substr(m.find(file)));
    }
    // The order in which the warnings are logged is left open; just their set and number are
    // checked.
    std::sort(warned.begin(), warned.end());
    EXPECT_EQ(expected, warned) << joined(log->messages());
}
}  // namespace

namespace
{
// Writes text as the client's file and reads key through read: the value, or
// "throws: <message>" when the read (or the load) throws.
std::string readingOf(const std::function<std::string()>& read)
{
    try
    {
        // The file must already be written by the caller. Loading it inside the try gives a
        // refused file and a refused value the same form of result.
        loadConfigFile();
        return read();
    }
    catch (const base::Exception& e)
    {
        // Caught by the common base class, because the load and the getters throw different types.
        // The prefix sets a failure apart from a value that was read.
        return std::string("throws: ") + e.getMessage();
    }
}
}  // namespace

// Every key of the client's file takes its value the one way the reader gives
// it: in quotes or not, with a trailing comment, on a CR LF line, on the first
// line after a byte-order mark; an empty value is the key's default. Each row
// names a good value and what the key's getter makes of it.
TEST_F(ConfigTest, EveryKeyTakesItsValueTheOneWay)
{
    using Read = std::function<std::string()>;
    const auto text = [](const char* key) -> Read
    { return [=] { return getConfigItem(key).toStdString(); }; };
    // The limits are this test's own and wide enough for each sample number and default in the
    // table, so no row is refused for its size.
    const auto number = [](const char* key, base::Int64 fallback) -> Read
    { return [=] { return std::to_string(getConfigNumber(key, fallback, 0, 1000000)); }; };
    const auto flag = [](const char* key) -> Read
    { return [=] { return std::string(getConfigFlag(key) ? "true" : "false"); }; };
    const auto port = [](const char* key, int fallback) -> Read
    { return [=] { return std::to_string(getConfigPort(key, fallback)); }; };
    const Read cache = []
    {
        return std::string(getPackageCacheTypeFromConfigFile() == TOVIKNS2::E_CACHE_ENABLED
                               ? "enabled"
                               : "disabled");
    };
    // One row for a key, with the default its getter is called with. The site code is the
    // exception in the last column: it has no default, so an empty value makes its read throw.
    const struct
    {
        const char* key;
        Read read;
        const char* good;      // a value as written
        const char* expected;  // what the getter gives for it
        const char* empty;     // what it gives for "key ="
    } keys[] = {
        {"wexcm.action_deadline", number("wexcm.action_deadline", 3600), "900", "900", "3600"},
        {"wexcm.connect_timeout", number("wexcm.connect_timeout", 60), "10", "10", "60"},
        {"wexcm.custom_inventory.timeout", number("wexcm.custom_inventory.timeout", 600), "30",
         "30", "600"},
        {"wexcm.mpe", text("wexcm.mpe"), "mp.example", "mp.example", ""},
        {"wexcm.mpe.allow_http_fallback", flag("wexcm.mpe.allow_http_fallback"), "yes", "true",
         "false"},
        {"wexcm.mpe.mode_cache_seconds", number("wexcm.mpe.mode_cache_seconds", 3600), "60", "60",
         "3600"},
        {"wexcm.mpe.port", port("wexcm.mpe.port", 80), "33589", "33589", "80"},
        {"wexcm.mpe.proxy_ca_file", text("wexcm.mpe.proxy_ca_file"), "/etc/ssl/proxy.pem",
         "/etc/ssl/proxy.pem", ""},
        {"wexcm.mpe.proxy_ca_sha256", text("wexcm.mpe.proxy_ca_sha256"), "ab01", "ab01", ""},
        {"wexcm.mpe.request_deadline", number("wexcm.mpe.request_deadline", 300), "120", "120",
         "300"},
        {"wexcm.mpe.secureport", port("wexcm.mpe.secureport", 443), "4433", "4433", "443"},
        {"wexcm.mpe.ssl_security_level", number("wexcm.mpe.ssl_security_level", 2), "3", "3", "2"},
        {"wexcm.mpe.trusted_root_key_sha256", text("wexcm.mpe.trusted_root_key_sha256"), "cd02",
         "cd02", ""},
        {"wexcm.osx.use_packages_search", flag("wexcm.osx.use_packages_search"), "on", "true",
         "false"},
        {"wexcm.osx.use_spotlight_search", flag("wexcm.osx.use_spotlight_search"), "1", "true",
         "false"},
        {"wexcm.package_cache", cache, "enabled", "enabled", "disabled"},
        {"wexcm.policy.allow_unsigned_over_http", flag("wexcm.policy.allow_unsigned_over_http"),
         "true", "true", "false"},
        {"wexcm.poll_interval", number("wexcm.poll_interval", 300), "600", "600", "300"},
        {"wexcm.signature_dump_dir", text("wexcm.signature_dump_dir"), "/var/tmp/sigs",
         "/var/tmp/sigs", ""},
        {"wexcm.site_code", text("wexcm.site_code"), "TST", "TST", "throws: "},
        {"wexcm.software_script_delim", text("wexcm.software_script_delim"), "|", "|", ""},
        {"wexcm.software_script_fields", text("wexcm.software_script_fields"), "name|version",
         "name|version", ""},
        {"wexcm.swd.download_inactivity", number("wexcm.swd.download_inactivity", 300), "30", "30",
         "300"},
    };
    // The forms are patterns that get combined with each key, so a key added to the table above is
    // tested in all of them. In the byte-order mark the percent sign after the last hex escape
    // matters: a hex digit there would be taken as part of the escape.
    const struct
    {
        const char* form;  // %k: the key, %v: the good value
        bool emptyValue;   // the form gives the key no value
        const char* why;
    } forms[] = {
        {"%k = %v\n", false, "plain"},
        {"%k=%v\n", false, "no blanks"},
        {"  %k   =   %v   \n", false, "blanks around"},
        {"%k = \"%v\"\n", false, "quoted"},
        {"%k = \"%v\"  # why\n", false, "quoted with a comment"},
        {"%k = %v # the site's\n", false, "a '#' comment after blank space"},
        {"%k = %v\t; ours\n", false, "a ';' comment after a tab"},
        {"%k = %v\r\n", false, "CR LF"},
        {"\xEF\xBB\xBF%k = %v\n", false, "byte-order mark before the first line"},
        {"%k =\n", true, "empty"},
        {"%k = \"\"\n", true, "empty quotes"},
        {"%k = # nothing\n", true, "only a comment"},
    };
    // Replaces placeholders until none is left. A key or value that itself held its own
    // placeholder would be found again each time and the loop would not end, so the tables must
    // not contain one.
    const auto fill = [](std::string form, const std::string& key, const std::string& value)
    {
        for (std::size_t at = form.find("%k"); at != std::string::npos; at = form.find("%k"))
            form.replace(at, 2, key);
        for (std::size_t at = form.find("%v"); at != std::string::npos; at = form.find("%v"))
            form.replace(at, 2, value);
        return form;
    };
    for (const auto& k : keys)
    {
        for (const auto& f : forms)
        {
            SCOPED_TRACE(std::string(k.key) + ", " + f.why);
            // The key on the first line (the byte-order mark's), the site after it.
            std::string file = fill(f.form, k.key, k.good);
            // When the site code is the key under test no second line may follow: the later line
            // wins and would hide the form being checked. For the other keys the line goes at the
            // end, so that the form stays on the first line, where a byte-order mark can stand.
            if (std::string(k.key) != "wexcm.site_code") file += "wexcm.site_code = TST\n";
            write(file);
            const std::string got = readingOf(k.read);
            const std::string want = f.emptyValue ? k.empty : k.expected;
            // Compares the beginning only, because the message goes on with a path that changes
            // from run to run.
            if (want == "throws: ")
                EXPECT_EQ(0u, got.find(want)) << got;
            else
                EXPECT_EQ(want, got);
        }
    }
}

// What the reader or a key's getter refuses: the message names the file and
// line (and, for a value, the key and the value) and says what was expected.
TEST_F(ConfigTest, RefusedValuesNameFileLineKeyAndValue)
{
    const std::string file = dir.file(CONF);
    // A few rows have to succeed, to show where the line is drawn. A ';' right after TST belongs
    // to the value, which makes five characters and no site code, while after a blank it starts a
    // comment. The rows that read another key without giving a site code show that its absence
    // does not block them.
    const struct
    {
        const char* text;  // the file
        const char* key;   // read with getConfigItem
        const char* expected;
        const char* why;
    } cases[] = {
        {"wexcm.site_code = TST\n", "wexcm.site_code", "TST", "three capitals"},
        {"wexcm.site_code = tst\n", "wexcm.site_code", "TST", "lower case is taken as upper"},
        {"wexcm.site_code = A1b\n", "wexcm.site_code", "A1B", "letters and digits"},
        {"wexcm.site_code = \"TST\" ; our site\n", "wexcm.site_code", "TST", "quoted, commented"},
        {"wexcm.site_code =\n", "wexcm.site_code",
         "throws: %f:1: wexcm.site_code = \"\": not a site code (three letters or digits)",
         "empty"},
        {"wexcm.site_code = T\n", "wexcm.site_code", "throws: %f:1: wexcm.site_code = \"T\": not",
         "too short"},
        {"x = 1\nwexcm.site_code = TSTX\n", "wexcm.site_code",
         "throws: %f:2: wexcm.site_code = \"TSTX\": not a site code", "too long"},
        {"wexcm.site_code = T-T\n", "wexcm.site_code", "throws: %f:1: wexcm.site_code = \"T-T\"",
         "not a letter"},
        {"wexcm.site_code = TST;x\n", "wexcm.site_code",
         "throws: %f:1: wexcm.site_code = \"TST;x\"", "';' without blank space is the value's"},
        {"wexcm.site_code = TST\nwexcm.mpe.proxy_ca_file = proxy.pem\n", "wexcm.mpe.proxy_ca_file",
         "throws: %f:2: wexcm.mpe.proxy_ca_file = \"proxy.pem\": not an absolute path",
         "relative path"},
        {"wexcm.site_code = TST\nwexcm.signature_dump_dir = \"sigs\"\n", "wexcm.signature_dump_dir",
         "throws: %f:2: wexcm.signature_dump_dir = \"sigs\": not an absolute path",
         "relative path"},
        {"wexcm.site_code = TST\nwexcm.mpe = \"mp.example\n", "wexcm.mpe",
         "throws: %f:2: the value's opening \" is not closed", "no closing quote"},
        {"wexcm.mpe = \"mp\" example\n", "wexcm.mpe",
         "throws: %f:1: only a comment may follow the value's closing \"", "text after a quote"},
        {"wexcm.mpe = a \"b\"\n", "wexcm.mpe", "a \"b\"", "quotes inside a value are kept"},
        {"wexcm.mpe = http://mp/#top\n", "wexcm.mpe", "http://mp/#top", "'#' without blank space"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        write(c.text);
        std::string want = c.expected;
        // The file's path is known only at run time, so the table holds a placeholder that is
        // filled in here.
        if (const std::size_t at = want.find("%f"); at != std::string::npos)
            want.replace(at, 2, file);
        const std::string key = c.key;
        const std::string got = readingOf([&] { return getConfigItem(key.c_str()).toStdString(); });
        // A refusal is compared by its beginning, which lets the rows stop at the part they care
        // about; a good value has to match in full.
        if (want.starts_with("throws: "))
            EXPECT_EQ(0u, got.find(want)) << got;
        else
            EXPECT_EQ(want, got);
    }
}

// A file that a user other than root could change is refused, naming it and
// its mode; so is one in a folder such a user can write.
TEST_F(ConfigTest, AFileOthersCanWriteIsRefused)
{
    write("wexcm.site_code = TST\n");
    const std::string file = dir.file(CONF);
    // The folder that holds the file directly. Write access there is enough to replace the file
    // whatever the file's own mode is.
    const std::string folder = file.substr(0, file.rfind('/'));
    // Mode 0662 denies reading less than 0666 does but still lets everybody write, so it is
    // refused as well. The folder with 01777 is accepted because its sticky bit stops users from
    // renaming or deleting files of others.
    const struct
    {
        const char* path;  // whose mode is set
        unsigned mode;
        const char* expected;  // in the message; "" for a good file
    } cases[] = {
        {"file", 0644, ""},
        {"file", 0600, ""},
        {"file", 0640, ""},
        {"file", 0666, "(mode 0666): writable by every user"},
        {"file", 0662, "(mode 0662): writable by every user"},
        {"folder", 0777, " (mode 0777) is writable by every user"},
        {"folder", 01777, ""},
    };
    for (const auto& c : cases)
    {
        // The mode is printed in decimal, so a failure in the row for 0666 shows 438.
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.mode));
        // Has to succeed, or the row would test the mode left by the row before.
        ASSERT_EQ(0,
                  ::chmod(std::string(c.path) == "file" ? file.c_str() : folder.c_str(), c.mode));
        const std::string got =
            readingOf([] { return getConfigItem("wexcm.site_code").toStdString(); });
        ::chmod(file.c_str(), 0644);
        ::chmod(folder.c_str(), 0755);
        // Both modes were put back before the checks, so the next row starts from a good file in a
        // good folder and changes one of the two.
        if (*c.expected == '\0')
        {
            EXPECT_EQ("TST", got);
            continue;
        }
        // The message names the file even when the folder is what is wrong; the second check finds
        // the mode and the reason.
        EXPECT_EQ(0u, got.find("throws: refusing the configuration file " + file)) << got;
        EXPECT_NE(std::string::npos, got.find(c.expected)) << got;
    }
    // Group write is refused for a group other than root's.
    if (::geteuid() == 0)
    {
        ASSERT_EQ(0, ::chown(file.c_str(), 0, 65534));
        ASSERT_EQ(0, ::chmod(file.c_str(), 0664));
        const std::string got =
            readingOf([] { return getConfigItem("wexcm.site_code").toStdString(); });
        EXPECT_NE(std::string::npos, got.find("(mode 0664): writable by the group 65534")) << got;
        // The mode stays 0664 and only the group goes back to root's. The file is accepted again,
        // so it was the group and not the mode alone that was refused.
        ASSERT_EQ(0, ::chown(file.c_str(), 0, 0));
        EXPECT_EQ("TST", readingOf([] { return getConfigItem("wexcm.site_code").toStdString(); }));
        // Mode 0644 gives nobody but the owner write access, so the refusal here comes from the
        // owner alone.
        ASSERT_EQ(0, ::chown(file.c_str(), 65534, 0));
        ASSERT_EQ(0, ::chmod(file.c_str(), 0644));
        EXPECT_NE(std::string::npos,
                  readingOf([] { return getConfigItem("wexcm.site_code").toStdString(); })
                      .find("owned by uid 65534"));
    }
}

// A setting of fixed length is taken at its length only: the site code at
// three characters, each fingerprint at 64 digits however its groups are
// separated (colons, blanks, tabs), and one character above or below is
// refused naming the key, never cut or padded to fit.
TEST_F(ConfigTest, FixedLengthSettingsAreTakenAtTheirLengthOnly)
{
    // Upper and lower case digits are mixed on purpose: the getter gives back one form, in
    // capitals and without separators, which is the second string.
    const std::string digits = "0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef";
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    std::string tabbed;
    // Splits the digits into pairs: 32 pairs with 31 tabs between them, 95 characters. The length
    // rule must count the digits and not the characters.
    for (std::size_t i = 0; i < digits.size(); i += 2)
        tabbed += (i ? "\t" : "") + digits.substr(i, 2);
    const auto fingerprint = [](const char* key)
    { return [key] { return getConfigFingerprint(key).toStdString(); }; };
    const auto item = [](const char* key)
    { return [key] { return getConfigItem(key).toStdString(); }; };
    for (const char* key : {"wexcm.mpe.proxy_ca_sha256", "wexcm.mpe.trusted_root_key_sha256"})
    {
        // The blank in the quoted row replaces the tab at index 8, the third one, after the pairs
        // at 0, 3 and 6. The last two rows add a digit to the grouped form or take one away, so
        // separators cannot hide a wrong count.
        const struct
        {
            std::string value;
            std::string expected;  // "" when refused
            const char* why;
        } cases[] = {
            {digits, upper, "64 digits"},
            {digits.substr(0, 63), "", "63 digits"},
            {digits + "0", "", "65 digits"},
            {tabbed, upper, "tabs between the groups"},
            {"\"" + tabbed.substr(0, 8) + " " + tabbed.substr(9) + "\"", upper,
             "tabs and a blank between the groups"},
            {tabbed + "\t0", "", "65 digits in groups"},
            {tabbed.substr(0, tabbed.size() - 1), "", "63 digits in groups"},
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(key) + ": " + c.why);
            write("wexcm.site_code = TST\n" + std::string(key) + " = " + c.value + "\n");
            const std::string got = readingOf(fingerprint(key));
            if (c.expected.empty())
            {
                EXPECT_EQ(0u, got.find("throws: ")) << got;
                // The key has to be named, because the two fingerprints have the same form and the
                // message would otherwise not tell which one to correct.
                EXPECT_NE(std::string::npos, got.find(key)) << got;
            }
            else
            {
                EXPECT_EQ(c.expected, got);
            }
        }
    }
    // The last code has the right length but holds a tab. Unlike in a fingerprint, blank space is
    // not skipped here, so it is refused.
    const struct
    {
        const char* code;
        const char* expected;  // "" when refused
    } codes[] = {{"TS", ""}, {"TST", "TST"}, {"TSTS", ""}, {"T\tT", ""}};
    for (const auto& c : codes)
    {
        SCOPED_TRACE(std::string("site code ") + c.code);
        // The quotes keep the value exactly as written in the row, including the tab.
        write(std::string("wexcm.site_code = \"") + c.code + "\"\n");
        const std::string got = readingOf(item("wexcm.site_code"));
        if (*c.expected == '\0')
            EXPECT_EQ(0u, got.find("throws: ")) << got;
        else
            EXPECT_EQ(c.expected, got);
    }
}
