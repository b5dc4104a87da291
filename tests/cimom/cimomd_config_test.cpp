// cimomd's refusals of its configuration, with the real binary: each one
// ends it with status 1 and a message on standard error, before it leaves
// anything behind (no pid file, no socket, no repository).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>

#include "base/Exec.h"
#include "e2e_cimomd_helper.h"
#include "support/TempDir.h"

namespace
{

// Runs the real binary against a configuration file in a temporary folder and looks at its exit
// status, its standard error and the files it left. The run and var folders are not made here, so
// a socket, pid file or repository found in them comes from cimomd.
class CimomdConfigRefusal : public ::testing::Test
{
protected:
    // A skip here also keeps the test body from running, so the tests can take the binary for
    // granted. The file plain stands where one case needs a folder; the providers folder makes the
    // default provider_dir a sound one.
    void SetUp() override
    {
        if (e2e::cimomdBinary().empty()) GTEST_SKIP() << "cimomd is not built";
        m_dir.write("plain", "a file, not a folder\n");
        m_dir.mkdir("providers");
    }
    // run: cimomd (-f unless detached) on a configuration of sound items
    // changed by CHANGES.
    base::Exec::Result run(const std::map<std::string, std::string>& changes, bool detached = false)
    {
        std::map<std::string, std::string> items = {
            {"cimomd.socket_path", socketPath()},
            {"cimomd.repository", m_root + "/var/repository.db"},
            {"cimomd.pid_file", pidFile()},
            {"cimomd.provider_dir", m_root + "/providers"},
            {"cimomd.client_users", "root"},
            {"log.main.type", "stderr"},
        };
        // A change replaces a sound item or adds a new one; it cannot take one away.
        for (const auto& [key, value] : changes) items[key] = value;
        const std::string conf = m_root + "/cimomd.conf";
        {
            // The inner block closes the stream, so the whole text is written before cimomd reads
            // it. Truncating drops the file of the previous case.
            std::ofstream out(conf, std::ios::trunc);
            for (const auto& [key, value] : items) out << key << " = " << value << "\n";
        }
        ::chmod(conf.c_str(), 0600);  // it may hold the TCP password
        base::Exec::Options o;
        o.environment = base::StringArray{"PATH=/usr/bin:/bin"};
        // A cimomd that accepted the configuration would go on running in the foreground; the
        // limit turns that into timedOut instead of a test that hangs.
        o.timeLimit = std::chrono::seconds(20);
        base::StringArray argv{e2e::cimomdBinary().c_str(), "-c", conf.c_str()};
        if (!detached) argv.push_back("-f");
        return base::Exec::run(argv, o);
    }
    // runText: cimomd -f on a configuration file of TEXT with MODE.
    base::Exec::Result runText(const std::string& text, unsigned mode = 0644)
    {
        // The mode is the caller's choice, unlike in run, since the file's permissions are
        // themselves under test.
        const std::string conf = m_dir.write("cimomd.conf", text, mode);
        base::Exec::Options o;
        o.environment = base::StringArray{"PATH=/usr/bin:/bin"};
        o.timeLimit = std::chrono::seconds(20);
        return base::Exec::run(
            base::StringArray{e2e::cimomdBinary().c_str(), "-c", conf.c_str(), "-f"}, o);
    }
    std::string socketPath() const { return m_root + "/run/cimomd.socket"; }
    std::string pidFile() const { return m_root + "/run/cimomd.pid"; }
    bool exists(const std::string& path) const { return ::access(path.c_str(), F_OK) == 0; }

    testsupport::TempDir m_dir{"cimomd-config"};
    // Must stay below m_dir: members are initialised in the order of their declaration, and this
    // one reads m_dir.
    const std::string m_root = m_dir.path();
};

TEST_F(CimomdConfigRefusal, EachRefusalExitsOneWithAMessageAndLeavesNothingBehind)
{
    struct Case
    {
        std::map<std::string, std::string> changes;
        // Stands without the prefix "cimomd: ", which the check adds. Refusals of a value as
        // written name file and line; those about a folder or a missing companion setting do not.
        std::string message;
        const char* why;
    };
    const Case cases[] = {
        {{{"cimomd.client_users", "root no-such-user-wexcm"}},
         m_root + "/cimomd.conf:1: cimomd.client_users = \"root no-such-user-wexcm\": unknown "
                  "user no-such-user-wexcm",
         "an unknown client user"},
        {{{"cimomd.unprivileged_user", "no-such-user-wexcm"}},
         m_root + "/cimomd.conf:6: cimomd.unprivileged_user = \"no-such-user-wexcm\": unknown "
                  "user no-such-user-wexcm",
         "an unknown plug-in user"},
        {{{"cimomd.socket_group", "no-such-group-wexcm"}},
         m_root + "/cimomd.conf:5: cimomd.socket_group = \"no-such-group-wexcm\": unknown "
                  "group no-such-group-wexcm",
         "an unknown group"},
        {{{"cimomd.http_port", "70000"}, {"cimomd.http_user", "u"}, {"cimomd.http_password", "p"}},
         m_root + "/cimomd.conf:3: cimomd.http_port = \"70000\": not a number from -1 to 65535",
         "a port out of range"},
        {{{"cimomd.http_port", "80a"}, {"cimomd.http_user", "u"}, {"cimomd.http_password", "p"}},
         m_root + "/cimomd.conf:3: cimomd.http_port = \"80a\": not a number from -1 to 65535",
         "a port that is no number"},
        {{{"cimomd.http_port", "0"}, {"cimomd.http_user", "u"}, {"cimomd.http_password", "p"}},
         m_root + "/cimomd.conf:3: cimomd.http_port = \"0\": -1 for none",
         "port 0 would be any port"},
        {{{"cimomd.http_port", "5988"}},
         "cimomd.http_port needs cimomd.http_user and cimomd.http_password",
         "a port without credentials"},
        {{{"cimomd.repository", "/proc/wexcm-none/db/repository.db"}},
         "cannot create the folder /proc/wexcm-none: No such file or directory",
         "a folder the system refuses to make"},
        {{{"cimomd.socket_path", m_root + "/plain/cimomd.socket"}},
         "cannot create the folder " + m_root + "/plain: not a folder",
         "a file where a folder is"},
        {{{"cimomd.provider_dir", m_root + "/no-plugins"}},
         "cimomd.provider_dir: cannot read the folder " + m_root +
             "/no-plugins: No such file or directory",
         "a plug-in folder that is not there"},
        {{{"cimomd.max_connections", "0"}},
         m_root + "/cimomd.conf:2: cimomd.max_connections = \"0\": not a number from 1",
         "a limit out of range"},
        {{{"cimomd.client_user_rights", "read:kovo delete:kovo/policy"}},
         m_root + "/cimomd.conf:1: cimomd.client_user_rights = \"read:kovo delete:kovo/policy\": "
                  "grant \"delete:kovo/policy\": the right is read, write or invoke",
         "a grant that does not parse"},
        {{{"cimomd.pid_file", "run/cimomd.pid"}},
         m_root + "/cimomd.conf:2: cimomd.pid_file = \"run/cimomd.pid\": not an absolute path",
         "a relative path"},
        {{{"log.main.type", "file"}, {"log.main.location", "cimomd.log"}},
         m_root + "/cimomd.conf:6: log.main.location = \"cimomd.log\": not an absolute path",
         "a relative log file"},
        {{{"cimomd.secret_properties", "kovo:NoProperty"}},
         m_root + "/cimomd.conf:5: cimomd.secret_properties = \"kovo:NoProperty\": secret "
                  "\"kovo:NoProperty\": not namespace:class.property",
         "a secret that names no property"},
        {{{"log.main.level", "warn"}},
         m_root + "/cimomd.conf:6: log.main.level = \"warn\": not a log level (none, fatal, "
                  "error, warning, info, debug, debug2, debug3 or all)",
         "a level the logger does not know"},
        {{{"log.main.type", "stdout"}},
         m_root + "/cimomd.conf:6: log.main.type = \"stdout\": not a log type (syslog, file, "
                  "stderr or null)",
         "a log type the logger does not know"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        const base::Exec::Result r = run(c.changes);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status.exitStatus(), 1);
        EXPECT_NE(r.errorOutput.toStdString().find("cimomd: " + c.message), std::string::npos)
            << r.errorOutput;
        // The cases share one folder, so checking after each run pins a leftover on the case that
        // made it.
        EXPECT_FALSE(exists(pidFile())) << "no pid file";
        EXPECT_FALSE(exists(socketPath())) << "no socket";
        EXPECT_FALSE(exists(m_root + "/var/repository.db")) << "no repository";
    }
}

// Every key cimomd does not read is warned about with its file and line
// (one that differs from a setting only in letter case named as such)
// before the start goes on (here to the refusal of a missing plug-in folder).
TEST_F(CimomdConfigRefusal, AMistypedKeyIsNamedWithItsFileAndLine)
{
    const base::Exec::Result r = run({{"cimomd.http_prot", "5988"},
                                      {"log.main.levl", "debug"},
                                      {"CIMOMD.http_port", "5988"},
                                      {"cimomd.provider_dir", m_root + "/none"}});
    EXPECT_EQ(r.status.exitStatus(), 1);
    const std::string err = r.errorOutput.toStdString();
    const std::string warning = "cimomd: warning: " + m_root + "/cimomd.conf:";
    ASSERT_NE(err.find(warning), std::string::npos) << err;
    for (const std::string& named :
         {m_root + "/cimomd.conf:1: CIMOMD.http_port = \"5988\": not a setting of cimomd: keys "
                   "are compared exactly, and the setting is \"cimomd.http_port\" (the letter "
                   "case differs); ignored",
          m_root + "/cimomd.conf:3: cimomd.http_prot = \"5988\": not a setting of cimomd "
                   "(mistyped?); ignored",
          m_root + "/cimomd.conf:8: log.main.levl = \"debug\": not a setting of cimomd "
                   "(mistyped?); ignored"})
        EXPECT_NE(err.find("cimomd: warning: " + named), std::string::npos) << err;
    // A warning writes the key followed by an equals sign, while the refusal of the folder writes
    // cimomd.provider_dir and a colon, so this search can tell a wrong warning from the expected
    // refusal.
    EXPECT_EQ(err.find("cimomd.provider_dir = "), std::string::npos) << "a known key is not named";
}

// The file as administrators write it: a byte-order mark, quoted values and
// trailing comments on CR LF lines are read as meant (the refusal names the
// folder unquoted, the mistyped first key without the mark); a line without
// "=" and a file others can write are refused with file and line or mode.
TEST_F(CimomdConfigRefusal, TheFileIsReadAsWrittenAndAStrayLineOrAnOpenFileRefused)
{
    const std::string conf = m_root + "/cimomd.conf";
    const std::string good = "cimomd.socket_path = \"" + socketPath() + "\" # the socket\r\n" +
                             "cimomd.pid_file = " + pidFile() + " ; the pid\r\n" +
                             "cimomd.client_users = \"root\"\r\nlog.main.type = stderr\r\n";
    // The byte-order mark is a literal of its own because a hex escape takes in every hex digit
    // that follows: joined to the key, the c of cimomd would be read as part of \xBF.
    base::Exec::Result r = runText(
        "\xEF\xBB\xBF"
        "cimomd.http_prot = 5988\r\n" +
        good + "cimomd.provider_dir = \"" + m_root + "/no plugins\"  # none\r\n");
    EXPECT_EQ(r.status.exitStatus(), 1);
    std::string err = r.errorOutput.toStdString();
    EXPECT_NE(
        err.find("cimomd: warning: " + conf + ":1: cimomd.http_prot = \"5988\": not a setting"),
        std::string::npos)
        << err;
    // The space in the folder's name shows that the quotes hold the value together and that the
    // comment after them is cut off.
    EXPECT_NE(err.find("cimomd.provider_dir: cannot read the folder " + m_root +
                       "/no plugins: No such file or directory"),
              std::string::npos)
        << err;

    const struct
    {
        std::string text;
        unsigned mode;
        std::string message;
        const char* why;
    } cases[] = {
        {good + "provider_dir " + m_root + "/providers\n", 0644,
         conf + ":5: a \"key = value\" line is expected", "a line without ="},
        {good, 0666,
         "refusing the configuration file " + conf + " (mode 0666): writable by every user",
         "others can write it"},
        {good + "cimomd.provider_dir = \"" + m_root + "/providers\n", 0644,
         conf + ":5: the value's opening \" is not closed", "an open quote"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        r = runText(c.text, c.mode);
        EXPECT_EQ(r.status.exitStatus(), 1);
        err = r.errorOutput.toStdString();
        EXPECT_NE(err.find("cimomd: cannot read " + conf + ": " + c.message), std::string::npos)
            << err;
        // No check for a repository here, as good sets no path for one.
        EXPECT_FALSE(exists(pidFile())) << "no pid file";
        EXPECT_FALSE(exists(socketPath())) << "no socket";
    }
}

TEST_F(CimomdConfigRefusal, APortInUseEndsTheStartAndLeavesNothingBehind)
{
    // Close-on-exec keeps cimomd from inheriting the socket, so this process alone holds the port.
    const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(taken, 0);
    // The zeroed sin_port asks the system for a free port; getsockname below reads back which one
    // it chose.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len), 0);
    // sin_port is in network byte order: 5988 is 0x1764, which a little-endian machine would read
    // as 0x6417, or 25623, without ntohs.
    const std::string port = std::to_string(ntohs(a.sin_port));
    // When detaching, the status is still that of the process started here, so it must not end
    // with success before the port is bound. The socket stays open over both runs.
    for (const bool detached : {false, true})
    {
        SCOPED_TRACE(detached ? "detaching" : "in the foreground");
        const base::Exec::Result r = run(
            {{"cimomd.http_port", port}, {"cimomd.http_user", "u"}, {"cimomd.http_password", "p"}},
            detached);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status.exitStatus(), 1);
        EXPECT_NE(r.errorOutput.toStdString().find("cimomd: "), std::string::npos) << r.errorOutput;
        EXPECT_NE(r.errorOutput.toStdString().find(port), std::string::npos)
            << "the message names the port: " << r.errorOutput;
        EXPECT_FALSE(exists(pidFile())) << "no pid file";
        EXPECT_FALSE(exists(socketPath())) << "no socket";
    }
    ::close(taken);
}

// These runs need other arguments than run gives, so they call Exec directly. Status 2 stands for
// a command line that cannot be used, 1 for a start that fails; a file named with -c has to be
// readable, and no default takes its place.
TEST_F(CimomdConfigRefusal, BadUsageExitsTwoAndAMissingExplicitFileOne)
{
    base::Exec::Options o;
    o.environment = base::StringArray{"PATH=/usr/bin:/bin"};
    o.timeLimit = std::chrono::seconds(20);
    base::Exec::Result r = base::Exec::run(base::StringArray{e2e::cimomdBinary().c_str(), "-x"}, o);
    EXPECT_EQ(r.status.exitStatus(), 2);
    EXPECT_NE(r.errorOutput.toStdString().find("usage: cimomd"), std::string::npos);

    const std::string missing = m_root + "/no-such.conf";
    r = base::Exec::run(base::StringArray{e2e::cimomdBinary().c_str(), "-f", "-c", missing.c_str()},
                        o);
    EXPECT_EQ(r.status.exitStatus(), 1);
    EXPECT_NE(r.errorOutput.toStdString().find("cimomd: cannot read " + missing), std::string::npos)
        << r.errorOutput;
}
}  // namespace
