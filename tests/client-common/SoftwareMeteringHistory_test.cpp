#include "client-common/SoftwareMeteringHistory.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "MeteringRepository.h"
#include "base/Clock.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "client-common/SoftwareMeteringNames.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

using base::DateTime;
using base::String;
using base::UInt32;
using base::Time::TimeDuration;
using TOVIKNS2::getProperty;
using TOVIKNS2::setProperty;
using namespace OrvaneKovo::SoftwareMetering;

namespace
{
const char* const NS = "kovo/SoftwareMeteringAgent";

DateTime at(int h, int m = 0) { return DateTime(2026, 5, 4, h, m, 0, 0, DateTime::E_UTC_TIME); }

// A /proc tree with a boot time and the stat lines of some processes.
class FakeProc
{
public:
    explicit FakeProc(long long bootTime)
    {
        dir.write("proc/stat", "cpu  1 2 3 4\nbtime " + std::to_string(bootTime) + "\n");
    }
    // A process that started `afterBoot` seconds after boot.
    void add(int pid, const std::string& comm, long long afterBoot)
    {
        const long long ticks = afterBoot * ::sysconf(_SC_CLK_TCK);
        std::string line = std::to_string(pid) + " (" + comm +
                           ") S 1 1 1 0 -1 4194560 100 0 0 0 1 "
                           "1 0 0 20 0 1 0 " +
                           std::to_string(ticks) + " 1000 100 18446744073709551615\n";
        dir.write("proc/" + std::to_string(pid) + "/stat", line);
    }
    testsupport::TempDir dir;
};
}  // namespace

using MeteringHistory = clienttest::MeteringRepository;

TEST_F(MeteringHistory, StartAndStopMakeOneCompleteRun)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope(log);
    const wbem::CIMInstance gedit = process("4242", "gedit", "/usr/bin/gedit", "jdoe");
    saveStartTime(handle, "{run-1}", at(9), gedit);
    saveStopTime(handle, "{run-1}", at(10, 30), gedit);

    const wbem::CIMInstanceArray runs = getHistoricalMeteringInstances(handle);
    ASSERT_EQ(runs.size(), 1u);
    const wbem::CIMInstance& r = runs[0];
    EXPECT_EQ(r.getClassName(), CLASS_CCM_HistoricalMeteredData.get());
    EXPECT_EQ(getProperty(r, "MeteredDataID", String()), "{run-1}");
    EXPECT_EQ(getProperty(r, "StartTime", DateTime()), at(9));
    EXPECT_EQ(getProperty(r, "EndTime", DateTime()), at(10, 30));
    EXPECT_EQ(getProperty(r, "Status", UInt32(9)), 0u);
    const wbem::CIMInstance stored = getProperty(r, "Process", wbem::CIMInstance(wbem::CIMNULL));
    EXPECT_EQ(getProperty(stored, "Handle", String()), "4242");
    EXPECT_EQ(getProperty(stored, "UserName", String()), "jdoe");

    const auto records = log->records();
    int infos = 0;
    for (const auto& rec : records)
    {
        if (rec.component == "wex.status.SoftwareMetering" && rec.level == base::E_INFO_LEVEL)
            ++infos;
    }
    EXPECT_EQ(infos, 2);
    EXPECT_TRUE(log->hasMessage("Saved StartTime for process 4242 as " + at(9).toString()));

    // A stop whose run is gone (a report closed it) creates nothing.
    log->clear();
    saveStopTime(handle, "{never-started}", at(11), gedit);
    EXPECT_EQ(count(NS, "CCM_HistoricalMeteredData"), 1u);
    EXPECT_TRUE(
        log->hasMessage("SoftwareMetering: Failed to modify the historical data, error = "
                        "NOT_FOUND, someone else deleted it.",
                        base::E_DEBUG_LEVEL));
    EXPECT_TRUE(log->hasMessage("Saved EndTime for process 4242 as", base::E_INFO_LEVEL));
}

// Which runs a report closes, read against a /proc tree. Nothing leaves the
// repository until the report says it was delivered.
TEST_F(MeteringHistory, ReportClosesEndedRunsAndDeletesOnlyAfterDelivery)
{
    // Boot at 08:00 by the clock of the time; each process's start is its
    // ticks after boot, which the run keeps when its process instance had them.
    FakeProc proc(static_cast<long long>(at(8).get()));
    proc.add(100, "gedit", 3600);      // started 09:00, still running
    proc.add(200, "vim (x) y", 7200);  // started 10:00: not the run that began at 09:00
    proc.add(300, "bash", 60);         // runs, but the run has no Handle
    proc.add(400, "gedit", 10800);     // its run's StartTime says 09:00, the kernel 11:00
    testsupport::ScopedEnv host("WEXCM_HOST_ROOT", proc.dir.path().c_str());
    base::TestClock clock(at(12));
    base::ClockScope clockScope(clock);

    struct Case
    {
        const char* id;
        int status;                  // -1: absent
        const char* handleText;      // nullptr: no Handle; "-": no Process at all
        long long startedAfterBoot;  // seconds, the run's StartTicks; -1: none kept
        bool closed;                 // marked finished (or already) and listed for deletion
        const char* why;
    };
    const Case cases[] = {
        {"a", 0, "999", 3600, true, "already finished"},
        {"b", 1, "-", 3600, true, "no process instance"},
        {"c", 1, "100", 3600, false, "still running"},
        {"d", 1, "555", 3600, true, "the process is gone"},
        {"e", 1, "200", 3600, true, "the pid now names a later process"},
        {"f", 1, "abc", 3600, true, "a Handle that is no number names no process"},
        {"g", 1, "0", 3600, true, "pid 0 is a process group, not a process"},
        {"h", 1, "-7", 3600, true, "a negative pid names no single process"},
        {"i", 1, nullptr, 3600, false, "a process without Handle is never touched"},
        {"j", 5, "100", 3600, false, "an unknown status is left alone"},
        {"k", -1, "100", 3600, false, "no status is unknown too"},
        // The wall clock was stepped back two hours while gedit ran: its run's
        // StartTime lies before the kernel's boot-relative start. Compared as
        // times, the live process looked like a reused pid, and the report
        // sent the run with the report time as its end and deleted it.
        {"l", 1, "400", 10800, false, "the same process after a step of the clock"},
        {"m", 1, "200", -1, false, "a run stored without ticks: running while its pid is"},
    };
    for (const auto& c : cases)
    {
        wbem::CIMInstance run = handle->getClass(NS, "CCM_HistoricalMeteredData").newInstance();
        setProperty(run, "MeteredDataID", String(c.id));
        setProperty(run, "StartTime", at(9));
        if (c.status >= 0) setProperty(run, "Status", UInt32(c.status));
        if (std::string(c.handleText ? c.handleText : "") != "-")
        {
            wbem::CIMInstance p = process(c.handleText, "x");
            if (c.startedAfterBoot >= 0)
                setProperty(p, "StartTicks",
                            base::UInt64(c.startedAfterBoot * ::sysconf(_SC_CLK_TCK)));
            setProperty(run, "Process", p);
        }
        handle->createInstance(NS, run);
    }

    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope(log);
    wbem::CIMInstanceArray runs = getHistoricalMeteringInstances(handle);
    const wbem::CIMObjectPathArray done = markFinishedProcesses(runs);
    ASSERT_EQ(runs.size(), std::size(cases));
    EXPECT_TRUE(log->hasMessage("Examining 13 historical instances for terminated processes."));
    EXPECT_TRUE(log->hasMessage("Have unknown status for process"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.id) + ": " + c.why);
        const wbem::CIMInstance* r = nullptr;
        for (const auto& x : runs)
            if (getProperty(x, "MeteredDataID", String()) == c.id) r = &x;
        ASSERT_NE(r, nullptr);
        bool listed = false;
        for (const auto& p : done)
            if (p == wbem::CIMObjectPath(NS, *r)) listed = true;
        EXPECT_EQ(listed, c.closed);
        if (c.closed && c.status == 1)
        {
            EXPECT_EQ(getProperty(*r, "Status", UInt32(9)), 0u);
            EXPECT_EQ(getProperty(*r, "EndTime", DateTime()), at(12));
        }
        else
        {
            EXPECT_EQ(getProperty(*r, "Status", UInt32(2)), c.status < 0 ? 2u : UInt32(c.status));
        }
    }
    // The repository is untouched until the report was delivered.
    EXPECT_EQ(count(NS, "CCM_HistoricalMeteredData"), std::size(cases));
    deleteFinishedProcesses(handle, done);
    EXPECT_EQ(count(NS, "CCM_HistoricalMeteredData"), std::size(cases) - done.size());
    // A second delivery of the same list (runs already gone) is harmless.
    EXPECT_NO_THROW(deleteFinishedProcesses(handle, done));
}

TEST_F(MeteringHistory, LiveProcessesOfThisMachine)
{
    testsupport::ScopedEnv host("WEXCM_HOST_ROOT", nullptr);
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);

    auto make = [&](const char* id, pid_t pid)
    {
        wbem::CIMInstance run = handle->getClass(NS, "CCM_HistoricalMeteredData").newInstance();
        setProperty(run, "MeteredDataID", String(id));
        setProperty(run, "StartTime", DateTime::getCurrent());
        setProperty(run, "Status", UInt32(1));
        setProperty(run, "Process", process(std::to_string(pid).c_str(), "x"));
        return run;
    };
    wbem::CIMInstanceArray runs{make("self", ::getpid()), make("reaped", child)};
    const wbem::CIMObjectPathArray done = markFinishedProcesses(runs);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(getProperty(runs[0], "Status", UInt32(9)), 1u);
    EXPECT_EQ(getProperty(runs[1], "Status", UInt32(9)), 0u);
}

TEST_F(MeteringHistory, TheSitesLimitKeepsTheOldestRuns)
{
    wbem::CIMInstanceArray runs;
    for (int h : {11, 9, 12, 10})
    {
        wbem::CIMInstance run("CCM_HistoricalMeteredData");
        setProperty(run, "MeteredDataID", String(std::to_string(h)));
        setProperty(run, "StartTime", at(h));
        runs.push_back(run);
    }
    wbem::CIMInstanceArray unlimited = runs;
    EXPECT_EQ(limitHistoryForReport(handle, unlimited), 0u);  // no client settings
    EXPECT_EQ(unlimited.size(), 4u);

    config(true, 2);
    EXPECT_EQ(limitHistoryForReport(handle, runs), 2u);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(getProperty(runs[0], "MeteredDataID", String()), "9");
    EXPECT_EQ(getProperty(runs[1], "MeteredDataID", String()), "10");
}

// Regression: the limit kept the oldest runs, so processes still running
// (started long ago) filled every report and a finished run was never
// reported, nor deleted. Finished runs now come first: a run stopped as
// usual (Status 0) and one whose process ended unseen.
TEST_F(MeteringHistory, TheLimitReportsFinishedRunsFirst)
{
    const DateTime now = DateTime::getCurrent();
    auto make = [&](const char* id, base::UInt32 status, int afterSeconds, pid_t pid)
    {
        wbem::CIMInstance run = handle->getClass(NS, "CCM_HistoricalMeteredData").newInstance();
        setProperty(run, "MeteredDataID", String(id));
        setProperty(run, "StartTime", now + base::Time::TimeDuration::seconds(afterSeconds));
        setProperty(run, "Status", status);
        setProperty(run, "Process", process(std::to_string(pid).c_str(), "x"));
        return run;
    };
    config(true, 1);
    wbem::CIMInstanceArray runs{make("running-1", 1, 0, ::getpid()),
                                make("running-2", 1, 1, ::getpid()),
                                make("stopped", 0, 60, ::getpid())};
    for (int report = 0; report < 3; ++report)
    {
        SCOPED_TRACE(report);
        wbem::CIMInstanceArray kept = runs;
        EXPECT_EQ(limitHistoryForReport(handle, kept), 2u);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(getProperty(kept[0], "MeteredDataID", String()), "stopped");
    }
    runs[2] = make("gone", 1, 60, 0);  // no such process: ended unseen
    EXPECT_EQ(limitHistoryForReport(handle, runs), 2u);
    EXPECT_EQ(getProperty(runs[0], "MeteredDataID", String()), "gone");
}
