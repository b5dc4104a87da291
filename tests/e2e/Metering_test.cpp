// Software metering end to end on the installed system: a metered program
// that starts before an object manager restart and ends after it. The
// process provider's polling sees its start, the collector records the run,
// cimomd is restarted while the program runs, the program ends, and the
// metering reports carry the run to the site, where the test management
// point decodes its start and end times. The daemon sends its scheduled
// report once at its start; the two reports the test reads are asked for
// when the test needs them, so that nothing waits for a schedule.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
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

double now()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The stored run of process pid: its MeteredDataID and Status, or empty.
std::pair<std::string, std::string> runOf(e2etest::SystemUnderTest& sut, pid_t pid)
{
    for (const auto& run :
         sut.client()->enumInstancesA("kovo/SoftwareMeteringAgent", "CCM_HistoricalMeteredData"))
    {
        const wbem::CIMValue p = run.getPropertyValue("Process");
        if (p.isNull()) continue;
        wbem::CIMInstance process;
        p.get(process);
        if (text(process, "Handle") == std::to_string(pid))
            return {text(run, "MeteredDataID"), text(run, "Status")};
    }
    return {};
}

// The notes of the first metering report from index `from` on that lists
// the run with the status given ("...|<id>|<user>|<status>").
std::optional<Notes> reportWith(e2etest::SystemUnderTest& sut, std::size_t from,
                                const std::string& id, const std::string& status)
{
    const auto all = sut.requests("MP_RelayEndpoint");
    for (std::size_t i = from; i < all.size(); ++i)
    {
        if (!all[i].count("swm_runs")) continue;
        std::istringstream runs(all[i].at("swm_runs"));
        for (std::string run; std::getline(runs, run, ';');)
            if (run.find("|" + id + "|") != std::string::npos &&
                run.substr(run.rfind('|') + 1) == status)
                return all[i];
    }
    return std::nullopt;
}

// The decoded start and end of run id in a report (seconds since the epoch).
bool timesOf(const Notes& report, const std::string& id, double& start, double& end)
{
    std::istringstream runs(report.count("swm_times") ? report.at("swm_times") : "");
    for (std::string run; std::getline(runs, run, ';');)
    {
        if (run.rfind(id + "|", 0) != 0) continue;
        const std::string times = run.substr(id.size() + 1);
        const std::size_t bar = times.find('|');
        if (bar == std::string::npos || times.find("bad:") != std::string::npos) return false;
        start = std::stod(times.substr(0, bar));
        end = std::stod(times.substr(bar + 1));
        return true;
    }
    return false;
}

// The run's process ends after the object manager that saw it start was
// restarted. The restarted collector knew no pids, ignored the end, and the
// next report sent the run with the report's time as its end and deleted it;
// now it takes over the run, and the run ends at its process's own end.
TEST(MeteringEndToEnd, ARunThatOutlivesAnObjectManagerRestartEndsAtItsOwnEnd)
{
    // A program of its own: the other tests' object managers meter
    // "metered-tool" on the same machine. The scheduled report is weekly
    // (the test MP's default), so every later report is one the test asks for.
    e2etest::SystemUnderTest sut(
        {"registration=0", "policy_set=base+inventory", "swm_tool=restart-tool"});
    sut.tovikConfig = "METERING_POLL_INTERVAL = 1\n";
    const std::string failed = sut.start();
    if (failed.find("no user") == 0) GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "") << sut.daemonLogs();
    base::String error;
    ASSERT_EQ(sut.invoke("updateSMSPolicy", &error), 0) << error << sut.daemonLogs();

    // The polling's first look is a snapshot whose processes are not
    // reported: the program starts once a second poll has begun.
    const std::string cimomdLog = sut.root() + "/var/opt/brindle/wexcm/cimomd/cimomd.log";
    const char* const POLL_LINE = "TOVIK_Process::doSimpleEnumInstances";
    ASSERT_TRUE(e2etest::waitFor([&] { return count(readFile(cimomdLog), POLL_LINE) >= 2; }, 60))
        << sut.daemonLogs();
    const std::string folder = sut.root() + "/opt/tools";
    fs::create_directories(folder);
    const std::string tool = folder + "/restart-tool";
    fs::copy_file(fs::exists("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep", tool,
                  fs::copy_options::overwrite_existing);
    ::chmod(tool.c_str(), 0755);
    const double launched = now();
    pid_t pid = -1;
    char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>("600"), nullptr};
    ASSERT_EQ(::posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ), 0);
    struct Reaper
    {
        pid_t pid;
        ~Reaper()
        {
            if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
        }
    } reaper{pid};

    std::string id;
    ASSERT_TRUE(e2etest::waitFor(
        [&]
        {
            const auto run = runOf(sut, pid);
            id = run.second == "1" ? run.first : "";
            return !id.empty();
        },
        60))
        << "the start recorded\n"
        << sut.daemonLogs();

    const double restarted = now();
    const std::size_t pollsBefore = count(readFile(cimomdLog), POLL_LINE);
    const std::size_t reportsBefore = sut.requests("MP_RelayEndpoint").size();
    ASSERT_EQ(sut.restartCimomd(), "");
    ASSERT_TRUE(e2etest::waitFor(
        [&] { return count(readFile(cimomdLog), POLL_LINE) >= pollsBefore + 2; }, 60))
        << "the restarted object manager polls\n"
        << sut.daemonLogs();

    // A report while the program runs lists the run as running and keeps it.
    ASSERT_EQ(sut.invoke("doGenerateMeteringReport", &error), 0) << error << sut.daemonLogs();
    std::optional<Notes> running;
    ASSERT_TRUE(e2etest::waitFor(
        [&] { return (running = reportWith(sut, reportsBefore, id, "1")).has_value(); }, 60))
        << sut.daemonLogs();

    // The program ends after that report and no other is asked for until the
    // run is closed: the run is closed by the collector, not by a report.
    const std::size_t reportsAtEnd = sut.requests("MP_RelayEndpoint").size();
    const double killed = now();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    reaper.pid = -1;
    // The bound only guards against a hang: each poll walks /proc, which on a
    // loaded machine under the sanitizers takes seconds.
    ASSERT_TRUE(e2etest::waitFor([&] { return runOf(sut, pid).second == "0"; }, 120))
        << "the restarted collector closes the run at its process's end\n"
        << sut.daemonLogs();
    const double closed = now();

    ASSERT_EQ(sut.invoke("doGenerateMeteringReport", &error), 0) << error << sut.daemonLogs();
    std::optional<Notes> finished;
    ASSERT_TRUE(e2etest::waitFor(
        [&] { return (finished = reportWith(sut, reportsAtEnd, id, "0")).has_value(); }, 60))
        << sut.daemonLogs();
    double start = 0, end = 0;
    ASSERT_TRUE(timesOf(*finished, id, start, end)) << finished->at("swm_times");
    EXPECT_GE(start, launched - 0.5) << "the start was seen after the launch";
    EXPECT_LE(start, restarted) << "and before the restart";
    EXPECT_GE(end, killed - 0.5) << "the end is the program's";
    EXPECT_LE(end, closed + 0.5) << "seen before the run was closed";
    double runningStart = 0, runningEnd = 0;
    ASSERT_TRUE(timesOf(*running, id, runningStart, runningEnd)) << running->at("swm_times");
    EXPECT_NEAR(runningStart, start, 0.001) << "one run, one start";
    EXPECT_TRUE(e2etest::waitFor([&] { return runOf(sut, pid).first.empty(); }, 30))
        << "a delivered finished run is deleted";
}
}  // namespace
