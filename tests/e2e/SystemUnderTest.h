// SystemUnderTest.h - the whole system as installed, on a temporary root, for
// the end-to-end tests of the client's actions: the test management point,
// cimomd with every provider plug-in of the build and the schema compiled
// with mofcomp, and the client daemon wexcmd.
//
//   e2etest::SystemUnderTest sut({"registration=0", "policy_set=base+inventory"});
//   sut.start();                                  // MP, schema, cimomd, wexcmd
//   sut.invoke("updateSMSPolicy");                // the policy cycle
//   auto reports = sut.waitForRequests("MP_HinvEndpoint", 1, 120);
//
// The daemon runs its actions on the schedules the stored policy gives
// (actions that never ran run at once). As root, the daemon runs as its own
// service account, made where it is missing (scripts/service-account.sh), as
// in the demo; otherwise everything runs as the user running the test. The
// TCP password is random and kept in files of mode 0600 (cimomd.conf,
// wbemcli's host indirection file), never on a command line. Every process started here is bounded
// in time: the daemons are stopped (TERM, then KILL) by stop() or the
// destructor, the management point by its own time limit and its object.
// Errors: start() and the helpers fail the current test (gtest assertions
// through the returned result) rather than throw; the logs of both daemons
// are in daemonLogs() for the failure message.
// Thread-safety: one test thread drives the object.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/TestManagementPoint.h"
#include "support/Wbemcli.h"
#include "wbem/CIMOMHandleIFC.h"

namespace e2etest
{
using Child = testsupport::ChildProcess;
using testsupport::waitFor;

class SystemUnderTest
{
public:
    explicit SystemUnderTest(const std::vector<std::string>& mpSettings);
    ~SystemUnderTest();

    // The client's configuration lines added to the defaults (before start).
    std::string extraClientConfig;
    // The machine root both daemons read the machine's files and programs
    // under (WEXCM_HOST_ROOT) when not empty; empty: the real machine
    // (before start).
    std::string hostRoot;
    // cimomd's log level (log.main.level) (before start): debug, so that a
    // failed test's logs say everything.
    std::string cimomdLogLevel = "debug";
    // The client library's own configuration file (TOVIK_CONFIG_FILE), when
    // not empty: "METERING_POLL_INTERVAL = 1\n" (before start).
    std::string tovikConfig;

    // start: what the demo does before it calls the actions. Returns "" or
    // what failed.
    [[nodiscard]] std::string start();
    void stop();
    // restartCimomd: cimomd stopped (TERM) and started again on the same
    // root and repository, the daemon left running; "" or what failed.
    [[nodiscard]] std::string restartCimomd();
    // restartCimomd(signal), restartDaemon(signal): cimomd or wexcmd ended
    // with the signal (KILL: no clean-up, as a crash) and started again at
    // once on the same root, the other left running; "" or what failed.
    [[nodiscard]] std::string restartCimomd(int signal);
    [[nodiscard]] std::string restartDaemon(int signal);

    // invoke: a method of the central provider; its return value (-1 when
    // the call failed) and ErrorMessage.
    base::Int32 invoke(const char* method, base::String* errorMessage = nullptr);

    // The notes of the requests to an endpoint (TargetEndpoint), in order,
    // once at least `count` arrived within `seconds`; fewer after that.
    std::vector<std::map<std::string, std::string>> waitForRequests(const std::string& endpoint,
                                                                    std::size_t count,
                                                                    double seconds);
    std::vector<std::map<std::string, std::string>> requests(const std::string& endpoint) const;

    wbem::CIMOMHandleIFCRef client() const;
    // recordFinishedMeteredRun: a finished run of the metered program
    // "metered-tool" (/opt/tools/metered-tool, user jdoe, MeteredDataID
    // "{e2e-run}", started and ended now), stored as the collector stores it,
    // for the metering report to carry.
    void recordFinishedMeteredRun() const;
    // wbemcli (the standard CIM client) over the loopback TCP port, its
    // credentials read from its indirection file: the number of instances it
    // enumerates of ns:cls, -1 when it failed.
    int wbemcliCount(const std::string& ns, const std::string& cls) const;

    // The account the daemon runs as (a client user of cimomd), and the URL
    // of the loopback TCP port with its Basic credentials (for a client
    // handle in the test process, never a command line).
    const std::string& serviceUser() const { return m_user; }
    const std::string& tcpURL() const { return m_tcpURL; }

    std::string daemonLogs() const;
    const std::string& root() const { return m_root; }
    pid_t cimomdPid() const { return m_cimomd.pid(); }
    testsupport::TestManagementPoint& mp() { return m_mp; }

private:
    testsupport::TempDir m_dir{"wexcm-e2e", 0755};
    std::string m_root;
    testsupport::TestManagementPoint m_mp;
    std::string m_user;
    int m_tcpPort = 0;
    std::string m_tcpURL;
    std::optional<testsupport::Wbemcli> m_wbemcli;  // made by start()
    Child m_cimomd;
    Child m_wexcmd;
};
}  // namespace e2etest
