// What an administrator reads, end to end: the action's ErrorMessage and
// the object manager's log for a management point that answers 500 or an
// HTML page, for a management point setting that is no host name, and for
// one that refuses the connection; expected states logged below ERROR; the
// end of each action with its result and each program run as root.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "SystemUnderTest.h"
#include "support/ChildProcess.h"
#include "support/LoopbackPort.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace
{
using testsupport::readFile;

// The lines of text that contain every one of the pieces.
std::vector<std::string> linesWith(const std::string& text, const std::vector<std::string>& pieces)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
    {
        bool all = true;
        for (const std::string& p : pieces) all = all && line.find(p) != std::string::npos;
        if (all) found.push_back(line);
    }
    return found;
}

class AdministratorMessages : public ::testing::Test
{
protected:
    e2etest::SystemUnderTest sut{{"registration=0", "policy_set=base+inventory"}};
    std::string cimomdLog() const
    {
        return readFile(sut.root() + "/var/opt/brindle/wexcm/cimomd/cimomd.log");
    }
    std::string clientConfig() const { return sut.root() + "/etc/opt/brindle/wexcm/wexcm.conf"; }
    // The client configuration with the line of KEY replaced (or added);
    // every action reads the file anew.
    void setClientItem(const std::string& key, const std::string& value)
    {
        std::istringstream in(readFile(clientConfig()));
        std::string out;
        bool done = false;
        for (std::string line; std::getline(in, line);)
        {
            if (line.rfind(key + " =", 0) == 0)
            {
                if (!done) out += key + " = " + value + "\n";
                done = true;
                continue;
            }
            out += line + "\n";
        }
        if (!done) out += key + " = " + value + "\n";
        testsupport::writeFile(clientConfig(), out, 0644);
    }
};

TEST_F(AdministratorMessages, EachCaseSaysItsCauseFirstAndTheLogsSayTheEnd)
{
    // Every action detects the management point anew.
    sut.extraClientConfig = "wexcm.mpe.mode_cache_seconds = 0\n";
    ASSERT_EQ("", sut.start()) << sut.daemonLogs();
    const std::string mp = std::string(testsupport::TestManagementPoint::LOOPBACK_FQDN) + ":" +
                           std::to_string(sut.mp().httpPort());
    const std::string mplist = "http://" + mp + "/sms_mp/.sms_aut?mplist";
    const int closed = testsupport::freeLoopbackPort();

    struct Case
    {
        const char* what;
        std::string fault;                                       // of the test MP
        std::vector<std::pair<std::string, std::string>> items;  // client settings
        const char* method;
        std::string message;  // the ErrorMessage begins with it
        std::string logged;   // an INFO line of cimomd.log holds it ("": none asked)
    };
    const Case cases[] = {
        {"the MP answers 500",
         "mplist-500",
         {},
         "doRegistration",
         "Unable to reach the management point: Unable to connect to the Management Point URL: " +
             mplist + "; the management point answered 500 Internal Server Error to GET " + mplist +
             " [",
         "MPOperations: the management point answered 500 Internal Server Error to GET " + mplist},
        {"wexcm.mpe empty",
         "",
         {{"wexcm.mpe", ""}},
         "doRegistration",
         "Unable to reach the management point: wexcm.mpe is not set: the management point's host "
         "name is needed [",
         ""},
        {"wexcm.mpe a URL",
         "",
         {{"wexcm.mpe", "http://mp.example/"}},
         "doRegistration",
         "Unable to reach the management point: wexcm.mpe must be a host name, not "
         "\"http://mp.example/\" (the ports are set with wexcm.mpe.port and "
         "wexcm.mpe.secureport) [",
         ""},
        {"wexcm.mpe host:port",
         "",
         {{"wexcm.mpe", mp}},
         "doRegistration",
         "Unable to reach the management point: wexcm.mpe must be a host name, not \"" + mp + "\"",
         ""},
        {"a refused connection",
         "",
         {{"wexcm.mpe.port", std::to_string(closed)},
          {"wexcm.mpe.secureport", std::to_string(closed)}},
         "doRegistration",
         "Unable to reach the management point: Cannot connect to ",
         ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        sut.mp().setFault(c.fault);
        setClientItem("wexcm.mpe", testsupport::TestManagementPoint::LOOPBACK_FQDN);
        setClientItem("wexcm.mpe.port", std::to_string(sut.mp().httpPort()));
        setClientItem("wexcm.mpe.secureport", std::to_string(sut.mp().httpsPort()));
        for (const auto& [key, value] : c.items) setClientItem(key, value);
        base::String error;
        EXPECT_EQ(1, sut.invoke(c.method, &error));
        const std::string message = error.c_str();
        EXPECT_EQ(0u, message.find(c.message)) << message;
        // The cause comes before the source file and the exception's class;
        // its text is said once, not again in the bracket.
        EXPECT_LT(message.find(c.message), message.find(".cpp: ")) << message;
        const std::size_t source = message.find(" [src/");
        ASSERT_NE(std::string::npos, source) << message;
        EXPECT_TRUE(std::regex_search(message.substr(source),
                                      std::regex(R"(^ \[src/\S+\.cpp: \d+ \w*Exception)")))
            << message;
        const std::string reach = "Unable to reach the management point: ";
        EXPECT_EQ(std::string::npos, message.find(c.message.substr(reach.size(), 24), source))
            << message;
        // One record of the run's end, at error level: the method could not
        // run.
        const std::string log = cimomdLog();
        if (!c.logged.empty())
        {
            EXPECT_FALSE(linesWith(log, {" INFO ", c.logged}).empty()) << c.logged;
        }
        EXPECT_FALSE(linesWith(log, {" ERROR ", std::string("Invocation of ") + c.method +
                                                    " finished: result 1 (" + c.message})
                         .empty())
            << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
        EXPECT_TRUE(linesWith(log, {"The method was not run: "}).empty());
    }
    setClientItem("wexcm.mpe.port", std::to_string(sut.mp().httpPort()));
    setClientItem("wexcm.mpe.secureport", std::to_string(sut.mp().httpsPort()));

    // An HTML page in place of the certificates: the action fails naming
    // the page, cause first.
    sut.mp().setFault("error-page");
    base::String error;
    EXPECT_NE(0, sut.invoke("runCertificateMaintenance", &error));
    std::string log = cimomdLog();
    const std::vector<std::string> html =
        linesWith(log, {" INFO ", "Invocation of runCertificateMaintenance finished: result "});
    ASSERT_FALSE(html.empty()) << log;
    const std::string& end = html.back();
    EXPECT_EQ(std::string::npos, end.find("finished: result 0")) << end;
    EXPECT_NE(std::string::npos,
              end.find(" (Failed updating certificates: Failed to extract truested root key node "
                       "from MP response (the answer to GET /SMS_MP/.sms_aut?MPKEYINFORMATION is "
                       "a <HTML> document, not <MPKeyInformation>) ["))
        << end;
    EXPECT_LT(end.find(" ["), end.find(".cpp: ")) << end;
    EXPECT_EQ(0u, std::string(error.c_str()).find("Failed updating certificates: Failed to "))
        << error.c_str();

    // A registration whose message is answered 500: its fixed text has two
    // lines; the record of its end is one line of cimomd.log, and one line
    // of cim-invoke.sh's output.
    sut.mp().setFault("message-500");
    EXPECT_EQ(1, sut.invoke("doRegistration", &error));
    EXPECT_EQ(0u,
              std::string(error.c_str()).find("Exception occurred during registration.\nError: "))
        << error.c_str();
    log = cimomdLog();
    EXPECT_FALSE(linesWith(log, {" INFO ",
                                 "Invocation of doRegistration finished: result 1 (Exception "
                                 "occurred during registration.\\nError: "})
                     .empty())
        << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    {
        // Every line is a record of its own: it starts with its time.
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            EXPECT_TRUE(std::regex_search(line, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
                << line;
    }
    const testsupport::CommandResult invoked = testsupport::runCommand(
        "'" + testsupport::testPath("WEXCM_SOURCE_DIR") + "/scripts/cim-invoke.sh' '" + sut.root() +
        "/var/opt/brindle/wexcm/cimomd/cimomd.socket' doRegistration");
    EXPECT_EQ(1, invoked.exitStatus) << invoked.output << invoked.errorOutput;
    EXPECT_FALSE(linesWith(invoked.output,
                           {"   ErrorMessage: Exception occurred during registration.\\nError: "})
                     .empty())
        << invoked.output;
    EXPECT_TRUE(linesWith(invoked.output, {"Error: "}).size() == 1u) << invoked.output;

    // A policy update whose messages are answered 500: the real cause is
    // the error; the generic schedule is an expected consequence.
    sut.mp().setFault("message-500");
    EXPECT_NE(0, sut.invoke("updateSMSPolicy", &error));
    log = cimomdLog();
    EXPECT_FALSE(linesWith(log, {" INFO ",
                                 "the management point answered 500 Internal Server "
                                 "Error to CCM_POST http://" +
                                     mp})
                     .empty())
        << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    for (const char* expected :
         {"Did not receive a policy update schedule!", "computer is not joined to AD."})
    {
        SCOPED_TRACE(expected);
        EXPECT_TRUE(linesWith(log, {" ERROR ", expected}).empty());
    }
    EXPECT_TRUE(linesWith(log, {" ERROR ", "Invocation of updateSMSPolicy"}).empty());

    // A policy update while the daemon is stopped: its listener is not
    // running, which is said once, not once an indication, and not as an
    // error.
    sut.mp().setFault("");
    const std::string pidFile = sut.root() + "/var/opt/brindle/wexcm/logs/wexcmd.pid";
    const pid_t daemon = static_cast<pid_t>(std::stol("0" + readFile(pidFile)));
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(0, ::kill(daemon, SIGTERM));
    ASSERT_TRUE(testsupport::waitFor([&] { return ::access(pidFile.c_str(), F_OK) != 0; }, 60));
    const std::size_t before = cimomdLog().size();
    EXPECT_EQ(0, sut.invoke("updateSMSPolicy", &error)) << error.c_str();
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return !linesWith(cimomdLog().substr(before), {"dropped indication"}).empty(); },
        60));
    log = cimomdLog().substr(before);
    const std::vector<std::string> dropped = linesWith(log, {"dropped indication"});
    ASSERT_EQ(dropped.size(), 1u) << log;
    EXPECT_NE(std::string::npos, dropped[0].find(" INFO ")) << dropped[0];
    EXPECT_NE(std::string::npos, dropped[0].find(": no socket at that path")) << dropped[0];
    EXPECT_FALSE(
        linesWith(log, {" INFO ", "Invocation of updateSMSPolicy finished: result 0"}).empty())
        << log;

    // Run as root, the programs the client runs are named with their exit
    // (hardware inventory asks the machine's tools).
    EXPECT_EQ(0, sut.invoke("doHardwareInventory", &error)) << error.c_str();
    log = cimomdLog();
    EXPECT_FALSE(
        linesWith(log, {" INFO ", "Invocation of doHardwareInventory finished: result 0"}).empty());
    if (::geteuid() == 0)
    {
        const std::vector<std::string> ran =
            linesWith(log, {" INFO ", "base.exec - Ran as root: "});
        ASSERT_FALSE(ran.empty()) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
        for (const std::string& line : ran)
            EXPECT_TRUE(std::regex_search(
                line,
                std::regex(
                    R"(Ran as root: /\S+( .*)? \((exit status \d+|terminated by signal \d+))")))
                << line;
    }
}
}  // namespace
