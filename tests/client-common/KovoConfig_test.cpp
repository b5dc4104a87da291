#include "client-common/KovoConfig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "tovikcommon/KovoLibraryException.h"
#include "wbem/ConfigFile.h"

using namespace OrvaneKovo;

namespace
{
const char* const CONF = "etc/opt/brindle/wexcm/wexcm.conf";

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
    testsupport::TempDir dir;
    testsupport::ScopedEnv root{"WEXCM_ROOT", dir.path().c_str()};

    void write(const std::string& text) { dir.write(CONF, text); }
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
    EXPECT_THROW(getConfigItem("wexcm.mpe"), TOVIKNS2::KovoLibraryException);
}

TEST_F(ConfigTest, EmptyOrMissingFileIsReadAgainOnEveryLookup)
{
    write("");
    loadConfigFile();
    EXPECT_THROW(getConfigItem("wexcm.site_code"), TOVIKNS2::KovoLibraryException);
    // The map is empty, so the next lookup reads the file again and sees the new line.
    write("wexcm.site_code = NEW\n");
    EXPECT_EQ("NEW", getConfigItem("wexcm.site_code"));

    ::unlink(dir.file(CONF).c_str());
    EXPECT_THROW(loadConfigFile(), wbem::ConfigException);
    EXPECT_THROW(getConfigItem("wexcm.site_code"), wbem::ConfigException);
    write("wexcm.site_code = BACK\n");
    EXPECT_EQ("BACK", getConfigItem("wexcm.site_code"));
}

TEST_F(ConfigTest, DaemonCanNameAnotherFile)
{
    write("wexcm.site_code = DEFAULT\n");
    setConfigFilePath(dir.write("other.conf", "wexcm.site_code = OTHER\n").c_str());
    loadConfigFile();
    EXPECT_EQ("OTHER", getConfigItem("wexcm.site_code"));
    setConfigFilePath("");
    loadConfigFile();
    EXPECT_EQ("DEFAULT", getConfigItem("wexcm.site_code"));
}

TEST_F(ConfigTest, PackageCacheSetting)
{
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
        {"wexcm.package_cache = \"enabled", TOVIKNS2::E_CACHE_DISABLED, "quote on one side"},
        {"wexcm.package_cache = yes", TOVIKNS2::E_CACHE_DISABLED, "another word"},
        {"wexcm.package_cache = disabled", TOVIKNS2::E_CACHE_DISABLED, "disabled"},
        {"wexcm.package_cache =", TOVIKNS2::E_CACHE_DISABLED, "empty value"},
        {"WEXCM.PACKAGE_CACHE = enabled", TOVIKNS2::E_CACHE_DISABLED, "key in capitals"},
        {nullptr, TOVIKNS2::E_CACHE_DISABLED, "key absent"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        write(std::string("wexcm.site_code = X\n") + (c.line ? c.line : "") + "\n");
        loadConfigFile();
        EXPECT_EQ(c.expected, getPackageCacheTypeFromConfigFile());
    }

    // No file at all: off, with the debug line that says why.
    ::unlink(dir.file(CONF).c_str());
    EXPECT_THROW(loadConfigFile(), wbem::ConfigException);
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
    const Read requiredPort = [] { return std::to_string(getConfigPort("wexcm.mpe.port")); };
    const Read timeout = number("wexcm.connect_timeout", 60, 1, 86400);
    const Read poll = number("wexcm.poll_interval", 300, 1, 2147483647);
    const Read level = number("wexcm.mpe.ssl_security_level", -1, -1, 5);
    const Read fallback = flag("wexcm.mpe.allow_http_fallback");

    enum Outcome
    {
        OK,       // the value, nothing logged above debug
        WARNING,  // the value is the fallback, named in a warning
        ERROR     // KovoLibraryException, logged at error level
    };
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
        {"wexcm.mpe.allow_http_fallback = ture", fallback, "false", WARNING, "not true or false"},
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
        base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
        const base::LogAppenderScope scope(log);
        // "<file>:2: <key> = \"<value>\": <expected>", the value unquoted.
        const std::string text(c.line);
        const std::string key = text.substr(0, text.find(' '));
        std::string value = text.substr(text.find('=') + 1);
        value.erase(0, value.find_first_not_of(' '));
        if (!value.empty() && value.front() == '"') value = value.substr(1, value.size() - 2);
        const std::string named = file + ":2: " + key + " = \"" + value + "\": " + c.expected;
        switch (c.outcome)
        {
            case OK:
                EXPECT_EQ(c.value, c.read());
                EXPECT_FALSE(log->hasMessage(key, base::E_WARNING_LEVEL));
                EXPECT_FALSE(log->hasMessage(key, base::E_ERROR_LEVEL));
                break;
            case WARNING:
                EXPECT_EQ(c.value, c.read());
                EXPECT_TRUE(log->hasMessage(named, base::E_WARNING_LEVEL))
                    << joined(log->messages());
                EXPECT_TRUE(log->hasMessage("; " + std::string(c.value) + " is used",
                                            base::E_WARNING_LEVEL))
                    << joined(log->messages());
                break;
            case ERROR:
                try
                {
                    c.read();
                    ADD_FAILURE() << "no exception";
                }
                catch (const TOVIKNS2::KovoLibraryException& e)
                {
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
    EXPECT_THROW(getConfigPort("wexcm.mpe.port"), TOVIKNS2::KovoLibraryException);
}

// A mistyped key of the client's own prefix and a line without "=" are
// warned about once each, naming the file and line, however often the file
// is read again; other prefixes are not the client's to judge.
TEST_F(ConfigTest, UnknownKeysAndStrayLinesAreWarnedAboutOnce)
{
    write(
        "wexcm.site_cod = TST\n"
        "wexcm.mpe = mp.example\n"
        "site code TST\n"
        "cimomd.http_prot = 5988\n"
        "tovik.metering.poll_interval = 60\n"
        "wexcm.site_cod = TST2\n");
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    const base::LogAppenderScope scope(log);
    loadConfigFile();
    loadConfigFile();
    EXPECT_EQ("mp.example", getConfigItem("wexcm.mpe"));
    const std::string file = dir.file(CONF);
    int typo = 0;
    int stray = 0;
    for (const base::TestLogAppender::Record& r : log->records())
    {
        if (r.level != base::E_WARNING_LEVEL) continue;
        const std::string m = r.message.toStdString();
        EXPECT_EQ(std::string::npos, m.find("http_prot")) << m;
        EXPECT_EQ(std::string::npos, m.find("tovik.")) << m;
        if (m.find(file + ":1: wexcm.site_cod = \"TST\": not a setting of the client") !=
            std::string::npos)
            ++typo;
        if (m.find(file + ":3: ignoring the line \"site code TST\"") != std::string::npos) ++stray;
    }
    EXPECT_EQ(1, typo) << joined(log->messages());
    EXPECT_EQ(1, stray) << joined(log->messages());
}
}  // namespace
