#include "daemon/Environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/LogAppender.h"
#include "base/Logger.h"
#include "base/TestLogAppender.h"
#include "base/UserUtils.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

using base::String;
using wbem::ConfigFile::ConfigMap;

namespace
{
ConfigMap mapOf(std::initializer_list<std::pair<const char*, const char*>> items)
{
    ConfigMap m;
    for (const auto& [k, v] : items) wbem::ConfigFile::setConfigItem(m, k, v);
    return m;
}

String joined(const base::StringArray& a)
{
    String s;
    for (const String& x : a) s += (s.empty() ? "" : " ") + x;
    return s;
}

TEST(Environment, ConfiguredAppender)
{
    const struct
    {
        std::initializer_list<std::pair<const char*, const char*>> items;
        const char* type;
        const char* categories;
        const char* format;
        const char* location;
        const char* why;
    } cases[] = {
        {{}, "syslog", "ERROR FATAL", "[%t]%m", "", "defaults only"},
        {{{"wexcmd.log_level", "debug"}},
         "syslog",
         "DEBUG INFO ERROR FATAL",
         "[%t]%m",
         "",
         "the level -d sets"},
        {{{"wexcmd.log_level", "Info"}}, "syslog", "INFO ERROR FATAL", "[%t]%m", "", "info"},
        {{{"wexcmd.log_level", "FatalError"}},
         "syslog",
         "FATAL",
         "[%t]%m",
         "",
         "fatalerror in any case"},
        {{{"wexcmd.log_level", "warning"}},
         "syslog",
         "",
         "[%t]%m",
         "",
         "an unknown level gives no categories"},
        {{{"wexcmd.log_location", "NULL"}}, "null", "ERROR FATAL", "[%t]%m", "", "null"},
        {{{"wexcmd.log_location", ""}}, "syslog", "ERROR FATAL", "[%t]%m", "", "empty is syslog"},
        {{{"wexcmd.log_location", "/var/log/wexcmd.log"}},
         "file",
         "ERROR FATAL",
         "[%t]%m",
         "/var/log/wexcmd.log",
         "a path is a file"},
        {{{"wexcmd.log_location", "/var/log/wexcmd.log"}, {"log.wexcmd.type", "stderr"}},
         "stderr",
         "ERROR FATAL",
         "[%t]%m",
         "",
         "the appender's type wins over the location"},
        {{{"log.wexcmd.categories", "INFO"}, {"wexcmd.log_level", "debug"}},
         "syslog",
         "INFO",
         "[%t]%m",
         "",
         "the appender's categories win over both levels"},
        {{{"log.wexcmd.level", "info"}, {"wexcmd.log_level", "debug"}},
         "syslog",
         "INFO ERROR FATAL",
         "[%t]%m",
         "",
         "the appender's level wins over the daemon's"},
        {{{"log.wexcmd.format", "%m"}}, "syslog", "ERROR FATAL", "%m", "", "the format"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        ConfigMap m = mapOf(c.items);
        const AppenderSetup s = describeConfiguredAppender(m);
        EXPECT_EQ(c.type, s.type);
        EXPECT_EQ(c.categories, joined(s.categories));
        EXPECT_EQ("*", joined(s.components));
        EXPECT_EQ(c.format, s.format);
        EXPECT_EQ(c.location, s.location);
        if (*c.location)
        {
            EXPECT_EQ(c.location, s.items.at("log.wexcmd.location"));
        }
    }
    // The items handed to the factory: every "log.wexcmd" key, and the
    // level entered from the daemon's key.
    ConfigMap m = mapOf({{"log.wexcmd.identity", "x"}, {"log.other.type", "file"}});
    const AppenderSetup s = describeConfiguredAppender(m);
    EXPECT_EQ("x", s.items.at("log.wexcmd.identity"));
    EXPECT_EQ("ERROR", s.items.at("log.wexcmd.level"));
    EXPECT_EQ(0U, s.items.count("log.other.type"));
}

class EnvironmentFile : public ::testing::Test
{
protected:
    testsupport::TempDir dir;
    testsupport::ScopedEnv systemRoot{"WEXCM_ROOT", dir.path().c_str()};
    base::LogAppenderScope keep{base::LogAppender::getDefaultLogAppender()};
    // What this thread logs stays out of the appenders the builds install.
    base::ThreadLogAppenderScope quiet{base::LogAppenderRef(new base::TestLogAppender)};

    static base::ELogLevel installedLevel()
    {
        return base::LogAppender::getDefaultLogAppender()->getLogLevel();
    }

    std::string conf(const std::string& text) { return dir.write("wexcm.conf", text); }
};

// Flags and keys: -d turns on debug mode and the debug level; the file's
// debug flag turns on debug mode alone; a config_file key inside the file
// does not send the reader to another file.
TEST_F(EnvironmentFile, FlagsAndKeys)
{
    const std::string plain = conf("wexcmd.pidfile = /run/x.pid\n");
    EnvironmentRef env = create_environment(false, plain);
    EXPECT_FALSE(env->debug_mode());
    EXPECT_TRUE(env->restart_on_error());
    EXPECT_EQ("/run/x.pid", env->get_config_item("wexcmd.pidfile", "default"));
    EXPECT_EQ("default", env->get_config_item("wexcmd.nothing", "default"));
    EXPECT_EQ(base::E_ERROR_LEVEL, installedLevel());

    env = create_environment(true, plain);
    EXPECT_TRUE(env->debug_mode());
    EXPECT_EQ("debug", env->get_config_item("wexcmd.log_level", ""));
    EXPECT_EQ(base::E_ALL_LEVEL, installedLevel()) << "standard error takes everything";

    const std::string other = dir.write("other.conf", "wexcmd.pidfile = /run/other.pid\n");
    env = create_environment(false, conf("wexcmd.debugflag = TRUE\n"
                                         "wexcmd.restart_on_error = no\n"
                                         "wexcmd.config_file = " +
                                         other + "\n"));
    EXPECT_TRUE(env->debug_mode());
    EXPECT_FALSE(env->restart_on_error());
    EXPECT_EQ("", env->get_config_item("wexcmd.log_level", ""));
    EXPECT_EQ("none", env->get_config_item("wexcmd.pidfile", "none"));

    EXPECT_THROW(create_environment(false, dir.file("missing.conf")), wbem::ConfigException);
}

// A log file under the system's folders is placed under the root; run as
// root the open file is given to the service user; a link planted in its
// place is refused rather than followed; an unknown service user is an error.
TEST_F(EnvironmentFile, LogFile)
{
    const std::string config =
        conf("wexcmd.log_location = /var/opt/brindle/wexcm/logs/wexcmd.log\n");
    const std::string placed = dir.file("var/opt/brindle/wexcm/logs/wexcmd.log");
    dir.mkdir("var/opt/brindle/wexcm/logs");
    const bool root = ::geteuid() == 0;
    bool known = false;
    const uid_t nobody = base::UserUtils::getUserId("nobody", known);
    if (root && !known) GTEST_SKIP() << "no user nobody to hand the log file to";
    {
        testsupport::ScopedEnv user(SERVICE_USER_VARIABLE, "nobody");
        EnvironmentRef env = create_environment(false, config);
        struct stat st
        {
        };
        ASSERT_EQ(0, ::stat(placed.c_str(), &st));
        EXPECT_EQ(root ? nobody : ::geteuid(), st.st_uid);
        EXPECT_EQ(0600U, st.st_mode & 0777);
    }
    ::unlink(placed.c_str());
    const std::string victim = dir.write("victim", "keep\n", 0644);
    dir.symlink("var/opt/brindle/wexcm/logs/wexcmd.log", victim);
    EXPECT_THROW(create_environment(false, config), base::Exception);
    struct stat st
    {
    };
    ASSERT_EQ(0, ::stat(victim.c_str(), &st));
    EXPECT_EQ(::geteuid(), st.st_uid);
    EXPECT_EQ(5, st.st_size);
    if (root)
    {
        ::unlink(placed.c_str());
        testsupport::ScopedEnv user(SERVICE_USER_VARIABLE, "no-such-user-wexcm");
        EXPECT_THROW(create_environment(false, config), EnvironmentException);
    }
}

}  // namespace
