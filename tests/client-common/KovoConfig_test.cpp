#include "client-common/KovoConfig.h"

#include <gtest/gtest.h>
#include <unistd.h>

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
}  // namespace
