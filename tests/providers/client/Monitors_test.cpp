// The three export handlers in the engine, fed through the installed filters
// and subscriptions: the metering collector's history, the status exporter's
// messages as the test MP decodes them, the policy monitor's offer events.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ClientProviders.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "client-common/SoftwareMeteringHistory.h"
#include "client-common/SoftwareMeteringSubscriptions.h"
#include "software/ProcessTable.h"
#include "support/ChildProcess.h"
#include "text/CIMPropertyHelpers.h"
#include "wbem/CIMDateTime.h"
#include "wbem/CIMException.h"

namespace
{
using base::String;
using TOVIKNS2::getProperty;
using TOVIKNS2::setProperty;
using Event = std::map<std::string, std::string>;

// The namespace in which the collector keeps its history records.
const char* const METERING = "kovo/SoftwareMeteringAgent";
// The executable the metering rule names. process() uses it by default, so a test has to give
// another name to get a process that is not metered.
const char* const TOOL = "metered-tool";

// Drives the three handlers from outside: a test creates, changes or deletes instances, or exports
// an indication itself, and the subscriptions carry the event to a handler. Delivery does not end
// with the call that caused it, so runs() and events() first flush the engine and then read the
// metering history or the test MP's requests. A test that looks at the log has to flush before it
// does so.
class Monitors : public clienttest::ClientProviders
{
protected:
    base::IntrusiveReference<base::TestLogAppender> log{new base::TestLogAppender};
    // Declared after log because it is built from it. Members go in reverse order, so the scope
    // ends while this object still holds the appender. Both exist before SetUp runs, so the
    // loading of the providers is captured too.
    base::LogAppenderScope scope{log};

    // The collector's subscriptions for one rule, as the policy cycle makes
    // them.
    void meterTool()
    {
        const wbem::CIMClass filter = handle->getClass("kovo/provider", "CIM_IndicationFilter");
        const wbem::CIMClass sub = handle->getClass("kovo/provider", "CIM_IndicationSubscription");
        // Start and end are separate indication classes, so one rule needs two filters and two
        // subscriptions.
        for (const char* event : {"CIM_InstCreation", "CIM_InstDeletion"})
        {
            // The filter is stored before the subscription that refers to it. Both calls get the
            // same rule number, event and tool, which is what lets the subscription name the right
            // filter.
            handle->createInstance("kovo/provider",
                                   OrvaneKovo::createMeteringFilter(filter, "17", event, TOOL));
            handle->createInstance("kovo/provider",
                                   OrvaneKovo::createMeteringSubscription(sub, "17", event, TOOL));
        }
    }

    // A process as the repository keeps it: all six keys.
    static wbem::CIMInstance process(const char* pid, const char* name = TOOL)
    {
        // The keys set in the loop have the same text in every process, so Handle alone tells two
        // of them apart in the repository. A second instance with the same pid can be created only
        // after the first is deleted.
        wbem::CIMInstance p("TOVIK_Process");
        for (const char* key : {"CSCreationClassName", "CSName", "OSCreationClassName", "OSName",
                                "CreationClassName"})
            setProperty(p, key, String("test"));
        // The pid is kept as text, which lets a test pass one that is not a number.
        setProperty(p, "Handle", String(pid));
        setProperty(p, "Name", String(name));
        setProperty(p, "ModulePath", String("/opt/tools/") + name);
        return p;
    }

    wbem::CIMInstanceArray runs()
    {
        // Without the flush the history could be read before the collector has written to it. A
        // flush that times out is reported, and the reading goes on.
        EXPECT_TRUE(engine->flushIndications(std::chrono::seconds(30)));
        return handle->enumInstancesA(METERING, "CCM_HistoricalMeteredData");
    }

    // The status messages the test MP decoded: class and "status.<Name>".
    std::vector<Event> events()
    {
        EXPECT_TRUE(engine->flushIndications(std::chrono::seconds(30)));
        std::vector<Event> out;
        // The list holds all requests since the test began, so a second call returns the earlier
        // status messages again.
        for (const auto& r : mp.requests())
        {
            // Requests that carry no status message have no such note and are passed over.
            if (r.notes.count("status_class") == 0) continue;
            Event e;
            // Two kinds of note are kept under their full names: "status_" for facts about the
            // message, such as its class and the order of its properties, and "status." for the
            // property values.
            for (const auto& [k, v] : r.notes)
                if (k.rfind("status_", 0) == 0 || k.rfind("status.", 0) == 0) e[k] = v;
            out.push_back(e);
        }
        return out;
    }

    // Made from the class, so that its path names its keys.
    wbem::CIMInstance distribution(const char* adv, const char* package = "TST00001")
    {
        wbem::CIMInstance d =
            handle->getClass("kovo/policy", "CCM_SoftwareDistribution").newInstance();
        setProperty(d, "ADV_AdvertisementID", String(adv));
        if (package) setProperty(d, "PKG_PackageID", String(package));
        setProperty(d, "PRG_ProgramID", String("Install"));
        setProperty(d, "PKG_Name", String("Editor"));
        return d;
    }
};

// ---- software metering collector -----------------------------------------

TEST_F(Monitors, AMeteredRunBecomesOneFinishedHistoryRecord)
{
    // Comes first: a process created before the subscriptions exist is unknown to the collector.
    meterTool();
    const wbem::CIMObjectPath tool = handle->createInstance("root/cimv2", process("4242"));
    // Differs in name and pid, and must leave no trace in the history, neither now nor when it
    // ends.
    const wbem::CIMObjectPath other =
        handle->createInstance("root/cimv2", process("4243", "other-tool"));
    wbem::CIMInstanceArray r = runs();
    ASSERT_EQ(r.size(), 1u);
    // The default 9 is neither running (1) nor finished (0), so a record without a Status fails
    // here instead of passing as one of them.
    EXPECT_EQ(getProperty(r[0], "Status", base::UInt32(9)), 1u) << "running";
    EXPECT_FALSE(r[0].propertyHasValue("EndTime"));

    handle->deleteInstance("root/cimv2", tool);
    handle->deleteInstance("root/cimv2", other);
    r = runs();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(getProperty(r[0], "Status", base::UInt32(9)), 0u) << "finished";
    ASSERT_TRUE(r[0].propertyHasValue("StartTime"));
    ASSERT_TRUE(r[0].propertyHasValue("EndTime"));
    // Equal times are allowed, since the process may start and end within the resolution of the
    // clock.
    EXPECT_LE(getProperty(r[0], "StartTime", base::DateTime()),
              getProperty(r[0], "EndTime", base::DateTime()));
    // The record carries the process as an embedded instance, so its pid is read in two steps.
    const wbem::CIMInstance recorded =
        getProperty(r[0], "Process", wbem::CIMInstance(wbem::CIMNULL));
    EXPECT_EQ(getProperty(recorded, "Handle", String()), "4242");
    EXPECT_TRUE(
        log->hasMessage("SoftwareMetering: Creation event received for process: 4242 "
                        "/opt/tools/metered-tool",
                        base::E_INFO_LEVEL));
    EXPECT_TRUE(log->hasMessage("SoftwareMetering: Termination event received for process: 4242",
                                base::E_INFO_LEVEL));
}

TEST_F(Monitors, BadMeteringIndicationsAreDroppedAndTheNextOneIsHandled)
{
    // A process that ran before metering began: its end changes nothing.
    const wbem::CIMObjectPath early = handle->createInstance("root/cimv2", process("100"));
    meterTool();
    // Every creation in root/cimv2, even one without a process, reaches the
    // collector through this filter.
    wbem::CIMInstance any = handle->getClass("kovo/provider", "CIM_IndicationFilter").newInstance();
    setProperty(any, "SystemCreationClassName", String("Orvane_ComputerSystem"));
    setProperty(any, "SystemName", String("localhost"));
    setProperty(any, "CreationClassName", String("CIM_IndicationFilter"));
    setProperty(any, "Name", String("AnyCreation"));
    setProperty(any, "SourceNamespace", String("root/cimv2"));
    setProperty(any, "Query",
                String("select * from CIM_InstCreation where SourceInstance IS NULL"));
    setProperty(any, "QueryLanguage", String("WQL"));
    wbem::CIMInstance sub =
        handle->getClass("kovo/provider", "CIM_IndicationSubscription").newInstance();
    // createInstance returns the path of the stored filter, which becomes the subscription's
    // reference. The handler is the one the metering rule uses, so these indications reach the
    // same collector.
    sub.updatePropertyValue("Filter", wbem::CIMValue(handle->createInstance("kovo/provider", any)));
    sub.updatePropertyValue("Handler", wbem::CIMValue(OrvaneKovo::createMeteringHandlerPath()));
    handle->createInstance("kovo/provider", sub);

    // Three bad inputs follow each other: the end of a process whose start was not seen, a
    // creation without any SourceInstance, and one whose pid is not a number.
    handle->deleteInstance("root/cimv2", early);
    handle->exportIndication(wbem::CIMInstance("CIM_InstCreation"), "root/cimv2");
    wbem::CIMInstance badHandle("CIM_InstCreation");
    // The process has the metered name, so it passes the rule's own filter. Reading only the
    // leading digits would take "12ab" for pid 12 and record a run.
    badHandle.setProperty("SourceInstance", wbem::CIMValue(process("12ab")));
    handle->exportIndication(badHandle, "root/cimv2");
    // runs() waits for the deliveries, so it has to stand before the log checks.
    EXPECT_TRUE(runs().empty());
    EXPECT_TRUE(log->hasMessage("We didn't record the starting of pid 100! Ignoring it...",
                                base::E_DEBUG_LEVEL));
    EXPECT_TRUE(log->hasMessage("Dropped a CIM_InstCreation indication without SourceInstance",
                                base::E_ERROR_LEVEL));
    EXPECT_TRUE(log->hasMessage("Handle is not a process id: \"12ab\"", base::E_ERROR_LEVEL));

    // The collector goes on: the next run is recorded and finished.
    handle->deleteInstance("root/cimv2", handle->createInstance("root/cimv2", process("101")));
    const wbem::CIMInstanceArray r = runs();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(getProperty(r[0], "Status", base::UInt32(9)), 0u);
    // A status message is for the collector's own failures, such as a history write that fails,
    // not for input it drops.
    EXPECT_TRUE(events().empty()) << "bad input sends no failure status";
}

TEST_F(Monitors, RunsOnTwoThreadsKeepTheProcessMapConsistent)
{
    meterTool();
    // The threads use pids 1000 to 1019 and 2000 to 2019. The ranges do not meet, so each pid
    // stands for exactly one run.
    constexpr int PER_THREAD = 20;
    auto work = [this](int first)
    {
        for (int i = first; i < first + PER_THREAD; ++i)
        {
            const std::string pid = std::to_string(i);
            handle->deleteInstance("root/cimv2",
                                   handle->createInstance("root/cimv2", process(pid.c_str())));
        }
    };
    std::thread a(work, 1000);
    std::thread b(work, 2000);
    // Both joins come before runs(): a flush made earlier could end before the last indications
    // have been raised.
    a.join();
    b.join();
    const wbem::CIMInstanceArray r = runs();
    ASSERT_EQ(r.size(), 2u * PER_THREAD);
    // 40 records with 40 different pids leave no room for one process recorded twice and another
    // lost.
    std::set<std::string> pids;
    for (const auto& run : r)
    {
        EXPECT_EQ(getProperty(run, "Status", base::UInt32(9)), 0u);
        pids.insert(getProperty(getProperty(run, "Process", wbem::CIMInstance(wbem::CIMNULL)),
                                "Handle", String())
                        .c_str());
    }
    EXPECT_EQ(pids.size(), 2u * PER_THREAD) << "one record per process";
    // The first text would mean that a start found its pid still in the map, the second that an
    // end found no start. With separate pids, each would show an update that went astray.
    EXPECT_FALSE(log->hasMessage("Already have an entry"));
    EXPECT_FALSE(log->hasMessage("We didn't record the starting"));
}

// The end of a metered process closes its run and forgets its pid. A second
// end for that pid (a repeated deletion, or the end of a later process with
// the pid whose start was not seen) finds nothing: were the pid remembered,
// it would rewrite the finished run's EndTime with a time that is not its end.
TEST_F(Monitors, AnEndSeenTwiceLeavesTheFinishedRunAsItWas)
{
    meterTool();
    handle->deleteInstance("root/cimv2", handle->createInstance("root/cimv2", process("4300")));
    wbem::CIMInstanceArray r = runs();
    ASSERT_EQ(r.size(), 1u);
    // Kept from the first end, to be compared after the second one.
    const base::DateTime ended = getProperty(r[0], "EndTime", base::DateTime());

    wbem::CIMInstance again("CIM_InstDeletion");
    again.setProperty("SourceInstance", wbem::CIMValue(process("4300")));
    // One hour later than the real end, so that a rewritten EndTime could not be missed.
    again.setProperty(
        "IndicationTime",
        wbem::CIMValue(wbem::CIMDateTime(ended + base::Time::TimeDuration::seconds(3600))));
    handle->exportIndication(again, "root/cimv2");
    r = runs();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(getProperty(r[0], "EndTime", base::DateTime()), ended);
    EXPECT_EQ(getProperty(r[0], "Status", base::UInt32(9)), 0u);
    // Proves that the second end did reach the collector. Without this check a lost indication
    // would pass the test as well.
    EXPECT_TRUE(log->hasMessage("We didn't record the starting of pid 4300! Ignoring it...",
                                base::E_DEBUG_LEVEL));
}

// Delivery is at least once: a listener that answered too late gets the same
// creation again. It records no second run, and the one run ends with the
// process; a later start of the pid (a new process) is a run of its own.
TEST_F(Monitors, ACreationDeliveredTwiceIsOneRun)
{
    meterTool();
    // The test sets IndicationTime itself. With it the same event can be sent again unchanged, and
    // a later start of the pid can be told from a repeat.
    const auto creation = [&](const base::DateTime& when)
    {
        wbem::CIMInstance event("CIM_InstCreation");
        event.setProperty("SourceInstance", wbem::CIMValue(process("4400")));
        event.setProperty("IndicationTime", wbem::CIMValue(wbem::CIMDateTime(when)));
        handle->exportIndication(event, "root/cimv2");
    };
    const base::DateTime start = base::DateTime::getCurrent();
    creation(start);
    creation(start);
    wbem::CIMInstanceArray r = runs();
    ASSERT_EQ(r.size(), 1u);
    // The recorded start is the event's time, not the time at which the collector received it.
    EXPECT_EQ(getProperty(r[0], "StartTime", base::DateTime()), start);
    // This line shows that the repeat arrived and was recognised; a count of one alone would not.
    EXPECT_TRUE(log->hasMessage("The creation event of pid 4400 came again", base::E_DEBUG_LEVEL));
    EXPECT_FALSE(log->hasMessage("Already have an entry"));

    // No deletion lies between, so the pid is still in the collector's map. The new start replaces
    // that entry, while the record of the first run stays in the history, which makes two.
    creation(start + base::Time::TimeDuration::seconds(60));
    r = runs();
    EXPECT_EQ(r.size(), 2u) << "a later start of the pid is a new process";
    EXPECT_TRUE(
        log->hasMessage("Already have an entry for pid 4400! Previous entry being "
                        "overwritten."));
}

// A collector that was loaded anew (an object manager restart) knows no
// pids: the runs its predecessor left running must not wait for a report
// to be closed with the report's time. The first indication makes it take
// over: a run whose process still runs (this test process: its pid and its
// own start ticks) is adopted and ends with its process's deletion; a run
// whose process ended unwatched is closed at once.
TEST_F(Monitors, RunsLeftRunningBeforeTheCollectorWasLoadedAreTakenOver)
{
    meterTool();
    const std::string stat = testsupport::readFile("/proc/self/stat");
    TOVIKNS2::Proc::StatFields self;
    // A pid can be given to a new process, so the start ticks are needed beside it. They are read
    // from this process's own stat line.
    ASSERT_TRUE(TOVIKNS2::Proc::parseStat(stat, self));
    wbem::CIMInstance alive = process(std::to_string(::getpid()).c_str());
    setProperty(alive, "StartTicks", self.startTicks);
    wbem::CIMInstance reused = process(std::to_string(::getpid()).c_str());
    // The right pid with ticks one higher: to the collector this is another process that had the
    // pid, so its run must be closed although the pid is alive.
    setProperty(reused, "StartTicks", self.startTicks + 1);
    const base::DateTime started(2026, 5, 4, 9, 0, 0, 0, base::DateTime::E_UTC_TIME);
    // Writes the records straight into the history. No indication is raised for them, so the
    // collector knows these runs only by what is stored.
    OrvaneKovo::SoftwareMetering::saveStartTime(handle, "{alive}", started, alive);
    OrvaneKovo::SoftwareMetering::saveStartTime(handle, "{gone}", started, process("999999"));
    OrvaneKovo::SoftwareMetering::saveStartTime(handle, "{reused}", started, reused);

    // Taken before the indication that starts the takeover, so that the EndTime of a run closed by
    // it cannot be earlier.
    const base::DateTime before = base::DateTime::getCurrent();
    // Serves two ends: as the first indication it sets off the takeover, and as an ordinary start
    // it adds the fourth record.
    handle->createInstance("root/cimv2", process("4400"));
    std::map<std::string, wbem::CIMInstance> byId;
    for (const auto& run : runs()) byId[getProperty(run, "MeteredDataID", String()).c_str()] = run;
    // Ends the test on a wrong count, because the lookups by id below would quietly insert an
    // empty instance for one that is absent.
    ASSERT_EQ(byId.size(), 4u) << "the three stored runs and the new one";
    EXPECT_EQ(getProperty(byId["{alive}"], "Status", base::UInt32(9)), 1u);
    EXPECT_FALSE(byId["{alive}"].propertyHasValue("EndTime"));
    for (const char* id : {"{gone}", "{reused}"})
    {
        SCOPED_TRACE(id);
        EXPECT_EQ(getProperty(byId[id], "Status", base::UInt32(9)), 0u);
        // The true end of these processes is not known, so the time of the takeover is what gets
        // recorded.
        EXPECT_GE(getProperty(byId[id], "EndTime", base::DateTime()), before);
    }

    // Exactly one hour after the stored start and chosen freely, so that finding it as EndTime
    // shows it came from the event and not from the clock.
    const base::DateTime end(2026, 5, 4, 10, 0, 0, 0, base::DateTime::E_UTC_TIME);
    wbem::CIMInstance deletion("CIM_InstDeletion");
    deletion.setProperty("SourceInstance", wbem::CIMValue(alive));
    deletion.setProperty("IndicationTime", wbem::CIMValue(wbem::CIMDateTime(end)));
    handle->exportIndication(deletion, "root/cimv2");
    for (const auto& run : runs())
    {
        if (getProperty(run, "MeteredDataID", String()) != "{alive}") continue;
        EXPECT_EQ(getProperty(run, "Status", base::UInt32(9)), 0u);
        EXPECT_EQ(getProperty(run, "EndTime", base::DateTime()), end);
        // Adopting the run must not restart it: the start stays the one stored before the
        // collector saw its first indication.
        EXPECT_EQ(getProperty(run, "StartTime", base::DateTime()), started);
    }
}

// A failed history write reaches the site as SWMtr_Status_WMIFailure whose
// ErrorCode is the object manager's error text, quotes and all: unescaped,
// that text broke the status MOF and the report was lost.
TEST_F(Monitors, AFailedHistoryWriteSendsTheWMIFailureStatusIntact)
{
    meterTool();
    // With its class gone, the next attempt to store a run fails in the object manager while the
    // subscriptions keep working.
    handle->deleteClass(METERING, "CCM_HistoricalMeteredData");
    handle->createInstance("root/cimv2", process("4242"));
    const std::vector<Event> e = events();
    ASSERT_FALSE(e.empty()) << "the object manager may retry; each try reports";
    EXPECT_EQ(e[0].at("status_class"), "SWMtr_Status_WMIFailure");
    EXPECT_EQ(e[0].at("status.DataType"), "CCM_HistoricalMeteredData");
    const std::string code = e[0].at("status.ErrorCode");
    EXPECT_NE(code.find("CIMException"), std::string::npos) << code;
    // The quotes have to survive the way through the status text and back out of the MP's decoder.
    EXPECT_NE(code.find("\"CCM_HistoricalMeteredData\""), std::string::npos)
        << "the quoted class name, as the object manager wrote it: " << code;
    EXPECT_EQ(e[0].at("status.SiteCode"), "TST");

    // The collector goes on once the class is back.
    install("schema/client-common.mof", "kovo");
    // Another pid than the failed one, so that nothing kept from that attempt can play a part.
    handle->deleteInstance("root/cimv2", handle->createInstance("root/cimv2", process("4243")));
    const wbem::CIMInstanceArray r = runs();
    // Only one record: the run whose write failed left none behind.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(getProperty(r[0], "Status", base::UInt32(9)), 0u);
}

// ---- status indication exporter ------------------------------------------

TEST_F(Monitors, ExportedStatusEventsReachTheSiteOthersDoNot)
{
    wbem::CIMInstance status("SWMtr_Status_Send_UsageReport_Failed");
    // The angle brackets are special in XML and the quotes in the next value in MOF, so both have
    // to be escaped on the way and come back unchanged.
    setProperty(status, "UsageReportFilename", String("usage <1>.xml"));
    setProperty(status, "ErrorCode", String("post \"failed\""));
    setProperty(status, "SiteCode", String("TST"));
    setProperty(status, "ProcessID", base::UInt32(77));
    // Set here only to show below that the exporter does not pass it on.
    setProperty(status, "IndicationTime", wbem::CIMDateTime("20261215120000.000000+000"));
    handle->exportIndication(status, "kovo/status");

    // Each event has one fault. The last gives ProcessID as text, where the accepted event above
    // gives a UInt32.
    const struct
    {
        const char* why;
        wbem::CIMInstance event;
    } refused[] = {
        {"an indication class that is no status class", wbem::CIMInstance("CIM_InstCreation")},
        {"a property the class does not declare",
         wbem::CIMInstance("SWMtr_Status_WMIFailure")
             .setProperty("Password", wbem::CIMValue(String("x")))},
        {"a value of another type than declared",
         wbem::CIMInstance("SWMtr_Status_WMIFailure")
             .setProperty("ProcessID", wbem::CIMValue(String("many")))},
    };
    // The exporter's own check, behind the filter's: a subscription that
    // passes every indication of kovo/status.
    wbem::CIMInstance all = handle->getClass("kovo/provider", "CIM_IndicationFilter").newInstance();
    setProperty(all, "SystemCreationClassName", String("Orvane_ComputerSystem"));
    setProperty(all, "SystemName", String("localhost"));
    setProperty(all, "CreationClassName", String("CIM_IndicationFilter"));
    setProperty(all, "Name", String("EverythingInStatus"));
    setProperty(all, "SourceNamespace", String("kovo/status"));
    setProperty(all, "Query", String("select * from CIM_Indication"));
    setProperty(all, "QueryLanguage", String("WQL"));
    wbem::CIMInstance sub =
        handle->getClass("kovo/provider", "CIM_IndicationSubscription").newInstance();
    sub.updatePropertyValue("Filter", wbem::CIMValue(handle->createInstance("kovo/provider", all)));
    sub.updatePropertyValue("Handler", wbem::CIMValue(handle->enumInstanceNamesA(
                                           "kovo/provider", "Orvane_IndicationHandlerSMS")[0]));
    // Has to come before the next subscription is stored. If the good event were still waiting, it
    // could match that one as well and be sent twice.
    ASSERT_TRUE(engine->flushIndications(std::chrono::seconds(30)));
    handle->createInstance("kovo/provider", sub);
    for (const auto& r : refused) handle->exportIndication(r.event, "kovo/status");

    const std::vector<Event> e = events();
    // All four events are in by now, since events() flushes first; the three refused ones must add
    // nothing.
    ASSERT_EQ(e.size(), 1u) << "only the status event is sent, once";
    EXPECT_EQ(e[0].at("status_class"), "SWMtr_Status_Send_UsageReport_Failed");
    EXPECT_EQ(e[0].at("status.UsageReportFilename"), "usage <1>.xml");
    EXPECT_EQ(e[0].at("status.ErrorCode"), "post \"failed\"");
    // The number arrives as text, because the MP's notes are strings.
    EXPECT_EQ(e[0].at("status.ProcessID"), "77");
    EXPECT_EQ(e[0].count("status.IndicationTime"), 0u);
    for (const auto& r : refused)
    {
        SCOPED_TRACE(r.why);
        // Shows that the exporter itself turned the event away. Had a filter held it back, there
        // would be no message either, but no log line.
        EXPECT_TRUE(log->hasMessage(String("StatusIndicationExport: Refused to send an indication "
                                           "of class ") +
                                        r.event.getClassName(),
                                    base::E_ERROR_LEVEL));
    }
}

TEST_F(Monitors, AnUnreachableSiteFailsThatEventAloneTheNextIsSent)
{
    wbem::CIMInstance status("SWMtr_Status_WMIFailure");
    setProperty(status, "DataType", String("first"));
    // From here on the test MP answers status messages with 500.
    mp.setFault("message-500");
    handle->exportIndication(status, "kovo/status");
    // Waits while the fault is still set. If it were cleared sooner, the first event might be sent
    // successfully.
    ASSERT_TRUE(engine->flushIndications(std::chrono::seconds(60)));
    mp.setFault("");
    setProperty(status, "DataType", String("second"));
    handle->exportIndication(status, "kovo/status");
    ASSERT_TRUE(engine->flushIndications(std::chrono::seconds(60)));
    std::vector<std::string> answered;
    // Joins each event's text with the answer it got, for example "first 500", in the order of the
    // requests.
    for (const auto& r : mp.requests())
        if (r.notes.count("status.DataType"))
            answered.push_back(r.notes.at("status.DataType") + " " + std::to_string(r.status));
    ASSERT_FALSE(answered.empty());
    EXPECT_EQ(answered.front(), "first 500");
    // Only the two ends of the list are compared, because the first event may be tried more than
    // once. That the last entry is the second event also shows that the first was not sent again
    // after it.
    EXPECT_EQ(answered.back(), "second 200") << "sent on its own";
}

// ---- policy offer monitor ------------------------------------------------

TEST_F(Monitors, NewAndChangedDistributionsReachTheSiteAsOffers)
{
    // One distribution in each of the two policy namespaces: the monitor has to hear from both.
    handle->createInstance("kovo/policy", distribution("TST20001"));
    handle->createInstance("kovo/localpolicy", distribution("TST20002"));
    wbem::CIMInstance changed = distribution("TST20001");
    // The advertisement, package and program stay the same and only the package's name changes, so
    // the call modifies the stored instance.
    setProperty(changed, "PKG_Name", String("Editor 2"));
    handle->modifyInstance("kovo/policy", changed);
    handle->deleteInstance("kovo/policy",
                           wbem::CIMObjectPath("kovo/policy", distribution("TST20001")));
    std::vector<Event> e = events();
    ASSERT_EQ(e.size(), 3u) << "creation, creation, modification; no deletion";
    // A multiset keeps both offers of TST20001, one for its creation and one for its change; a set
    // would hide the second.
    std::multiset<std::string> offers;
    for (const Event& ev : e)
    {
        EXPECT_EQ(ev.at("status_class"), "SoftDistProgramOfferReceivedEvent");
        EXPECT_EQ(ev.at("status.SiteCode"), "TST");
        EXPECT_EQ(ev.at("status.ClientID").rfind("GUID:", 0), 0u);
        EXPECT_EQ(ev.at("status.MachineName").find('.'), std::string::npos);
        // The plug-ins run inside the engine, and that runs inside the test, so the provider's
        // process id is the test's own.
        EXPECT_EQ(ev.at("status.ProcessID"), std::to_string(::getpid()));
        EXPECT_FALSE(ev.at("status.ThreadID").empty());
        EXPECT_EQ(ev.at("status.DateTime").size(), 25u) << "a CIM datetime";
        EXPECT_EQ(ev.at("status.ProgramName"), "Install");
        EXPECT_EQ(ev.count("status.IndicationTime"), 0u);
        offers.insert(ev.at("status.AdvertisementId") + "/" + ev.at("status.PackageName"));
    }
    EXPECT_EQ(offers, (std::multiset<std::string>{"TST20001/TST00001", "TST20001/TST00001",
                                                  "TST20002/TST00001"}));
    // Checks the order of the properties in the message as well, which the map of values cannot
    // show.
    EXPECT_EQ(e[0].at("status_properties"),
              "SiteCode,ClientID,MachineName,ThreadID,ProcessID,AdvertisementId,PackageName,"
              "ProgramName,DateTime");
    EXPECT_TRUE(handle->enumInstancesA("kovo/status", "SoftDistProgramOfferReceivedEvent").empty())
        << "the monitor stores nothing";
}

TEST_F(Monitors, ABadPolicyChangeIsLoggedAndTheNextOneHandled)
{
    // No package ID: the event is dropped with an error line.
    wbem::CIMInstance noPackage("CCM_SoftwareDistribution");
    setProperty(noPackage, "ADV_AdvertisementID", String("TST20009"));
    setProperty(noPackage, "PRG_ProgramID", String("Install"));
    wbem::CIMInstance bad("CIM_InstCreation");
    bad.setProperty("SourceInstance", wbem::CIMValue(noPackage));
    // The faulty event goes first, so that the good one behind it proves the monitor still works.
    handle->exportIndication(bad, "kovo/policy");
    // A null program ID is copied as null.
    wbem::CIMInstance nullProgram = distribution("TST20010");
    // The property is present with a null value, unlike the package ID above, which that instance
    // lacks altogether. Only the absent one is an error.
    nullProgram.setProperty("PRG_ProgramID", wbem::CIMValue(wbem::CIMNULL));
    wbem::CIMInstance good("CIM_InstCreation");
    good.setProperty("SourceInstance", wbem::CIMValue(nullProgram));
    handle->exportIndication(good, "kovo/policy");

    const std::vector<Event> e = events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].at("status.AdvertisementId"), "TST20010");
    EXPECT_EQ(e[0].count("status.ProgramName"), 0u) << "null is not sent";
    EXPECT_TRUE(log->hasMessage("Exception occurred during indication handling.\nError: ",
                                base::E_ERROR_LEVEL));
    // The logged error names the property that was not there.
    EXPECT_TRUE(log->hasMessage("PKG_PackageID", base::E_ERROR_LEVEL));
}

TEST_F(Monitors, WithoutASiteCodeNoOfferAndNoClientIdIsMade)
{
    // Replaces the whole configuration, so the site code set up for the other tests is gone.
    root.write("etc/opt/brindle/wexcm/wexcm.conf", "wexcm.mpe = 0x7f.0.0.1\n");
    // The new text counts only once it is loaded; the providers were loaded under the old one.
    OrvaneKovo::loadConfigFile();
    handle->createInstance("kovo/policy", distribution("TST20001"));
    // Both the log line and the two empty results mean something only after the monitor has
    // handled the creation.
    ASSERT_TRUE(engine->flushIndications(std::chrono::seconds(30)));
    EXPECT_TRUE(log->hasMessage("Unable to get config item wexcm.site_code", base::E_ERROR_LEVEL));
    EXPECT_TRUE(events().empty());
    // The client's stored data is kept in this class. Finding none shows that the monitor gave up
    // on the absent site code before it made a client ID.
    EXPECT_TRUE(handle->enumInstancesA("kovo", "Orvane_KovoData").empty());
}
}  // namespace
