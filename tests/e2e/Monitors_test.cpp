// The client's monitors end to end on the installed system: a metered
// program's run, seen by the process provider's polling, recorded by the
// metering collector and carried to the site by the daemon's scheduled
// metering report; a failed history write reported to the site; new and
// changed software distribution policy offered to the site through the
// policy monitor and the status exporter.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "SystemUnderTest.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMValue.h"

extern char** environ;

namespace
{
using testsupport::readFile;
namespace fs = std::filesystem;
using Notes = std::map<std::string, std::string>;

std::string text(const wbem::CIMInstance& i, const char* name)
{
    const wbem::CIMValue v = i.getPropertyValue(name);
    return v.isNull() ? std::string() : std::string(v.toString().c_str());
}

// A run of the metered program that lasts until the test ends it, so that
// the process polling sees its start and its end however slow the machine
// is: the test waits for what the metering records of the start, then ends
// the run (SIGTERM) and the polling sees its end.
class MeteredRun
{
public:
    explicit MeteredRun(const std::string& program)
    {
        std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("600"),
                                nullptr};
        if (::posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
    }
    ~MeteredRun() { end(); }
    MeteredRun(const MeteredRun&) = delete;
    MeteredRun& operator=(const MeteredRun&) = delete;
    bool started() const { return m_pid > 0; }
    // end: stops the run and reaps it; true when it ended by the signal.
    bool end()
    {
        if (m_pid <= 0) return false;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        const bool reaped = ::waitpid(m_pid, &status, 0) == m_pid;
        m_pid = -1;
        return reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
    }

private:
    pid_t m_pid = -1;
};

// The metered program: a copy of sleep under the rule's file name, so that
// the process table shows that name.
std::string meteredTool(const std::string& root)
{
    const std::string folder = root + "/opt/tools";
    fs::create_directories(folder);
    std::string tool = folder + "/metered-tool";
    fs::copy_file(fs::exists("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep", tool,
                  fs::copy_options::overwrite_existing);
    ::chmod(tool.c_str(), 0755);
    return tool;
}

// What the process provider logs (debug level) as each poll begins.
const char* const POLL_LINE = "TOVIK_Process::doSimpleEnumInstances";

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::vector<Notes> statusMessages(e2etest::SystemUnderTest& sut, const std::string& cls)
{
    std::vector<Notes> out;
    for (const Notes& n : sut.requests("StatusReceiver"))
        if (n.count("status_class") && n.at("status_class") == cls) out.push_back(n);
    return out;
}

TEST(MonitorsEndToEnd, AMeteredRunReachesTheSiteInTheScheduledMeteringReport)
{
    // The metering report every minute, so that a run of it after the
    // program's end comes soon (the first one, due at once after the policy
    // cycle, may run before or after it).
    e2etest::SystemUnderTest sut({"registration=0", "policy_set=base+inventory", "swm_minutes=1"});
    sut.tovikConfig = "METERING_POLL_INTERVAL = 1\n";
    const std::string failed = sut.start();
    if (failed.find("no user") == 0) GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "") << sut.daemonLogs();
    base::String error;
    ASSERT_EQ(sut.invoke("updateSMSPolicy", &error), 0) << error << sut.daemonLogs();
    const auto filters = sut.client()->enumInstancesA("kovo/provider", "CIM_IndicationFilter");
    int metering = 0;
    for (const auto& f : filters)
        metering += text(f, "Name").find("Orvane_SoftwareMeteringCollector:") == 0 ? 1 : 0;
    ASSERT_EQ(metering, 2) << "the policy cycle subscribed the rule's start and end";

    // The process polling begins with a snapshot of the running processes,
    // whose starts are not reported: the program starts once that snapshot
    // was taken (a second poll has begun).
    const std::string cimomdLog = sut.root() + "/var/opt/brindle/wexcm/cimomd/cimomd.log";
    ASSERT_TRUE(e2etest::waitFor([&] { return count(readFile(cimomdLog), POLL_LINE) >= 2; }, 60))
        << sut.daemonLogs();
    const std::string tool = meteredTool(sut.root());
    const auto history = [&] {
        return sut.client()->enumInstancesA("kovo/SoftwareMeteringAgent",
                                            "CCM_HistoricalMeteredData");
    };
    {
        MeteredRun run(tool);
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(e2etest::waitFor([&] { return !history().empty(); }, 120))
            << "the run's start in the history\n"
            << sut.daemonLogs();
        ASSERT_TRUE(run.end());
    }
    std::string id;
    ASSERT_TRUE(e2etest::waitFor(
        [&]
        {
            for (const auto& run : sut.client()->enumInstancesA("kovo/SoftwareMeteringAgent",
                                                                "CCM_HistoricalMeteredData"))
            {
                if (text(run, "Status") == "0" && !text(run, "EndTime").empty())
                    id = text(run, "MeteredDataID");
            }
            return !id.empty();
        },
        60))
        << "one finished run in the history\n"
        << sut.daemonLogs();
    EXPECT_EQ(sut.client()
                  ->enumInstancesA("kovo/SoftwareMeteringAgent", "CCM_HistoricalMeteredData")
                  .size(),
              1u);

    std::string runs;
    EXPECT_TRUE(e2etest::waitFor(
        [&]
        {
            for (const Notes& n : sut.requests("MP_RelayEndpoint"))
                if (n.count("swm_runs") && n.at("swm_runs").find(id) != std::string::npos)
                    runs = n.at("swm_runs");
            return !runs.empty();
        },
        180))
        << "the daemon's next metering report\n"
        << sut.daemonLogs();
    EXPECT_EQ(runs.rfind("metered-tool|" + id + "|", 0), 0u) << runs;
    EXPECT_EQ(runs.substr(runs.size() - 2), "|0") << "finished: " << runs;

    // A history that cannot be written: the site hears of it, with the
    // object manager's error text intact (it quotes the class name).
    sut.client()->deleteClass("kovo/SoftwareMeteringAgent", "CCM_HistoricalMeteredData");
    {
        MeteredRun run(tool);
        ASSERT_TRUE(run.started());
        EXPECT_TRUE(e2etest::waitFor(
            [&] { return !statusMessages(sut, "SWMtr_Status_WMIFailure").empty(); }, 120))
            << sut.daemonLogs();
    }
    const auto failures = statusMessages(sut, "SWMtr_Status_WMIFailure");
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures[0].at("status.DataType"), "CCM_HistoricalMeteredData");
    EXPECT_NE(failures[0].at("status.ErrorCode").find("\"CCM_HistoricalMeteredData\""),
              std::string::npos)
        << failures[0].at("status.ErrorCode");
}

TEST(MonitorsEndToEnd, NewAndChangedDistributionsAreOfferedToTheSite)
{
    e2etest::SystemUnderTest sut({"registration=0", "policy_set=base"});
    const std::string failed = sut.start();
    if (failed.find("no user") == 0) GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "") << sut.daemonLogs();
    const auto offers = [&]
    {
        std::multiset<std::string> out;
        for (const Notes& n : statusMessages(sut, "SoftDistProgramOfferReceivedEvent"))
            out.insert(n.at("status.AdvertisementId"));
        return out;
    };
    base::String error;
    ASSERT_EQ(sut.invoke("updateSMSPolicy", &error), 0) << error << sut.daemonLogs();
    EXPECT_TRUE(e2etest::waitFor([&] { return offers().size() >= 2; }, 60)) << sut.daemonLogs();
    EXPECT_EQ(offers(), (std::multiset<std::string>{"TST20001", "TST20002"}));

    sut.mp().set("policy_set", "changed");
    ASSERT_EQ(sut.invoke("updateSMSPolicy", &error), 0) << error << sut.daemonLogs();
    // P2 2.00 keeps TST20001 (modified), adds TST20003 and drops TST20002
    // (a deletion, not offered).
    EXPECT_TRUE(e2etest::waitFor([&] { return offers().size() >= 4; }, 60)) << sut.daemonLogs();
    EXPECT_EQ(offers(),
              (std::multiset<std::string>{"TST20001", "TST20001", "TST20002", "TST20003"}));

    const auto sent = statusMessages(sut, "SoftDistProgramOfferReceivedEvent");
    ASSERT_FALSE(sent.empty());
    const Notes& n = sent.back();
    EXPECT_EQ(n.at("status.SiteCode"), "TST");
    EXPECT_EQ(n.at("status.ClientID").rfind("GUID:", 0), 0u);
    EXPECT_EQ(n.at("status.PackageName"), "TST00001") << "the package ID";
    EXPECT_EQ(n.at("status.ProgramName"), "Install");
    EXPECT_EQ(n.at("status_properties"),
              "SiteCode,ClientID,MachineName,ThreadID,ProcessID,AdvertisementId,PackageName,"
              "ProgramName,DateTime")
        << "no IndicationTime";
    EXPECT_TRUE(sut.client()->enumInstancesA("kovo/status", "SMS_StatusEvent").empty())
        << "the monitor stores nothing";
}
}  // namespace
