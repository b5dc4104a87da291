#include "daemon/Environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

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
        {{}, "syslog", "WARNING ERROR FATAL", "[%t]%m", "", "defaults only"},
        {{{"wexcmd.log_level", "debug"}},
         "syslog",
         "DEBUG INFO WARNING ERROR FATAL",
         "[%t]%m",
         "",
         "the level -d sets"},
        {{{"wexcmd.log_level", "Info"}},
         "syslog",
         "INFO WARNING ERROR FATAL",
         "[%t]%m",
         "",
         "info"},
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
        {{{"wexcmd.log_location", "NULL"}}, "null", "WARNING ERROR FATAL", "[%t]%m", "", "null"},
        {{{"wexcmd.log_location", ""}},
         "syslog",
         "WARNING ERROR FATAL",
         "[%t]%m",
         "",
         "empty is syslog"},
        {{{"wexcmd.log_location", "/var/log/wexcmd.log"}},
         "file",
         "WARNING ERROR FATAL",
         "[%t]%m",
         "/var/log/wexcmd.log",
         "a path is a file"},
        {{{"wexcmd.log_location", "/var/log/wexcmd.log"}, {"log.wexcmd.type", "stderr"}},
         "stderr",
         "WARNING ERROR FATAL",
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
         "INFO WARNING ERROR FATAL",
         "[%t]%m",
         "",
         "the appender's level wins over the daemon's"},
        {{{"log.wexcmd.format", "%m"}}, "syslog", "WARNING ERROR FATAL", "%m", "", "the format"},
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
    // Run as root, the daemon's folders go to this service user.
    testsupport::ScopedEnv serviceUser{SERVICE_USER_VARIABLE, "nobody"};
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
    EXPECT_EQ(base::E_WARNING_LEVEL, installedLevel()) << "the default level keeps warnings";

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

// Run as root, the daemon never gives away a file it did not create: a hard
// link planted at the log's name (the folder is the service user's) is
// refused and the linked file keeps its owner and content; a log that was
// there (root's, from an earlier start) is used and keeps its owner.
TEST_F(EnvironmentFile, ALogFileThatIsNotTheDaemonsOwnIsRefused)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root hands files over";
    bool known = false;
    (void)base::UserUtils::getUserId("nobody", known);
    if (!known) GTEST_SKIP() << "no user nobody to hand the log file to";
    const std::string config =
        conf("wexcmd.log_location = /var/opt/brindle/wexcm/logs/wexcmd.log\n");
    const std::string placed = dir.file("var/opt/brindle/wexcm/logs/wexcmd.log");
    dir.mkdir("var/opt/brindle/wexcm/logs");
    const std::string victim = dir.write("victim", "keep\n", 0600);
    ASSERT_EQ(0, ::link(victim.c_str(), placed.c_str()));
    try
    {
        (void)create_environment(false, config);
        ADD_FAILURE() << "a hard link was taken for the log";
    }
    catch (const EnvironmentException& e)
    {
        EXPECT_NE(std::string::npos,
                  std::string(e.getMessage()).find("refusing the log file " + placed))
            << e.getMessage();
    }
    struct stat st
    {
    };
    ASSERT_EQ(0, ::stat(victim.c_str(), &st));
    EXPECT_EQ(0U, st.st_uid) << "the linked file stays root's";
    EXPECT_EQ(5, st.st_size) << "and nothing was written to it";

    ::unlink(placed.c_str());
    ASSERT_EQ(0, ::mkfifo(placed.c_str(), 0600));
    EXPECT_THROW(create_environment(false, config), base::Exception) << "not a regular file";

    ::unlink(placed.c_str());
    dir.write("var/opt/brindle/wexcm/logs/wexcmd.log", "", 0600);
    EXPECT_NO_THROW(create_environment(false, config));
    ASSERT_EQ(0, ::stat(placed.c_str(), &st));
    EXPECT_EQ(0U, st.st_uid) << "a log that was there is not given away";
}

// The daemon makes its folders where they are missing (its pid file's, its
// log file's, its listener socket's) and, run as root, gives each last one
// to the service user; a file where a folder should be is named.
TEST_F(EnvironmentFile, MakesItsOwnFolders)
{
    bool known = false;
    const uid_t nobody = base::UserUtils::getUserId("nobody", known);
    if (::geteuid() == 0 && !known) GTEST_SKIP() << "no user nobody to hand the folders to";
    const std::string config =
        conf("wexcmd.log_location = /var/opt/brindle/wexcm/logs/wexcmd.log\n");
    (void)create_environment(false, config);
    for (const char* folder : {"var/opt/brindle/wexcm/logs", "var/opt/brindle/wexcm/wexcmd"})
    {
        SCOPED_TRACE(folder);
        struct stat st
        {
        };
        ASSERT_EQ(0, ::stat(dir.file(folder).c_str(), &st));
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(::geteuid() == 0 ? nobody : ::geteuid(), st.st_uid);
    }
    struct stat parent
    {
    };
    ASSERT_EQ(0, ::stat(dir.file("var/opt/brindle/wexcm").c_str(), &parent));
    EXPECT_EQ(::geteuid(), parent.st_uid) << "only the daemon's own folders are handed over";

    const std::string pidConfig = conf("wexcmd.pidfile = " + dir.write("plain", "") + "/x.pid\n");
    try
    {
        (void)create_environment(false, pidConfig);
        ADD_FAILURE() << "no exception";
    }
    catch (const EnvironmentException& e)
    {
        EXPECT_NE(std::string::npos,
                  std::string(e.getMessage()).find("cannot create the folder " + dir.file("plain")))
            << e.getMessage();
    }
}

// What the daemon cannot use as written is named with its file and line:
// a key neither it nor the client reads (one that differs from a setting
// only in letter case named as such), a flag that is neither true nor
// false, an unknown level; the client's own keys are known.
TEST_F(EnvironmentFile, WarnsAboutWhatItCannotUse)
{
    const std::string config = conf(
        "wexcmd.pidfil = /run/x.pid\n"
        "wexcmd.restart_on_error = maybe\n"
        "wexcmd.log_level = warning\n"
        "wexcm.site_code = TST\n"
        "wexcmd.debugflag = false\n"
        "WEXCM.mpe.port = 46293\n"
        "wexcm.mpe.prot = 80\n"
        "log.wexcmd.format = %m\n");
    EnvironmentRef env = create_environment(false, config);
    const base::StringArray w = env->config_warnings();
    ASSERT_EQ(5U, w.size()) << joined(w);
    EXPECT_EQ(config +
                  ":6: WEXCM.mpe.port = \"46293\": not a setting of the daemon: keys are "
                  "compared exactly, and the setting is \"wexcm.mpe.port\" (the letter case "
                  "differs); ignored",
              w[0]);
    EXPECT_EQ(
        config + ":7: wexcm.mpe.prot = \"80\": not a setting of the daemon (mistyped?); ignored",
        w[1]);
    EXPECT_EQ(config +
                  ":1: wexcmd.pidfil = \"/run/x.pid\": not a setting of the daemon "
                  "(mistyped?); ignored",
              w[2]);
    EXPECT_EQ(config +
                  ":2: wexcmd.restart_on_error = \"maybe\": not a flag (true, yes, on, 1 or "
                  "false, no, off, 0); true is used",
              w[3]);
    EXPECT_TRUE(env->restart_on_error()) << "the default, as the warning says";
    EXPECT_NE(std::string::npos,
              w[4].toStdString().find(config + ":3: wexcmd.log_level = \"warning\": not a level"))
        << w[4];
    EXPECT_TRUE(create_environment(false, conf("wexcmd.restart_on_error = TRUE\n"))
                    ->config_warnings()
                    .empty());
}

// The daemon's flags are spelled as the client's (configFlagValue): each
// spelling of true and false, in any letter case, is taken without a
// warning; anything else is warned about and gives the flag's default.
TEST_F(EnvironmentFile, FlagsTakeTheClientsSpellings)
{
    const struct
    {
        const char* value;
        int flag;  // 1 true, 0 false, -1 the default with a warning
    } cases[] = {
        {"true", 1}, {"YES", 1}, {"On", 1},     {"1", 1},  {"False", 0}, {"no", 0},
        {"OFF", 0},  {"0", 0},   {"maybe", -1}, {"2", -1}, {"y", -1},    {"enabled", -1},
    };
    for (const auto& c : cases)
    {
        for (const auto& [key, byDefault] :
             {std::pair<const char*, bool>{"wexcmd.debugflag", false},
              {"wexcmd.restart_on_error", true}})
        {
            SCOPED_TRACE(std::string(key) + " = " + c.value);
            EnvironmentRef env =
                create_environment(false, conf(std::string(key) + " = " + c.value + "\n"));
            const bool read = std::string(key) == "wexcmd.debugflag" ? env->debug_mode()
                                                                     : env->restart_on_error();
            EXPECT_EQ(c.flag < 0 ? byDefault : c.flag == 1, read);
            EXPECT_EQ(c.flag < 0 ? 1U : 0U, env->config_warnings().size())
                << joined(env->config_warnings());
        }
    }
}

// Every key of the daemon takes its value the one way the reader gives it
// (quotes, a trailing comment, CR LF, a byte-order mark on the first line);
// an empty value is the key's default; a path that is not absolute is
// refused with its file and line.
TEST_F(EnvironmentFile, EveryKeyTakesItsValueTheOneWay)
{
    using Read = std::function<std::string(const EnvironmentRef&)>;
    const auto item = [](const char* key) -> Read {
        return [=](const EnvironmentRef& e)
        { return e->get_config_item(key, "dflt").toStdString(); };
    };
    const Read debug = [](const EnvironmentRef& e)
    { return std::string(e->debug_mode() ? "true" : "false"); };
    const Read restart = [](const EnvironmentRef& e)
    { return std::string(e->restart_on_error() ? "true" : "false"); };
    const Read level = [](const EnvironmentRef&)
    { return std::to_string(static_cast<int>(installedLevel())); };
    // A pid file outside the daemon's fixed layout: its folder is reached as
    // the service user.
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755));
    dir.mkdir("run");
    const std::string pid = dir.file("run/x.pid");
    const std::string info = std::to_string(static_cast<int>(base::E_INFO_LEVEL));
    // The default level, "error", keeps the warnings.
    const std::string error = std::to_string(static_cast<int>(base::E_WARNING_LEVEL));
    const struct
    {
        const char* key;
        Read read;
        std::string good;
        std::string expected;  // for the good value
        std::string empty;     // for "key ="
    } keys[] = {
        {"wexcmd.debugflag", debug, "true", "true", "false"},
        {"wexcmd.restart_on_error", restart, "false", "false", "true"},
        {"wexcmd.log_level", level, "info", info, error},
        {"wexcmd.log_location", item("wexcmd.log_location"), "null", "null", ""},
        {"wexcmd.pidfile", item("wexcmd.pidfile"), pid, pid, ""},
    };
    const struct
    {
        const char* before;
        const char* after;
        bool emptyValue;
        const char* why;
    } forms[] = {
        {"", "\n", false, "plain"},
        {"\"", "\"\n", false, "quoted"},
        {"\"", "\" # why\n", false, "quoted with a comment"},
        {"", " ; ours\n", false, "a comment"},
        {"", "\r\n", false, "CR LF"},
        {"", "", true, "empty"},
        {"\"", "\"\n", true, "empty quotes"},
    };
    for (const auto& k : keys)
    {
        for (const auto& f : forms)
        {
            SCOPED_TRACE(std::string(k.key) + ", " + f.why);
            const std::string value = f.emptyValue ? "" : k.good;
            const std::string config = conf(std::string(k.key) + " = " + f.before + value +
                                            f.after + (f.emptyValue && !*f.after ? "\n" : ""));
            EnvironmentRef env = create_environment(false, config);
            EXPECT_EQ(f.emptyValue ? k.empty : k.expected, k.read(env));
        }
        SCOPED_TRACE(std::string(k.key) + ", byte-order mark");
        EnvironmentRef env = create_environment(
            false, conf("\xEF\xBB\xBF" + std::string(k.key) + " = " + k.good + "\n"));
        EXPECT_EQ(k.expected, k.read(env));
        EXPECT_TRUE(env->config_warnings().empty()) << joined(env->config_warnings());
    }

    for (const char* line : {"wexcmd.log_location = logs/wexcmd.log", "wexcmd.pidfile = \"x.pid\"",
                             "log.wexcmd.location = wexcmd.log"})
    {
        SCOPED_TRACE(line);
        const std::string config = conf(std::string("# paths\n") + line + "\n");
        try
        {
            (void)create_environment(false, config);
            ADD_FAILURE() << "no exception";
        }
        catch (const wbem::ConfigException& e)
        {
            EXPECT_NE(std::string::npos, std::string(e.getMessage()).find(config + ":2: "))
                << e.getMessage();
            EXPECT_NE(std::string::npos,
                      std::string(e.getMessage()).find("\": not an absolute path"))
                << e.getMessage();
        }
    }
}

// The file that decides what the daemon runs is refused when users other
// than root (the service user too) can change it, naming it and its mode;
// a line without "=" is refused with its file and line.
TEST_F(EnvironmentFile, AFileOthersCanChangeOrAStrayLineIsRefused)
{
    const std::string config = conf("wexcmd.log_level = info\n");
    ASSERT_EQ(0, ::chmod(config.c_str(), 0666));
    try
    {
        (void)create_environment(false, config);
        ADD_FAILURE() << "no exception";
    }
    catch (const wbem::ConfigException& e)
    {
        EXPECT_NE(std::string::npos,
                  std::string(e.getMessage())
                      .find("refusing the configuration file " + config + " (mode 0666)"))
            << e.getMessage();
    }
    ASSERT_EQ(0, ::chmod(config.c_str(), 0644));
    if (::geteuid() == 0)
    {
        // Not even the service user (here: nobody) may own it: the actions
        // in cimomd read the same file by the same rule.
        bool known = false;
        const uid_t nobody = base::UserUtils::getUserId("nobody", known);
        if (known)
        {
            ASSERT_EQ(0, ::chown(config.c_str(), nobody, 0));
            try
            {
                (void)create_environment(false, config);
                ADD_FAILURE() << "no exception";
            }
            catch (const wbem::ConfigException& e)
            {
                EXPECT_EQ("refusing the configuration file " + config +
                              " (mode 0644): owned by uid " + std::to_string(nobody) +
                              "; only root may write it",
                          std::string(e.getMessage()));
            }
            ASSERT_EQ(0, ::chown(config.c_str(), 0, 0));
        }
    }
    const std::string stray = conf("wexcmd.log_level = info\nlog_level info\n");
    try
    {
        (void)create_environment(false, stray);
        ADD_FAILURE() << "no exception";
    }
    catch (const wbem::ConfigException& e)
    {
        EXPECT_NE(std::string::npos,
                  std::string(e.getMessage()).find(stray + ":2: a \"key = value\" line"))
            << e.getMessage();
    }
}

}  // namespace
